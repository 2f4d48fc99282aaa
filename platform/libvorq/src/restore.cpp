// Restore targets: a file system declared "restore-target" is clean (never mounted for
// writing) and its content is an inode store in the stand-in directory (FS/restore.store),
// not its mount directory, which stays empty. The store holds the restore state (restore
// mode, last-restore id, restores started and ended) and per inode the attributes, the
// extended attributes, the directory entries and the link target. A process keeps the
// store in memory and re-reads it when another process rewrote it; state changes are
// written at once, inode content at vorq_sync_fs and vorq_end_restore.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <sstream>

#include "platform/libvorq/src/standin_internal.h"
#include "platform/libvorq/src/xattrbuf.h"
#include "platform/regularfile.h"

using namespace vorqsi;

namespace {

// Exported calls turn a caller's handle into an in-memory store or inode, change it there and
// write the whole store out as text. A usual run is vorq_enable_restore, vorq_start_restore, opens
// for create or write, attribute and entry calls on the opened files, vorq_sync_fs, then
// vorq_end_restore. The calls that touch stores hold one mutex, since the maps of stores and
// restore handles are shared by the process. Handles keep a store path and inode number instead of
// pointers, because a refresh may replace the inode map between two calls. Pending inode content
// lives only in memory until some call saves.
constexpr uint64_t kRootIno = 3;
// Internal verdict of storeOf as well as a result for callers: openRestored turns it into EPERM
// and vorq_sync_fs into success.
constexpr int kNotClean = 197;
constexpr int kNotThisFs = 190;
// openRestored compares the flags as a whole with these two values, so any other combination of
// bits gets EINVAL.
constexpr int kOpenWrite = 1;
constexpr int kOpenCreate = 65;

// One name in a directory; the name itself is the key in Inode::entries, so a name occurs once per
// directory.
struct Entry {
    uint64_t ino = 0, gen = 0;
    uint32_t type = 0, flags = 0;
};

// What is kept per object. The attribute record is saved as its raw bytes, so a store file can
// only be read by a build with the same record size.
struct Inode {
    vorq_iattr64_t attr{};
    std::map<std::string, std::string> xattrs;
    std::map<std::string, Entry> entries;
    bool isLink = false;
    std::string link;
};

// Assigning a new Store resets everything, including the path, so code that does so must carry the
// path over.
struct Store {
    std::string path;
    bool restoreMode = false;
    bool haveLast = false;
    vorq_fssnap_id last{};
    uint64_t started = 0, ended = 0;
    std::map<uint64_t, Inode> inodes;
    // What was read or written last: another process's rewrite shows as a change.
    struct timespec mtime {};
    // -1 means no file was seen at the last look. No real size equals it, so an existing file is
    // read on first use.
    off_t size = -1;
    ino_t fileIno = 0;
};

// Guards stores, every Store in it and the restores map. It is not recursive: helpers such as
// storeOf, inodeOf and openRestored expect the caller to hold it and must not lock it again.
std::mutex storesMu;
// Slots are not erased here, so a Store pointer stays good, but pointers to its inodes last only
// until the next refresh.
std::map<std::string, std::unique_ptr<Store>> stores;   // by store path

// Makes arbitrary bytes one blank-free token: a name with spaces or newlines stays a single field.
// Empty input becomes "-", because an empty field would vanish when the line is split at blanks.
std::string hex(const void* p, size_t n) {
    static const char* d = "0123456789abcdef";
    std::string s;
    s.reserve(n * 2);
    for (size_t i = 0; i < n; i++) {
        uint8_t b = static_cast<const uint8_t*>(p)[i];
        s += d[b >> 4];
        s += d[b & 15];
    }
    return s.empty() ? "-" : s;
}

// Inverse of hex: takes lowercase digits only and an even length. "6a" gives v = 6, then 6 * 16 +
// 10 = 106. On failure out may hold the bytes decoded so far.
bool unhex(const std::string& s, std::string& out) {
    out.clear();
    if (s == "-") return true;
    if (s.size() % 2) return false;
    for (size_t i = 0; i < s.size(); i += 2) {
        int v = 0;
        for (int k = 0; k < 2; k++) {
            char c = s[i + k];
            int x = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
            if (x < 0) return false;
            v = v * 16 + x;
        }
        out += static_cast<char>(v);
    }
    return true;
}

// Resets the store to an empty file system: restore mode off, both counters 0 and just a root
// directory. parseStore requires that root, so a store without it could not be read back after a
// save.
void freshStore(Store& s) {
    std::string path = s.path;
    s = Store{};
    s.path = path;
    Inode root;
    root.attr.ia_version = VORQ_IATTR64_VERSION;
    root.attr.ia_reclen = VORQ_IATTR64_RECLEN;
    root.attr.ia_checksum = VORQ_IA_NO_CHECKSUM;
    root.attr.ia_mode = S_IFDIR | 0755;
    root.attr.ia_inode = kRootIno;
    root.attr.ia_gen = 1;
    root.attr.ia_nlink = 2;
    s.inodes[kRootIno] = root;
}

// Parses the store text; false on any damage.
bool parseStore(const std::string& text, Store& s) {
    // Fields are split at blanks, one record per line. An "inode" line opens an object and the
    // "xattr" and "entry" lines after it belong to it, so the order of lines matters.
    std::istringstream in(text);
    std::string line;
    // Stays valid while further inodes are added, as std::map does not move its elements on
    // insertion.
    Inode* cur = nullptr;
    while (std::getline(in, line)) {
        std::istringstream w(line);
        std::string k;
        w >> k;
        if (k.empty()) continue;
        std::string a, b;
        if (k == "state") {
            int mode = 0;
            std::string last;
            if (!(w >> mode >> s.started >> s.ended >> last)) return false;
            s.restoreMode = mode != 0;
            if (last != "-") {
                // The size check must come before memcpy: a shorter value would be read past its
                // end, a longer one would be cut silently.
                if (!unhex(last, a) || a.size() != sizeof s.last) return false;
                memcpy(&s.last, a.data(), sizeof s.last);
                s.haveLast = true;
            }
        } else if (k == "inode") {
            uint64_t ino = 0;
            std::string attr, link;
            int isLink = 0;
            if (!(w >> ino >> attr >> isLink >> link) || !unhex(attr, a) || a.size() != sizeof(vorq_iattr64_t) ||
                !unhex(link, b))
                return false;
            // A second line for the same number starts the object afresh, dropping what the first
            // one had collected.
            cur = &s.inodes[ino];
            *cur = Inode{};
            memcpy(&cur->attr, a.data(), sizeof cur->attr);
            cur->isLink = isLink != 0;
            cur->link = b;
        } else if (k == "xattr" && cur) {
            std::string n, v;
            if (!(w >> n >> v) || !unhex(n, a) || !unhex(v, b)) return false;
            cur->xattrs[a] = b;
        } else if (k == "entry" && cur) {
            std::string n;
            Entry e;
            if (!(w >> n >> e.ino >> e.gen >> e.type >> e.flags) || !unhex(n, a)) return false;
            cur->entries[a] = e;
        } else {
            // Reached by unknown keywords and also by "xattr" or "entry" lines that come before
            // any "inode" line.
            return false;
        }
    }
    return s.inodes.count(kRootIno) != 0;
}

// Records the file's identity, so that refresh does not take our own write or the text just read
// for a foreign change. A file that cannot be examined counts as absent.
void noteFile(Store& s) {
    struct stat st {};
    if (stat(s.path.c_str(), &st) == 0) {
        s.mtime = st.st_mtim;
        s.size = st.st_size;
        s.fileIno = st.st_ino;
    } else {
        s.size = -1;
        s.fileIno = 0;
    }
}

// Brings the store up to date with the file; 0 or errno (EIO for a damaged store).
int refresh(Store& s) {
    // Three outcomes: the file is absent, unchanged or different. A different file replaces the
    // memory copy as a whole, including inode content not yet saved.
    struct stat st {};
    if (stat(s.path.c_str(), &st) != 0) {
        if (errno != ENOENT) return lastErr();
        // Without a file, a reset happens only for a brand-new Store (no inodes) or when a file
        // seen before is gone. Otherwise the store was never written, and a reset on each call
        // would lose the inodes created so far.
        if (s.size != -1 || s.inodes.empty()) {
            freshStore(s);
            noteFile(s);
        }
        return 0;
    }
    // A save replaces the file by rename, so the inode number usually differs even when size and
    // time happen to agree.
    if (st.st_ino == s.fileIno && st.st_size == s.size && st.st_mtim.tv_sec == s.mtime.tv_sec &&
        st.st_mtim.tv_nsec == s.mtime.tv_nsec)
        return 0;
    std::string text;
    if (int e = standinfile::readRegular(s.path, text)) return e;
    // Parsed into a separate Store, so a damaged file returns EIO and leaves the one in memory as
    // it was.
    Store fresh;
    fresh.path = s.path;
    if (!parseStore(text, fresh)) return EIO;
    s = std::move(fresh);
    noteFile(s);
    return 0;
}

// Writes the complete store, so a call that only changes state also writes out pending inode
// content. On failure the old file stays in place, while the changes remain in memory.
int save(Store& s) {
    std::string t;
    t += "state " + std::to_string(s.restoreMode ? 1 : 0) + " " + std::to_string(s.started) + " " +
         std::to_string(s.ended) + " " + (s.haveLast ? hex(&s.last, sizeof s.last) : "-") + "\n";
    // Each inode line must precede its attributes and entries, as parseStore attaches those to the
    // latest inode. An entry "ab" for inode 7, generation 1, type 4, flags 0 becomes "entry 6162 7
    // 1 4 0".
    for (const auto& [ino, n] : s.inodes) {
        t += "inode " + std::to_string(ino) + " " + hex(&n.attr, sizeof n.attr) + " " + (n.isLink ? "1 " : "0 ") +
             hex(n.link.data(), n.link.size()) + "\n";
        for (const auto& [k, v] : n.xattrs) t += "xattr " + hex(k.data(), k.size()) + " " + hex(v.data(), v.size()) + "\n";
        for (const auto& [k, e] : n.entries)
            t += "entry " + hex(k.data(), k.size()) + " " + std::to_string(e.ino) + " " + std::to_string(e.gen) + " " +
                 std::to_string(e.type) + " " + std::to_string(e.flags) + "\n";
    }
    // Lies in the same directory because rename works only within one file system; the process id
    // keeps two processes from writing the same temporary file.
    std::string tmp = s.path + ".tmp." + std::to_string(getpid());
    FILE* f = fopen(tmp.c_str(), "we");
    if (!f) return lastErr();
    // In the following steps the call stands left of "&& ok", so it runs even after an earlier
    // failure; fclose in particular must release the stream.
    bool ok = fwrite(t.data(), 1, t.size(), f) == t.size();
    ok = fflush(f) == 0 && ok;
    // The data must be on disk before the rename, or a crash could leave the final name with
    // incomplete content.
    ok = fsync(fileno(f)) == 0 && ok;
    ok = fclose(f) == 0 && ok;
    if (!ok || rename(tmp.c_str(), s.path.c_str()) != 0) {
        // Taken before unlink, which may change errno.
        int e = lastErr();
        unlink(tmp.c_str());
        return e;
    }
    noteFile(s);
    return 0;
}

std::string storePath(const Config& c, const FsCfg& f) { return c.dir + "/" + f.name + "/restore.store"; }

// The store of a handle's file system (up to date), or null with *err: EINVAL for a bad
// handle, kNotClean for a file system that is no restore target.
Store* storeOf(vorq_fssnap_handle* h, int* err) {
    if (!isLive(h, Kind::Handle) || !h->tree.valid()) {
        *err = EINVAL;
        return nullptr;
    }
    const FsCfg& f = h->tree.cfg();
    // Only the live tree of a restore target has a store; handles for a snapshot or a fileset are
    // turned away with the same code.
    if (!f.restoreTarget || h->tree.snap || h->fsetHandle) {
        *err = kNotClean;
        return nullptr;
    }
    std::string path = storePath(h->tree.config(), f);
    auto& slot = stores[path];
    if (!slot) {
        slot = std::make_unique<Store>();
        slot->path = path;
    }
    // Every lookup through a handle refreshes first, so checks and changes work on the latest
    // state other processes have written.
    if (int e = refresh(*slot)) {
        *err = e;
        return nullptr;
    }
    return slot.get();
}

// The current id of a file system (its live form, as vorq_get_fssnapid_from_fssnaphandle).
vorq_fssnap_id currentId(const FsCfg& f) {
    // The snapshot id and creation time stay 0, which marks the live file system and sorts it
    // before a snapshot with a higher id.
    vorq_fssnap_id id{};
    id.fsid_magic = 0x56534e50;
    id.fsid_version = 1;
    id.fsid_devno = f.devno();
    return id;
}

// The id a "last-restore FS:SNAPSHOT" line names; false when it names nothing known.
bool namedId(const Config& c, const std::string& spec, vorq_fssnap_id& out) {
    // "fs1:snap1" splits into "fs1" and "snap1". Both "fs1" and "fs1:" leave the snapshot part
    // empty and name the live file system.
    size_t colon = spec.find(':');
    std::string fsName = spec.substr(0, colon);
    std::string snap = colon == std::string::npos ? "" : spec.substr(colon + 1);
    const FsCfg* f = c.fs(fsName);
    if (!f) return false;
    // Already filled in when the snapshot then proves unknown, so the caller must overwrite out
    // after a false result.
    out = currentId(*f);
    if (snap.empty()) return true;
    const SnapshotCfg* s = f->snapshot(snap);
    if (!s) return false;
    out.fsid_snapid = s->id;
    out.fsid_created_sec = s->createdSec;
    out.fsid_created_nsec = s->createdNsec;
    return true;
}

// Logs the failure, then returns the error number itself where Call::fail returns -1. Callers of
// these functions compare the result with values such as EALREADY.
int errResult(Call& c, int e) {
    c.fail(e);
    errno = e;
    return e;
}

// The caller holds its address as an opaque pointer. The store is named by path and looked up
// again when the restore ends.
struct RestoreHandle {
    uint32_t magic = 0x54535252;
    std::string storePath;
    bool ended = false;
};
// Handles of the process's restores, owned here: a restore left running at exit (as an
// image restore leaves it for the conclusion run) is freed with the process state.
std::map<const void*, std::unique_ptr<RestoreHandle>> restores;

constexpr uint32_t kRFileMagic = 0x454c4946;
// An open object of a restore target. It shares the base type and the live kind with files opened
// for reading, so liveRFile must tell the two apart.
struct RFile : vorq_ifile {
    uint32_t magic = kRFileMagic;
    std::string storePath;
    uint64_t ino = 0;
};

RFile* liveRFile(vorq_ifile_t* p) {
    // Checked before the pointer is dereferenced: dynamic_cast on an address that is not
    // registered would be undefined. The cast then yields null for files opened for reading.
    if (!isLive(p, Kind::IFile)) return nullptr;
    RFile* f = dynamic_cast<RFile*>(p);
    return f && f->magic == kRFileMagic ? f : nullptr;
}

// The store and inode of an open restore file; null with *err.
Inode* inodeOf(vorq_ifile_t* p, Store** sp, int* err) {
    RFile* f = liveRFile(p);
    if (!f) {
        *err = EINVAL;
        return nullptr;
    }
    auto it = stores.find(f->storePath);
    if (it == stores.end()) {
        *err = EINVAL;
        return nullptr;
    }
    if (int e = refresh(*it->second)) {
        *err = e;
        return nullptr;
    }
    // Looked up by number each time. ENOENT arises when a refresh brought in a store without this
    // inode, for example one another process wrote before ours was saved.
    auto in = it->second->inodes.find(f->ino);
    if (in == it->second->inodes.end()) {
        *err = ENOENT;
        return nullptr;
    }
    *sp = it->second.get();
    return &in->second;
}

// 32-bit record -> 64-bit record, as far as the short form carries fields.
void widen(const vorq_iattr_t& a, vorq_iattr64_t& b) {
    // Version and length describe the 64-bit form and are therefore set, not copied; fields the
    // short record lacks stay zero.
    b = vorq_iattr64_t{};
    b.ia_version = VORQ_IATTR64_VERSION;
    b.ia_reclen = VORQ_IATTR64_RECLEN;
    b.ia_checksum = a.ia_checksum;
    b.ia_mode = a.ia_mode;
    b.ia_uid = a.ia_uid;
    b.ia_gid = a.ia_gid;
    b.ia_inode = a.ia_inode;
    b.ia_gen = a.ia_gen;
    b.ia_nlink = a.ia_nlink;
    b.ia_flags = a.ia_flags;
    b.ia_blocksize = a.ia_blocksize;
    b.ia_mask = a.ia_mask;
    b.ia_size = a.ia_size;
    b.ia_blocks = a.ia_blocks;
    b.ia_atime.tv_sec = a.ia_atime.tv_sec;
    b.ia_atime.tv_nsec = a.ia_atime.tv_nsec;
    b.ia_mtime.tv_sec = a.ia_mtime.tv_sec;
    b.ia_mtime.tv_nsec = a.ia_mtime.tv_nsec;
    b.ia_ctime.tv_sec = a.ia_ctime.tv_sec;
    b.ia_ctime.tv_nsec = a.ia_ctime.tv_nsec;
    b.ia_rdev = a.ia_rdev;
    b.ia_xperm = a.ia_xperm;
    b.ia_modsnapid = a.ia_modsnapid;
    b.ia_filesetid = a.ia_filesetid;
    b.ia_datapoolid = a.ia_datapoolid;
}

// The common open of both forms: attrs64 is the record to create with (flags 65) or to
// fill (flags 1, may be null).
vorq_ifile_t* openRestored(Call& c, vorq_fssnap_handle* h, uint64_t ino, int flags, const vorq_iattr64_t* create,
                           vorq_iattr64_t* fill, const char* link) {
    int err = 0;
    Store* s = storeOf(h, &err);
    if (!s) return c.failNull<vorq_ifile_t>(err == kNotClean ? EPERM : err);
    // A restore must be under way: started 1 and ended 1 is refused, started 2 and ended 1 is
    // allowed. The counters come from the store file, so a restore another process left running
    // also counts.
    if (!s->restoreMode || s->started <= s->ended) return c.failNull<vorq_ifile_t>(EPERM);
    if (c.injected(h->path.c_str())) return c.failInjectedNull<vorq_ifile_t>();
    if (flags == kOpenCreate) {
        if (!create) return c.failNull<vorq_ifile_t>(EINVAL);
        // Creates the inode or reuses the one with this number. A reused one gets the new
        // attributes but keeps its extended attributes and entries, and its link text if none is
        // passed.
        Inode& n = s->inodes[ino];
        n.attr = *create;
        // The number in the record is overridden so that it agrees with the key in the map.
        n.attr.ia_inode = ino;
        if (link) {
            n.isLink = true;
            n.link = link;
        }
    } else if (flags == kOpenWrite) {
        auto it = s->inodes.find(ino);
        if (it == s->inodes.end()) return c.failNull<vorq_ifile_t>(ENOENT);
        if (fill) *fill = it->second.attr;
    } else {
        return c.failNull<vorq_ifile_t>(EINVAL);
    }
    // The file notes the tree, path and number only; no Inode pointer is kept, since a later
    // refresh could invalidate it.
    auto f = std::make_unique<RFile>();
    f->tree = h->tree;
    f->storePath = s->path;
    f->ino = ino;
    RFile* p = f.release();
    // Without this registration liveRFile would reject the handle on its next use.
    registerLive(p, Kind::IFile);
    return c.ok<vorq_ifile_t>(p);
}

// Shared by both entry forms. It changes the directory in memory only and, unlike openRestored,
// takes storesMu itself.
int addEntry(Call& c, vorq_ifile_t* file, const char* nameField, size_t nameMax, const Entry& e) {
    std::lock_guard lock(storesMu);
    Store* s = nullptr;
    int err = 0;
    Inode* n = inodeOf(file, &s, &err);
    if (!n) return errResult(c, err);
    if ((n->attr.ia_mode & S_IFMT) != S_IFDIR) return errResult(c, ENOTDIR);
    size_t len = strnlen(nameField, nameMax);
    // A length equal to nameMax means no terminator was found in the field: with 256 the longest
    // accepted name has 255 bytes.
    if (len == 0 || len == nameMax) return errResult(c, EINVAL);
    std::string name(nameField, len);
    c.arg("name", name);
    // Accepted but not stored, so a caller can pass on a directory listing unfiltered.
    if (name == "." || name == "..") return c.ok();
    if (name.find('/') != std::string::npos) return errResult(c, EINVAL);
    // An entry of the same name is replaced, so writing a directory again does not create
    // duplicates.
    n->entries[name] = e;
    return c.ok();
}

}  // namespace

