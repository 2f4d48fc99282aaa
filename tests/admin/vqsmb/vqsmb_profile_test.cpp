// ctest-label: smb
// The older build's pure pieces, in a program that selects its profile:
// FLOAT values, the value-type numbers traces print, the plain -Y form,
// the usage texts and the field of an export-services line.
#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <string>

#include "admin/vqsmb/vqsmb.h"
#include "admin/vqutils/vqcmd.h"
#include "admin/vqutils/vqprofile.h"
#include "admin/vqutils/vqtable.h"
#include "admin/vqutils/vqtext.h"

// Fixes one profile for the whole program, and the tests then check how the vqutils and qzsmb
// functions behave under it. The first test confirms the choice through vqLegacy() and
// vqProfile(); the expected numbers, FLOAT rules and output form of the later ones are those of
// this profile. Most tests walk a table whose rows carry a reason that is printed on failure.
// Options are built with null pointers in place of other objects, and printed output is caught by
// captured(), which redirects std::cout for one call.
const VqProfile vqProgramProfile = vqOlderBuildProfile;

namespace {

TEST(OlderBuildProfile, IsSelectedByTheProgram) {
    EXPECT_TRUE(vqLegacy());
    EXPECT_STREQ(vqProfile().version, "vqutils: 4.2.4-0.002");
    EXPECT_FALSE(vqProfile().functionTrace);
}

struct FloatCase {
    const char* reason;
    const char* text;
    bool ok;
};

TEST(OlderBuildProfile, FloatValues) {
    // The checks fit a text judged with its point taken out: 1.05 becomes 105 and .5 becomes 5,
    // which are accepted, while 0.5 becomes 05 and is refused for its leading zero. A lone point
    // leaves nothing and is refused like empty text. One sign in front is allowed.
    const FloatCase cases[] = {
        {"a fraction", "1.5", true},
        {"no integer part", ".5", true},
        {"no fraction part", "12.", true},
        {"an integer", "3", true},
        {"a leading zero in the fraction", "1.05", true},
        {"two points", "1.2.3", false},
        {"a leading zero once the point is gone", "0.5", false},
        {"a comma", "3,5", false},
        {"a lone point", ".", false},
        {"empty", "", false},
        {"a sign", "-1.5", true},
        {"letters", "1.a", false},
    };
    for (const FloatCase& c : cases) EXPECT_EQ(isFloat(c.text), c.ok) << c.reason << ": " << c.text;
}

TEST(OlderBuildProfile, ValueTypeNumbersOfThisBuild) {
    // toString gives the number as text, not the name of the type. The numbers run from 0 to 14
    // without a gap, so a type inserted or moved within the enumeration shows up here.
    const std::pair<VqCmd::valueType, const char*> cases[] = {
        {VqCmd::NO, "0"},          {VqCmd::ANY, "1"},          {VqCmd::INT, "2"},       {VqCmd::FLOAT, "3"},
        {VqCmd::ALPHA, "4"},       {VqCmd::IP, "5"},           {VqCmd::EMAIL, "6"},     {VqCmd::COUNTRY_CODE, "7"},
        {VqCmd::TOKEN, "8"},       {VqCmd::TOKEN_OPTION, "9"}, {VqCmd::TOKEN_AS_TYPE, "10"}, {VqCmd::NODE, "11"},
        {VqCmd::ZEX_NODE, "12"},   {VqCmd::NO_VALIDATION, "13"}, {VqCmd::EXCLUSIV_CHAR, "14"},
    };
    for (const auto& c : cases) EXPECT_EQ(toString(c.first), c.second) << int(c.first);
}

// The meaning of tokens depends on the type: the permitted words for TOKEN_OPTION, the forbidden
// characters for EXCLUSIV_CHAR, the name of another type for TOKEN_AS_TYPE. The other types in the
// table leave it empty.
struct TypeCase {
    const char* reason;
    VqCmd::valueType type;
    const char* tokens;
    const char* value;
    bool ok;
};

// The value rules that need no cluster: an option of each type checks a value.
TEST(OlderBuildProfile, ValueTypeRules) {
    // Several rules look at form only. An IP needs four parts, but 256 is accepted in one of them,
    // and an EMAIL needs something before the at sign, but no point after it.
    const TypeCase cases[] = {
        {"FLOAT with a point", VqCmd::FLOAT, "", "1.5", true},
        {"FLOAT with two points", VqCmd::FLOAT, "", "1.2.3", false},
        {"INT", VqCmd::INT, "", "42", true},
        {"INT with a point", VqCmd::INT, "", "4.2", false},
        {"IP above 255 in a part", VqCmd::IP, "", "10.0.0.256", true},
        {"IP of three parts", VqCmd::IP, "", "10.0.0", false},
        {"EMAIL", VqCmd::EMAIL, "", "a@b", true},
        {"EMAIL starting with the at sign", VqCmd::EMAIL, "", "@b", false},
        {"COUNTRY_CODE", VqCmd::COUNTRY_CODE, "", "DE", true},
        {"COUNTRY_CODE in lower case", VqCmd::COUNTRY_CODE, "", "de", false},
        {"TOKEN_OPTION may be empty", VqCmd::TOKEN_OPTION, "on | off", "", true},
        {"EXCLUSIV_CHAR clean", VqCmd::EXCLUSIV_CHAR, ",;", "share1", true},
        {"EXCLUSIV_CHAR with an excluded character", VqCmd::EXCLUSIV_CHAR, ",;", "a,b", false},
        {"TOKEN_AS_TYPE FLOAT checks as FLOAT", VqCmd::TOKEN_AS_TYPE, "FLOAT", ".5", true},
        {"TOKEN_AS_TYPE FLOAT refuses 0.5", VqCmd::TOKEN_AS_TYPE, "FLOAT", "0.5", false},
        {"ANY", VqCmd::ANY, "", "anything at all", true},
    };
    for (const TypeCase& c : cases) {
        VqOption option(nullptr, "--v", c.type, false, c.tokens, nullptr, 0);
        std::string value = c.value;
        EXPECT_EQ(option.checkArgType(value), c.ok) << c.reason;
    }
}

TEST(OlderBuildProfile, TypeTextsAndValues) {
    VqOption floating(nullptr, "--v", VqCmd::FLOAT, false, "", nullptr, 0);
    EXPECT_EQ(floating.getTypeStrg(), "FLOAT");
    // hasValue has three answers: 0 when no value follows, 1 when one may follow and 2 when one
    // must. Testing it as a bool would merge the last two.
    EXPECT_EQ(floating.hasValue(), 2);
    VqOption optional(nullptr, "--v", VqCmd::TOKEN_OPTION, false, "on | off", nullptr, 0);
    EXPECT_EQ(optional.hasValue(), 1) << "only TOKEN_OPTION takes an optional value";
    VqOption none(nullptr, "--v", VqCmd::NO, false, "", nullptr, 0);
    EXPECT_EQ(none.hasValue(), 0);
    // NO_VALIDATION has no type text of its own and gets the one for unknown types.
    VqOption unchecked(nullptr, "--v", VqCmd::NO_VALIDATION, false, "", nullptr, 0);
    EXPECT_EQ(unchecked.getTypeStrg(), "UNKNOWN");
    EXPECT_EQ(VqCmd::missingArgText(), "Missing argument. ");
}

std::string captured(const VqRows& rows) {
    std::ostringstream out;
    // Only output written through std::cout is caught this way; C stdio would go past it.
    std::streambuf* old = std::cout.rdbuf(out.rdbuf());
    machineReadableOutput("qzsmb", "export", "list", rows);
    // The old buffer has to be back before out is destroyed, or std::cout would keep a pointer to
    // a dead buffer.
    std::cout.rdbuf(old);
    return out.str();
}

TEST(OlderBuildProfile, PlainMachineReadableOutput) {
    EXPECT_EQ(captured({{"name", "path"}}), "") << "a header alone prints nothing";
    // Command and verb are joined to "exportList", and the whole output is framed by an empty line
    // before and after. "a:b" and "50%" keep their characters instead of becoming %3A and %25.
    EXPECT_EQ(captured({{"name", "path"}, {"a:b", "50%"}}),
              "\nqzsmb:exportList:HEADER:version:reserved:reserved:name:path:\n"
              "qzsmb:exportList:0:1:::a:b:50%:\n\n")
        << "cells are written as they are";
}

TEST(OlderBuildProfile, UsageTextsNameTheProgram) {
    EXPECT_EQ(configHelp(), "Usage:\n\tqzsmb config change\tChange SMB configuration.\n"
                            "\tqzsmb config list\tList SMB configuration.\n");
    // A "%s" left in the text would mean that the program name had not been filled in.
    EXPECT_EQ(qzsmbHelp().find("%s"), std::string::npos);
    EXPECT_NE(exportaclHelp().find("\tqzsmb exportacl delete\tDelete SMB export ACLs.\n"), std::string::npos);
    EXPECT_NE(exportHelp().find("\tqzsmb export remove\tRemove SMB exports.\n"), std::string::npos);
}

struct FieldCase {
    const char* reason;
    const char* line;
    const char* node;
};

TEST(OlderBuildProfile, ExportServicesLineField) {
    // The last two characters, normally ":" and a newline, are set aside, and the result is what
    // follows the last colon before them. For "yes:nodeA:\n" that is nodeA. Without the newline
    // the two characters are "A:", which leaves "node". When no colon remains, as in "a:\n", the
    // result is empty.
    const FieldCase cases[] = {
        {"the last field before \":\" and a newline", "qzzex:service:0:1:::nodeA:SMB:running:yes:nodeA:\n", "nodeA"},
        {"no \":\" before the last two characters", "nodeA\n", ""},
        {"the field would be empty", "SMB:running:yes::\n", ""},
        {"too short to hold a field", ":\n", ""},
        {"empty", "", ""},
        {"three characters", "a:\n", ""},
        {"no newline: the arithmetic takes one character less", "x:SMB:running:yes:nodeA:", "node"},
    };
    for (const FieldCase& c : cases) EXPECT_EQ(backwardSearchField(c.line), c.node) << c.reason;
}

}  // namespace
