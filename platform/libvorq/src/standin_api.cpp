// The stand-in's own interface (vorq_standin.h): configuration check and reload, the
// numbering rule for path-level look-ups, per-file state for the set-up tool, and the
// places of a file system's files. Failures leave a text for vorq_standin_error().
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/libvorq/src/standin_internal.h"

using namespace vorqsi;

namespace {

// One set per thread, since pointers into these strings are handed to the caller. lastError is not
// cleared by a later success, so read it only after a failure.
thread_local std::string lastError;
// Shared by both attribute name functions: a call to either replaces the text the other one
// returned in the same thread.
thread_local std::string nameResult;
thread_local std::string dirResult;

// Sets the text for vorq_standin_error and fails the call in one step. The text argument is built
// before c.fail sets errno, so building it cannot disturb the errno the caller sees.
int failWith(Call& c, int err, std::string text) {
    lastError = std::move(text);
    return c.fail(err);
}

// Words the codes of locatePath: EINVAL and EPERM carry a meaning of their own there, and other
// codes are plain system errors. A null path is allowed.
int locateFailed(Call& c, const char* path, int rc) {
    std::string p = path ? path : "(null)";
    if (rc == EINVAL) return failWith(c, EINVAL, p + " is not within a stand-in file system");
    if (rc == EPERM) return failWith(c, EPERM, p + " lies in the snapshot store outside every copy");
    return failWith(c, rc, p + ": " + strerror(rc));
}

// size has to cover the NUL as well: a text of 10 characters needs 11. On ERANGE the buffer is
// left untouched.
int copyOut(Call& c, const std::string& text, char* buf, size_t size) {
    if (!buf || size == 0) return failWith(c, EINVAL, "no buffer");
    if (text.size() + 1 > size) return failWith(c, ERANGE, "buffer too small");
    memcpy(buf, text.c_str(), text.size() + 1);
    return c.ok(0);
}

// The directory's path as the kernel gives it, or an empty string on failure.
std::string fdPath(int dirfd) {
    // AT_FDCWD is a special value, not an open descriptor, so it has no entry under /proc/self/fd.
    if (dirfd == AT_FDCWD) {
        char cwd[PATH_MAX];
        return getcwd(cwd, sizeof cwd) ? std::string(cwd) : std::string();
    }
    char link[64], buf[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd);
    // readlink does not terminate its answer. The byte held back from the size leaves room for the
    // NUL written below.
    ssize_t n = readlink(link, buf, sizeof buf - 1);
    if (n <= 0) return "";
    buf[n] = '\0';
    return buf;
}

}  // namespace

// The pointer stays valid until the same thread calls this again.
VORQ_EXPORT const char* vorq_standin_dir(void) {
    dirResult = standinDir();
    return dirResult.c_str();
}

VORQ_EXPORT void vorq_standin_reload(void) { reloadProcess(); }

VORQ_EXPORT const char* vorq_standin_error(void) { return lastError.c_str(); }

// Returns the number of errors found, 0 for none, or -1 with errno when the file cannot be read.
// It opens no Call and parses into a Config of its own, so it works while the process's
// configuration is bad and leaves that one as it is.
VORQ_EXPORT int vorq_standin_check(const char* confPath, vorq_standin_report_fn report, void* ctx) {
    std::string dir = standinDir();
    std::string file = confPath && *confPath ? confPath : dir + "/vorq.conf";
    Config cfg;
    std::vector<ConfigError> errors;
    if (!parseConfig(file, dir, cfg, errors)) {
        // Saved first, since building the message may change errno.
        int e = lastErr();
        lastError = file + ": " + strerror(e);
        return fail(e);
    }
    for (const ConfigError& e : errors)
        if (report) report(ctx, e.file.c_str(), e.line, e.message.c_str());
    return static_cast<int>(errors.size());
}

