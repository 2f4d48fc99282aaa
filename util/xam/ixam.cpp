// The attribute service's reads (cache, buffer walk, key/value listing), its
// set request, the ACL reads and the event sending. The set request writes
// only to the object the scan delivered: the path is opened without
// following a symbolic link and its file number must match the record.
#include "util/xam/ixam.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <pwd.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "classes/basic/hires.h"
#include "classes/basic/runctx.h"
#include "classes/basic/trace.h"
#include "pc/fc/encoders.h"
#include "pc/lweKafka.h"
#include "platform/vorqpath/vorqpath.h"
#include "util/xam/acltext.h"

namespace {

// Answers attribute, ACL and event requests about the one object whose path, inode record and
// attribute buffer the visitor has stored in the public fields. Reads go through operator(), which
// consults the cache and falls back to a walk of the buffer, while getall walks it directly.
// Cached values are pointers into that buffer, so newObject must run whenever the object changes.
// set and the ACL reads share one request buffer that grows and is kept between calls, so each
// overwrites what the other left there. Events are built from the same object fields and handed to
// the publisher.
constexpr int TraceClass = 61;
constexpr UInt32 HookLweSend = 0x4C574553u;
constexpr int AclInitialSize = 4096;
constexpr int AclRetries = 4;
// Both marks are negative so that a state of 0 can mean an attribute that is present with an empty
// value.
constexpr int NotFetched = -2;
constexpr int Absent = -1;

bool tracing() { return traceAtLeast(TraceClass, 4); }

// Rounds up to a multiple of 8: 13 becomes 16, and 16 stays 16.
UInt32 round8(UInt32 n) { return (n + 7u) & ~7u; }

void put32(char* p, Int32 v) { std::memcpy(p, &v, sizeof v); }

}  // namespace

iXAM::iXAM(const char* fsName) : x_fsName(fsName) {}

iXAM::~iXAM() { std::free(x_request); }

// A negative count gives an empty cache, and every look-up then walks the buffer.
void iXAM::sizeCache(int names) {
    x_cache.assign(size_t(names < 0 ? 0 : names), CacheEntry{NotFetched, nullptr});
}

void iXAM::newObject() {
    for (CacheEntry& e : x_cache) e = CacheEntry{NotFetched, nullptr};
}

int iXAM::nextXattr(const char** buffer, unsigned* remaining, const char** name,
                    unsigned* valueLength, const char** value) {
    return vorq_next_xattr(scan, buffer, remaining, name, valueLength, value);
}

int iXAM::getacl(const char* path, int flags, void* buffer) {
    return vorq_getacl(path, flags, buffer);
}

// ---- reading one attribute ----

int iXAM::nextAttribute(XattrWalk& walk) {
    walk.name = walk.value = nullptr;
    walk.length = 0;
    // Cleared first so that an earlier failure's errno is not reported for this step. A failure
    // that sets no errno becomes -1.
    errno = 0;
    if (nextXattr(&walk.position, &walk.remaining, &walk.name, &walk.length, &walk.value) != 0)
        return errno ? errno : -1;
    return 0;
}

int iXAM::findXattr(const char* name, int nameLength, const char*& value, int& valueLength) {
    value = nullptr;
    valueLength = Absent;
    if (!xattrBuf || xattrLen == 0) return -1;
    x_scratchName = fcString(name, nameLength);
    XattrWalk walk{xattrBuf, xattrLen};
    // A failing step ends the search just like the end of the buffer does, so the caller sees a
    // damaged buffer as an absent attribute.
    while (nextAttribute(walk) == 0 && walk.name) {
        // Length and bytes must both agree, so "user.a" does not match "user.ab". The first match
        // wins.
        if (std::strlen(walk.name) == size_t(x_scratchName.length()) &&
            std::memcmp(walk.name, x_scratchName.c_str(), size_t(x_scratchName.length())) == 0) {
            value = walk.value;
            valueLength = int(walk.length);
            return 0;
        }
    }
    return -1;
}

