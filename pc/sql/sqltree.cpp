// The built-in function table (72 rows, one table per name length and one
// for long names) with its node builders, function-call resolution, the
// iterator choice of a query block and the parse-list appends.
// Builders receive an argument slot for every argument up to their row's
// maximum, null where none was written.
#include "pc/sql/sqltree.h"

#include <cstring>

#include "pc/fc/fcalloc.h"
#include "pc/sql/sqlfunction.h"
#include "pc/sql/sqliterator.h"
#include "pc/sql/sqllex.h"
#include "pc/sql/sqlqueryrep.h"
#include "pc/sql/sqlstatus.h"
#include "pc/sql/sqlbuiltins.h"
#include "pc/sql/sqlvboolean.h"
#include "pc/sql/sqlvdate.h"
#include "pc/sql/sqlvfloat.h"
#include "pc/sql/sqlvint.h"
#include "pc/sql/sqlxfun.h"

// __LINE__ expands where NEW is used, so an allocation carries the line of the builder that wrote
// it. Allocations made inside a shared helper such as castTo or dateUtil carry the helper's line
// for all of its callers.
#define NEW new ("pc/sql/sqltree", __LINE__, 0u)

// ---- the table ----

const sqlTree::FunctionRow sqlTree::Function1[] = {
    {"+", 2, 2, build_add},       {"-", 2, 2, build_subtract}, {"*", 2, 2, build_multiply},
    {"/", 2, 2, build_divide},    {"%", 2, 2, build_modulus},  {nullptr, 0, 0, nullptr},
};

// No built-in name has two characters. The table still needs its end row, because findBuiltin
// indexes by length and starts reading rows without testing the table pointer. A two-character
// name therefore runs straight to the end row and goes on to the extended functions.
const sqlTree::FunctionRow sqlTree::Function2[] = {
    {nullptr, 0, 0, nullptr},
};

// A row must stand in the table that matches its name's length, otherwise findBuiltin never
// reaches it. The maximum is also a promise to the builder: build_decimal reads a[0] to a[2], so
// the rows that use it need a maximum of at least 3. MOD shares its builder with the % operator.
const sqlTree::FunctionRow sqlTree::Function3[] = {
    {"ABS", 1, 1, build_absval}, {"DAY", 1, 1, build_day},     {"DEC", 1, 3, build_decimal},
    {"EXP", 1, 1, build_exp},    {"HEX", 1, 1, build_hex},     {"INT", 1, 1, build_integer},
    {"LOG", 1, 1, build_log},    {"MOD", 2, 2, build_modulus}, {nullptr, 0, 0, nullptr},
};

// RAND is the one row that accepts zero arguments, so its builder can receive a null a[0]. REAL
// maps to the same builder as FLOAT and DOUBLE.
const sqlTree::FunctionRow sqlTree::Function4[] = {
    {"CHAR", 1, 2, build_char},   {"DATE", 1, 1, build_date},   {"DAYS", 1, 1, build_days},
    {"HOUR", 1, 1, build_hour},   {"LEFT", 2, 3, build_left},   {"REAL", 1, 1, build_double},
    {"SIGN", 1, 1, build_sign},   {"SQRT", 1, 1, build_sqrt},   {"TIME", 1, 1, build_time},
    {"WEEK", 1, 1, build_week},   {"YEAR", 1, 1, build_year},   {"RAND", 0, 1, build_rand},
    {"XFUN", 1, 50, build_xfun},  {nullptr, 0, 0, nullptr},
};

// The search is linear and stops at the first match, so the order of rows carries no meaning as
// long as the names are unique. Synonyms such as LCASE and LOWER are separate rows sharing one
// builder.
const sqlTree::FunctionRow sqlTree::Function5[] = {
    {"FLOAT", 1, 1, build_double}, {"LCASE", 1, 1, build_lower}, {"LOG10", 1, 1, build_log10},
    {"LOWER", 1, 1, build_lower},  {"LTRIM", 1, 1, build_ltrim}, {"MONTH", 1, 1, build_month},
    {"POWER", 2, 2, build_power},  {"RIGHT", 2, 3, build_right}, {"RTRIM", 1, 1, build_rtrim},
    {"UCASE", 1, 1, build_upper},  {"UPPER", 1, 1, build_upper}, {"XATTR", 1, 3, build_xattr},
    {nullptr, 0, 0, nullptr},
};