VORQ_EXPORT int vorq_standin_fileid(int dirfd, const char* name, int flags, uint64_t* ino, uint64_t* gen) {
    Call c("vorq_standin_fileid");
    if (!c.usable()) return failWith(c, EINVAL, "the stand-in configuration is bad");
    // AT_SYMLINK_NOFOLLOW is the one flag accepted. Another flag would reach statx but not the
    // look-up of the location, and the two could then mean different objects.
    if (!ino || !gen || (flags & ~AT_SYMLINK_NOFOLLOW) != 0) return failWith(c, EINVAL, "bad arguments");
    // A null or empty name asks for the object behind dirfd itself, which statx does with
    // AT_EMPTY_PATH.
    bool self = !name || !*name;
    struct statx sx {};
    if (statx(dirfd, self ? "" : name, (self ? AT_EMPTY_PATH : 0) | flags, statxMask(), &sx) != 0)
        return failWith(c, lastErr(), strerror(lastErr()));
    Location loc;
    int rc = 0;
    if (self) {
        rc = locateFd(dirfd, loc);
    } else {
        // An absolute name ignores dirfd, as it does in statx. The follow argument is the flag
        // reversed, so that the look-up treats a final link as statx did.
        std::string path = name[0] == '/' ? std::string(name) : fdPath(dirfd) + "/" + name;
        rc = locatePath(path.c_str(), !(flags & AT_SYMLINK_NOFOLLOW), loc);
    }
    if (rc == EINVAL || rc == EPERM) {
        // Outside every file system: the system's own number, generation unknown.
        *ino = sx.stx_ino;
        *gen = 0;
        return c.ok(0);
    }
    if (rc) return failWith(c, rc, strerror(rc));
    // The location only supplies the tree; the number and generation are worked out from the statx
    // made above.
    Identity id = identify(loc.tree, sx);
    *ino = id.number;
    *gen = id.gen;
    return c.ok(0);
}

VORQ_EXPORT int vorq_standin_get_state(const char* path, vorq_standin_state_t* out) {
    Call c("vorq_standin_get_state");
    if (!c.usable()) return failWith(c, EINVAL, "the stand-in configuration is bad");
    if (!out) return failWith(c, EINVAL, "no record");
    Location loc;
    // Links are not followed: for a symbolic link the state is that of the link itself.
    if (int rc = locatePath(path, false, loc)) return locateFailed(c, path, rc);
    TreeData* d = loc.tree.data();
    if (!d) return failWith(c, lastErr(), "the snapshot copy is missing");
    // Before identify, so the identity, the attribute record and the look-up below all work from a
    // table brought up to date.
    d->state.refresh();
    Identity id = identify(loc.tree, loc.sx);
    vorq_iattr64_t ia;
    fillIattr(loc.tree, loc.sx, id, loc.fileset, &ia);
    FileState s;
    // The table is keyed by the object's own number, not the reported one. The result is not
    // checked: without a record s keeps its defaults, an empty key and no moves.
    d->state.lookup(id.key, id.naturalGen, s);
    // Fields not set below read as zero, and the texts are cut to their arrays by snprintf.
    memset(out, 0, sizeof *out);
    const FsCfg& f = loc.tree.cfg();
    out->ino = id.number;
    out->gen = id.gen;
    out->natural_gen = id.naturalGen;
    out->fileset_id = ia.ia_filesetid;
    out->pool_id = ia.ia_datapoolid;
    snprintf(out->fileset, sizeof out->fileset, "%s", loc.fileset ? loc.fileset->name.c_str() : "root");
    const PoolCfg* p = f.poolById(ia.ia_datapoolid);
    snprintf(out->pool, sizeof out->pool, "%s", p ? p->name.c_str() : "");
    out->repl_data = ia.ia_repl_data;
    out->repl_meta = ia.ia_repl_meta;
    out->maxrepl_data = ia.ia_maxrepl_data;
    out->maxrepl_meta = ia.ia_maxrepl_meta;
    out->compressed = (ia.ia_winflags & VORQ_WINFLAG_COMPRESSED) ? 1 : 0;
    snprintf(out->key, sizeof out->key, "%s", s.key.c_str());
    out->moves = s.moves;
    out->aflags = ia.ia_flags;
    // An object with its own number 100 known as 7 has key 100 and number 7, so ino and alias are
    // both 7. Without an alias the two are equal and 0 is reported.
    out->alias = id.number != id.key ? id.number : 0;
    out->ctime_sec = ia.ia_ctime.tv_sec;
    out->ctime_nsec = ia.ia_ctime.tv_nsec;
    out->crtime_sec = ia.ia_createtime.tv_sec;
    out->crtime_nsec = ia.ia_createtime.tv_nsec;
    out->xflags = ia.ia_winflags;
    out->flags3 = ia.ia_xperm;
    out->flags4 = ia.ia_pcacheflags;
    out->in_snapshot = loc.tree.snap ? 1 : 0;
    return c.ok(0);
}