namespace vorqsi {
// Expects a Call already opened by the caller, which also logs the outcome, and takes storesMu for
// the whole open.
vorq_ifile_t* restoreIopen64(Call& c, vorq_fssnap_handle* h, vorq_ino64_t ino, int flags, const vorq_iattr64_t* iattr,
                             const char* symlink) {
    std::lock_guard lock(storesMu);
    // The record is filled on an open for writing; the caller's buffer is writable then.
    return openRestored(c, h, ino, flags, iattr, flags == kOpenWrite ? const_cast<vorq_iattr64_t*>(iattr) : nullptr,
                        symlink);
}
}  // namespace vorqsi

VORQ_EXPORT vorq_ifile_t* vorq_iopen(vorq_fssnap_handle* h, uint32_t ino, int openFlags, const vorq_iattr_t* iattr,
                                     const char* symlink) {
    Call c("vorq_iopen");
    if (!c.usable()) return c.failNull<vorq_ifile_t>(EINVAL);
    c.arg("ino", static_cast<long long>(ino));
    c.arg("flags", openFlags);
    std::lock_guard lock(storesMu);
    // A local copy suffices, as openRestored copies the record into the inode. The short form
    // passes no record to fill, so an open for writing leaves iattr untouched.
    vorq_iattr64_t wide{};
    if (iattr) widen(*iattr, wide);
    return openRestored(c, h, ino, openFlags, iattr ? &wide : nullptr, nullptr, symlink);
}

