// DATE, TIME and TIMESTAMP values: text parsers and printers, conversions,
// comparison, interval arithmetic and field extraction. Letters and digits
// are classified by fixed ASCII rules, never by the locale the programs
// install. TIMESTAMP compare runs per file in policy conditions, so it
// reads the other value's field directly instead of copying it out.
#include "pc/sql/sqlvdate.h"

#include <cstdio>

#include "pc/fc/fcalloc.h"
#include "pc/fc/fcstring.h"
#include "pc/fc/ucstring.h"
#include "pc/sql/sqlvinterval.h"

namespace {

constexpr int kMicrosPerSecond = 1000000;
constexpr int kSecondsPerDay = 86400;

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A run of digits in text[from, end): its length and, for runs short
// enough to matter (callers accept at most 4 digits), its value.
struct DigitRun {
    // Counts the whole run, also digits that no longer enter value, so that a length test can
    // refuse an overlong field.
    int length;
    // Built from the first nine digits at most: 999999999 still fits an int, a tenth digit might
    // not. An empty run has value 0, so length must be tested to tell it from a written zero.
    int value;
};

DigitRun digitRun(const char* text, int from, int end) {
    DigitRun r{0, 0};
    for (int i = from; i < end && isDigit(text[i]); i++) {
        if (r.length < 9) r.value = r.value * 10 + (text[i] - '0');
        r.length++;
    }
    return r;
}

// Refuses an empty run too, which is how the parsers notice a missing field.
bool oneOrTwo(const DigitRun& r) { return r.length == 1 || r.length == 2; }

// Day numbers count 0001-01-01 as day 1; the calendar counts from 1970.
Int64 firstCivilDay() { return fcCalendar::daysFromCivil(1, 1, 1); }
Int64 lastCivilDay() { return fcCalendar::daysFromCivil(9999, 12, 31); }

// The text written by a printf format into the stream.
void writeFormatted(fcOutStream& os, const char* buf, int n, int size) {
    // snprintf returns the length the full text would have had. A result of size or more means the
    // buffer holds just size - 1 characters before its terminator; a negative result is a format
    // error and writes nothing.
    if (n > 0) os.write(buf, n < size ? n : size - 1);
}

// Interval arithmetic takes counts out of the interval as fcDecInt; the
// date operations need them as 32-bit integers.
int toInt32(const fcDecInt& d, int* out) {
    // On -1 the target is left as it was, so callers must test the result before using the count.
    if (!d.fitsInInt32()) return -1;
    *out = d.toInt32();
    return 0;
}

// The text form of a value: blanks trimmed at both ends, then the parser
// must consume all the rest. An empty or all-blank text is refused: it
// would pass the length check without being a date or time at all.
template <class T>
int parseWhole(const char* text, int len, int (*parse)(const char*, int, T*), T* out) {
    // The parsers return the number of characters they consumed, or 0 for a refusal. As n is not 0
    // at the comparison, one test covers both a refusal and trailing text. For "2024-01-15x" the
    // parser has already filled out when -1 is returned, so callers parse into a local and copy it
    // on success.
    if (!text) return -1;
    const char* p = text;
    const int n = ucString::trim(&p, len, ucString::trimBoth, ' ');
    if (n == 0 || parse(p, n, out) != n) return -1;
    return 0;
}

}  // namespace

// ==== static parsers and printers ====

int sqlDateValue::char2Date(const char* text, int length, fcDate* out) {
    // Returns the characters consumed, or 0 with out untouched. Six is the shortest date, such as
    // 1/2/24.
    if (!text || length < 6) return 0;
    // Ten characters are the longest date. What follows is left for the caller: char2Timestamp
    // goes on to the time there, while parseWhole refuses the rest.
    const int n = length < 10 ? length : 10;
    DigitRun first = digitRun(text, 0, n);
    int p = first.length;
    // An empty run is not refused here; the length test after the switch does that once it is
    // known which field the run stands for.
    if (p >= n) return 0;
    const char sep = text[p++];
    DigitRun second = digitRun(text, p, n);
    p += second.length;
    if (p >= n || text[p] != sep) return 0;
    p++;
    DigitRun third = digitRun(text, p, n);
    p += third.length;

    DigitRun year, month, day;
    // The separator alone decides the field order: 2024-03-05, 03/05/2024 and 05.03.2024 are the
    // same day. Both separators were already found equal, so mixed forms such as 2024-03/05 do not
    // get here.
    switch (sep) {
        case '-':
            year = first, month = second, day = third;
            break;
        case '/':
            month = first, day = second, year = third;
            break;
        case '.':
            day = first, month = second, year = third;
            break;
        default:
            return 0;
    }
    // Only the lengths are tested here, so a year of one, three or five digits fails. Whether
    // month and day exist is left to the error flag of fcDate below.
    if ((year.length != 2 && year.length != 4) || !oneOrTwo(month) || !oneOrTwo(day)) return 0;
    int y = year.value;
    // Two-digit years run from 1951 to 2050: 24 becomes 2024, 50 becomes 2050 and 51 becomes 1951.
    // Four digits are taken as written, so 0024 stays the year 24.
    if (year.length == 2) y += y <= 50 ? 2000 : 1900;
    fcDate d(y, month.value, day.value, 0);
    if (d.hasError()) return 0;
    *out = d;
    return p;
}

