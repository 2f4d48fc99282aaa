// Pools, pool and fileset names, quotas: all answered from the configuration. Pools
// with "used files" add up the allocated space of their files, walking the live tree
// once per call (meant for test trees).
#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "platform/libvorq/src/standin_internal.h"

using namespace vorqsi;

namespace vorqsi {

// A configured inode count wins and spares the index; otherwise the live tree's index is viewed
// and its entries counted. On failure the errno comes back and count keeps its old value.
int liveObjectCount(const std::shared_ptr<FsRuntime>& fs, uint64_t& count) {
    if (fs->cfg.usedInodesSet) {
        count = fs->cfg.usedInodes;
        return 0;
    }
    TreeRef t = fs->liveRef(fs);
    TreeData* d = t.data();
    if (!d) return lastErr();
    int err = 0;
    auto v = d->index.view(&err);
    // A missing view that set no errno still becomes EIO, because returning 0 here would read as
    // success with count never filled in.
    if (!v) return err ? err : EIO;
    count = v->entries.size();
    return 0;
}

// Gives every configured pool an entry in used: pools with a fixed figure take it as it stands,
// the others start at 0 and grow in the walk below. After an error the map may hold only those
// starting values, so callers must not use it.
int poolUsedBytes(const std::shared_ptr<FsRuntime>& fs, std::map<uint32_t, uint64_t>& used) {
    const FsCfg& f = fs->cfg;
    bool anyFiles = false;
    for (const PoolCfg& p : f.pools) {
        used[p.id] = p.usedFiles ? 0 : p.used;
        anyFiles = anyFiles || p.usedFiles;
    }
    // With fixed figures alone there is nothing to add up, so the index is not touched.
    if (!anyFiles) return 0;
    TreeRef t = fs->liveRef(fs);
    TreeData* d = t.data();
    if (!d) return lastErr();
    int err = 0;
    auto v = d->index.view(&err);
    if (!v) return err ? err : EIO;
    // fillIattr takes a file's pool from this state, so it is refreshed once before the walk
    // starts.
    d->state.refresh();
    DirFdCache dirs(t.root);
    for (const IndexView::Entry& e : v->entries) {
        if (v->dtype(e) != DT_REG) continue;
        int dfd = dirs.fd(*v, e.dir);
        struct statx sx {};
        // An entry that can no longer be reached, for instance a file removed since the view was
        // taken, is left out of the sum and does not fail the call.
        if (dfd < 0 || statx(dfd, v->name(e), AT_SYMLINK_NOFOLLOW, statxMask(), &sx) != 0) continue;
        vorq_iattr64_t ia;
        // Settles the pool as attribute calls do: the recorded pool, else the default one, else
        // the system pool. A file with no recorded pool therefore counts towards the default.
        fillIattr(t, sx, identify(t, sx), v->fileset(e), &ia);
        const PoolCfg* p = f.poolById(ia.ia_datapoolid);
        // ia_blocks comes from statx in units of 512 bytes, so 8 blocks add 4096 bytes and the
        // holes of a sparse file add nothing. Pools with a fixed figure are skipped to keep that
        // figure intact.
        if (p && p->usedFiles) used[p->id] += static_cast<uint64_t>(ia.ia_blocks) * 512;
    }
    return 0;
}

}  // namespace vorqsi

namespace {

// The file system a call's path lies in; 0 or the errno.
int fsOfPath(const char* path, std::shared_ptr<FsRuntime>& fs) {
    Location loc;
    // The final symbolic link is followed, so the answer is for the file system of the link's
    // target.
    if (int rc = locatePath(path, true, loc)) return rc;
    fs = loc.tree.fs;
    return 0;
}

// The tree of a scan, or of the most recent handle for a null scan.
bool scanTree(vorq_iscan_t* scan, TreeRef& t) {
    if (!scan) return recentTree(t);
    // Must come before scan->tree is read: a handle that is not a live scan is turned away without
    // being dereferenced.
    if (!isLive(scan, Kind::Scan)) return false;
    t = scan->tree;
    return true;
}

}  // namespace

// Meant to be called twice: a null buf returns the number of pools in nPools, then buf is filled
// with nPools holding its capacity in records.
VORQ_EXPORT int vorq_statfspool(const char* path, unsigned int poolId, unsigned int options, int* nPools,
                                vorq_statfspool_t* buf) {
    Call c("vorq_statfspool");
    c.arg("path", path ? path : "(null)");
    (void)poolId;  // always 0: every pool is reported
    (void)options;
    if (!c.usable()) return c.fail(EINVAL);
    if (c.injected(path)) return c.failInjected();
    if (!nPools) return c.fail(EINVAL);
    std::shared_ptr<FsRuntime> fs;
    if (int rc = fsOfPath(path, fs)) return c.fail(rc);
    const FsCfg& f = fs->cfg;
    int count = static_cast<int>(f.pools.size());
    if (!buf) {
        *nPools = count;
        return c.ok(0);
    }
    // The needed count is handed back with the error so the caller can grow the buffer: room for 2
    // with 3 pools configured gives ENOSPC, nPools 3 and an untouched buf.
    if (*nPools < count) {
        *nPools = count;
        return c.fail(ENOSPC);
    }
    std::map<uint32_t, uint64_t> used;
    if (int rc = poolUsedBytes(fs, used)) return c.fail(rc);
    for (int i = 0; i < count; ++i) {
        const PoolCfg& p = f.pools[static_cast<size_t>(i)];
        vorq_statfspool_t& r = buf[i];
        memset(&r, 0, sizeof r);
        // Capped at the pool's size, since the unsigned subtraction below would wrap otherwise:
        // size 100 with 120 used counts as 100 used and 0 free.
        uint64_t u = std::min(used[p.id], p.size);
        r.f_bsize = p.blockSize;
        r.f_blocks = p.size / p.blockSize;
        r.f_bfree = (p.size - u) / p.blockSize;
        r.f_bavail = r.f_bfree;
        r.f_poolid = p.id;
        r.f_fsize = p.blockSize / 32;
        r.f_usage = p.nodata ? 0 : VORQ_POOL_USAGE_DATA;
        r.f_replica = f.maxReplicas;
    }
    *nPools = count;
    return c.ok(0);
}

