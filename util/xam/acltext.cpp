// ACL text forms. Entry walks stop at the first entry that does not lie
// wholly within both the buffer and the ACL's stated length, so a damaged
// buffer can neither loop nor be read past its end.
#include "util/xam/acltext.h"

#include <grp.h>
#include <pwd.h>

#include <cstdio>
#include <cstring>

namespace {

// Turns a binary ACL into a line of text appended to the caller's string. acl_to_string picks the
// layout from the version at byte 4, and the chosen formatter optionally writes the owner and
// group, asks aclEnd how far it may read, then walks the entries from byte 24. Ids pass through
// the two look-up functions, which share one scratch buffer on the formatter's stack, so a found
// name must be appended before the next look-up overwrites it. The formatters return 0 even when a
// look-up fails, because the number then stands in for the name.
constexpr unsigned EntriesOffset = 24;
constexpr unsigned PosixEntryMin = 8;
constexpr unsigned Nfs4EntryLen = 20;

UInt32 read32(const unsigned char* p) {
    UInt32 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

UInt16 read16(const unsigned char* p) {
    UInt16 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The end of what may be read: the ACL's total length, but never past the
// buffer.
unsigned aclEnd(const unsigned char* acl, unsigned bufferSize) {
    // Fewer than 4 bytes cannot hold the total, and an end of 0 makes both entry loops run zero
    // times. A total of 5000 in a 4096-byte buffer gives 4096; a total of 60 gives 60.
    if (bufferSize < 4) return 0;
    UInt32 total = read32(acl);
    return total < bufferSize ? total : bufferSize;
}

void appendNumber(fcString& out, UInt32 id) {
    char number[16];
    // Ids above 2147483647 come out negative: 4294967294 prints as "-2". The longest result,
    // "-2147483648", is 11 characters, so n stays below the buffer size.
    int n = std::snprintf(number, sizeof number, "%d", int(id));
    out.append(number, n);
}

// Indexed by an entry's tag byte. Tags 5 and 6 reuse "u" and "g" because they are the same classes
// with an id, which PosAcl_to_string adds after the colon.
const char* const TagTypes[] = {"",  "u", "g", "o", "m", "u", "g", "foreign_other", "any_other",
                                "foreign_user", "foreign_group"};
constexpr unsigned TagCount = sizeof TagTypes / sizeof TagTypes[0];

const char* const SpecialWho[] = {nullptr,      "owner@",     "group@",    "everyone@",
                                  "interact@",  "network@",   "dialup@",   "batch@",
                                  "anonymous@", "authentic@", "service@"};
constexpr UInt32 SpecialCount = sizeof SpecialWho / sizeof SpecialWho[0];

struct MaskLetter {
    UInt32 bit;
    char letter;
};
// Table order is output order, not bit order: mask 0xA3 gives "rwxt". Bits without a row are
// dropped silently.
const MaskLetter MaskLetters[] = {
    {0x1, 'r'},     {0x2, 'w'},    {0x4, 'a'},     {0x20, 'x'},     {0x10000, 'd'},
    {0x40, 'D'},    {0x80, 't'},   {0x100, 'T'},   {0x8, 'n'},      {0x10, 'N'},
    {0x20000, 'c'}, {0x40000, 'C'}, {0x80000, 'o'}, {0x100000, 'y'},
};

bool isDirectory(const vorq_iattr64& attr) { return (attr.ia_mode & 0xF000) == 0x4000; }

}  // namespace

int uid_to_string(fcString& out, UInt32 id, char* scratch) {
    struct passwd pw;
    struct passwd* found = nullptr;
    int rc = getpwuid_r(uid_t(id), &pw, scratch, AclNameBufferSize, &found);
    // The look-up can return 0 and still find nobody, so found is tested as well. A zero result
    // therefore does not prove that a name was written.
    if (rc == 0 && found && found->pw_name)
        out += found->pw_name;
    else
        appendNumber(out, id);
    return rc;
}

int gid_to_string(fcString& out, UInt32 id, char* scratch) {
    struct group gr;
    struct group* found = nullptr;
    int rc = getgrgid_r(gid_t(id), &gr, scratch, AclNameBufferSize, &found);
    if (rc == 0 && found && found->gr_name)
        out += found->gr_name;
    else
        appendNumber(out, id);
    return rc;
}

int uid_gid_to_string(fcString& out, const vorq_iattr64& attr, const char* separator,
                      char* scratch) {
    out += "#owner:";
    int userRc = uid_to_string(out, UInt32(attr.ia_uid), scratch);
    out += separator;
    out += "#group:";
    int groupRc = gid_to_string(out, UInt32(attr.ia_gid), scratch);
    out += separator;
    return userRc ? userRc : groupRc;
}

int PosAcl_to_string(fcString& out, const void* aclP, unsigned bufferSize,
                     const vorq_iattr64& attr, bool comment, bool defaultAcl) {
    char scratch[AclNameBufferSize];
    if (comment) uid_gid_to_string(out, attr, ", ", scratch);
    const unsigned char* acl = static_cast<const unsigned char*>(aclP);
    unsigned end = aclEnd(acl, bufferSize);
    for (unsigned off = EntriesOffset; off + PosixEntryMin <= end;) {
        const unsigned char* e = acl + off;
        unsigned len = read16(e);
        // A length below 8, zero included, would stall the walk or cut off the id. The loop
        // condition keeps off below end, so end - off cannot wrap.
        if (len < PosixEntryMin || len > end - off) break;
        unsigned perm = e[2];
        unsigned tag = e[3];
        if (defaultAcl) out += "d:";
        out += tag < TagCount ? TagTypes[tag] : "?";
        out += ':';
        // Other tags leave this field empty, which gives the double colon in "u::rw".
        if (tag == 5) uid_to_string(out, read32(e + 4), scratch);
        if (tag == 6) gid_to_string(out, read32(e + 4), scratch);
        out += ':';
        if (perm & 0x4) out += 'r';
        if (perm & 0x2) out += 'w';
        if (perm & 0x1) out += 'x';
        if (perm & 0x8) out += 'c';
        out += ", ";
        off += len;
    }
    return 0;
}

int V4Acl_to_string(fcString& out, const void* aclP, unsigned bufferSize, const vorq_iattr64& attr,
                    bool comment) {
    char scratch[AclNameBufferSize];
    if (comment) uid_gid_to_string(out, attr, ", ", scratch);
    const unsigned char* acl = static_cast<const unsigned char*>(aclP);
    unsigned end = aclEnd(acl, bufferSize);
    bool directory = isDirectory(attr);
    for (unsigned off = EntriesOffset; off + Nfs4EntryLen <= end; off += Nfs4EntryLen) {
        const unsigned char* e = acl + off;
        UInt32 type = read32(e), flags = read32(e + 4), iflags = read32(e + 8);
        UInt32 mask = read32(e + 12), who = read32(e + 16);
        static const char TypeLetters[] = "ADUL";
        out += type < 4 ? TypeLetters[type] : '?';
        out += ':';
        bool group = flags & 0x40;
        if (group) out += 'g';
        // These four flags are shown for directories alone; on another object they are skipped
        // even when set.
        if (directory) {
            if (flags & 0x2) out += 'd';
            if (flags & 0x1) out += 'f';
            if (flags & 0x4) out += 'n';
            if (flags & 0x8) out += 'i';
        }
        if (flags & 0x10) out += 'S';
        if (flags & 0x20) out += 'F';
        out += ':';
        // With the high bit set, who is an index into SpecialWho rather than an id: 1 gives
        // "owner@", while 0 or 11 falls outside the usable names and prints as a number.
        if (iflags & 0x80000000u) {
            if (who > 0 && who < SpecialCount)
                out += SpecialWho[who];
            else
                appendNumber(out, who);
        } else if (group) {
            gid_to_string(out, who, scratch);
        } else {
            uid_to_string(out, who, scratch);
        }
        out += ':';
        for (const MaskLetter& m : MaskLetters)
            if (mask & m.bit) out += m.letter;
        out += ", ";
    }
    return 0;
}

int acl_to_string(fcString& out, const void* acl, unsigned bufferSize, const vorq_iattr64& attr,
                  bool comment, bool defaultAcl, bool& nfs4) {
    // The version occupies bytes 4 and 5. A shorter buffer counts as version 0 and takes the POSIX
    // path, which then finds no entries.
    UInt16 version = bufferSize >= 6 ? read16(static_cast<const unsigned char*>(acl) + 4) : 0;
    if (version == 3 || version == 4) {
        nfs4 = true;
        return V4Acl_to_string(out, acl, bufferSize, attr, comment);
    }
    nfs4 = false;
    return PosAcl_to_string(out, acl, bufferSize, attr, comment, defaultAcl);
}
