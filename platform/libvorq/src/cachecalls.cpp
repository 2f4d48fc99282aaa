// The calls of the cache recovery scan: the snapshot directory name, the 32-bit snapshot
// id and the generic kernel call wqattr over a home tree that is a plain directory (the
// fileset's private home mount). Home objects are found through the fileset's home map
// ("homemap FSET PATH" in the fs block; lines "<local inode> <path below the home mount>"
// and "rpo <inode> <path>"), else by the path the inode has in the cache's live tree.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/libvorq/src/standin_internal.h"
#include "platform/regularfile.h"

using namespace vorqsi;

static_assert(sizeof(wqattr_rattr_blk_t) == 1296, "operation 90 block");
static_assert(offsetof(wqattr_rattr_blk_t, inode) == 24 && offsetof(wqattr_rattr_blk_t, name) == 48 &&
                  offsetof(wqattr_rattr_blk_t, handle) == 1072 && offsetof(wqattr_rattr_blk_t, nlink) == 1120,
              "operation 90 offsets");
static_assert(offsetof(wqattr_open_blk_t, uid) == 8 && offsetof(wqattr_open_blk_t, name) == 32, "operation 43");

namespace {

constexpr uint64_t kHandleMagic = 0x484f4d4500000000ull;

// Home mounts handed out as handles, and the home paths answered by operation 90 (by the
// component's inode in the snapshot, which the caller names as the next one's parent).
struct HomeState {
    std::mutex mu;
    std::vector<std::string> mounts;
    std::map<std::pair<uint64_t, uint64_t>, std::string> answered;  // (handle, snapshot inode) -> rel
};
HomeState& home() {
    static HomeState* s = new HomeState;
    return *s;
}

bool homeMount(uint64_t handle, std::string& out) {
    if ((handle & 0xffffffff00000000ull) != kHandleMagic) return false;
    uint64_t i = handle & 0xffffffffull;
    std::lock_guard lock(home().mu);
    if (i == 0 || i > home().mounts.size()) return false;
    out = home().mounts[i - 1];
    return true;
}

int fail(Call& c, int err) {
    c.fail(err);
    return err;
}

// The map line of a fileset for a key ("<inode>" or "rpo <inode>"): 0 and the path, ENOENT
// without one, EIO for a damaged map.
int mapLookup(const FsCfg& fs, const FilesetCfg* fset, bool rpo, uint64_t inode, std::string& rel) {
    auto it = fs.homeMaps.find(fset ? fset->name : "root");
    if (it == fs.homeMaps.end()) return ENOENT;
    std::string text;
    if (int e = standinfile::readRegular(it->second, text)) return e == ENOENT ? ENOENT : EIO;
    std::string want = (rpo ? "rpo " : "") + std::to_string(inode) + " ";
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + pos, end - pos);
        if (line.size() > want.size() && line.compare(0, want.size(), want) == 0) {
            rel = std::string(line.substr(want.size()));
            return 0;
        }
        pos = end + 1;
    }
    return ENOENT;
}

// The path of a live object of the cache fileset relative to the fileset's junction.
int livePath(const std::shared_ptr<FsRuntime>& fs, const FilesetCfg* fset, uint64_t inode, std::string& rel) {
    TreeRef live = fs->liveRef(fs);
    TreeData* d = live.data();
    if (!d) return ENOENT;
    const IndexView::Entry* e = nullptr;
    int err = 0;
    auto view = d->index.viewWith(inode, &e, &err);
    if (!view || !e) return ENOENT;
    std::string r = view->rel(*e);
    std::string j = fset ? fset->junction : "";
    if (!j.empty()) {
        if (r == j) r.clear();
        else if (r.size() > j.size() && r.compare(0, j.size(), j) == 0 && r[j.size()] == '/') r = r.substr(j.size() + 1);
        else return ENOENT;
    }
    rel = r;
    return 0;
}

std::string joinRel(const std::string& a, const std::string& b) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    return a + "/" + b;
}

}  // namespace

VORQ_EXPORT int vorq_get_snapdirname(vorq_fssnap_handle* h, char* buf, int size) {
    Call c("vorq_get_snapdirname");
    if (!c.usable() || !isLive(h, Kind::Handle) || !buf || size < 1) return fail(c, EINVAL);
    if (c.injected(h->path.c_str())) {
        int e = errno ? errno : EIO;
        c.failInjected();
        return e;
    }
    std::string name = h->tree.cfg().snapdir.empty() ? ".snapshots" : h->tree.cfg().snapdir;
    if (name.size() + 1 > static_cast<size_t>(size)) return fail(c, ERANGE);
    memcpy(buf, name.c_str(), name.size() + 1);
    return c.ok(0);
}

