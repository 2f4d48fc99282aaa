// The inode index: per tree and process, the directories as last read (getdents64,
// no stat per entry) and a sorted view of every number with its directory and name.
// A new view re-reads only directories whose mtime changed; a directory whose mtime was
// too recent to trust at its read is read again, so a change within one timestamp tick
// is not missed. Views are immutable and shared, so scans hold one without a lock.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "platform/libvorq/src/standin_internal.h"

namespace vorqsi {

namespace {

// The record getdents64 writes into the buffer. Order and types of the fields are the kernel's and
// must not change; the name ends in a NUL, and d_reclen, padding included, leads to the next
// record.
struct LinuxDirent64 {
    uint64_t d_ino;
    int64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[];
};

// A directory changed within this many seconds of its read may change again unseen.
constexpr int64_t kSettleSeconds = 2;

// Tests for equality, not for later: an mtime set back to an older time also counts as a change.
bool sameTime(const IndexDir& d, const struct statx& sx) {
    return d.mtimeSec == sx.stx_mtime.tv_sec && d.mtimeNsec == sx.stx_mtime.tv_nsec;
}

}  // namespace

// ---- TreeIndex

TreeIndex::TreeIndex(const TreeRef& tree, const Manifest* manifest, StateTable* state)
    : root_(tree.root), base_(tree.base), cfg_(&tree.cfg()), manifest_(manifest), state_(state) {}

// The number reported for a real inode. A live tree derives it from the inode and puts an alias in
// its place if the state table has one; a copy takes the number its manifest recorded, or the real
// inode number when the manifest has no entry.
uint64_t TreeIndex::numberOf(uint64_t realIno, int dirfd, const char* name) const {
    if (!manifest_) {
        uint64_t key = liveNumber(*cfg_, realIno), nat = 0;
        uint64_t alias = state_ ? state_->aliasOfKey(key, &nat) : 0;
        // Without an alias no stat is made, which keeps a walk cheap. A negative dirfd means the
        // tree root, which has no name to stat and so keeps its natural number.
        if (!alias || dirfd < 0) return key;
        // An alias names one object: a later object on the same inode keeps its own number.
        struct statx sx {};
        if (statx(dirfd, name, AT_SYMLINK_NOFOLLOW, statxMask(), &sx) != 0 || naturalGen(sx) != nat) return key;
        return alias;
    }
    Identity id;
    return manifest_->lookup(realIno, id) ? id.number : realIno;
}

// Reads a whole directory from a descriptor just opened, since getdents64 goes on from the
// descriptor's offset. The mtime stored is the one taken before the read: a change during the read
// leaves the node with the older time, and the next view reads it again. Null with *err set on
// failure.
std::shared_ptr<const IndexDir> TreeIndex::readDir(int dirfd, const struct statx& sx, int* err) {
    auto node = std::make_shared<IndexDir>();
    node->realIno = sx.stx_ino;
    node->mtimeSec = sx.stx_mtime.tv_sec;
    node->mtimeNsec = sx.stx_mtime.tv_nsec;
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    // With an mtime of 100 s, a read at 102 s is not settled (102 < 102 fails) and one at 103 s
    // is.
    node->settled = sx.stx_mtime.tv_sec + kSettleSeconds < now.tv_sec;
    // Aligned because the records are read in place through a struct with 64-bit fields.
    alignas(8) char buf[65536];
    for (;;) {
        long n = syscall(SYS_getdents64, dirfd, buf, sizeof buf);
        if (n < 0) {
            *err = lastErr();
            return nullptr;
        }
        if (n == 0) break;
        for (long off = 0; off < n;) {
            auto* d = reinterpret_cast<LinuxDirent64*>(buf + off);
            // Advanced before the skips below, so a continue moves on to the next record.
            off += d->d_reclen;
            const char* name = d->d_name;
            if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
            if (!cfg_->snapdir.empty() && cfg_->snapdir == name) continue;  // hidden, as the product does
            uint8_t type = d->d_type;
            // Some file systems give no type. The walk needs it to know what to descend into, so
            // it is asked for here; an entry that is gone by then is left out.
            if (type == DT_UNKNOWN) {
                struct stat st {};
                if (fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
                type = static_cast<uint8_t>(IFTODT(st.st_mode));
            }
            // The name is kept as an offset, taken before the append, because the text buffer may
            // move as it grows.
            IndexDir::Child c{d->d_ino, static_cast<uint32_t>(node->names.size()), type};
            node->names.append(name);
            node->names.push_back('\0');
            node->children.push_back(c);
        }
    }
    node->children.shrink_to_fit();
    node->names.shrink_to_fit();
    return node;
}

// The view as last built, with no look at the disk: null before the first one, and possibly out of
// date.
std::shared_ptr<const IndexView> TreeIndex::lastView() const {
    std::lock_guard lock(mu_);
    return view_;
}

// Walks the tree depth first with its own stack and builds a new view, or hands back the previous
// one if nothing differs. mu_ is held for the whole walk, so a second caller waits and then walks
// again itself. Null with *err set only when the root cannot be opened or read; trouble further
// down leaves out that part.
std::shared_ptr<const IndexView> TreeIndex::view(int* err) {
    std::lock_guard lock(mu_);
    if (state_) state_->refresh();  // aliases another process made
    int rootfd = open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (rootfd < 0) {
        *err = lastErr();
        return nullptr;
    }
    auto v = std::make_shared<IndexView>();
    // Directories met in this walk, by inode. It stops loops, and at the end it replaces dirs_,
    // which drops the nodes of directories no longer met.
    std::unordered_map<uint64_t, std::shared_ptr<const IndexDir>> seen;
    bool changed = false;
    uint64_t rootDev = 0;

    // The node of a directory: the one read before when its mtime is the same and was
    // settled, else a fresh read.
    auto nodeFor = [&](int fd, const struct statx& sx) -> std::shared_ptr<const IndexDir> {
        auto it = dirs_.find(sx.stx_ino);
        if (it != dirs_.end() && it->second->settled && sameTime(*it->second, sx)) return it->second;
        changed = true;
        int e = 0;
        return readDir(fd, sx, &e);
    };

    struct statx sx {};
    if (statx(rootfd, "", AT_EMPTY_PATH, STATX_INO | STATX_MTIME | STATX_TYPE, &sx) != 0) {
        *err = lastErr();
        close(rootfd);
        return nullptr;
    }
    rootDev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    auto rootNode = nodeFor(rootfd, sx);
    if (!rootNode) {
        *err = lastErr();
        close(rootfd);
        return nullptr;
    }
    seen[sx.stx_ino] = rootNode;
    {
        IndexView::Dir d;
        d.node = rootNode;
        // The root is directory 0 and its own parent, so a climb by parent has to stop at index 0,
        // as DirFdCache::fd does.
        d.parent = 0;
        d.number = numberOf(sx.stx_ino, -1, nullptr);
        // In a copy of a fileset snapshot the root lies at base_ within the file system, so its
        // fileset is looked up there and not at "".
        d.fileset = filesetOf(*cfg_, base_);
        d.space = inodeSpaceOf(*cfg_, d.fileset);
        v->dirs.push_back(std::move(d));
        v->dirByNumber[v->dirs[0].number] = 0;
        // The root is nobody's child here; kSelf marks its entry, and the accessors below test for
        // it before they index children.
        v->entries.push_back({v->dirs[0].number, 0, IndexView::kSelf});
    }

    // A directory being walked: next is the child to take up when the walk returns to it, and fd
    // is -1 while the descriptor is given up.
    struct Frame {
        int fd;
        uint32_t dir;
        size_t next;
    };
    // Only the deepest frames keep their descriptors, so a tree deeper than the process
    // may hold descriptors is read whole: a frame that falls out of the window is opened
    // again from its child ("..") when the walk comes back to it.
    constexpr size_t kOpenFrames = 64;
    std::vector<Frame> stack{{rootfd, 0, 0}};
    while (!stack.empty()) {
        Frame& top = stack.back();
        // The reference outlives growth of v->dirs: the node is a separate object that the view's
        // shared pointer holds.
        const IndexDir& node = *v->dirs[top.dir].node;
        if (top.next >= node.children.size()) {
            const int childFd = top.fd;
            stack.pop_back();
            if (!stack.empty() && stack.back().fd < 0) {
                Frame& parent = stack.back();
                int up = openat(childFd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                struct statx usx {};
                // The child may have been moved, and ".." then leads to a different parent. Only
                // the inode the node was read from is accepted.
                if (up >= 0 && (statx(up, "", AT_EMPTY_PATH, STATX_INO, &usx) != 0 ||
                                usx.stx_ino != v->dirs[parent.dir].node->realIno)) {
                    close(up);
                    up = -1;
                }
                parent.fd = up;
                if (up < 0) {
                    // Moved away meanwhile: what is left of it is not read.
                    parent.next = v->dirs[parent.dir].node->children.size();
                    changed = true;
                }
            }
            if (childFd >= 0) close(childFd);
            continue;
        }
        // Stepped before the child is handled, so the skips below cannot meet the same child
        // twice.
        uint32_t childIdx = static_cast<uint32_t>(top.next++);
        const IndexDir::Child& c = node.children[childIdx];
        uint64_t number = numberOf(c.realIno, top.fd, node.name(c));
        uint32_t parentDir = top.dir;
        int parentFd = top.fd;
        v->entries.push_back({number, parentDir, childIdx});
        if (c.dtype != DT_DIR) continue;

        const char* name = node.name(c);
        int cfd = openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (cfd < 0) {
            // Nothing was added since the push above, so this removes just that directory's entry.
            v->entries.pop_back();  // gone since the parent was read
            changed = true;
            continue;
        }
        struct statx csx {};
        if (statx(cfd, "", AT_EMPTY_PATH, STATX_INO | STATX_MTIME | STATX_TYPE, &csx) != 0 ||
            makedev(csx.stx_dev_major, csx.stx_dev_minor) != rootDev || seen.count(csx.stx_ino)) {
            // Another file system mounted here, or a loop: not part of this tree.
            close(cfd);
            // The entry itself stays, so the directory is still listed, but it has no place in
            // v->dirs and nothing below it is indexed.
            continue;
        }
        auto childNode = nodeFor(cfd, csx);
        if (!childNode) {
            close(cfd);
            continue;
        }
        seen[csx.stx_ino] = childNode;
        IndexView::Dir d;
        d.node = childNode;
        d.parent = parentDir;
        // A reference into v->dirs, good only until the push_back below may move the elements.
        const std::string& prel = v->dirs[parentDir].rel;
        d.rel = prel.empty() ? std::string(name) : prel + "/" + name;
        d.number = number;
        // Junctions are given from the file system's root, while rel starts at the tree's. With
        // base_ "a" and rel "b/c" the place asked for is "a/b/c".
        std::string fsRel = base_.empty() ? d.rel : base_ + "/" + d.rel;
        const FilesetCfg* j = junctionAt(*cfg_, fsRel);
        // A directory that is no junction takes fileset and inode space from its parent, which has
        // been filled in already because parents are added first.
        d.fileset = j ? j : v->dirs[parentDir].fileset;
        d.space = j ? inodeSpaceOf(*cfg_, j) : v->dirs[parentDir].space;
        uint32_t idx = static_cast<uint32_t>(v->dirs.size());
        v->dirs.push_back(std::move(d));
        v->dirByNumber.emplace(number, idx);
        stack.push_back({cfd, idx, 0});
        if (stack.size() > kOpenFrames) {
            // At 65 frames this is index 0, at 66 index 1: one frame leaves the window for each
            // level gained. It may have been closed on an earlier descent, hence the test of fd.
            Frame& out = stack[stack.size() - 1 - kOpenFrames];
            if (out.fd >= 0) close(out.fd);
            out.fd = -1;
        }
    }

    // Nothing re-read and the same directories: the previous view still holds.
    if (!changed && view_ && view_->dirs.size() == v->dirs.size()) {
        // Comparing node pointers is enough for the contents, since nodeFor gives back the very
        // same node for an unchanged directory. Returning the old view spares the sort and lets
        // callers go on sharing it.
        bool same = true;
        for (size_t i = 0; same && i < v->dirs.size(); ++i)
            same = v->dirs[i].node == view_->dirs[i].node && v->dirs[i].rel == view_->dirs[i].rel;
        if (same) {
            dirs_ = std::move(seen);
            return view_;
        }
    }
    // find and lowerBound search by halves and need this order, and unique drops only neighbours.
    // The sort is stable, so of several hard links the name met first in the walk is kept: number
    // 7 seen as x/a and then y/b stays as x/a.
    std::stable_sort(v->entries.begin(), v->entries.end(),
                     [](const IndexView::Entry& a, const IndexView::Entry& b) { return a.number < b.number; });
    v->entries.erase(std::unique(v->entries.begin(), v->entries.end(),
                                 [](const IndexView::Entry& a, const IndexView::Entry& b) {
                                     return a.number == b.number;
                                 }),
                     v->entries.end());
    v->entries.shrink_to_fit();
    dirs_ = std::move(seen);
    // Holders of the previous view keep it through their own shared pointer; only later calls get
    // this one.
    view_ = v;
    return view_;
}

// Tries the last view first and walks the tree only if the number is not in it, so a hit may
// describe an object that has since gone. *e points into the returned view: the caller must hold
// that view for as long as it uses the entry.
std::shared_ptr<const IndexView> TreeIndex::viewWith(uint64_t number, const IndexView::Entry** e,
                                                     int* err) {
    std::shared_ptr<const IndexView> v = lastView();
    if (v && (*e = v->find(number))) return v;
    v = view(err);
    *e = v ? v->find(number) : nullptr;
    return v;
}

// ---- IndexView

const IndexView::Entry* IndexView::find(uint64_t number) const {
    size_t i = lowerBound(number);
    return i < entries.size() && entries[i].number == number ? &entries[i] : nullptr;
}

// Index of the first entry whose number is not below the one asked for, or entries.size() if there
// is none. With numbers 5, 9 and 12, asking for 9 gives 1, for 10 gives 2 and for 13 gives 3.
size_t IndexView::lowerBound(uint64_t number) const {
    auto it = std::lower_bound(entries.begin(), entries.end(), number,
                               [](const Entry& e, uint64_t n) { return e.number < n; });
    return static_cast<size_t>(it - entries.begin());
}

// The pointer leads into the directory node's text and is good while the view is held. The root's
// name is empty.
const char* IndexView::name(const Entry& e) const {
    if (e.child == kSelf) return "";
    const IndexDir& d = *dirs[e.dir].node;
    return d.name(d.children[e.child]);
}

uint8_t IndexView::dtype(const Entry& e) const {
    if (e.child == kSelf) return DT_DIR;
    return dirs[e.dir].node->children[e.child].dtype;
}

uint64_t IndexView::realIno(const Entry& e) const {
    if (e.child == kSelf) return dirs[0].node->realIno;
    return dirs[e.dir].node->children[e.child].realIno;
}

// The path from the tree root, without base_; for the root itself it is empty.
std::string IndexView::rel(const Entry& e) const {
    if (e.child == kSelf) return "";
    const std::string& p = dirs[e.dir].rel;
    return p.empty() ? std::string(name(e)) : p + "/" + name(e);
}

// A directory answers with its own fileset, so a junction counts to the fileset linked there and
// not to the one around it. Other objects, and directories the walk did not enter, take that of
// the directory holding them.
const FilesetCfg* IndexView::fileset(const Entry& e) const {
    if (dtype(e) == DT_DIR) {
        auto it = dirByNumber.find(e.number);
        if (it != dirByNumber.end()) return dirs[it->second].fileset;
    }
    return dirs[e.dir].fileset;
}

// Chosen in the same way as the fileset above; the two must agree on which directory they ask.
uint32_t IndexView::space(const Entry& e) const {
    if (dtype(e) == DT_DIR) {
        auto it = dirByNumber.find(e.number);
        if (it != dirByNumber.end()) return dirs[it->second].space;
    }
    return dirs[e.dir].space;
}

// ---- DirFdCache

DirFdCache::DirFdCache(std::string root, size_t max) : root_(std::move(root)), max_(max ? max : 1) {}

DirFdCache::~DirFdCache() { clear(); }

// The cache owns its descriptors, so those handed out by fd() are closed here too.
void DirFdCache::clear() {
    for (auto& [node, fd] : open_) close(fd);
    open_.clear();
}

// A descriptor for a directory of the view, or the result of fail(). It stays the cache's: the
// caller must not close it, and a later call may, when the cache is full.
int DirFdCache::fd(const IndexView& v, uint32_t dir) {
    if (dir >= v.dirs.size()) return fail(EINVAL);
    if (int fd = kept(v.dirs[dir].node.get()); fd >= 0) return fd;
    // Down from the nearest directory kept (the root at worst) one name at a time, as the
    // file system opens by handle: no path longer than a name reaches the kernel.
    std::vector<uint32_t> down;
    int base = -1;
    // Tells a descriptor opened in this call, which has to be closed after use, from one borrowed
    // from the cache, which must stay open.
    bool ownBase = false;
    for (uint32_t i = dir;; i = v.dirs[i].parent) {
        // dir itself was looked up above, so only its ancestors are tried here.
        if (i != dir && (base = kept(v.dirs[i].node.get())) >= 0) break;
        if (i == 0) {
            base = open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (base < 0) return fail(lastErr());
            ownBase = true;
            if (dir == 0) return keep(v.dirs[0].node, base);
            break;
        }
        down.push_back(i);
    }
    // down was filled from the deepest directory upwards, so it is read from its end.
    for (size_t k = down.size(); k-- > 0;) {
        const IndexView::Dir& d = v.dirs[down[k]];
        const size_t slash = d.rel.rfind('/');
        // The last part of rel, used in place: for "a/b/c" the slash is at 3 and the name is "c".
        const char* name = d.rel.c_str() + (slash == std::string::npos ? 0 : slash + 1);
        int next = openat(base, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // Taken before the close, which may change errno.
        int err = next < 0 ? lastErr() : 0;
        if (ownBase) close(base);
        // ENOTDIR and ELOOP mean that something other than a directory has this name now; to the
        // caller the indexed directory is simply gone.
        if (next < 0) return fail(err == ENOTDIR || err == ELOOP ? ENOENT : err);
        struct stat st {};
        if (fstat(next, &st) != 0 || st.st_ino != d.node->realIno) {
            // The name leads to another directory now.
            close(next);
            return fail(ENOENT);
        }
        base = next;
        ownBase = true;
    }
    // down holds at least dir itself, so base was opened in this call and may pass to the cache.
    // The directories on the way were closed and are not kept.
    return keep(v.dirs[dir].node, base);
}

// Finds a node by address. A hit moves to the end, which keeps open_ in order of use with the
// oldest in front, where keep() evicts.
int DirFdCache::kept(const IndexDir* node) {
    if (!open_.empty() && open_.back().first.get() == node) return open_.back().second;
    for (size_t i = open_.size(); i-- > 0;) {
        if (open_[i].first.get() == node) {
            auto hit = open_[i];
            open_.erase(open_.begin() + static_cast<long>(i));
            open_.push_back(hit);
            return hit.second;
        }
    }
    return -1;
}

int DirFdCache::keep(const std::shared_ptr<const IndexDir>& node, int fd) {
    if (open_.size() >= max_) {
        close(open_.front().second);
        open_.erase(open_.begin());
    }
    // Holding the node keeps its address from being used again for another directory, which kept()
    // would take for this one.
    open_.emplace_back(node, fd);
    return fd;
}

// ---- TreeData and FsRuntime

TreeData::TreeData(const TreeRef& t)
    : index(t, t.snap ? &manifest : nullptr, t.snap ? nullptr : &state),
      state(t.snap ? stateCopyPath(t.config(), t.cfg(), *t.snap) : stateTablePath(t.config(), t.cfg())) {
    // The index was given the manifest's address and looks numbers up only when a view is made, so
    // filling it here is in time. A failed load is kept in manifestErr and does not stop the
    // construction.
    if (t.snap) manifestErr = manifest.load(manifestPath(t.config(), t.cfg(), *t.snap));
    state.refresh();
}

FsRuntime::FsRuntime(std::shared_ptr<const Config> c, const FsCfg& f) : config(std::move(c)), cfg(f) {}

// Gives the one TreeData shared by the handles on a tree, made at first use under mu_. The runtime
// owns it, and callers get a bare pointer.
TreeData* FsRuntime::tree(const TreeRef& ref) {
    std::lock_guard lock(mu_);
    // One tree per live file system or copy, whatever fileset the asking handle has.
    TreeRef whole = ref;
    whole.fset = nullptr;
    whole.base.clear();
    if (!ref.snap) {
        whole.root = cfg.mount;
        if (!live_) live_ = std::make_unique<TreeData>(whole);
        return live_.get();
    }
    // Root and base are worked out anew from the snapshot, because the caller's reference may have
    // been narrowed to a fileset's junction.
    whole.root = copyDir(*config, cfg, *ref.snap);
    if (!ref.snap->fileset.empty())
        if (const FilesetCfg* f = cfg.fileset(ref.snap->fileset)) whole.base = f->junction;
    auto it = copies_.find(ref.snap);
    if (it != copies_.end()) return it->second.get();
    struct stat st {};
    // Checked before anything is stored, so a missing copy is not remembered and a later call
    // looks again. A copy already in the map is returned without this check.
    if (stat(whole.root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        fail(ENOENT);
        return nullptr;
    }
    auto d = std::make_unique<TreeData>(whole);
    // Taken before the move, which leaves d empty.
    TreeData* p = d.get();
    copies_.emplace(ref.snap, std::move(d));
    return p;
}

// self must be the shared pointer to this same runtime; the reference holds it and so keeps
// configuration and trees alive.
TreeRef FsRuntime::liveRef(const std::shared_ptr<FsRuntime>& self) const {
    TreeRef t;
    t.fs = self;
    t.root = cfg.mount;
    return t;
}

// For a fileset snapshot, base records where the copy's root belongs in the file system: for a
// fileset at "a/b" the root is the copy's directory and base is "a/b". For a file-system snapshot
// base stays empty.
TreeRef FsRuntime::copyRef(const std::shared_ptr<FsRuntime>& self, const SnapshotCfg* snap) const {
    TreeRef t;
    t.fs = self;
    t.snap = snap;
    t.root = copyDir(*config, cfg, *snap);
    if (!snap->fileset.empty())
        if (const FilesetCfg* f = cfg.fileset(snap->fileset)) t.base = f->junction;
    return t;
}

// ---- TreeRef

const FsCfg& TreeRef::cfg() const { return fs->cfg; }
const Config& TreeRef::config() const { return *fs->config; }
// The one accessor here that allows for a reference without a runtime, giving null; cfg() and
// config() need fs to be set.
TreeData* TreeRef::data() const { return fs ? fs->tree(*this) : nullptr; }

}  // namespace vorqsi
