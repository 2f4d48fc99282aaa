// The visitor base, the scan context and the two printing visitors.
#include "util/scan/mtdr.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "classes/basic/catmsg.h"
#include "classes/basic/runcodes.h"
#include "classes/basic/runctx.h"
#include "util/run/runsettings.h"

// Counts and prints file system entries: a walk or scan hands each entry to visit, which adds to a
// counter by type and writes one line to sidout. SimpleMTDR prints what it is given, while
// FindlsMTDR first builds the full path, looks up the attributes through the context's inode scan
// and formats them. The visitor's counters are shared between threads and so are raised
// atomically, whereas the error count sits in the context passed in. A failed lookup returns its
// code through visit to the caller.
const char* scan_errtext(int e, char* buf, size_t size) {
    const char* t = strerror_r(e, buf, size);
    return t ? t : "";
}

TACS::TACS()
    : tt(nullptr), visitor(nullptr), scanner(nullptr), snap(nullptr), iscan(nullptr), termIno(0), highIno(0),
      current(nullptr), dirsRead(0), visits(0), errors(0), attrs(nullptr), xattrBuf(nullptr), xattrLen(0),
      withXattrs(false) {}

// Delegating first nulls every pointer. The name must be complete before the ThreadThing is made,
// because the record points into ttName; changing ttName later would leave that pointer stale.
TACS::TACS(MTDR* v, ThreadThing& caller) : TACS() {
    ttName = caller.lt_name;
    ttName += "-tacs";
    tt = new ThreadThing(ttName.c_str(), static_cast<int>(caller.index));
    visitor = v;
}

TACS::~TACS() { delete tt; }

MTDR::MTDR(const char* path)
    : directories(0), files(0), others(0), skipped(0), rootPath(path ? strdup(path) : nullptr), rootIno(0),
      rootGen(0), pathList(nullptr), rootDev(0) {}

MTDR::~MTDR() {
    // The path came from strdup, so it goes back with free, not delete.
    remove();
    free(rootPath);
}

const char* MTDR::instanceName() const { return rootPath ? rootPath : "_na_"; }

void MTDR::set_rootinode(unsigned long long ino, unsigned long long gen) {
    rootIno = ino;
    rootGen = gen;
}

void MTDR::countType(unsigned short type) {
    // Only 8 and 4 have their own counters; symbolic links (10) and unknown types (0) both land in
    // others. Relaxed order is enough because no other data depends on these counts.
    unsigned long long* c = type == 8 ? &files : (type == 4 ? &directories : &others);
    __atomic_fetch_add(c, 1, __ATOMIC_RELAXED);
}

int MTDR::count_printf(FILE* out, const char* label, bool brief) {
    const char* l = label ? label : "";
    if (brief) return fprintf(out, CATMSG(27, 286), files, skipped, l);
    return fprintf(out, CATMSG(27, 285), files, directories, others, skipped, l);
}

vorq_fssnap_handle* scan_snaphandle(const char* path) {
    if (stayinFileset || stayinInodeSpace) {
        vorq_fssnap_handle* h = nullptr;
        // A fileset named for the run takes precedence over the path. If the fileset handle can't
        // be had, the file system's handle is used instead, so a null result means that the last
        // call failed too.
        if (!useFilesetName.isEmpty())
            h = vorq_get_fset_snaphandle_by_name(useFSname.c_str(), useFilesetName.c_str(), useSnapName.c_str());
        else
            h = vorq_get_fset_snaphandle_by_path(path);
        if (h) return h;
        if (debugv) fprintf(sidbug, "~ get_fset_snaphandle(%s) fails...using get_fssnaphandle()\n", path);
    }
    return vorq_get_fssnaphandle_by_path(path);
}

vorq_fssnap_handle* SimpleMTDR::new_fssnaphandle() { return scan_snaphandle(root()); }

int SimpleMTDR::free_fssnaphandle(vorq_fssnap_handle* h) { return vorq_free_fssnaphandle(h); }

