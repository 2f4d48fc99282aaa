// The numbering rule and the attribute record. Live objects carry their real st_ino,
// except that the mount directory is 3 and a real 3 takes the mount's real number (one
// swap keeps numbers unique). Copies take their original's number and generation from
// the manifest. Generations are a non-zero mix of the birth time.
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <charconv>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/regularfile.h"
#include "platform/libvorq/src/standin_internal.h"

namespace vorqsi {

uint64_t liveNumber(const FsCfg& f, uint64_t realIno) {
    if (realIno == f.rootRealIno) return 3;
    if (realIno == 3) return f.rootRealIno;
    return realIno;
}

uint64_t liveRealInode(const FsCfg& f, uint64_t number) {
    if (number == 3) return f.rootRealIno;
    if (number == f.rootRealIno) return 3;
    return number;
}

uint64_t naturalGen(const struct statx& sx) {
    if (!(sx.stx_mask & STATX_BTIME)) return 1;
    // The inode number is mixed in too: objects born in one timestamp tick still differ.
    uint64_t h = static_cast<uint64_t>(sx.stx_btime.tv_sec) * 1000000007ull + sx.stx_btime.tv_nsec;
    h ^= sx.stx_ino * 0x9E3779B97F4A7C15ull;
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    uint32_t g = static_cast<uint32_t>(h);
    return g ? g : 1;
}

unsigned statxMask() { return STATX_BASIC_STATS | STATX_BTIME; }

namespace {

// The numbers of one manifest line ("COPY NUMBER GEN NAT [SEC NSEC SIZE NLINK MODE UID
// GID [BSEC BNSEC]]", blank-separated decimals, SEC, SIZE and BSEC signed) into v; the count read, which
// stops at the first field that is not a number. A manifest holds one line per object
// and every process of a restore reads it, so it is parsed by hand.
int manifestFields(const char* p, const char* end, int64_t (&v)[13]) {
    static const bool kSigned[13] = {false, false, false, false, true,  false, true,
                                     false, false, false, false, true,  false};
    int n = 0;
    while (n < 13) {
        while (p < end && (*p == ' ' || *p == '\t')) ++p;
        if (p == end) break;
        std::from_chars_result r;
        if (kSigned[n]) {
            r = std::from_chars(p, end, v[n]);
        } else {
            uint64_t u = 0;
            r = std::from_chars(p, end, u);
            v[n] = static_cast<int64_t>(u);
        }
        if (r.ec != std::errc() || r.ptr == p) break;
        p = r.ptr;
        ++n;
    }
    return n;
}

}  // namespace

int Manifest::load(const std::string& path) {
    map_.clear();
    facts_.clear();
    std::string text;
    if (int e = standinfile::readRegular(path, text)) return e;
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end) {
        const char* nl = static_cast<const char*>(memchr(p, '\n', static_cast<size_t>(end - p)));
        const char* lineEnd = nl ? nl : end;
        int64_t v[13] = {};
        int n = manifestFields(p, lineEnd, v);
        p = nl ? nl + 1 : end;
        if (n < 4) continue;
        auto u = [&](int i) { return static_cast<uint64_t>(v[i]); };
        map_[u(0)] = Identity{u(1), u(1), u(2), u(3)};
        if (n >= 11)
            facts_[u(0)] = ObjectFacts{v[4], u(5), v[6], u(7), static_cast<uint32_t>(u(8)), u(9), u(10)};
        if (n == 13) births_[u(0)] = {v[11], u(12)};
    }
    return 0;
}

bool Manifest::facts(uint64_t copyIno, ObjectFacts& out) const {
    auto it = facts_.find(copyIno);
    if (it == facts_.end()) return false;
    out = it->second;
    return true;
}

bool Manifest::birth(uint64_t copyIno, int64_t& sec, uint64_t& nsec) const {
    auto it = births_.find(copyIno);
    if (it == births_.end()) return false;
    sec = it->second.first;
    nsec = it->second.second;
    return true;
}

ObjectFacts factsOf(const struct statx& sx) {
    return ObjectFacts{sx.stx_ctime.tv_sec, sx.stx_ctime.tv_nsec, static_cast<int64_t>(sx.stx_size),
                       sx.stx_nlink, sx.stx_mode, sx.stx_uid, sx.stx_gid};
}

bool Manifest::lookup(uint64_t copyIno, Identity& out) const {
    auto it = map_.find(copyIno);
    if (it == map_.end()) return false;
    out = it->second;
    return true;
}

Identity identify(const TreeRef& t, const struct statx& sx) {
    Identity id;
    TreeData* d = t.data();
    if (t.snap) {
        if (d && d->manifest.lookup(sx.stx_ino, id)) {
            // The copied state keeps the original's own number as its key.
            id.key = d->state.keyFor(id.number, id.naturalGen);
            return id;
        }
        // Not in the manifest (added to the copy by hand): its own numbers.
        id.key = id.number = sx.stx_ino;
        id.naturalGen = id.gen = naturalGen(sx);
        return id;
    }
    id.key = id.number = liveNumber(t.cfg(), sx.stx_ino);
    id.naturalGen = id.gen = naturalGen(sx);
    FileState s;
    if (d && !d->state.empty() && d->state.lookup(id.key, id.naturalGen, s)) {
        if (s.gen) id.gen = s.gen;
        if (s.alias) id.number = s.alias;
    }
    return id;
}

