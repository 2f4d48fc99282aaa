// ctest-label: xam standin
// The attribute service over the libvorq stand-in: XATTR, XATTR_INTEGER and
// XATTR_FLOAT through the policy database and the SQL engine, the per-object
// cache (counted buffer steps), GetXattrs formats and patterns, SetXattr
// (applied, removed, test mode, refused, a swapped path), GetAcl with its
// specification words and errors, SNAP_ID through the snapshot-id map, and
// the default event message.
#include "util/xam/ixam.h"

#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "tests/pc/policydb.h"
#include "tests/platform/libvorq/standin_fixture.h"
#include "util/xam/snapidmap.h"

namespace {

// Counts the buffer steps, for the cache tests.
class CountingXam : public iXAM {
public:
    using iXAM::iXAM;
    int steps = 0;

protected:
    // Counts and leaves the walk to the base class, so the results are those of the real service
    // while steps shows how much of the buffer was searched.
    int nextXattr(const char** buffer, unsigned* remaining, const char** name, unsigned* valueLength,
                  const char** value) override {
        steps++;
        return iXAM::nextXattr(buffer, remaining, name, valueLength, value);
    }
};

// Ties three things to one file: the scan that owns the attribute buffer, the service that reads
// it and the attribute record used by the queries. object sets them up and endObject lets the scan
// go.
class XamTest : public StandinTest {
protected:
    void SetUp() override {
        StandinTest::SetUp();
        std::string store = sd + "/fs1/snapshots";
        ASSERT_EQ(0, system(("mkdir -p '" + store + "/s1' '" + store + "/s2' '" + fs + "/proj/ind'").c_str()));
        writeFile(store + "/s1.map", "");
        writeFile(store + "/s2.map", "");
        // The snapshot-id test relies on the ids 7 and 8 and on s2 belonging to the fileset ind.
        basicConf("  fileset ind id 1 junction proj/ind independent\n"
                  "  snapshot s1 id 7 created 1000.5\n"
                  "  snapshot s2 id 8 fileset ind\n");
        p.db.setXAMptr(&xam);
    }
    void TearDown() override {
        endObject();
        StandinTest::TearDown();
    }

    static void setAttr(const std::string& path, const char* name, const std::string& value) {
        ASSERT_EQ(0, setxattr(path.c_str(), name, value.data(), value.size(), 0)) << strerror(errno);
    }
    // Reads the file itself and not the scan's buffer, so it shows what set has really written.
    static std::string getAttr(const std::string& path, const char* name) {
        char buf[256];
        ssize_t n = getxattr(path.c_str(), name, buf, sizeof buf);
        return n < 0 ? "(absent)" : std::string(buf, size_t(n));
    }

    // Scans the object as the inode scan delivers it (every attribute) and
    // binds it to the service and to the attribute record.
    void object(const std::string& rel) {
        endObject();
        std::string path = this->path(rel);
        uint64_t ino = 0, gen = 0;
        // AT_SYMLINK_NOFOLLOW takes the inode of the name itself, so a symbolic link would be
        // bound and not its target.
        ASSERT_EQ(0, vorq_standin_fileid(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, &ino, &gen));
        handle = vorq_get_fssnaphandle_by_name("fs1", nullptr);
        ASSERT_NE(nullptr, handle);
        vorq_ino64_t highest = 0;
        scan = vorq_open_inodescan_with_xattrs64(handle, nullptr, -1, nullptr, &highest);
        ASSERT_NE(nullptr, scan);
        // Seeking to ino and giving ino + 1 as the end narrows the scan to this one inode. The
        // check of ia_inode catches a scan that went on to another.
        ASSERT_EQ(0, vorq_seek_inode64(scan, ino));
        const vorq_iattr64_t* ia = nullptr;
        const char* buf = nullptr;
        unsigned len = 0;
        ASSERT_EQ(0, vorq_next_inode_with_xattrs64(scan, ino + 1, &ia, &buf, &len));
        ASSERT_NE(nullptr, ia);
        ASSERT_EQ(ino, ia->ia_inode);
        xam.scan = scan;
        xam.iattr = *ia;
        // The buffer is not copied here: it belongs to the open scan, so xam may use it until
        // endObject or the next call of object.
        xam.xattrBuf = buf;
        xam.xattrLen = len;
        xam.fullPath = path.c_str();
        xam.poolName = "system";
        // Drops the answers cached for the previous object, which would otherwise be given for
        // this one.
        xam.newObject();
        p.attr.set(*ia, nullptr, xam.fullPath.c_str(), nullptr, "system", false);
    }
    // The scan closes before the handle it was opened with. Clearing the pointers makes a second
    // call do nothing, as happens when a test calls this and TearDown follows. It also leaves xam
    // without a buffer, so that attribute reads give NULL.
    void endObject() {
        if (scan) vorq_close_inodescan(scan);
        if (handle) vorq_free_fssnaphandle(handle);
        scan = nullptr;
        handle = nullptr;
        xam.scan = nullptr;
        xam.xattrBuf = nullptr;
        xam.xattrLen = 0;
    }