int SimpleMTDR::visit(unsigned long long ino, unsigned long long gen, unsigned short type, const char* name,
                      const char* dirpath, TACS*) {
    countType(type);
    const char* n = name ? name : "";
    // Without a directory the name stands alone, with no leading slash. Inode and generation are
    // hexadecimal, the type decimal: directory "a", name "b", inode 255, generation 16, type 8
    // gives "a/b", a tab, then "ff.10 8".
    if (dirpath && *dirpath)
        fprintf(sidout, "%s/%s\t%llx.%llx %d\n", dirpath, n, ino, gen, type);
    else
        fprintf(sidout, "%s\t%llx.%llx %d\n", n, ino, gen, type);
    return 0;
}

void FindlsMTDR::full_path(fcString& out, const char* name, const char* dirpath) const {
    if (dirpath && *dirpath) {
        // An absolute dirpath replaces the root, a relative one is put under it. With root "/fs",
        // "a" and "c" give "/fs/a/c", "/x" and "c" give "/x/c", and no dirpath with name "." gives
        // just "/fs".
        if (*dirpath == '/') {
            out = dirpath;
        } else {
            out = root();
            out += '/';
            out += dirpath;
        }
    } else {
        out = root();
    }
    if (name && *name && strcmp(name, ".") != 0) {
        out += '/';
        out += name;
    }
}

int FindlsMTDR::visit(unsigned long long ino, unsigned long long gen, unsigned short type, const char* name,
                      const char* dirpath, TACS* ctx) {
    fcString path;
    full_path(path, name, dirpath);
    const vorq_iattr64* a = nullptr;
    // Counting comes after the lookup because get_attrs takes the type by reference and corrects
    // it from the inode's mode. An entry whose lookup fails is still counted, under the type the
    // caller passed.
    int rc = get_attrs(ino, gen, type, path.c_str(), ctx, a, nullptr, nullptr);
    countType(type);
    if (rc == 0) {
        fcString text;
        fmt_attrs(text, ctx, a);
        fprintf(sidout, "%s\t%s\n", path.c_str(), text.c_str());
    }
    return rc;
}

int FindlsMTDR::get_attrs(unsigned long long& ino, unsigned long long& gen, unsigned short& type, const char* path,
                          TACS* ctx, const vorq_iattr64*& attrs, const char** xattrs, unsigned* xattrLen) {
    static CodePlace cpGetAttrs("get_attrs");
    attrs = nullptr;
    unsigned long long term = ctx ? ctx->termIno : 0;
    int code = 0;
    // A context without an open inode scan (the walk's readers) has no
    // termination inode: the lookup is bounded by the inode itself.
    if (term == 0 && ino != 0) term = ino + 1;
    // Inode 0 means that the caller doesn't know the number, so it is taken from the path. The EIO
    // fallback keeps a failure without errno from looking like success.
    if (ino == 0) {
        struct stat st;
        errno = 0;
        if (vorq_stat(path, &st) != 0) {
            code = errno ? errno : EIO;
        } else {
            ino = st.st_ino;
            term = ino + 1;
        }
    }
    if (code == 0) {
        ThreadThing* tt = ctx ? ctx->tt : nullptr;
        const char* oldState = nullptr;
        CodePlace* oldPlace = nullptr;
        // The thread record shows the lookup as its current wait; the old values are saved so that
        // nested states are put back afterwards.
        if (tt) {
            oldState = tt->state;
            oldPlace = tt->waitingPlace;
            tt->waitingPlace = &cpGetAttrs;
            tt->state = "vorq_stat_inode";
        }
        vorq_iscan_t* scan = ctx ? ctx->iscan : nullptr;
        // The test after the call treats errno 0 as "no system error", so a stale value must be
        // cleared here.
        errno = 0;
        int r;
        if (xattrs && xattrLen)
            r = vorq_stat_inode_with_xattrs64(scan, ino, term, &attrs, xattrs, xattrLen);
        else
            r = vorq_stat_inode64(scan, ino, term, &attrs);
        int e = errno;
        if (tt) {
            tt->state = oldState;
            tt->waitingPlace = oldPlace;
        }
        if (r == 0 || e == 0) {
            // The scan may deliver another inode or a reused one, which counts as not found.
            // Generations are compared on their low 16 bits only, and 0 skips the check: 0x10005
            // matches 0x20005, but 5 does not match 6.
            if (!attrs || attrs->ia_inode != ino || (gen != 0 && ((gen ^ attrs->ia_gen) & 0xffff) != 0)) {
                code = 2;
            } else {
                gen = attrs->ia_gen;
                mode_t m = attrs->ia_mode & S_IFMT;
                type = m == S_IFREG ? 8 : (m == S_IFDIR ? 4 : (m == S_IFLNK ? 10 : 0));
                return 0;
            }
        } else {
            code = e;
        }
    }
    // A record that failed the identity check must not reach the caller.
    attrs = nullptr;
    // During snapshot data migration this code goes back without a message and without counting an
    // error or skip.
    if (code == 238 && snapDataMigration) return 238;
    // A missing inode is counted but reported only when bit 0x40 of verbflags is set.
    if (code == 2 && !(verbflags & 0x40)) {
        if (ctx) ctx->errors++;
        countSkip();
        return chk_fatal(2, false);
    }
    set_warn2(code);
    char buf[256];
    fprintf(siderr, CATMSG(27, 279), "", path && *path ? path + 1 : "", ino, gen, scan_errtext(code, buf, sizeof buf));
    if (ctx) ctx->errors++;
    countSkip();
    return chk_fatal(code, false);
}

