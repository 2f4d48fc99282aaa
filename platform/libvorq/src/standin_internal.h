// Internal core of the libvorq stand-in, shared by every source of the library.
// One process state (configuration read once, per-file-system runtime, live-object
// registry, call log) lives behind Call; every exported call opens a Call first.
// All of it is thread-safe and survives fork (atfork handlers hold the locks across it).
// Failing paths go through fail()/Call::fail(), which never leave errno at 0.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/libvorq/include/vorq.h"
#include "platform/libvorq/include/vorq_standin.h"

#define VORQ_EXPORT extern "C" __attribute__((visibility("default")))

namespace vorqsi {

// ---------------------------------------------------------------- errors
// errno = err, or EIO when err is 0; returns -1.
int fail(int err);
template <class T>
T* failNull(int err) {
    fail(err);
    return nullptr;
}
// errno of the system call that just failed, EIO when it left errno at 0.
int lastErr();
// A caller's buffer of `given` bytes is too small for `needed`: writes the needed size
// into its first word (only when the buffer holds one), always larger than `given`, never
// past `given` bytes; then fails with ENOSPC.
int failNoSpace(void* buf, size_t given, size_t needed);
// Copies text with its NUL into buf of `size` bytes; -1 with ERANGE (buf untouched) when
// it does not fit, EINVAL for a null buf or a size below 1.
int copyText(std::string_view text, char* buf, long size);

// ---------------------------------------------------------------- configuration
struct PoolCfg {
    std::string name;
    uint32_t id = 0;
    uint32_t blockSize = 256 * 1024;
    uint64_t size = 0;          // bytes
    bool usedFiles = false;     // "used files": allocated KB of the pool's files
    uint64_t used = 0;          // bytes, when not usedFiles
    bool nodata = false;        // holds no user data
    int line = 0;
};

struct FilesetCfg {
    std::string name;
    uint32_t id = 0;
    std::string junction;       // relative to the mount, no leading or trailing '/'; empty unlinked
    bool independent = false;
    int line = 0;
    // Live state (vorq.conf, then the fileset state file of the stand-in directory).
    bool unlinked = false;      // its tree lies in the fileset store
    bool deleted = false;
    std::string mode = "chmodAndSetacl";   // permission-change mode
    uint32_t parent = 0;
    std::string created;        // creation time text; empty: the junction's birth time
    int64_t inodeSpace = -1;    // -1: derived from independence and the parent
    uint64_t rootIno = 0;       // real inode of the root directory, found or recorded
    bool linked() const { return !unlinked && !deleted; }
};

struct SnapshotCfg {
    std::string name;
    uint64_t id = 0;
    std::string fileset;        // empty: a file-system snapshot
    bool old = false;
    std::vector<std::pair<uint64_t, uint64_t>> holes;  // inclusive number ranges
    int64_t createdSec = 0;     // "created SEC[.NSEC]"; else the manifest's mtime
    uint32_t createdNsec = 0;
    int line = 0;
};

struct QuotaRow {
    int type = 0;               // 0 user, 1 group, 2 fileset
    uint32_t id = 0;
    uint64_t usageKB = 0, softKB = 0, hardKB = 0;
};

struct FsCfg {
    std::string name;
    std::string device;         // "/dev/NAME" unless configured
    std::string mount;          // canonical absolute path
    unsigned devMajor = 240, devMinor = 0;
    uint64_t inodes = 2000000;
    bool usedInodesSet = false;
    uint64_t usedInodes = 0;
    uint32_t inodesPerBlock = 512;
    uint64_t inodeMask = 0;
    unsigned maxReplicas = 3;
    bool compression = true;
    bool snapshotMigration = true;
    bool quotas = true;
    bool direntGenExact = true;
    bool restoreTarget = false;             // "restore-target": clean, content in its store
    std::string lastRestore;                // "last-restore FS:SNAPSHOT"
    std::string defaultPool = "system";
    std::vector<PoolCfg> pools;
    std::vector<FilesetCfg> filesets;       // without the implicit "root" (id 0)
    std::string rootMode = "chmodAndSetacl";  // the root fileset's permission-change mode
    std::vector<SnapshotCfg> snapshots;
    bool qosActive = false;
    std::map<std::string, double> qos;      // "maintenance" and "other" always present
    std::vector<QuotaRow> quotaRows;
    std::vector<std::string> keys;
    std::string snapdir;        // "snapdir NAME": in-tree directory of fileset snapshots
    std::map<std::string, std::string> homeMaps;  // "homemap FSET PATH": cache home maps
    int line = 0;               // of "fs NAME"
    int mountLine = 0, defaultPoolLine = 0;
    // Found when the configuration is read: the mount's backing device and real number.
    uint64_t backingDev = 0;
    uint64_t rootRealIno = 0;