int iXAM::operator()(const char* name, int nameLength, const char*& value, int& valueLength,
                     int index) {
    // An index outside the cache, such as a negative one, is still answered, but by a fresh walk
    // whose result is not kept.
    bool cached = index >= 0 && size_t(index) < x_cache.size();
    if (!cached || x_cache[size_t(index)].state == NotFetched) {
        const char* found;
        int length;
        findXattr(name ? name : "", name ? nameLength : 0, found, length);
        if (!cached) {
            value = found;
            valueLength = length < 0 ? 0 : length;
            return length < 0 ? -1 : 0;
        }
        // Absence is stored too, so asking again for a missing attribute costs no second walk.
        x_cache[size_t(index)] = CacheEntry{length, found};
    } else if (debugx) {
        std::fprintf(sidbug, "~ iXAM[%d] hit!\n", index);
    }
    const CacheEntry& e = x_cache[size_t(index)];
    value = e.value;
    if (e.state < 0) {
        valueLength = 0;
        return -1;
    }
    valueLength = e.state;
    return 0;
}

// ---- listing ----

int iXAM::getall(fcString& out, const char* pattern, const char* format) {
    // Without attributes the listing succeeds before the format is even parsed.
    if (!xattrBuf || xattrLen == 0) return 0;
    bool all = !pattern || !*pattern || std::strcmp(pattern, "*") == 0;
    Appender keys, values;
    const char* rest = nullptr;
    // parse leaves rest at the text after the first item. A leading 'v' item lists values alone,
    // another kind with nothing after it lists keys alone, and otherwise the second item must be
    // of kind 'v'. Anything else is 22 (EINVAL).
    if (keys.parse(format, rest) != 0 || keys.kind == 0) return 22;
    bool showKeys = false, showValues = false;
    if (keys.kind == 'v') {
        values = keys;
        showValues = true;
    } else if (!*rest) {
        showKeys = true;
    } else {
        const char* after = nullptr;
        if (values.parse(rest, after) != 0 || values.kind != 'v') return 22;
        showKeys = showValues = true;
    }
    XattrWalk walk{xattrBuf, xattrLen};
    for (;;) {
        // An error part way through leaves the items already appended in out.
        if (int rc = nextAttribute(walk)) return rc;
        if (!walk.name) return 0;
        if (!all && fnmatch(pattern, walk.name, 0) != 0) continue;
        if (showKeys) keys(out, walk.name, unsigned(std::strlen(walk.name)));
        if (showValues) values(out, walk.value, walk.length);
    }
}

// ---- setting ----

char* iXAM::requestBuffer(int size) {
    if (!x_request || x_requestSize < size) {
        // Freed and allocated anew rather than resized, so growth loses the old contents and
        // invalidates earlier pointers. If the allocation fails, pointer and size both become zero
        // and a later call can try again.
        std::free(x_request);
        x_request = static_cast<char*>(std::malloc(size_t(size)));
        x_requestSize = x_request ? size : 0;
    }
    return x_request;
}

