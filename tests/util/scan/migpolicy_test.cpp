// ctest-label: scan standin
// The evaluation visitor and the pool model over a small stand-in file
// system: rule binding (kinds, target ids, warnings, the class list and the
// policy hash), the pool-definition model, the per-file evaluation (paths,
// KB, SIZE, default weight, replication and compression flags, record
// groups, write-all records, EXCLUDE), re-evaluation, the rule texts, the
// run summary, the pool table and the quota occupancy.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "classes/basic/hashing.h"
#include "classes/basic/runcodes.h"
#include "classes/basic/runctx.h"
#include "platform/libvorq/include/vorq_standin.h"
#include "tests/tasking/streamcapture.h"
#include "util/cand/pdrfilelist.h"
#include "util/run/runsettings.h"
#include "util/scan/migpolicy.h"
#include "util/scan/poolmodel.h"

namespace {

// Keeps every record and every call in order.
class Capture : public PDRWriterAB {
public:
    Capture() : PDRWriterAB("") {}
    int writeA(PDRal& r) override {
        calls.push_back("A");
        recs.push_back(PDR());
        recs.back().set(r);
        return 0;
    }
    int writeB(int rc, bool more) override {
        calls.push_back(std::string("B") + (more ? "+" : "-") + std::to_string(rc));
        return 0;
    }
    int write(PDRal& r) override {
        calls.push_back("W");
        recs.push_back(PDR());
        recs.back().set(r);
        return 0;
    }
    int close() override { return 0; }
    std::vector<std::string> calls;
    std::vector<PDR> recs;
};

class Policy : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/migpol.XXXXXX";
        T = mkdtemp(tmpl);
        fs = T + "/fs";
        mkdir((T + "/sd").c_str(), 0755);
        mkdir(fs.c_str(), 0755);
        std::ofstream c(T + "/sd/vorq.conf");
        c << "fs fs1\n  mount " << fs
          << "\n  pool system id 0 block-size 256K size 10G used 1G\n"
             "  pool data id 1 block-size 256K size 10G used 5G\n"
             "  pool meta id 2 block-size 256K size 1G used 0 nodata\n";
        c.close();
        setenv("VORQ_STANDIN_DIR", (T + "/sd").c_str(), 1);
        vorq_standin_reload();
        ASSERT_EQ(populatePoolMap(pools, fs.c_str()), 0);
        build_escape_specs(nullptr, nullptr, nullptr);
        policyHashZero = false;
        stayinFileset = stayinInodeSpace = false;
        migrate_stubsize = 0;
        verbflags = 0;
    }
    void TearDown() override {
        vorq_standin_reload();
        std::string cmd = "rm -rf '" + T + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    MigPolicyMTDR* make(const std::string& text, PDRWriterAB* w = nullptr, bool writeAll = false, UInt32 flags = 0) {
        texts.push_back(text);
        return new MigPolicyMTDR(fs.c_str(), texts.back().c_str(), "p", 1000000, pools, flags, w, writeAll, true,
                                 false);
    }
    void mkf(const std::string& rel, size_t bytes) {
        std::ofstream f(fs + "/" + rel);
        f << std::string(bytes, 'x');
    }
    std::string T, fs;
    PoolMap pools;
    std::vector<std::string> texts;
};