const sqlTree::FunctionRow sqlTree::Function6[] = {
    {"ABSVAL", 1, 1, build_absval}, {"CONCAT", 2, 2, build_concat},
    {"DOUBLE", 1, 1, build_double}, {"LENGTH", 1, 1, build_length},
    {"MINUTE", 1, 1, build_minute}, {"NULLIF", 2, 2, build_nullif},
    {"POSSTR", 2, 2, build_posstr}, {"SECOND", 1, 1, build_second},
    {"SUBSTR", 2, 3, build_substr}, {nullptr, 0, 0, nullptr},
};

// DECIMAL and NUMERIC take the same arguments but need separate builders, since each passes a
// different last flag to the node.
const sqlTree::FunctionRow sqlTree::Function7[] = {
    {"BOOLEAN", 1, 1, build_boolean}, {"DAYNAME", 1, 1, build_dayname},
    {"DECIMAL", 1, 3, build_decimal}, {"INTEGER", 1, 1, build_integer},
    {"NUMERIC", 1, 3, build_numeric}, {"QUARTER", 1, 1, build_quarter},
    {"VARCHAR", 1, 2, build_varchar}, {"SNAP_ID", 1, 2, build_snap_id},
    {nullptr, 0, 0, nullptr},
};

// A maximum of 50 equals MaxArguments, the size of the slot array in build_function. A row with a
// larger maximum would make the null fill there write past the array's end, so the two limits must
// be raised together.
const sqlTree::FunctionRow sqlTree::Function8[] = {
    {"COALESCE", 1, 50, build_coalesce},
    {"SMALLINT", 1, 1, build_smallint},
    {nullptr, 0, 0, nullptr},
};

const sqlTree::FunctionRow sqlTree::Function9[] = {
    {"DAYOFWEEK", 1, 1, build_dayofweek}, {"DAYOFYEAR", 1, 1, build_dayofyear},
    {"MONTHNAME", 1, 1, build_monthname}, {"SUBSTRING", 2, 3, build_substr},
    {"TIMESTAMP", 1, 2, build_timestamp}, {nullptr, 0, 0, nullptr},
};

// Names of ten or more characters share this table whatever their exact length, from BIT_LENGTH
// with 10 to CHARACTER_LENGTH and DOUBLE_PRECISION with 16. A new long name goes here without any
// change to the index table.
const sqlTree::FunctionRow sqlTree::FunctionLong[] = {
    {"BIT_LENGTH", 1, 1, build_bit_length},
    {"CHAR_LENGTH", 1, 1, build_char_length},
    {"CHARACTER_LENGTH", 1, 1, build_char_length},
    {"DAYSINMONTH", 1, 1, build_daysinmonth},
    {"DAYSINYEAR", 1, 1, build_daysinyear},
    {"DOUBLE_PRECISION", 1, 1, build_double},
    {"FORMATDATETIME", 2, 2, build_formatdatetime},
    {"OCTET_LENGTH", 1, 1, build_octet_length},
    {"XATTR_FLOAT", 1, 4, build_xattr_dbl},
    {"XATTR_INTEGER", 1, 4, build_xattr_int},
    {nullptr, 0, 0, nullptr},
};

// The index is the name length itself, which is why entry 0 exists at all. It is null, and
// findBuiltin must turn an empty name away before it indexes.
const sqlTree::FunctionRow* const sqlTree::FunctionTable[10] = {
    nullptr,   Function1, Function2, Function3, Function4,
    Function5, Function6, Function7, Function8, Function9,
};

// ---- resolution ----

const sqlTree::FunctionRow* sqlTree::findBuiltin(const char* name) {
    // The comparison below is exact and the rows are upper case, so a name spelled in lower case
    // does not match. The name must not be null.
    const size_t length = strlen(name);
    // Without this test an empty name would select the null entry 0, and the loop would read
    // through it.
    if (length == 0) return nullptr;
    // Nine is the last direct index: DAYOFWEEK, with 9 characters, reads Function9, while
    // BIT_LENGTH, with 10, reads FunctionLong.
    const FunctionRow* row = length < 10 ? FunctionTable[length] : FunctionLong;
    // Only the null name of the end row stops this loop, so every table must keep that row last.
    for (; row->name; row++) {
        if (strcmp(row->name, name) == 0) return row;
    }
    // Null is no error yet; build_function still tries the extended functions before it records
    // one.
    return nullptr;
}