VORQ_EXPORT int vorq_getpoolname(const char* path, unsigned int poolId, char* buffer, int bufferSize) {
    Call c("vorq_getpoolname");
    c.arg("path", path ? path : "(null)");
    c.arg("pool", poolId);
    if (!c.usable()) return c.fail(EINVAL);
    if (c.injected(path)) return c.failInjected();
    std::shared_ptr<FsRuntime> fs;
    if (int rc = fsOfPath(path, fs)) return c.fail(rc);
    const PoolCfg* p = fs->cfg.poolById(poolId);
    if (!p) return c.fail(ENOENT);
    if (copyText(p->name, buffer, bufferSize) != 0) return c.fail(errno);
    return c.ok(0);
}

namespace {

// The two name look-ups by id through a scan (or the most recent handle).
template <class Lookup>
int nameByScan(Call& c, vorq_iscan_t* scan, Lookup lookup, char* buffer, int bufferSize) {
    if (!c.usable()) return c.fail(EINVAL);
    TreeRef t;
    if (!scanTree(scan, t)) return c.fail(EINVAL);
    // There is no path argument here, so injection rules are matched against the tree's root,
    // which is why the tree is found first.
    if (c.injected(t.root.c_str())) return c.failInjected();
    std::string name;
    if (!lookup(t.cfg(), name)) return c.fail(ENOENT);
    if (copyText(name, buffer, bufferSize) != 0) return c.fail(errno);
    return c.ok(0);
}

}  // namespace

VORQ_EXPORT int vorq_igetstoragepool(vorq_iscan_t* scan, unsigned int poolId, char* buffer, int bufferSize) {
    Call c("vorq_igetstoragepool");
    c.arg("pool", poolId);
    auto lookup = [poolId](const FsCfg& f, std::string& name) {
        const PoolCfg* p = f.poolById(poolId);
        if (p) name = p->name;
        return p != nullptr;
    };
    return nameByScan(c, scan, lookup, buffer, bufferSize);
}

VORQ_EXPORT int vorq_igetfilesetname(vorq_iscan_t* scan, unsigned int filesetId, char* buffer, int bufferSize) {
    Call c("vorq_igetfilesetname");
    c.arg("fileset", filesetId);
    auto lookup = [filesetId](const FsCfg& f, std::string& name) {
        // Fileset 0 is answered as "root" without consulting the configuration. An unknown id also
        // puts "root" in name, but the false result turns it into ENOENT before the name is
        // copied.
        const FilesetCfg* fs = filesetId == 0 ? nullptr : f.filesetById(filesetId);
        name = fs ? fs->name : "root";
        return filesetId == 0 || fs != nullptr;
    };
    return nameByScan(c, scan, lookup, buffer, bufferSize);
}

VORQ_EXPORT int vorq_quotactl(const char* path, int cmd, int id, void* bufferP) {
    Call c("vorq_quotactl");
    c.arg("path", path ? path : "(null)");
    c.arg("cmd", cmd);
    c.arg("id", id);
    if (!c.usable()) return c.fail(EINVAL);
    if (c.injected(path)) return c.failInjected();
    std::shared_ptr<FsRuntime> fs;
    if (int rc = fsOfPath(path, fs)) return c.fail(rc);
    // Range first: cmd - VORQ_QCMD_GET_USER overflows for commands far below it.
    if (!bufferP || cmd < VORQ_QCMD_GET_USER || cmd > VORQ_QCMD_GET_FILESET) return c.fail(EINVAL);
    int type = cmd - VORQ_QCMD_GET_USER;
    // Checked after the command range, so a bad command gives EINVAL even where quotas are off.
    if (!fs->cfg.quotas) return c.fail(VORQ_E_NO_QUOTA);
    auto* q = static_cast<vorq_quotaInfo_t*>(bufferP);
    memset(q, 0, sizeof *q);
    q->quoId = static_cast<uint32_t>(id);
    q->entryType = type;
    // An id without a row succeeds with the zeroes set above. The loop does not stop at a match,
    // so the last of several rows for the same type and id wins.
    for (const QuotaRow& r : fs->cfg.quotaRows) {
        if (r.type == type && r.id == static_cast<uint32_t>(id)) {
            q->blockUsage = static_cast<int64_t>(r.usageKB);
            q->blockSoftLimit = static_cast<int64_t>(r.softKB);
            q->blockHardLimit = static_cast<int64_t>(r.hardKB);
        }
    }
    return c.ok(0);
}
