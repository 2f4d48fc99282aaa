// The query interface on sqlQueryRep: preparation (tokenize, parse, prepare
// the iterator tree), evaluation (open, fetch, reset, close, cancel) and the
// result accessors. Every failure is -1 with the code in the status area; a
// failed preparation leaves the query unprepared. A search condition (one
// open per file) records its stateful nodes at preparation, so that the next
// open resets those and the scan instead of walking the whole tree.
#include "pc/sql/sqlquery.h"

#include <cstring>

#include "pc/fc/fcalloc.h"
#include "pc/sql/sqlfdate.h"
#include "pc/sql/sqlfunction.h"
#include "pc/sql/sqlhost.h"
#include "pc/sql/sqliterator.h"
#include "pc/sql/sqllex.h"
#include "pc/sql/sqlparse.h"
#include "pc/sql/sqlqueryrep.h"
#include "pc/sql/sqlscope.h"
#include "pc/sql/sqlstatus.h"
#include "pc/sql/sqlvalue.h"

sqlQuery* sqlQuery::create(sqlDatabase* database, sqlStatusArea* status) {
    return new ("pc/sql/sqlquery", __LINE__, gmmRetZero, 0u) sqlQueryRep(database, status);
}

void sqlQuery::destroy(sqlQuery* query) { delete query; }

int sqlQuery::lexerCodeToSQL(int lexerCode) {
    switch (lexerCode) {
        case sqlLex::InvalidNumber: return -309;
        case sqlLex::InvalidCharacter: return -310;
        case sqlLex::InvalidIdentifier: return -311;
        case sqlLex::IdentifierTooLong: return -313;
        case sqlLex::MissingDelimiter: return -314;
        default: return lexerCode ? -308 : 0;
    }
}

namespace {
const char kPlace[] = "pc/sql/sqlquery";

// Steps shared by both preparations: a clean start, the tokenizer, the
// default schema and the rounding mode.
// Whether two opens give the same instant, weekday hints and zone included.
bool sameInstant(const fcDate& d1, const fcTime& t1, int z1, const fcDate& d2, const fcTime& t2,
                 int z2) {
    return d1.getYear() == d2.getYear() && d1.getMonth() == d2.getMonth() &&
           d1.getDay() == d2.getDay() && d1.getWeekdayHint() == d2.getWeekdayHint() &&
           d1.hasError() == d2.hasError() && t1.getHour() == t2.getHour() &&
           t1.getMinute() == t2.getMinute() && t1.getSecond() == t2.getSecond() &&
           t1.getMicrosecond() == t2.getMicrosecond() && t1.hasError() == t2.hasError() &&
           z1 == z2;
}

void beginPreparation(sqlQueryRep* q, const char* schema, int mathMode) {
    q->unprepare();
    q->status->clear();
    q->lexer = new (kPlace, __LINE__, 0u) sqlLex(q->database, nullptr);
    q->defaultSchema = schema ? schema : "";
    q->rounding = mathMode == 1 ? 1 : 0;
}

// The whole text into tokens; a failure is recorded at the bad token.
int tokenizeExpression(sqlQueryRep* q, const char* text, int length) {
    int rc = q->lexer->tokenize(text ? text : "", text ? length : 0);
    if (rc == 0) return 0;
    q->logBadToken(sqlQuery::lexerCodeToSQL(rc));
    return -1;
}

// Names, types and constants of the iterator tree, in a fresh scope; then
// warning 3 for a query that may yield more than one row.
int prepareIteratorRoot(sqlQueryRep* q) {
    sqlScope scope;
    if (q->iteratorRoot->prepare(&scope) != 0 || q->status->getSQLRC() < 0) return -1;
    if (q->iteratorRoot->getEstimatedRows() > 1) q->logRC(3);
    return 0;
}
}  // namespace