    uint64_t devno() const;                 // st_dev form (makedev)
    uint32_t devWord() const;               // major << 16 | minor, as in ia_dev
    const PoolCfg* pool(std::string_view name) const;
    const PoolCfg* poolById(uint32_t id) const;
    const PoolCfg* systemPool() const;      // "system", else id 0, else the first
    const FilesetCfg* fileset(std::string_view name) const;   // "root" gives null
    const FilesetCfg* filesetById(uint32_t id) const;
    const SnapshotCfg* snapshot(std::string_view name) const;
    bool matches(std::string_view nameOrDevice) const;
};

struct InjectRule {
    std::string call;
    int err = 0;                // 0 is allowed here only
    int reason = 0;
    std::string pathGlob;       // empty: any path
    int count = -1;             // -1: every time
    bool nonroot = false;       // fires only for a non-root caller
    int op = -1;                // wqattr only: the operation, -1 any
    int line = 0;
};

struct Config {
    std::string dir;            // the stand-in directory
    std::string file;           // its vorq.conf
    std::string snapshotDir;    // the snapshot store; the stand-in directory unless set
    std::string logPath;
    std::vector<FsCfg> fss;
    std::vector<InjectRule> injects;

    const FsCfg* fs(std::string_view nameOrDevice) const;
};

struct ConfigError {
    std::string file;
    int line = 0;
    std::string message;
};

// $VORQ_STANDIN_DIR when set and not empty, else /var/zelt/standin.
std::string standinDir();
// Reads and checks one file; every error found goes to errors (a path that is not a
// regular file is one error at line 0). False (errno set) only when the file cannot be
// read at all. standinDir is checked against the mounts.
bool parseConfig(const std::string& file, const std::string& standinDir, Config& out,
                 std::vector<ConfigError>& errors);
// A whole-text unsigned number, decimal or 0x hexadecimal, at most max.
bool parseNumber(std::string_view text, uint64_t& out, uint64_t max = UINT64_MAX);
// "10G" and the like, powers of 1024; false on anything else.
bool parseSize(std::string_view text, uint64_t& out);

// Store paths of a file system.
std::string stateTablePath(const Config&, const FsCfg&);                 // DIR/FS/attrs
std::string snapshotStore(const Config&, const FsCfg&);                  // STORE/FS/snapshots
std::string copyDir(const Config&, const FsCfg&, const SnapshotCfg&);    // .../NAME
std::string manifestPath(const Config&, const FsCfg&, const SnapshotCfg&);  // .../NAME.map
std::string stateCopyPath(const Config&, const FsCfg&, const SnapshotCfg&); // .../NAME.attrs

// ---------------------------------------------------------------- filesets
// The fileset whose junction subtree holds fsRel (a path relative to the mount); null: root.
const FilesetCfg* filesetOf(const FsCfg&, std::string_view fsRel);
// The fileset whose junction is exactly fsRel, or null.
const FilesetCfg* junctionAt(const FsCfg&, std::string_view fsRel);
// VORQ_DE_ flags of an entry whose path is fsRel.
uint32_t junctionFlags(const FsCfg&, std::string_view fsRel);
// Inode space of a fileset: the id of its nearest independent fileset (itself included), 0 root.
uint32_t inodeSpaceOf(const FsCfg&, const FilesetCfg* fset);

// ---------------------------------------------------------------- per-file state
struct FileState {
    std::string pool;           // empty: the default pool
    uint8_t repl[4] = {0, 0, 0, 0};  // metadata count, metadata max, data count, data max; 0 = default
    int compressed = -1;        // -1: never set
    std::string key;
    bool flagsSet[4] = {false, false, false, false};
    uint32_t flags[4] = {0, 0, 0, 0};  // aflags, xflags, flags3, flags4
    uint64_t gen = 0;           // generation override, 0 none
    std::string nfs4acl;        // the text form given to the tool
    uint32_t moves = 0;
    uint64_t alias = 0;         // "ino": the number the object is known by, 0 its own
    // "ctime" and "crtime": change and creation times set through the library, which
    // Linux keeps to itself; reported instead of the real ones.
    bool ctimeSet = false, crtimeSet = false;
    int64_t ctimeSec = 0, crtimeSec = 0;
    uint32_t ctimeNsec = 0, crtimeNsec = 0;
};
using StateChanges = std::vector<std::pair<std::string, std::string>>;

// Checks one KEY=VALUE change against a file system; false with a message. Besides the
// tool's keys the library writes "moves" with "+N".
bool checkStateKey(const FsCfg&, std::string_view key, std::string_view value, std::string* err);
// Parses the text form of an NFSv4 ACL ("TYPE:FLAGS:IFLAGS:MASK:WHO[,...]", numbers
// decimal or 0x hexadecimal).
bool parseNfs4Acl(std::string_view text, std::vector<vorq_acl_nfs4_ace_t>& out);

// The state table of one tree: records appended to one file, keyed by number and natural
// generation; the last value of each key wins. Thread-safe.
class StateTable {
public:
    explicit StateTable(std::string path);
    // Takes records other processes appended (the whole file again after a compaction).
    void refresh();
    bool lookup(uint64_t number, uint64_t naturalGen, FileState& out) const;
    bool empty() const;
    // The key number of an object known by `number` with natural generation nat: the
    // object's own number when it carries an alias, else number itself.
    uint64_t keyFor(uint64_t number, uint64_t nat) const;
    // Whether `number` is the alias of some object (its key number in *key).
    bool aliasTaken(uint64_t number, uint64_t* key) const;
    // The alias of the object with key number `key`, 0 when it has none (no check of
    // the generation: the caller compares it when it has the object's statx).
    uint64_t aliasOfKey(uint64_t key, uint64_t* nat) const;
    // Checks every change, then appends one record and applies it. -1 with errno
    // (EINVAL and *err for a refused change).
    int change(const FsCfg&, uint64_t number, uint64_t naturalGen, const StateChanges&,
               std::string* err);
    // Keeps only the keys for which keep(number, naturalGen) holds; returns the count kept.
    template <class Pred>
    int compact(Pred keep);
    const std::string& path() const { return path_; }

private:
    struct Key {
        uint64_t number, gen;
        bool operator==(const Key& o) const { return number == o.number && gen == o.gen; }
    };
    struct KeyHash {
        size_t operator()(const Key& k) const { return k.number * 0x9E3779B97F4A7C15ull ^ k.gen; }
    };
    void readFrom(int fd, uint64_t from);
    void applyLine(std::string_view line);
    int rewrite(const std::vector<std::pair<Key, FileState>>& keep);

