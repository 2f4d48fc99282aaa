// DATE, TIME and TIMESTAMP values over fcDate, fcTime and fcTimestamp,
// with the static parsers and printers of their text forms (also used by
// EXTRACT, the date functions and CAST). Parsers return the characters they
// consumed, 0 for an invalid text, and write their output only on success.
// Values never hold a date or time with its error flag set.
#pragma once

#include "pc/sql/sqlvalue.h"

// DATE: 0001-01-01 .. 9999-12-31.
class sqlDateValue : public sqlValueBase {
public:
    explicit sqlDateValue(sqlQueryRep* query);
    ~sqlDateValue() override;

    void describeType(fcOutStream& os) const override;
    SQL::DataType getDataType() const override;
    void nullify() override;
    int getCharWidth() const override;
    // Blanks trimmed; the parser must consume the whole rest; an empty or
    // all-blank text is refused (-1).
    int fromChar(const char* text, int len) override;
    void toChar(fcOutStream& os) const override;
    void toHex(fcOutStream& os) const override;
    // Refuses a value carrying its error flag.
    int setDate(const fcDate& v) override;
    fcDate getDate() const override;

    sqlValueBase* cloneType() const override;
    sqlValueBase* unionType(const sqlValueBase* other) const override;
    int isAssignableFrom(const sqlValueBase* other) const override;
    int assign(const sqlValueBase* other) override;
    int compare(const sqlValueBase* other) const override;
    int getBinaryLength() const override;
    int math(SQL::MathOp op, const sqlValueBase* a, const sqlValueBase* b) override;
    SQL::DateTimeField getHighField() const override;
    SQL::DateTimeField getLowField() const override;
    fcDecInt extractField(SQL::DateTimeField field) const override;
    int intervalBetween(const sqlValueBase* other, sqlValueBase* result) const override;
    void formatDateTime(fcOutStream& os, SQL::DateTimeFormat format) const override;

    // Year-month-day with '-', month/day/year with '/', day.month.year
    // with '.'; two-digit years up to 50 are 20xx, above 50 19xx.
    static int char2Date(const char* text, int length, fcDate* out);
    static void date2Char(const fcDate& d, fcOutStream& os, SQL::DateTimeFormat format);

private:
    fcDate dt_value;  // the minimum while NULL
};

// TIME: a time of day with microseconds.
class sqlTimeValue : public sqlValueBase {
public:
    explicit sqlTimeValue(sqlQueryRep* query);
    ~sqlTimeValue() override;

    void describeType(fcOutStream& os) const override;
    SQL::DataType getDataType() const override;
    int getScale() const override;
    void nullify() override;
    int getCharWidth() const override;
    // Blanks trimmed; the parser must consume the whole rest; an empty or
    // all-blank text is refused (-1).
    int fromChar(const char* text, int len) override;
    void toChar(fcOutStream& os) const override;
    void toHex(fcOutStream& os) const override;
    // Refuses a value carrying its error flag.
    int setTime(const fcTime& v) override;
    fcTime getTime() const override;

    sqlValueBase* cloneType() const override;
    sqlValueBase* unionType(const sqlValueBase* other) const override;
    int isAssignableFrom(const sqlValueBase* other) const override;
    int assign(const sqlValueBase* other) override;
    int compare(const sqlValueBase* other) const override;
    int getBinaryLength() const override;
    int math(SQL::MathOp op, const sqlValueBase* a, const sqlValueBase* b) override;
    SQL::DateTimeField getHighField() const override;
    SQL::DateTimeField getLowField() const override;
    fcDecInt extractField(SQL::DateTimeField field) const override;
    int intervalBetween(const sqlValueBase* other, sqlValueBase* result) const override;
    void formatDateTime(fcOutStream& os, SQL::DateTimeFormat format) const override;

    // Hours, minutes, optional seconds and fraction with ':', '.' or ',';
    // a text with letters goes to char2USATime. 24:00 becomes 00:00:00.
    static int char2Time(const char* text, int length, fcTime* out);
    // A time with AM or PM (letters by fixed ASCII rules).
    static int char2USATime(const char* text, int length, fcTime* out);
    static void time2Char(const fcTime& t, fcOutStream& os, SQL::DateTimeFormat format,
                          int withMicroseconds);

private:
    fcTime tm_value;  // the minimum while NULL
};

// TIMESTAMP: a date and a time of day with microseconds.
class sqlTimestampValue : public sqlValueBase {
public:
    explicit sqlTimestampValue(sqlQueryRep* query);
    ~sqlTimestampValue() override;

    void describeType(fcOutStream& os) const override;
    SQL::DataType getDataType() const override;
    int getScale() const override;
    void nullify() override;
    int getCharWidth() const override;
    // Blanks trimmed; the parser must consume the whole rest; an empty or
    // all-blank text is refused (-1).
    int fromChar(const char* text, int len) override;
    void toChar(fcOutStream& os) const override;
    void toHex(fcOutStream& os) const override;
    // Refuses a value carrying its error flag.
    int setTimestamp(const fcTimestamp& v) override;
    fcTimestamp getTimestamp() const override;

    sqlValueBase* cloneType() const override;
    sqlValueBase* unionType(const sqlValueBase* other) const override;
    int isAssignableFrom(const sqlValueBase* other) const override;
    int assign(const sqlValueBase* other) override;
    int compare(const sqlValueBase* other) const override;
    int getBinaryLength() const override;
    int math(SQL::MathOp op, const sqlValueBase* a, const sqlValueBase* b) override;
    SQL::DateTimeField getHighField() const override;
    SQL::DateTimeField getLowField() const override;
    fcDecInt extractField(SQL::DateTimeField field) const override;
    int intervalBetween(const sqlValueBase* other, sqlValueBase* result) const override;
    void formatDateTime(fcOutStream& os, SQL::DateTimeFormat format) const override;

    // A date, optionally followed by ' ', '-' or '@' and a time.
    static int char2Timestamp(const char* text, int length, fcTimestamp* out);

    // The same as setTimestamp(fcTimestamp(seconds, usec)). Within the
    // calendar the calendar form is made only when something reads it, so
    // a row whose condition never looks at the time, or only at its day
    // number, pays for no calendar work.
    int setEpochSeconds(long seconds, int usec);
    // The day number of DAYS (0001-01-01 is 1) of a non-null value.
    int dayNumber() const;

private:
    // The calendar form, made first from pending seconds.
    const fcTimestamp& value() const {
        if (ts_pending) materialize();
        return ts_value;
    }
    void materialize() const;

    mutable fcTimestamp ts_value;  // the minimum while NULL
    // Seconds since 1970 and microseconds not yet in ts_value.
    mutable Int8 ts_pending = 0;
    Int32 ts_usec = 0;
    long ts_seconds = 0;
};