int iXAM::set(const char* name, int nameLength, const char* value, int valueLength, int code,
              int flag, int) {
    const char* path = fullPath.c_str();
    if (debugv)
        std::fprintf(sidbug, "~ iXAM.set(%.*s,%d,%.*s,%d,%d,%x)%s\n", name ? nameLength : 0,
                     name ? name : "", nameLength, value && valueLength > 0 ? valueLength : 0,
                     value ? value : "", valueLength, code, flag, path);
    // An empty name, or one of NUL bytes only, names no attribute.
    bool emptyName = true;
    for (int i = 0; name && i < nameLength; i++)
        if (name[i]) emptyName = false;
    // Past this test nameLength is at least 1, which the look at the name's last byte below relies
    // on. A valueLength of -1 is let through and reaches the request unchanged, with no value
    // bytes.
    if (emptyName || nameLength < 0 || valueLength < -1) return 22;

    // Open what the path names now, without following a symbolic link, and
    // make sure it is still the object the scan delivered.
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY);
    if (fd < 0) {
        if (debugv || debugx) std::fprintf(sidbug, "~ iXAM.set open(%s) failed: %s\n", path, strerror(errno));
        return -1;
    }
    uint64_t ino = 0, gen = 0;
    // The number is read from the open descriptor, and the request uses that same descriptor, so a
    // rename after this point cannot redirect the write.
    if (vorqpath_fileid(fd, &ino, &gen) != 0 || ino != iattr.ia_inode) {
        if (debugv || debugx) std::fprintf(sidbug, "~ iXAM.set open(%s) failed: %s\n", path, "not the scanned object");
        close(fd);
        return -1;
    }

    fcString terminated;
    // The request carries the name with its NUL counted: "user.a" of length 6 becomes 7 bytes,
    // while a name already ending in NUL is used as it is. The copy is declared outside this block
    // because name points into it until the request is filled.
    if (name[nameLength - 1] != '\0') {
        terminated = fcString(name, nameLength);
        terminated.append("", 1);
        name = terminated.c_str();
        nameLength = terminated.length();
    }
    bool hasValue = value && valueLength > 0;
    // A 7-byte name and a 5-byte value take 8 + 8 + 40 = 56 bytes. A length of -1 wraps in round8
    // to 0 and so adds nothing.
    UInt32 total = round8(UInt32(hasValue ? valueLength : (valueLength < 0 ? valueLength : 0))) +
                   round8(UInt32(nameLength)) + 40u;
    // A roomier allocation than the request needs: the same lengths give 10 + 10 + 60 = 80. The
    // mask keeps the result a positive int, and the next line restores the minimum if masking made
    // it too small.
    int size = int((10u * UInt32((nameLength + 7) / 8) + 10u * UInt32((valueLength + 7) / 8) + 60u) &
                   0x3FFFFFFFu);
    if (size < int(total)) size = int(total);
    char* req = requestBuffer(size);
    if (!req) {
        close(fd);
        return ENOMEM;
    }
    // The buffer may still hold an earlier ACL or request, so this also zeroes the padding after
    // name and value and the reason word at 36.
    std::memset(req, 0, total);
    put32(req + 0, Int32(total));
    put32(req + 4, VORQ_FCNTL_VERSION);
    // The first 16 bytes are the outer header; this inner length covers the rest. The name starts
    // at 40 and the value at the next multiple of 8 after it, so a 7-byte name puts the value at
    // 48.
    put32(req + 16, Int32(total - 16));
    put32(req + 20, VORQ_PT_SET_XATTR);
    put32(req + 24, nameLength);
    put32(req + 28, valueLength);
    put32(req + 32, flag ? VORQ_SETXATTR_CREATE_OR_REPLACE : 0);
    std::memcpy(req + 40, name, size_t(nameLength));
    if (hasValue) std::memcpy(req + 40 + round8(UInt32(nameLength)), value, size_t(valueLength));

    int rc = 0;
    // In test mode the open, the file number check and the building of the request have all
    // happened, so their failures are still returned.
    if (apply) {
        if (vorq_fcntl(fd, req) != 0) {
            // errno is saved before the tracing and close can change it. The call may write its
            // reason back into the request, at offset 36.
            rc = errno ? errno : -1;
            Int32 reason;
            std::memcpy(&reason, req + 36, sizeof reason);
            if (debugv || debugx)
                std::fprintf(sidbug, "~ iXAM.set vorq_fcntl(%s) failed(rc=%d.%d): %s\n", path, rc,
                             reason, strerror(rc));
        }
    } else if (debugv) {
        std::fprintf(sidbug, "~ iXAM.set() skipped because -I test\n");
    }
    close(fd);
    return rc;
}

// ---- ACLs ----

namespace {

// The flags word of an ACL read, or -1 for an unknown type word.
int aclFlags(const char* typeWord, const vorq_iattr64& attr) {
    int flags = 640;
    struct passwd pw;
    struct passwd* owner = nullptr;
    char scratch[AclNameBufferSize];
    // The extra 8 is added when the file's group is its owner's primary group; a failed look-up
    // leaves it out. 640 is 0x280 and shares no bits with the values added here, so adding works
    // like OR.
    if (getpwuid_r(uid_t(attr.ia_uid), &pw, scratch, sizeof scratch, &owner) == 0 && owner &&
        UInt64(owner->pw_gid) == attr.ia_gid)
        flags += 8;
    struct {
        const char* word;
        int bits;
    } const types[] = {{"nfs4", 1}, {"posix", 2}, {"samba", 0x44}, {"native", 4}};
    if (!*typeWord) return flags + 4;
    // Compares only the table word's length, ignoring case, so "POSIX" and "posix-x" both select
    // posix.
    for (const auto& t : types)
        if (strncasecmp(typeWord, t.word, std::strlen(t.word)) == 0) return flags + t.bits;
    return -1;
}

}  // namespace