TEST_F(Policy, BindingKindsAndTargets) {
    RunStreamCapture err(siderr);
    MigPolicyMTDR* v = make(
        "RULE 'e' EXTERNAL POOL 'hsm' EXEC ''\n"
        "RULE 'e2' EXTERNAL POOL 'hsm2' EXEC ''\n"
        "RULE 'g' GROUP POOL 'gp' IS 'system' THEN 'data'\n"
        "RULE 'r1' MIGRATE FROM POOL 'hsm' TO POOL 'system'\n"
        "RULE 'r2' DELETE FROM POOL 'hsm'\n"
        "RULE 'r3' EXCLUDE FROM POOL 'hsm'\n"
        "RULE 'r4' MIGRATE FROM POOL 'hsm' TO POOL 'hsm2'\n"
        "RULE 'r5' MIGRATE TO POOL 'hsm'\n"
        "RULE 'r6' MIGRATE TO POOL 'gp'\n"
        "RULE 'r7' MIGRATE FROM POOL 'system' TO POOL 'data'\n"
        "RULE 'r8' LIST 'x'\n");
    ASSERT_EQ(v->errors(), 0);
    struct Case {
        int kind, index;
    } want[] = {{4, 1}, {1, 1}, {6, 1}, {0, 0}, {2, 1}, {7, 3}, {6, 0}, {5, 4}};
    ASSERT_EQ(v->ruleCount(), 8);
    for (int i = 0; i < 8; i++) {
        EXPECT_EQ(v->ruleKind(i), want[i].kind) << i;
        EXPECT_EQ(v->rulePoolIndex(i), want[i].index) << i;
        EXPECT_EQ(v->ruleClass(i), static_cast<UInt32>(want[i].kind * 4096 + want[i].index)) << i;
    }
    std::vector<UInt32> classes;
    for (int k = 0; k < v->classCount(); k++) classes.push_back(v->classAt(k));
    EXPECT_EQ(classes, (std::vector<UInt32>{0x0000, 0x1001, 0x2001, 0x4001, 0x5004, 0x6000, 0x6001, 0x7003}));
    std::string e = err.text();
    EXPECT_NE(e.find("both pools 'hsm' and 'hsm2' are EXTERNAL"), std::string::npos);
    EXPECT_EQ(e.find("LIMIT or REPLICATE"), std::string::npos);
    // hsm has no EXEC: one warning for its three rules.
    EXPECT_NE(e.find("EXTERNAL POOL 'hsm' has no EXEC"), std::string::npos);
    EXPECT_EQ(e.find("EXTERNAL POOL 'hsm' has no EXEC"), e.rfind("EXTERNAL POOL 'hsm' has no EXEC"));
    EXPECT_EQ(e.find("no effective nor useful"), std::string::npos);
    EXPECT_EQ(v->firstGroupId, 3);
    EXPECT_EQ(v->firstListId, 4);
    delete v;
}

TEST_F(Policy, BindingWarnings) {
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {"RULE 'a' MIGRATE FROM POOL 'nope' TO POOL 'data'",
         "In RULE 'a' (0), the pool named by \"FROM POOL 'nope'\" is not defined"},
        {"RULE 'a' MIGRATE TO POOL 'meta'", "\"TO POOL 'meta'\" is not configured for user data"},
        {"RULE 'e' EXTERNAL POOL 'h' EXEC ''\nRULE 'a' MIGRATE TO POOL 'h' LIMIT(50)",
         "LIMIT or REPLICATE clauses are ignored; not supported for migration to EXTERNAL pool 'h'"},
        {"RULE 'g' GROUP POOL 'gp' IS 'system'\nRULE 'a' MIGRATE TO POOL 'gp' LIMIT(50)",
         "The limits of GROUP POOL 'gp' govern"},
        {"RULE 'e' EXTERNAL POOL 'h' EXEC ''\nRULE 'a' LIST 'l' FROM POOL 'h'", "pool 'h'is EXTERNAL"},
        {"RULE 'g' GROUP POOL 'gp' IS 'zz' THEN 'yy'\nRULE 'a' DELETE FROM POOL 'gp'",
         "none of the constituent pools are defined"},
        {"RULE 'e' EXTERNAL POOL 'h' EXEC ''\nRULE 'e2' EXTERNAL POOL 'h' EXEC ''",
         "RULE 'e2' attempts to redefine EXTERNAL POOL 'h', ignored."},
        {"RULE 'e' EXTERNAL POOL 'h' EXEC ''\nRULE 'g' GROUP POOL 'h' IS 'system'",
         "RULE 'g' attempts to redefine pool 'h', ignored."},
        {"RULE 'a' LIST 'l'", "LIST name 'l' appears but there is no corresponding"},
        {"RULE 'a' EXTERNAL POOL 'h' EXEC ''", "no effective nor useful rules"},
        {"RULE 'a' DELETE FROM POOL 'nope'", "no effective nor useful rules"},
    };
    for (const Case& c : cases) {
        RunStreamCapture err(siderr);
        MigPolicyMTDR* v = make(c.text);
        EXPECT_EQ(v->errors(), 0) << c.text;
        EXPECT_NE(err.text().find(c.message), std::string::npos) << c.text << "\n" << err.text();
        delete v;
    }
}

