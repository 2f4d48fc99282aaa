// ctest-label: vq.unit
// Option definitions on their own: type texts, whether a value follows, the
// description line, token-as-type mapping and the order by name.
#include <gtest/gtest.h>

#include <sstream>

#include "admin/vqutils/vqcmd.h"

namespace {

// Checks single options built without any command object behind them. option() fixes the name as
// --x and the unused arguments as null or 0, so the tests vary just the type, the tokens and
// whether the option is required. Two of the operations tested change an option in place:
// procesTokenAsType can replace its type, and the call operator redefines it. Tests of these
// therefore look at the option again after the call.
VqOption option(VqCmd::valueType type, const std::string& tokens = "", bool required = false) {
    return VqOption(nullptr, "--x", type, required, tokens, nullptr, 0);
}

TEST(VqOption, TypeTextsAndValues) {
    // hasValue is 0 when no value follows, 1 when it may be left out, as for TOKEN_OPTION and
    // NO_OR_ANY, and 2 when it has to follow. The number 99 belongs to no type; it gets the text
    // UNKNOWN and is treated as taking a value.
    struct Case {
        VqCmd::valueType type;
        const char* tokens;
        const char* text;
        int hasValue;
    } cases[] = {
        {VqCmd::NO, "", "NO argument", 0},
        {VqCmd::ANY, "", "ANY argument", 2},
        {VqCmd::ANY_INFINITE, "", "ANY arguments", 2},
        {VqCmd::INT, "", "INTEGER", 2},
        {VqCmd::DECIMAL, "", "DECIMAL", 2},
        {VqCmd::ALPHA, "", "ALPHA = [a-z][A-Z]", 2},
        {VqCmd::IP, "", "IP number", 2},
        {VqCmd::EMAIL, "", "EMAIL address", 2},
        {VqCmd::COUNTRY_CODE, "", "A valid ISO 3166-1 alpha-2 code (A-Z)", 2},
        {VqCmd::TOKEN_OPTION, "a | b", "member of {a | b}", 1},
        {VqCmd::TOKEN, "a | b", "member of {a | b}", 2},
        {VqCmd::TOKEN_AS_TYPE, "INT", "INT", 2},
        {VqCmd::NODE, "", "Node(s) as ID, short / long name, IP, node class or nodes file.", 2},
        {VqCmd::ZEX_NODE, "", "ZEX Node(s) as ID, short / long name, IP, node class or nodes file.", 2},
        {VqCmd::NO_OR_ANY, "", "NO or ANY argument.", 1},
        {VqCmd::EXCLUSIV_CHAR, "@", "string without any char out of {@}", 2},
        {VqCmd::TICKET_NUMBER, "",
         "A TKR identifier, in the format xxxxx.yyy.zzz or a Case identifier, in the format QSxxxxxxxxx", 2},
        {VqCmd::valueType(99), "", "UNKNOWN", 2},
    };
    for (const auto& c : cases) {
        VqOption o = option(c.type, c.tokens);
        EXPECT_EQ(o.getTypeStrg(), c.text) << int(c.type);
        EXPECT_EQ(o.hasValue(), c.hasValue) << int(c.type);
    }
    // The expected text is the number itself, so a type inserted before TICKET_NUMBER would change
    // it and fail here.
    EXPECT_EQ(toString(VqCmd::TICKET_NUMBER), "16") << "the numbers are part of the interface";
}

TEST(VqOption, DescriptionLine) {
    // Compared byte for byte: the form for an optional argument ends in a blank after the full
    // stop, the form for a required one does not.
    EXPECT_EQ(option(VqCmd::INT).toStrg(), "--x INTEGER which is not requiered. ");
    EXPECT_EQ(option(VqCmd::INT, "", true).toStrg(), "--x INTEGER which is required.");
    std::ostringstream out;
    // The stream operator writes the same text as toStrg, without adding a newline.
    out << option(VqCmd::NO);
    EXPECT_EQ(out.str(), "--x NO argument which is not requiered. ");
}

TEST(VqOption, TokenAsType) {
    const std::pair<const char*, VqCmd::valueType> mapped[] = {
        {"INT", VqCmd::INT}, {"DECIMAL", VqCmd::DECIMAL}, {"ALPHA", VqCmd::ALPHA}, {"WORD", VqCmd::TOKEN_AS_TYPE}};
    // A word that names no type leaves the option as TOKEN_AS_TYPE and still returns true. True
    // therefore does not prove that the type was mapped; getType has to be asked.
    for (const auto& m : mapped) {
        VqOption o = option(VqCmd::TOKEN_AS_TYPE, m.first);
        EXPECT_TRUE(o.procesTokenAsType());
        EXPECT_EQ(o.getType(), m.second) << m.first;
    }
    VqOption two = option(VqCmd::TOKEN_AS_TYPE, "INT | DECIMAL");
    EXPECT_FALSE(two.procesTokenAsType()) << "a type token is one word";
    // For an option of another type the call succeeds and changes nothing.
    VqOption other = option(VqCmd::INT);
    EXPECT_TRUE(other.procesTokenAsType());
    EXPECT_EQ(other.getType(), VqCmd::INT);
}

TEST(VqOption, OrderAndRedefinition) {
    VqOption a(nullptr, "--a", VqCmd::NO, false, "", nullptr, 0);
    VqOption ab(nullptr, "--ab", VqCmd::NO, false, "", nullptr, 0);
    // A name that is the beginning of another sorts before it.
    EXPECT_TRUE(a < ab);
    EXPECT_FALSE(ab < a);
    // Name, type, required flag and tokens are all replaced in the existing object. Its place in
    // the order moves with the name, from before --ab to after it, so an option held by value in
    // an ordered container must not be redefined there.
    a("--z", VqCmd::INT, true, "t");
    EXPECT_EQ(a.getName(), "--z");
    EXPECT_TRUE(a.isRequired());
    EXPECT_EQ(a.getTokens(), "t");
    EXPECT_TRUE(ab < a);
}

TEST(VqOption, ExclusiveCharacters) {
    std::string value = "a@b";
    // One character out of the set is enough to refuse the value: "a@b" fails for its "@" although
    // it has no "#".
    EXPECT_FALSE(option(VqCmd::EXCLUSIV_CHAR, "@#").verifyExclusiveChar(value));
    value = "ab";
    EXPECT_TRUE(option(VqCmd::EXCLUSIV_CHAR, "@#").verifyExclusiveChar(value));
    EXPECT_TRUE(option(VqCmd::EXCLUSIV_CHAR, "").verifyExclusiveChar(value)) << "an empty set accepts all";
}

}  // namespace
