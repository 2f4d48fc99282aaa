// ctest-label: sql
// The paths every extended function and attribute node shares, one row per
// function and path: each argument NULL in turn (from a column, so nothing
// folds), the host without the service the function needs (attribute
// service, snapshot map, lookup map and name caches), and each host
// operation refusing. A counting attribute service shows whether the host
// was asked at all; a refusal is a NULL result and a successful evaluation
// except where a failed key check or file lock fails it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include "pc/pcrulesexp.h"
#include "tests/pc/sql/xattrhost.h"

namespace {

// The test host's attribute service, counting every operation the engine
// asks of it.
class CountingXattrMap : public MemXattrMap {
public:
    int calls = 0;

    int operator()(const char* n, int nl, const char*& v, int& vl, int index) override {
        calls++;
        return MemXattrMap::operator()(n, nl, v, vl, index);
    }
    int getall(fcString& out, const char* pattern, const char* format) override {
        calls++;
        return MemXattrMap::getall(out, pattern, format);
    }
    int getAcl(fcString& out, const char* form) override {
        calls++;
        return MemXattrMap::getAcl(out, form);
    }
    int getInfo(fcString& out, const char* key, int length) override {
        calls++;
        return MemXattrMap::getInfo(out, key, length);
    }
    int getDetail(fcString& out, const char* key, int length) override {
        calls++;
        return MemXattrMap::getDetail(out, key, length);
    }
    int getDetail_Prepare(const char* key, int length) override {
        calls++;
        return MemXattrMap::getDetail_Prepare(key, length);
    }
    int getCredentials(fcString& out, const char* key, int length) override {
        calls++;
        return MemXattrMap::getCredentials(out, key, length);
    }
    int xtable(fcString& out, const char* t, int tl, const char* c, int cl, const char* k,
               int kl) override {
        calls++;
        return MemXattrMap::xtable(out, t, tl, c, cl, k, kl);
    }
    XtableCurry* makeXtableCurry(const char* t, int tl, const char* c, int cl) override {
        calls++;
        return MemXattrMap::makeXtableCurry(t, tl, c, cl);
    }
    int set(const char* k, int kl, const char* v, int vl, int index, int flag, int kind) override {
        calls++;
        return MemXattrMap::set(k, kl, v, vl, index, flag, kind);
    }
    int validate_key_convert(const char* n, int nl, int* kind, const char** key, int* kl,
                             const char* v, int vl) override {
        calls++;
        return MemXattrMap::validate_key_convert(n, nl, kind, key, kl, v, vl);
    }
    int chPoolRepl(const char* pool, Int32 a, Int32 b, Int32 c, Int32 d) override {
        calls++;
        return MemXattrMap::chPoolRepl(pool, a, b, c, d);
    }
    int setSpecial(const char* n1, int l1, const char* n2, int l2, sqlValue* a,
                   sqlValue* b) override {
        calls++;
        return MemXattrMap::setSpecial(n1, l1, n2, l2, a, b);
    }
    int setEventAttr(const char* n1, int l1, const char* n2, int l2, sqlValue* a,
                     sqlValue* b) override {
        calls++;
        return MemXattrMap::setEventAttr(n1, l1, n2, l2, a, b);
    }
    int setDataEvent(unsigned a, unsigned b, long c, long d) override {
        calls++;
        return MemXattrMap::setDataEvent(a, b, c, d);
    }
    int lweSend(const char* broker, const char* topic, int mode, int length,
                const char* message) override {
        calls++;
        return MemXattrMap::lweSend(broker, topic, mode, length, message);
    }
    int releaseFileLock() override {
        calls++;
        return MemXattrMap::releaseFileLock();
    }
    int reacquireFileLock() override {
        calls++;
        return MemXattrMap::reacquireFileLock();
    }
};

// The host's command runner: configuration readings answer from a table
// (exit 1 and no output for an unknown name or when told to fail), every
// other command runs through the shell as usual.
class ConfigRunner : public VirtPosix {
public:
    std::map<std::string, std::string> config;
    bool fails = false;
    int opens = 0;