    // A prepared query, run over the bound object.
    struct Prepared {
        sqlStatusArea status;
        sqlQuery* q = nullptr;
        // The query was given the address of status. The destructor body runs before the members
        // go, so status is still there while the query is destroyed.
        ~Prepared() {
            if (q) sqlQuery::destroy(q);
        }
    };
    // The names are known once the query is prepared, so sizeCache follows the preparation and
    // gets their number. The query goes back through a reference because ASSERT_EQ needs a
    // function that returns nothing.
    void prepare(Prepared& pr, const std::string& select) {
        std::string text = "SELECT " + select + " FROM FILE_ALL";
        pr.q = sqlQuery::create(&p.db, &pr.status);
        ASSERT_EQ(0, pr.q->prepare("VASK", text.data(), int(text.size()), 1)) << pr.status.getSQLRC();
        bool all = false;
        xam.sizeCache(p.db.getXAMnameList(all).count());
    }
    // The columns of the single row come back joined by |. Another number of rows gives a text
    // with that number and the code, so a failed comparison tells what happened.
    std::string run(Prepared& pr) {
        pctest::QueryRun r;
        pctest::fetchRows(pr.q, pr.status, r);
        if (r.rows.size() != 1) return "rows " + std::to_string(r.rows.size()) + " code " + std::to_string(r.code);
        return r.rows[0];
    }
    std::string value(const std::string& select) {
        Prepared pr;
        prepare(pr, select);
        return pr.q ? run(pr) : "unprepared";
    }

