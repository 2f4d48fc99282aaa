// vorq_stat and vorq_statfs64. vorq_stat is the system stat of the path with the
// stand-in's device and number (links followed); the totals add the pools up in the
// system pool's block size and count the objects of the live tree.
#include <sys/stat.h>
#include <sys/statfs.h>

#include <cerrno>
#include <cstring>

#include "platform/libvorq/src/standin_internal.h"

using namespace vorqsi;

namespace {
constexpr long kStandinMagic = 0x564f5251;  // f_type of every stand-in file system
}

VORQ_EXPORT int vorq_stat(const char* path, struct stat* st) {
    Call c("vorq_stat");
    c.arg("path", path ? path : "(null)");
    if (!c.usable()) return c.fail(EINVAL);
    if (c.injected(path)) return c.failInjected();
    if (!st) return c.fail(EINVAL);
    Location loc;
    if (int rc = locatePath(path, true, loc)) return c.fail(rc);
    if (stat(loc.abs.c_str(), st) != 0) return c.fail(lastErr());
    Identity id = identify(loc.tree, loc.sx);
    st->st_dev = loc.tree.cfg().devno();
    st->st_ino = id.number;
    return c.ok(0);
}

VORQ_EXPORT int vorq_statfs64(const char* path, struct statfs64* buf) {
    Call c("vorq_statfs64");
    c.arg("path", path ? path : "(null)");
    if (!c.usable()) return c.fail(EINVAL);
    if (c.injected(path)) return c.failInjected();
    if (!buf) return c.fail(EINVAL);
    Location loc;
    if (int rc = locatePath(path, true, loc)) return c.fail(rc);
    const std::shared_ptr<FsRuntime>& fs = loc.tree.fs;
    const FsCfg& f = fs->cfg;
    const PoolCfg* sys = f.systemPool();
    uint64_t bsize = sys ? sys->blockSize : 262144;
    std::map<uint32_t, uint64_t> used;
    if (int rc = poolUsedBytes(fs, used)) return c.fail(rc);
    uint64_t objects = 0;
    if (int rc = liveObjectCount(fs, objects)) return c.fail(rc);
    uint64_t blocks = 0, bfree = 0;
    for (const PoolCfg& p : f.pools) {
        uint64_t u = std::min(used[p.id], p.size);
        blocks += p.size / bsize;
        bfree += (p.size - u) / bsize;
    }
    memset(buf, 0, sizeof *buf);
    buf->f_type = kStandinMagic;
    buf->f_bsize = static_cast<long>(bsize);
    buf->f_frsize = static_cast<long>(bsize);
    buf->f_blocks = blocks;
    buf->f_bfree = bfree;
    buf->f_bavail = bfree;
    buf->f_files = f.inodes;
    buf->f_ffree = f.inodes > objects ? f.inodes - objects : 0;
    buf->f_namelen = 255;
    uint32_t w = f.devWord();
    memcpy(&buf->f_fsid, &w, sizeof w);
    return c.ok(0);
}
