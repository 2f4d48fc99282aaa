// ctest-label: restore
// The work unit's line decoding without carrying anything out: the engine's
// line form, the shown text, the path start and the target; the lines it
// must refuse; the codes without an operation; the fileset test of the flag
// clearing; the encoding of paths.
#include "util/restore/restorework.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "util/restore/restorectx.h"
#include "util/restore/restoreops.h"

namespace {

// Checks how one work line becomes a WorkOp, and the small decisions around it, without restoring
// anything. A table of lines goes through parseWorkLine with the expected return code, operation
// code, path and target; separate tests cover the numeric fields and a buffer without a
// terminator. The rest calls runWorkOp with operations it has to refuse, pathInFileset with paths
// near a fileset's border, and allocAndEncode in its copying and encoding forms. An accepted line
// is three numbers, the shown text, a separator of two dashes and a path.
struct LineCase {
    const char* name;
    std::string line;
    bool snapdiff;
    int rc;
    int opCode;
    const char* path;
    const char* target;
};

// Defined ahead of kLines, which uses it during its own initialisation; within one file such
// objects are set up in the order of their definitions.
const std::string kLong(20000, 'a');

// In the plain form the path starts at the first '%' of the last field: /r/%2Fx gives /x, and a
// field without '%' is refused. With snapdiff set the whole field is decoded, so /vorq/fs1/a%20b
// keeps its start. A null target means the 4001-character one, which is compared apart. Refused
// lines carry 0 and empty strings that are never compared.
const LineCase kLines[] = {
    {"create", "12 0 0 1,0,0,0,0,0,0,PATH: -- /vorq/fs1/%2Fvorq%2Ffs1%2Ff1%2Fa\n", false, 0, 1, "/vorq/fs1/f1/a", ""},
    {"move with target", "7 1 2 4,0,0,0,0,0,0,PATH:%2Fvorq%2Ffs1%2Fb -- /r/%2Fvorq%2Ffs1%2Fa", false, 0, 4,
     "/vorq/fs1/a", "/vorq/fs1/b"},
    {"modify values", "9 0 0 2,65536,4096,1,0,3,4,PATH: -- /r/%2Fx\n", false, 0, 2, "/x", ""},
    {"encoded blank and newline", "9 0 0 1,0,0,0,0,0,0,PATH: -- /r/%2Fa%20b%0Ac\n", false, 0, 1, "/a b\nc", ""},
    {"report encoding takes the field whole", "9 0 0 1,0,0,0,0,0,0,PATH: -- /vorq/fs1/a%20b\n", true, 0, 1,
     "/vorq/fs1/a b", ""},
    {"three values", "12 0 1,0,0,0,0,0,0,PATH: -- /r/%2Fa\n", false, EINVAL, 0, "", ""},
    {"no separator", "12 0 0 1,0,0,0,0,0,0,PATH: /r/%2Fa\n", false, EINVAL, 0, "", ""},
    {"empty line", "\n", false, EINVAL, 0, "", ""},
    {"five shown values", "12 0 0 1,0,0,0,0 -- /r/%2Fa\n", false, EINVAL, 0, "", ""},
    {"shown text without target", "12 0 0 1,0,0,0,0,0,0 -- /r/%2Fa\n", false, EINVAL, 0, "", ""},
    {"target without PATH:", "12 0 0 1,0,0,0,0,0,0,FILE:x -- /r/%2Fa\n", false, EINVAL, 0, "", ""},
    {"no percent in the path", "12 0 0 1,0,0,0,0,0,0,PATH: -- /vorq/fs1/a\n", false, EINVAL, 0, "", ""},
    {"encoded NUL", "12 0 0 1,0,0,0,0,0,0,PATH: -- /r/%2Fa%00b\n", false, EINVAL, 0, "", ""},
    {"path longer than a path buffer", "12 0 0 1,0,0,0,0,0,0,PATH: -- /r/%2F" + kLong + "\n", false, EINVAL, 0,
     "", ""},
    {"target longer than a path buffer", "12 0 0 4,0,0,0,0,0,0,PATH:" + kLong + " -- /r/%2Fa\n", false, EINVAL,
     0, "", ""},
    {"a long target that fits", "12 0 0 4,0,0,0,0,0,0,PATH:%2F" + std::string(4000, 'b') +
                                                  " -- /r/%2Fa\n",
     false, 0, 4, "/a", nullptr},
};

// GoogleTest picks this up to print a failing case by its name instead of the raw bytes of the
// struct.
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class LineTable : public ::testing::TestWithParam<LineCase> {};

TEST_P(LineTable, Decodes) {
    const LineCase& c = GetParam();
    WorkOp op;
    EXPECT_EQ(parseWorkLine(c.line.data(), c.line.size(), c.snapdiff, op), c.rc);
    // Nothing is expected of the fields of op after a refusal.
    if (c.rc != 0) return;
    EXPECT_EQ(op.opCode, c.opCode);
    EXPECT_EQ(op.path, c.path);
    if (c.target) EXPECT_EQ(op.target, c.target);
    else EXPECT_EQ(op.target, "/" + std::string(4000, 'b'));
}

// Test names may hold just letters, digits and underscores, and have to differ within the suite:
// "target without PATH:" becomes target_without_PATH_.
std::string lineName(const ::testing::TestParamInfo<LineCase>& info) {
    std::string n;
    for (const char* p = info.param.name; *p; ++p) n += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return n;
}

INSTANTIATE_TEST_SUITE_P(WorkLines, LineTable, ::testing::ValuesIn(kLines), lineName);

TEST(WorkLines, ModifyFieldsAndTheShownTextKept) {
    std::string l = "77 5 6 2,131072,8192,1,1,0,0,PATH: -- /r/%2Fx\n";
    WorkOp op;
    ASSERT_EQ(parseWorkLine(l.data(), l.size(), false, op), 0);
    EXPECT_EQ(op.ino, 77u);
    // The shown values give, in order, operation code 2, offset 131072, length 8192, hole 1 and
    // clone 1; the two after them are not checked here.
    EXPECT_EQ(op.offset, 131072);
    EXPECT_EQ(op.length, 8192u);
    EXPECT_EQ(op.hole, 1);
    EXPECT_EQ(op.clone, 1);
    EXPECT_EQ(op.shown, "2,131072,8192,1,1,0,0,PATH:");
}

TEST(WorkLines, LineWithoutTerminatorIsReadToItsLength) {
    // No NUL after the bytes given: the decoder must not read past them.
    std::string l = "5 0 0 7,0,0,0,0,0,0,PATH: -- /r/%2Fab";
    // A block of the exact size has no NUL behind it, so a memory checker would catch a read past
    // its end.
    char* exact = static_cast<char*>(malloc(l.size()));
    memcpy(exact, l.data(), l.size());
    WorkOp op;
    // The length given is one byte short of the block, so the final b must stay out: /a, not /ab.
    EXPECT_EQ(parseWorkLine(exact, l.size() - 1, false, op), 0);
    EXPECT_EQ(op.path, "/a");
    free(exact);
}

// Codes without an operation, and operations that need a target without
// one, fail with 22 before anything is touched.
TEST(WorkOps, CodesWithoutOperationAndMissingTargets) {
    struct {
        int code;
        const char* target;
    } cases[] = {{5, ""}, {0, ""}, {9, ""}, {14, ""}, {16, ""}, {18, ""}, {99, ""},
                 {4, ""}, {8, ""}, {10, ""}, {12, ""}};
    for (const auto& c : cases) {
        WorkOp op;
        op.opCode = c.code;
        op.path = "/nonexistent/x";
        op.target = c.target;
        // Cleared so that an EINVAL left by an earlier case cannot pass for this one's result.
        errno = 0;
        EXPECT_EQ(runWorkOp(op), EINVAL) << c.code;
    }
}

// Whole path components have to match: /vorq/fs1/f10/a begins with the characters of /vorq/fs1/f1
// but lies outside it. Doubled slashes and '.' make no difference, while a '..' that leads on to
// f2 puts the path outside.
TEST(FlagClearing, PathMustLieInTheFileset) {
    struct {
        const char* path;
        const char* fset;
        bool in;
    } cases[] = {
        {"/vorq/fs1/f1", "/vorq/fs1/f1", true},      {"/vorq/fs1/f1/a", "/vorq/fs1/f1", true},
        {"/vorq/fs1/f1/", "/vorq/fs1/f1", true},     {"/vorq/fs1//f1/./a", "/vorq/fs1/f1", true},
        {"/x/vorq/fs1/f1/a", "/vorq/fs1/f1", false}, {"/vorq/fs1/f10/a", "/vorq/fs1/f1", false},
        {"/vorq/fs1/f1/../f2/a", "/vorq/fs1/f1", false}, {"/vorq/fs1", "/vorq/fs1/f1", false},
        {"/anything", "/", true},                    {"", "/vorq/fs1", false},
    };
    for (const auto& c : cases) EXPECT_EQ(pathInFileset(c.path, c.fset), c.in) << c.path << " in " << c.fset;
}

// With encode off the text is copied as it is. With it on, blank, tab and '/' become '%' and two
// hexadecimal digits; snapdiff leaves '/' alone but still encodes '%', so /a b/c% gives
// /a%20b/c%25.
TEST(Encoding, CopyPercentAndReportForms) {
    struct {
        const char* text;
        bool encode, snapdiff;
        const char* out;
    } cases[] = {
        {"/a b/c", false, false, "/a b/c"},
        {"/a b/c", true, false, "%2Fa%20b%2Fc"},
        {"/a b/c%", true, true, "/a%20b/c%25"},
        {"tab\there", true, false, "tab%09here"},
        {"", true, false, ""},
    };
    for (const auto& c : cases) {
        char* e = allocAndEncode(c.text, c.encode, c.snapdiff);
        ASSERT_NE(e, nullptr);
        EXPECT_STREQ(e, c.out) << c.text;
        // The result is a heap block that the caller has to free, even for a plain copy or an
        // empty text.
        free(e);
    }
}

}  // namespace