// Returns the characters consumed, or 0 with out untouched. Accepts hours and minutes, then
// optional seconds, then an optional fraction.
int sqlTimeValue::char2Time(const char* text, int length, fcTime* out) {
    if (!text || length < 2) return 0;
    // At most 18 characters are looked at, and the result is never above that. A longer text
    // therefore fails the whole-text test of parseWhole.
    const int n = length < 18 ? length : 18;
    // One letter within the window hands the text to the AM/PM parser, wherever the letter stands.
    // A zone letter does so as well: 10:30:00Z is refused there because Z is neither A nor P.
    for (int i = 0; i < n; i++)
        if (isLetter(text[i])) return char2USATime(text, n, out);

    DigitRun hour = digitRun(text, 0, n);
    int p = hour.length;
    if (!oneOrTwo(hour) || p >= n) return 0;
    const char sep = text[p++];
    if (sep != ':' && sep != '.' && sep != ',') return 0;
    DigitRun minute = digitRun(text, p, n);
    if (!oneOrTwo(minute)) return 0;
    p += minute.length;

    int second = 0, usec = 0;
    bool fraction = false;
    if (p < n) {
        // The second separator must repeat the first, so 10:30.15 is refused rather than read as a
        // fraction of a minute. An offset directly after the minutes fails here too.
        if (text[p++] != sep) return 0;
        DigitRun sec = digitRun(text, p, n);
        if (!oneOrTwo(sec)) return 0;
        p += sec.length;
        second = sec.value;
        // The fraction always starts with a point, whichever separator the time uses:
        // 10.30.15.250000 is valid.
        if (p < n && text[p] == '.') {
            p++;
            // The digits are read again from the text below, since value is not scaled to
            // microseconds. A fraction of .25 gives 250000, and .1234567 gives 123456 with p moved
            // past all seven digits.
            DigitRun frac = digitRun(text, p, n);
            if (frac.length == 0) return 0;
            // Six digits count, padded on the right; further ones are
            // consumed and dropped.
            for (int i = 0; i < 6; i++)
                usec = usec * 10 + (i < frac.length ? text[p + i] - '0' : 0);
            p += frac.length;
            fraction = true;
        }
    }
    int h = hour.value;
    // 24:00:00 is read as 00:00:00. With minutes, seconds or a fraction above zero the hour stays
    // 24 and fcTime has to judge it.
    if (h == 24 && minute.value == 0 && second == 0 && usec == 0) h = 0;
    fcTime t(h, minute.value, second, usec);
    if (t.hasError()) return 0;
    *out = t;
    // Without a fraction whatever follows the seconds (an offset such as
    // +02) is taken as read.
    return fraction ? p : n;
}

// Reads an hour with optional minutes and seconds, at most one blank, then A or P with an optional
// M: 3 PM, 3:30PM and 3:30:15 p are all accepted. Returns the characters consumed, or 0 with out
// untouched.
int sqlTimeValue::char2USATime(const char* text, int length, fcTime* out) {
    if (!text || length < 1) return 0;
    DigitRun hour = digitRun(text, 0, length);
    int p = hour.length;
    if (!oneOrTwo(hour) || p >= length) return 0;
    int minute = 0, second = 0;
    if (text[p] == ':') {
        DigitRun m = digitRun(text, ++p, length);
        p += m.length;
        // The half-day letter is mandatory, so a text that ends after the minutes is refused. The
        // same test keeps the read of text[p] below inside the text.
        if (!oneOrTwo(m) || p >= length) return 0;
        minute = m.value;
        if (text[p] == ':') {
            DigitRun s = digitRun(text, ++p, length);
            p += s.length;
            if (!oneOrTwo(s) || p >= length) return 0;
            second = s.value;
        }
    }
    // The earlier checks leave p below length, so text[p] may be read. If the blank was the last
    // character, no half-day letter can follow.
    if (text[p] == ' ' && ++p >= length) return 0;
    const char half = text[p++];
    bool pm;
    if (half == 'A' || half == 'a')
        pm = false;
    else if (half == 'P' || half == 'p')
        pm = true;
    else
        return 0;
    if (p < length) {
        if (text[p] != 'M' && text[p] != 'm') return 0;
        p++;
    }
    int h = hour.value;
    // Hour 0 is accepted before noon because time2Char prints 00:30 as 00:30:00 AM, and that text
    // must read back. 0 PM and hours from 13 up are refused.
    if (h > 12 || (pm && h == 0)) return 0;
    if (pm && h != 12) h += 12;
    if (!pm && h == 12) h = 0;
    fcTime t(h, minute, second, 0);
    if (t.hasError()) return 0;
    *out = t;
    return p;
}

