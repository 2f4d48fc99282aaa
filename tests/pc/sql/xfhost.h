// Test doubles for the extended functions: XfXattrMap, an attribute service
// over in-memory attributes with a call log and configurable answers for
// every request (the requests the policy engine lacks answer -3 until a test
// sets them), and XfDatabase, the test host's database with that service,
// the lookup map, the name caches and an optional runner factory. XfQuery
// runs "SELECT (expr) FROM T" over a one-row table T and gives the cell.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "pc/sql/sqlhost.h"
#include "pc/sql/sqlquery.h"
#include "pc/sql/sqlstatus.h"
#include "pc/sql/sqlxfenv.h"
#include "pc/sql/sqlxfun.h"
#include "tests/pc/sql/sqlrows.h"
#include "tests/tools/sqltesthost/memdatabase.h"

class XfXattrMap : public sqlXattrMap {
public:
    struct SetCall {
        std::string key;
        bool hasValue;
        std::string value;
        int length, nameIndex, flag, kind;
    };
    struct SendCall {
        std::string broker, topic;
        int mode, length;
        bool hasText;
        std::string text;
    };
    struct PoolCall {
        std::string pool;
        Int32 n[4];
    };
    struct PairCall {
        std::string op, first, second, v1, v2;  // v2 "(absent)" when none
    };

    // The current file's attributes, in order.
    std::vector<std::pair<std::string, std::string>> attrs;

    int operator()(const char* name, int nameLength, const char*& value, int& valueLength,
                   int) override {
        for (const auto& a : attrs)
            if (a.first == std::string(name, size_t(nameLength))) {
                value = a.second.data();
                valueLength = int(a.second.size());
                return 0;
            }
        valueLength = 0;
        return -1;
    }

    int getallAnswer = 0;
    std::string getallPattern, getallFormat;
    int getall(fcString& out, const char* pattern, const char* format) override {
        getallPattern = pattern ? pattern : "(null)";
        getallFormat = format ? format : "(null)";
        if (getallAnswer != 0) return getallAnswer;
        for (const auto& a : attrs) {
            out += a.first.c_str();
            out += "=";
            out.hexify_append(a.second.data(), int(a.second.size()));
            out += ",";
        }
        return 0;
    }

    int aclAnswer = 0;
    std::string aclForm;
    int getAcl(fcString& out, const char* aclForm) override {
        aclForm = aclForm ? aclForm : "(null)";
        if (aclAnswer != 0) return aclAnswer;
        out += "acl:";
        out += aclForm;
        return 0;
    }

    std::map<std::string, std::string> info, detail, credentials;
    bool infoServed = false, detailServed = false, credentialsServed = false;
    int detailPrepareAnswer = 0;
    std::vector<std::string> detailPrepared;
    static int answerFrom(bool served, const std::map<std::string, std::string>& m,
                          fcString& out, const char* key, int length) {
        if (!served) return NoService;
        auto it = m.find(std::string(key, size_t(length)));
        if (it == m.end()) return 2;
        out += it->second.c_str();
        return 0;
    }
    int getInfo(fcString& out, const char* key, int length) override {
        return answerFrom(infoServed, info, out, key, length);
    }
    int getDetail(fcString& out, const char* key, int length) override {
        return answerFrom(detailServed, detail, out, key, length);
    }
    int getDetail_Prepare(const char* key, int length) override {
        detailPrepared.push_back(key ? std::string(key, size_t(length)) : "(null)");
        return detailPrepareAnswer;
    }
    int getCredentials(fcString& out, const char* key, int length) override {
        return answerFrom(credentialsServed, credentials, out, key, length);
    }

    // table -> column -> key -> value
    std::map<std::string, std::map<std::string, std::map<std::string, std::string>>> tables;
    int xtableCalls = 0, curriesMade = 0;
    int xtable(fcString& out, const char* table, int tl, const char* column, int cl,
               const char* key, int kl) override {
        xtableCalls++;
        auto t = tables.find(std::string(table, size_t(tl)));
        if (t == tables.end()) return 2;
        auto c = t->second.find(std::string(column, size_t(cl)));
        if (c == t->second.end()) return 2;
        auto k = c->second.find(std::string(key, size_t(kl)));
        if (k == c->second.end()) return 2;
        out += k->second.c_str();
        return 0;
    }
    XtableCurry* makeXtableCurry(const char* table, int tl, const char* column,
                                 int cl) override {
        curriesMade++;
        return new XtableCurrySimple(this, table, tl, column, cl);
    }

    std::vector<SetCall> sets;
    int setAnswer = 0;
    int validateAnswer = 0, validateCalls = 0;
    std::string lastValidatedValue;
    int set(const char* key, int kl, const char* value, int vl, int nameIndex, int flag,
            int kind) override {
        sets.push_back({std::string(key, size_t(kl)), value != nullptr,
                        value ? std::string(value, size_t(vl)) : "", vl, nameIndex, flag, kind});
        return setAnswer;
    }
    int validate_key_convert(const char* name, int nl, int* kind, const char** key, int* kl,
                             const char* value, int vl) override {
        validateCalls++;
        lastValidatedValue = value ? std::string(value, size_t(vl)) : "(null)";
        if (validateAnswer != 0) return validateAnswer;
        *kind = 7;
        *key = name;
        *kl = nl;
        return 0;
    }