// Resolves the name first, then flattens the argument list into an array, then checks the count
// and calls the builder. Each refusal made here records its error at the name token before
// returning null, so the caller need not add one.
sqlFunction* sqlTree::build_function(sqlQueryRep* query, sqlLex* tokenizer, int nameToken,
                                     sqlFunctionArg* arguments) {
    const char* name = tokenizer->getValue(nameToken);
    const FunctionRow* row = findBuiltin(name);
    // The registry is asked only when the table has no row, so a built-in name hides an extended
    // function registered under the same name.
    sqlFunction* prototype = row ? nullptr : sqlXfunFunction::find(name);
    if (!row && !prototype) {
        query->logError(-348, nameToken, name);
        return nullptr;
    }

    // The array starts uninitialised and lives only for this call. Builders that pass on the array
    // itself rather than its elements, build_coalesce and build_xfun, must not lead to a node that
    // keeps the pointer.
    sqlFunction* slots[MaxArguments];
    int count = 0;
    for (const sqlFunctionArg* arg = arguments; arg; arg = arg->next) {
        // The test comes before the store: 50 arguments fill slots 0 to 49, and a 51st is refused
        // before it could be written to slot 50. This limit holds for built-in and extended
        // functions alike.
        if (count == MaxArguments) {
            query->logError(-350, nameToken, name);
            return nullptr;
        }
        slots[count++] = arg->node;
    }

    if (row) {
        // The minimum decides the code: SUBSTR, with limits 2 and 3, gives -349 for one argument
        // and -350 for four.
        if (count < row->minArgs || count > row->maxArgs) {
            query->logError(count < row->minArgs ? -349 : -350, nameToken, name);
            return nullptr;
        }
        // Optional arguments become null here: SUBSTR with two arguments gets a null slots[2].
        // Slots beyond the row's maximum stay uninitialised, so a builder must not read past the
        // maximum of any row that names it.
        for (int i = count; i < row->maxArgs; i++) slots[i] = nullptr;
        // The count goes along because some builders choose by it, such as build_timestamp and
        // build_snap_id, and null slots alone do not tell build_coalesce where its list ends.
        return row->build(query, nameToken, slots, count);
    }

    // An extended function checks its own argument count.
    for (int i = count; i < MaxArguments; i++) slots[i] = nullptr;
    // The prototype found in the registry serves as a factory for the call's node. No row gives a
    // maximum here, so all unused slots up to MaxArguments have been set to null beforehand.
    sqlFunction* node = prototype->fabricate(query, nameToken, slots, count);
    // A refusal that recorded nothing would surface as a syntax error at an
    // unrelated token; name the function instead.
    if (!node && query->status->getSQLRC() >= 0) query->logError(-348, nameToken, name);
    // May be null; by then an error is recorded, either by the function itself or by the line
    // above.
    return node;
}

// Builds the block from the inside out: a group or select iterator over the FROM input, which also
// takes the WHERE condition and the select list, and then the duplicate filter on top when it is
// wanted.
sqlIterator* sqlTree::build_select(sqlQueryRep* query, int token, sqlIterator* from,
                                   sqlFunction* where, sqlGroupByColumn* groupList,
                                   sqlFunction* having, sqlProjectColumn* selectList,
                                   int distinct) {
    bool aggregate = false;
    // The scan stops at the first column containing an aggregate. Columns without a node are
    // passed over rather than read.
    for (const sqlProjectColumn* p = selectList; p && !aggregate; p = p->next)
        aggregate = p->node && p->node->hasAggregate();

    sqlIterator* it;
    // Any one of the three makes the block a grouped one, so SELECT COUNT(*) FROM t groups without
    // a GROUP BY. Aggregates inside HAVING need no scan, because HAVING alone already leads here.
    if (groupList || having || aggregate) {
        it = NEW sqlGroupIterator(query, token, from, where, groupList, having, selectList);
        // Without GROUP BY the input is one group: one row at most.
        if (!groupList) return it;
    } else {
        // Reached only when having is null, so no condition is lost by not passing it on.
        it = NEW sqlSelectIterator(query, token, from, where, selectList);
    }
    // The filter wraps the finished iterator, so it sees rows after grouping and projection. With
    // GROUP BY a, b and only a selected, two groups can yield the same row, so DISTINCT still has
    // work to do. Only the value 1 asks for it; any other value leaves duplicates in.
    if (distinct == 1) it = NEW sqlUniqueIterator(query, token, it);
    return it;
}