TEST_F(Policy, ListIdsAreSharedByName) {
    RunStreamCapture err(siderr);
    MigPolicyMTDR* v = make("RULE 'a' LIST 'l' WHERE NAME = 'x'\nRULE 'b' LIST 'l'\nRULE 'el' EXTERNAL LIST 'k' EXEC ''\nRULE 'c' LIST 'k'");
    EXPECT_EQ(v->rulePoolIndex(0), v->rulePoolIndex(1));
    EXPECT_EQ(v->rulePoolIndex(2), 1);
    std::string e = err.text();
    EXPECT_EQ(e.find("LIST name 'l'"), e.rfind("LIST name 'l'"));
    delete v;
}

TEST_F(Policy, HashIsTheLow24BitsOfTheSignature) {
    RunStreamCapture err(siderr);
    MigPolicyMTDR* v = make("RULE 'e' EXTERNAL POOL 'h' EXEC ''\nRULE 'a' MIGRATE FROM POOL 'system' TO POOL 'h'");
    EXPECT_EQ(v->signature, fcString(" X:h 0(3) F:system T:h"));
    MUHash h;
    h.set_mix(nullptr, 0, false);
    EXPECT_EQ(v->policyHash(), h.universalHash(v->signature.c_str(), v->signature.length()) & 0xffffff);
    delete v;
    policyHashZero = true;
    v = make("RULE 'e' EXTERNAL POOL 'h' EXEC ''\nRULE 'a' MIGRATE FROM POOL 'system' TO POOL 'h'");
    EXPECT_EQ(v->policyHash(), 0u);
    delete v;
}

TEST_F(Policy, LoadFailure) {
    RunStreamCapture err(siderr);
    MigPolicyMTDR* v = make("RULE 'a' MIGRATE TO POOL");
    EXPECT_NE(v->errors(), 0);
    if (v->loadRc < 0 || v->loadRc > 126) {
        EXPECT_EQ(v->errors(), 22);
    }
    EXPECT_NE(err.text().find("Error while loading policy rules."), std::string::npos);
    EXPECT_EQ(v->policyHash(), 0u);
    bool computed = true;
    EXPECT_EQ(v->getXAMnameList(computed), nullptr);
    FILE* devnull = fopen("/dev/null", "w");
    v->stats_printf(devnull, pools);
    fclose(devnull);
    delete v;
}

// The visit of one object through the stand-in.
struct Eval {
    Capture cap;
    MigPolicyMTDR* v = nullptr;
    ~Eval() { delete v; }
};

TEST_F(Policy, RecordPathsAndGroups) {
    mkdir((fs + "/a").c_str(), 0755);
    mkdir((fs + "/a/b").c_str(), 0755);
    mkf("a/b/f", 4000);
    Eval e;
    e.v = make("RULE 'm' MIGRATE TO POOL 'data'\nRULE 'l1' LIST 'one' DIRECTORIES_PLUS\nRULE 'l2' LIST 'two' WHERE NAME = 'f'",
               &e.cap);
    ThreadThing self("t", 0);
    TACS ctx(e.v, self);
    const std::string absA = fs + "/a";
    struct Case {
        const char* name;
        const char* dir;
        const char* recPath;
        UInt64 dirFlags;
    } cases[] = {
        {"f", "a/b", "a/b/f", 0},
        {".", absA.c_str(), absA.c_str(), 0xC000000},
        {nullptr, nullptr, ".", 0x4000000},
    };
    for (const Case& c : cases) {
        e.cap.recs.clear();
        e.cap.calls.clear();
        EXPECT_EQ(e.v->visit(0, 0, 0, c.name, c.dir, &ctx), 0);
        ASSERT_FALSE(e.cap.recs.empty()) << (c.name ? c.name : "(null)");
        EXPECT_EQ(e.cap.recs[0].path, fcString(c.recPath));
        EXPECT_EQ(e.cap.recs[0].flags & 0xC000000, c.dirFlags);
    }
    // The file: three lists matched, one group.
    e.cap.recs.clear();
    e.cap.calls.clear();
    e.v->visit(0, 0, 0, "f", "a/b", &ctx);
    EXPECT_EQ(e.cap.calls, (std::vector<std::string>{"A", "B+0", "A", "B+0", "A", "B-0"}));
    ASSERT_EQ(e.cap.recs.size(), 3u);
    EXPECT_EQ(e.cap.recs[0].klass, 0x6000u);
    EXPECT_EQ(e.cap.recs[1].rule ^ e.v->policyHash(), 1u);
    EXPECT_TRUE(std::isinf(e.cap.recs[0].weight));
    EXPECT_EQ(e.cap.recs[0].poolName, fcString("system"));
}