namespace {
// What a node's cleanup does beyond cleaning its operands.
enum CleanupKind { CleansOperands, ResetsItself, CleansMore };

CleanupKind cleanupKind(const sqlFunction* f) {
    switch (f->getType()) {
        // Only their own evaluated flag or counter, no further operands.
        case sqlFunction::CurrentDate:
        case sqlFunction::CurrentUser:
        case sqlFunction::Counter:
            return ResetsItself;
        case sqlFunction::DateUtil:
            // Over CURRENT_* alone it keeps its evaluated flag for the open
            // (its operand is one of the above, reset on its own too).
            return static_cast<const sqlDateUtilFunction*>(f)->isInstantOnly() ? ResetsItself
                                                                                : CleansOperands;
        case sqlFunction::Abs:
        case sqlFunction::AndOr:
        case sqlFunction::Between:
        case sqlFunction::Case:
        case sqlFunction::Cast:
        case sqlFunction::Char:
        case sqlFunction::Coalesce:
        case sqlFunction::ColVal:
        case sqlFunction::Compare:
        case sqlFunction::Concat:
        case sqlFunction::Decimal:
        case sqlFunction::Extract:
        case sqlFunction::Fold:
        case sqlFunction::FormatDateTime:
        case sqlFunction::Hex:
        case sqlFunction::InList:
        case sqlFunction::IsNull:
        case sqlFunction::Justify:
        case sqlFunction::Length:
        case sqlFunction::Like:
        case sqlFunction::LitVal:
        case sqlFunction::Math:
        case sqlFunction::MathUtil1:
        case sqlFunction::Negate:
        case sqlFunction::Not:
        case sqlFunction::NullIf:
        case sqlFunction::Position:
        case sqlFunction::Power:
        case sqlFunction::Sign:
        case sqlFunction::Substr:
        case sqlFunction::Timestamp:
        case sqlFunction::Trim:
        case sqlFunction::Xattr:
        case sqlFunction::XattrInt:
        case sqlFunction::XattrDbl:
        case sqlFunction::Snap_id:
            return CleansOperands;
        default:
            // Subqueries, aggregates and extended functions.
            return CleansMore;
    }
}
}  // namespace

void sqlQueryRep::recordSearchResets(sqlBaseTableIterator* scan) {
    searchScan = nullptr;
    searchResetCount = 0;
    searchReopen = 0;
    // The scan and the select over it, nothing else.
    int iteratorCount = 0;
    for (int i = 0; i < iterators.size(); i++)
        if (iterators[i]) iteratorCount++;
    if (iteratorCount != 2) return;
    int count = 0;
    for (int i = 0; i < functions.size(); i++) {
        sqlFunction* f = static_cast<sqlFunction*>(functions[i]);
        if (!f) continue;
        switch (cleanupKind(f)) {
            case CleansOperands: break;
            case ResetsItself:
                if (count == MaxSearchResets) return;
                searchResets[count++] = f;
                break;
            case CleansMore: return;
        }
    }
    searchResetCount = count;
    searchScan = scan;
    searchReopen = scan->getTable() && scan->getTable()->reopensByReset() && !scan->hasBounds() &&
                           !scan->isRangeEmpty()
                       ? 1
                       : 0;
}

int sqlQueryRep::prepareSearch(const char* schema, const char* table, const char* condition,
                               int length, int mathMode) {
    beginPreparation(this, schema, mathMode);
    sqlBaseTableIterator* scan = new (kPlace, __LINE__, 0u)
        sqlBaseTableIterator(this, 0, schema, table ? table : "", table ? table : "");
    // Only the condition's column references read the scan's row.
    scan->requestFillOnRead();
    rootFunction = nullptr;
    // An empty text builds nothing more: open then reports -201.
    if (length <= 0 || !condition) return 0;
    if (tokenizeExpression(this, condition, length) != 0) {
        unprepare();
        return -1;
    }
    sqlParseRoot root(sqlParseRoot::SearchCondition);
    if (sqlParseDriver::parse(this, &root) != 0) {
        unprepare();
        return -1;
    }
    rootFunction = root.getFunction();
    // The rows carry no columns: only their existence matters.
    iteratorRoot = new (kPlace, __LINE__, 0u) sqlSelectIterator(this, -1, scan, rootFunction, nullptr);
    optimisationLevel = 0;
    if (prepareIteratorRoot(this) != 0) {
        unprepare();
        return -1;
    }
    recordSearchResets(scan);
    return 0;
}

int sqlQueryRep::prepare(const char* schema, const char* text, int length, int mathMode) {
    beginPreparation(this, schema, mathMode);
    if (tokenizeExpression(this, text, length) != 0) {
        unprepare();
        return -1;
    }
    sqlParseRoot root(sqlParseRoot::QueryExpression);
    if (sqlParseDriver::parse(this, &root) != 0) {
        unprepare();
        return -1;
    }
    iteratorRoot = root.getIterator();
    optimisationLevel = root.getOptLevel();
    if (!iteratorRoot) {
        // Only a query expression may be prepared: nothing to evaluate is
        // an incomplete statement, never a null root to open later.
        logError(-307, lexer->getCount(), "");
        unprepare();
        return -1;
    }
    if (prepareIteratorRoot(this) != 0) {
        unprepare();
        return -1;
    }
    return 0;
}

void sqlQueryRep::setDateTimeFormat(SQL::DateTimeFormat format) { dateTimeFormat = format; }

int sqlQueryRep::getDegree() const { return iteratorRoot ? iteratorRoot->getDegree() : 0; }