VORQ_EXPORT int vorq_get_restore_fssnapid_from_fssnaphandle(vorq_fssnap_handle* h, vorq_fssnap_id* id) {
    Call c("vorq_get_restore_fssnapid_from_fssnaphandle");
    if (!c.usable() || !id) return errResult(c, EINVAL);
    std::lock_guard lock(storesMu);
    int err = 0;
    Store* s = storeOf(h, &err);
    if (!s) return errResult(c, err);
    if (c.injected(h->path.c_str())) return c.failInjected();
    const FsCfg& f = h->tree.cfg();
    // Three sources in order: the id given to the latest vorq_start_restore, the configured
    // "last-restore" value, and the live id of the file system itself.
    if (s->haveLast) *id = s->last;
    else if (f.lastRestore.empty() || !namedId(h->tree.config(), f.lastRestore, *id)) *id = currentId(f);
    return c.ok();
}

VORQ_EXPORT int vorq_cmp_fssnapid(const vorq_fssnap_id* a, const vorq_fssnap_id* b, int* result) {
    Call c("vorq_cmp_fssnapid");
    if (!c.usable() || !a || !b || !result) return errResult(c, EINVAL);
    // An id counts as known if magic and version fit and its device number belongs to a configured
    // file system.
    auto known = [](const vorq_fssnap_id* x) {
        if (x->fsid_magic != 0x56534e50 || x->fsid_version != 1) return false;
        for (const auto& f : allFs())
            if (f->cfg.devno() == x->fsid_devno) return true;
        return false;
    };
    if (!known(a) || !known(b) || a->fsid_devno != b->fsid_devno) return errResult(c, kNotThisFs);
    int r = 0;
    // Orders by snapshot id, then by creation seconds, then nanoseconds: ids 5 and 7 give -1,
    // while two ids 5 created at 100 and 90 seconds give 1. The return value carries only the
    // status.
    if (a->fsid_snapid != b->fsid_snapid) r = a->fsid_snapid < b->fsid_snapid ? -1 : 1;
    else if (a->fsid_created_sec != b->fsid_created_sec) r = a->fsid_created_sec < b->fsid_created_sec ? -1 : 1;
    else if (a->fsid_created_nsec != b->fsid_created_nsec) r = a->fsid_created_nsec < b->fsid_created_nsec ? -1 : 1;
    *result = r;
    c.arg("result", r);
    return c.ok();
}

