// ctest-label: pc
// The rule classes: their types and the fixed settings of each constructor,
// printing SET POOL rules back, attaching an encryption policy once, and the
// event-name table in both directions.
#include "pc/pcrule.h"

#include <gtest/gtest.h>

#include <memory>

#include "pc/lweevent.h"

namespace {

// Builds one rule of nearly every class and checks what its constructor fixes by itself as against
// what it takes from its arguments. Five rules share a table of common settings; the others are
// checked one by one below it. A changed default in a constructor shows up here first.
TEST(RuleClasses, TypesAndFixedSettings) {
    pcRuleName name("n");
    pcMigrateRule mig(&name, "to", -1.0, nullptr, nullptr, nullptr, -1, -1, nullptr, "from", "",
                      -1.0, -1.0, -1.0, nullptr, "", nullptr, nullptr);
    pcDeleteRule del(&name, true, nullptr, nullptr, nullptr, nullptr, nullptr, 90, 80, -1,
                     nullptr, nullptr, nullptr, nullptr);
    pcExcludeRule exc(&name, false, nullptr, nullptr, nullptr, nullptr, nullptr);
    pcListRule list(&name, "l", true, false, nullptr, nullptr, nullptr, nullptr, nullptr, -1,
                    -1, -1, nullptr, "lab", nullptr, nullptr);
    pcEncryptChangeRule change(&name, nullptr, nullptr, nullptr, nullptr, "k1", "k2", nullptr,
                               nullptr, nullptr, false, true);
    struct Case {
        const char* why;
        // A reference, so the rule is neither copied nor sliced and its own class answers
        // ruleType(). All five rules bind to it, so each must be a pcMigrateRule or derive from
        // it, and must outlive the table.
        const pcMigrateRule& rule;
        RuleType type;
        double limit;
        double high;
        int kind;
        bool exclude;
        const char* target;
    } cases[] = {
        {"MIGRATE keeps its LIMIT of -1", mig, MigrateRuleType, -1.0, -1.0, 6, false, "to"},
        {"DELETE has limit 0 and no target", del, DeleteRuleType, 0.0, 90.0, 6, false, ""},
        {"EXCLUDE excludes, thresholds -1", exc, ExcludeRuleType, 0.0, -1.0, 6, true, ""},
        {"LIST is of kind 5", list, ListRuleType, 0.0, -1.0, 5, true, "l"},
        {"CHANGE ENCRYPTION thresholds are 0, target its TO key", change, EncryptChangeRuleType,
         0.0, 0.0, 8, false, "k2"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.type, c.rule.ruleType()) << c.why;
        EXPECT_EQ(c.limit, c.rule.limit()) << c.why;
        EXPECT_EQ(c.high, c.rule.threshHigh()) << c.why;
        EXPECT_EQ(c.kind, c.rule.candidateKind) << c.why;
        EXPECT_EQ(c.exclude, c.rule.excludeFlag()) << c.why;
        EXPECT_STREQ(c.target, c.rule.targetName().c_str()) << c.why;
        // No constructor argument sets the rule number or the list index, so a new rule starts
        // with -1 in both and with no errors counted.
        EXPECT_EQ(-1, c.rule.ruleNumber) << c.why;
        EXPECT_EQ(-1, c.rule.listIndex) << c.why;
        EXPECT_EQ(-1, c.rule.occupancyType) << c.why;
        EXPECT_EQ(0, c.rule.errorCount) << c.why;
    }
    // The high threshold is in the table; these two complete the set. Zero differs from the -1
    // that EXCLUDE and LIST report for the high one.
    EXPECT_EQ(0.0, change.threshLow());
    EXPECT_EQ(0.0, change.threshPremigrate());
    EXPECT_STREQ("k1", change.fromKey().c_str());
    EXPECT_TRUE(change.directoriesPlus());
    EXPECT_EQ(-1, del.dataReplicas());
    EXPECT_STREQ("lab", list.showLabel().c_str());
    EXPECT_STREQ("", del.showLabel().c_str()) << "a null text is empty";

    // From here on the rule names are null, which must be accepted: the name text then reads as an
    // empty string, not as a null pointer.
    pcRestoreRule restore(nullptr, nullptr, nullptr, nullptr, nullptr, -1, -1, -1.0, nullptr);
    EXPECT_EQ(RestoreRuleType, restore.ruleType());
    EXPECT_STREQ("", restore.ruleNameText());
    pcSnapPoolRule snap(nullptr, "p", nullptr, nullptr, nullptr, -1, -1, -1.0, nullptr);
    EXPECT_EQ(SnapPoolRuleType, snap.ruleType());
    pcExternalPoolRule ext(nullptr, "x", "/bin/x", nullptr, nullptr, 0.0);
    EXPECT_EQ(ExternalPoolRuleType, ext.ruleType());
    pcExternalListRule extList(nullptr, "x", nullptr, nullptr, nullptr, 2, 0.0);
    EXPECT_EQ(ExternalListRuleType, extList.ruleType());
    // The 2 comes from the constructor call, unlike the -1 of the rules in the table.
    EXPECT_EQ(2, extList.occupancyType());
    pcGroupPoolRule group(nullptr, "g", nullptr);
    EXPECT_EQ(GroupPoolRuleType, group.ruleType());
    pcEventRule event(nullptr, "OPEN", false, nullptr, nullptr, nullptr, nullptr, nullptr,
                      nullptr, nullptr, nullptr);
    EXPECT_EQ(EventRuleType, event.ruleType());
    EXPECT_EQ(-1, event.eventRuleNumber);
    EXPECT_STREQ("", event.partitionName().c_str());
    pcERPartition part(nullptr, "p", 0.0, false);
    EXPECT_EQ(PartitionRuleType, part.ruleType());
    // A new partition has no list for any event asked about here: 1 is OPEN, a real event number,
    // while 17 is one past the highest number, 16, and must also give null.
    EXPECT_EQ(nullptr, part.eventList(1));
    EXPECT_EQ(nullptr, part.eventList(17));
}

// The choice rule keeps one index per listed name, -1 until it is set. With two names the valid
// positions are 0 and 1: writing 7 at position 1 is kept, while position 5 is ignored on write and
// reads as -1. A null name list counts as empty.
TEST(RuleClasses, EncryptionChoiceIndexes) {
    pcObjIdList names;
    pcRuleName a("a"), b("b");
    names.append(&a);
    names.append(&b);
    pcEncryptChoiceRule choice(nullptr, &names, nullptr, nullptr, nullptr);
    EXPECT_EQ(EncryptChoiceRuleType, choice.ruleType());
    EXPECT_EQ(2, choice.specCount());
    EXPECT_EQ(-1, choice.specIndex(0));
    choice.setSpecIndex(1, 7);
    choice.setSpecIndex(5, 9);  // ignored
    EXPECT_EQ(7, choice.specIndex(1));
    EXPECT_EQ(-1, choice.specIndex(5));
    EXPECT_EQ(-1, choice.limit());
    pcEncryptChoiceRule none(nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(0, none.specCount());
    EXPECT_EQ(-1, none.specIndex(0));
}

TEST(RuleClasses, EncryptionPolicyAttachesOnce) {
    pcEncryptSpecRule spec(nullptr, "s", "A", nullptr, nullptr, nullptr);
    EXPECT_EQ(EncryptSpecRuleType, spec.ruleType());
    // These addresses point at no object, so they may only be stored and compared. A rule that
    // read its policy, or deleted it on destruction, would crash this test.
    const auto* first = reinterpret_cast<const pcEncryptionPolicy*>(0x10);
    const auto* second = reinterpret_cast<const pcEncryptionPolicy*>(0x20);
    EXPECT_EQ(0, spec.setEncryptionPolicy(first));
    // A second attach is refused with -1 and leaves the first policy in place, even though the
    // pointer differs.
    EXPECT_EQ(-1, spec.setEncryptionPolicy(second));
    EXPECT_EQ(first, spec.encryptionPolicy());
}

// Checks the printed text and the number appendRuleStr returns, which depends on the clauses
// present. A count or limit of -1 leaves its clause out: data 2 with meta -1 prints REPLICATE(2),
// while 1 and 2 print REPLICATE(1,2). The WHERE text goes in as given, before the closing newline.
// In the last row OPTS gives 340 although LIMIT is printed too.
TEST(RuleClasses, SetPoolPrintedBack) {
    pcRuleName named("r1"), empty("");
    pcRuleName fs1("fs1"), fs2("fs2");
    pcObjIdList filesets;
    filesets.append(&fs1);
    filesets.append(&fs2);
    struct Case {
        const char* why;
        const pcRuleName* name;
        const pcObjIdList* filesets;
        int data, meta;
        double limit;
        const char* opts;
        const char* where;
        const char* text;
        int level;
    } cases[] = {
        {"no name, nothing else", nullptr, nullptr, -1, -1, -1.0, nullptr, "",
         "RULE SET POOL 'p'\n", 310},
        {"an empty name is not printed", &empty, nullptr, -1, -1, -1.0, nullptr, "",
         "RULE SET POOL 'p'\n", 310},
        {"one replica count alone", &named, nullptr, 2, -1, -1.0, nullptr, "",
         "RULE 'r1' SET POOL 'p' REPLICATE(2)\n", 310},
        {"LIMIT with six decimals", &named, &filesets, 1, 2, 50.0, nullptr, "WHERE TRUE",
         "RULE 'r1' SET POOL 'p' FOR FILESET('fs1','fs2') REPLICATE(1,2) LIMIT(50.000000) WHERE TRUE\n",
         320},
        {"OPTS wins over LIMIT", &named, nullptr, -1, -1, 10.0, "o", "",
         "RULE 'r1' SET POOL 'p' LIMIT(10.000000) OPTS 'o'\n", 340},
    };
    for (const Case& c : cases) {
        pcStgPoolRule rule(c.name, "p", c.filesets, nullptr, c.where, nullptr, c.data, c.meta,
                           c.limit, c.opts);
        // A new string for every case, since the call appends and the whole text is compared.
        fcString out;
        EXPECT_EQ(c.level, rule.appendRuleStr(out)) << c.why;
        EXPECT_STREQ(c.text, out.c_str()) << c.why;
        EXPECT_EQ(StgPoolRuleType, rule.ruleType());
    }
}

// Each name must map to its number and back. Numbers do not follow the row order, so a row cannot
// be found from its number by position: OPEN_READ has number 14 but sits at index 8.
TEST(EventNames, BothDirections) {
    struct Case {
        const char* name;
        int number;
    } cases[] = {
        {"OPEN", 1},       {"CLOSE", 2},         {"READ", 3},        {"WRITE", 4},
        {"DESTROY", 5},    {"FILE_EVICT", 6},    {"BUFFER_FLUSH", 7}, {"POOL_THRESHOLD", 8},
        {"OPEN_READ", 14}, {"OPEN_WRITE", 15},   {"DATA", 9},        {"RENAME", 10},
        {"UNLINK", 11},    {"RMDIR", 12},        {"POOLCHANGE", 16}, {"EVALUATE", 13},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.number, Lwe_Event::eventNametoType(c.name)) << c.name;
        EXPECT_STREQ(c.name, Lwe_Event::eventTypetoName(c.number)) << c.number;
    }
    // 0 stands for an unknown name, so no event may use it as its number. The whole name has to
    // match: OPENX is not taken for OPEN, and null is accepted as unknown.
    EXPECT_EQ(0, Lwe_Event::eventNametoType("open")) << "names are case-sensitive";
    EXPECT_EQ(0, Lwe_Event::eventNametoType("OPENX"));
    EXPECT_EQ(0, Lwe_Event::eventNametoType(nullptr));
    EXPECT_EQ(nullptr, Lwe_Event::eventTypetoName(0));
    EXPECT_EQ(nullptr, Lwe_Event::eventTypetoName(17));
    EXPECT_STREQ("OPEN_READ", Lwe_Event::table[8].name) << "row 9 holds number 14";
    // Sixteen events fill indexes 0 to 15, and the null name after them marks the end of the
    // table; a new event has to go before it.
    EXPECT_EQ(nullptr, Lwe_Event::table[16].name);
}

}  // namespace