    FILE* open(const char* command, const char* mode, void** handle) override {
        opens++;
        const std::string line = command;
        if (line.rfind(pcRulesExp::RootConfigCommand, 0) != 0 &&
            line.rfind(pcRulesExp::UserConfigCommand, 0) != 0) {
            *handle = nullptr;
            return popen(command, mode);
        }
        *handle = this;
        const size_t quote = line.find('\'');
        const std::string name = line.substr(quote + 1, line.size() - quote - 2);
        auto it = config.find(name);
        failed = fails || it == config.end();
        text = failed ? "" : (getuid() == 0 ? it->second + "\n" : name + "  " + it->second + "\n");
        if (text.empty()) return fopen("/dev/null", "r");
        return fmemopen(text.data(), text.size(), "r");
    }
    int lastError() override { return 5; }
    int close(FILE* f, void* handle) override {
        if (!handle) return pclose(f);
        fclose(f);
        return failed ? 1 << 8 : 0;
    }
    void release() override {}

private:
    std::string text;
    bool failed = false;
};

ConfigRunner runner;
VirtPosix* makeRunner() { return &runner; }

// A host database that keeps no lookup map and no name caches.
class BareDatabase : public XfDatabase {
public:
    sqlLookupMap* getLkMaP() override { return nullptr; }
    sqlIdNameMap* getuidMaP() override { return nullptr; }
    sqlIdNameMap* getgidMaP() override { return nullptr; }
};

// A heat attribute: count 1000, factor 1.
constexpr const char* Heat = "X'000003E800000001'";

class XfPathsTest : public XattrQuery {
protected:
    XfPathsTest() {
        host.announcedBy(&db);
        db.setXattrMap(&host);
        db.factory = makeRunner;
        sqltest::addTable(bare, "T", "S:VARCHAR(40)\tN:INTEGER\tNS:VARCHAR(40)\tNI:INTEGER\tX:VARCHAR(40)",
                          {{"abc", "5", nullptr, nullptr, "x"}});
        bare.setXattrMap(&host);
        bare.setSnapidMap(&snaps);
        setenv("XF_PATHS_VAR", "env", 1);
        acceptAll();
    }
    // The last query may be over the bare database or ask the counting
    // service: it goes before they do.
    ~XfPathsTest() override {
        sqlQuery::destroy(q);
        q = nullptr;
    }

    // Every host operation answers yes and the host holds what the cases read.
    void acceptAll() {
        host.setAnswer = host.poolAnswer = host.sendAnswer = host.getallAnswer = 0;
        host.aclAnswer = host.validateAnswer = host.releaseAnswer = host.reacquireAnswer = 0;
        host.specialAnswer = host.eventAttrAnswer = host.dataEventAnswer = 0;
        host.detailPrepareAnswer = 0;
        host.infoServed = host.detailServed = host.credentialsServed = true;
        host.info = {{"i", "info"}, {"abc", "row info"}};
        host.detail = {{"d", "det"}};
        host.credentials = {{"c", "cred"}};
        host.tables.clear();
        host.tables["t"]["c"]["abc"] = "hit";
        host.tables["abc"]["c"]["x"] = "direct";
        host.attrs = {{"n", "abcdef"},
                      {"b", std::string("\xFF\xFE", 2)},
                      {"f", std::string("\x3F\x80\x00\x00", 4)},
                      {"abc", "row"}};
        snaps.ids = {{{"", "s1"}, 42}, {{"", "abc"}, 9}, {{"fs1", "abc"}, 7}};
        runner.config = {{"abc", "cfg"}};
        runner.fails = false;
        db.lookup.clear();
        db.lookup[fcString("k")] = fcString("v");
        db.users.clear();
        db.groups.clear();
    }

    // Every host operation refuses and the host holds nothing.
    void refuseAll() {
        host.setAnswer = host.poolAnswer = host.sendAnswer = host.getallAnswer = 7;
        host.aclAnswer = host.validateAnswer = host.releaseAnswer = host.reacquireAnswer = 7;
        host.specialAnswer = host.eventAttrAnswer = host.dataEventAnswer = 7;
        host.detailPrepareAnswer = 7;
        host.infoServed = host.detailServed = host.credentialsServed = false;
        host.tables.clear();
        host.attrs.clear();
        snaps.ids.clear();
        runner.fails = true;
    }

