// sqlQuery: the interface through which the rest of the system uses the SQL
// engine. A query is prepared once from a search condition over one base
// table (prepareSearch) or from a whole query text (prepare), then opened
// and fetched per row. sqlQueryRep is its only implementation; queries are
// ring members so that their owner can keep them in a list, and deleting
// one unlinks it. One thread uses a query at a time.
#pragma once

#include "pc/fc/ccvectorpv.h"
#include "pc/fc/fcdate.h"
#include "pc/fc/fctime.h"
#include "pc/sql/sqltypes.h"

class sqlDatabase;
class sqlStatusArea;
class sqlFunction;
class sqlValueBase;

class sqlQuery : public DoublyLinked {
public:
    // A new unprepared query over the host's database, recording into the
    // caller's status area; null only when the allocator returns null.
    static sqlQuery* create(sqlDatabase* database, sqlStatusArea* status);
    // Deletes the query (everything it built goes with it); null is ignored.
    static void destroy(sqlQuery* query);

    ~sqlQuery() override = default;

    // The SQL code of a tokenizer failure (9001 to 9006): -308 for an
    // invalid token, -309 to -314 for the others.
    static int lexerCodeToSQL(int lexerCode);

    // Each preparation returns 0, or -1 with the code in the status area and
    // the query unprepared. mathMode 1 rounds decimal results, 0 truncates.
    // The text of a complete query; schema is the default for table names.
    virtual int prepare(const char* schema, const char* text, int length, int mathMode) = 0;
    // The rows of schema.table satisfying a WHERE or WHEN condition. A
    // text of length 0 builds nothing (open then fails with -201); a blank
    // text has no condition, so every row qualifies.
    virtual int prepareSearch(const char* schema, const char* table, const char* condition,
                              int length, int mathMode) = 0;
    // Set after preparing: every preparation resets it.
    virtual void setDateTimeFormat(SQL::DateTimeFormat format) = 0;
    virtual int getDegree() const = 0;
    // The AS name, else the column name, else "".
    virtual const char* getColumnName(int i) const = 0;
    // Valid until the next fetch, reset or close; null out of range.
    virtual sqlValueBase* getColumnValue(int i) const = 0;
    // CURRENT_DATE, CURRENT_TIME, CURRENT_TIMEZONE (kept within -779 to
    // 780) and CURRENT_USER (null reads as "") of this evaluation. Clears
    // the status, so one row's error does not block the next.
    virtual int open(const fcDate& date, const fcTime& time, int zoneMinutes,
                     const char* user) = 0;
    // The next row step records -421.
    virtual void cancel() = 0;
    virtual int reset() = 0;
    // 0 for a row; -1 otherwise, with 100 at the end of the rows unless a
    // warning is already held.
    virtual int fetch() = 0;
    virtual void close() = 0;
    virtual void unprepare() = 0;
    // The search condition's root node after prepareSearch, else null.
    virtual sqlFunction* getRootFunction() const { return nullptr; }
    virtual int getLangFeatureLevel() const = 0;
    // Raises the level when the given one is higher; never lowers it.
    virtual int setLangFeatureLevel(int level) = 0;

protected:
    sqlQuery() = default;
};