TEST_F(Policy, KbSizeWeightAndFlags) {
    mkf("f", 4000);
    struct stat st;
    ASSERT_EQ(stat((fs + "/f").c_str(), &st), 0);
    const UInt64 kb = static_cast<UInt64>((st.st_blocks + 1) / 2);
    struct Case {
        const char* rule;
        UInt64 kb;
        double weight;  // NAN: +infinity
        UInt64 flagBits, flagMask;
    } cases[] = {
        {"RULE 'a' MIGRATE TO POOL 'data'", kb, NAN, 0, 0},
        {"RULE 'a' MIGRATE TO POOL 'data' SIZE(7)", 7, NAN, 0, 0},
        {"RULE 'a' MIGRATE TO POOL 'data' SIZE(0)", kb, NAN, 0, 0},
        {"RULE 'a' MIGRATE TO POOL 'data' SIZE(-3)", kb, NAN, 0, 0},
        {"RULE 'a' MIGRATE TO POOL 'data' THRESHOLD(5,1)", kb, static_cast<double>(kb), 0, 0},
        {"RULE 'a' MIGRATE TO POOL 'data' WEIGHT(12.5)", kb, 12.5, 0, 0},
        {"RULE 'a' MIGRATE TO POOL 'data' COMPRESS('No')", kb, NAN, 0, 1ULL << 46},
        {"RULE 'a' MIGRATE TO POOL 'data' COMPRESS('yes')", kb, NAN, 1ULL << 46, 1ULL << 46},
        {"RULE 'a' MIGRATE TO POOL 'data' REPLICATE(2)", kb, NAN, 2ULL << 31, 7ULL << 31},
    };
    for (const Case& c : cases) {
        Eval e;
        e.v = make(c.rule, &e.cap);
        ASSERT_EQ(e.v->errors(), 0) << c.rule;
        ThreadThing self("t", 0);
        TACS ctx(e.v, self);
        e.v->visit(0, 0, 0, "f", "", &ctx);
        ASSERT_EQ(e.cap.recs.size(), 1u) << c.rule;
        EXPECT_EQ(e.cap.recs[0].kb, c.kb) << c.rule;
        if (std::isnan(c.weight)) {
            EXPECT_TRUE(std::isinf(e.cap.recs[0].weight)) << c.rule;
        } else {
            EXPECT_DOUBLE_EQ(e.cap.recs[0].weight, c.weight) << c.rule;
        }
        EXPECT_EQ(e.cap.recs[0].flags & c.flagMask, c.flagBits) << c.rule;
        EXPECT_EQ(e.v->stats[0].hits, 1u);
    }
}