VORQ_EXPORT int vorq_enable_restore(vorq_fssnap_handle* h, int on) {
    Call c("vorq_enable_restore");
    if (!c.usable()) return errResult(c, EINVAL);
    c.arg("on", on);
    std::lock_guard lock(storesMu);
    int err = 0;
    Store* s = storeOf(h, &err);
    if (!s) return errResult(c, err);
    if (c.injected(h->path.c_str())) {
        // failInjected returns -1, so the injected error number is picked up first. A rule with
        // error 0 becomes EIO, because 0 would read as success.
        int e = errno ? errno : EIO;
        c.failInjected();
        return e;
    }
    // Any nonzero value means on. Asking for the mode already set changes and writes nothing.
    if (s->restoreMode == (on != 0)) return errResult(c, EALREADY);
    s->restoreMode = on != 0;
    if (int e = save(*s)) return errResult(c, e);
    return c.ok();
}

VORQ_EXPORT vorq_restore_t* vorq_start_restore(vorq_fssnap_handle* h, int kind, void* reserved,
                                               const vorq_fssnap_id* id) {
    (void)reserved;
    Call c("vorq_start_restore");
    if (!c.usable() || !id) return c.failNull<vorq_restore_t>(EINVAL);
    c.arg("kind", kind);
    std::lock_guard lock(storesMu);
    int err = 0;
    Store* s = storeOf(h, &err);
    if (!s) return c.failNull<vorq_restore_t>(err);
    if (!s->restoreMode) return c.failNull<vorq_restore_t>(EPERM);
    if (c.injected(h->path.c_str())) return c.failInjectedNull<vorq_restore_t>();
    // The id is remembered at the start, not at the end, so an interrupted restore is reported as
    // the last one too.
    s->last = *id;
    s->haveLast = true;
    s->started++;
    // Saved before a handle exists: a failed write returns null and leaves no handle behind.
    if (int e = save(*s)) return c.failNull<vorq_restore_t>(e);
    auto owned = std::make_unique<RestoreHandle>();
    RestoreHandle* r = owned.get();
    r->storePath = s->path;
    // The map owns the handle; the caller gets a bare pointer it must not free.
    restores[r] = std::move(owned);
    return c.ok<vorq_restore_t>(reinterpret_cast<vorq_restore_t*>(r));
}