namespace {
// Times are in UTC, so second 0 gives "1970-01-01@00:00:00". A time that can't be converted gives
// "?", which keeps the line's columns intact.
void fmt_time(char* out, size_t size, long long secs) {
    time_t t = static_cast<time_t>(secs);
    struct tm tmv;
    if (!gmtime_r(&t, &tmv) || strftime(out, size, "%Y-%m-%d@%H:%M:%S", &tmv) == 0) snprintf(out, size, "?");
}
}  // namespace

int FindlsMTDR::fmt_attrs(fcString& out, TACS* ctx, const vorq_iattr64* a) {
    if (!a) return 0;
    char mt[32], at[32], pool[256], fset[256], ebuf[256];
    fmt_time(mt, sizeof mt, a->ia_mtime.tv_sec);
    fmt_time(at, sizeof at, a->ia_atime.tv_sec);
    vorq_iscan_t* scan = ctx ? ctx->iscan : nullptr;
    errno = 0;
    // A failed name lookup doesn't end the line: the error is reported and the decimal id stands
    // in for the name, here and for the fileset below.
    if (vorq_igetstoragepool(scan, a->ia_datapoolid, pool, sizeof pool) != 0) {
        int e = errno ? errno : EIO;
        fprintf(siderr, CATMSG(27, 306), a->ia_datapoolid, scan_errtext(e, ebuf, sizeof ebuf));
        snprintf(pool, sizeof pool, "%u", a->ia_datapoolid);
    }
    errno = 0;
    if (vorq_igetfilesetname(scan, a->ia_filesetid, fset, sizeof fset) != 0) {
        int e = errno ? errno : EIO;
        fprintf(siderr, CATMSG(27, 307), a->ia_filesetid, scan_errtext(e, ebuf, sizeof ebuf));
        snprintf(fset, sizeof fset, "%u", a->ia_filesetid);
    }
    int before = out.length();
    // Blocks of 512 bytes become KB, rounded up: 3 blocks give 2 KB.
    unsigned long long kb = static_cast<unsigned long long>((a->ia_blocks + 1) / 2);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    // The format comes from the message catalog, so the compiler can't check it; the order and
    // widths of these arguments must match that message.
    int n = out.appendf(CATMSG(27, 280), mt, static_cast<unsigned long long>(a->ia_uid),
                        static_cast<unsigned long long>(a->ia_gid), static_cast<unsigned long long>(a->ia_size),
                        pool, at, kb, fset);
#pragma GCC diagnostic pop
    if (n < 0) return 0;
    return out.length() - before;
}