VORQ_EXPORT int vorq_standin_set(const char* path, int n, const char* const* keyValues) {
    Call c("vorq_standin_set");
    if (!c.usable()) return failWith(c, EINVAL, "the stand-in configuration is bad");
    if (n < 0 || (n > 0 && !keyValues)) return failWith(c, EINVAL, "bad arguments");
    Location loc;
    if (int rc = locatePath(path, false, loc)) return locateFailed(c, path, rc);
    // A copy's state is frozen with the snapshot, so only live objects can be changed.
    if (loc.tree.snap) return failWith(c, EROFS, std::string(path) + " lies in a snapshot copy");
    TreeData* d = loc.tree.data();
    if (!d) return failWith(c, lastErr(), "no state table");
    Identity id = identify(loc.tree, loc.sx);
    d->state.refresh();
    FileState cur;
    // Read so that a single bit can be changed without losing the others. Without a record the
    // word starts at 0.
    d->state.lookup(id.key, id.naturalGen, cur);
    // immutable= and appendonly= change one bit of the aflags word, written whole.
    uint32_t aflags = cur.flags[0];
    // Set once a pair names a single bit; only then is the combined word added after the loop.
    bool aflagsBit = false;
    StateChanges changes;
    // Pairs are only collected here, so a bad one refuses the whole call with nothing written.
    // Order counts for the aflags word: "aflags=0 immutable=1" ends with the bit set, "immutable=1
    // aflags=0" ends with 0.
    for (int i = 0; i < n; ++i) {
        const char* kv = keyValues[i];
        const char* eq = kv ? strchr(kv, '=') : nullptr;
        if (!eq) return failWith(c, EINVAL, std::string("not KEY=VALUE: ") + (kv ? kv : "(null)"));
        // Split at the first '=', so the value may hold more of them: "key=a=b" gives key "key"
        // and value "a=b".
        std::string key(kv, static_cast<size_t>(eq - kv));
        // The counter is written by the library itself, so the tool gets the answer for an unknown
        // key.
        if (key == "moves") return failWith(c, EINVAL, "unknown key moves");
        if (key == "immutable" || key == "appendonly") {
            std::string v = eq + 1;
            if (v != "0" && v != "1") return failWith(c, EINVAL, "bad value for " + key + ": " + v);
            uint32_t bit = key == "immutable" ? VORQ_AFLAG_IMMUTABLE : VORQ_AFLAG_APPENDONLY;
            aflags = v == "1" ? (aflags | bit) : (aflags & ~bit);
            aflagsBit = true;
            continue;
        }
        // Takes the new word as the base for bits named later. A value that does not parse leaves
        // the base alone; the pair is still passed on, and change() does the checking.
        if (key == "aflags") {
            uint64_t v = 0;
            if (parseNumber(eq + 1, v, UINT32_MAX)) aflags = static_cast<uint32_t>(v);
        }
        changes.emplace_back(key, eq + 1);
    }
    if (aflagsBit) changes.emplace_back("aflags", std::to_string(aflags));
    std::string err;
    if (d->state.change(loc.tree.cfg(), id.key, id.naturalGen, changes, &err) != 0)
        return failWith(c, errno, err);
    return c.ok(0);
}