int iXAM::readAcl(fcString& out, int type, const char* typeWord, bool comment, bool dflt,
                  bool& nfs4, bool& formatted) {
    formatted = false;
    int flags = aclFlags(typeWord, iattr);
    if (flags < 0) return -1;
    const char* path = fullPath.c_str();
    int size = x_requestSize;
    for (int attempt = 0;; attempt++) {
        char* buffer = requestBuffer(size);
        if (!buffer) return ENOMEM;
        // Written anew on each attempt, because a failed call may have put the needed size here
        // and a grown buffer starts with undefined bytes. The size offered is the whole buffer,
        // which an earlier set may have enlarged.
        UInt32 header = UInt32(x_requestSize);
        UInt16 version = 1, aclType = UInt16(type);
        std::memcpy(buffer, &header, 4);
        std::memcpy(buffer + 4, &version, 2);
        std::memcpy(buffer + 6, &aclType, 2);
        errno = 0;
        if (getacl(path, flags, buffer) == 0) {
            formatted = true;
            int rc = acl_to_string(out, buffer, unsigned(x_requestSize), iattr, comment, dflt, nfs4);
            if (rc != 0 && (debugv || debugx))
                std::fprintf(sidbug, "~ vorq_getacl(%s) failed: %s\n", path, strerror(rc));
            return rc;
        }
        int err = errno;
        // A vanished path becomes text with a result of 0. formatted stays false, which keeps
        // getAcl from asking for a default ACL.
        if (err == ENOENT) {
            out += "(ENOENT)";
            return 0;
        }
        if (err == ENOTDIR) {
            out += "(ENOTDIR)";
            return 0;
        }
        // At most four retries, so five calls in all. With 4096 bytes on hand and 9000 asked for,
        // the next attempt uses 9000.
        if (err == ENOSPC && attempt < AclRetries) {
            UInt32 needed;
            std::memcpy(&needed, buffer, 4);
            // Retried only while the file system asks for more than we have.
            if (needed > UInt32(x_requestSize) && needed <= 0x3FFFFFFFu) {
                size = int(needed);
                continue;
            }
        }
        out += "((";
        out += strerror(err);
        out += "))";
        // The bit 4 is set for native, samba and an empty type word, so their failures count as
        // success with the error as text. With nfs4 or posix the same text is written but -1 is
        // returned.
        int rc = (flags & 4) ? 0 : -1;
        if (rc != 0 && (debugv || debugx))
            std::fprintf(sidbug, "~ vorq_getacl(%s) failed: %s\n", path, strerror(err));
        return rc;
    }
}

int iXAM::getAcl(fcString& out, const char* spec) {
    if (!x_request) requestBuffer(AclInitialSize);
    const char* p = spec ? spec : "";
    // Blanks, tabs and dashes may separate the parts, so "-# -d posix" asks for the owner comment,
    // the default ACL and the posix form. The order is fixed: '#' before 'd' before the type word.
    auto skip = [&p]() {
        while (*p == ' ' || *p == '\t' || *p == '-') p++;
    };
    skip();
    bool comment = false, withDefault = false;
    if (*p == '#') {
        comment = true;
        p++;
        skip();
    }
    if (*p == 'd') {
        withDefault = true;
        p++;
        skip();
    }
    bool nfs4 = false, formatted = false;
    int rc = readAcl(out, VORQ_ACL_TYPE_ACCESS, p, comment, false, nfs4, formatted);
    bool directory = (iattr.ia_mode & 0xF000) == 0x4000;
    // The default entries follow the access entries in the same string. The second read passes
    // comment as false so that owner and group are not written twice.
    if (rc == 0 && withDefault && directory && formatted && !nfs4)
        rc = readAcl(out, VORQ_ACL_TYPE_DEFAULT, p, false, true, nfs4, formatted);
    return rc;
}