    std::vector<PoolCall> pools;
    int poolAnswer = 0;
    int chPoolRepl(const char* pool, Int32 a, Int32 b, Int32 c, Int32 d) override {
        pools.push_back({pool, {a, b, c, d}});
        return poolAnswer;
    }

    int specialAnswer = NoService, eventAttrAnswer = NoService, dataEventAnswer = NoService;
    std::vector<PairCall> pairs;
    static std::string text(const sqlValue* v) {
        if (!v) return "(absent)";
        return sqltest::valueText(static_cast<const sqlValueBase*>(v));
    }
    int setSpecial(const char* n1, int l1, const char* n2, int l2, sqlValue* a,
                   sqlValue* b) override {
        pairs.push_back({"special", std::string(n1, size_t(l1)), std::string(n2, size_t(l2)),
                         text(a), text(b)});
        return specialAnswer;
    }
    int setEventAttr(const char* n1, int l1, const char* n2, int l2, sqlValue* a,
                     sqlValue* b) override {
        pairs.push_back({"eventAttr", std::string(n1, size_t(l1)), std::string(n2, size_t(l2)),
                         text(a), text(b)});
        return eventAttrAnswer;
    }
    std::vector<std::vector<long>> dataEvents;
    int setDataEvent(unsigned a, unsigned b, long c, long d) override {
        dataEvents.push_back({long(a), long(b), c, d});
        return dataEventAnswer;
    }

    std::vector<SendCall> sends;
    int sendAnswer = 0;
    int lweSend(const char* broker, const char* topic, int mode, int length,
                const char* message) override {
        sends.push_back({broker, topic, mode, length, message != nullptr,
                         message ? std::string(message) : ""});
        return sendAnswer;
    }

    int releaseAnswer = 0, reacquireAnswer = 0, releases = 0, reacquires = 0;
    int releaseFileLock() override {
        releases++;
        return releaseAnswer;
    }
    int reacquireFileLock() override {
        reacquires++;
        return reacquireAnswer;
    }
};

class XfDatabase : public MemDatabase {
public:
    explicit XfDatabase(Mode mode = PolicyMode) : MemDatabase(mode) {}
    sqlLookupMap* getLkMaP() override { return &lookup; }
    sqlIdNameMap* getuidMaP() override { return &users; }
    sqlIdNameMap* getgidMaP() override { return &groups; }
    sqlVirtPosixFactory virtPosixFactory() override { return factory; }

    sqlLookupMap lookup;
    sqlIdNameMap users, groups;
    sqlVirtPosixFactory factory = nullptr;
};

// Every extended function registered once per test program.
inline void registerExtendedFunctions() {
    static bool done = false;
    if (!done) {
        done = true;
        sqlxfuns_use(nullptr);
    }
}

// The columns of T: S 'abc', N 5, NS and NI NULL, X 'x'.
class XfQuery : public ::testing::Test {
protected:
    XfQuery() {
        registerExtendedFunctions();
        t = sqltest::addTable(db, "T", "S:VARCHAR(40)\tN:INTEGER\tNS:VARCHAR(40)\tNI:INTEGER\tX:VARCHAR(40)",
                              {{"abc", "5", nullptr, nullptr, "x"}});
        db.setXattrMap(&xam);
    }
    ~XfQuery() override { sqlQuery::destroy(q); }

    // Prepares SELECT (expr) FROM T; 0 or the status code.
    int prepareExpr(const std::string& expr) {
        sqlQuery::destroy(q);
        q = sqlQuery::create(&db, &status);
        const std::string text = "SELECT (" + expr + ") FROM T";
        if (q->prepare("VASK", text.data(), int(text.size()), 1) != 0) return status.getSQLRC();
        return 0;
    }
    // The cell of the one row, "NULL", or "SQLERR n" for a failure.
    std::string eval(const std::string& expr) {
        const int rc = prepareExpr(expr);
        if (rc != 0) return "SQLERR " + std::to_string(rc);
        int code = 0;
        std::vector<std::string> rows = sqltest::fetchAll(q, status, &code);
        if (code != 100 || rows.size() != 1) return "SQLERR " + std::to_string(code);
        return rows[0];
    }
    // Rows of T matching a WHERE condition (as a policy rule is prepared),
    // or the negative status code.
    int search(const std::string& condition) {
        sqlQuery::destroy(q);
        q = sqlQuery::create(&db, &status);
        if (q->prepareSearch("VASK", "T", condition.data(), int(condition.size()), 1) != 0)
            return status.getSQLRC();
        int code = 0;
        const int rows = int(sqltest::fetchAll(q, status, &code).size());
        return code == 100 ? rows : code;
    }
    int level() const { return q ? q->getLangFeatureLevel() : -1; }

    XfDatabase db;
    XfXattrMap xam;
    sqlStatusArea status;
    sqlQuery* q = nullptr;
    MemTableData* t = nullptr;
};
