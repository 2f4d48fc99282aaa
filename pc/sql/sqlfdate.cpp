// Date and time functions. prepare settles the result type from the
// argument's type (a SECOND with a fraction is a DECIMAL, the rest
// INTEGER or a name) and folds constants, so that an invalid constant text
// fails when the rule is compiled; character arguments are parsed per row,
// blanks at both ends ignored. Nothing here allocates during evaluation.
#include "pc/sql/sqlfdate.h"

#include <cstring>

#include "pc/fc/fcalloc.h"
#include "pc/fc/fcdate.h"
#include "pc/fc/fctime.h"
#include "pc/sql/sqlfstring.h"
#include "pc/sql/sqlqueryrep.h"
#include "pc/sql/sqlvchar.h"
#include "pc/sql/sqlvdate.h"
#include "pc/sql/sqlvdecimal.h"
#include "pc/sql/sqlvint.h"
#include "pc/sql/sqlvinterval.h"

// Each node here follows one pattern: prepare readies the operand, picks the result type from the
// operand's type and creates the result value, and evaluate refills that same value on later
// calls. Character operands go through trimmedText and the char2 parsers, and a parse counts only
// when it consumes the whole text. The calendar functions over CURRENT_DATE or CURRENT_TIMESTAMP,
// like the CURRENT_ nodes themselves, compare a stored serial with the query's instantSerial and
// skip the work when the two match. That shortcut relies on the query changing its serial whenever
// its current date and time change.
const char* const sqlDateUtilFunction::DayNameTable[7] = {
    "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};
// The empty entry 0 lets a month number index the table directly, so month 1 reads January without
// subtracting one.
const char* const sqlDateUtilFunction::MonthNameTable[13] = {
    "",     "January", "February",  "March",   "April",    "May",     "June",
    "July", "August",  "September", "October", "November", "December"};

namespace {

const char* const kPlace = "pc/sql/sqlfdate";

// The longest day or month name.
constexpr int NameLength = 12;

// The text of a character value without blanks at either end.
void trimmedText(const sqlValueBase* v, const char** text, int* len) {
    // The returned pointer points into the value's own buffer and nothing is copied, so it holds
    // only while that value is unchanged. The text "  10:30 " of length 8 comes back as a pointer
    // two characters further on with length 5. A text of blanks alone gives length 0, which
    // callers must test for.
    const char* p = v->getCharPtr();
    int n = v->getCharLength();
    while (n > 0 && *p == ' ') {
        p++;
        n--;
    }
    while (n > 0 && p[n - 1] == ' ') n--;
    *text = p;
    *len = n;
}

// A text that is a timestamp (or a date alone) from end to end.
bool wholeTimestamp(const char* text, int len, fcTimestamp* out) {
    // The parser's return value is compared with the full length, so a valid timestamp followed by
    // other characters is refused. The length test comes first and keeps an empty text away from
    // the parser.
    return len > 0 && sqlTimestampValue::char2Timestamp(text, len, out) == len;
}

// This relies on the seconds, minutes and hours being neighbours in the field enumeration, with
// seconds lowest and hours highest.
bool isTimeField(int field) { return field >= SQL::SecondField && field <= SQL::HourField; }

}  // namespace

// ---- EXTRACT, YEAR .. SECOND ----

sqlExtractFunction::sqlExtractFunction(sqlQueryRep* q, int token, int f, sqlFunction* x)
    : sqlFunction(q, Extract, token), field(f), operand(x) {
    flagsFrom(&operand, 1);
}

int sqlExtractFunction::prepare(sqlScope* scope, int inAggregate, int groupCheck) {
    // The operand goes first because its result type decides everything below.
    if (operand->prepare(scope, inAggregate, groupCheck) != 0) return -1;
    const sqlValueBase* v = operand->getResult();
    if (v->isDateTime() || v->isInterval()) {
        // The field must lie between the lowest and highest field the value carries, so HOUR of a
        // DATE is refused here, before any row is read.
        if (field < v->getLowField() || field > v->getHighField()) {
            query->logFieldNotPresent(operand->tokenIndex, v, SQL::DateTimeField(field),
                                      operand->name());
            return -1;
        }
        const int scale = v->getScale();
        if (v->isInterval()) {
            // The interval's digits: its precision, and its fraction for SECOND.
            const int fraction = field == SQL::SecondField ? scale : 0;
            // An interval of precision 7 and scale 3 gives DECIMAL(10,3) for SECOND and
            // DECIMAL(7,0) for its other fields.
            resultValue = new (kPlace, __LINE__, 0u) sqlDecimalValue(
                query, v->getPrecision() + fraction, fraction, sqlDecimalValue::Decimal);
        } else if (field == SQL::SecondField && scale >= 1) {
            // Seconds within a minute need two whole digits, so a timestamp of scale 6 gives
            // DECIMAL(8,6).
            resultValue = new (kPlace, __LINE__, 0u)
                sqlDecimalValue(query, scale + 2, scale, sqlDecimalValue::Decimal);
        } else {
            resultValue = new (kPlace, __LINE__, 0u) sqlIntegerValue(query);
        }
    } else if (v->isChar()) {
        // The text's kind is unknown until it is parsed, so the field cannot be checked here. The
        // result is whole even for SECOND.
        resultValue = new (kPlace, __LINE__, 0u) sqlIntegerValue(query);
    } else {
        // The code tells the user which kind of operand was wanted: -326 for a time field, -325
        // for a date field.
        query->logExpectedType(isTimeField(field) ? -326 : -325, operand->tokenIndex, v,
                               operand->name());
        return -1;
    }
    complexity = operand->complexity + 2;
    // evaluate writes into resultValue, so this must follow the choice of the type above.
    if (constant && evaluate() != 0) return -1;
    return 0;
}

int sqlExtractFunction::subEval(int flag) { return subEvalArg(operand, flag); }

int sqlExtractFunction::fieldOfText(const sqlValueBase* v, int* out) {
    const char* text = nullptr;
    int len = 0;
    trimmedText(v, &text, &len);
    fcTimestamp ts;
    if (isTimeField(field)) {
        fcTime t;
        // The plain time is tried first. A full timestamp text is not consumed whole by that
        // parser and falls through to the second attempt, whose time part is then used.
        bool parsed = len > 0 && sqlTimeValue::char2Time(text, len, &t) == len;
        if (!parsed && wholeTimestamp(text, len, &ts)) {
            t = ts.getTime();
            parsed = true;
        }
        if (!parsed) {
            query->logInvalidArg(-408, operand->tokenIndex, v, tokenIndex, name());
            return -1;
        }
        *out = field == SQL::SecondField   ? t.getSecond()
               : field == SQL::MinuteField ? t.getMinute()
                                           : t.getHour();
        return 0;
    }
    fcDate d;
    // This is the same two-step reading for the calendar fields: a date alone first, then the date
    // part of a timestamp.
    bool parsed = len > 0 && sqlDateValue::char2Date(text, len, &d) == len;
    if (!parsed && wholeTimestamp(text, len, &ts)) {
        d = ts.getDate();
        parsed = true;
    }
    if (!parsed) {
        query->logInvalidArg(-407, operand->tokenIndex, v, tokenIndex, name());
        return -1;
    }
    *out = field == SQL::DayField     ? d.getDay()
           : field == SQL::MonthField ? d.getMonth()
                                      : d.getYear();
    return 0;
}

int sqlExtractFunction::evaluate() {
    if (evaluateArg(operand) != 0) return -1;
    const sqlValueBase* v = operand->getResult();
    if (v->isNullValue()) return sqlNullResult(resultValue);
    if (v->isChar()) {
        int n = 0;
        if (fieldOfText(v, &n) != 0) return -1;
        resultValue->setInteger(n);
        return 0;
    }
    const fcDecInt d = v->extractField(SQL::DateTimeField(field));
    // The DECIMAL result keeps the fraction of the seconds.
    const int rc = resultValue->isDecimal() ? resultValue->setDecimal(d)
                                            : resultValue->setInteger(d.toInt32());
    // A field value the result type cannot hold is reported as -402.
    if (rc != 0) {
        query->logError(-402, tokenIndex, name());
        return -1;
    }
    return 0;
}

void sqlExtractFunction::cleanup() { operand->cleanup(); }

const char* sqlExtractFunction::name() const { return "EXTRACT"; }

// ---- DAYNAME .. WEEK ----

sqlDateUtilFunction::sqlDateUtilFunction(sqlQueryRep* q, int token, int type, sqlFunction* x)
    : sqlFunction(q, DateUtil, token), utilType(type), operand(x) {
    flagsFrom(&operand, 1);
}

int sqlDateUtilFunction::prepare(sqlScope* scope, int inAggregate, int groupCheck) {
    if (operand->prepare(scope, inAggregate, groupCheck) != 0) return -1;
    const sqlValueBase* v = operand->getResult();
    // TIME and interval operands are refused because they carry no calendar date.
    if (!v->isDate() && !v->isTimestamp() && !v->isChar()) {
        query->logExpectedType(-330, operand->tokenIndex, v, operand->name());
        return -1;
    }
    if (utilType == DAYNAME || utilType == MONTHNAME)
        resultValue = new (kPlace, __LINE__, 0u) sqlCharValue(query, NameLength, SQL::FormVarChar);
    else
        resultValue = new (kPlace, __LINE__, 0u) sqlIntegerValue(query);
    complexity = operand->complexity + 2;
    // Only a CURRENT_ node as the direct operand counts; DAYS(CURRENT_DATE + 1 DAY) has an
    // arithmetic node there and is computed normally. CURRENT_TIME and CURRENT_TIMEZONE were
    // already refused by the type check above.
    instantOnly = operand->getType() == CurrentDate ? 1 : 0;
    // The result value is new, so a serial kept from an earlier prepare would present an empty
    // value as computed.
    instantSerial = 0;
    if (constant && evaluate() != 0) return -1;
    return 0;
}

int sqlDateUtilFunction::subEval(int flag) { return subEvalArg(operand, flag); }

int sqlDateUtilFunction::evaluate() {
    // On a match the operand is not evaluated at all. Serial 0 means no result yet and must not
    // match.
    if (instantOnly && instantSerial != 0 && instantSerial == query->instantSerial) {
        evaluated = 1;
        return 0;
    }
    const sqlValueBase* v = sqlOperandValue(operand);
    if (!v) return -1;
    if (v->isNullValue()) return sqlNullResult(resultValue);
    // The serial can be recorded before the work is done, because a CURRENT_ operand is a DATE or
    // TIMESTAMP here and cannot reach the text parse that fails below.
    if (instantOnly) {
        instantSerial = query->instantSerial;
        evaluated = 1;
    }
    // The cast is sound because prepare creates an INTEGER result for everything except the two
    // name functions.
    if (utilType == DAYS && v->isTimestamp()) {
        // The day number straight from the timestamp, as from its date
        // (DAYS' result is an INTEGER).
        static_cast<sqlIntegerValue*>(resultValue)->sqlIntegerValue::setInteger(
            static_cast<const sqlTimestampValue*>(v)->dayNumber());
        return 0;
    }
    fcDate d;
    if (v->isDate()) {
        d = v->getDate();
    } else if (v->isTimestamp()) {
        d = v->getTimestamp().getDate();
    } else {
        const char* text = nullptr;
        int len = 0;
        trimmedText(v, &text, &len);
        fcTimestamp ts;
        // Text takes the timestamp parser alone, which also accepts a bare date. A bare time such
        // as 10:30 ends in -407.
        if (!wholeTimestamp(text, len, &ts)) {
            query->logInvalidArg(-407, operand->tokenIndex, v, tokenIndex, name());
            return -1;
        }
        d = ts.getDate();
    }
    const char* nameText = nullptr;
    int n = 0;
    switch (utilType) {
        case DAYNAME:
            nameText = DayNameTable[ucDate::dayOfWeek(d)];
            break;
        case DAYS:
            n = ucDate::dayOfEpoch(d);
            break;
        case DAYOFWEEK: {
            // 1 Sunday .. 7 Saturday; a date that knows its weekday says so.
            const int hint = d.getWeekdayHint();
            // dayOfWeek counts from Monday as 0, so Monday gives (0 + 1) % 7 + 1 = 2, Saturday (5)
            // gives 7 and Sunday (6) wraps round to 1. A hint of 0 means the date does not know
            // its weekday.
            n = hint != 0 ? hint : (ucDate::dayOfWeek(d) + 1) % 7 + 1;
            break;
        }
        case DAYOFYEAR:
            n = ucDate::dayOfYear(d);
            break;
        case DAYSINMONTH:
            n = d.daysInMonth();
            break;
        case DAYSINYEAR:
            n = ucDate::daysInYear(d);
            break;
        case MONTHNAME:
            nameText = MonthNameTable[d.getMonth()];
            break;
        case QUARTER:
            n = ucDate::quarterOfYear(d);
            break;
        case WEEK:
            n = ucDate::weekOfYear(d);
            break;
        default:
            // A function type outside the enumeration gives NULL rather than an error.
            return sqlNullResult(resultValue);
    }
    if (nameText)
        resultValue->setChar(nameText, int(std::strlen(nameText)));
    else
        resultValue->setInteger(n);
    return 0;
}

void sqlDateUtilFunction::cleanup() {
    operand->cleanup();
    // instantSerial is kept, so a later evaluation within the same instant still reuses the
    // result.
    evaluated = 0;
}

const char* sqlDateUtilFunction::name() const {
    // The order must follow the Type enumeration, since utilType is the index.
    static constexpr const char* names[] = {"DAYNAME()",     "DAYS()",        "DAYOFWEEK()",
                                            "DAYOFYEAR()",   "DAYSINMONTH()", "DAYSINYEAR()",
                                            "MONTHNAME()",   "QUARTER()",     "WEEK()"};
    return utilType >= 0 && utilType < 9 ? names[utilType] : "unknown";
}

// ---- CURRENT_DATE, CURRENT_TIME, CURRENT_TIMESTAMP, CURRENT_TIMEZONE ----

sqlCurrentDateFunction::sqlCurrentDateFunction(sqlQueryRep* q, int token, int type)
    : sqlFunction(q, CurrentDate, token), currentType(type) {}

// Nothing is evaluated here, because the instant is known only once the query is open.
int sqlCurrentDateFunction::prepare(sqlScope*, int, int) {
    switch (currentType) {
        case CURRENT_TIME:
            resultValue = new (kPlace, __LINE__, 0u) sqlTimeValue(query);
            break;
        case CURRENT_TIMESTAMP:
            resultValue = new (kPlace, __LINE__, 0u) sqlTimestampValue(query);
            break;
        case CURRENT_TIMEZONE:
            // Two leading digits are enough, as the largest offset of 780 minutes is 13 hours.
            resultValue =
                new (kPlace, __LINE__, 0u) sqlIntervalValue(query, SQL::HourToMinute, 2, 0);
            break;
        default:
            // CURRENT_DATE, and a date that stays NULL for a type outside the table.
            resultValue = new (kPlace, __LINE__, 0u) sqlDateValue(query);
            break;
    }
    complexity = 1;
    return 0;
}

int sqlCurrentDateFunction::evaluate() {
    evaluated = 1;
    // Within one instant the result stands as computed.
    if (instantSerial != 0 && instantSerial == query->instantSerial) return 0;
    instantSerial = query->instantSerial;
    switch (currentType) {
        case CURRENT_DATE:
            resultValue->setDate(query->currentDate);
            break;
        case CURRENT_TIME:
            resultValue->setTime(query->currentTime);
            break;
        case CURRENT_TIMESTAMP:
            // The timestamp is built from the same stored date and time the other two forms
            // return, so the three agree within a row.
            resultValue->setTimestamp(fcTimestamp(query->currentDate, query->currentTime));
            break;
        case CURRENT_TIMEZONE:
            // Minutes within -779 .. 780 since open: 330 reads 5:30.
            resultValue->setInterval(fcDecInt(int(query->timeZoneMinutes)), SQL::Minute, 0);
            break;
        default:
            break;
    }
    return 0;
}

void sqlCurrentDateFunction::cleanup() { evaluated = 0; }

const char* sqlCurrentDateFunction::name() const {
    static constexpr const char* names[] = {"CURRENT_DATE", "CURRENT_TIME", "CURRENT_TIMESTAMP",
                                            "CURRENT_TIMEZONE"};
    return currentType >= 0 && currentType < 4 ? names[currentType] : "unknown";
}