    std::string path_;
    mutable std::shared_mutex mu_;
    std::unordered_map<Key, FileState, KeyHash> map_;
    std::unordered_map<uint64_t, Key> keyByAlias_;     // alias -> the object's key
    std::unordered_map<uint64_t, uint64_t> aliasByKey_;  // key number -> alias
    uint64_t readOffset_ = 0;
    uint64_t fileIno_ = 0;
    std::string partial_;
};
// Formats one state as "key=value" pairs for a new table (compaction, snapshot copies).
std::string formatStateRecord(uint64_t number, uint64_t naturalGen, const FileState& s);

// ---------------------------------------------------------------- trees and numbering
class FsRuntime;
struct TreeData;

// Which tree an object lives in: a live file system (snap null) or a snapshot copy; with
// fset, the fileset of a fileset handle. root is the tree's root directory.
struct TreeRef {
    std::shared_ptr<FsRuntime> fs;
    const FilesetCfg* fset = nullptr;
    const SnapshotCfg* snap = nullptr;
    std::string root;
    // Path of the tree root relative to the live mount ("" unless a fileset snapshot).
    std::string base;

    const FsCfg& cfg() const;
    const Config& config() const;
    // Index, state and manifest of the tree; null with errno when a copy is missing.
    TreeData* data() const;
    bool valid() const { return fs != nullptr; }
};

struct Identity {
    uint64_t number = 0;        // as reported (alias applied)
    uint64_t key = 0;           // the state table's number: the object's own
    uint64_t gen = 0;           // as reported (override applied)
    uint64_t naturalGen = 0;    // the state table's key
};

// Live numbering rule.
uint64_t liveNumber(const FsCfg&, uint64_t realIno);
uint64_t liveRealInode(const FsCfg&, uint64_t number);
// Non-zero 32-bit mix of the birth time; 1 without one.
uint64_t naturalGen(const struct statx&);
// The statx mask the record needs.
unsigned statxMask();

// What an object was when it was copied (long manifest lines only): what an
// incremental scan compares.
struct ObjectFacts {
    int64_t ctimeSec = 0;
    uint64_t ctimeNsec = 0;
    int64_t size = 0;
    uint64_t nlink = 0;
    uint32_t mode = 0;
    uint64_t uid = 0, gid = 0;
    bool operator==(const ObjectFacts&) const = default;
};
// The facts of a live object from its statx.
ObjectFacts factsOf(const struct statx& sx);

// Manifest of a copy: copy's real inode -> the original's identity.
class Manifest {
public:
    int load(const std::string& path);  // 0 or errno
    bool lookup(uint64_t copyIno, Identity& out) const;
    // The facts of a long line; false for a short line or an unknown inode.
    bool facts(uint64_t copyIno, ObjectFacts& out) const;
    // The original's creation time; false when the line has none.
    bool birth(uint64_t copyIno, int64_t& sec, uint64_t& nsec) const;
    size_t size() const { return map_.size(); }

private:
    std::unordered_map<uint64_t, Identity> map_;
    std::unordered_map<uint64_t, ObjectFacts> facts_;
    std::unordered_map<uint64_t, std::pair<int64_t, uint64_t>> births_;
};

// Identity of an object of a tree from its statx (live rule, or the copy's manifest).
Identity identify(const TreeRef&, const struct statx&);

// Fills the attribute record of an object of tree t. fileset: the one holding it (null root).
void fillIattr(const TreeRef& t, const struct statx& sx, const Identity& id,
               const FilesetCfg* fileset, vorq_iattr64_t* ia);
// The largest snapshot id created before the time, 0 when none.
uint64_t modSnapId(const FsCfg&, const Config&, int64_t sec, uint32_t nsec);

// ---------------------------------------------------------------- the inode index
// Content of one directory as last read (immutable once built; views share it).
struct IndexDir {
    struct Child {
        uint64_t realIno;
        uint32_t nameOff;
        uint8_t dtype;          // DT_ value (DT_UNKNOWN resolved by a stat)
    };
    uint64_t realIno = 0;
    int64_t mtimeSec = 0;
    uint32_t mtimeNsec = 0;
    bool settled = false;       // the mtime was old enough at the read to be trusted
    std::vector<Child> children;   // without "." and ".."
    std::string names;          // NUL-terminated names, children point into it
    const char* name(const Child& c) const { return names.data() + c.nameOff; }
};

// A sorted, immutable view of one tree at one moment. Each number appears once (a file
// with several links under its first name met); entry 0 of dirs is the root.
struct IndexView {
    struct Dir {
        std::shared_ptr<const IndexDir> node;
        std::string rel;        // relative to the tree root, "" for the root
        uint32_t parent = 0;    // index into dirs (the root's parent is itself)
        uint64_t number = 0;
        const FilesetCfg* fileset = nullptr;  // fileset of the objects in it (null root)
        uint32_t space = 0;     // inode space of that fileset
    };
    static constexpr uint32_t kSelf = 0xFFFFFFFFu;  // Entry::child of a tree's root
    struct Entry {
        uint64_t number;
        uint32_t dir;           // directory holding it
        uint32_t child;         // index into that directory's children, kSelf for the root
    };
    std::vector<Dir> dirs;
    std::vector<Entry> entries;     // ascending by number
    std::unordered_map<uint64_t, uint32_t> dirByNumber;  // number -> index into dirs