// SHOW texts and display texts longer than their buffers are cut, and each
// rule reports the cut once.
TEST_F(Policy, LongShowAndDisplayTextsAreCut) {
    mkf("f", 10);
    mkf("g", 10);
    // Character literals are short: a long text is a chain of VARCHAR
    // concatenations (18,000 and 2,000 bytes here).
    auto longText = [](int pieces) {
        const std::string piece = "'" + std::string(200, 's') + "'";
        std::string t = "VARCHAR(" + piece + ")";
        for (int i = 1; i < pieces; i++) t += " || " + piece;
        return t;
    };
    struct Case {
        std::string show;
        size_t showLen;  // of the record's SHOW text
        bool showCut;
    } cases[] = {
        {longText(90), static_cast<size_t>(MigPolicyMTDR::kShowTextMax - 1), true},
        {longText(10), 2000, false},
        {"'short'", 5, false},
    };
    for (const Case& c : cases) {
        Eval e;
        e.v = make("RULE 'long' LIST 'x' SHOW(" + c.show + ")\nRULE 'other' LIST 'y' SHOW('y')", &e.cap, false, 0x4);
        ASSERT_EQ(e.v->errors(), 0);
        ThreadThing self("t", 0);
        TACS ctx(e.v, self);
        RunStreamCapture err(siderr);
        RunStreamCapture out(sidout);
        EXPECT_EQ(e.v->visit(0, 0, 0, "f", "", &ctx), 0);
        EXPECT_EQ(e.v->visit(0, 0, 0, "g", "", &ctx), 0);
        ASSERT_EQ(e.cap.recs.size(), 4u);
        EXPECT_EQ(static_cast<size_t>(e.cap.recs[0].show.length()), c.showLen);
        EXPECT_EQ(e.cap.recs[1].show, fcString("y"));
        const std::string errs = err.text();
        const std::string showMsg = "RULE 'long' (0), a SHOW text longer than 16383 bytes was cut";
        const std::string dispMsg = "RULE 'long' (0), a display line text longer than 1023 characters was cut";
        EXPECT_EQ(errs.find(showMsg) != std::string::npos, c.showCut) << errs;
        EXPECT_EQ(errs.find(showMsg), errs.rfind(showMsg));
        const bool dispCut = c.showLen > 1000;
        EXPECT_EQ(errs.find(dispMsg) != std::string::npos, dispCut) << errs;
        EXPECT_EQ(errs.find(dispMsg), errs.rfind(dispMsg));
        EXPECT_EQ(errs.find("RULE 'other'"), std::string::npos);
        // Each display line: the path, a tab, the attribute field and the
        // text, which stays within its buffer.
        const std::string lines = out.text();
        size_t at = 0, n = 0;
        while (at < lines.size()) {
            size_t nl = lines.find('\n', at);
            ASSERT_NE(nl, std::string::npos);
            std::string line = lines.substr(at, nl - at);
            size_t tab = line.find('\t');
            ASSERT_NE(tab, std::string::npos);
            std::string text = line.substr(tab + 2);
            EXPECT_LE(text.size(), static_cast<size_t>(MigPolicyMTDR::kDisplayTextMax - 1));
            EXPECT_EQ(text.rfind("RULE '", 0), 0u) << text.substr(0, 40);
            at = nl + 1;
            n++;
        }
        EXPECT_EQ(n, 4u);
    }
}

// The longest SHOW text, made only of end-of-record characters, is written
// escaped to twice its length and still read back whole.
TEST_F(Policy, LongestShowTextFitsACandidateLineEscaped) {
    const std::string list = T + "/cands";
    const std::string show(MigPolicyMTDR::kShowTextMax - 1, escbadsubList[1]);
    {
        PDRFileListWriter w(fs.c_str(), list.c_str(), escbadsubList, false, false, "w", false);
        PDR rec;
        rec.inode = 7;
        rec.path = "f";
        rec.poolName = "system";
        rec.show.set(show.c_str(), static_cast<int>(show.size()));
        ASSERT_EQ(w.write(rec), 0);
        ASSERT_EQ(w.close(), 0);
    }
    std::ifstream in(list);
    std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(body.find(";-" + std::to_string(2 * show.size()) + "!"), std::string::npos);
    PDRFileListReader r(list.c_str(), escbadsubList, false, false);
    PDR back;
    ASSERT_EQ(r.read(back), 0);
    EXPECT_EQ(static_cast<size_t>(back.show.length()), show.size());
    EXPECT_EQ(std::string(back.show.c_str()), show);
}

TEST_F(Policy, ExcludeAndWriteAll) {
    mkf("f", 10);
    mkf("g", 10);
    for (bool all : {false, true}) {
        Eval e;
        e.v = make("RULE 'x' EXCLUDE WHERE NAME = 'f'", &e.cap, all);
        ThreadThing self("t", 0);
        TACS ctx(e.v, self);
        e.v->visit(0, 0, 0, "f", "", &ctx);
        e.v->visit(0, 0, 0, "g", "", &ctx);
        EXPECT_EQ(e.v->noRule, 1u);
        if (!all) {
            EXPECT_TRUE(e.cap.recs.empty());
            continue;
        }
        ASSERT_EQ(e.cap.recs.size(), 2u);
        EXPECT_EQ(e.cap.recs[0].klass, 0x6000u);
        EXPECT_EQ(e.cap.recs[0].rule ^ e.v->policyHash(), 0u);
        EXPECT_EQ(e.cap.calls[2], "W");
        EXPECT_EQ(e.cap.recs[1].klass, 0u);
        EXPECT_EQ(static_cast<int>(e.cap.recs[1].rule ^ e.v->policyHash()), -1);
    }
}

