// Families "iscan", "statino", "xattrs" and "readdir": the calls by inode number. A
// target is a file-system name or device, or a path; --snap, --fset and --fset-path
// choose the handle. Each inode is one line of key=value pairs; each directory entry too.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/tools/vorqprobe/vorqprobe.h"

namespace {

using namespace vorqprobe;

// Shares one argument parser and one handle maker among four commands that work by inode number.
// iscan walks inodes up to a limit, statino and xattrs look up a single starting number through
// lookup, and readdir opens a directory by number and lists it. The handle comes first, then the
// scan or file opened from it, and they are released in the reverse order. A scan opened with
// attributes must also be read with the attribute calls, so openScan and wantsXattrs follow the
// same rule.
const char kIscanUsage[] =
    "iscan TARGET [HANDLE-OPTS] [--data] [--seek N] [--term N] [--count] [--xattrs] [NAME...]\n"
    "  HANDLE-OPTS: --snap S, --fset F (TARGET is the file system), --fset-path (TARGET is a path)\n"
    "  NAME...: a scan with these attributes; --xattrs: with every attribute";
const char kStatinoUsage[] =
    "statino TARGET INO [HANDLE-OPTS] [--data] [--term N] [--noscan] [--xattrs] [NAME...]";
const char kXattrsUsage[] = "xattrs TARGET INO [HANDLE-OPTS] [--noscan] [NAME...]   (every attribute without names)";
const char kReaddirUsage[] = "readdir TARGET [INO] [HANDLE-OPTS]   (INO defaults to 3)";

// What the families share: the handle, the scan kind and the attribute names.
struct Args {
    const char* target = nullptr;
    const char* snap = nullptr;
    const char* fset = nullptr;
    bool fsetPath = false;
    bool data = false, count = false, xattrs = false, noscan = false;
    bool haveSeek = false, haveTerm = false;
    uint64_t seek = 0, term = 0;
    // Kept as text although already checked, so users parse them again without testing the result.
    std::vector<const char*> numbers;  // positional numbers after the target
    std::vector<const char*> names;
};

// Parses argv[1..]: options anywhere, then the target, the numbers and the names in
// that order; false with the usage already printed through *rc.
bool parseArgs(const char* family, int argc, char** argv, int wantNumbers, Args& a, int* rc) {
    auto bad = [&](const char* why) {
        *rc = usageError(family, why);
        return false;
    };
    for (int i = 1; i < argc; ++i) {
        std::string s = argv[i];
        // Moves the loop's own i past the number, since the lambda captures it by reference. It
        // returns false when no argument follows or it doesn't parse.
        auto value = [&](uint64_t* out) {
            return i + 1 < argc && parseUInt64(argv[++i], out);
        };
        if (s == "--snap" && i + 1 < argc) a.snap = argv[++i];
        else if (s == "--fset" && i + 1 < argc) a.fset = argv[++i];
        else if (s == "--fset-path") a.fsetPath = true;
        else if (s == "--data") a.data = true;
        else if (s == "--count") a.count = true;
        else if (s == "--xattrs") a.xattrs = true;
        else if (s == "--noscan") a.noscan = true;
        else if (s == "--seek") {
            if (!value(&a.seek)) return bad("--seek needs a number");
            a.haveSeek = true;
        } else if (s == "--term") {
            if (!value(&a.term)) return bad("--term needs a number");
            a.haveTerm = true;
        } else if (s.compare(0, 2, "--") == 0) {
            return bad(("unknown option " + s).c_str());
        } else if (!a.target) {
            a.target = argv[i];
        } else if (static_cast<int>(a.numbers.size()) < wantNumbers) {
            uint64_t n = 0;
            if (!parseUInt64(argv[i], &n)) return bad("an inode number is needed");
            a.numbers.push_back(argv[i]);
        } else {
            a.names.push_back(argv[i]);
        }
    }
    if (!a.target) return bad("a target is needed");
    return true;
}

vorq_fssnap_handle* makeHandle(const Args& a) {
    vorq_fssnap_handle* h = nullptr;
    // --fset wins over --fset-path when both are given, and --snap has no effect with --fset-path.
    // Without either, the result of openHandle is returned as it is, with no callFailed here.
    if (a.fset) h = vorq_get_fset_snaphandle_by_name(a.target, a.fset, a.snap);
    else if (a.fsetPath) h = vorq_get_fset_snaphandle_by_path(a.target);
    else return openHandle(a.target, a.snap);
    if (!h) callFailed(-1);
    return h;
}

// Opens the scan the arguments ask for; null after callFailed's output.
vorq_iscan_t* openScan(vorq_fssnap_handle* h, const Args& a, vorq_ino64_t* highest) {
    vorq_fssnap_id prev{};
    // With --data the id of the handle's own snapshot is passed as the previous one; otherwise p
    // stays null.
    if (a.data && vorq_get_fssnapid_from_fssnaphandle(h, &prev) != 0) {
        callFailed(-1);
        return nullptr;
    }
    const vorq_fssnap_id* p = a.data ? &prev : nullptr;
    vorq_iscan_t* s = nullptr;
    // --xattrs takes precedence over names: a count of -1 with a null list asks for every
    // attribute, while the names branch passes their exact count.
    if (a.xattrs) s = vorq_open_inodescan_with_xattrs64(h, p, -1, nullptr, highest);
    else if (!a.names.empty())
        s = vorq_open_inodescan_with_xattrs64(h, p, static_cast<int>(a.names.size()),
                                              const_cast<const char**>(a.names.data()), highest);
    else s = vorq_open_inodescan64(h, p, highest);
    if (!s) callFailed(-1);
    return s;
}

bool wantsXattrs(const Args& a) { return a.xattrs || !a.names.empty(); }

// Names of the attributes in a buffer, comma-separated; "?" marks a broken buffer.
std::string xattrNames(vorq_iscan_t* scan, const char* buf, unsigned len) {
    std::string out;
    const char* name = nullptr;
    const char* value = nullptr;
    unsigned vlen = 0;
    while (len > 0) {
        if (vorq_next_xattr(scan, &buf, &len, &name, &vlen, &value) != 0) return out + (out.empty() ? "?" : ",?");
        if (!name) break;
        if (!out.empty()) out += ',';
        out += escaped(name);
    }
    return out;
}

void printInode(vorq_iscan_t* scan, const vorq_iattr64_t* ia, bool withX, const char* buf, unsigned len) {
    char pool[256], fset[256];
    // If the name can't be found, the numeric id takes its place, so the line keeps its fields:
    // pool id 3 is then printed as pool=3. The fileset below is handled alike.
    if (vorq_igetstoragepool(scan, ia->ia_datapoolid, pool, sizeof pool) != 0)
        snprintf(pool, sizeof pool, "%u", ia->ia_datapoolid);
    if (vorq_igetfilesetname(scan, ia->ia_filesetid, fset, sizeof fset) != 0)
        snprintf(fset, sizeof fset, "%u", ia->ia_filesetid);
    printf("ino=%llu gen=%llu mode=0%o nlink=%llu size=%lld pool=%s fileset=%s",
           static_cast<unsigned long long>(ia->ia_inode), static_cast<unsigned long long>(ia->ia_gen), ia->ia_mode,
           static_cast<unsigned long long>(ia->ia_nlink), static_cast<long long>(ia->ia_size), pool, fset);
    // The key is left out when attributes were not asked for, so an empty xattrs= means asked for
    // but none found.
    if (withX) printf(" xattrs=%s", xattrNames(scan, buf, len).c_str());
    printf("\n");
}

int runIscan(int argc, char** argv) {
    Args a;
    int rc = 0;
    if (!parseArgs("iscan", argc, argv, 0, a, &rc)) return rc;
    vorq_fssnap_handle* h = makeHandle(a);
    if (!h) return 1;
    vorq_ino64_t highest = 0;
    vorq_iscan_t* s = openScan(h, a, &highest);
    if (!s) return 1;
    if (a.haveSeek && vorq_seek_inode64(s, a.seek) != 0) return callFailed(-1);
    // Without --term the scan runs up to the highest inode number that the open call stored.
    uint64_t term = a.haveTerm ? a.term : highest;
    bool withX = wantsXattrs(a);
    unsigned long long count = 0;
    for (;;) {
        const vorq_iattr64_t* ia = nullptr;
        const char* buf = nullptr;
        unsigned len = 0;
        int r = withX ? vorq_next_inode_with_xattrs64(s, term, &ia, &buf, &len) : vorq_next_inode64(s, term, &ia);
        if (r != 0) return callFailed(r);
        // A null inode with a zero result marks the end of the scan, not an error.
        if (!ia) break;
        ++count;
        if (!a.count) printInode(s, ia, withX, buf, len);
    }
    if (a.count) kv("count", count);
    // The scan is closed before the handle it was opened from, and a failed close skips the free
    // and is reported.
    if (vorq_close_inodescan(s) != 0 || vorq_free_fssnaphandle(h) != 0) return callFailed(-1);
    return 0;
}

// What statino and xattrs share: the arguments, the handle, the scan (none with
// --noscan) and one lookup of the inode; the destructor releases them.
struct Lookup {
    Args a;
    vorq_fssnap_handle* h = nullptr;
    vorq_iscan_t* s = nullptr;
    const vorq_iattr64_t* ia = nullptr;
    const char* buf = nullptr;
    unsigned len = 0;
    ~Lookup() {
        if (s) vorq_close_inodescan(s);
        if (h) vorq_free_fssnaphandle(h);
    }
};

// Runs the lookup; -1 when it ran (ia may be null), else the exit code already reported.
// exact: only the inode itself (term INO + 1), and every attribute without names.
int lookup(const char* family, int argc, char** argv, bool exact, Lookup& L) {
    Args& a = L.a;
    int rc = 0;
    if (!parseArgs(family, argc, argv, 1, a, &rc)) return rc;
    if (a.numbers.empty()) return usageError(family, "an inode number is needed");
    uint64_t ino = 0;
    parseUInt64(a.numbers[0], &ino);
    if (exact && a.names.empty()) a.xattrs = true;
    if (!(L.h = makeHandle(a))) return 1;
    // With --noscan no open call sets highest, so the largest value stands in as the limit and L.s
    // stays null.
    vorq_ino64_t highest = UINT64_MAX;
    if (!a.noscan && !(L.s = openScan(L.h, a, &highest))) return 1;
    // An explicit --term wins. Otherwise xattrs with inode 42 uses 43, which leaves no room for a
    // later inode, and statino uses highest.
    uint64_t term = a.haveTerm ? a.term : (exact ? ino + 1 : highest);
    int r = wantsXattrs(a) ? vorq_stat_inode_with_xattrs64(L.s, ino, term, &L.ia, &L.buf, &L.len)
                           : vorq_stat_inode64(L.s, ino, term, &L.ia);
    if (r != 0) return callFailed(r);
    return -1;
}

int runStatino(int argc, char** argv) {
    Lookup L;
    // Zero and above are finished exit codes; only -1 lets the command go on to print.
    if (int rc = lookup("statino", argc, argv, false, L); rc >= 0) return rc;
    if (!L.ia) kv("found", 0ull);
    else printInode(L.s, L.ia, wantsXattrs(L.a), L.buf, L.len);
    return 0;
}

// Writes the high half of each byte first, so 0x0a becomes "0a" and n bytes give 2n digits. The
// length comes from n, so zero bytes inside a value are shown too.
std::string hex(const char* p, unsigned n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < n; ++i) {
        out += digits[(static_cast<unsigned char>(p[i]) >> 4) & 0xF];
        out += digits[static_cast<unsigned char>(p[i]) & 0xF];
    }
    return out;
}

