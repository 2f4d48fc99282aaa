// ctest-label: pc
// The policy compiler through the rule package: clause sets (repeats and
// value checks), statement checks, names, SHOW labels, clause ranges, the
// rule lists and numbers, partitions (merge and sort), feature levels,
// warnings, the error lines and their positions, and deep nesting.
#include "pc/pcrules.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "pc/sql/sqlxfun.h"

namespace {

// Compiles a text and keeps the outcome without checking it, because many tests here want the
// compile to fail. Each test has to look at rc before it uses the rules.
struct Compiled {
    std::unique_ptr<pcRulesPkg> pkg = std::make_unique<pcRulesPkg>();
    int rc;
    explicit Compiled(const std::string& text, int lineOffset = 0) {
        sqlxfuns_use(nullptr);
        rc = pkg->loadRulesFromString(text.data(), int(text.size()), lineOffset);
    }
    const pcRules& rules() const { return pkg->rules(); }
    int code() const { return pkg->status().getSQLRC(); }
    std::string token() const { return pkg->status().getParm1(); }
    std::string errors() const { return pkg->errMsgStr().c_str(); }
    // The cast is unchecked, so T must be the class that the vector v really holds. The index is
    // the position within that vector, which can differ from ruleNumber.
    template <class T>
    const T* rule(pcRules::RuleVector v, int i) const {
        return static_cast<const T*>(rules().rules(v)[i]);
    }
};

// A repeated clause gives -803 with its key word, and a value out of range gives -806 with the
// value itself. The key word is the one written second: after KEYS 'a', the clause KEY 'b' is
// reported as KEY.
TEST(PolicyCompiler, ClauseSetsRejectRepeatsAndBadValues) {
    struct Case {
        const char* why;
        const char* text;
        int code;
        const char* token;
    } cases[] = {
        {"two WEIGHT", "RULE MIGRATE TO POOL 'a' WEIGHT(1) WEIGHT(2)", -803, "WEIGHT"},
        {"two TO POOL", "RULE MIGRATE TO POOL 'a' TO POOL 'b'", -803, "TO"},
        {"two FROM POOL", "RULE DELETE FROM POOL 'a' FROM POOL 'b'", -803, "FROM"},
        {"two FOR FILESET", "RULE DELETE FOR FILESET('a') FOR FILESET('b')", -803, "FOR"},
        {"two LIMIT", "RULE MIGRATE TO POOL 'a' LIMIT(1) LIMIT(2)", -803, "LIMIT"},
        {"two DIRECTORIES_PLUS", "RULE DELETE DIRECTORIES_PLUS DIRECTORIES_PLUS", -803,
         "DIRECTORIES_PLUS"},
        {"two EXCLUDE in LIST", "RULE LIST 'l' EXCLUDE EXCLUDE", -803, "EXCLUDE"},
        {"two SHOW", "RULE LIST 'l' SHOW(1) SHOW(2)", -803, "SHOW"},
        {"two ACTION", "RULE EXCLUDE ACTION(1) ACTION(2)", -803, "ACTION"},
        {"two SIZE", "RULE LIST 'l' SIZE(1) SIZE(2)", -803, "SIZE"},
        {"two OPTS", "RULE SET POOL 'a' OPTS 'x' OPTS 'y'", -803, "OPTS"},
        {"two COMPRESS", "RULE MIGRATE COMPRESS 'x' COMPRESS 'y'", -803, "COMPRESS"},
        {"two REPLICATE", "RULE SET POOL 'a' REPLICATE(1) REPLICATE(2)", -803, "REPLICATE"},
        {"two THRESHOLD", "RULE LIST 'l' THRESHOLD(1) THRESHOLD(2)", -803, "THRESHOLD"},
        {"two EXEC", "RULE EXTERNAL POOL 'x' EXEC 'a' EXEC 'b'", -803, "EXEC"},
        {"two ESCAPE", "RULE EXTERNAL LIST 'x' ESCAPE 'a' ESCAPE 'b'", -803, "ESCAPE"},
        {"two SIZE (external)", "RULE EXTERNAL POOL 'x' SIZE 5 SIZE 6", -803, "SIZE"},
        {"two THRESHOLD types", "RULE EXTERNAL LIST 'x' THRESHOLD 'USER_QUOTAS' THRESHOLD 'GROUP_QUOTAS'",
         -803, "THRESHOLD"},
        {"two ALGO", "RULE ENCRYPTION 's' IS ALGO 'a' ALGO 'b'", -803, "ALGO"},
        {"two KEYS", "RULE ENCRYPTION 's' IS KEYS 'a' KEY 'b'", -803, "KEY"},
        {"two PRIORITY", "RULE PARTITION 'p' PRIORITY 1 PRIORITY 2", -803, "PRIORITY"},
        {"two VETO", "RULE PARTITION 'p' VETO TRUE VETO FALSE", -803, "VETO"},
        {"two FROM keys", "RULE CHANGE ENCRYPTION KEYS FROM 'a' FROM 'b' TO 'c'", -803, "FROM"},
        {"REPLICATE(4)", "RULE SET POOL 'a' REPLICATE(4)", -806, "4"},
        {"REPLICATE(2,4)", "RULE SET POOL 'a' REPLICATE(2,4)", -806, "4"},
        {"REPLICATE(0)", "RULE SET POOL 'a' REPLICATE(0)", -806, "0"},
        {"THRESHOLD(101)", "RULE LIST 'l' THRESHOLD(101)", -806, "101"},
        {"THRESHOLD(90,110)", "RULE LIST 'l' THRESHOLD(90,110)", -806, "110"},
        {"THRESHOLD(90,10,100.5)", "RULE LIST 'l' THRESHOLD(90,10,100.5)", -806, "100.5"},
        {"EXTERNAL LIST THRESHOLD PIE", "RULE EXTERNAL LIST 'l' THRESHOLD 'PIE'", -806, "PIE"},
        {"VERSION 2", "VERSION 2 RULE DELETE", -800, "2"},
    };
    // Each text breaks a single rule, so the code and the token can be traced to one clause. The
    // token is the first message parameter, and it names the offending part where a return code
    // alone would not.
    for (const Case& c : cases) {
        Compiled p(c.text);
        EXPECT_EQ(-1, p.rc) << c.why;
        EXPECT_EQ(c.code, p.code()) << c.why;
        EXPECT_EQ(c.token, p.token()) << c.why;
    }
}

// These are the counterparts of the refused values: 3 is the highest replica count for data and
// metadata, VERSION compares as a number so 01 equals 1, and a text without rules is a valid
// policy. THRESHOLD(50,90) shows that the second value may exceed the first.
TEST(PolicyCompiler, AcceptedValues) {
    const char* const texts[] = {
        "RULE SET POOL 'a' REPLICATE(1,3)",
        "RULE SET POOL 'a' REPLICATE(3)",
        "RULE LIST 'l' THRESHOLD(50,90)",
        "VERSION 01 RULE DELETE",
        "VERSION 1",
        "",
        "RULE MIGRATE COMPRESS 'z'",
        "RULE MIGRATE REPLICATE(2)",
        "RULE EXTERNAL POOL 'x' SIZE 0 SIZE 5",
    };
    for (const char* text : texts) {
        Compiled p(text);
        EXPECT_EQ(0, p.rc) << text << "\n" << p.errors();
    }
    // With one value given, the other two thresholds read -1, which marks them as not given and
    // can't be confused with a written 0.
    Compiled t("RULE LIST 'l' THRESHOLD(80)");
    const auto* r = t.rule<pcMigrateRule>(pcRules::ListRules, 0);
    EXPECT_EQ(80.0, r->threshHigh());
    EXPECT_EQ(-1.0, r->threshLow());
    EXPECT_EQ(-1.0, r->threshPremigrate());
    // A SIZE of 0 is taken as not yet set, so the second SIZE is accepted here, while SIZE 5 SIZE
    // 6 is refused as a repeat.
    Compiled s("RULE EXTERNAL POOL 'x' SIZE 0 SIZE 5");
    EXPECT_EQ(5.0, s.rule<pcExternalPoolRule>(pcRules::ExternalPoolRules, 0)->size())
        << "a first SIZE of 0 is replaced";
    Compiled o("RULE EXTERNAL LIST 'l' THRESHOLD 'user_quotas'");
    EXPECT_EQ(2, o.rule<pcExternalListRule>(pcRules::ExternalListRules, 0)->occupancyType());
    // The names are matched without regard to case. There are two negative results to keep apart:
    // -1 belongs to pool_capacities, a known name, and -2 to a name that isn't known, which the
    // compiler refuses.
    EXPECT_EQ(0, pcRules::occupType("Fileset_Quotas"));
    EXPECT_EQ(5, pcRules::occupType("USER_QUOTA_SOFT"));
    EXPECT_EQ(-1, pcRules::occupType("pool_capacities"));
    EXPECT_EQ(-2, pcRules::occupType("PIE"));
}

// An unquoted name keeps its case, a double-quoted one keeps its quotes, and a single-quoted one
// loses them. In the last rule DELETE directly after RULE is the statement and not a name, so the
// name is empty.
TEST(PolicyCompiler, Names) {
    Compiled p("RULE MyRule DELETE RULE \"Quoted\" DELETE RULE 'lit' DELETE RULE DELETE");
    ASSERT_EQ(0, p.rc) << p.errors();
    const char* expected[] = {"MyRule", "\"Quoted\"", "lit", ""};
    for (int i = 0; i < 4; i++)
        EXPECT_STREQ(expected[i], p.rule<pcRuleB>(pcRules::MigDelExclRules, i)->ruleNameText());
    EXPECT_EQ(320, p.rules().flevelStgPoolRules()) << "an unquoted name raises placement";
    // The same statement with a name in single quotes stays at the base level of 310, so the 320
    // above comes from the form of a name and not from DELETE.
    Compiled q("RULE 'lit' DELETE");
    EXPECT_EQ(310, q.rules().flevelStgPoolRules());
}

// These checks need the complete statement, since a missing or conflicting clause can't be known
// before its end. -804 means a clause is missing and -807 that two exclude each other; the second
// parameter names the clause concerned.
TEST(PolicyCompiler, StatementChecks) {
    struct Case {
        const char* why;
        const char* text;
        int code;
        const char* token;
        const char* parm2;
    } cases[] = {
        {"MIGRATE without TO POOL", "RULE MIGRATE FROM POOL 'a' WEIGHT(1)", -804, "MIGRATE",
         "TO POOL"},
        {"RESTORE without either", "RULE RESTORE", -804, "RESTORE", "TO POOL or EXCLUDE"},
        {"RESTORE with both", "RULE RESTORE TO POOL 'a' EXCLUDE", -807, "RESTORE",
         "TO POOL and EXCLUDE"},
        {"CHANGE with EXCLUDE and FROM", "RULE CHANGE ENCRYPTION KEYS EXCLUDE FROM 'a'", -807,
         "FROM", "EXCLUDE"},
        {"CHANGE with EXCLUDE and TO", "RULE CHANGE ENCRYPTION KEY TO 'a' EXCLUDE", -807, "TO",
         "EXCLUDE"},
        {"CHANGE without FROM", "RULE CHANGE ENCRYPTION KEYS TO 'a'", -804, "ENCRYPTION",
         "FROM key_name"},
        {"CHANGE without TO", "RULE CHANGE ENCRYPTION KEYS FROM 'a'", -804, "ENCRYPTION",
         "TO key_name"},
    };
    // In the conflict of EXCLUDE with TO, the text has TO first, and with FROM it has EXCLUDE
    // first. In both cases the key clause is the first parameter and EXCLUDE the second, so the
    // report doesn't depend on the order written.
    for (const Case& c : cases) {
        Compiled p(c.text);
        EXPECT_EQ(-1, p.rc) << c.why;
        EXPECT_EQ(c.code, p.code()) << c.why;
        EXPECT_EQ(c.token, p.token()) << c.why;
        EXPECT_STREQ(c.parm2, p.pkg->status().getParm2()) << c.why;
    }
    // EXCLUDE alone makes the statement complete, so neither FROM nor TO is demanded.
    Compiled ok("RULE CHANGE ENCRYPTION KEYS EXCLUDE");
    EXPECT_EQ(0, ok.rc) << ok.errors();
    EXPECT_TRUE(ok.rule<pcMigrateRule>(pcRules::ChangeEncryptionRules, 0)->excludeFlag());
}

// A string at the start of SHOW can be a label or the expression itself, and the token after it
// decides. A minus after it starts a new, negated expression, so 'a' becomes a label, while ||
// continues the string. CONCAT is read as the start of a function, so a plain 'b' after it is an
// error.
TEST(PolicyCompiler, ShowLabelByLookahead) {
    struct Case {
        const char* why;
        const char* show;
        bool ok;
        const char* label;
    } cases[] = {
        {"a label and a negated expression", "SHOW('a' -FILE_SIZE)", true, "a"},
        {"one concatenation", "SHOW('a' || 'b')", true, ""},
        {"two strings: label and expression", "SHOW('a' 'b')", true, "a"},
        {"a string alone is the expression", "SHOW('a')", true, ""},
        {"CONCAT after the string begins an expression", "SHOW('a' CONCAT 'b')", false, ""},
        {"label before a function", "SHOW('n' CONCAT(NAME, 'x'))", true, "n"},
    };
    for (const Case& c : cases) {
        Compiled p(std::string("RULE LIST 'l' ") + c.show);
        EXPECT_EQ(c.ok ? 0 : -1, p.rc) << c.why << "\n" << p.errors();
        // After a failed compile the rule may not exist, so the checks that read it are left out,
        // also when the failure was unexpected.
        if (!c.ok || p.rc) continue;
        const auto* r = p.rule<pcMigrateRule>(pcRules::ListRules, 0);
        EXPECT_STREQ(c.label, r->showLabel().c_str()) << c.why;
        EXPECT_NE(nullptr, r->showQuery()) << c.why;
    }
}

// The compiler keeps the text of a WHERE as a piece of the policy, from the key word to the end of
// its last token. The rows end in tokens where that end is easy to misplace, such as the bracket
// of DAY(3).
TEST(PolicyCompiler, WhereRanges) {
    struct Case {
        const char* why;
        const char* where;
    } cases[] = {
        {"a written precision includes its )",
         "WHERE CURRENT_TIMESTAMP > CREATION_TIME + INTERVAL '5' DAY(3)"},
        {"DAY TO SECOND without a fraction ends at SECOND",
         "WHERE CURRENT_TIMESTAMP > CREATION_TIME + INTERVAL '1 00:00:00' DAY TO SECOND"},
        {"comments inside are kept", "WHERE NAME /* inner */ LIKE 'a%'"},
        {"a two-part column name", "WHERE FILE_PLACEMENT.NAME = 'x'"},
    };
    for (const Case& c : cases) {
        // The expected text is also the input, with a comment added after it. That comment must
        // not be in the result, while the one inside the LIKE condition must be.
        Compiled p(std::string("RULE SET POOL 'p' ") + c.where + "  /* trailing */");
        ASSERT_EQ(0, p.rc) << c.why << "\n" << p.errors();
        EXPECT_STREQ(c.where, p.rule<pcStgPoolRule>(pcRules::SetPoolRules, 0)->whereText().c_str())
            << c.why;
    }
}

// List order and rule numbers are built separately. The two fixed lists come before 'a' although
// 'a' is used first in the text, and the numbers run through the kinds: MIGRATE and DELETE, then
// CHANGE ENCRYPTION, then LIST.
TEST(PolicyCompiler, ListsAndNumbers) {
    Compiled p(
        "RULE 'l1' LIST 'a' DIRECTORIES_PLUS\n"
        "RULE 'm' MIGRATE TO POOL 'x'\n"
        "RULE 'l2' LIST 'a'\n"
        "RULE 'c' CHANGE ENCRYPTION KEYS FROM 'k' TO 'j'\n"
        "RULE 'j' LIST '__MIGRATE_DELETE_EXCLUDE__'\n"
        "RULE EXTERNAL LIST 'a' THRESHOLD 'USER_QUOTAS'\n"
        "RULE EXTERNAL LIST 'a' THRESHOLD 'GROUP_QUOTAS'\n"
        "RULE 'd' DELETE\n");
    ASSERT_EQ(0, p.rc) << p.errors();
    const auto& lists = p.rules().ruleLists();
    ASSERT_EQ(3, lists.count());
    EXPECT_STREQ("__MIGRATE_DELETE_EXCLUDE__", lists.at(0)->name);
    EXPECT_STREQ("__CHANGE_ENCRYPTION__", lists.at(1)->name);
    EXPECT_STREQ("a", lists.at(2)->name);
    // Rule 'j' shows the difference: it is a LIST rule and gets the last number, 5, but its list
    // name is that of the fixed list, so its list index is 0. A number therefore doesn't tell
    // which list a rule is in.
    const struct {
        const char* name;
        int number;
        int list;
    } expected[] = {{"m", 0, 0}, {"d", 1, 0}, {"c", 2, 1}, {"l1", 3, 2}, {"l2", 4, 2}, {"j", 5, 0}};
    const auto& numbered = p.rules().numberedRules();
    ASSERT_EQ(6, numbered.count());
    for (int i = 0; i < 6; i++) {
        EXPECT_STREQ(expected[i].name, numbered.at(i)->ruleNameText());
        EXPECT_EQ(expected[i].number, numbered.at(i)->ruleNumber);
        EXPECT_EQ(expected[i].list, numbered.at(i)->listIndex) << expected[i].name;
    }
    // The members are 'm', 'd' and the joined LIST rule 'j'.
    EXPECT_EQ(3, lists.at(0)->count()) << "the named fixed list is joined";
    // The flag belongs to the list as a whole: 'l1' sets it and 'l2' doesn't, so one rule with
    // DIRECTORIES_PLUS is enough.
    EXPECT_TRUE(lists.at(2)->directoriesPlus);
    // USER_QUOTAS would be 2 and GROUP_QUOTAS is 1, so the 1 shows which statement counted. The
    // type is also copied to the rules of the list, while 'j' in the fixed list keeps -1.
    EXPECT_EQ(1, lists.at(2)->occupancyType) << "the last EXTERNAL LIST of the name wins";
    EXPECT_EQ(1, numbered.at(4)->occupancyType);
    EXPECT_EQ(-1, numbered.at(5)->occupancyType);
    // The count includes the two EXTERNAL LIST statements, which get no rule number: six numbered
    // rules plus two makes 8.
    EXPECT_STREQ("Parsed 8 policy rules.\n", p.pkg->infMsgBuf());
}

// A LIMIT belongs to the one member it follows. 'b' gets 50, and the members on both sides aren't
// affected.
TEST(PolicyCompiler, GroupMembers) {
    Compiled p("RULE GROUP POOL 'g' IS 'a' THEN b LIMIT(50) THEN 'c'");
    ASSERT_EQ(0, p.rc) << p.errors();
    const pcNameWaoList* m = p.rule<pcGroupPoolRule>(pcRules::GroupPoolRules, 0)->members();
    ASSERT_EQ(3, m->count());
    EXPECT_EQ(99.0, m->at(0)->limit()) << "99, not 100, without LIMIT";
    EXPECT_EQ(50.0, m->at(1)->limit());
    EXPECT_STREQ("b", m->at(1)->c_str());
}

// An EVENT rule goes into the partition opened by the latest PARTITION statement, and 'e0', which
// has none before it, goes into the unnamed one with priority 0. After the text is read the
// partitions are sorted by priority, so their positions differ from the order written.
TEST(PolicyCompiler, PartitionsMergeAndSort) {
    Compiled p(
        "RULE 'e0' EVENT 'OPEN'\n"
        "RULE PARTITION 'b' PRIORITY 5 VETO TRUE\n"
        "RULE 'e1' EVENT 'CLOSE' DIRECTORIES_PLUS\n"
        "RULE PARTITION 'a' PRIORITY 5\n"
        "RULE 'e2' EVENT 'OPEN'\n"
        "RULE 'e3' EVENT 'open'\n"
        "RULE PARTITION 'z' PRIORITY -1\n"
        "RULE PARTITION 'b' PRIORITY 1\n"
        "RULE 'e4' EVENT 'CLOSE'\n");
    ASSERT_EQ(0, p.rc) << p.errors();
    EXPECT_STREQ("Parsed 5 policy rules.\n", p.pkg->infMsgBuf()) << "the unknown event counts";
    const auto& parts = p.rules().partitions();
    ASSERT_EQ(4, parts.count());
    // Partition 'b' is opened twice. Its second statement lowers the priority from 5 to 1, which
    // moves it ahead of 'a', and gives no VETO, so the TRUE of the first statement remains.
    const struct {
        const char* name;
        double priority;
        bool veto;
    } expected[] = {{"z", -1, false}, {"", 0, false}, {"b", 1, true}, {"a", 5, false}};
    for (int i = 0; i < 4; i++) {
        EXPECT_STREQ(expected[i].name, parts.at(i)->targetName().c_str());
        EXPECT_EQ(expected[i].priority, parts.at(i)->priority()) << expected[i].name;
        EXPECT_EQ(expected[i].veto, parts.at(i)->veto()) << "a missing VETO keeps the earlier one";
    }
    ASSERT_NE(nullptr, parts.at(1)->eventList(1));
    EXPECT_EQ(0, parts.at(1)->eventList(1)->at(0)->eventRuleNumber);
    const pcRulesforEvent* close = parts.at(2)->eventList(2);
    ASSERT_NE(nullptr, close);
    ASSERT_EQ(2, close->count()) << "the later 'b' statement is the same partition";
    // 'e1' set the flag and 'e4' didn't, so it holds for the whole event list of the partition, as
    // it does for candidate lists.
    EXPECT_TRUE(close->directoriesPlus);
    // The lower-case 'open' of 'e3' isn't a known event. The rule joins no event list, yet it
    // keeps its place in the vector and its number, so 'e4' is 4 and not 3.
    EXPECT_EQ(4, close->at(1)->eventRuleNumber);
    ASSERT_NE(nullptr, parts.at(3)->eventList(1));
    EXPECT_EQ(nullptr, parts.at(3)->eventList(2));
    EXPECT_STREQ("a", p.rule<pcEventRule>(pcRules::EventRules, 3)->partitionName().c_str());
    // 'k' has no PRIORITY, counts as 0 and comes first. 'm' and 'n' are tied at 7, and 'm'
    // precedes 'n' although it is written later.
    Compiled s("RULE PARTITION 'n' PRIORITY 7 RULE PARTITION 'm' PRIORITY 7 RULE PARTITION 'k'");
    ASSERT_EQ(0, s.rc);
    // Without any rule there may be no message at all, and comparing null with an empty string
    // would fail, so null is replaced first.
    EXPECT_STREQ("", s.pkg->infMsgBuf() ? s.pkg->infMsgBuf() : "") << "partitions are not rules";
    EXPECT_STREQ("k", s.rules().partitions().at(0)->targetName().c_str());
    EXPECT_STREQ("m", s.rules().partitions().at(1)->targetName().c_str());
}

// A policy has one level for all its rules and one for placement, both starting at 310. The same
// clause can raise one or both: ACTION gives 411 overall in DELETE and SET POOL, but raises
// placement in SET POOL alone. The third value marks deprecated forms, here the empty pool name.
TEST(PolicyCompiler, FeatureLevels) {
    struct Case {
        const char* why;
        const char* text;
        int all, placement, deprecated;
    } cases[] = {
        {"nothing raised", "RULE 'a' DELETE", 310, 310, 0},
        {"LIST statement", "RULE 'a' LIST 'l'", 320, 310, 0},
        {"SNAP_NAME in an expression", "RULE 'a' DELETE WHERE SNAP_NAME = 'x'", 422, 310, 0},
        {"MODE in an expression", "RULE 'a' DELETE WHERE MODE = 'x'", 322, 310, 0},
        {"MISC_ATTRIBUTES", "RULE 'a' DELETE WHERE MISC_ATTRIBUTES LIKE '%X%'", 320, 310, 0},
        {"a float literal as a number", "RULE 'a' LIST 'l' THRESHOLD(1e1)", 411, 411, 0},
        {"OPTS in SET POOL", "RULE 'a' SET POOL 'p' OPTS 'o'", 340, 340, 0},
        {"LIMIT in SET POOL", "RULE 'a' SET POOL 'p' LIMIT(5)", 320, 320, 0},
        {"EXCLUDE as the pool", "RULE 'a' SET POOL EXCLUDE", 411, 411, 0},
        {"empty pool name", "RULE 'a' SET POOL ''", 310, 310, 1},
        {"MIGRATE by COMPRESS alone", "RULE 'a' MIGRATE COMPRESS 'z'", 412, 310, 0},
        {"SHOW in DELETE", "RULE 'a' DELETE SHOW(1)", 320, 310, 0},
        {"ACTION in DELETE", "RULE 'a' DELETE ACTION(1)", 411, 310, 0},
        {"DIRECTORIES_PLUS in EXCLUDE", "RULE 'a' EXCLUDE DIRECTORIES_PLUS", 411, 310, 0},
        {"three thresholds", "RULE 'a' LIST 'l' THRESHOLD(9,8,7)", 320, 310, 0},
        {"SIZE expression", "RULE 'a' DELETE SIZE(1)", 322, 310, 0},
        {"external ESCAPE", "RULE 'a' EXTERNAL POOL 'x' ESCAPE '%'", 350, 310, 0},
        {"parenthesised string", "RULE 'a' EXTERNAL POOL 'x' EXEC('y')", 340, 340, 0},
        {"parenthesised size", "RULE 'a' EXTERNAL POOL 'x' SIZE(5)", 340, 340, 0},
        {"EVENT statement", "RULE 'a' EVENT 'OPEN'", 420, 420, 0},
        {"SET SNAP_POOL", "RULE 'a' SET SNAP_POOL 'p'", 422, 310, 0},
        {"RESTORE EXCLUDE", "RULE 'a' RESTORE EXCLUDE", 411, 411, 0},
        {"GROUP POOL", "RULE 'a' GROUP POOL 'g' IS 'x'", 350, 310, 0},
        {"SET ENCRYPTION", "RULE 'a' SET ENCRYPTION 's'", 355, 355, 0},
        {"CHANGE ENCRYPTION", "RULE 'a' CHANGE ENCRYPTION KEYS EXCLUDE", 355, 310, 0},
        {"ACTION in SET POOL", "RULE 'a' SET POOL 'p' ACTION(1)", 411, 411, 0},
    };
    // Each text has one rule, so a level can be blamed on one feature. The names are in single
    // quotes because an unquoted name would raise placement to 320 by itself.
    for (const Case& c : cases) {
        Compiled p(c.text);
        ASSERT_EQ(0, p.rc) << c.why << "\n" << p.errors();
        EXPECT_EQ(c.all, p.pkg->flevelAllRules()) << c.why;
        EXPECT_EQ(c.placement, p.pkg->flevelStgPoolRules()) << c.why;
        EXPECT_EQ(c.deprecated, p.pkg->flevelDeprecate()) << c.why;
    }
}

// An empty pool name gives a warning and not an error: the compile succeeds and the rule is kept.
// The message has the form of an error line but is read through getWarnings.
TEST(PolicyCompiler, EmptyPoolNameWarns) {
    Compiled p("/* one */\n/* two */\nRULE 'a' SET POOL '' WHERE TRUE", 2);
    ASSERT_EQ(0, p.rc) << p.errors();
    EXPECT_EQ(1, p.rules().rules(pcRules::SetPoolRules).count());
    const std::string w = p.pkg->getWarnings().c_str();
    EXPECT_NE(std::string::npos, w.find("PCSQLERR: An empty string '' is not allowed in this context.\n"))
        << w;
    EXPECT_NE(std::string::npos, w.find("PCSQLCTX: at line 3 of 3: ")) << "not lowered: " << w;
}

TEST(PolicyCompiler, ErrorLines) {
    struct Case {
        const char* why;
        // This is a std::string because one case contains NUL bytes, where a plain C string would
        // end at the first. That case is built with length 21, which takes in the literal's own
        // terminator as well.
        std::string text;
        int lineOffset;
        const char* lines;
    } cases[] = {
        {"an unknown column in WHERE is marked in the policy text",
         "RULE 'a' DELETE\nRULE 'b' DELETE WHERE NAME = 'x' AND NOCOLUMN > 1\n", 0,
         "PCSQLERR: 'NOCOLUMN' is an unsupported or unknown attribute or variable name in this "
         "context.\nPCSQLCTX: at line 2 of 2: RULE 'b' DELETE WHERE NAME = 'x' AND {{{NOCOLUMN}}} "
         "> 1\n"},
        {"an unknown function at the first character of WEIGHT",
         "RULE 'a' DELETE WEIGHT(nofn(FILE_SIZE))", 0,
         "PCSQLERR: The reference 'NOFN' is an unknown SQL scalar function name.\n"
         "PCSQLCTX: at line 1 of 1: RULE 'a' DELETE WEIGHT({{{nofn}}}(FILE_SIZE))\n"},
        {"trailing NUL bytes do not count", std::string("RULE\nRULE\rX DELETE\0\0", 21), 0,
         "PCSQLERR: The RULE key word appears unexpectedly. Some rule, clause or expression in "
         "a preceeding line is likely incomplete.\nPCSQLCTX: at line 2 of 3: {{{RULE}}}\n"},
        {"the line offset lowers both numbers", "\n\n\nRULE MIGRATE", 3,
         "PCSQLERR: This 'MIGRATE' rule is missing a TO POOL required clause.\n"
         "PCSQLCTX: at line 1 of 1: RULE {{{MIGRATE}}}\n"},
        {"a rule cut off at the end", "RULE 'a' DELETE WHERE", 0,
         "PCSQLERR: The SQL statement is incomplete; additional tokens are required.\n"
         "PCSQLCTX: at line 1 of 1: RULE 'a' DELETE WHERE{{{}}}\n"},
        {"a three-part name between complete rules",
         "RULE 'a' DELETE\na.b.c\nRULE 'b' DELETE\n", 0,
         "PCSQLERR: Unexpected SQL identifier token - 'A.B.C'.\n"
         "PCSQLCTX: at line 2 of 3: {{{a.b.c}}}\n"},
    };
    for (const Case& c : cases) {
        Compiled p(c.text, c.lineOffset);
        EXPECT_EQ(-1, p.rc) << c.why;
        // The whole error text is compared, so a second report for the same mistake would fail the
        // test too.
        EXPECT_EQ(c.lines, p.errors()) << c.why;
        // A failed compile leaves no lists at all, even when complete rules stand before the
        // error, as 'a' does in the first case. Callers can't end up with half a policy.
        EXPECT_EQ(0, p.rules().ruleLists().count()) << c.why;
    }
}

TEST(PolicyCompiler, DeepNesting) {
    // Puts n pairs of brackets round one comparison; for n = 2 the condition is ((1 = 1)).
    auto nested = [](int n) {
        return "RULE 'a' DELETE WHERE " + std::string(size_t(n), '(') + "1 = 1" +
               std::string(size_t(n), ')');
    };
    Compiled deep(nested(500));
    EXPECT_EQ(0, deep.rc) << deep.errors().substr(0, 200);
    // The second depth is far beyond what the parser's stack accepts. The point is that the
    // compile comes back with a code and doesn't exhaust the stack of the process.
    Compiled tooDeep(nested(20000));
    EXPECT_EQ(-1, tooDeep.rc);
    EXPECT_EQ(-306, tooDeep.code()) << "the stack limit is a syntax error at the current token";
}

// A file that can't be read gives the positive system error number, 2 for a missing file, where a
// policy that doesn't compile gives -1. A caller can tell the two apart by the sign.
TEST(PolicyCompiler, FileErrors) {
    pcRulesPkg pkg;
    const int rc = pkg.loadRulesFromFile("/nonexistent/policy");
    EXPECT_EQ(2, rc);
    EXPECT_STREQ("Error (2) reading policy text from: /nonexistent/policy\n", pkg.errMsgBuf());
    // The information text is filled first so that the clearing has something to remove from both
    // buffers. Afterwards both read as null again and not as empty strings.
    pkg.infMsgAppend("i");
    pkg.clearMsgBufs();
    EXPECT_EQ(nullptr, pkg.errMsgBuf());
    EXPECT_EQ(nullptr, pkg.infMsgBuf());
    fcString more("x");
    // Appending returns the text collected so far and not just the new part. The two calls use the
    // C string and the fcString form, and both add to the same text.
    EXPECT_STREQ("a", pkg.errMsgAppend("a").c_str());
    EXPECT_STREQ("ax", pkg.errMsgAppend(more).c_str());
}

// The rules are written out from their compiled form and not copied from the text: LIMIT(5) comes
// back with six decimals, the unnamed rule has no name, and each rule gets its own line. The
// return value is the placement level, raised to 320 by LIMIT.
TEST(PolicyCompiler, StgPoolRulesPrinted) {
    Compiled p("RULE 'a' SET POOL 'p' LIMIT(5) WHERE NAME = 'x' RULE SET POOL 'q'");
    ASSERT_EQ(0, p.rc) << p.errors();
    fcString out;
    EXPECT_EQ(320, p.pkg->appendStgPoolRules(out));
    EXPECT_STREQ("RULE 'a' SET POOL 'p' LIMIT(5.000000) WHERE NAME = 'x'\nRULE SET POOL 'q'\n",
                 out.c_str());
}

// Every helper and slip worker compiles the policy on a thread of its own.
TEST(PolicyCompiler, CompilesOnSeveralThreadsAtOnce) {
    // This is called once before the threads start, whereas the other tests call it for each
    // compile. The threads then share just the constant text and the counter.
    sqlxfuns_use(nullptr);
    const std::string text =
        "RULE 'm' MIGRATE FROM POOL 'a' WEIGHT(FILE_SIZE) TO POOL 'b' WHERE NAME LIKE '%.c'\n"
        "RULE 'e' EVENT 'OPEN' WHERE FILE_SIZE > 1\n";
    // The threads count their successes and leave the check to the main thread. The counter is
    // atomic because all four increase it.
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++)
        threads.emplace_back([&] {
            for (int i = 0; i < 10; i++) {
                // A new package for each round means that no compiled state is shared between
                // threads or carried over from the round before.
                pcRulesPkg pkg;
                // A round counts when the compile succeeds and there is exactly one list. The
                // MIGRATE rule makes that list, and the EVENT rule goes into a partition and adds
                // none.
                if (pkg.loadRulesFromString(text.data(), int(text.size()), 0) == 0 &&
                    pkg.rules().ruleLists().count() == 1)
                    good++;
            }
        });
    // The threads hold references to locals of this test, so they have to be joined before it
    // ends, and before the counter is read. Four threads with ten rounds each give 40.
    for (auto& t : threads) t.join();
    EXPECT_EQ(40, good.load());
}

}  // namespace