VORQ_EXPORT int vorq_get_snapid_from_fssnaphandle(vorq_fssnap_handle* h) {
    Call c("vorq_get_snapid_from_fssnaphandle");
    if (!c.usable() || !isLive(h, Kind::Handle)) return c.fail(EINVAL);
    int id = h->tree.snap ? static_cast<int>(h->tree.snap->id) : 0;
    c.ok(0);
    return id;
}

VORQ_EXPORT int wqattr(const char* path, int op, void* block, int reserved) {
    Call c("wqattr");
    c.setOp(op);
    c.arg("op", op);
    c.arg("path", path ? path : "(null)");
    if (!c.usable()) return fail(c, EINVAL);
    if (op == WQATTR_STALE_ROOT) {
        // Stale only when a test says so.
        if (c.injected(path)) {
            int e = errno ? errno : ESTALE;
            c.failInjected();
            errno = e;
            return -1;
        }
        if (!block) return fail(c, EINVAL);
        return c.ok(0);
    }
    if (c.injected(path)) {
        int e = errno ? errno : EIO;
        c.failInjected();
        errno = e;
        return e;
    }
    if (!path || !block || reserved != 0) return fail(c, EINVAL);
    Location loc;
    if (int rc = locatePath(path, true, loc)) return fail(c, rc);
    auto fs = loc.tree.fs;
    const FsCfg& cfg = loc.tree.cfg();
    switch (op) {
    case WQATTR_HOME_HANDLE: {
        auto* b = static_cast<wqattr_home_handle_blk_t*>(block);
        std::string mnt(b->homeMount, strnlen(b->homeMount, sizeof b->homeMount));
        c.arg("home", mnt);
        struct stat st {};
        if (mnt.empty() || stat(mnt.c_str(), &st) != 0) return fail(c, mnt.empty() ? EINVAL : lastErr());
        if (!S_ISDIR(st.st_mode)) return fail(c, ENOTDIR);
        uint64_t handle;
        {
            std::lock_guard lock(home().mu);
            home().mounts.push_back(mnt);
            handle = kHandleMagic | home().mounts.size();
        }
        memcpy(block, &handle, sizeof handle);
        return c.ok(0);
    }
    case WQATTR_OPEN_BY_FILEID: {
        auto* b = static_cast<wqattr_open_blk_t*>(block);
        std::string mnt;
        if (!homeMount(b->handle, mnt)) return fail(c, EINVAL);
        c.arg("ino", static_cast<long long>(b->uid.inode));
        const FilesetCfg* fset = b->uid.filesetId ? cfg.filesetById(b->uid.filesetId) : nullptr;
        if (b->uid.filesetId && !fset) return fail(c, ENOENT);
        std::string rel;
        int e = mapLookup(cfg, fset, false, b->uid.inode, rel);
        if (e == ENOENT) e = livePath(fs, fset, b->uid.inode, rel);
        if (e) return fail(c, e);
        std::string name(b->name, strnlen(b->name, sizeof b->name));
        if (!name.empty() && name != ".") {
            if (name.find('/') != std::string::npos || name == "..") return fail(c, EINVAL);
            rel = joinRel(rel, name);
        }
        std::string full = joinRel(mnt, rel);
        int fd = open(full.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) return fail(c, lastErr());
        int32_t fd32 = fd;
        memcpy(block, &fd32, sizeof fd32);
        return c.ok(0);
    }
    case WQATTR_REMOTE_ATTRS: {
        auto* b = static_cast<wqattr_rattr_blk_t*>(block);
        std::string mnt;
        if (!homeMount(b->handle, mnt)) return fail(c, EINVAL);
        const FilesetCfg* fset = b->filesetId ? cfg.filesetById(b->filesetId) : nullptr;
        std::string name(b->name, strnlen(b->name, sizeof b->name));
        c.arg("ino", static_cast<long long>(b->inode));
        c.arg("name", name);
        const uint64_t snapIno = b->inode;
        std::string rel;
        int e = mapLookup(cfg, fset, true, snapIno, rel);
        if (e == ENOENT) {
            // The path from the names asked so far: a parent not answered before stands
            // for the recovery-point snapshot's root.
            if (name.empty() || name.find('/') != std::string::npos || name == "..") return fail(c, ENOENT);
            std::string parentRel;
            {
                std::lock_guard lock(home().mu);
                auto it = home().answered.find({b->handle, b->parentInode});
                if (it != home().answered.end()) parentRel = it->second;
            }
            rel = joinRel(parentRel, name);
        } else if (e) {
            return fail(c, e);
        }
        struct stat st {};
        if (lstat(joinRel(mnt, rel).c_str(), &st) != 0) return fail(c, lastErr());
        b->inode = st.st_ino;
        {
            std::lock_guard lock(home().mu);
            home().answered[{b->handle, snapIno}] = rel;
        }
        return c.ok(0);
    }
    default:
        return fail(c, EINVAL);
    }
}
