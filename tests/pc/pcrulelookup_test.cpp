// ctest-label: pc
// Rule lookups of the rule package: the candidate-list search (file type,
// FROM POOL, THRESHOLD with the occupancy callback, FOR FILESET, WHEN,
// WHERE, the outputs and the per-rule error report), the placement,
// encryption and event searches, the accessors and the limited texts.
#include "pc/pcrules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "pc/lweevent.h"
#include "pc/sql/sqlvalue.h"
#include "pc/sql/sqlxfun.h"

namespace {

// A fixed clock keeps the lookups independent of the day the tests run. The value is in seconds
// since 1970 and falls in 2023, so a WHEN that asks for a time before the year 2000 is false.
constexpr long kNow = 1700000000;

// Compiles one policy text and keeps the package alive for the lookups of a test. The check in the
// constructor is an EXPECT because ASSERT returns from the function and can't be used in a
// constructor, so after a failed compile the test goes on and its later checks may fail as well.
struct Policy {
    std::unique_ptr<pcPolicyMig> pkg = std::make_unique<pcPolicyMig>();
    explicit Policy(const std::string& text) {
        sqlxfuns_use(nullptr);
        const int rc = pkg->loadRulesFromString(text.data(), int(text.size()), 0);
        EXPECT_EQ(0, rc) << text << "\n" << pkg->errMsgStr().c_str();
    }
    // The index depends on the kinds of rule in the policy: the list of MIGRATE, DELETE and
    // EXCLUDE rules comes first when there is one, and the named LIST lists follow. With LIST
    // rules alone, the first named list is therefore at 0.
    const pcRulesList& list(int k) const { return *pkg->rules().ruleLists().at(k); }
};

// Fields that aren't set here are zero, including ia_flags, so the file counts as not migrated
// until a test sets the bit itself. The default mode is a regular file; directories are made by
// passing 040755.
vorq_iattr64 file(unsigned mode = 0100644, long size = 100) {
    vorq_iattr64 a;
    std::memset(&a, 0, sizeof a);
    a.ia_mode = mode;
    a.ia_size = size;
    a.ia_blocks = 8;
    return a;
}

// The return code and the rule number have to be read together. No match is rc 0 with rule -1, an
// error in a condition is a negative rc with rule -1, and a failed WEIGHT is a negative rc with a
// valid rule number. The value pointers stay null unless the lookup fills them, and nothing here
// frees them.
struct Match {
    int rc;
    int rule;
    const sqlValue* weight = nullptr;
    const sqlValue* show = nullptr;
    const sqlValue* size = nullptr;
};

// Runs one candidate search with defaults that suit most tests. With the default occupancy of 0 a
// rule with THRESHOLD(80) is passed over, while a LIST rule without THRESHOLD can still match. The
// path is the same whatever name is given.
Match match(Policy& p, int k, const vorq_iattr64& a, double occupancy = 0,
            const char* pool = "system", const char* fileset = "root",
            findMLRuleCallback* cb = nullptr, const char* name = "f.txt") {
    Match m{0, -1};
    m.rc = p.pkg->findMLRule(p.list(k), m.rule, kNow, name, "/vorq/fs1/f.txt", fileset, pool, a,
                             &m.weight, occupancy, &m.show, &m.size, cb);
    return m;
}

// Stands in for a quota source: it disregards the occupancy handed to it and returns a preset
// answer, so a test can tell which of the two numbers the search compared. The counters show how
// often it was asked and for which occupancy type.
class FixedQuota : public findMLRuleCallback {
public:
    double occupancy(const vorq_iattr64&, int type, double) override {
        calls++;
        lastType = type;
        return answer;
    }
    double answer = 0;
    int calls = 0;
    // The start value differs from the occupancy types that the tests expect, so a callback that
    // was never run can't be mistaken for one that was.
    int lastType = -9;
};

TEST(RuleLookup, FirstRuleByTypeThresholdPoolAndFileset) {
    Policy p(
        "RULE 'dirs' LIST 'l' DIRECTORIES_PLUS FROM POOL 'other'\n"
        "RULE 'hot' LIST 'l' THRESHOLD(80)\n"
        "RULE 'fs' LIST 'l' FOR FILESET('root', 'b')\n"
        "RULE 'any' LIST 'l'\n");
    // The search takes the first rule that fits in the order of the text, so each expected name
    // also shows that the rules above it were refused. For example, at 79.99 'dirs' fails on the
    // pool and 'hot' on 80, which leaves 'fs'; at 80 'hot' wins, so the threshold is inclusive.
    // NaN finds nothing because an ordered comparison with NaN is false.
    struct Case {
        const char* why;
        unsigned mode;
        double occupancy;
        const char* pool;
        const char* fileset;
        const char* rule;
    } cases[] = {
        {"under the threshold, fileset root", 0100644, 79.99, "system", "root", "fs"},
        {"at the threshold", 0100644, 80, "system", "root", "hot"},
        {"NaN passes no threshold, not even an absent one", 0100644, NAN, "system", "x", ""},
        {"a directory only with DIRECTORIES_PLUS", 040755, 99, "other", "root", "dirs"},
        {"a directory in another pool", 040755, 99, "system", "root", ""},
        {"FROM POOL compares bytes", 0100644, 0, "other", "x", "dirs"},
        {"FROM POOL is case-sensitive", 0100644, 0, "Other", "x", "any"},
        {"FOR FILESET without a fileset skips", 0100644, 0, "system", nullptr, "any"},
        {"a rule without THRESHOLD passes at -1", 0100644, -1, "system", "zz", "any"},
    };
    for (const Case& c : cases) {
        Match m = match(p, 0, file(c.mode), c.occupancy, c.pool, c.fileset);
        EXPECT_EQ(0, m.rc) << c.why;
        // A result of -1 is turned into an empty name so that it can be compared with the table.
        // This can't hide an unnamed rule, because all four rules of the policy have names.
        const char* name = m.rule >= 0 ? p.pkg->migRuleName(m.rule) : "";
        EXPECT_STREQ(c.rule, name) << c.why;
    }
}

// The occupancy type comes from the EXTERNAL LIST statement, which stands after the LIST rules it
// affects. USER_QUOTAS gives type 2, and the callback is then asked instead of using the caller's
// number.
TEST(RuleLookup, QuotaCallbackHoldsForLaterRules) {
    Policy p(
        "RULE 'a' LIST 'q' THRESHOLD(90)\n"
        "RULE 'b' LIST 'q' THRESHOLD(40)\n"
        "RULE EXTERNAL LIST 'q' EXEC '' THRESHOLD 'USER_QUOTAS'\n");
    FixedQuota quota;
    quota.answer = 50;
    // The occupancy passed in is 0, which neither rule would accept. The callback's 50 fails
    // against 90 and passes against 40, so getting 'b' shows that the answer was used.
    Match m = match(p, 0, file(), 0, "system", "root", &quota);
    EXPECT_STREQ("b", p.pkg->migRuleName(m.rule));
    EXPECT_EQ(2, quota.lastType);
    EXPECT_EQ(2, quota.calls) << "asked for each rule of the list";
    // Without a callback the caller's 45 is compared directly: it is below 90 and above 40, so the
    // same rule is found by the other route.
    Match without = match(p, 0, file(), 45);
    EXPECT_STREQ("b", p.pkg->migRuleName(without.rule)) << "no callback: the given occupancy";
}

TEST(RuleLookup, ExternalKindsAndGroupMembers) {
    Policy p(
        "RULE 'fromext' MIGRATE FROM POOL 'hsm' TO POOL 'system'\n"
        "RULE 'toext' MIGRATE FROM POOL 'system' THRESHOLD(50) TO POOL 'hsm'\n"
        "RULE 'grp' MIGRATE FROM POOL 'g' TO POOL 'x'\n");
    // The policy has no external pool or group statement, so the kinds and the members are set
    // directly on the compiled rules. All three rules are in the same list, so their numbers
    // follow the order of the text.
    auto& rules = p.pkg->rules().numberedRules();
    rules.at(0)->candidateKind = 4;  // recall: bound to an external pool
    rules.at(1)->candidateKind = 2;  // migrate to an external pool
    pcNameWaoList members;
    pcNameWao m1("p1", 99), m2("p2", 99);
    members.append(&m1);
    members.append(&m2);
    // The rule is pointed at a local list, so lookups that reach this rule have to run while that
    // list and its two names are in scope.
    rules.at(2)->fromGroupMembers = &members;
    FixedQuota quota;
    // An answer of 0 would fail THRESHOLD(50). If the search used the callback for the second
    // rule, the lookup with occupancy 60 would find nothing.
    quota.answer = 0;
    vorq_iattr64 migrated = file();
    migrated.ia_flags = 0x80;
    // For kind 4 the migrated bit decides and the file's pool name doesn't: a migrated file in
    // pool 'anything' matches, while the next check shows that an unmigrated file in 'hsm'
    // doesn't.
    EXPECT_STREQ("fromext", p.pkg->migRuleName(match(p, 0, migrated, 0, "anything").rule));
    EXPECT_EQ(-1, match(p, 0, file(), 0, "hsm").rule) << "no migrated bit, no FROM match";
    EXPECT_STREQ("toext", p.pkg->migRuleName(match(p, 0, file(), 60, "system", "r", &quota).rule))
        << "kind 2 compares the occupancy itself";
    EXPECT_EQ(0, quota.calls);
    // The second member is used on purpose, since a search that looked at the first member alone
    // would miss it.
    EXPECT_STREQ("grp", p.pkg->migRuleName(match(p, 0, file(), 0, "p2").rule));
    EXPECT_EQ(-1, match(p, 0, file(), 0, "g").rule) << "the members, not the group name";
}

TEST(RuleLookup, WhenWhereAndOutputs) {
    Policy p(
        "RULE 'never' WHEN CURRENT_TIMESTAMP < TIMESTAMP '2000-01-01 00:00:00' DELETE\n"
        "RULE 'big' MIGRATE TO POOL 'x' WEIGHT(FILE_SIZE * 2) SHOW('s' NAME) "
        "SIZE(KB_ALLOCATED) WHERE FILE_SIZE > 50\n"
        "RULE 'rest' DELETE\n");
    // A size of 100 passes FILE_SIZE > 50, so the second rule is chosen after the first is refused
    // by its WHEN. WEIGHT then gives 100 * 2 = 200, and SHOW gives the file name without its label
    // 's'.
    Match m = match(p, 0, file(0100644, 100));
    ASSERT_STREQ("big", p.pkg->migRuleName(m.rule));
    ASSERT_NE(nullptr, m.weight);
    double w = 0;
    m.weight->toFloat(&w);
    EXPECT_EQ(200, w);
    ASSERT_NE(nullptr, m.show);
    // The text is built from pointer and length, so the check doesn't depend on a terminating NUL
    // after the value.
    EXPECT_EQ(std::string("f.txt"), std::string(m.show->getCharPtr(), size_t(m.show->getCharLength())));
    ASSERT_NE(nullptr, m.size);
    // With a size of 10 the WHERE of 'big' is false and the search goes on to 'rest'. That rule
    // has no WEIGHT, so the pointer must stay null and not carry a value from the rule that was
    // refused.
    Match small = match(p, 0, file(0100644, 10));
    EXPECT_STREQ("rest", p.pkg->migRuleName(small.rule));
    EXPECT_EQ(nullptr, small.weight);
    EXPECT_EQ(nullptr, p.pkg->errMsgBuf()) << "false conditions report nothing";
    // The start value is no rule number of this three-rule policy, so the name check below shows
    // that the lookup wrote its own result. This entry point takes no list argument, and null is
    // passed for the outputs that aren't wanted.
    int rule = 7;
    vorq_iattr old;
    std::memset(&old, 0, sizeof old);
    old.ia_mode = 0100644;
    old.ia_size = 99;
    EXPECT_EQ(0, p.pkg->findMigrateRule(rule, kNow, "f", "/f", "root", "system", old, nullptr, 0,
                                        nullptr, nullptr));
    EXPECT_STREQ("big", p.pkg->migRuleName(rule)) << "the 32-bit record's size is used";
}

// The search looks in the CHANGE ENCRYPTION list alone. Rule 'm' has no conditions and is numbered
// lower, so a search over all the rules would have returned it.
TEST(RuleLookup, ChangeEncryptionPassesAtZeroOccupancy) {
    Policy p(
        "RULE 'm' MIGRATE TO POOL 'x'\n"
        "RULE 'c' CHANGE ENCRYPTION KEYS FROM 'k1' TO 'k2' WEIGHT(2) WHERE FILE_SIZE > 5\n");
    int rule = -1;
    const sqlValue* weight = nullptr;
    vorq_iattr64 a = file(0100644, 10);
    EXPECT_EQ(0, p.pkg->findEncryptChangeRule(rule, kNow, "f", "/f", "root", "system", a, &weight,
                                              0.0, nullptr, nullptr));
    EXPECT_STREQ("c", p.pkg->migRuleName(rule)) << "thresholds of 0 pass any occupancy of 0";
    ASSERT_NE(nullptr, weight);
    // The expression yields rule when the call returns 0, and 0 otherwise, so one comparison with
    // -1 demands both a good return code and no match. An occupancy of -0.5 is below this rule's
    // threshold of 0, whereas a LIST rule without THRESHOLD accepts -1.
    EXPECT_EQ(-1, p.pkg->findEncryptChangeRule(rule, kNow, "f", "/f", "root", "system", a, &weight,
                                               -0.5, nullptr, nullptr) == 0 ? rule : 0);
    // A size of 1 makes FILE_SIZE > 5 false. That is an ordinary no-match, so the return code
    // stays 0. The call also passes null for the weight, which a caller may do when it doesn't
    // need the value.
    a.ia_size = 1;
    EXPECT_EQ(0, p.pkg->findEncryptChangeRule(rule, kNow, "f", "/f", "root", "system", a, nullptr,
                                              0.0, nullptr, nullptr));
    EXPECT_EQ(-1, rule);
}

// The divisor is built from a column, so the division by zero occurs while a file is being looked
// up and the policy itself still loads.
TEST(RuleLookup, ErrorsAreReportedThreeTimesPerRule) {
    Policy p(
        "RULE 'bad' DELETE WHERE 1 / (FILE_SIZE - FILE_SIZE) = 1\n"
        "RULE 'ok' DELETE\n"
        "RULE 'w' LIST 'l' WEIGHT(1 / (FILE_SIZE - FILE_SIZE))\n");
    // Five failing lookups go past the limit of three reports: the text stops growing after the
    // third line, which ends in '!!!', while errorCount goes on to 5. Rule 'ok' would match, yet
    // it isn't reached.
    for (int i = 0; i < 5; i++) {
        Match m = match(p, 0, file());
        EXPECT_LT(m.rc, 0);
        EXPECT_EQ(-1, m.rule) << "an error ends the search";
    }
    // The text is copied before the WEIGHT lookup below, so that lookup's own error can't change
    // what is compared.
    const std::string text = p.pkg->errMsgStr().c_str();
    const std::string line = "SQLERR: rule 'bad' (0) Division by zero was detected for operator '/'.";
    EXPECT_EQ(line + "\n" + line + "\n" + line + "!!!\n", text);
    EXPECT_EQ(5, p.pkg->rules().numberedRules().at(0)->errorCount);
    // Here list 0 holds the two DELETE rules, and the LIST rule 'w' is in list 1. Its WEIGHT is
    // computed after the rule has been chosen, which is why the rule number survives the failure.
    Match w = match(p, 1, file());
    EXPECT_LT(w.rc, 0);
    EXPECT_STREQ("w", p.pkg->migRuleName(w.rule)) << "a failed WEIGHT keeps the rule";
    EXPECT_EQ(nullptr, w.weight);
}

// The index is both input and output: the search starts at the given position and leaves the
// position found, or -1. Positions count within one placement type, so 'snap' and 'r' are both at
// 0.
TEST(RuleLookup, PlacementForms) {
    Policy p(
        "RULE 'now' SET POOL 'a' WHERE CURRENT_TIMESTAMP = CREATION_TIME AND SNAP_NAME IS NULL\n"
        "RULE 'fs' SET POOL 'b' FOR FILESET('x') WHERE TRUE\n"
        "RULE 'snap' SET SNAP_POOL 'c' WHERE SNAP_NAME = 's1'\n"
        "RULE 'r' RESTORE TO POOL 'd' WHERE SNAP_NAME IS NULL AND PATH_NAME = '/p' AND "
        "FILE_SIZE = 7\n"
        "RULE 'bad' SET POOL 'e' WHERE 1 / (USER_ID - USER_ID) = 1\n"
        "RULE 'enc' SET ENCRYPTION 'spec' WHERE USER_ID = 5\n"
        "RULE 'spec' ENCRYPTION 'spec' IS ALGO 'A' KEYS 'k1', 'k2'\n");
    // The caller passes kNow and the snapshot name 's1', and rule 'now' still matches. For SET
    // POOL the search must therefore replace both before it evaluates WHERE.
    int index = 0;
    EXPECT_EQ(0, p.pkg->findPlacementRule(StgPoolRuleType, index, kNow, "n", "/p", "root", "pool",
                                          1000, 2000, 3000, 4000, 7, 8, 0, 0, 0100644, "s1"));
    EXPECT_EQ(0, index) << "time is the creation time and the snapshot name is dropped";
    // Starting at 1 leaves out 'now'. 'fs' is skipped because the file is in fileset root and not
    // 'x', and the search then reaches 'bad', which divides by zero.
    index = 1;
    EXPECT_LT(p.pkg->findPlacementRule(StgPoolRuleType, index, kNow, "n", "/p", "root", "pool",
                                       1000, 2000, 3000, 4000, 7, 8, 0, 0, 0100644, "s1"),
              0) << "an SQL error is returned, not a silent no-rule";
    EXPECT_EQ(-1, index);
    EXPECT_NE(nullptr, p.pkg->errMsgBuf());
    index = 0;
    EXPECT_EQ(0, p.pkg->findPlacementRule(SnapPoolRuleType, index, kNow, "n", "/p", "root", "pool",
                                          1000, 2000, 3000, 4000, 7, 8, 0, 0, 0100644, "s1"));
    EXPECT_EQ(0, index) << "SET SNAP_POOL keeps the snapshot name";
    // RESTORE drops the snapshot name too: the rule asks for SNAP_NAME IS NULL and matches
    // although 's1' is passed. It also shows that the path and the size of 7 reach the expression.
    index = 0;
    EXPECT_EQ(0, p.pkg->findPlacementRule(RestoreRuleType, index, kNow, "n", "/p", "root", "pool",
                                          1000, 2000, 3000, 4000, 7, 8, 0, 0, 0100644, "s1"));
    EXPECT_EQ(0, index);
    // MIGRATE isn't a placement type. The call returns -1 and also sets the index to -1, so a
    // caller can't go on with its old position.
    index = 0;
    EXPECT_EQ(-1, p.pkg->findPlacementRule(MigrateRuleType, index, kNow, "n", "/p", "root", "pool",
                                           1, 2, 3, 4, 5, 6, 0, 0, 0, nullptr));
    EXPECT_EQ(-1, index);
    index = 0;
    EXPECT_EQ(0, p.pkg->findEncryptRule(index, "n", "ignored", "root", kNow, 5, 0, 0100644));
    EXPECT_EQ(0, index);
    // User 6 fails USER_ID = 5, and that is reported as rc 0 with index -1, which keeps 'no rule'
    // apart from an error.
    index = 0;
    EXPECT_EQ(0, p.pkg->findEncryptRule(index, "n", "ignored", "root", kNow, 6, 0, 0100644));
    EXPECT_EQ(-1, index);
}

// This search gets no file attributes, so a rule counts when it applies to any file: it has no FOR
// FILESET and its WHERE is absent or TRUE. From 0 it passes over 'cond' and 'fs' and stops at 2;
// from 3 it finds 'plain'.
TEST(RuleLookup, TruePlacementRule) {
    Policy p(
        "RULE 'cond' SET POOL 'a' WHERE NAME = 'x'\n"
        "RULE 'fs' SET POOL 'b' FOR FILESET('f')\n"
        "RULE 'true' SET POOL 'c' WHERE TRUE\n"
        "RULE 'plain' SET POOL 'd'\n");
    int index = 0;
    EXPECT_EQ(0, p.pkg->findTruePlacementRule(StgPoolRuleType, index));
    EXPECT_EQ(2, index);
    index = 3;
    EXPECT_EQ(0, p.pkg->findTruePlacementRule(StgPoolRuleType, index));
    EXPECT_EQ(3, index);
    index = 0;
    EXPECT_EQ(0, p.pkg->findTruePlacementRule(SnapPoolRuleType, index));
    EXPECT_EQ(-1, index);
    EXPECT_EQ(-1, p.pkg->findTruePlacementRule(RestoreRuleType, index));
}

struct EventRun {
    int rc;
    bool accepted;
    pcRulesExp::FindEventResultsVec results;
};

// Runs one event through the partitions and checks that the search cleans up after itself. The
// search tries other event types under the same event object and sets an event pointer in the
// database; the event is local, so a pointer left there would dangle after the return.
EventRun events(Policy& p, int type, unsigned openFlags = 0, const char* fileset = "root") {
    Lwe_Event event(type, openFlags);
    PolicyEventResult result;
    EventRun run{0, false, {}};
    run.results.wantShow = true;
    vorq_iattr64 a = file();
    run.rc = p.pkg->findEventRules(run.results, event, result, kNow, "f", "/f", fileset, "system",
                                   a, run.accepted);
    EXPECT_EQ(type, event.getType()) << "the event's type is restored";
    EXPECT_EQ(nullptr, p.pkg->database().getEventPtr());
    return run;
}

// A policy without event rules gives 35 for the whole call. The same code appears for a single
// partition that has no rule for the event.
TEST(RuleLookup, EventPartitions) {
    Policy none("RULE 'd' DELETE");
    EXPECT_EQ(35, events(none, 1).rc);

    Policy p(
        "RULE 'w' EVENT 'OPEN_WRITE' ACTION('yes') SHOW('opened ' || FILESET_NAME)\n"
        "RULE 'r' EVENT 'OPEN_READ' ACTION(0)\n"
        "RULE PARTITION 'late' PRIORITY 5\n"
        "RULE 'c' EVENT 'CLOSE' ACTION(TRUE)\n"
        "RULE PARTITION 'veto' PRIORITY 1 VETO TRUE\n"
        "RULE 'v' EVENT 'CLOSE' ACTION(FILESET_NAME = 'pass')\n");
    // Partitions run by priority: the unnamed one at 0, 'veto' at 1, 'late' at 5. The rule in the
    // unnamed one applies and accepts; the other two have no OPEN rule and are recorded without
    // changing that. Hence three results but one applied.
    EventRun write = events(p, Lwe_Event::OPEN, 0x200);
    EXPECT_EQ(0, write.rc);
    EXPECT_TRUE(write.accepted);
    ASSERT_EQ(3u, write.results.results.size()) << "partitions without OPEN rules are tried too";
    EXPECT_EQ(0, write.results.results[0].eventRuleNumber) << "OPEN falls back to OPEN_WRITE";
    EXPECT_EQ(35, write.results.results[1].rc) << "a veto partition without rules for the type";
    EXPECT_EQ(1, write.results.applied);
    ASSERT_NE(nullptr, write.results.results[0].show);
    EventRun read = events(p, Lwe_Event::OPEN, 0x1);
    EXPECT_EQ(1, read.results.results[0].eventRuleNumber) << "else to OPEN_READ";
    EXPECT_FALSE(read.accepted) << "ACTION 0 does not accept";

    // With fileset 'f' the ACTION of 'v' is false, and a veto partition that doesn't accept ends
    // the run. 'late' would have accepted with TRUE, but it isn't tried, so there are two results.
    EventRun vetoed = events(p, Lwe_Event::CLOSE, 0, "f");
    EXPECT_FALSE(vetoed.accepted) << "the veto partition did not accept";
    ASSERT_EQ(2u, vetoed.results.results.size()) << "the empty partition, then the veto";
    EXPECT_STREQ("veto", vetoed.results.results[1].partitionName);
    // With fileset 'pass' the veto partition accepts and the run goes on to 'late'. Two rules are
    // applied, and the unnamed partition adds the third result because it has no CLOSE rule.
    EventRun passed = events(p, Lwe_Event::CLOSE, 0, "pass");
    EXPECT_TRUE(passed.accepted);
    ASSERT_EQ(3u, passed.results.results.size());
    EXPECT_STREQ("late", passed.results.results[2].partitionName);
    EXPECT_EQ(2, passed.results.applied);
}

// ACTION accepts on a positive number or a string that isn't empty. 0.5 shows that the number
// isn't cut to an integer first, -2.5 that being non-zero isn't enough, and the CASE without ELSE
// that NULL refuses.
TEST(RuleLookup, EventActionAcceptance) {
    struct Case {
        const char* action;
        bool accepted;
    } cases[] = {
        {"TRUE", true}, {"FALSE", false}, {"1", true},     {"0", false},  {"-2.5", false},
        {"0.5", true},  {"'x'", true},    {"''", false},   {"CASE WHEN 1 = 0 THEN 1 END", false},
    };
    for (const Case& c : cases) {
        Policy p(std::string("RULE 'e' EVENT 'RENAME' ACTION(") + c.action + ")");
        EventRun run = events(p, Lwe_Event::RENAME);
        EXPECT_EQ(c.accepted, run.accepted) << c.action;
    }
    Policy noAction("RULE 'e' EVENT 'RENAME'");
    EXPECT_TRUE(events(noAction, Lwe_Event::RENAME).accepted) << "no ACTION accepts";
}

TEST(RulePackage, Accessors) {
    Policy p(
        "RULE 'sp' SET POOL 'a' REPLICATE(2,1) LIMIT(30) OPTS 'o1'\n"
        "RULE SET POOL 'b'\n"
        "RULE 'rs' RESTORE TO POOL 'c' OPTS 'ropt'\n"
        "RULE 'm' MIGRATE FROM POOL 'a' THRESHOLD(70) TO POOL 'b'\n"
        "RULE 'l' LIST 'x'\n"
        "RULE 'c' CHANGE ENCRYPTION KEYS EXCLUDE\n"
        "RULE 'x' EXCLUDE\n"
        "RULE 'e' EVENT 'OPEN'\n"
        "RULE EXTERNAL POOL 'hsm' EXEC 'x'\n"
        "RULE GROUP POOL 'g' IS 'a'\n"
        "RULE 'se' SET ENCRYPTION 's1', 's2'\n"
        "RULE 'sx' SET ENCRYPTION EXCLUDE\n"
        "RULE 'spec' ENCRYPTION 's1' IS ALGO 'A' COMBINE 'C' WRAP 'W' KEYS 'k1', 'k2'\n");
    pcRulesPkg& k = *p.pkg;
    EXPECT_EQ(2, k.placementRuleCount(StgPoolRuleType));
    EXPECT_EQ(1, k.placementRuleCount(RestoreRuleType));
    EXPECT_EQ(0, k.placementRuleCount(SnapPoolRuleType));
    // LIST isn't a placement type, so its count is -1. That differs from the 0 of SET SNAP_POOL, a
    // valid type with no rules in this policy.
    EXPECT_EQ(-1, k.placementRuleCount(ListRuleType));
    EXPECT_STREQ("", k.placementRuleName(StgPoolRuleType, 1));
    EXPECT_EQ(nullptr, k.placementRuleName(ListRuleType, 0));
    EXPECT_STREQ("a", k.placementRulePoolName(StgPoolRuleType, 0));
    EXPECT_EQ(2, k.placementRuleDataReplicas(StgPoolRuleType, 0));
    EXPECT_EQ(1, k.placementRuleMetadataReplicas(StgPoolRuleType, 0));
    EXPECT_EQ(-1, k.placementRuleDataReplicas(StgPoolRuleType, 1));
    EXPECT_EQ(30.0, k.placementRuleToLimit(StgPoolRuleType, 0));
    EXPECT_EQ(-1.0, k.placementRuleToLimit(ListRuleType, 0));

    // The buffer belongs to the caller, is passed by reference so that the call can allocate it,
    // and is released with free. The order of the calls matters: the rule without OPTS returns
    // null while there is no buffer, but an empty string once one exists.
    char* buffer = nullptr;
    EXPECT_EQ(nullptr, k.placementRuleOpts(StgPoolRuleType, 1, buffer)) << "no OPTS, no buffer";
    char* got = k.placementRuleOpts(StgPoolRuleType, 0, buffer);
    ASSERT_NE(nullptr, got);
    EXPECT_STREQ("o1", got);
    EXPECT_STREQ("ropt", k.placementRuleOpts(MigrateRuleType, 0, buffer)) << "other types: RESTORE";
    EXPECT_STREQ("", k.placementRuleOpts(StgPoolRuleType, 1, buffer)) << "emptied";
    std::free(buffer);

    EXPECT_EQ(4, k.migRuleCount());
    EXPECT_STREQ("m", k.migRuleName(0));
    EXPECT_STREQ("a", k.migFromPoolName(0));
    EXPECT_EQ(70.0, k.migThreshHi(0));
    // The numbers follow the kind of rule and not the text: 'm' and 'x' first, then 'c', then 'l',
    // although 'l' is written before 'x' and 'c'.
    const int types[] = {3, 5, 14, 9};  // MIGRATE and EXCLUDE, CHANGE ENCRYPTION, LIST
    for (int n = 0; n < 4; n++) EXPECT_EQ(types[n], k.migRuleType(n)) << n;
    EXPECT_EQ(1, k.eventRuleCount());
    EXPECT_STREQ("e", k.eventRuleName(0));
    EXPECT_STREQ("OPEN", k.eventName(0));
    EXPECT_EQ(1, k.externalPoolCount());
    EXPECT_STREQ("hsm", k.externalPoolName(0));
    EXPECT_EQ(1, k.groupPoolCount());
    EXPECT_STREQ("g", k.groupPoolName(0));

    EXPECT_EQ(2, k.encryptChoiceRuleCount());
    EXPECT_STREQ("se", k.encryptChoiceRuleName(0));
    EXPECT_EQ(2, k.encryptChoiceSpecCount(0));
    EXPECT_EQ(0, k.encryptChoiceSpecCount(1));
    EXPECT_STREQ("s2", k.encryptChoiceSpecName(0, 1));
    EXPECT_EQ(nullptr, k.encryptChoiceSpecName(0, 2));
    // The index of a spec is -1 until it is set. Of the two calls below, the first sets it to 0,
    // and the second, with position 9 on a rule that has two specs, changes nothing.
    EXPECT_EQ(-1, k.encryptChoiceSpecIdx(0, 0));
    k.setJthSpecIdxOnIthRule(0, 0, 0);
    k.setJthSpecIdxOnIthRule(0, 9, 0);
    EXPECT_EQ(0, k.encryptChoiceSpecIdx(0, 0));
    EXPECT_EQ(-1, k.encryptChoiceSpecIdx(0, -1));
    EXPECT_EQ(1, k.encryptSpecRuleCount());
    EXPECT_STREQ("spec", k.encryptSpecRuleName(0));
    EXPECT_STREQ("s1", k.encryptSpecSpec(0));
    EXPECT_STREQ("A", k.encryptSpecAlgo(0));
    EXPECT_STREQ("C", k.encryptSpecCombine(0));
    EXPECT_STREQ("W", k.encryptSpecWrap(0));
    EXPECT_EQ(2, k.encryptSpecKeyCount(0));
    EXPECT_STREQ("k2", k.encryptSpecKeyName(0, 1));
    EXPECT_EQ(nullptr, k.encryptSpecPolicy(0));
    // The payload is static because the package outlives the locals declared after it, so the
    // pointer kept in the policy stays valid until the package is destroyed.
    static int payload = 42;
    auto* first = new pcEncryptionPolicy(&payload);
    auto* second = new pcEncryptionPolicy(nullptr);
    k.addToGCList(first);
    k.addToGCList(second);  // deleted with the compiler, attached or not
    EXPECT_EQ(0, k.setEncryptionPolicy(0, first));
    // One policy is already attached to this spec, so the second call is refused and the first
    // payload is still the one returned.
    EXPECT_EQ(-1, k.setEncryptionPolicy(0, second));
    EXPECT_EQ(&payload, k.encryptSpecPolicy(0));
}

// The factory returns a plain pointer to the base class, and the caller owns it.
TEST(RulePackage, FactoryMakesAPackage) {
    sqlxfuns_use(nullptr);
    std::unique_ptr<pcRulesExp> pkg(pcRulesExp::pcRulesExpFactory(nullptr));
    const char text[] = "RULE 'a' DELETE";
    EXPECT_EQ(0, pkg->loadRulesFromString(text, int(sizeof text), 0)) << "the NUL counted too";
    EXPECT_EQ(1, pkg->migRuleCount());
    EXPECT_STREQ("Parsed 1 policy rules.\n", pkg->infMsgBuf());
}

// The marker '...' with its newline takes 4 bytes and counts towards the limit: with 10, six
// characters are kept and 6 + 4 = 10. A limit below 4 has no room for the marker and cuts plainly,
// and a negative limit works like 0.
TEST(RulePackage, LimitedTexts) {
    struct Case {
        const char* why;
        const char* text;
        int limit;
        const char* result;
    } cases[] = {
        {"short enough", "abc", 10, "abc"},
        {"cut with the marker", "0123456789abcdefghij0123456789", 10, "012345...\n"},
        {"exactly the limit", "0123456789", 10, "0123456789"},
        {"a limit below the marker", "0123456789", 3, "012"},
        {"a limit of 0", "0123456789", 0, ""},
        {"a negative limit", "0123456789", -5, ""},
        {"empty", "", 5, ""},
    };
    for (const Case& c : cases) {
        pcRulesPkg pkg;
        // Even the empty text is appended. The buffer then exists and is read as an empty string,
        // which a comparison with null would not satisfy.
        pkg.errMsgAppend(c.text);
        pkg.infMsgAppend(c.text);
        EXPECT_STREQ(c.result, pkg.errMsgBuf(c.limit)) << c.why;
        EXPECT_STREQ(c.result, pkg.infMsgBuf(c.limit)) << c.why;
        EXPECT_STREQ(c.result, pkg.errMsgStr().c_str()) << c.why << ": the cut stays";
    }
}

}  // namespace