// Accepts a date alone or a date, one separator and a time. Returns the characters consumed, or 0
// with out untouched.
int sqlTimestampValue::char2Timestamp(const char* text, int length, fcTimestamp* out) {
    fcDate d;
    int k = sqlDateValue::char2Date(text, length, &d);
    if (k == 0) return 0;
    if (k == length) {
        *out = fcTimestamp(d);
        return length;
    }
    const char sep = text[k];
    // A date followed by just a separator is refused, as no time would be left to parse. For
    // 2024-01-15-10.30.00.000000 the date takes 10 characters, the separator 1 and the time 15,
    // which makes 26.
    if ((sep != ' ' && sep != '-' && sep != '@') || k + 1 >= length) return 0;
    fcTime t;
    int m = sqlTimeValue::char2Time(text + k + 1, length - k - 1, &t);
    if (m == 0) return 0;
    *out = fcTimestamp(d, t);
    return k + 1 + m;
}

// Separators and field order mirror char2Date, so a printed date reads back as the same day. The
// precision in the format pads with zeros, which keeps the text at ten characters for years up to
// 9999.
void sqlDateValue::date2Char(const fcDate& d, fcOutStream& os, SQL::DateTimeFormat format) {
    char buf[32];
    int n;
    switch (format) {
        case SQL::UsaFormat:
            n = snprintf(buf, sizeof buf, "%2.2d/%2.2d/%4.4d", d.getMonth(), d.getDay(),
                         d.getYear());
            break;
        case SQL::EurFormat:
            n = snprintf(buf, sizeof buf, "%2.2d.%2.2d.%4.4d", d.getDay(), d.getMonth(),
                         d.getYear());
            break;
        default:
            n = snprintf(buf, sizeof buf, "%4.4d-%2.2d-%2.2d", d.getYear(), d.getMonth(),
                         d.getDay());
            break;
    }
    writeFormatted(os, buf, n, int(sizeof buf));
}

void sqlTimeValue::time2Char(const fcTime& t, fcOutStream& os, SQL::DateTimeFormat format,
                             int withMicroseconds) {
    char buf[48];
    int n;
    const int h = t.getHour(), m = t.getMinute(), s = t.getSecond(), us = t.getMicrosecond();
    switch (format) {
        case SQL::UsaFormat: {
            // Hours before noon print as they are (00:30 stays 00, not 12).
            const char* half = h >= 12 ? "PM" : "AM";
            // 15 prints as 03 PM, 12 as 12 PM and 0 as 00 AM, which char2USATime turns back into
            // the same hours.
            const int h12 = h > 12 ? h - 12 : h;
            n = withMicroseconds
                    ? snprintf(buf, sizeof buf, "%2.2d:%2.2d:%2.2d.%6.6d %s", h12, m, s, us, half)
                    : snprintf(buf, sizeof buf, "%2.2d:%2.2d:%2.2d %s", h12, m, s, half);
            break;
        }
        case SQL::EurFormat:
            n = withMicroseconds ? snprintf(buf, sizeof buf, "%2.2d.%2.2d.%2.2d.%6.6d", h, m, s, us)
                                 : snprintf(buf, sizeof buf, "%2.2d.%2.2d.%2.2d", h, m, s);
            break;
        default:
            n = withMicroseconds ? snprintf(buf, sizeof buf, "%2.2d:%2.2d:%2.2d.%6.6d", h, m, s, us)
                                 : snprintf(buf, sizeof buf, "%2.2d:%2.2d:%2.2d", h, m, s);
            break;
    }
    writeFormatted(os, buf, n, int(sizeof buf));
}

// ==== DATE ====

sqlDateValue::sqlDateValue(sqlQueryRep* q) : sqlValueBase(q, DateType, DateClass), dt_value() {}
sqlDateValue::~sqlDateValue() = default;

