// ctest-label: xam
// External tables: the file format (columns, ::NAME sections, continued
// tables, short rows, duplicate keys and columns, empty lines, a trailing
// separator, long lines read whole), the same answers from a file and from
// "|cat FILE", the lookup objects, and load failures. The tables are
// process-wide, so every test uses table names of its own.
#include "util/xam/xtable.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "util/xam/ixam.h"

namespace {

class XtableTest : public ::testing::Test {
public:
    void SetUp() override {
        char tmpl[] = "/tmp/xtable-test.XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(tmpl));
        dir = tmpl;
    }
    void TearDown() override { ASSERT_EQ(0, system(("rm -rf '" + dir + "'").c_str())); }

    std::string write(const std::string& name, const std::string& text) {
        std::string path = dir + "/" + name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    // The cell as text, or "NULL" for a miss.
    std::string look(const std::string& table, const std::string& column, const std::string& key) {
        fcString out;
        int rc = xam.xtable(out, table.data(), int(table.size()), column.data(), int(column.size()),
                            key.data(), int(key.size()));
        if (rc == 2) return "NULL";
        if (rc != 0) return "rc " + std::to_string(rc);
        return std::string(out.c_str(), size_t(out.length()));
    }

    std::string dir;
    iXAM xam{"fs1"};
};

struct LookCase {
    const char* table;
    const char* column;
    const char* key;
    const char* value;
};

void expectLooks(XtableTest* t, std::string (XtableTest::*look)(const std::string&, const std::string&,
                                                                 const std::string&),
                 std::initializer_list<LookCase> cases, const char* what) {
    for (const LookCase& c : cases)
        EXPECT_EQ(c.value, (t->*look)(c.table, c.column, c.key))
            << what << ": " << c.table << "." << c.column << "[" << c.key << "]";
}

TEST_F(XtableTest, FileFormat) {
    std::string text =
        "::T1\n"
        "K:A:B\n"
        "x:1:2\n"
        "y:3\n"
        "z:5:6:7\n"
        "\n"
        "w::9:\n"
        "x:10:20\n"
        "::T2:ignored:fields\n"
        "K:A:A\n"
        "k:left:right\n"
        "::T1\n"
        "K:A:C\n"
        "v:100:200\n";
    ASSERT_EQ(0, xtable_load(write("t", text).c_str()));
    expectLooks(this, &XtableTest::look,
                {
                    {"T1", "A", "x", "10"},       // the later row of a key wins
                    {"T1", "C", "x", "20"},       // continued: new column names, old rows
                    {"T1", "B", "x", "NULL"},     // B was replaced by C
                    {"T1", "K", "x", "x"},        // column 0 is the key
                    {"T1", "C", "y", "NULL"},     // a short row
                    {"T1", "A", "y", "3"},
                    {"T1", "A", "w", ""},         // an empty field
                    {"T1", "C", "w", "9"},        // a trailing separator adds no field
                    {"T1", "A", "v", "100"},      // a row of the continued table
                    {"T1", "A", "nokey", "NULL"},
                    {"T1", "D", "x", "NULL"},     // no such column
                    {"T2", "A", "k", "right"},    // the rightmost of two equal names
                    {"T3", "A", "k", "NULL"},     // no such table
                    {"t1", "A", "x", "NULL"},     // names are compared exactly
                },
                "file");
}

TEST_F(XtableTest, LinesBeforeTheFirstSectionFormTheUnnamedTable) {
    ASSERT_EQ(0, xtable_load(write("u", "KEY:COLOR\napple:red\n::U1\nK:V\na:b\n").c_str()));
    expectLooks(this, &XtableTest::look,
                {{"", "COLOR", "apple", "red"}, {"", "KEY", "apple", "apple"}, {"U1", "V", "a", "b"}},
                "unnamed");
}

TEST_F(XtableTest, FileAndCommandGiveTheSameAnswers) {
    std::string path = write("c", "::C1\nK:A:B\nx:1:2\nlong:" + std::string(5000, 'q') + ":tail\n");
    ASSERT_EQ(0, xtable_load(path.c_str()));
    std::string fromFile[4] = {look("C1", "A", "x"), look("C1", "B", "x"), look("C1", "B", "long"),
                               look("C1", "A", "long")};
    EXPECT_EQ("1", fromFile[0]);
    EXPECT_EQ("tail", fromFile[2]) << "a 5,000-character line is one row";
    EXPECT_EQ(5000u, fromFile[3].size());
    // The same text through a command, into a table of another name.
    std::string script = write("c.sh", "sed s/C1/C2/ '" + path + "'\n");
    ASSERT_EQ(0, xtable_load(("|sh '" + script + "'").c_str()));
    EXPECT_EQ(fromFile[0], look("C2", "A", "x"));
    EXPECT_EQ(fromFile[1], look("C2", "B", "x"));
    EXPECT_EQ(fromFile[2], look("C2", "B", "long"));
    EXPECT_EQ(fromFile[3], look("C2", "A", "long"));
    ASSERT_EQ(0, xtable_load(("|cat '" + path + "'").c_str()));
    EXPECT_EQ("1", look("C1", "A", "x"));
}

TEST_F(XtableTest, LoadFailures) {
    EXPECT_EQ(ENOENT, xtable_load((dir + "/missing").c_str()));
    EXPECT_EQ(127, xtable_load("|/nonexistent/command/xyz")) << "a command that cannot start";
    EXPECT_EQ(3, xtable_load("|printf '::F1\\nK:V\\na:b\\n'; exit 3")) << "a failing command";
    // Rows read before the failure stay loaded.
    EXPECT_EQ("b", look("F1", "V", "a"));
    EXPECT_EQ(EISDIR, xtable_load(dir.c_str())) << "a read error";
    EXPECT_EQ(EINVAL, xtable_load(nullptr));
}

TEST_F(XtableTest, LookupObjects) {
    ASSERT_EQ(0, xtable_load(write("l", "::L1\nK:A:B\nx:1:2\ny:3:4\n").c_str()));
    std::unique_ptr<sqlXattrMap::XtableCurry> good(xam.makeXtableCurry("L1", 2, "B", 1));
    ASSERT_NE(nullptr, dynamic_cast<iXAM::XtableCurryGood*>(good.get()));
    fcString out;
    EXPECT_EQ(0, (*good)(out, "x", 1));
    EXPECT_STREQ("2", out.c_str());
    EXPECT_EQ(0, (*good)(out, "y", 1)) << "one object serves every key";
    EXPECT_STREQ("4", out.c_str());
    EXPECT_EQ(2, (*good)(out, "z", 1));
    for (auto names : {std::pair<const char*, const char*>{"L9", "A"}, {"L1", "Z"}}) {
        std::unique_ptr<sqlXattrMap::XtableCurry> bad(
            xam.makeXtableCurry(names.first, int(strlen(names.first)), names.second, 1));
        ASSERT_NE(nullptr, dynamic_cast<iXAM::XtableCurryBad*>(bad.get())) << names.first << names.second;
        EXPECT_EQ(2, (*bad)(out, "x", 1));
        EXPECT_EQ(2, (*bad)(out, "y", 1));
    }
}

TEST_F(XtableTest, InMemoryTextLoadsAsAFile) {
    std::string text = "::M1\nK:A\nk:v";  // no newline at the end
    xtable_load_text(text.data(), text.size());
    EXPECT_EQ("v", look("M1", "A", "k"));
}

}  // namespace
