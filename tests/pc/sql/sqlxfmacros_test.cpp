// ctest-label: sql
// The SQL that the policy compiler's default m4 macros expand to, prepared
// and evaluated on the policy-mode test host over a file row (F) and over
// files of a few directories (D): the clone, cache and expiration
// attributes read from known bytes, file heat, user and group names, the
// file-system id, the directory hash and height, SNAP_ID, and the attribute
// setters with their call logs. The expansions are written out by hand, as
// m4 gives them.
#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "pc/sql/sqlxfheat.h"
#include "tests/pc/sql/xattrhost.h"
#include "tests/tools/sqltesthost/textstream.h"

namespace {

// The macro (or macro call) as a policy writes it, and its expansion.
const std::map<std::string, std::string>& expansions() {
    static const std::map<std::string, std::string> m = {
        {"EXPIRATION_TIME", "timestamp(xattr_integer('vorq.ExpirationTime'))"},
        {"DIRECTORY_HASH",
         "(CountSubstr(PATH_NAME,'/')+HashToFloat(Substr(PATH_NAME,1,Length(PATH_NAME)-Length(NAME))))"},
        {"FILE_HEIGHT", "(CountSubstr(PATH_NAME,'/'))"},
        {"PARENT_DIRECTORY", "(Substr(PATH_NAME,1,Length(PATH_NAME)-Length(NAME)))"},
        {"FS_ID", "GetInfo('fsId')"},
        {"USER_NAME", "getUserName(USER_ID)"},
        {"GROUP_NAME", "getGroupName(GROUP_ID)"},
        {"FILE_HEAT",
         "computeFileHeat(CURRENT_TIMESTAMP-ACCESS_TIME,xattr('vorq.FileHeat'),KB_ALLOCATED)"},
        {"CLONE_PARENT_INODE", "xattr_integer('vorq.CLONE',1,8,'B')"},
        {"CLONE_DEPTH", "xattr_integer('vorq.CLONE',15,2,'B')"},
        {"CLONE_IS_PARENT", "(((xattr_integer('vorq.CLONE',13,1,'B')+256)/128)%2)"},
        {"CLONE_PARENT_IS_SNAP", "(((xattr_integer('vorq.CLONE',13,1,'B')+256)/64)%2)"},
        {"CLONE_PARENT_FILESET_ID", "xattr_integer('vorq.CLONESNAP',1,4,'B')"},
        {"CLONE_PARENT_SNAP_ID", "xattr_integer('vorq.CLONESNAP',5,4,'B')"},
        {"PCACHE_REMOTE_INODE", "xattr_integer('vorq.pcache.attr',1,8,'B')"},
        {"SNAPID(s1)", "SNAP_ID('s1')"},
        {"SNAPID(fs1,s1)", "SNAP_ID('fs1','s1')"},
        {"SNAPID()", "SNAPID()"},          // an empty argument is left as written
        {"SNAPID(a,b,c)", "SNAPID(a,b,c)"},  // so are three arguments
        {"setBGF(10)", "SetXattr('vorq.BGF',X'0000000A')"},
        {"setBGF(0)", "SetXattr('vorq.BGF',X'00000000')"},
        {"setWAD(305419896)", "SetXattr('vorq.WAD',X'12345678')"},
        {"setWADFG(a,b)", "SetXattr('vorq.WADFG','a,b')"},
        {"setWADFG(x)", "SetXattr('vorq.WADFG','x')"},
    };
    return m;
}

std::string bytes(std::initializer_list<int> b) {
    std::string s;
    for (int c : b) s += char(c);
    return s;
}

// vorq.CLONE: parent inode 0x0000000100000002 in bytes 1-8, four bytes
// not read, the flag byte 13, one byte not read, depth 0x0102 in bytes
// 15-16.
std::string cloneBytes(int flags) {
    return bytes({0, 0, 0, 1, 0, 0, 0, 2, 0xA, 0xB, 0xC, 0xD, flags, 0xE, 1, 2});
}

std::string joined(const std::vector<std::string>& cells) {
    std::string out;
    for (const std::string& c : cells) out += (out.empty() ? "" : ", ") + c;
    return out;
}

class MacroTest : public XattrQuery {
protected:
    MacroTest() {
        fileHeatLossPercent = 10;
        fileHeatPeriod = 1440;
        // One day before the instant fetchAll opens at (2024-01-02 03:04:05).
        sqltest::addTable(db, "F",
                          "PATH_NAME:VARCHAR(1024)\tNAME:VARCHAR(256)\tUSER_ID:INTEGER\t"
                          "GROUP_ID:INTEGER\tACCESS_TIME:TIMESTAMP\tKB_ALLOCATED:LARGEINT",
                          {{"/vorq/fs1/dir/a.txt", "a.txt", "0", "0", "2024-01-01 03:04:05", "4"}});
        sqltest::addTable(db, "D", "PATH_NAME:VARCHAR(1024)\tNAME:VARCHAR(256)",
                          {{"/vorq/fs1/dir/a.txt", "a.txt"},
                           {"/vorq/fs1/dir/b.dat", "b.dat"},
                           {"/vorq/fs1/other/a.txt", "a.txt"},
                           {"/vorq/fs1/dir/sub/c", "c"},
                           {"/top", "top"}});
        snaps.ids[{"", "s1"}] = 42;
        snaps.ids[{"fs1", "s1"}] = 7;
    }