void sqlDateValue::describeType(fcOutStream& os) const { os << "DATE"; }
SQL::DataType sqlDateValue::getDataType() const { return SQL::DT_DATE; }
// Must cover the longest text date2Char writes for a valid date: sqlCharValue::assign sizes its
// buffer by this width before it calls toChar, and text that does not fit is cut.
int sqlDateValue::getCharWidth() const { return 10; }
// Must equal the number of bytes toHex writes.
int sqlDateValue::getBinaryLength() const { return 4; }
SQL::DateTimeField sqlDateValue::getHighField() const { return SQL::YearField; }
SQL::DateTimeField sqlDateValue::getLowField() const { return SQL::DayField; }

void sqlDateValue::nullify() {
    dt_value = fcDate();
    isNull = 1;
}

// Parsing goes into a local, so a refused text leaves both the old date and the NULL state in
// place.
int sqlDateValue::fromChar(const char* text, int len) {
    fcDate d;
    if (parseWhole(text, len, char2Date, &d)) return -1;
    dt_value = d;
    isNull = 0;
    return 0;
}

void sqlDateValue::toChar(fcOutStream& os) const { date2Char(dt_value, os, dateTimeFormat()); }

// Uses the format the caller names, where toChar takes the one from dateTimeFormat().
void sqlDateValue::formatDateTime(fcOutStream& os, SQL::DateTimeFormat format) const {
    date2Char(dt_value, os, format);
}

void sqlDateValue::toHex(fcOutStream& os) const {
    const int y = dt_value.getYear();
    // Century, year within the century, month and day, one binary byte each: 2024-01-15 gives 14
    // 18 01 0F.
    const unsigned char bytes[4] = {(unsigned char)(y / 100), (unsigned char)(y % 100),
                                    (unsigned char)dt_value.getMonth(),
                                    (unsigned char)dt_value.getDay()};
    os.writeHex(bytes, 4);
}

// The error flag is tested before anything changes, so a refused date leaves the old value and its
// NULL state. assign and math rely on this test for their results.
int sqlDateValue::setDate(const fcDate& v) {
    if (v.hasError()) return -1;
    dt_value = v;
    isNull = 0;
    return 0;
}

fcDate sqlDateValue::getDate() const { return dt_value; }

sqlValueBase* sqlDateValue::cloneType() const {
    return new (__FILE__, __LINE__, 0u) sqlDateValue(query);
}

sqlValueBase* sqlDateValue::unionType(const sqlValueBase* other) const {
    return other && other->isDate() ? cloneType() : nullptr;
}

// Keep this list in step with the branches of assign. A yes speaks for the type alone: assign can
// still return -1 for a text that is no date or a number out of range.
int sqlDateValue::isAssignableFrom(const sqlValueBase* other) const {
    return other &&
           (other->isDate() || other->isNumber() || other->isTimestamp() || other->isChar());
}

int sqlDateValue::assign(const sqlValueBase* other) {
    if (!other) return -1;
    if (other->isDate()) return setDate(other->getDate());
    if (other->isTimestamp()) return setDate(other->getTimestamp().getDate());
    if (other->isChar()) return fromChar(other->getCharPtr(), other->getCharLength());
    if (!other->isNumber()) return -1;
    int n;
    // Day 0 and negative numbers are refused, since numbering starts at 1: 1 is 0001-01-01 and 32
    // is 0001-02-01. The sum below is formed in 64 bits, so a large n cannot overflow before it is
    // compared with the last day.
    if (other->toInteger(&n) || n < 1) return -1;
    // Day n counts 0001-01-01 as day 1; past 9999-12-31 is refused.
    const Int64 days = firstCivilDay() + (n - 1);
    if (days > lastCivilDay()) return -1;
    Int64 year;
    int month, day, weekday;
    fcCalendar::civilFromDays(days, &year, &month, &day, &weekday);
    return setDate(fcDate(int(year), month, day, 0));
}

int sqlDateValue::compare(const sqlValueBase* other) const {
    // The answer for another type is -1 too, which cannot be told from an ordering, so callers
    // have to check the types first. The cast below depends on this test.
    if (!other || !other->isDate()) return -1;
    return dt_value.compare(static_cast<const sqlDateValue*>(other)->dt_value);
}