// ---- events ----

namespace {

// Fields that carry a path: "%", "," and control bytes as "%HH", so that a
// name can neither add nor shift the fields a consumer splits.
void appendEscapedField(fcString& out, const char* text, int length) {
    static const char Hex[] = "0123456789ABCDEF";
    int run = 0;
    for (int i = 0; i < length; i++) {
        // Unsigned, so that bytes from 0x80 up pass the 0x20 test and are copied unchanged instead
        // of turning negative. Unescaped stretches are appended as whole runs: "a,b" becomes
        // "a%2Cb".
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c != '%' && c != ',' && c >= 0x20 && c != 0x7F) continue;
        out.append(text + run, i - run);
        char escape[3] = {'%', Hex[c >> 4], Hex[c & 0xF]};
        out.append(escape, 3);
        run = i + 1;
    }
    out.append(text + run, length - run);
}

}  // namespace

int iXAM::lweSendSerialize(char** message) {
    fcString line;
    line += x_fsName;
    line += ",LIST,";
    appendEscapedField(line, fullPath.c_str(), fullPath.length());
    line += ",file://";
    appendEscapedField(line, fullPath.c_str(), fullPath.length());
    char buf[64];
    line.appendf(",%ld,_NA_,", long(iattr.ia_inode));
    line += poolName;
    line.appendf(",%ld,%d,%d,", long(iattr.ia_size), int(iattr.ia_uid), int(iattr.ia_gid));
    HiResTime atime(UInt32(iattr.ia_atime.tv_sec), UInt32(iattr.ia_atime.tv_nsec));
    // Appended before buf is handed to the next time conversion, which may overwrite it.
    const char* at = sPrintHiResTime(buf, atime, "(zero-time)", "(never)");
    line += at;
    line += ',';
    line += sPrintHiResTime(buf, atime, "(zero-time)", "(never)");
    line += ',';
    HiResTime now;
    now.nowTOD();
    line += sPrintHiResTime(buf, now, "(zero-time)", "(never)");
    line += ',';
    // Allocated with malloc because ownership passes to the caller, and lweSend releases it with
    // free. The extra byte holds the NUL that lweSend's strlen depends on.
    char* copy = static_cast<char*>(std::malloc(size_t(line.length()) + 1));
    if (!copy) return 12;
    std::memcpy(copy, line.c_str(), size_t(line.length()) + 1);
    if (tracing()) _XTrace(HookLweSend, "policy.lweSendSerialize(): %s", copy);
    *message = copy;
    return 0;
}

int iXAM::lweSend(const char* broker, const char* topic, int option, int length,
                  const char* message) {
    if (tracing())
        _XTrace(HookLweSend, "policy.lweSend(): enter, b %s, t %s, f %d, m %s, l %d",
                broker ? broker : "", topic ? topic : "", option, message ? message : "(null)",
                length);
    LweKafka* publisher = LweKafka::getInstance();
    if (!publisher) return LweKafka::LibraryNotLoaded;
    if (length < 0) return EINVAL;
    char* payload = nullptr;
    if (length > 0) {
        payload = static_cast<char*>(std::malloc(size_t(length)));
        if (!payload) return 12;
        // Fills exactly length bytes: "hi" with length 5 is padded with three NULs, and a longer
        // message is cut without a terminator. A null message sends NULs alone.
        std::strncpy(payload, message ? message : "", size_t(length));
    } else {
        // A length of 0 asks for the default event built from the current object, and its own
        // length then replaces the 0.
        if (lweSendSerialize(&payload) != 0) return 11;
        if (!payload) return 10;
        length = int(std::strlen(payload));
    }
    int rc = publisher->sendMessage(broker, topic, option, Int64(iattr.ia_inode), length, payload,
                                    option & 1);
    // The library owns the payload only once it was produced.
    if (rc != 0) std::free(payload);
    if (rc != 0 && tracing())
        _XTrace(HookLweSend, "policy.lweSend(): Error when sending message to broker: %s, topic: %s, ret: %d",
                broker ? broker : "", topic ? topic : "", rc);
    return rc;
}