TEST_F(Policy, ReEvalCodes) {
    mkf("f", 10);
    Eval e;
    e.v = make("RULE 'l' LIST 'a' WHERE FILE_SIZE < 100\nRULE 'k' LIST 'b'", &e.cap);
    ThreadThing self("t", 0);
    TACS ctx(e.v, self);
    ASSERT_EQ(e.v->inodeScan_setup(ctx), 0);
    e.v->visit(0, 0, 0, "f", "", &ctx);
    ASSERT_EQ(e.cap.recs.size(), 2u);
    std::string path = fs + "/f";
    PDRal r(e.cap.recs[0]);
    EXPECT_EQ(e.v->reEval(r, path.c_str(), &ctx), 0);
    PDR other = e.cap.recs[0];
    other.generation ^= 0x1;
    PDRal g(other);
    EXPECT_EQ(e.v->reEval(g, path.c_str(), &ctx), 2);
    PDR bad = e.cap.recs[0];
    bad.rule = 77u ^ e.v->policyHash();
    PDRal b(bad);
    {
        RunStreamCapture err(siderr);
        EXPECT_EQ(e.v->reEval(b, path.c_str(), &ctx), 33);
    }
    // Grown: rule 'l' no longer applies, the LIST 'a' list finds nothing.
    mkf("f", 1000);
    std::string h = path;
    PDR moved = e.cap.recs[0];
    PDRal m(moved);
    EXPECT_EQ(e.v->reEval(m, h.c_str(), &ctx), 17);
    {
        RunStreamCapture out(sidout);
        e.v->dispFlags = 0x2;
        e.v->reEvalSkipMsg(17, m, h.c_str());
        e.v->reEvalSkipMsg(17, b, h.c_str());
        std::string o = out.text();
        EXPECT_NE(o.find("[W:17] Rule 'l'(0) no longer applies to " + h), std::string::npos) << o;
        EXPECT_NE(o.find("Rule '_unknown_'(-2)"), std::string::npos) << o;
    }
    e.v->inodeScan_cleanup(ctx, 0);
}

TEST_F(Policy, RuleTexts) {
    RunStreamCapture err(siderr);
    MigPolicyMTDR* v = make(
        "RULE 'm' MIGRATE FROM POOL 'system' THRESHOLD(90,80) WEIGHT(1) TO POOL 'data' LIMIT(70) REPLICATE(2) "
        "COMPRESS('yes') WHERE NAME = 'x'\n"
        "RULE 'l' LIST 'lst' EXCLUDE\n");
    fcString s, f;
    v->fmt_rule(s, 0, false);
    v->fmt_rule(f, 0, true);
    EXPECT_EQ(s, fcString("RULE 'm' MIGRATE FROM POOL 'system' TO POOL 'data' REPLICATE(2) COMPRESS('yes')"));
    EXPECT_EQ(f, fcString("RULE 'm' MIGRATE FROM POOL 'system' THRESHOLD(90.000000,80.000000) WEIGHT(.) TO POOL "
                          "'data' LIMIT(70.000000) REPLICATE(2) COMPRESS('yes') WHERE(.)"));
    fcString l;
    v->fmt_rule(l, 1, true);
    EXPECT_EQ(l, fcString("RULE 'l' LIST 'lst' EXCLUDE"));
    // The summary: an excluded LIST's hits are not in the totals.
    v->stats[1].hits = 5;
    char* buf = nullptr;
    size_t len = 0;
    FILE* m = open_memstream(&buf, &len);
    v->stats_printf(m, pools);
    fclose(m);
    std::string out(buf, len);
    free(buf);
    EXPECT_NE(out.find("[I] Summary of Rule Applicability"), std::string::npos);
    EXPECT_NE(out.find("\t          5\t"), std::string::npos);
    EXPECT_EQ(out.find("VORQ Policy Decisions"), std::string::npos);
    EXPECT_NE(out.find("Predicted Data Pool Utilization in KB and %:\n"), std::string::npos);
    delete v;
}

