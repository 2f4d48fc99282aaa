// The SQL engine's small shared types: data type codes and their names,
// three-valued truth, comparison, arithmetic and folding operators, string
// forms, date-time fields and formats, interval qualifiers, LIKE wildcards,
// sort orders and index key columns. Plain enums (the engine stores them in
// int32 fields and indexes tables by them); the tables are constants.
#pragma once

#include "classes/basic/zbasetypes.h"

namespace SQL {

// Type of a column or value as the language and the host tables name it.
// The enumerations below that code checks for unknown values (a code read
// from outside, a probe's number) are of type int, so any int is a value.
enum DataType : int {
    DT_BOOLEAN = 0,
    DT_SMALLINT = 1,
    DT_INTEGER = 2,
    DT_LARGEINT = 3,
    DT_DECIMAL = 4,
    DT_NUMERIC = 5,
    DT_REAL = 6,
    DT_FLOAT = 7,
    DT_DOUBLE = 8,
    DT_CHAR = 9,
    DT_VARCHAR = 10,
    DT_DATE = 11,
    DT_TIME = 12,
    DT_TIMESTAMP = 13,
    DT_INTERVAL_YEAR = 14,
    DT_INTERVAL_YEAR_TO_MONTH = 15,
    DT_INTERVAL_MONTH = 16,
    DT_INTERVAL_DAY = 17,
    DT_INTERVAL_DAY_TO_HOUR = 18,
    DT_INTERVAL_DAY_TO_MINUTE = 19,
    DT_INTERVAL_DAY_TO_SECOND = 20,
    DT_INTERVAL_HOUR = 21,
    DT_INTERVAL_HOUR_TO_MINUTE = 22,
    DT_INTERVAL_HOUR_TO_SECOND = 23,
    DT_INTERVAL_MINUTE = 24,
    DT_INTERVAL_MINUTE_TO_SECOND = 25,
    DT_INTERVAL_SECOND = 26,
    DT_ENUMERATED = 27
};
inline constexpr int DataTypeCount = 28;

// Indexed by DataType; the catalog's column table shows these names.
inline constexpr const char* DataTypeName[DataTypeCount] = {
    "BOOLEAN",
    "SMALLINT",
    "INTEGER",
    "LARGEINT",
    "DECIMAL",
    "NUMERIC",
    "REAL",
    "FLOAT",
    "DOUBLE",
    "CHAR",
    "VARCHAR",
    "DATE",
    "TIME",
    "TIMESTAMP",
    "INTERVAL_YEAR",
    "INTERVAL_YEAR_TO_MONTH",
    "INTERVAL_MONTH",
    "INTERVAL_DAY",
    "INTERVAL_DAY_TO_HOUR",
    "INTERVAL_DAY_TO_MINUTE",
    "INTERVAL_DAY_TO_SECOND",
    "INTERVAL_HOUR",
    "INTERVAL_HOUR_TO_MINUTE",
    "INTERVAL_HOUR_TO_SECOND",
    "INTERVAL_MINUTE",
    "INTERVAL_MINUTE_TO_SECOND",
    "INTERVAL_SECOND",
    "ENUMERATED",
};

// Three-valued truth; unknown is also the truth of a NULL BOOLEAN.
enum Boolean { Unknown = 0, False = 1, True = 2 };
// Negation; unknown stays unknown.
inline constexpr Boolean NotTable[3] = {Unknown, True, False};

enum CompareOp : int { OpEQ = 0, OpNE = 1, OpLT = 2, OpGT = 3, OpLE = 4, OpGE = 5 };
inline constexpr int CompareOpCount = 6;
// The operator to use when the two operands are swapped.
inline constexpr CompareOp InverseCompareOp[CompareOpCount] = {OpEQ, OpNE, OpGT, OpLT, OpGE, OpLE};
inline constexpr const char* CompareOpName[CompareOpCount] = {"=", "<>", "<", ">", "<=", ">="};

enum MathOp { MathAdd = 0, MathSubtract = 1, MathMultiply = 2, MathDivide = 3, MathRemainder = 4 };

// 1 rounds decimal results half away from zero, 0 truncates them.
enum MathMode { MathTruncate = 0, MathRound = 1 };

enum FoldOp { FoldLower = 0, FoldUpper = 1 };

// CHAR is fixed length and blank-padded; VARCHAR varies up to its length.
enum StringForm { FormChar = 1, FormVarChar = 2 };

// Ordered from the least significant field up.
enum DateTimeField : int {
    SecondField = 0,
    MinuteField = 1,
    HourField = 2,
    DayField = 3,
    MonthField = 4,
    YearField = 5
};
inline constexpr int DateTimeFieldCount = 6;
inline constexpr const char* DateTimeFieldName[DateTimeFieldCount] = {"SECOND", "MINUTE", "HOUR",
                                                                      "DAY",    "MONTH",  "YEAR"};

// Text form of dates and times, chosen per query or per call.
enum DateTimeFormat { IsoFormat = 0, UsaFormat = 1, EurFormat = 2, JisFormat = 3, LocalFormat = 4 };

// Interval qualifiers; DataType of an interval = DT_INTERVAL_YEAR + qualifier.
enum IntervalUnit {
    Year = 0,
    YearToMonth = 1,
    Month = 2,
    Day = 3,
    DayToHour = 4,
    DayToMinute = 5,
    DayToSecond = 6,
    Hour = 7,
    HourToMinute = 8,
    HourToSecond = 9,
    Minute = 10,
    MinuteToSecond = 11,
    Second = 12
};
inline constexpr int IntervalUnitCount = 13;

// The data type code of an interval of a qualifier, and back (C++20 frowns
// on arithmetic that mixes the two enums).
inline constexpr DataType intervalDataType(IntervalUnit unit) {
    return DataType(int(DT_INTERVAL_YEAR) + int(unit));
}
inline constexpr IntervalUnit intervalUnitOf(DataType type) {
    return IntervalUnit(int(type) - int(DT_INTERVAL_YEAR));
}
inline constexpr bool isIntervalType(DataType type) {
    return type >= DT_INTERVAL_YEAR && type <= DT_INTERVAL_SECOND;
}

// Wildcards of LIKE: any run of characters, and exactly one character.
inline constexpr char Any_Match_Char = '%';
inline constexpr char One_Match_Char = '_';

enum SortOrder { Ascending = 0, Descending = 1 };

// One key column of an index: its 0-based column number and its order.
struct IndexColumn {
    Int32 column;
    Int32 order;  // SortOrder
};

}  // namespace SQL