// The parser entry takes an untyped pointer, so this signature is what makes the compiler check
// that callers pass a SqlParseArgs.
int sqlTree::parseSQL(SqlParseArgs* args) { return sqlTree_parseSQL(args); }

// ---- parse lists ----

namespace {
// Works for any node type with a next pointer. Each append walks the whole list, so the cost of
// building a list grows with the square of its length, which matters little for lists of statement
// size.
template <class T>
T* appendNode(T* list, T* node) {
    // An empty list has no head to update, so the node becomes the head. Callers must therefore
    // store the returned pointer instead of relying on the one they passed in.
    if (!list) return node;
    T* last = list;
    while (last->next) last = last->next;
    // The node's own next is left as it is: it must be null or lead to further nodes that belong
    // at the end. Appending a node already in the list would close a loop and the next walk would
    // not end.
    last->next = node;
    return list;
}
}  // namespace

sqlProjectColumn* sqlTree::append_project_column(sqlProjectColumn* list, sqlProjectColumn* node) {
    return appendNode(list, node);
}

sqlGroupByColumn* sqlTree::append_group_by_column(sqlGroupByColumn* list, sqlGroupByColumn* node) {
    return appendNode(list, node);
}

sqlOrderByColumn* sqlTree::append_order_by_column(sqlOrderByColumn* list, sqlOrderByColumn* node) {
    return appendNode(list, node);
}

sqlFunctionArg* sqlTree::append_function_arg(sqlFunctionArg* list, sqlFunctionArg* node) {
    return appendNode(list, node);
}

sqlWhenClause* sqlTree::append_when_clause(sqlWhenClause* list, sqlWhenClause* node) {
    return appendNode(list, node);
}

// ---- builders ----

namespace {
// The target value carries the type to cast to, so each builder makes a new one of the wanted
// class for every call.
sqlFunction* castTo(sqlQueryRep* q, int t, sqlFunction* operand, sqlValueBase* target) {
    return NEW sqlCastFunction(q, t, operand, target);
}
}  // namespace

sqlFunction* sqlTree::build_add(sqlQueryRep* q, int t, sqlFunction** a, int) {
    return NEW sqlMathFunction(q, t, SQL::MathAdd, a[0], a[1]);
}
// Operand order matters here and in division and remainder: a[0] is the left operand, or the first
// argument when written as a call such as MOD(x, y).
sqlFunction* sqlTree::build_subtract(sqlQueryRep* q, int t, sqlFunction** a, int) {
    return NEW sqlMathFunction(q, t, SQL::MathSubtract, a[0], a[1]);
}
sqlFunction* sqlTree::build_multiply(sqlQueryRep* q, int t, sqlFunction** a, int) {
    return NEW sqlMathFunction(q, t, SQL::MathMultiply, a[0], a[1]);
}
sqlFunction* sqlTree::build_divide(sqlQueryRep* q, int t, sqlFunction** a, int) {
    return NEW sqlMathFunction(q, t, SQL::MathDivide, a[0], a[1]);
}
sqlFunction* sqlTree::build_modulus(sqlQueryRep* q, int t, sqlFunction** a, int) {
    return NEW sqlMathFunction(q, t, SQL::MathRemainder, a[0], a[1]);
}
sqlFunction* sqlTree::build_absval(sqlQueryRep* q, int t, sqlFunction** a, int) {
    return NEW sqlAbsFunction(q, t, a[0]);
}
sqlFunction* sqlTree::build_sign(sqlQueryRep* q, int t, sqlFunction** a, int) {
    return NEW sqlSignFunction(q, t, a[0]);
}
sqlFunction* sqlTree::build_power(sqlQueryRep* q, int t, sqlFunction** a, int) {
    return NEW sqlPowerFunction(q, t, a[0], a[1]);
}