    // SELECT (expr) FROM T over database d: the cell, "NULL", or "SQLERR n".
    // Host requests are counted from the end of the preparation on.
    std::string run(sqlDatabase& d, const std::string& expr) {
        host.newFile();
        sqlQuery::destroy(q);
        q = sqlQuery::create(&d, &status);
        const std::string text = "SELECT (" + expr + ") FROM T";
        const int prepared = q->prepare("VASK", text.data(), int(text.size()), 1);
        host.calls = 0;
        snaps.asked.clear();
        runner.opens = 0;
        if (prepared != 0) return "SQLERR " + std::to_string(status.getSQLRC());
        int code = 0;
        std::vector<std::string> rows = sqltest::fetchAll(q, status, &code);
        if (code != 100 || rows.size() != 1) return "SQLERR " + std::to_string(code);
        return rows[0];
    }
    std::string run(const std::string& expr) { return run(db, expr); }
    // Whether the evaluation asked the host anything.
    bool asked() const { return host.calls + int(snaps.asked.size()) + runner.opens > 0; }

    std::string stored(const char* key) {
        auto it = db.lookup.find(fcString(key));
        return it == db.lookup.end() ? "(absent)" : it->second.c_str();
    }

    // "SQLERR" alone stands for a failure with any code.
    static bool matches(const std::string& got, const std::string& want) {
        if (want == "SQLERR") return got.rfind("SQLERR", 0) == 0;
        return got == want;
    }

