// ctest-label: xam
// ACL text forms over crafted buffers: every POSIX tag and NFSv4 special
// identity, the order of the permission and mask letters, inheritance letters
// only on directories, entries without permissions, unknown ids as numbers,
// the owner/group prefix, and damaged buffers that must stop the walk.
#include "util/xam/acltext.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Ids no user or group database of a test machine holds.
constexpr UInt32 NoSuchUser = 3999999901u;
// Both ids are above the largest int, so the text shows them as negative numbers: 3999999902 -
// 4294967296 gives -294967394.
constexpr UInt32 NoSuchGroup = 3999999902u;

// A raw ACL built step by step: a header of 24 bytes with the total size in the first four and the
// version in the two after them, then the entries. done comes last, because by default it takes
// the total from the size reached so far.
struct Buffer {
    std::vector<unsigned char> bytes = std::vector<unsigned char>(24, 0);
    explicit Buffer(UInt16 version) { std::memcpy(&bytes[4], &version, 2); }
    void put32(size_t at, UInt32 v) { std::memcpy(&bytes[at], &v, 4); }
    // Appends n zero bytes and answers where they start. The buffer is made
    // anew at its exact size, so that a read past its end is one past the
    // heap block.
    size_t grow(size_t n) {
        const size_t at = bytes.size();
        std::vector<unsigned char> grown(at + n, 0);
        std::memcpy(grown.data(), bytes.data(), at);
        bytes.swap(grown);
        return at;
    }
    // An entry is its length in two bytes, one byte each for permissions and tag, and the id in
    // four. At least 8 bytes are laid down even for a smaller len, so that a len of 0 or 4 puts a
    // wrong length into a buffer that is otherwise well sized.
    Buffer& posix(UInt16 len, UInt8 perm, UInt8 tag, UInt32 id = 0) {
        const size_t at = grow(len >= 8 ? len : 8);
        std::memcpy(&bytes[at], &len, 2);
        bytes[at + 2] = perm;
        bytes[at + 3] = tag;
        std::memcpy(&bytes[at + 4], &id, 4);
        return *this;
    }
    // Five 32-bit words, 20 bytes. who is a user or group id, or the number of a special identity
    // when the top bit of iflags is set.
    Buffer& ace(UInt32 type, UInt32 flags, UInt32 iflags, UInt32 mask, UInt32 who) {
        const size_t at = grow(20);
        UInt32 w[5] = {type, flags, iflags, mask, who};
        std::memcpy(&bytes[at], w, 20);
        return *this;
    }
    // The total as the file system states it: by default all bytes.
    Buffer& done(long total = -1) {
        put32(0, UInt32(total < 0 ? bytes.size() : size_t(total)));
        return *this;
    }
};

vorq_iattr64 fileAttr(unsigned mode, UInt32 uid = NoSuchUser, UInt32 gid = NoSuchGroup) {
    vorq_iattr64 a = {};
    a.ia_mode = mode;
    a.ia_uid = uid;
    a.ia_gid = gid;
    return a;
}

// Expects 0 for damaged buffers too: they shorten the text and are no error. A size other than 0
// limits what may be read without changing the buffer.
std::string format(const Buffer& b, const vorq_iattr64& a, bool comment = false, bool dflt = false,
                   bool* nfs4 = nullptr, unsigned size = 0) {
    fcString out;
    bool isNfs4 = false;
    EXPECT_EQ(0, acl_to_string(out, b.bytes.data(), size ? size : unsigned(b.bytes.size()), a,
                               comment, dflt, isNfs4));
    if (nfs4) *nfs4 = isNfs4;
    return std::string(out.c_str(), size_t(out.length()));
}

struct PosixCase {
    const char* name;
    UInt8 perm, tag;
    UInt32 id;
    const char* text;
};