VORQ_EXPORT int vorq_end_restore(vorq_restore_t* restore) {
    Call c("vorq_end_restore");
    if (!c.usable()) return errResult(c, EINVAL);
    std::lock_guard lock(storesMu);
    auto* r = reinterpret_cast<RestoreHandle*>(restore);
    // The map lookup comes first, so an unknown pointer is never dereferenced. Ended handles stay
    // in the map, which keeps their address from being reused and lets a second end be refused.
    if (!restores.count(r) || r->ended) return errResult(c, EINVAL);
    auto it = stores.find(r->storePath);
    if (it == stores.end()) return errResult(c, EINVAL);
    // Read again before counting, so the increment adds to the number in the file and not to an
    // outdated copy.
    if (int e = refresh(*it->second)) return errResult(c, e);
    r->ended = true;
    it->second->ended++;
    if (int e = save(*it->second)) return errResult(c, e);
    return c.ok();
}

VORQ_EXPORT int vorq_sync_fs(vorq_fssnap_handle* h) {
    Call c("vorq_sync_fs");
    if (!c.usable()) return errResult(c, EINVAL);
    std::lock_guard lock(storesMu);
    int err = 0;
    Store* s = storeOf(h, &err);
    if (!s) {
        // A file system without a store has nothing of ours to write.
        if (err == kNotClean) return c.ok();
        return errResult(c, err);
    }
    if (c.injected(h->path.c_str())) {
        int e = errno ? errno : EIO;
        c.failInjected();
        return e;
    }
    if (int e = save(*s)) return errResult(c, e);
    return c.ok();
}