    pctest::PolicyDb p;
    CountingXam xam{"fs1"};
    vorq_fssnap_handle* handle = nullptr;
    vorq_iscan_t* scan = nullptr;
};

// XATTR('vorq.a') finds user.vorq.a: the name is looked up with user. in front, while the others
// are given in full. user.case stays NULL because case counts.
TEST_F(XamTest, XattrFamily) {
    writeFile(path("f"), "x");
    setAttr(path("f"), "user.vorq.a", "xy");
    // The numeric forms read the value's bytes as a binary number.
    Int64 number = 42;
    double real = 2.5;
    setAttr(path("f"), "user.num", std::string(reinterpret_cast<const char*>(&number), sizeof number));
    setAttr(path("f"), "user.flt", std::string(reinterpret_cast<const char*>(&real), sizeof real));
    setAttr(path("f"), "user.Case", "upper");
    object("f");
    EXPECT_EQ("xy|42|+2.50000000000000E+000|NULL|NULL|upper",
              value("XATTR('vorq.a'), XATTR_INTEGER('user.num'), XATTR_FLOAT('user.flt'), "
                    "XATTR('user.none'), XATTR('user.case'), XATTR('user.Case')"));
    // Without an attribute buffer every value is NULL.
    endObject();
    EXPECT_EQ("NULL|NULL", value("XATTR('vorq.a'), XATTR_INTEGER('user.num')"));
}

TEST_F(XamTest, ValuesPointIntoTheBufferAndMayHoldNul) {
    writeFile(path("f"), "x");
    setAttr(path("f"), "user.nul", std::string("a\0b", 3));
    object("f");
    const char* v = nullptr;
    int n = -5;
    // n starts at -5 to show that it is set. The index 99 lies outside the cache, which nothing
    // has sized here, so the buffer is searched.
    ASSERT_EQ(0, xam("user.nul", 8, v, n, 99));
    EXPECT_EQ(3, n);
    EXPECT_EQ(0, std::memcmp(v, "a\0b", 3));
    EXPECT_GE(v, xam.xattrBuf);
    EXPECT_LT(v, xam.xattrBuf + xam.xattrLen) << "not copied out of the scan's buffer";
    EXPECT_EQ(-1, xam("user.nu", 7, v, n, 99)) << "a prefix is another name";
    EXPECT_EQ(0, n);
}

TEST_F(XamTest, RegisteredNamesAreLookedUpOncePerObject) {
    writeFile(path("f"), "x");
    setAttr(path("f"), "user.a", "1");
    setAttr(path("f"), "user.b", "2");
    Prepared pr;
    prepare(pr, "XATTR('user.b'), XATTR('user.b'), XATTR('user.none'), XATTR('user.none')");
    object("f");
    xam.steps = 0;
    EXPECT_EQ("2|2|NULL|NULL", run(pr));
    int firstPass = xam.steps;
    EXPECT_GT(firstPass, 0);
    EXPECT_EQ("2|2|NULL|NULL", run(pr));
    EXPECT_EQ(firstPass, xam.steps) << "answered from the cache, absent names too";
    // A new object forgets the answers.
    xam.newObject();
    EXPECT_EQ("2|2|NULL|NULL", run(pr));
    // The buffer is still the same, so the search after newObject takes the same number of steps
    // again.
    EXPECT_EQ(2 * firstPass, xam.steps);
    // Unregistered indexes are never cached.
    const char* v;
    int n;
    int before = xam.steps;
    xam("user.a", 6, v, n, -1);
    xam("user.a", 6, v, n, -1);
    EXPECT_GT(xam.steps, before + 1);
}

struct GetallCase {
    const char* name;
    const char* pattern;
    const char* format;
    int rc;
    const char* text;
};

// A format names a key, a value or both, plain or in hex, and the characters to put between and
// after them. v^1 is 76 5E 31 in hex; in plain text the escape character is doubled, which gives
// v^^1. The character that ends the value is escaped inside it, so the comma in user.k2 is escaped
// before a comma but not inside quotes, where the quote ends the value.
TEST_F(XamTest, GetallFormats) {
    writeFile(path("f"), "x");
    setAttr(path("f"), "user.k1", "v^1");
    setAttr(path("f"), "user.k2", std::string("a\nb\0c,d", 7));
    object("f");
    // The stand-in hands out attributes in a fixed order; find it.
    fcString order;
    ASSERT_EQ(0, xam.getall(order, "user.k*", "key,"));
    bool k1First = std::string(order.c_str()) == "user.k1,user.k2,";
    ASSERT_TRUE(k1First || std::string(order.c_str()) == "user.k2,user.k1,") << order.c_str();
    const GetallCase cases[] = {
        {"the default format", "user.k1", "key^n=hexvalue,", 0, "user.k1=765E31,"},
        {"values only, blank separated", "user.k1", "value", 0, "v^^1 "},
        {"keys only", "user.k1", "key", 0, "user.k1 "},
        {"hex key, the separator as it is", "user.k1", "hexkey", 0, "757365722E6B31 "},
        {"abbreviated words", "user.k1", "hexk=hexv;", 0, "757365722E6B31=765E31;"},
        {"quoted with a separator", "user.k1", "'key'='value'|", 0, "'user.k1'='v^^1'|"},
        {"escapes: newline, NUL, separator", "user.k2", "key=value,", 0, "user.k2=a^nb^0c^,d,"},
        {"a chosen escape character", "user.k2", "key=value\\n,", 0, "user.k2=a\\nb\\0c\\,d,"},
        {"the quote is the terminator", "user.k2", "\"value\" ", 0, "\"a^nb^0c,d\" "},
        {"case of the format words is free", "user.k1", "KEY=VALUE,", 0, "user.k1=v^^1,"},
        {"a value directive first ignores the rest", "user.k1", "value,key", 0, "v^^1,"},
        {"no match", "nothing*", "key,", 0, ""},
        {"a word matching none of the four", "*", "kez", 22, ""},
        {"nine letters", "*", "hexvalues", 22, ""},
        {"a letter where the separator stands", "*", "key^nx", 22, ""},
        {"a missing closing quote", "*", "'key", 22, ""},
        {"an empty format", "*", "", 22, ""},
        {"a null format", "*", nullptr, 22, ""},
        {"a second directive that is not a value", "*", "key=key,", 22, ""},
        {"hex needs four letters", "*", "hex", 22, ""},
    };
    for (const GetallCase& c : cases) {
        fcString out;
        EXPECT_EQ(c.rc, xam.getall(out, c.pattern, c.format)) << c.name;
        // Refused formats must leave nothing behind, so out has to be empty for them.
        EXPECT_EQ(c.text, std::string(out.c_str(), size_t(out.length()))) << c.name;
    }
    for (const char* all : {static_cast<const char*>(nullptr), "", "*"}) {
        fcString out;
        ASSERT_EQ(0, xam.getall(out, all, "key,"));
        EXPECT_NE(nullptr, std::strstr(out.c_str(), "user.k1,")) << (all ? all : "(null)");
        EXPECT_NE(nullptr, std::strstr(out.c_str(), "user.k2,")) << (all ? all : "(null)");
    }
    // Without a buffer nothing is appended.
    endObject();
    fcString out("kept");
    // The answer is 0 even for a format that would otherwise be refused with 22, since there is
    // nothing to format.
    EXPECT_EQ(0, xam.getall(out, "*", "nonsense"));
    EXPECT_STREQ("kept", out.c_str());
    // Through SQL the default format applies.
    object("f");
    EXPECT_EQ("user.k1=765E31,", value("GetXattrs('user.k1')"));
}

TEST_F(XamTest, SetXattr) {
    std::string f = path("f");
    writeFile(f, "x");
    object("f");
    // set puts user. in front of the name, as the reading side does.
    EXPECT_EQ("TRUE", value("SetXattr('vorq.b', '1')"));
    EXPECT_EQ("1", getAttr(f, "user.vorq.b"));
    EXPECT_EQ("TRUE", value("SetXattr('vorq.b', 'two')"));
    EXPECT_EQ("two", getAttr(f, "user.vorq.b"));
    EXPECT_EQ("TRUE", value("SetXattr('vorq.b', CAST(NULL AS VARCHAR(8)))"));
    EXPECT_EQ("(absent)", getAttr(f, "user.vorq.b")) << "a NULL value removes";
    EXPECT_EQ("NULL", value("SetXattr('vorq.b', CAST(NULL AS VARCHAR(8)))")) << "removing an absent attribute is refused";
    // The test processing mode sends nothing and still succeeds.
    xam.apply = false;
    EXPECT_EQ("TRUE", value("SetXattr('vorq.c', '1')"));
    EXPECT_EQ("(absent)", getAttr(f, "user.vorq.c"));
    xam.apply = true;
    // With 0 as the sixth argument the attribute has to exist already; the next call passes 1.
    // Errors of the file system come back as their errno.
    EXPECT_EQ(ENODATA, xam.set("vorq.d", 6, "1", 1, 0, 0, 0)) << "replace-only of an absent attribute";
    EXPECT_EQ(EINVAL, xam.set("system.x", 8, "1", 1, 0, 1, 0)) << "refused by the file system";
}

TEST_F(XamTest, SetXattrBadNamesAndSwappedObjects) {
    std::string f = path("f"), g = path("g");
    writeFile(f, "x");
    writeFile(g, "y");
    object("f");
    EXPECT_EQ(22, xam.set("", 0, "1", 1, 0, 1, 0));
    EXPECT_EQ(22, xam.set("\0\0", 2, "1", 1, 0, 1, 0));
    // The path now names another file: nothing is written anywhere.
    ASSERT_EQ(0, rename(g.c_str(), f.c_str()));
    EXPECT_EQ(-1, xam.set("vorq.e", 6, "1", 1, 0, 1, 0));
    EXPECT_EQ("(absent)", getAttr(f, "user.vorq.e"));
    // ... or a symbolic link to another file.
    writeFile(g, "z");
    object("f");
    ASSERT_EQ(0, unlink(f.c_str()));
    ASSERT_EQ(0, symlink(g.c_str(), f.c_str()));
    EXPECT_EQ(-1, xam.set("vorq.e", 6, "1", 1, 0, 1, 0));
    EXPECT_EQ("(absent)", getAttr(g, "user.vorq.e"));
    // ... or nothing.
    ASSERT_EQ(0, unlink(f.c_str()));
    EXPECT_EQ(-1, xam.set("vorq.e", 6, "1", 1, 0, 1, 0));
}

TEST_F(XamTest, GetAcl) {
    std::string f = path("f"), d = path("d");
    writeFile(f, "x");
    // chmod fixes the mode whatever the umask. The expected text is 0640 spelled out: rw for the
    // owner, r for the group and nothing for others.
    ASSERT_EQ(0, chmod(f.c_str(), 0640));
    ASSERT_EQ(0, mkdir(d.c_str(), 0750));
    object("f");
    std::string owner = "#owner:" + std::string(getpwuid(getuid()) ? getpwuid(getuid())->pw_name : "?");
    EXPECT_EQ("u::rw, g::r, o::, ", value("GetAcl('')"));
    EXPECT_EQ("u::rw, g::r, o::, ", value("GetAcl('posix')"));
    // Blanks, a dash and the case of the word make no difference.
    EXPECT_EQ("u::rw, g::r, o::, ", value("GetAcl(' -POSIX')"));
    std::string prefixed = value("GetAcl('#')");
    EXPECT_EQ(0u, prefixed.find(owner + ", #group:")) << prefixed;
    EXPECT_NE(std::string::npos, prefixed.find(", u::rw, g::r, o::, ")) << prefixed;
    EXPECT_EQ("u::rw, g::r, o::, ", value("GetAcl('d')")) << "no default ACL for a file";
    EXPECT_EQ("NULL", value("GetAcl('bogus')"));
    object("d");
    EXPECT_EQ("u::rwx, g::rx, o::, ", value("GetAcl('')"));
    std::string withDefault = value("GetAcl('- d posix')");
    EXPECT_EQ(0u, withDefault.find("u::rwx, g::rx, o::, ")) << withDefault;
    std::string both = value("GetAcl('#d')");
    EXPECT_EQ(0u, both.find(owner)) << both;
    EXPECT_EQ(std::string::npos, both.find("#owner", 1)) << "the default ACL has no prefix: " << both;
    // A path that names nothing.
    object("f");
    // Just the path changes, the scanned attributes stay. The read fails, and the name of the
    // error comes back as text instead of NULL.
    xam.fullPath = path("missing").c_str();
    EXPECT_EQ("(ENOENT)", value("GetAcl('posix')"));
}

// Answers vorq_getacl with ENOSPC and a needed size that is not larger.
class StuckAcl : public iXAM {
public:
    using iXAM::iXAM;
    int calls = 0;
    UInt32 needed = 0;

protected:
    // The first four bytes of the buffer carry the caller's size in and the needed size out. With
    // needed at 0 the same size goes back, so the caller has nothing larger to try.
    int getacl(const char*, int, void* buffer) override {
        calls++;
        UInt32 size;
        std::memcpy(&size, buffer, 4);
        UInt32 answer = needed ? needed : size;
        std::memcpy(buffer, &answer, 4);
        errno = ENOSPC;
        return -1;
    }
};

TEST(AclReads, EnospcWithoutGrowthIsTheError) {
    StuckAcl xam("fs1");
    xam.fullPath = "/nonexistent";
    fcString out;
    EXPECT_EQ(-1, xam.getAcl(out, "posix"));
    EXPECT_EQ(1, xam.calls) << "no retry for a size that does not grow";
    EXPECT_EQ("((" + std::string(strerror(ENOSPC)) + "))", std::string(out.c_str()));
    fcString native;
    EXPECT_EQ(0, xam.getAcl(native, "native")) << "native, samba and empty answer 0 with the marker";
    // A size that keeps growing is followed a few times only.
    StuckAcl growing("fs1");
    growing.fullPath = "/nonexistent";
    // The answer is 8192 each time, so a second call that already offers 8192 sees no growth, and
    // the reading ends after at most two calls.
    growing.needed = 8192;
    fcString g;
    growing.getAcl(g, "");
    EXPECT_LE(growing.calls, 2);
}

// Records the flags of each ACL read and answers an empty POSIX ACL.
class FlagsAcl : public iXAM {
public:
    using iXAM::iXAM;
    std::vector<int> flags;

protected:
    // The smallest ACL that reads well: a total of 24, which is the header alone, and version 1.
    // Without entries getAcl still answers 0.
    int getacl(const char*, int f, void* buffer) override {
        flags.push_back(f);
        UInt32 total = 24;
        UInt16 version = 1;
        std::memcpy(buffer, &total, 4);
        std::memcpy(static_cast<char*>(buffer) + 4, &version, 2);
        return 0;
    }
};

// The expected flags are a sum: 640 in each read, 8 when the file's group is the primary group of
// its owner, and a part for the type: 1 for nfs4, 2 for posix, 0x44 for samba, 4 for native and
// for no word. posix with another group thus gives 640 + 2 = 642.
TEST(AclReads, FlagsByTypeWordAndOwnerGroup) {
    const struct {
        const char* spec;
        UInt64 uid, gid;
        int flags;  // -1: refused before any read
    } cases[] = {
        {"nfs4", 0, 0, 640 + 8 + 1},          // root's primary group is the file's group
        {"posix", 0, 0, 640 + 8 + 2},
        {"samba", 0, 0, 640 + 8 + 0x44},
        {"native", 0, 0, 640 + 8 + 4},
        {"", 0, 0, 640 + 8 + 4},
        {"NFS4acl", 0, 0, 640 + 8 + 1},       // the word's beginning, any case
        {"#d posix", 0, 0, 640 + 8 + 2},
        {"posix", 0, 12345, 640 + 2},         // another group: no 8
        {"posix", 3999999901u, 0, 640 + 2},   // an owner the database does not know
        {"nfs", 0, 0, -1},
        {"bogus", 0, 0, -1},
    };
    for (const auto& c : cases) {
        FlagsAcl xam("fs1");
        xam.iattr.ia_uid = c.uid;
        xam.iattr.ia_gid = c.gid;
        // A regular file has no default ACL, so "#d posix" leads to one read as well.
        xam.iattr.ia_mode = 0100644;
        fcString out;
        int rc = xam.getAcl(out, c.spec);
        if (c.flags < 0) {
            EXPECT_EQ(-1, rc) << c.spec;
            EXPECT_TRUE(xam.flags.empty()) << c.spec;
            continue;
        }
        EXPECT_EQ(0, rc) << c.spec;
        ASSERT_EQ(1u, xam.flags.size()) << c.spec;
        EXPECT_EQ(c.flags, xam.flags[0]) << c.spec;
    }
}

TEST_F(XamTest, SnapshotIds) {
    iSnapIdMap snaps("fs1");
    long id = -5;
    EXPECT_EQ(0, snaps(nullptr, 0, "s1", 2, id));
    EXPECT_EQ(7, id);
    EXPECT_EQ(0, snaps("ind", 3, "s2", 2, id));
    EXPECT_EQ(8, id);
    EXPECT_NE(0, snaps(nullptr, 0, "nosuch", 6, id));
    // A failed lookup sets the id to 0, so the 8 of the call before cannot be taken for an answer.
    EXPECT_EQ(0, id);
    EXPECT_NE(0, snaps("", 0, "s2", 2, id)) << "an empty fileset still asks for a fileset";
    iSnapIdMap noName("");
    EXPECT_NE(0, noName(nullptr, 0, "s1", 2, id));
    p.db.setSnapidMptr(&snaps);
    writeFile(path("f"), "x");
    object("f");
    // object fills in the attribute record, so the name is set after it. NAME || 'x' gives s1x,
    // which names no snapshot: a value found at run time gives NULL, whereas the literal below
    // fails at preparation.
    p.attr.name = "s1";
    EXPECT_EQ("7|8|NULL", value("SNAP_ID('s1'), SNAP_ID('ind', 's2'), SNAP_ID(NAME || 'x')"));
    EXPECT_EQ("7", value("SNAP_ID(NAME)"));
    pctest::QueryRun bad = p.query("SELECT SNAP_ID('nosuch') FROM FILE_ALL");
    EXPECT_NE(0, bad.prepared);
    EXPECT_EQ(-352, bad.code) << "a literal name is checked at preparation";
}

TEST_F(XamTest, DefaultEventMessage) {
    // The names hold a comma, a newline and a percent sign. A bare comma would look like the end
    // of a field, so the three are written as %2C, %0A and %25, while the slashes stay.
    std::string dir = path("d,1");
    ASSERT_EQ(0, mkdir(dir.c_str(), 0755));
    writeFile(dir + "/f\n%", "abc");
    object("d,1/f\n%");
    xam.iattr.ia_atime.tv_sec = 0;
    xam.iattr.ia_atime.tv_nsec = 0;
    char* message = nullptr;
    ASSERT_EQ(0, xam.lweSendSerialize(&message));
    // The message belongs to the caller and is released with free, so the text is copied first.
    std::string m(message);
    free(message);
    std::string escaped = fs + "/d%2C1/f%0A%25";
    std::string start = "fs1,LIST," + escaped + ",file://" + escaped + "," +
                        std::to_string(xam.iattr.ia_inode) + ",_NA_,system,3," +
                        std::to_string(int(xam.iattr.ia_uid)) + "," +
                        std::to_string(int(xam.iattr.ia_gid)) + ",(zero-time),(zero-time),";
    EXPECT_EQ(0u, m.find(start)) << m;
    EXPECT_EQ(',', m.back()) << "every field ends with a comma";
    EXPECT_EQ(std::string::npos, m.find('\n')) << "no newline";
    // start covers twelve fields, so one more follows. The path appears in two of them, and an
    // unescaped comma in it would raise the count by two.
    EXPECT_EQ(13u, size_t(std::count(m.begin(), m.end(), ','))) << m;
}

}  // namespace