// The permission bits are 4 for r, 2 for w, 1 for x and 8 for c, so 0xE gives rwc. The letters
// have a fixed order, which is not that of the bits.
TEST(PosixAclText, Entries) {
    const std::string user = std::to_string(int(NoSuchUser));
    const PosixCase cases[] = {
        {"owner with read, write and control", 0xE, 1, 0, "u::rwc, "},
        {"letters in order r w x c", 0xF, 1, 0, "u::rwxc, "},
        {"owning group", 0x4, 2, 0, "g::r, "},
        {"other without permissions", 0, 3, 0, "o::, "},
        {"mask", 0x7, 4, 0, "m::rwx, "},
        {"named user by name", 0x4, 5, 0, "u:root:r, "},
        {"named group by name", 0x5, 6, 0, "g:root:rx, "},
        {"tag 0 has no text", 0x4, 0, 0, "::r, "},
        {"foreign other", 0x1, 7, 0, "foreign_other::x, "},
        {"any other", 0x1, 8, 0, "any_other::x, "},
        {"foreign user", 0x1, 9, 0, "foreign_user::x, "},
        {"foreign group", 0x1, 10, 0, "foreign_group::x, "},
        {"a tag above 10 shows as ?", 0x4, 11, 0, "?::r, "},
        {"unknown bits of the permissions are ignored", 0xF0, 3, 0, "o::, "},
    };
    for (const PosixCase& c : cases) {
        Buffer b(1);
        b.posix(8, c.perm, c.tag, c.id).done();
        EXPECT_EQ(c.text, format(b, fileAttr(0100640))) << c.name;
    }
    Buffer unknown(1);
    unknown.posix(8, 0x4, 5, NoSuchUser).posix(8, 0x4, 6, NoSuchGroup).done();
    EXPECT_EQ("u:" + user + ":r, g:" + std::to_string(int(NoSuchGroup)) + ":r, ",
              format(unknown, fileAttr(0100640)))
        << "unknown ids as signed numbers";
}

TEST(PosixAclText, WholeAclWithPrefixAndDefault) {
    Buffer b(1);
    b.posix(8, 0x6, 1).posix(8, 0x4, 2).posix(8, 0, 3).done();
    // Starts as true, so that the false below shows that the call has set it.
    bool nfs4 = true;
    EXPECT_EQ("u::rw, g::r, o::, ", format(b, fileAttr(0100640), false, false, &nfs4));
    EXPECT_FALSE(nfs4);
    EXPECT_EQ("#owner:root, #group:root, u::rw, g::r, o::, ",
              format(b, fileAttr(0100640, 0, 0), true));
    EXPECT_EQ("#owner:" + std::to_string(int(NoSuchUser)) + ", #group:" +
                  std::to_string(int(NoSuchGroup)) + ", ",
              format(Buffer(1).done(), fileAttr(0100640), true))
        << "an ACL without entries adds only the prefix";
    EXPECT_EQ("d:u::rw, d:g::r, d:o::, ", format(b, fileAttr(040750), false, true));
    // Entries of more than 8 bytes are stepped over by their length.
    Buffer longer(1);
    // The first entry lies at 24 and is 16 long, so the next one is at 40; a fixed step of 8 would
    // read the zeros at 32.
    longer.posix(16, 0x4, 1).posix(8, 0x2, 3).done();
    EXPECT_EQ("u::r, o::w, ", format(longer, fileAttr(0100640)));
}

struct DamagedCase {
    const char* name;
    Buffer buffer;
    unsigned size;  // bytes that may be read; 0: all
    const char* text;
};

TEST(AclText, DamagedBuffersStopSafely) {
    Buffer zeroLength(1);
    // With a length of 0 the walk would stay at the same entry for good, so it has to end there.
    zeroLength.posix(8, 0x4, 1).posix(0, 0x4, 2).posix(8, 0x4, 3).done();
    Buffer pastTotal(1);
    // The total is 48. The second entry starts at 32 and claims 64 bytes, up to 96. The buffer
    // does hold them, so it is the total that stops the walk.
    pastTotal.posix(8, 0x4, 1).posix(64, 0x4, 2).done(24 + 8 + 16);
    Buffer shortEntry(1);
    shortEntry.posix(8, 0x4, 1).posix(4, 0x4, 2).done();
    Buffer totalPastBuffer(1);
    // The total claims 4096 bytes but the buffer has 40, so both entries are shown and the size
    // passed in ends the walk.
    totalPastBuffer.posix(8, 0x4, 1).posix(8, 0x2, 3).done(4096);
    Buffer cutEntry(1);
    // The total of 36 ends inside the second entry, which takes the bytes from 32 to 40.
    cutEntry.posix(8, 0x4, 1).posix(8, 0x2, 3).done(24 + 12);
    Buffer shortAce(4);
    // Two entries need 24 + 40 = 64 bytes; the total says 63, so the second one is dropped whole.
    shortAce.ace(0, 0, 0x80000000u, 1, 1).ace(0, 0, 0x80000000u, 1, 3).done(24 + 20 + 19);
    Buffer aceTotalPastBuffer(4);
    aceTotalPastBuffer.ace(0, 0, 0x80000000u, 1, 1).done(1 << 20);
    DamagedCase cases[] = {
        {"an entry length of 0 ends the walk", zeroLength, 0, "u::r, "},
        {"an entry reaching past the total", pastTotal, 0, "u::r, "},
        {"an entry shorter than its header", shortEntry, 0, "u::r, "},
        {"a total beyond the buffer", totalPastBuffer, 0, "u::r, o::w, "},
        {"a total that cuts an entry", cutEntry, 0, "u::r, "},
        {"a short NFSv4 entry at the end", shortAce, 0, "A::owner@:r, "},
        {"an NFSv4 total beyond the buffer", aceTotalPastBuffer, 0, "A::owner@:r, "},
        {"a buffer too small for its header", Buffer(1).done(), 3, ""},
        {"entries outside the readable bytes", totalPastBuffer, 28, ""},
    };
    // A size of 28 covers the header and 4 bytes of the first entry, so no text comes out; a size
    // of 3 does not even cover the total.
    for (DamagedCase& c : cases) EXPECT_EQ(c.text, format(c.buffer, fileAttr(0100640), false, false, nullptr, c.size)) << c.name;
}