TEST_F(Policy, PoolTable) {
    PoolMap m = pools;
    m["empty"].totalKB = 0;
    char* buf = nullptr;
    size_t len = 0;
    FILE* f = open_memstream(&buf, &len);
    printPoolMap(m, f);
    fclose(f);
    std::string out(buf, len);
    free(buf);
    EXPECT_NE(out.find("data                \t        5242880\t       10485760\t    50.000000000%\n"), std::string::npos)
        << out;
    EXPECT_NE(out.find("meta                \t              0\t        1048576\t     0.000000000% (no user data)\n"),
              std::string::npos);
    EXPECT_NE(out.find("empty "), std::string::npos);
    EXPECT_EQ(m.byId.size(), 3u);
    EXPECT_EQ(m.byId[1]->name, fcString("data"));
    char name[32];
    EXPECT_NE(poolid2poolname(fs.c_str(), 99, name, sizeof name), 0);
    EXPECT_STREQ(name, "99");
}

TEST_F(Policy, DefinitionsModel) {
    XPoolMap m;
    XPool* a = new XPool();
    m.set("a", a);
    XPool* b = new XPool();
    EXPECT_EQ(m.set("a", b), b);
    EXPECT_EQ(m.get("a"), b);
    EXPECT_EQ(m.size(), 1u);
    Encoder* none = xpool_encoder(fcString(""));
    EXPECT_EQ(none, nullptr);
    Encoder* id = xpool_encoder(fcString("PREPARE"));
    ASSERT_NE(id, nullptr);
    EXPECT_EQ(dynamic_cast<PercyEncoder*>(id), nullptr);
    Encoder* pct = xpool_encoder(fcString("%"));
    EXPECT_NE(dynamic_cast<PercyEncoder*>(pct), nullptr);
    delete id;
    delete pct;
}

TEST_F(Policy, TooManyDefinitions) {
    std::string text;
    for (int i = 0; i < 4096; i++) text += "RULE EXTERNAL POOL 'p" + std::to_string(i) + "' EXEC ''\n";
    text += "RULE 'm' MIGRATE TO POOL 'p4095'\n";
    RunStreamCapture err(siderr);
    MigPolicyMTDR* v = make(text);
    EXPECT_EQ(v->xpTable.count(), 4096);
    EXPECT_NE(err.text().find("more than 4095 EXTERNAL LIST and/or GROUP POOL definitions"), std::string::npos);
    EXPECT_NE(err.text().find("\"TO POOL 'p4095'\" is not defined"), std::string::npos);
    delete v;
}

// LIST names without an EXTERNAL LIST take ids after the definitions; one
// beyond the 4095 a record's class can hold refuses the policy.
TEST_F(Policy, ListNamesBeyondTheIdLimitRefuseThePolicy) {
    struct Case {
        int lists;
        int rc;
    } cases[] = {{4095, 0}, {4096, 22}};
    for (const Case& c : cases) {
        std::string text = "RULE EXTERNAL POOL 'p' EXEC ''\n";
        for (int i = 0; i < c.lists - 1; i++) text += "RULE 'l" + std::to_string(i) + "' LIST 'n" + std::to_string(i) + "'\n";
        RunStreamCapture err(siderr);
        MigPolicyMTDR* v = make(text);
        const std::string e = err.text();
        EXPECT_EQ(v->errors(), c.rc) << c.lists;
        const std::string last = "n" + std::to_string(c.lists - 2);
        const std::string refused = "LIST name '" + last + "' would need an id beyond the 4095";
        EXPECT_EQ(e.find(refused) != std::string::npos, c.rc != 0) << c.lists;
        EXPECT_EQ(e.find("would need an id beyond") != e.rfind("would need an id beyond"), false);
        delete v;
    }
}

TEST_F(Policy, QuotaOccupancy) {
    fcString root(fs.c_str());
    gMLRuleCallback cb(root);
    vorq_iattr64 a = {};
    a.ia_filesetid = 4;
    Int32 target = -5;
    cb.quotaIdTarget = &target;
    EXPECT_DOUBLE_EQ(cb.occupancy(a, 0, 0.0), 1.0);
    EXPECT_EQ(target, 4);
    EXPECT_DOUBLE_EQ(cb.occupancy(a, 9, 50.0), -2.0);
    RunStreamCapture err(siderr);
    double o1 = cb.occupancy(a, 0, 50.0);
    double o2 = cb.occupancy(a, 0, 50.0);
    std::string e = err.text();
    if (o1 == -237.0) {
        EXPECT_NE(e.find("does not support quotas"), std::string::npos);
        EXPECT_EQ(e.find("does not support quotas"), e.rfind("does not support quotas"));
    }
    EXPECT_DOUBLE_EQ(o1, o2);
}

}  // namespace