VORQ_EXPORT int vorq_iputattrsx(vorq_ifile_t* file, int flags, const void* buffer, void* reserved) {
    (void)reserved;
    Call c("vorq_iputattrsx");
    if (!c.usable()) return errResult(c, EINVAL);
    // An object of a live tree or a copy opened by number: its whole set is replaced.
    if (isLiveReadFile(file)) return putLiveAttrs(c, file, flags, buffer);
    if (!buffer) return errResult(c, EINVAL);
    c.arg("flags", flags);
    std::lock_guard lock(storesMu);
    Store* s = nullptr;
    int err = 0;
    Inode* n = inodeOf(file, &s, &err);
    if (!n) return errResult(c, err);
    if (c.injected(nullptr)) {
        int e = errno ? errno : EIO;
        c.failInjected();
        return e;
    }
    std::map<std::string, std::string> got;
    // Parsed into a map of its own first, so a malformed buffer leaves the inode unchanged.
    if (int e = parseXattrPutBuffer(buffer, got)) return errResult(c, e);
    // Merges by name: attributes missing from the buffer stay, so a set may arrive in several
    // calls.
    for (auto& [k, v] : got) n->xattrs[k] = v;
    return c.ok();
}

VORQ_EXPORT int vorq_iwritedir(vorq_ifile_t* file, const vorq_dirent_t* entry) {
    Call c("vorq_iwritedir");
    if (!c.usable() || !entry) return errResult(c, EINVAL);
    // The flags keep their default 0 here; only the 64-bit form passes them on.
    Entry e;
    e.ino = entry->d_ino;
    e.gen = entry->d_gen;
    e.type = entry->d_type;
    return addEntry(c, file, entry->d_name, sizeof entry->d_name, e);
}