int runXattrs(int argc, char** argv) {
    Lookup L;
    if (int rc = lookup("xattrs", argc, argv, true, L); rc >= 0) return rc;
    if (!L.ia) {
        kv("found", 0ull);
        return 0;
    }
    // The length is printed before the loop, because vorq_next_xattr counts L.len down as it moves
    // L.buf.
    kv("len", static_cast<unsigned long long>(L.len));
    for (;;) {
        const char* name = nullptr;
        const char* value = nullptr;
        unsigned vlen = 0;
        // Unlike xattrNames, a broken buffer ends the command with a failure, after the attributes
        // already read have been printed.
        if (vorq_next_xattr(L.s, &L.buf, &L.len, &name, &vlen, &value) != 0) return callFailed(-1);
        if (!name) break;
        printf("name=%s vlen=%u hex=%s\n", escaped(name).c_str(), vlen, hex(value, vlen).c_str());
    }
    return 0;
}

int runReaddir(int argc, char** argv) {
    Args a;
    int rc = 0;
    if (!parseArgs("readdir", argc, argv, 1, a, &rc)) return rc;
    // The parser puts arguments after the inode number among the names, which have no meaning for
    // a directory listing.
    if (!a.names.empty()) return usageError("readdir", "unexpected arguments");
    uint64_t ino = 3;
    if (!a.numbers.empty()) parseUInt64(a.numbers[0], &ino);
    vorq_fssnap_handle* h = makeHandle(a);
    if (!h) return 1;
    vorq_ifile_t* f = vorq_iopen64(h, ino, 0, nullptr, nullptr);
    if (!f) return callFailed(-1);
    for (;;) {
        const vorq_direntx64_t* d = nullptr;
        if (vorq_ireaddir64(f, &d) != 0) return callFailed(-1);
        // A null entry after a successful call is the end of the directory.
        if (!d) break;
        printf("name=%s ino=%llu gen=%llu type=%u flags=%u\n", escaped(d->d_name).c_str(),
               static_cast<unsigned long long>(d->d_ino), static_cast<unsigned long long>(d->d_gen), d->d_type,
               d->d_flags);
    }
    vorq_iclose(f);
    vorq_free_fssnaphandle(h);
    return 0;
}

}  // namespace

VORQPROBE_FAMILY(iscan, "iscan", kIscanUsage, runIscan);
VORQPROBE_FAMILY(statino, "statino", kStatinoUsage, runStatino);
VORQPROBE_FAMILY(xattrs, "xattrs", kXattrsUsage, runXattrs);
VORQPROBE_FAMILY(readdir, "readdir", kReaddirUsage, runReaddir);
