// ctest-label: pc
// The m4 settings and the built-in preamble: which slot a setting takes
// (variable, caller's value, default), an empty variable counting as unset,
// the preamble's exact length, and m4Munge with a stand-in m4 (cat) that
// leaves no temporary file behind.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <unistd.h>

#include "pc/pcrulesexp.h"

namespace {

// Sets a variable for the length of a scope, or removes it when value is null, so that each case
// starts from a known environment. The destructor unsets the variable and does not bring back an
// earlier value. Only the pointer to the name is kept, so the name must outlive the object.
struct Env {
    const char* name;
    explicit Env(const char* n, const char* value) : name(n) {
        if (value)
            setenv(n, value, 1);
        else
            unsetenv(n);
    }
    ~Env() { unsetenv(name); }
};

TEST(M4Settings, SlotsVariablesAndDefaults) {
    struct Case {
        const char* why;
        const char* variable;  // QZ_M4_CMD
        const char* slot;
        const char* expected;
    } cases[] = {
        {"the default", nullptr, nullptr, "/usr/bin/m4"},
        {"a filled slot is kept", nullptr, "/opt/m4", "/opt/m4"},
        {"an empty variable is unset", "", nullptr, "/usr/bin/m4"},
        {"the variable wins", "/usr/local/bin/m4", "/opt/m4", "/usr/local/bin/m4"},
    };
    for (const Case& c : cases) {
        Env cmd("QZ_M4_CMD", c.variable);
        Env opts("QZ_M4_OPTS", "");
        // The slots are passed by reference and filled in place; a null one asks for the variable
        // or the default.
        const char *command = c.slot, *preamble = nullptr, *options = nullptr, *tmp = nullptr;
        EXPECT_EQ(0, pcRulesExp::environ_4m4(command, preamble, options, tmp));
        EXPECT_STREQ(c.expected, command) << c.why;
        EXPECT_STREQ("", options) << "QZ_M4_OPTS empty keeps no options";
        EXPECT_STREQ("/tmp/M4XXXXXX", tmp);
        // This compares addresses, not text: the slot must point at the built-in preamble itself.
        EXPECT_EQ(pcRulesExp::DefaultM4Preamble, preamble);
    }
}

TEST(M4Settings, PreambleText) {
    const std::string p = pcRulesExp::DefaultM4Preamble;
    EXPECT_EQ(2693u, p.size());
    EXPECT_EQ(0u, p.find("changequote([,])changecom(/*,*/)define([EXPIRATION_TIME],"));
    // The last define must end the string exactly, with no newline after it.
    EXPECT_EQ(p.size() - std::strlen("define([OP_TRUNC],4)"), p.rfind("define([OP_TRUNC],4)"));
}

TEST(M4Munge, RunsTheCommandOverPreambleAndText) {
    // mkdtemp writes the final name into this buffer, so it has to be a writable array.
    char dir[] = "/tmp/pcm4.XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    const std::string tmpl = std::string(dir) + "/M4XXXXXX";
    // cat copies its input through, so the output shows exactly what m4 would have been fed: the
    // preamble, then the text.
    Env cmd("QZ_M4_CMD", "cat");
    Env pre("QZ_M4_PREAMBLE", "head:");
    Env tmp("QZ_M4_TMP_FILE", tmpl.c_str());
    fcString out("stale"), err;
    // The length of 4 passed below, not a terminator, decides where the text ends.
    const char text[] = "body\0ignored";
    EXPECT_EQ(0u, pcRulesExp::m4Munge(text, 4, out, err, nullptr));
    EXPECT_STREQ("head:body", out.c_str()) << "the output replaces what the string held";
    EXPECT_STREQ("", err.c_str());
    DIR* d = opendir(dir);
    ASSERT_NE(nullptr, d);
    int entries = 0;
    while (dirent* e = readdir(d))
        if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) entries++;
    closedir(d);
    EXPECT_EQ(0, entries) << "both temporary files are removed";
    rmdir(dir);
}

}  // namespace