struct AceCase {
    const char* name;
    unsigned mode;
    UInt32 type, flags, iflags, mask, who;
    const char* text;
};

// S marks who as a special identity; without it who is looked up as a user, or as a group when
// flag 0x40 is set. The case with every mask letter sets 18 bits and gets 14 letters, so some bits
// have no letter of their own.
TEST(Nfs4AclText, Entries) {
    const UInt32 S = 0x80000000u;
    const AceCase cases[] = {
        {"owner reads and writes data and attributes", 0100640, 0, 0, S, 0x1 | 0x2 | 0x80 | 0x100, 1,
         "A::owner@:rwtT, "},
        {"group with inheritance on a directory", 040750, 0, 0x40 | 0x2 | 0x1, 0, 0x1 | 0x2 | 0x80 | 0x100,
         0, "A:gdf:root:rwtT, "},
        {"inheritance letters never on a file", 0100640, 0, 0x1 | 0x2 | 0x4 | 0x8, S, 0x1, 3,
         "A::everyone@:r, "},
        {"all inheritance letters in order on a directory", 040750, 0, 0xF, S, 0x1, 3,
         "A:dfni:everyone@:r, "},
        {"audit and alarm flags", 0100640, 2, 0x10 | 0x20, S, 0x1, 2, "U:SF:group@:r, "},
        {"alarm", 0100640, 3, 0, S, 0x1, 4, "L::interact@:r, "},
        {"deny", 0100640, 1, 0, S, 0x2, 5, "D::network@:w, "},
        {"unknown type", 0100640, 9, 0, S, 0x2, 6, "?::dialup@:w, "},
        {"every mask letter in order", 0100640, 0, 0, S, 0x1FF1FF, 7, "A::batch@:rwaxdDtTnNcCoy, "},
        {"special 8 to 10", 0100640, 0, 0, S, 0, 8, "A::anonymous@:, "},
        {"authentic", 0100640, 0, 0, S, 0, 9, "A::authentic@:, "},
        {"service", 0100640, 0, 0, S, 0, 10, "A::service@:, "},
        {"special number outside 1 to 10", 0100640, 0, 0, S, 0x1, 11, "A::11:r, "},
        {"special number 0", 0100640, 0, 0, S, 0x1, 0, "A::0:r, "},
        {"a user by name", 0100640, 0, 0, 0, 0x1, 0, "A::root:r, "},
        {"an unknown user as a number", 0100640, 0, 0, 0, 0x1, NoSuchUser, nullptr},
    };
    for (const AceCase& c : cases) {
        Buffer b(4);
        b.ace(c.type, c.flags, c.iflags, c.mask, c.who).done();
        bool nfs4 = false;
        // A null text stands for the one expectation that has to be made at run time, from the
        // unknown id.
        std::string expected = c.text ? c.text : "A::" + std::to_string(int(NoSuchUser)) + ":r, ";
        EXPECT_EQ(expected, format(b, fileAttr(c.mode), false, false, &nfs4)) << c.name;
        EXPECT_TRUE(nfs4) << c.name;
    }
    Buffer v3(3);
    v3.ace(0, 0, S, 1, 1).ace(1, 0, S, 2, 3).done();
    EXPECT_EQ("#owner:root, #group:root, A::owner@:r, D::everyone@:w, ",
              format(v3, fileAttr(0100640, 0, 0), true))
        << "version 3 is NFSv4 too, with the prefix";
}

}  // namespace
