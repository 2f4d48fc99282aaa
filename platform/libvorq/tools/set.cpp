// "set": per-file state of one object, through the library's state table (one record
// per command, all keys checked before anything is written). "clone=PARENT,KIND,DEPTH
// [,snap=ID]" writes the clone attributes instead: vorq.CLONE as 16 big-endian bytes
// (parent number, four unused bytes, flags 0x80 parent / 0x40 has a snapshot attribute,
// one unused byte, depth) and, with snap, vorq.CLONESNAP as 8 big-endian bytes.
#include "platform/libvorq/include/vorq_standin.h"
#include "platform/libvorq/tools/standin_tool.h"

#include <sys/xattr.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char kUsage[] =
    "set PATH KEY=VALUE...   keys: pool repl=D,M maxrepl=D,M compressed key gen aflags xflags\n"
    "                        flags3 flags4 nfs4acl clone=PARENT,parent|child,DEPTH[,snap=ID]\n"
    "                        immutable=0|1 appendonly=0|1 (bits of aflags)\n"
    "                        ino=N (an alias) ctime=SEC.NSEC crtime=SEC.NSEC (kept overrides)";

// Reads a whole-string number up to max, in decimal, 0x hex or 0 octal, and changes out only on
// success. A leading minus is refused because strtoull would wrap -1 to the largest value.
bool number(const std::string& t, uint64_t max, uint64_t& out) {
    if (t.empty() || t[0] == '-') return false;
    char* end = nullptr;
    errno = 0;
    unsigned long long v = strtoull(t.c_str(), &end, 0);
    if (errno || *end || v > max) return false;
    out = v;
    return true;
}

// Stores the low n bytes of v with the highest first, filling from the end: 0x0102 in two bytes
// becomes 01 02.
void putBig(unsigned char* p, uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i, v >>= 8) p[i] = static_cast<unsigned char>(v);
}

// Parses the value of clone=; false for a bad one.
bool cloneValue(const char* v, unsigned char attr[16], bool& haveSnap, unsigned char snap[8]) {
    std::vector<std::string> parts;
    std::string s(v);
    for (size_t at = 0;;) {
        // Empty parts are kept, so "5,,1" still has three parts and fails on its empty kind
        // instead of shifting the depth into that place.
        size_t comma = s.find(',', at);
        parts.push_back(s.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
    if (parts.size() != 3 && parts.size() != 4) return false;
    uint64_t parent = 0, depth = 0, id = 0;
    // The depth is stored in two bytes, so 65535 is its limit.
    if (!number(parts[0], UINT64_MAX, parent) || !number(parts[2], 0xFFFF, depth)) return false;
    bool isParent;
    if (parts[1] == "parent" || parts[1] == "1") isParent = true;
    else if (parts[1] == "child" || parts[1] == "2") isParent = false;
    else return false;
    haveSnap = parts.size() == 4;
    if (haveSnap && (parts[3].compare(0, 5, "snap=") != 0 || !number(parts[3].substr(5), UINT64_MAX, id)))
        return false;
    memset(attr, 0, 16);
    putBig(attr, parent, 8);
    // For "5,parent,2,snap=7" the first eight bytes hold 5, this byte is 0x80 | 0x40 = 0xC0, the
    // last two bytes hold 2, and snap holds 7.
    attr[12] = static_cast<unsigned char>((isParent ? 0x80 : 0) | (haveSnap ? 0x40 : 0));
    putBig(attr + 14, depth, 2);
    // Without a snap= part this writes 0, so the caller must look at haveSnap before using it.
    putBig(snap, id, 8);
    return true;
}

// Arguments are sorted into state keys and the clone value. The clone value is parsed before the
// keys are applied, so a bad one stops the command with nothing written.
int run(int argc, char** argv) {
    using namespace standin;
    if (argc < 3) return usageError("set", "PATH and KEY=VALUE are needed");
    std::vector<const char*> keys;
    const char* clone = nullptr;
    for (int i = 2; i < argc; ++i) {
        if (!strchr(argv[i], '=') || argv[i][0] == '=') return usageError("set", "arguments are KEY=VALUE");
        // If clone= is given more than once, the last one counts. The pointers lead into argv,
        // which outlives them.
        if (strncmp(argv[i], "clone=", 6) == 0) clone = argv[i] + 6;
        else keys.push_back(argv[i]);
    }
    unsigned char attr[16], snap[8];
    bool haveSnap = false;
    if (clone && !cloneValue(clone, attr, haveSnap, snap))
        return failure(std::string("bad clone value ") + clone + " (PARENT,parent|child,DEPTH[,snap=ID])");
    if (!keys.empty() && vorq_standin_set(argv[1], static_cast<int>(keys.size()), keys.data()) != 0)
        return failure(vorq_standin_error());
    if (clone) {
        // Flags 0 create the attribute or replace an existing one. The l-calls act on a symbolic
        // link itself, not on its target.
        if (lsetxattr(argv[1], "user.vorq.CLONE", attr, sizeof attr, 0) != 0)
            return failure(std::string(argv[1]) + ": " + strerror(errno));
        // Both attributes must match the new flags: without snap=, an old CLONESNAP is removed so
        // that it does not outlive the clone state it belonged to. ENODATA only means there was
        // none.
        if (haveSnap) {
            if (lsetxattr(argv[1], "user.vorq.CLONESNAP", snap, sizeof snap, 0) != 0)
                return failure(std::string(argv[1]) + ": " + strerror(errno));
        } else if (lremovexattr(argv[1], "user.vorq.CLONESNAP") != 0 && errno != ENODATA) {
            return failure(std::string(argv[1]) + ": " + strerror(errno));
        }
    }
    return 0;
}

}  // namespace

VORQ_STANDIN_SUBCOMMAND(set, "set", kUsage, run);