// With DEC(x) both a[1] and a[2] are null, and the node has to supply its own defaults. The last
// flag is the only difference from build_numeric.
sqlFunction* sqlTree::build_decimal(sqlQueryRep* q, int t, sqlFunction** a, int) {
    return NEW sqlDecimalFunction(q, t, a[0], a[1], a[2], 0);
}
sqlFunction* sqlTree::build_numeric(sqlQueryRep* q, int t, sqlFunction** a, int) {
    return NEW sqlDecimalFunction(q, t, a[0], a[1], a[2], 1);
}
sqlFunction* sqlTree::build_char(sqlQueryRep* q, int t, sqlFunction** a, int) {
    return NEW sqlCharFunction(q, t, a[0], a[1], SQL::FormChar);
}
sqlFunction* sqlTree::build_varchar(sqlQueryRep* q, int t, sqlFunction** a, int) {
    return NEW sqlCharFunction(q, t, a[0], a[1], SQL::FormVarChar);
}
sqlFunction* sqlTree::build_integer(sqlQueryRep* q, int t, sqlFunction** a, int) {
    return castTo(q, t, a[0], NEW sqlIntegerValue(q));
}
sqlFunction* sqlTree::build_smallint(sqlQueryRep* q, int t, sqlFunction** a, int) {
    return castTo(q, t, a[0], NEW sqlSmallIntValue(q));
}
// REAL, FLOAT, DOUBLE and DOUBLE_PRECISION all arrive here, so REAL also gets a Double target and
// not a narrower type.
sqlFunction* sqlTree::build_double(sqlQueryRep* q, int t, sqlFunction** a, int) {
    return castTo(q, t, a[0], NEW sqlFloatValue(q, sqlFloatValue::Double));
}
sqlFunction* sqlTree::build_boolean(sqlQueryRep* q, int t, sqlFunction** a, int) {
    return castTo(q, t, a[0], NEW sqlBooleanValue(q));
}
sqlFunction* sqlTree::build_date(sqlQueryRep* q, int t, sqlFunction** a, int) {
    return castTo(q, t, a[0], NEW sqlDateValue(q));
}
sqlFunction* sqlTree::build_time(sqlQueryRep* q, int t, sqlFunction** a, int) {
    return castTo(q, t, a[0], NEW sqlTimeValue(q));
}
// One argument is a plain cast to a timestamp; two go to a node of their own that takes both
// operands.
sqlFunction* sqlTree::build_timestamp(sqlQueryRep* q, int t, sqlFunction** a, int count) {
    if (count == 1) return castTo(q, t, a[0], NEW sqlTimestampValue(q));
    return NEW sqlTimestampFunction(q, t, a[0], a[1]);
}
sqlFunction* sqlTree::build_formatdatetime(sqlQueryRep* q, int t, sqlFunction** a, int) {
    return NEW sqlFormatDateTimeFunction(q, t, a[0], a[1]);
}

sqlFunction* sqlTree::build_exp(sqlQueryRep* q, int t, sqlFunction** a, int) {
    return NEW sqlMathUtil1Function(q, t, sqlMathUtil1Function::EXP, a[0]);
}
sqlFunction* sqlTree::build_log(sqlQueryRep* q, int t, sqlFunction** a, int) {
    return NEW sqlMathUtil1Function(q, t, sqlMathUtil1Function::LOG, a[0]);
}
sqlFunction* sqlTree::build_log10(sqlQueryRep* q, int t, sqlFunction** a, int) {
    return NEW sqlMathUtil1Function(q, t, sqlMathUtil1Function::LOG10, a[0]);
}
sqlFunction* sqlTree::build_sqrt(sqlQueryRep* q, int t, sqlFunction** a, int) {
    return NEW sqlMathUtil1Function(q, t, sqlMathUtil1Function::SQRT, a[0]);
}
// a[0] is null for RAND() written without an argument, unlike in the other builders of this node
// class, whose rows require one.
sqlFunction* sqlTree::build_rand(sqlQueryRep* q, int t, sqlFunction** a, int) {
    return NEW sqlMathUtil1Function(q, t, sqlMathUtil1Function::RAND, a[0]);
}