const char* sqlQueryRep::getColumnName(int i) const {
    if (!iteratorRoot || i < 0 || i >= iteratorRoot->getDegree()) return "";
    const sqlScopeInfo& info = iteratorRoot->getColumnInfo()[i];
    if (info.resultName) return info.resultName;
    return info.columnName ? info.columnName : "";
}

sqlValueBase* sqlQueryRep::getColumnValue(int i) const {
    if (!iteratorRoot || i < 0 || i >= iteratorRoot->getDegree()) return nullptr;
    return iteratorRoot->getColumnValue(i);
}

int sqlQueryRep::open(const fcDate& date, const fcTime& time, int zoneMinutes, const char* user) {
    if (!iteratorRoot) {
        logRC(-201);
        return -1;
    }
    if (isOpen && searchScan && searchReopen) {
        takeInstant(date, time, zoneMinutes, user);
        return reopenSearch();
    }
    close();
    takeInstant(date, time, zoneMinutes, user);
    if (iteratorRoot->execute() != 0) {
        iteratorRoot->cleanup();
        return -1;
    }
    isOpen = 1;
    return reset();
}

void sqlQueryRep::takeInstant(const fcDate& date, const fcTime& time, int zoneMinutes,
                              const char* user) {
    status->clear();
    cancelled = 0;
    const int zone = zoneMinutes < -779 ? -779 : (zoneMinutes >= 780 ? 780 : zoneMinutes);
    // A scan opens every file at the same instant and as the same user:
    // both are kept as they stand then.
    if (instantSerial == 0 || !sameInstant(currentDate, currentTime, timeZoneMinutes, date, time, zone)) {
        instantSerial++;
        if (instantSerial == 0) instantSerial = 1;  // 0 stays "none"
        currentDate = date;
        currentTime = time;
        timeZoneMinutes = zone;
    }
    const char* u = user ? user : "";
    if (currentUser.isEmpty() ? *u != '\0' : std::strcmp(currentUser.c_str(), u) != 0)
        currentUser = u;
}

// The cleanup of the nodes that keep state: apart from the counter's, each
// one clears the node's evaluated flag (and cleans operands that are in the
// list themselves or keep no state).
void sqlQueryRep::resetSearchNodes() {
    for (int i = 0; i < searchResetCount; i++) {
        sqlFunction* f = searchResets[i];
        if (f->nodeType == sqlFunction::Counter)
            f->cleanup();
        else
            f->evaluated = 0;
    }
}

// What close, execute and reset come to for a search whose table takes a
// reset for its close and open: the stateful nodes reset, the scan reset.
int sqlQueryRep::reopenSearch() {
    resetSearchNodes();
    iteratorRoot->reset();
    return status->getSQLRC() < 0 ? -1 : 0;
}

void sqlQueryRep::cancel() { cancelled = 1; }

// Refuses a row step: an error already held (nothing more recorded), a
// query not open (-202) or cancelled (-421).
static bool stepRefused(sqlQueryRep* q) {
    if (q->status->getSQLRC() < 0) return true;
    if (!q->isOpen) {
        q->logRC(-202);
        return true;
    }
    if (q->cancelled) {
        q->logRC(-421);
        return true;
    }
    return false;
}

int sqlQueryRep::reset() {
    if (stepRefused(this)) return -1;
    status->clear();
    iteratorRoot->reset();
    return status->getSQLRC() < 0 ? -1 : 0;
}

int sqlQueryRep::fetch() {
    if (stepRefused(this)) return -1;
    int rc = iteratorRoot->fetch();
    if (rc > 0) {
        logRC(100);
        return -1;
    }
    return status->getSQLRC() < 0 || rc < 0 ? -1 : 0;
}

void sqlQueryRep::close() {
    if (isOpen) {
        if (searchScan) {
            // What the tree's cleanup comes to: the table closed, then the
            // nodes that keep state reset.
            searchScan->cleanup();
            resetSearchNodes();
        } else {
            iteratorRoot->cleanup();
        }
        if (!currentUser.isEmpty()) currentUser = "";
        isOpen = 0;
    }
    cancelled = 0;
}

void sqlQueryRep::unprepare() {
    close();
    defaultSchema = "";
    rounding = 0;
    dateTimeFormat = SQL::IsoFormat;
    optimisationLevel = 2;
    releaseRegistries();
    releaseParseLists();
    delete lexer;
    lexer = nullptr;
    iteratorRoot = nullptr;
    rootFunction = nullptr;
    searchScan = nullptr;
    searchResetCount = 0;
    searchReopen = 0;
}

sqlFunction* sqlQueryRep::getRootFunction() const { return rootFunction; }

int sqlQueryRep::getLangFeatureLevel() const { return langFeatureLevel; }

int sqlQueryRep::setLangFeatureLevel(int level) {
    if (level > langFeatureLevel) langFeatureLevel = level;
    return langFeatureLevel;
}