    CountingXattrMap host;
    BareDatabase bare;
};

// ---- NULL arguments ----

TEST_F(XfPathsTest, EachArgumentNullInTurn) {
    const std::string heat = Heat;
    const struct {
        const char* fn;
        std::string expr;
        const char* want;
        bool asks;  // the host is asked during the evaluation
    } cases[] = {
        {"lweSend", "lweSend(NS, 't')", "NULL", false},
        {"lweSend", "lweSend('b', NS)", "NULL", false},
        {"lweSend", "lweSend('b', 't', NI)", "TRUE", true},  // mode 0
        {"lweSend", "lweSend('b', 't', 0, NS)", "TRUE", true},  // null mark not tested
        {"getenv", "getenv(NS)", "NULL", false},
        {"setXattr", "setXattr(NS, 'x')", "NULL", false},
        {"setXattr", "setXattr('user.a', NS)", "TRUE", true},  // removes the attribute
        {"setXattr", "setXattr('user.a', 'x', (NI = 1))", "TRUE", true},  // flag 1
        {"GetXattrs", "GetXattrs(NS)", "NULL", false},
        {"GetXattrs", "GetXattrs('*', NS)", "NULL", false},
        {"GetAcl", "GetAcl(NS)", "NULL", false},
        {"setSpecial", "setSpecial(NS, 'b', 1)", "NULL", false},
        {"setSpecial", "setSpecial('a', NS, 1)", "NULL", false},
        {"setSpecial", "setSpecial('a', 'b', NI)", "TRUE", true},  // NULL value passed on
        {"setSpecial", "setSpecial('a', 'b', 1, NI)", "TRUE", true},
        {"setEventAttr", "setEventAttr(NS, 'b', 1)", "NULL", false},
        {"setEventAttr", "setEventAttr('a', NS, 1)", "NULL", false},
        {"setEventAttr", "setEventAttr('a', 'b', NI)", "TRUE", true},
        {"setEventAttr", "setEventAttr('a', 'b', 1, NI)", "TRUE", true},
        {"setDataEvent", "setDataEvent(NI, 2, 3)", "NULL", false},
        {"setDataEvent", "setDataEvent(1, NI, 3)", "TRUE", true},  // only the first is tested
        {"setDataEvent", "setDataEvent(1, 2, NI)", "TRUE", true},
        {"setDataEvent", "setDataEvent(1, 2, 3, NI)", "TRUE", true},
        {"getqzconfig", "getqzconfig(NS)", "NULL", false},
        {"computeFileHeat", "computeFileHeat(NI, " + heat + ", 1)", "NULL", false},
        {"computeFileHeat", "computeFileHeat(0, NS, 1)", "+0.00000000000000E+000", false},  // never counted
        {"computeFileHeat", "computeFileHeat(0, " + heat + ", NI)", "NULL", false},
        {"Regex", "Regex(NS, 'b')", "NULL", false},
        {"Regex", "Regex(S, NS)", "NULL", false},
        {"Regex", "Regex(S, 'b', NS)", "NULL", false},
        {"RegexReplace", "RegexReplace(NS, 'b', 'x')", "NULL", false},
        {"RegexReplace", "RegexReplace(S, NS, 'x')", "NULL", false},
        {"RegexReplace", "RegexReplace(S, 'b', NS)", "NULL", false},
        {"RegexReplace", "RegexReplace(S, 'b', 'x', NS)", "NULL", false},
        {"CountSubstr", "CountSubstr(NS, 'b')", "NULL", false},
        {"CountSubstr", "CountSubstr(S, NS)", "NULL", false},
        {"HashToFloat", "HashToFloat(NS)", "NULL", false},
        {"HashToFloat", "HashToFloat(S, NS)", "NULL", false},
        {"ChangePoolRepl", "ChangePoolRepl(NS)", "TRUE", true},  // the empty pool name
        {"ChangePoolRepl", "ChangePoolRepl('p', NI)", "TRUE", true},
        {"ChangePoolRepl", "ChangePoolRepl('p', 1, NI)", "TRUE", true},
        {"ChangePoolRepl", "ChangePoolRepl('p', 1, 2, NI)", "TRUE", true},
        {"ChangePoolRepl", "ChangePoolRepl('p', 1, 2, 3, NI)", "TRUE", true},
        {"system", "system(NS)", "NULL", false},
        {"system", "system('true', NS)", "0", true},  // the second argument is unused
        {"system_lw", "system_lw(NS)", "NULL", false},
        {"system_lw", "system_lw('/bin/true', NS)", "0", true},
        {"setSys", "setSys(NS, 'w')", "NULL", false},
        {"setSys", "setSys('k', NS)", "NULL", false},
        {"getSys", "getSys(NS)", "NULL", false},
        {"getInfo", "getInfo(NS)", "NULL", false},
        {"getDetail", "getDetail(NS)", "NULL", false},
        {"getCredentials", "getCredentials(NS)", "NULL", false},
        {"Xtable", "Xtable(NS, 'c', S)", "NULL", false},
        {"Xtable", "Xtable('t', NS, S)", "NULL", false},
        {"Xtable", "Xtable('t', 'c', NS)", "NULL", false},
        {"getUserName", "getUserName(NI)", "NULL", false},
        {"getGroupName", "getGroupName(NI)", "NULL", false},
        {"PercentEncode", "PercentEncode(NS)", "NULL", false},
        {"PercentEncode", "PercentEncode('a b', NI)", "a b", false},  // the short set
        {"PercentEncode", "PercentEncode('a b', (NI = 1))", "a b", false},
        {"IntToBase", "IntToBase(NI, '01')", "NULL", false},
        {"IntToBase", "IntToBase(5, NS)", "NULL", false},
        {"XATTR", "XATTR(NS)", "NULL", false},
        {"XATTR", "XATTR('n', NI)", "NULL", true},
        {"XATTR", "XATTR('n', 1, NI)", "NULL", true},
        {"XATTR_INTEGER", "XATTR_INTEGER(NS)", "NULL", false},
        {"XATTR_INTEGER", "XATTR_INTEGER('b', NI)", "NULL", true},
        {"XATTR_INTEGER", "XATTR_INTEGER('b', 1, NI)", "NULL", true},
        {"XATTR_INTEGER", "XATTR_INTEGER('b', 1, 2, NS)", "NULL", true},
        {"XATTR_FLOAT", "XATTR_FLOAT(NS)", "NULL", false},
        {"XATTR_FLOAT", "XATTR_FLOAT('f', NI)", "NULL", true},
        {"XATTR_FLOAT", "XATTR_FLOAT('f', 1, NI)", "NULL", true},
        {"XATTR_FLOAT", "XATTR_FLOAT('f', 1, 4, NS)", "NULL", true},
        {"SNAP_ID", "SNAP_ID(NS)", "NULL", false},
        {"SNAP_ID", "SNAP_ID(NS, S)", "NULL", false},
        {"SNAP_ID", "SNAP_ID('fs1', NS)", "NULL", false},
    };
    for (const auto& c : cases) {
        acceptAll();
        EXPECT_EQ(run(c.expr), c.want) << c.fn << ": " << c.expr;
        EXPECT_EQ(asked(), c.asks) << c.fn << ": " << c.expr;
    }
}

// What the NULL arguments that are passed on look like to the host.
TEST_F(XfPathsTest, NullArgumentsHandedOn) {
    ASSERT_EQ(run("lweSend('b', 't', 0, NS)"), "TRUE");
    ASSERT_EQ(host.sends.size(), 1u);
    EXPECT_TRUE(host.sends[0].hasText);
    EXPECT_EQ(host.sends[0].text, "");
    EXPECT_EQ(host.sends[0].length, 1) << "the empty text and its NUL";

    ASSERT_EQ(run("setXattr('user.a', NS)"), "TRUE");
    ASSERT_EQ(host.sets.size(), 1u);
    EXPECT_FALSE(host.sets[0].hasValue);
    EXPECT_EQ(host.sets[0].length, -1);

    ASSERT_EQ(run("setDataEvent(1, NI, 3, NI)"), "TRUE");
    ASSERT_EQ(host.dataEvents.size(), 1u);
    EXPECT_EQ(host.dataEvents[0], std::vector<long>({1, 0, 3, 0}));

    ASSERT_EQ(run("ChangePoolRepl(NS, NI, 2, NI, 4)"), "TRUE");
    ASSERT_EQ(host.pools.size(), 1u);
    EXPECT_EQ(host.pools[0].pool, "");
    EXPECT_EQ(std::vector<Int32>(host.pools[0].n, host.pools[0].n + 4),
              std::vector<Int32>({0, 2, 0, 4}));

    // A NULL value stores the empty text; a NULL key stores nothing.
    acceptAll();
    ASSERT_EQ(run("setSys('k', NS)"), "NULL");
    EXPECT_EQ(stored("k"), "");
    ASSERT_EQ(run("setSys(NS, 'w')"), "NULL");
    EXPECT_EQ(db.lookup.size(), 1u);
    // A NULL command runs nothing and stores nothing.
    ASSERT_EQ(run("system(NS)"), "NULL");
    EXPECT_EQ(stored("RC"), "(absent)");
}

// ---- missing services ----

// Each case runs with the service and then without it; a null want means
// the function needs no such service and answers the same either way.
struct Missing {
    const char* fn;
    std::string expr;
    const char* want;
};

TEST_F(XfPathsTest, WithoutTheAttributeService) {
    const Missing cases[] = {
        {"lweSend", "lweSend('b', 't')", "NULL"},
        {"getenv", "getenv('XF_PATHS_VAR')", nullptr},
        {"setXattr", "setXattr('user.a', 'x')", "NULL"},
        {"setXattr", "setXattr(S, 'x')", "NULL"},
        {"GetXattrs", "GetXattrs()", "NULL"},
        {"GetAcl", "GetAcl()", "NULL"},
        {"setSpecial", "setSpecial('a', 'b', 1)", "NULL"},
        {"setEventAttr", "setEventAttr('a', 'b', 1)", "NULL"},
        {"setDataEvent", "setDataEvent(1, 2, 3)", "NULL"},
        {"getqzconfig", "getqzconfig(S)", nullptr},
        {"computeFileHeat", std::string("computeFileHeat(0, ") + Heat + ", 1)", nullptr},
        {"Regex", "Regex(S, 'b')", nullptr},
        {"RegexReplace", "RegexReplace(S, 'b', 'x')", nullptr},
        {"CountSubstr", "CountSubstr(S, 'b')", nullptr},
        {"HashToFloat", "HashToFloat(S)", nullptr},
        {"ChangePoolRepl", "ChangePoolRepl('p')", "NULL"},
        {"system", "system('true')", nullptr},  // no file lock to release
        {"system_lw", "system_lw('/bin/true')", nullptr},
        {"setSys", "setSys('k', 'w')", nullptr},
        {"getSys", "getSys('k')", nullptr},
        {"getInfo", "getInfo('i')", "NULL"},
        {"getDetail", "getDetail('d')", "NULL"},
        {"getCredentials", "getCredentials('c')", "NULL"},
        {"Xtable", "Xtable('t', 'c', S)", "NULL"},
        {"Xtable", "Xtable(S, 'c', X)", "NULL"},
        {"getUserName", "getUserName(0)", nullptr},
        {"getGroupName", "getGroupName(0)", nullptr},
        {"PercentEncode", "PercentEncode('a:b')", nullptr},
        {"IntToBase", "IntToBase(N, '01')", nullptr},
        {"XATTR", "XATTR('n')", "NULL"},
        {"XATTR", "XATTR(S)", "NULL"},
        {"XATTR_INTEGER", "XATTR_INTEGER('b', 1, 2, 'B')", "NULL"},
        {"XATTR_FLOAT", "XATTR_FLOAT('f', 1, 4, 'BS')", "NULL"},
        {"SNAP_ID", "SNAP_ID(S)", nullptr},  // the snapshot map is another service
    };
    for (const auto& c : cases) {
        acceptAll();
        const std::string with = run(c.expr);
        EXPECT_NE(with, "NULL") << c.fn << ": " << c.expr;
        EXPECT_EQ(with.rfind("SQLERR", 0), std::string::npos) << c.fn << ": " << c.expr;
        acceptAll();
        db.setXattrMap(nullptr);
        EXPECT_EQ(run(c.expr), c.want ? c.want : with) << c.fn << ": " << c.expr;
        db.setXattrMap(&host);
    }
}

TEST_F(XfPathsTest, WithoutTheSnapshotMap) {
    const Missing cases[] = {
        {"SNAP_ID", "SNAP_ID(S)", "NULL"},
        {"SNAP_ID", "SNAP_ID('fs1', S)", "NULL"},
        // A constant call is looked up at preparation, which refuses NULL.
        {"SNAP_ID", "SNAP_ID('s1')", "SQLERR -352"},
        {"XATTR", "XATTR('n')", nullptr},
    };
    for (const auto& c : cases) {
        acceptAll();
        const std::string with = run(c.expr);
        EXPECT_NE(with, "NULL") << c.expr;
        db.setSnapidMap(nullptr);
        EXPECT_EQ(run(c.expr), c.want ? c.want : with) << c.fn << ": " << c.expr;
        db.setSnapidMap(&snaps);
    }
}

TEST_F(XfPathsTest, WithoutLookupMapOrNameCaches) {
    const Missing cases[] = {
        {"getSys", "getSys('k')", "NULL"},
        {"setSys", "setSys('k', 'w')", "NULL"},
        // The map only receives the command's results.
        {"system", "system('exit 3')", nullptr},
        {"system_lw", "system_lw('/bin/echo hi >RESULT')", nullptr},
        // The caches only spare the system's user and group database.
        {"getUserName", "getUserName(0)", nullptr},
        {"getGroupName", "getGroupName(0)", nullptr},
        {"XATTR", "XATTR('n')", nullptr},
    };
    for (const auto& c : cases) {
        acceptAll();
        const std::string with = run(c.expr);
        EXPECT_NE(with, "NULL") << c.expr;
        acceptAll();
        EXPECT_EQ(run(bare, c.expr), c.want ? c.want : with) << c.fn << ": " << c.expr;
    }
    // Nothing reached the map or the caches the bare database hides.
    EXPECT_EQ(bare.lookup.size(), 0u);
    EXPECT_EQ(bare.users.size(), 0u);
    EXPECT_EQ(bare.groups.size(), 0u);
}

// ---- host refusals ----

TEST_F(XfPathsTest, EachHostOperationRefusing) {
    const struct {
        const char* fn;
        const char* expr;
        const char* accepted;
        std::function<void()> refuse;
        const char* refused;  // "SQLERR": the evaluation fails, with any code
        bool asks;            // the refused request is made during the evaluation
    } cases[] = {
        {"lweSend", "lweSend('b', 't')", "TRUE", [this] { host.sendAnswer = 10; }, "NULL", true},
        {"setXattr", "setXattr('user.a', 'x')", "TRUE", [this] { host.setAnswer = 5; }, "NULL", true},
        {"setXattr", "setXattr(S, 'x')", "TRUE", [this] { host.setAnswer = 5; }, "NULL", true},
        // A key the service rejects is an error, at preparation or per row.
        {"setXattr", "setXattr('user.a', 'x')", "TRUE", [this] { host.validateAnswer = 1; },
         "SQLERR -404", false},
        {"setXattr", "setXattr(S, 'x')", "TRUE", [this] { host.validateAnswer = 1; },
         "SQLERR -404", true},
        {"GetXattrs", "GetXattrs('n')", "n=616263646566,", [this] { host.getallAnswer = 22; },
         "NULL", true},
        {"GetAcl", "GetAcl()", "acl:native", [this] { host.aclAnswer = -1; }, "NULL", true},
        {"setSpecial", "setSpecial('a', 'b', 1)", "TRUE",
         [this] { host.specialAnswer = sqlXattrMap::NoService; }, "NULL", true},
        {"setEventAttr", "setEventAttr('a', 'b', 1)", "TRUE",
         [this] { host.eventAttrAnswer = sqlXattrMap::NoService; }, "NULL", true},
        {"setDataEvent", "setDataEvent(1, 2, 3)", "TRUE",
         [this] { host.dataEventAnswer = sqlXattrMap::NoService; }, "NULL", true},
        {"getqzconfig", "getqzconfig(S)", "cfg", [] { runner.fails = true; }, "NULL", true},
        {"getqzconfig", "getqzconfig('abc')", "cfg", [] { runner.fails = true; }, "NULL", false},
        {"ChangePoolRepl", "ChangePoolRepl('p')", "TRUE", [this] { host.poolAnswer = 1; },
         "NULL", true},
        // The file lock is not the result's business: refusing it fails.
        {"system", "system('true')", "0", [this] { host.releaseAnswer = 1; }, "SQLERR", true},
        {"system", "system('true')", "0", [this] { host.reacquireAnswer = 1; }, "SQLERR", true},
        {"system_lw", "system_lw('/bin/true')", "0", [this] { host.releaseAnswer = 1; }, "SQLERR",
         true},
        {"system_lw", "system_lw('/bin/true')", "0", [this] { host.reacquireAnswer = 1; },
         "SQLERR", true},
        {"getInfo", "getInfo('i')", "info", [this] { host.infoServed = false; }, "NULL", true},
        {"getInfo", "getInfo(S)", "row info", [this] { host.infoServed = false; }, "NULL", true},
        {"getDetail", "getDetail('d')", "det", [this] { host.detailServed = false; }, "NULL", true},
        // The host may refuse a constant key before any row is seen.
        {"getDetail", "getDetail('d')", "det", [this] { host.detailPrepareAnswer = 5; }, "SQLERR",
         false},
        {"getCredentials", "getCredentials('c')", "cred",
         [this] { host.credentialsServed = false; }, "NULL", true},
        {"Xtable", "Xtable('t', 'c', S)", "hit", [this] { host.tables.clear(); }, "NULL", true},
        {"Xtable", "Xtable(S, 'c', X)", "direct", [this] { host.tables.clear(); }, "NULL", true},
        // The cache holds the host's "no such id".
        {"getUserName", "getUserName(N - 5)", "root", [this] { db.users[0u] = fcString(); },
         "NULL", false},
        {"getGroupName", "getGroupName(N - 5)", "root", [this] { db.groups[0u] = fcString(); },
         "NULL", false},
        {"XATTR", "XATTR('n')", "abcdef", [this] { host.attrs.clear(); }, "NULL", true},
        {"XATTR_INTEGER", "XATTR_INTEGER('b', 1, 2, 'B')", "-2", [this] { host.attrs.clear(); },
         "NULL", true},
        {"XATTR_FLOAT", "XATTR_FLOAT('f', 1, 4, 'BS')", "+1.00000000000000E+000", [this] { host.attrs.clear(); },
         "NULL", true},
        {"SNAP_ID", "SNAP_ID(S)", "9", [this] { snaps.ids.clear(); }, "NULL", true},
        {"SNAP_ID", "SNAP_ID('fs1', S)", "7", [this] { snaps.ids.clear(); }, "NULL", true},
        // A constant call is looked up at preparation, which refuses NULL.
        {"SNAP_ID", "SNAP_ID('s1')", "42", [this] { snaps.ids.clear(); }, "SQLERR -352", false},
    };
    for (const auto& c : cases) {
        acceptAll();
        EXPECT_EQ(run(c.expr), c.accepted) << c.fn << ": " << c.expr;
        c.refuse();
        const std::string got = run(c.expr);
        EXPECT_TRUE(matches(got, c.refused)) << c.fn << ": " << c.expr << " gave " << got;
        EXPECT_EQ(asked(), c.asks) << c.fn << ": " << c.expr;
    }
}

// The functions that ask the host nothing answer alike when it refuses all.
TEST_F(XfPathsTest, FunctionsWithoutHostOperationsIgnoreRefusals) {
    const char* const cases[] = {
        "getenv('XF_PATHS_VAR')",     "computeFileHeat(0, X'000003E800000001', 1)",
        "Regex(S, 'b')",              "RegexReplace(S, 'b', 'x')",
        "CountSubstr(S, 'b')",        "HashToFloat(S, X)",
        "setSys('k', 'w')",           "getSys('k')",
        "getUserName(N - 5)",         "PercentEncode('a b', TRUE)",
        "IntToBase(N, '01')",
    };
    for (const char* expr : cases) {
        acceptAll();
        const std::string with = run(expr);
        acceptAll();
        refuseAll();
        EXPECT_EQ(run(expr), with) << expr;
        EXPECT_FALSE(asked()) << expr;
    }
}

// Without a runner the configuration is read through the product's own
// command; where that is not installed the reading fails and gives NULL.
TEST_F(XfPathsTest, ConfigurationCommandMissing) {
    const std::string command =
        getuid() == 0 ? pcRulesExp::RootConfigCommand : pcRulesExp::UserConfigCommand;
    const std::string program = command.substr(0, command.find(' '));
    if (access(program.c_str(), X_OK) == 0) GTEST_SKIP() << program << " is installed";
    db.factory = nullptr;
    EXPECT_EQ(run("getqzconfig('x')"), "NULL");
    EXPECT_EQ(run("getqzconfig(S)"), "NULL");
}

// Around a command whose file lock cannot be taken back, the command has
// run: its status and output are stored before the lock is asked for.
TEST_F(XfPathsTest, SystemStoresResultsBeforeTakingTheLockBack) {
    host.reacquireAnswer = 1;
    EXPECT_TRUE(matches(run("system('echo hi')"), "SQLERR"));
    EXPECT_EQ(stored("RC"), "0");
    EXPECT_EQ(stored("RESULT"), "hi");
    acceptAll();
    host.reacquireAnswer = 1;
    EXPECT_TRUE(matches(run("system_lw('/bin/echo hi >RESULT')"), "SQLERR"));
    EXPECT_EQ(stored("RESULT"), "hi");
    // Refusing to release the lock runs nothing.
    acceptAll();
    host.releaseAnswer = 1;
    const int reacquires = host.reacquires;
    EXPECT_TRUE(matches(run("system('echo hi')"), "SQLERR"));
    EXPECT_EQ(stored("RC"), "(absent)");
    EXPECT_EQ(host.reacquires, reacquires);
}

}  // namespace