sqlFunction* sqlTree::build_hex(sqlQueryRep* q, int t, sqlFunction** a, int) {
    return NEW sqlHexFunction(q, t, a[0]);
}
// LEFT and RIGHT share one node class, and the last flag picks the side: 0 here, 1 in build_right.
// a[2] is null when only two arguments were written.
sqlFunction* sqlTree::build_left(sqlQueryRep* q, int t, sqlFunction** a, int) {
    return NEW sqlJustifyFunction(q, t, a[0], a[1], a[2], 0);
}
sqlFunction* sqlTree::build_right(sqlQueryRep* q, int t, sqlFunction** a, int) {
    return NEW sqlJustifyFunction(q, t, a[0], a[1], a[2], 1);
}
sqlFunction* sqlTree::build_lower(sqlQueryRep* q, int t, sqlFunction** a, int) {
    return NEW sqlFoldFunction(q, t, SQL::FoldLower, a[0]);
}
sqlFunction* sqlTree::build_upper(sqlQueryRep* q, int t, sqlFunction** a, int) {
    return NEW sqlFoldFunction(q, t, SQL::FoldUpper, a[0]);
}
// The rows of LTRIM and RTRIM allow a single argument, so the node's last operand is always null
// from here.
sqlFunction* sqlTree::build_ltrim(sqlQueryRep* q, int t, sqlFunction** a, int) {
    return NEW sqlTrimFunction(q, t, SQL::TrimLeading, a[0], nullptr);
}
sqlFunction* sqlTree::build_rtrim(sqlQueryRep* q, int t, sqlFunction** a, int) {
    return NEW sqlTrimFunction(q, t, SQL::TrimTrailing, a[0], nullptr);
}
sqlFunction* sqlTree::build_concat(sqlQueryRep* q, int t, sqlFunction** a, int) {
    return NEW sqlConcatFunction(q, t, a[0], a[1]);
}
sqlFunction* sqlTree::build_substr(sqlQueryRep* q, int t, sqlFunction** a, int) {
    return NEW sqlSubstrFunction(q, t, a[0], a[1], a[2]);
}
// POSSTR(source, search) is POSITION(search IN source).
sqlFunction* sqlTree::build_posstr(sqlQueryRep* q, int t, sqlFunction** a, int) {
    // For POSSTR('abc', 'b') the node receives 'b' first and 'abc' second; passing the slots in
    // their written order would search for the longer text in the shorter.
    return NEW sqlPositionFunction(q, t, a[1], a[0]);
}
sqlFunction* sqlTree::build_length(sqlQueryRep* q, int t, sqlFunction** a, int) {
    return NEW sqlLengthFunction(q, t, sqlLengthFunction::LENGTH, a[0]);
}
sqlFunction* sqlTree::build_char_length(sqlQueryRep* q, int t, sqlFunction** a, int) {
    return NEW sqlLengthFunction(q, t, sqlLengthFunction::CHAR_LENGTH, a[0]);
}
sqlFunction* sqlTree::build_octet_length(sqlQueryRep* q, int t, sqlFunction** a, int) {
    return NEW sqlLengthFunction(q, t, sqlLengthFunction::OCTET_LENGTH, a[0]);
}
sqlFunction* sqlTree::build_bit_length(sqlQueryRep* q, int t, sqlFunction** a, int) {
    return NEW sqlLengthFunction(q, t, sqlLengthFunction::BIT_LENGTH, a[0]);
}

sqlFunction* sqlTree::build_nullif(sqlQueryRep* q, int t, sqlFunction** a, int) {
    return NEW sqlNullIfFunction(q, t, a[0], a[1]);
}
// Hands over the array with its count instead of single slots, because the number of arguments is
// open. Only the first count entries were written by the caller.
sqlFunction* sqlTree::build_coalesce(sqlQueryRep* q, int t, sqlFunction** a, int count) {
    return NEW sqlCoalesceFunction(q, t, a, count);
}

sqlFunction* sqlTree::build_second(sqlQueryRep* q, int t, sqlFunction** a, int) {
    return NEW sqlExtractFunction(q, t, SQL::SecondField, a[0]);
}
sqlFunction* sqlTree::build_minute(sqlQueryRep* q, int t, sqlFunction** a, int) {
    return NEW sqlExtractFunction(q, t, SQL::MinuteField, a[0]);
}
sqlFunction* sqlTree::build_hour(sqlQueryRep* q, int t, sqlFunction** a, int) {
    return NEW sqlExtractFunction(q, t, SQL::HourField, a[0]);
}
sqlFunction* sqlTree::build_day(sqlQueryRep* q, int t, sqlFunction** a, int) {
    return NEW sqlExtractFunction(q, t, SQL::DayField, a[0]);
}
sqlFunction* sqlTree::build_month(sqlQueryRep* q, int t, sqlFunction** a, int) {
    return NEW sqlExtractFunction(q, t, SQL::MonthField, a[0]);
}
sqlFunction* sqlTree::build_year(sqlQueryRep* q, int t, sqlFunction** a, int) {
    return NEW sqlExtractFunction(q, t, SQL::YearField, a[0]);
}