// Stores a plus or minus b in this value. The date must be the first operand. It is copied before
// the store, so a may be this very value.
int sqlDateValue::math(SQL::MathOp op, const sqlValueBase* a, const sqlValueBase* b) {
    if ((op != SQL::MathAdd && op != SQL::MathSubtract) || !a || !b || !a->isDate() ||
        !b->isInterval())
        return -1;
    fcDecInt count;
    if (b->isYearMonthInterval())
        count = b->getInterval(SQL::Month, 0);
    else if (b->isDayTimeInterval())
        count = b->getInterval(SQL::Day, 0);  // smaller fields dropped
    else
        return -1;
    // Subtraction becomes addition of the negated count, so one path below serves both operations.
    // The sign is turned before the range test, so the test sees the number that is really added.
    if (op == SQL::MathSubtract) count.negate();
    int n;
    if (toInt32(count, &n)) return -1;
    // With a month count, 2024-01-31 plus one month gives 2024-02-29, as the day is clipped.
    fcDate d = a->getDate();
    if (b->isYearMonthInterval())
        d.addMonths(n);  // the day is clipped to the month's end
    else
        d.addDays(n);
    return setDate(d);  // refuses a result that left the calendar
}

fcDecInt sqlDateValue::extractField(SQL::DateTimeField field) const {
    switch (field) {
        case SQL::DayField:
            return fcDecInt(dt_value.getDay());
        case SQL::MonthField:
            return fcDecInt(dt_value.getMonth());
        case SQL::YearField:
            return fcDecInt(dt_value.getYear());
        // Fields a DATE does not hold give a default fcDecInt, not an error.
        default:
            return fcDecInt();
    }
}

int sqlDateValue::intervalBetween(const sqlValueBase* other, sqlValueBase* result) const {
    if (!other || !other->isDate() || !result || !result->isInterval()) return -1;
    const fcDate& o = static_cast<const sqlDateValue*>(other)->dt_value;
    // The type of result picks the unit: months for a year-month interval, days otherwise. The
    // return code is that of setInterval.
    if (result->isYearMonthInterval())
        return result->setInterval(fcDecInt(dt_value.intervalMonths(o)), SQL::Month, 0);
    return result->setInterval(fcDecInt(dt_value.intervalDays(o)), SQL::Day, 0);
}

// ==== TIME ====

sqlTimeValue::sqlTimeValue(sqlQueryRep* q) : sqlValueBase(q, TimeType, TimeClass), tm_value() {}
sqlTimeValue::~sqlTimeValue() = default;

void sqlTimeValue::describeType(fcOutStream& os) const { os << "TIME"; }
SQL::DataType sqlTimeValue::getDataType() const { return SQL::DT_TIME; }
int sqlTimeValue::getScale() const { return 0; }
// Room for the longest form time2Char has, USA with microseconds, such as 03:30:15.250000 PM. The
// texts of a TIME itself are printed without microseconds and take at most 11 characters.
int sqlTimeValue::getCharWidth() const { return 18; }
int sqlTimeValue::getBinaryLength() const { return 3; }
SQL::DateTimeField sqlTimeValue::getHighField() const { return SQL::HourField; }
SQL::DateTimeField sqlTimeValue::getLowField() const { return SQL::SecondField; }

void sqlTimeValue::nullify() {
    tm_value = fcTime();
    isNull = 1;
}

// A fraction in the text is kept in tm_value, although the printed forms, toHex and extractField
// work in whole seconds.
int sqlTimeValue::fromChar(const char* text, int len) {
    fcTime t;
    if (parseWhole(text, len, char2Time, &t)) return -1;
    tm_value = t;
    isNull = 0;
    return 0;
}

void sqlTimeValue::toChar(fcOutStream& os) const { time2Char(tm_value, os, dateTimeFormat(), 0); }

void sqlTimeValue::formatDateTime(fcOutStream& os, SQL::DateTimeFormat format) const {
    time2Char(tm_value, os, format, 0);
}

void sqlTimeValue::toHex(fcOutStream& os) const {
    // Hour, minute and second as binary bytes: 15:30:05 gives 0F 1E 05. The count must match
    // getBinaryLength.
    const unsigned char bytes[3] = {(unsigned char)tm_value.getHour(),
                                    (unsigned char)tm_value.getMinute(),
                                    (unsigned char)tm_value.getSecond()};
    os.writeHex(bytes, 3);
}

int sqlTimeValue::setTime(const fcTime& v) {
    if (v.hasError()) return -1;
    tm_value = v;
    isNull = 0;
    return 0;
}

fcTime sqlTimeValue::getTime() const { return tm_value; }

sqlValueBase* sqlTimeValue::cloneType() const {
    return new (__FILE__, __LINE__, 0u) sqlTimeValue(query);
}

sqlValueBase* sqlTimeValue::unionType(const sqlValueBase* other) const {
    return other && other->isTime() ? cloneType() : nullptr;
}

// Unlike DATE and TIMESTAMP, a TIME takes no numbers, and a DATE has no time of day to give. Keep
// the list in step with assign.
int sqlTimeValue::isAssignableFrom(const sqlValueBase* other) const {
    return other && (other->isTime() || other->isTimestamp() || other->isChar());
}