uint64_t modSnapId(const FsCfg& f, const Config& c, int64_t sec, uint32_t nsec) {
    uint64_t best = 0;
    for (const SnapshotCfg& s : f.snapshots) {
        int64_t cs = s.createdSec;
        uint32_t cn = s.createdNsec;
        if (cs == 0 && cn == 0) {
            struct stat st {};
            if (stat(manifestPath(c, f, s).c_str(), &st) != 0) continue;
            cs = st.st_mtim.tv_sec;
            cn = static_cast<uint32_t>(st.st_mtim.tv_nsec);
        }
        bool before = cs < sec || (cs == sec && cn < nsec);
        if (before && s.id > best) best = s.id;
    }
    return best;
}

namespace {
void setTime(vorq_timestruc64_t& t, const struct statx_timestamp& s) {
    t.tv_sec = s.tv_sec;
    t.tv_nsec = s.tv_nsec;
    t.tv_pad = 0;
}
uint8_t clampRepl(unsigned v, unsigned max) { return static_cast<uint8_t>(v > max ? max : v); }
}  // namespace

void fillIattr(const TreeRef& t, const struct statx& sx, const Identity& id,
               const FilesetCfg* fileset, vorq_iattr64_t* ia) {
    const FsCfg& f = t.cfg();
    memset(ia, 0, sizeof *ia);
    ia->ia_version = VORQ_IATTR64_VERSION;
    ia->ia_reclen = VORQ_IATTR64_RECLEN;
    ia->ia_checksum = VORQ_IA_NO_CHECKSUM;
    ia->ia_mode = sx.stx_mode;
    ia->ia_uid = sx.stx_uid;
    ia->ia_gid = sx.stx_gid;
    ia->ia_inode = id.number;
    ia->ia_gen = id.gen;
    ia->ia_nlink = sx.stx_nlink;
    ia->ia_size = static_cast<int64_t>(sx.stx_size);
    ia->ia_blocks = static_cast<int64_t>(sx.stx_blocks);
    setTime(ia->ia_atime, sx.stx_atime);
    setTime(ia->ia_mtime, sx.stx_mtime);
    setTime(ia->ia_ctime, sx.stx_ctime);
    if (sx.stx_mask & STATX_BTIME) setTime(ia->ia_createtime, sx.stx_btime);
    ia->ia_dev = f.devWord();
    ia->ia_rdev = (sx.stx_rdev_major << 16) | (sx.stx_rdev_minor & 0xFFFF);
    ia->ia_filesetid = fileset ? fileset->id : 0;
    ia->ia_modsnapid = modSnapId(f, t.config(), sx.stx_ctime.tv_sec, sx.stx_ctime.tv_nsec);

    FileState s;
    TreeData* d = t.data();
    // A copy's objects were born when it was made: they report their original's time.
    int64_t bsec = 0;
    uint64_t bnsec = 0;
    if (t.snap && d && d->manifest.birth(sx.stx_ino, bsec, bnsec))
        ia->ia_createtime = {bsec, static_cast<uint32_t>(bnsec), 0};
    bool have = d && !d->state.empty() && d->state.lookup(id.key, id.naturalGen, s);
    const PoolCfg* pool = have && !s.pool.empty() ? f.pool(s.pool) : nullptr;
    if (!pool) pool = f.pool(f.defaultPool);
    if (!pool) pool = f.systemPool();
    if (pool) {
        ia->ia_datapoolid = pool->id;
        ia->ia_blocksize = pool->blockSize;
    }
    unsigned maxR = f.maxReplicas;
    ia->ia_repl_meta = clampRepl(have && s.repl[0] ? s.repl[0] : 1, maxR);
    ia->ia_maxrepl_meta = clampRepl(have && s.repl[1] ? s.repl[1] : 2, maxR);
    ia->ia_repl_data = clampRepl(have && s.repl[2] ? s.repl[2] : 1, maxR);
    ia->ia_maxrepl_data = clampRepl(have && s.repl[3] ? s.repl[3] : 2, maxR);
    if (have) {
        ia->ia_flags = s.flags[0];
        ia->ia_winflags = s.flags[1];
        ia->ia_xperm = s.flags[2];
        ia->ia_pcacheflags = s.flags[3];
        if (s.compressed == 1) ia->ia_winflags |= VORQ_WINFLAG_COMPRESSED;
        else if (s.compressed == 0) ia->ia_winflags &= ~static_cast<uint32_t>(VORQ_WINFLAG_COMPRESSED);
        if (s.ctimeSet) ia->ia_ctime = {s.ctimeSec, s.ctimeNsec, 0};
        if (s.crtimeSet) ia->ia_createtime = {s.crtimeSec, s.crtimeNsec, 0};
    }
}

}  // namespace vorqsi
