// ctest-label: cmd
// Audit records: masking of password values, the record text and its cut,
// and the two text-to-enumeration helpers.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>
#include <vector>

#include "cfgmgr/qzCliAudit.h"

namespace {

// The mask is five asterisks whatever the length of the value, so the record does not reveal it.
// The word after a password option is taken as its value even if it looks like an option: in
// "--pwd --pwd c" the second word is masked and "c" stays. Only a line with such an option is
// rebuilt with single blanks. The bytes E2 80 90 are the UTF-8 form of the hyphen U+2010.
TEST(AuditMask, PasswordValues) {
    struct Case {
        const char* name;
        std::string line;
        std::string expect;
    } cases[] = {
        {"no option: unchanged, blanks kept", "wqchfs  fs1 -Q yes", "wqchfs  fs1 -Q yes"},
        {"value masked, option kept", "wqx --password secret -v", "wqx --password ***** -v"},
        {"every occurrence", "wqx --pw a --pw b", "wqx --pw ***** --pw *****"},
        {"a masked word triggers nothing", "wqx --pwd --pwd c", "wqx --pwd ***** c"},
        {"runs of blanks become one", "wqx  --db-password   s  t ", "wqx --db-password ***** t"},
        {"attached value masked", "wqx --password=s --pwd=", "wqx --password=***** --pwd=*****"},
        {"a longer option is not a password option", "wqx --passwords x", "wqx --passwords x"},
        {"ASCII swift option", "wqx --swift-password s", "wqx --swift-password *****"},
        {"typographic hyphens", "wqx \xE2\x80\x90\xE2\x80\x90swift\xE2\x80\x90password s",
         "wqx \xE2\x80\x90\xE2\x80\x90swift\xE2\x80\x90password *****"},
    };
    for (const Case& c : cases) EXPECT_EQ(maskPasswords(c.line), c.expect) << c.name;
}

// Here the word limits are known, so "a b c" is masked as one value, whereas in a plain line only
// the first blank-separated word after the option is replaced. An option at the end of the vector
// has no value, and nothing is added for it.
TEST(AuditMask, ArgumentVector) {
    struct Case {
        const char* name;
        std::vector<const char*> args;
        std::vector<std::string> expect;
    } cases[] = {
        {"value with blanks masked whole", {"wqx", "--password", "a b c", "-v"},
         {"wqx", "--password", "*****", "-v"}},
        {"attached value", {"wqx", "--db-password=se cret"}, {"wqx", "--db-password=*****"}},
        {"repeated options", {"wqx", "--pw", "a", "--pw=b", "--pw", "c"},
         {"wqx", "--pw", "*****", "--pw=*****", "--pw", "*****"}},
        {"a replaced word triggers nothing", {"wqx", "--pwd", "--pwd", "c"},
         {"wqx", "--pwd", "*****", "c"}},
        {"option last", {"wqx", "--password"}, {"wqx", "--password"}},
        {"typographic hyphens, attached",
         {"wqx", "\xE2\x80\x90\xE2\x80\x90swift\xE2\x80\x90password=s"},
         {"wqx", "\xE2\x80\x90\xE2\x80\x90swift\xE2\x80\x90password=*****"}},
        {"ASCII swift option", {"wqx", "--swift-password", "s"}, {"wqx", "--swift-password", "*****"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(maskPasswordArgs(int(c.args.size()), c.args.data()), c.expect) << c.name;
}

TEST(AuditRecord, TextCutAndRefusals) {
    // Removed first, because a value inherited from the environment would change the record text
    // checked below.
    unsetenv("VORQ_GUI_USER");
    std::string rec;
    ASSERT_EQ(createAuditMsg(EXIT, CHANGE, "wqchfs fs1 -Q yes", 0, &rec), 0);
    EXPECT_NE(rec.find(" [EXIT, CHANGE] 'wqchfs fs1 -Q yes' RC=0"), std::string::npos) << rec;
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test.
    EXPECT_EQ(rec.rfind("CLI ", 0), 0u);
    ASSERT_EQ(createAuditMsg(ENTRY, READ, std::string(2000, 'x'), 5, &rec), 0);
    // The record is cut to 1024 characters in total. The return code stands after the command
    // text, so with 2000 characters of command it falls off the end.
    EXPECT_EQ(rec.size(), 1024u);
    EXPECT_EQ(rec.find("RC="), std::string::npos);
    // READ is an action, not an ENTRY or EXIT record type, and is refused with 1, as is an invalid
    // action. Empty text gives 3 and a null result pointer 4.
    EXPECT_EQ(createAuditMsg(READ, CHANGE, "x", 0, &rec), 1);
    EXPECT_EQ(createAuditMsg(EXIT, AUDIT_INVALID, "x", 0, &rec), 1);
    EXPECT_EQ(createAuditMsg(EXIT, CHANGE, "", 0, &rec), 3);
    EXPECT_EQ(createAuditMsg(EXIT, CHANGE, "x", 0, nullptr), 4);
    // Set but empty is not the same as unset: the record then carries INVALID_GUI_USER in front of
    // the bracket.
    setenv("VORQ_GUI_USER", "", 1);
    ASSERT_EQ(createAuditMsg(EXIT, CHANGE, "x", 0, &rec), 0);
    EXPECT_NE(rec.find("INVALID_GUI_USER [EXIT"), std::string::npos) << rec;
    unsetenv("VORQ_GUI_USER");
}

// An audit type needs the whole name, in any letter case, so "ENTRYX" is invalid. A severity
// accepts a prefix as long as it fits one name only.
TEST(AuditEnums, FromText) {
    EXPECT_EQ(stringToAuditType("exit"), EXIT);
    EXPECT_EQ(stringToAuditType("Change"), CHANGE);
    EXPECT_EQ(stringToAuditType(""), AUDIT_INVALID);
    EXPECT_EQ(stringToAuditType(nullptr), AUDIT_INVALID);
    EXPECT_EQ(stringToAuditType("ENTRYX"), AUDIT_INVALID);
    EXPECT_EQ(stringToMsgSev("inf"), MsgSevInformational);
    EXPECT_EQ(stringToMsgSev("DEB"), MsgSevDebug);
    EXPECT_EQ(stringToMsgSev("e"), MsgSevUndefined);  // emergency and error
    EXPECT_EQ(stringToMsgSev(""), MsgSevUndefined);
    EXPECT_EQ(stringToMsgSev("xyz"), MsgSevUndefined);
}

}  // namespace