int sqlTimeValue::assign(const sqlValueBase* other) {
    if (!other) return -1;
    if (other->isTime()) return setTime(other->getTime());
    if (other->isTimestamp()) return setTime(other->getTimestamp().getTime());
    if (other->isChar()) return fromChar(other->getCharPtr(), other->getCharLength());
    return -1;
}

int sqlTimeValue::compare(const sqlValueBase* other) const {
    if (!other || !other->isTime()) return -1;
    return tm_value.compare(static_cast<const sqlTimeValue*>(other)->tm_value);
}

int sqlTimeValue::math(SQL::MathOp op, const sqlValueBase* a, const sqlValueBase* b) {
    if ((op != SQL::MathAdd && op != SQL::MathSubtract) || !a || !b || !a->isTime() ||
        !b->isDayTimeInterval())
        return -1;
    fcDecInt seconds = b->getInterval(SQL::Second, 0);  // fraction rounded by the query's mode
    if (op == SQL::MathSubtract) seconds.negate();
    // Whole days are dropped: a time of day wraps around midnight.
    fcDecInt rest;
    // divide leaves the quotient in seconds and puts the remainder in rest. Adding 25 hours gives
    // 90000 seconds, hence one day, which is ignored, and a rest of 3600.
    if (seconds.divide(fcDecInt(kSecondsPerDay), &rest)) return -1;
    fcTime t = a->getTime();
    // The rest lies between -86399 and 86399, so the 32-bit conversion needs no range test.
    t.addSeconds(rest.toInt32(), 0);
    return setTime(t);
}

fcDecInt sqlTimeValue::extractField(SQL::DateTimeField field) const {
    switch (field) {
        case SQL::SecondField:
            return fcDecInt(tm_value.getSecond());
        case SQL::MinuteField:
            return fcDecInt(tm_value.getMinute());
        case SQL::HourField:
            return fcDecInt(tm_value.getHour());
        default:
            return fcDecInt();
    }
}

int sqlTimeValue::intervalBetween(const sqlValueBase* other, sqlValueBase* result) const {
    // Two times of day have no distance in months, so a year-month result is refused. Passing no
    // place for microseconds below limits the answer to whole seconds.
    if (!other || !other->isTime() || !result || !result->isDayTimeInterval()) return -1;
    const fcTime& o = static_cast<const sqlTimeValue*>(other)->tm_value;
    return result->setInterval(fcDecInt(tm_value.intervalSeconds(o, nullptr)), SQL::Second, 0);
}

// ==== TIMESTAMP ====

sqlTimestampValue::sqlTimestampValue(sqlQueryRep* q)
    : sqlValueBase(q, TimestampType, TimestampClass), ts_value() {}
sqlTimestampValue::~sqlTimestampValue() = default;

void sqlTimestampValue::describeType(fcOutStream& os) const { os << "TIMESTAMP"; }
SQL::DataType sqlTimestampValue::getDataType() const { return SQL::DT_TIMESTAMP; }
int sqlTimestampValue::getScale() const { return 6; }
// The longest form is USA: 10 characters of date, a blank and 18 of time with microseconds,
// together 29.
int sqlTimestampValue::getCharWidth() const { return 29; }
int sqlTimestampValue::getBinaryLength() const { return 10; }
SQL::DateTimeField sqlTimestampValue::getHighField() const { return SQL::YearField; }
SQL::DateTimeField sqlTimestampValue::getLowField() const { return SQL::SecondField; }

void sqlTimestampValue::nullify() {
    // While ts_pending is set, the time is held by ts_seconds and ts_usec and ts_value is out of
    // date. The flag must be cleared whenever ts_value is set directly, or materialize would later
    // overwrite it.
    ts_pending = 0;
    ts_value = fcTimestamp();
    isNull = 1;
}

int sqlTimestampValue::fromChar(const char* text, int len) {
    fcTimestamp ts;
    if (parseWhole(text, len, char2Timestamp, &ts)) return -1;
    return setTimestamp(ts);
}

void sqlTimestampValue::toChar(fcOutStream& os) const { formatDateTime(os, dateTimeFormat()); }

void sqlTimestampValue::formatDateTime(fcOutStream& os, SQL::DateTimeFormat format) const {
    // Both halves use the same format, and microseconds are always printed, also when they are
    // zero.
    sqlDateValue::date2Char(value().getDate(), os, format);
    os << ' ';
    sqlTimeValue::time2Char(value().getTime(), os, format, 1);
}