    const Entry* find(uint64_t number) const;
    size_t lowerBound(uint64_t number) const;   // first entry at or after number
    const char* name(const Entry& e) const;     // "" for the root
    uint8_t dtype(const Entry& e) const;
    uint64_t realIno(const Entry& e) const;
    std::string rel(const Entry& e) const;      // relative to the tree root
    // Fileset of the object: a junction directory belongs to its own fileset.
    const FilesetCfg* fileset(const Entry& e) const;
    uint32_t space(const Entry& e) const;
    uint64_t highest() const { return entries.empty() ? 0 : entries.back().number; }
};

// One per tree and process. view() re-reads only the directories whose mtime changed
// since they were read, so repeated scans in one process do not walk the tree again.
class TreeIndex {
public:
    // manifest: null for a live tree.
    // state: the tree's state table, whose aliases rename live objects (may be null).
    TreeIndex(const TreeRef& tree, const Manifest* manifest, StateTable* state = nullptr);
    // The tree as it is now; null with *err on failure (the root is gone).
    std::shared_ptr<const IndexView> view(int* err);
    // The last view made, without looking at the tree (null before the first).
    std::shared_ptr<const IndexView> lastView() const;
    // Looks a number up in the last view; on a miss brings the view up to date once.
    std::shared_ptr<const IndexView> viewWith(uint64_t number, const IndexView::Entry** e,
                                              int* err);

private:
    std::shared_ptr<const IndexDir> readDir(int dirfd, const struct statx& sx, int* err);
    // dirfd and name: where the object is, to check an alias's generation (-1: none).
    uint64_t numberOf(uint64_t realIno, int dirfd, const char* name) const;
    std::string root_;
    std::string base_;
    const FsCfg* cfg_;
    const Manifest* manifest_;  // copies: numbers come from the manifest
    StateTable* state_;         // live trees: aliases
    mutable std::mutex mu_;
    std::unordered_map<uint64_t, std::shared_ptr<const IndexDir>> dirs_;  // by real inode
    std::shared_ptr<const IndexView> view_;
};

// Descriptors of a view's directories kept open for statx and opens relative to them. One
// per scan or thread, or shared under a lock.
class DirFdCache {
public:
    explicit DirFdCache(std::string root, size_t max = 64);
    ~DirFdCache();
    DirFdCache(const DirFdCache&) = delete;
    DirFdCache& operator=(const DirFdCache&) = delete;
    // Descriptor of directory `dir` of the view (the cache's), -1 with errno; ENOENT when
    // a name now leads to another directory. Opened by name from the nearest directory
    // kept, so any depth opens.
    int fd(const IndexView& v, uint32_t dir);
    void clear();

private:
    int kept(const IndexDir* node);
    int keep(const std::shared_ptr<const IndexDir>& node, int fd);
    std::string root_;
    size_t max_;
    // Most recent last; the nodes are held so that no other directory takes their place.
    std::vector<std::pair<std::shared_ptr<const IndexDir>, int>> open_;
};

// Per tree: index, state and (for copies) manifest.
struct TreeData {
    explicit TreeData(const TreeRef& t);
    Manifest manifest;          // declared first: the index reads it
    int manifestErr = 0;        // errno of loading the manifest of a copy
    TreeIndex index;
    StateTable state;
};

// Per file system and process. Trees are made on first use.
class FsRuntime {
public:
    FsRuntime(std::shared_ptr<const Config> config, const FsCfg& fs);
    const std::shared_ptr<const Config> config;
    const FsCfg& cfg;
    // Tree of the live file system or of one copy (snap). Null with errno when the copy
    // is missing.
    TreeData* tree(const TreeRef& ref);
    // A TreeRef of the live file system, whole.
    TreeRef liveRef(const std::shared_ptr<FsRuntime>& self) const;
    // A TreeRef of a snapshot copy (snap->fileset decides the root).
    TreeRef copyRef(const std::shared_ptr<FsRuntime>& self, const SnapshotCfg* snap) const;

private:
    std::mutex mu_;
    std::unique_ptr<TreeData> live_;
    std::map<const SnapshotCfg*, std::unique_ptr<TreeData>> copies_;
};

// ---------------------------------------------------------------- path resolution
// path is dir or lies below it (both canonical).
bool pathUnder(const std::string& path, const std::string& dir);
// realpath()'s answer, "" with errno when the path does not resolve (relative paths
// from the current directory); resolved component by component in one pass.
std::string canonicalPath(const std::string& path);
// The canonical form of the deepest existing ancestor, the rest appended (relative
// paths from the current directory): where a path would lie if it existed.
std::string canonicalLoose(std::string path);
// The look-ups (components and links) the resolutions of this process have taken.
uint64_t lookupStepsTaken();

struct Location {
    TreeRef tree;               // live or copy tree; tree.fset stays null
    std::string abs;            // canonical absolute path
    std::string rel;            // relative to tree.root ("" for the root)
    std::string fsRel;          // relative to the live mount (base + rel)
    const FilesetCfg* fileset = nullptr;  // fileset whose subtree holds it, null root
    struct statx sx {};
};
// 0 or the errno: EINVAL outside every file system and copy, EPERM inside the snapshot
// store but not within one copy, else stat's own. follow: links followed as stat does;
// otherwise the last component is not followed (lstat).
int locatePath(const char* path, bool follow, Location& out);
// The descriptor's object, from /proc/self/fd and fstat; EINVAL outside.
int locateFd(int fd, Location& out);

// The aflags word of the object at path (links not followed); 0 outside every file system.
uint32_t objectAflags(const std::string& path);
// Whether the object (path, links not followed; or the descriptor fd when path is null)
// is a clone parent, whose data is read-only.
bool isCloneParent(int fd, const char* path);
// Makes clone (a new name) a clone of the clone parent at parent: 0 or errno.
int cloneCopy(const char* parent, const char* clone);
constexpr uint32_t kLockedAflags = VORQ_AFLAG_IMMUTABLE | VORQ_AFLAG_APPENDONLY;

// ---------------------------------------------------------------- totals
// Objects of the live tree ("used-inodes" when configured). One walk per call.
int liveObjectCount(const std::shared_ptr<FsRuntime>& fs, uint64_t& count);
// Used bytes per pool id: the configured "used", or for "used files" the allocated bytes
// of the regular files whose data pool it is (one walk, one statx per file).
int poolUsedBytes(const std::shared_ptr<FsRuntime>& fs, std::map<uint32_t, uint64_t>& used);

// ---------------------------------------------------------------- extended attributes
// Product names: "vorq.X" is stored as "user.vorq.X"; "user.", "trusted.", "security."
// as they are. "system." names are valid in lists but only the ACL ones exist.
bool validProductXattrName(std::string_view name);
bool storedXattrName(std::string_view product, std::string& stored);
// Product form of a stored name; false for names never shown (system.posix_acl_*).
bool productXattrName(std::string_view stored, std::string& product);

// ---------------------------------------------------------------- process state and calls
// Live objects: handles, scans and open files are looked up here before any use, so a
// freed or foreign pointer gives EINVAL instead of a crash.
enum class Kind { Handle, Scan, IFile };
void registerLive(const void* p, Kind k);
bool releaseLive(const void* p, Kind k);    // false: not live
bool isLive(const void* p, Kind k);

// The file system of the process's most recent handle (null scans use it).
void noteRecentTree(const TreeRef& t);
bool recentTree(TreeRef& out);

// The runtime of a file system of the current configuration, or null.
std::shared_ptr<FsRuntime> fsRuntime(std::string_view nameOrDevice);
std::vector<std::shared_ptr<FsRuntime>> allFs();

// Opened first by every exported call: initialises the process state on first use,
// refuses every call of a bad configuration with EINVAL (one line on stderr per
// process), matches injection rules and writes the call log line at the end.
class Call {
public:
    explicit Call(const char* fn);
    ~Call();
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