namespace {
// The type is a plain int, so the compiler does not catch a constant taken from another node
// class; callers must pass one of sqlDateUtilFunction's own.
sqlFunction* dateUtil(sqlQueryRep* q, int t, int type, sqlFunction* operand) {
    return NEW sqlDateUtilFunction(q, t, type, operand);
}
}  // namespace

sqlFunction* sqlTree::build_dayname(sqlQueryRep* q, int t, sqlFunction** a, int) {
    return dateUtil(q, t, sqlDateUtilFunction::DAYNAME, a[0]);
}
sqlFunction* sqlTree::build_days(sqlQueryRep* q, int t, sqlFunction** a, int) {
    return dateUtil(q, t, sqlDateUtilFunction::DAYS, a[0]);
}
sqlFunction* sqlTree::build_dayofweek(sqlQueryRep* q, int t, sqlFunction** a, int) {
    return dateUtil(q, t, sqlDateUtilFunction::DAYOFWEEK, a[0]);
}
sqlFunction* sqlTree::build_dayofyear(sqlQueryRep* q, int t, sqlFunction** a, int) {
    return dateUtil(q, t, sqlDateUtilFunction::DAYOFYEAR, a[0]);
}
sqlFunction* sqlTree::build_daysinmonth(sqlQueryRep* q, int t, sqlFunction** a, int) {
    return dateUtil(q, t, sqlDateUtilFunction::DAYSINMONTH, a[0]);
}
sqlFunction* sqlTree::build_daysinyear(sqlQueryRep* q, int t, sqlFunction** a, int) {
    return dateUtil(q, t, sqlDateUtilFunction::DAYSINYEAR, a[0]);
}
sqlFunction* sqlTree::build_monthname(sqlQueryRep* q, int t, sqlFunction** a, int) {
    return dateUtil(q, t, sqlDateUtilFunction::MONTHNAME, a[0]);
}
sqlFunction* sqlTree::build_quarter(sqlQueryRep* q, int t, sqlFunction** a, int) {
    return dateUtil(q, t, sqlDateUtilFunction::QUARTER, a[0]);
}
sqlFunction* sqlTree::build_week(sqlQueryRep* q, int t, sqlFunction** a, int) {
    return dateUtil(q, t, sqlDateUtilFunction::WEEK, a[0]);
}

// The start and length slots are null when omitted, which the node's constructor accepts.
sqlFunction* sqlTree::build_xattr(sqlQueryRep* q, int t, sqlFunction** a, int) {
    return NEW sqlXattrFunction(q, t, a[0], a[1], a[2]);
}
sqlFunction* sqlTree::build_xattr_int(sqlQueryRep* q, int t, sqlFunction** a, int) {
    return NEW sqlXattrIntFunction(q, t, a[0], a[1], a[2], a[3]);
}
sqlFunction* sqlTree::build_xattr_dbl(sqlQueryRep* q, int t, sqlFunction** a, int) {
    return NEW sqlXattrDblFunction(q, t, a[0], a[1], a[2], a[3]);
}
// One argument is the snapshot alone; two are fileset and snapshot.
sqlFunction* sqlTree::build_snap_id(sqlQueryRep* q, int t, sqlFunction** a, int count) {
    // The snapshot moves from the first slot to the second operand: SNAP_ID(s) has s in a[0] and
    // null in a[1], so passing both slots straight through would take the snapshot for a fileset.
    if (count == 1) return NEW sqlSnap_idFunction(q, t, nullptr, a[0]);
    return NEW sqlSnap_idFunction(q, t, a[0], a[1]);
}
// Serves the literal name XFUN only. Functions found by their own names in the registry are built
// through fabricate in build_function and do not pass here.
sqlFunction* sqlTree::build_xfun(sqlQueryRep* q, int t, sqlFunction** a, int count) {
    return NEW sqlXfunFunction(q, t, a, count);
}