void sqlTimestampValue::toHex(fcOutStream& os) const {
    const fcDate& d = value().getDate();
    const fcTime& t = value().getTime();
    const int y = d.getYear(), us = t.getMicrosecond();
    // The microseconds go into three bytes of two decimal digits each, so no byte exceeds 99:
    // 123456 is split into 12, 34 and 56 and gives 0C 22 38.
    const unsigned char bytes[10] = {
        (unsigned char)(y / 100),          (unsigned char)(y % 100),
        (unsigned char)d.getMonth(),       (unsigned char)d.getDay(),
        (unsigned char)t.getHour(),        (unsigned char)t.getMinute(),
        (unsigned char)t.getSecond(),      (unsigned char)(us / 10000),
        (unsigned char)(us % 10000 / 100), (unsigned char)(us % 100)};
    os.writeHex(bytes, 10);
}

int sqlTimestampValue::setTimestamp(const fcTimestamp& v) {
    // Tested before ts_pending is cleared, so a refused timestamp leaves even a pending epoch time
    // intact.
    if (v.hasError()) return -1;
    ts_pending = 0;
    ts_value = v;
    isNull = 0;
    return 0;
}

fcTimestamp sqlTimestampValue::getTimestamp() const { return value(); }

namespace {
// The calendar's ends, worked out once.
const Int64 kFirstCivilDay = firstCivilDay();
// Built from kFirstCivilDay, which must stay above it: objects within one source file are
// initialised from top to bottom.
const long kFirstSecond = long(kFirstCivilDay) * kSecondsPerDay;
// The last second is 23:59:59 of 9999-12-31, hence a day's seconds less one. It is about 2.5e11,
// so long must have 64 bits.
const long kLastSecond = long(lastCivilDay()) * kSecondsPerDay + (kSecondsPerDay - 1);
}  // namespace

// Keeps an epoch time as two numbers and puts off the calendar work until a reader needs the
// fields. A value that is only asked for its dayNumber never pays for it.
int sqlTimestampValue::setEpochSeconds(long seconds, int usec) {
    const long first = kFirstSecond;
    const long last = kLastSecond;
    // Outside the calendar, or with a microsecond count no time holds, the
    // timestamp is made at once, so that it clamps or is refused as before.
    if (seconds < first || seconds > last || usec < 0 || usec >= kMicrosPerSecond)
        return setTimestamp(fcTimestamp(seconds, usec));
    // From here ts_value is stale until materialize runs. The range test above is what allows
    // returning 0 without having built the timestamp.
    ts_seconds = seconds;
    ts_usec = usec;
    ts_pending = 1;
    isNull = 0;
    return 0;
}

// Const, yet it changes the object: reading a pending value fills ts_value and clears the flag.
// Two threads must therefore not read the same pending value without a lock.
void sqlTimestampValue::materialize() const {
    ts_value.set(ts_seconds, ts_usec);
    ts_pending = 0;
}

int sqlTimestampValue::dayNumber() const {
    // Both paths must number the days alike, with 0001-01-01 as day 1, or the answer would depend
    // on whether the value had been materialized.
    if (!ts_pending) return ucDate::dayOfEpoch(ts_value.getDate());
    // Floor division: a time before 1970 falls on the day before.
    long days = ts_seconds / kSecondsPerDay;
    // Division in C++ truncates toward zero, so -1 / 86400 is 0 with remainder -1, and the
    // correction gives day -1, which is 1969-12-31. Exactly -86400 leaves no remainder and is
    // already -1.
    if (ts_seconds % kSecondsPerDay < 0) days--;
    return int(days - kFirstCivilDay + 1);
}

sqlValueBase* sqlTimestampValue::cloneType() const {
    return new (__FILE__, __LINE__, 0u) sqlTimestampValue(query);
}

sqlValueBase* sqlTimestampValue::unionType(const sqlValueBase* other) const {
    return other && other->isTimestamp() ? cloneType() : nullptr;
}

int sqlTimestampValue::isAssignableFrom(const sqlValueBase* other) const {
    return other && (other->isTimestamp() || other->isNumber() || other->isDate() ||
                     other->isTime() || other->isChar());
}

int sqlTimestampValue::assign(const sqlValueBase* other) {
    if (!other) return -1;
    if (other->isTimestamp()) return setTimestamp(other->getTimestamp());
    if (other->isDate()) return setTimestamp(fcTimestamp(other->getDate()));
    // A TIME has no date of its own and gets currentDate(), so the same TIME gives different
    // timestamps on different days.
    if (other->isTime()) return setTimestamp(fcTimestamp(currentDate(), other->getTime()));
    if (other->isChar()) return fromChar(other->getCharPtr(), other->getCharLength());
    if (!other->isNumber()) return -1;
    long seconds;
    if (other->toLargeInt(&seconds)) return -1;
    // Seconds outside the calendar have no broken-down time; refused
    // rather than clamped to either end.
    const long first = long(firstCivilDay()) * kSecondsPerDay;
    const long last = long(lastCivilDay()) * kSecondsPerDay + (kSecondsPerDay - 1);
    if (seconds < first || seconds > last) return -1;
    // A number counts whole seconds from 1970, and microseconds are set to 0.
    return setTimestamp(fcTimestamp(seconds, 0));
}