VORQ_EXPORT int vorq_iwritedir64(vorq_ifile_t* file, const vorq_direntx64_t* entry) {
    Call c("vorq_iwritedir64");
    if (!c.usable() || !entry) return errResult(c, EINVAL);
    Entry e;
    e.ino = entry->d_ino;
    e.gen = entry->d_gen;
    e.type = entry->d_type;
    e.flags = entry->d_flags;
    return addEntry(c, file, entry->d_name, 256, e);
}

// ---------------------------------------------------------------- the stand-in's own view
VORQ_EXPORT int vorq_standin_target_read(const char* fsName, vorq_standin_inode_fn fn, void* ctx, char* state,
                                         size_t stateSize) {
    // Opens no Call, so it leaves no log line. The shared pointer keeps the configuration alive
    // even if it is reloaded meanwhile.
    std::shared_ptr<FsRuntime> rt = fsName ? fsRuntime(fsName) : nullptr;
    if (!rt) return fail(ENOENT);
    if (!rt->cfg.restoreTarget) return fail(kNotClean);
    // Held while fn runs, so the callback must not call anything here that locks storesMu, or it
    // would deadlock.
    std::lock_guard lock(storesMu);
    std::string path = storePath(*rt->config, rt->cfg);
    auto& slot = stores[path];
    if (!slot) {
        slot = std::make_unique<Store>();
        slot->path = path;
    }
    if (int e = refresh(*slot)) return fail(e);
    Store& s = *slot;
    if (state && stateSize) {
        std::string t = "restore-mode=" + std::to_string(s.restoreMode ? 1 : 0) +
                        " started=" + std::to_string(s.started) + " ended=" + std::to_string(s.ended) +
                        " last-restore=" + (s.haveLast ? hex(&s.last, sizeof s.last) : "-");
        // Cuts the text to the caller's buffer and still terminates it.
        snprintf(state, stateSize, "%s", t.c_str());
    }
    // Objects are reported in ascending inode number, the order of the map.
    for (const auto& [ino, n] : s.inodes) {
        std::string xbuf;
        for (const auto& [k, v] : n.xattrs) appendXattrRecord(xbuf, k, v);
        std::vector<vorq_direntx64_t> ents;
        for (const auto& [name, e] : n.entries) {
            vorq_direntx64_t d{};
            d.d_version = VORQ_DIRENT_VERSION;
            d.d_reclen = VORQ_DIRENTX64_RECLEN;
            d.d_type = static_cast<uint16_t>(e.type);
            d.d_ino = e.ino;
            d.d_gen = e.gen;
            d.d_flags = e.flags;
            snprintf(d.d_name, sizeof d.d_name, "%s", name.c_str());
            ents.push_back(d);
        }
        // The pointers refer to the store and to buffers local to this round, so the callback must
        // copy whatever it wants to keep.
        vorq_standin_inode_t v{};
        v.iattr = &n.attr;
        v.xattrs = xbuf.empty() ? nullptr : xbuf.data();
        v.xattr_len = static_cast<unsigned>(xbuf.size());
        v.link = n.isLink ? n.link.c_str() : nullptr;
        v.nentries = static_cast<int>(ents.size());
        v.entries = ents.data();
        fn(ctx, &v);
    }
    return 0;
}