    static std::string sql(const std::string& macro) {
        auto it = expansions().find(macro);
        EXPECT_NE(it, expansions().end()) << macro;
        return it == expansions().end() ? macro : it->second;
    }
    // SELECT (expr) FROM table: the cells, or "SQLERR n" alone.
    std::vector<std::string> select(const std::string& expr, const char* table) {
        sqlQuery::destroy(q);
        q = sqlQuery::create(&db, &status);
        xam.newFile();
        const std::string text = "SELECT (" + expr + ") FROM " + table;
        if (q->prepare("VASK", text.data(), int(text.size()), 1) != 0)
            return {"SQLERR " + std::to_string(status.getSQLRC())};
        int code = 0;
        std::vector<std::string> rows = sqltest::fetchAll(q, status, &code);
        if (code != 100) return {"SQLERR " + std::to_string(code)};
        return rows;
    }
    // The macro over the file row F.
    std::string file(const std::string& macro) {
        std::vector<std::string> rows = select(sql(macro), "F");
        return rows.size() == 1 ? rows[0] : "(" + std::to_string(rows.size()) + " rows)";
    }
    std::string typeAfterPrepare() {
        TextStream s;
        if (q && q->getColumnValue(0)) q->getColumnValue(0)->describeType(s);
        return s.text;
    }
    bool announced(const std::string& name) const {
        for (const std::string& n : db.getXattrNames())
            if (n == name) return true;
        return false;
    }
    void withAttributes(int cloneFlags) {
        xam.attrs = {
            {"vorq.CLONE", cloneBytes(cloneFlags)},
            {"vorq.CLONESNAP", bytes({0, 0, 0, 7, 0, 0, 1, 0})},
            {"vorq.pcache.attr", bytes({0, 0, 0, 0, 0xDE, 0xAD, 0xBE, 0xEF, 0x55})},
            // 1700000000 seconds, little-endian: no form is given.
            {"vorq.ExpirationTime", bytes({0x00, 0xF1, 0x53, 0x65, 0, 0, 0, 0})},
            // Access count 1000, factor 2.
            {"vorq.FileHeat", bytes({0, 0, 3, 0xE8, 0, 0, 0, 2})},
        };
    }
};

TEST_F(MacroTest, AttributeMacrosReadTheirBytes) {
    const struct {
        const char* macro;
        const char* expected;
        const char* absent;  // without any attribute
        const char* attribute;
    } cases[] = {
        {"CLONE_PARENT_INODE", "4294967298", "NULL", "vorq.CLONE"},
        {"CLONE_DEPTH", "258", "NULL", "vorq.CLONE"},
        {"CLONE_IS_PARENT", "1", "NULL", "vorq.CLONE"},
        {"CLONE_PARENT_IS_SNAP", "0", "NULL", "vorq.CLONE"},
        {"CLONE_PARENT_FILESET_ID", "7", "NULL", "vorq.CLONESNAP"},
        {"CLONE_PARENT_SNAP_ID", "256", "NULL", "vorq.CLONESNAP"},
        {"PCACHE_REMOTE_INODE", "3735928559", "NULL", "vorq.pcache.attr"},
        {"EXPIRATION_TIME", "2023-11-14 22:13:20.000000", "NULL", "vorq.ExpirationTime"},
    };
    for (const auto& c : cases) {
        withAttributes(0x80);
        EXPECT_EQ(file(c.macro), c.expected) << c.macro;
        EXPECT_TRUE(announced(c.attribute)) << c.macro << " asks for " << c.attribute;
        EXPECT_FALSE(db.allXattrsWanted()) << c.macro;
        xam.attrs.clear();
        EXPECT_EQ(file(c.macro), c.absent) << c.macro << " without the attribute";
    }
}

TEST_F(MacroTest, CloneFlagBits) {
    // Byte 13 read signed: +256 brings it to 128..383 before the bit test.
    const struct {
        int flags;
        const char *isParent, *parentIsSnap;
    } cases[] = {
        {0x00, "0", "0"}, {0x80, "1", "0"}, {0x40, "0", "1"}, {0xC0, "1", "1"},
        {0x7F, "0", "1"}, {0xBF, "1", "0"}, {0x01, "0", "0"}, {0xFF, "1", "1"},
    };
    for (const auto& c : cases) {
        withAttributes(c.flags);
        EXPECT_EQ(file("CLONE_IS_PARENT"), c.isParent) << "flags " << c.flags;
        EXPECT_EQ(file("CLONE_PARENT_IS_SNAP"), c.parentIsSnap) << "flags " << c.flags;
    }
}

TEST_F(MacroTest, FileHeat) {
    // One day is one period at the default 10 percent: 900, times 2 / 4.
    const struct {
        const char* why;
        bool present;
        std::string bytes;
        const char* expected;
    } cases[] = {
        {"count, factor and divisor", true, bytes({0, 0, 3, 0xE8, 0, 0, 0, 2}), "450"},
        {"factor 0 counts as 1", true, bytes({0, 0, 3, 0xE8, 0, 0, 0, 0}), "225"},
        {"no heat attribute is cold", false, "", "0"},
        {"seven bytes", true, bytes({0, 0, 3, 0xE8, 0, 0, 0}), "NULL"},
    };
    for (const auto& c : cases) {
        xam.attrs.clear();
        if (c.present) xam.attrs = {{"vorq.FileHeat", c.bytes}};
        const std::string got = file("FILE_HEAT");
        EXPECT_EQ(typeAfterPrepare(), "DOUBLE_PRECISION") << c.why;
        if (std::string(c.expected) == "NULL" || got.rfind("SQLERR", 0) == 0 || got[0] == '(')
            EXPECT_EQ(got, c.expected) << c.why;
        else
            EXPECT_DOUBLE_EQ(std::stod(got), std::stod(c.expected)) << c.why << ": " << got;
    }
    EXPECT_TRUE(announced("vorq.FileHeat"));
    EXPECT_EQ(level(), 350);
}

TEST_F(MacroTest, NamesAndInformation) {
    EXPECT_EQ(file("USER_NAME"), "root");
    EXPECT_EQ(file("GROUP_NAME"), "root");
    // The policy engine's service does not serve getInfo.
    EXPECT_EQ(file("FS_ID"), "NULL");
    EXPECT_EQ(typeAfterPrepare(), "VARCHAR(16384)");
    xam.infoServed = true;
    xam.info["fsId"] = "fs9";
    EXPECT_EQ(file("FS_ID"), "fs9");
}

TEST_F(MacroTest, SnapIdForms) {
    const struct {
        const char* macro;
        const char* expected;
    } cases[] = {
        {"SNAPID(s1)", "42"},
        {"SNAPID(fs1,s1)", "7"},
        // What m4 leaves as written is no function the engine knows.
        {"SNAPID()", "SQLERR -348"},
        {"SNAPID(a,b,c)", "SQLERR -348"},
    };
    for (const auto& c : cases) EXPECT_EQ(file(c.macro), c.expected) << c.macro;
    ASSERT_EQ(file("SNAPID(fs1,s1)"), "7");
    EXPECT_EQ(level(), 345);
}

TEST_F(MacroTest, DirectoryHashAndHeight) {
    const struct {
        int slashes;
        const char* directory;
    } files[] = {
        {4, "/vorq/fs1/dir/"}, {4, "/vorq/fs1/dir/"}, {4, "/vorq/fs1/other/"},
        {5, "/vorq/fs1/dir/sub/"}, {1, "/"},
    };
    const std::vector<std::string> hashes = select(sql("DIRECTORY_HASH"), "D");
    const std::vector<std::string> heights = select(sql("FILE_HEIGHT"), "D");
    const std::vector<std::string> parents = select(sql("PARENT_DIRECTORY"), "D");
    ASSERT_EQ(hashes.size(), std::size(files)) << joined(hashes);
    ASSERT_EQ(heights.size(), std::size(files)) << joined(heights);
    ASSERT_EQ(parents.size(), std::size(files)) << joined(parents);
    std::vector<double> fractions;
    for (size_t i = 0; i < std::size(files); i++) {
        SCOPED_TRACE(files[i].directory);
        EXPECT_EQ(heights[i], std::to_string(files[i].slashes));
        EXPECT_EQ(parents[i], files[i].directory);
        const double h = std::stod(hashes[i]);
        EXPECT_EQ(std::floor(h), files[i].slashes);
        const double fraction = h - files[i].slashes;
        EXPECT_GE(fraction, 0.0);
        EXPECT_LT(fraction, 1.0);
        // The fraction is the hash of the directory part alone.
        const std::vector<std::string> own =
            select("HashToFloat('" + std::string(files[i].directory) + "')", "F");
        ASSERT_EQ(own.size(), 1u);
        EXPECT_NEAR(fraction, std::stod(own[0]), 1e-12);
        fractions.push_back(fraction);
    }
    EXPECT_DOUBLE_EQ(fractions[0], fractions[1]) << "same directory, same hash";
    EXPECT_NE(fractions[0], fractions[2]) << "another directory of the same height";
    EXPECT_NE(fractions[0], fractions[3]);
}

TEST_F(MacroTest, SettersWriteTheirAttributes) {
    const struct {
        const char* macro;
        const char* key;
        std::string value;
    } cases[] = {
        {"setBGF(10)", "vorq.BGF", bytes({0, 0, 0, 10})},
        {"setBGF(0)", "vorq.BGF", bytes({0, 0, 0, 0})},
        {"setWAD(305419896)", "vorq.WAD", bytes({0x12, 0x34, 0x56, 0x78})},
        {"setWADFG(a,b)", "vorq.WADFG", "a,b"},
        {"setWADFG(x)", "vorq.WADFG", "x"},
    };
    for (const auto& c : cases) {
        xam.sets.clear();
        EXPECT_EQ(file(c.macro), "TRUE") << c.macro;
        EXPECT_EQ(level(), 350) << c.macro;
        ASSERT_EQ(xam.sets.size(), 1u) << c.macro;
        const XfXattrMap::SetCall& s = xam.sets[0];
        EXPECT_EQ(s.key, c.key) << c.macro;
        EXPECT_TRUE(s.hasValue) << c.macro;
        EXPECT_EQ(s.value, c.value) << c.macro;
        EXPECT_EQ(s.length, int(c.value.size())) << c.macro;
        EXPECT_EQ(s.flag, 1) << c.macro;
        // The name was announced at preparation; the call carries its index.
        const std::vector<std::string>& names = db.getXattrNames();
        ASSERT_LT(size_t(s.nameIndex), names.size()) << c.macro;
        EXPECT_EQ(names[size_t(s.nameIndex)], c.key) << c.macro;
    }
    // A refusal by the service is NULL, not a failure of the rule.
    xam.setAnswer = 5;
    EXPECT_EQ(file("setBGF(10)"), "NULL");
}

}  // namespace