int sqlTimestampValue::compare(const sqlValueBase* other) const {
    if (!other || !other->isTimestamp()) return -1;
    // value() is used on both sides, so a pending epoch time on either one is broken down before
    // the comparison.
    return value().compare(static_cast<const sqlTimestampValue*>(other)->value());
}

int sqlTimestampValue::math(SQL::MathOp op, const sqlValueBase* a, const sqlValueBase* b) {
    if ((op != SQL::MathAdd && op != SQL::MathSubtract) || !a || !b || !a->isTimestamp() ||
        !b->isInterval())
        return -1;
    // Worked out on a copy: a may be this very value, and a failure leaves the stored timestamp
    // unchanged.
    fcTimestamp ts = a->getTimestamp();
    if (b->isYearMonthInterval()) {
        fcDecInt months = b->getInterval(SQL::Month, 0);
        if (op == SQL::MathSubtract) months.negate();
        int n;
        if (toInt32(months, &n)) return -1;
        ts.addMonths(n);
        return setTimestamp(ts);
    }
    if (!b->isDayTimeInterval()) return -1;
    // Scale 6 asks for the interval as a count of microseconds: 1.5 seconds arrive as 1500000.
    fcDecInt micros = b->getInterval(SQL::Second, 6);
    if (op == SQL::MathSubtract) micros.negate();
    // Split into days, seconds of the day and microseconds; the remainders
    // keep the interval's sign, as addSeconds expects.
    fcDecInt usec, seconds;
    // micros holds the quotient after each divide: first whole seconds, then whole days. One day,
    // one hour and 0.25 seconds are 90000250000; that leaves usec 250000, then seconds 3600, and
    // micros ends as 1.
    micros.divide(fcDecInt(kMicrosPerSecond), &usec);
    micros.divide(fcDecInt(kSecondsPerDay), &seconds);
    // Both remainders are below their divisors in size, so neither conversion needs a range test;
    // only the day count does.
    ts.addSeconds(seconds.toInt32(), usec.toInt32());
    // Without whole days addDays is not called, the error flag survives, and setTimestamp refuses
    // an overflow of the seconds step.
    if (micros.getSign() != 0) {
        int days;
        // addDays clears the date's error flag, so an overflow of the
        // seconds step must be caught before it.
        if (ts.hasError() || toInt32(micros, &days)) return -1;
        ts.addDays(days);
    }
    return setTimestamp(ts);
}

fcDecInt sqlTimestampValue::extractField(SQL::DateTimeField field) const {
    const fcDate& d = value().getDate();
    const fcTime& t = value().getTime();
    switch (field) {
        case SQL::SecondField:
            // Seconds and fraction come back as one count of microseconds, matching the scale of
            // 6: 15.25 seconds give 15250000. A TIME answers the same field in whole seconds.
            return fcDecInt(long(t.getSecond()) * kMicrosPerSecond + t.getMicrosecond());
        case SQL::MinuteField:
            return fcDecInt(t.getMinute());
        case SQL::HourField:
            return fcDecInt(t.getHour());
        case SQL::DayField:
            return fcDecInt(d.getDay());
        case SQL::MonthField:
            return fcDecInt(d.getMonth());
        case SQL::YearField:
            return fcDecInt(d.getYear());
    }
    return fcDecInt();
}

int sqlTimestampValue::intervalBetween(const sqlValueBase* other, sqlValueBase* result) const {
    if (!other || !other->isTimestamp() || !result || !result->isInterval()) return -1;
    const fcTimestamp& o = static_cast<const sqlTimestampValue*>(other)->value();
    // The type of result picks the unit: months for a year-month interval, otherwise microseconds
    // handed over with scale 6.
    if (result->isYearMonthInterval())
        return result->setInterval(fcDecInt(value().intervalMonths(o)), SQL::Month, 0);
    int usec = 0;
    // The whole seconds are returned and the microseconds go to usec; the two are joined below, so
    // 1 and 250000 become 1250000, which is 1.25 seconds at scale 6.
    const long seconds = value().intervalSeconds(o, &usec);
    // The whole calendar spans about 3.2e17 microseconds: 64 bits hold it.
    return result->setInterval(fcDecInt(seconds * kMicrosPerSecond + usec), SQL::Second, 6);
}