    // False when the configuration is bad: errno is EINVAL already; return fail(EINVAL).
    bool usable() const { return usable_; }
    // Adds a key argument to the log line.
    void arg(std::string_view key, std::string_view value);
    void arg(std::string_view key, long long value);
    // True when an injection rule of this call fires for the path (null: any rule without
    // a path glob). errno is then the rule's (0 included) and *reason its reason.
    bool injected(const char* path, int* reason = nullptr);
    // wqattr: the operation that injection rules with op=N match.
    void setOp(int op) { op_ = op; }
    // Results: each logs and returns.
    int ok(int rc = 0);
    template <class T>
    T* ok(T* p) {
        log(0, true);
        errno = entryErrno_;
        return p;
    }
    int fail(int err);
    template <class T>
    T* failNull(int err) {
        fail(err);
        return nullptr;
    }
    // -1 keeping errno as it is (an injected 0 stays 0).
    int failInjected();
    template <class T>
    T* failInjectedNull() {
        failInjected();
        return nullptr;
    }

private:
    void log(int rc, bool success);
    const char* fn_;
    int entryErrno_ = 0;        // a successful call leaves errno as it found it
    int op_ = -1;
    bool usable_ = true;
    bool logged_ = false;
    std::string args_;
};

// vorq_iopen64 with flags 1 or 65: the restore target's inode store (restore.cpp).
vorq_ifile_t* restoreIopen64(Call& c, vorq_fssnap_handle* h, vorq_ino64_t ino, int flags,
                             const vorq_iattr64_t* iattr, const char* symlink);

// vorq_iputattrsx on an object opened by number in a live tree (attrcalls.cpp), and
// whether an open file is such an object rather than a restore target's inode (dir.cpp).
int putLiveAttrs(Call& c, vorq_ifile_t* file, int flags, const void* buffer);
bool isLiveReadFile(vorq_ifile_t* file);

// The current configuration (never null; empty when there is none or it is bad).
std::shared_ptr<const Config> currentConfig();
// True when the configuration is bad (every call then fails with EINVAL).
bool configBad();
// Forgets the configuration and everything read from it; the next call reads it again.
void reloadProcess();

// The fileset state file (DIR/filesets.state) laid over a file system's filesets when the
// configuration is read: link state, junction found by its root's inode, mode, parent,
// creation text, inode space. The mount must be set (not yet canonical).
void overlayFilesetState(FsCfg& f, const std::string& standinDir);
// The store of unlinked filesets' trees: DIR/fsetstore/FS/FSET.
std::string filesetStorePath(const std::string& standinDir, const std::string& fs, const std::string& fset);

}  // namespace vorqsi

// The opaque types of vorq.h. Scans and open files are derived by their sources.
struct vorq_fssnap_handle {
    uint32_t magic = 0x48535156;
    vorqsi::TreeRef tree;
    bool fsetHandle = false;
    bool inIndependent = false; // a file-system handle made inside an independent fileset
    std::string path, fsname, snapname;
};

struct vorq_iscan {
    virtual ~vorq_iscan() = default;
    vorqsi::TreeRef tree;
};

struct vorq_ifile {
    virtual ~vorq_ifile() = default;
    vorqsi::TreeRef tree;
};

namespace vorqsi {
template <class Pred>
int StateTable::compact(Pred keep) {
    std::vector<std::pair<Key, FileState>> all, kept;
    {
        std::shared_lock lock(mu_);
        all.assign(map_.begin(), map_.end());
    }
    // Outside the lock: the predicate may look the table up itself (aliases).
    for (auto& entry : all)
        if (keep(entry.first.number, entry.first.gen)) kept.push_back(std::move(entry));
    if (rewrite(kept) != 0) return -1;
    return static_cast<int>(kept.size());
}
}  // namespace vorqsi