// Rewrites the state table with only the records whose object still exists in the live tree, and
// returns how many were kept, or -1.
VORQ_EXPORT int vorq_standin_compact(const char* fsName) {
    Call c("vorq_standin_compact");
    if (!c.usable()) return failWith(c, EINVAL, "the stand-in configuration is bad");
    auto fs = fsName ? fsRuntime(fsName) : nullptr;
    if (!fs) return failWith(c, ENOENT, std::string("unknown file system ") + (fsName ? fsName : "(null)"));
    TreeRef t = fs->liveRef(fs);
    TreeData* d = t.data();
    int err = 0;
    auto v = d ? d->index.view(&err) : nullptr;
    if (!v) return failWith(c, err ? err : EIO, "cannot read " + t.root);
    d->state.refresh();
    // Keeps directories open across the predicate's calls, so that records in the same directory
    // need not open it anew.
    DirFdCache dirs(t.root);
    int kept = d->state.compact([&](uint64_t number, uint64_t natGen) {
        // An object known by an alias is found under it.
        uint64_t aliasNat = 0, alias = d->state.aliasOfKey(number, &aliasNat);
        // With own number 100, alias 7 and matching generations, the view lists the object under
        // 7. If the generations differ, the alias belongs to another object that had the same
        // number, and 100 itself is looked up.
        const IndexView::Entry* e = v->find(alias && aliasNat == natGen ? alias : number);
        if (!e) return false;
        struct statx sx {};
        // The tree's root has no directory holding it in the view, so it is reached by its path
        // instead.
        int dfd = e->child == IndexView::kSelf ? -1 : dirs.fd(*v, e->dir);
        int rc = e->child == IndexView::kSelf
                     ? statx(AT_FDCWD, t.root.c_str(), AT_SYMLINK_NOFOLLOW, statxMask(), &sx)
                     : (dfd < 0 ? -1 : statx(dfd, v->name(*e), AT_SYMLINK_NOFOLLOW, statxMask(), &sx));
        // Existing is not enough: an inode number can be used again for a new file. Its natural
        // generation then differs and the old record is dropped.
        return rc == 0 && naturalGen(sx) == natGen;
    });
    if (kept < 0) return failWith(c, lastErr(), "cannot rewrite " + d->state.path());
    // The call is logged as a success with 0; the count goes to the caller only.
    c.ok(0);
    return kept;
}

// Null for a null name and for stored names that are never shown. The result lies in the thread's
// nameResult, so copy it before the next name call.
VORQ_EXPORT const char* vorq_standin_xattr_product_name(const char* stored) {
    if (!stored) return nullptr;
    if (!productXattrName(stored, nameResult)) return nullptr;
    return nameResult.c_str();
}

VORQ_EXPORT const char* vorq_standin_xattr_stored_name(const char* product) {
    if (!product || !storedXattrName(product, nameResult)) return nullptr;
    return nameResult.c_str();
}

VORQ_EXPORT int vorq_standin_mount(const char* fsName, char* buf, size_t size) {
    Call c("vorq_standin_mount");
    auto fs = c.usable() && fsName ? fsRuntime(fsName) : nullptr;
    if (!fs) return failWith(c, ENOENT, "unknown file system");
    return copyOut(c, fs->cfg.mount, buf, size);
}

VORQ_EXPORT int vorq_standin_resolve(const char* path, int how, char* buf, size_t size, uint64_t* steps) {
    Call c("vorq_standin_resolve");
    if (!c.usable() || !path || (how != 0 && how != 1)) return failWith(c, EINVAL, "bad argument");
    // The counter belongs to the whole process, so look-ups made by other threads in between are
    // counted in the difference.
    const uint64_t before = lookupStepsTaken();
    // Cleared so that an empty result without a reason can be told apart and given ENOENT. It is
    // saved right after the resolution, before other calls can change it.
    errno = 0;
    // 0 asks for a path that exists, as realpath() does; 1 also takes one whose last parts do not
    // exist.
    std::string resolved = how == 0 ? canonicalPath(path) : canonicalLoose(path);
    const int err = errno;
    // Set before the result is checked, so the caller gets the cost of a failed resolution too.
    if (steps) *steps = lookupStepsTaken() - before;
    if (resolved.empty()) return failWith(c, err ? err : ENOENT, std::string(path) + " does not resolve");
    return copyOut(c, resolved, buf, size);
}

VORQ_EXPORT int vorq_standin_state_table(const char* fsName, char* buf, size_t size) {
    Call c("vorq_standin_state_table");
    auto fs = c.usable() && fsName ? fsRuntime(fsName) : nullptr;
    if (!fs) return failWith(c, ENOENT, "unknown file system");
    // The path is worked out from the configuration; the file need not exist yet.
    return copyOut(c, stateTablePath(*fs->config, fs->cfg), buf, size);
}

VORQ_EXPORT int vorq_standin_snapshot_store(const char* fsName, char* buf, size_t size) {
    Call c("vorq_standin_snapshot_store");
    auto fs = c.usable() && fsName ? fsRuntime(fsName) : nullptr;
    if (!fs) return failWith(c, ENOENT, "unknown file system");
    // The directory the snapshot copy writes to. It is only named here, neither made nor checked.
    return copyOut(c, snapshotStore(*fs->config, fs->cfg), buf, size);
}
