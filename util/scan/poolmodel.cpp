// Storage pools, the policy's pool definitions and quota occupancy.
#include "util/scan/poolmodel.h"

#include <strings.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "classes/basic/catmsg.h"
#include "classes/basic/runcodes.h"
#include "classes/basic/runctx.h"
#include "platform/libvorq/include/vorq.h"
#include "util/cand/pdrfilelist.h"
#include "util/scan/mtdr.h"

// Loads the file system's pools into a PoolMap, keeps the policy's own pool definitions by name
// and works out quota occupancy for rule matching. populatePoolMap files each record by name and
// lets the id index point at the same record, so byName owns what byId refers to. XPoolMap owns
// its pools through plain pointers and deletes them. Names sort by bytes, and a name that is the
// start of another comes first, so "ab" precedes "abc".
bool fcStringLess::operator()(const fcString& a, const fcString& b) const {
    size_t la = a.length() > 0 ? static_cast<size_t>(a.length()) : 0;
    size_t lb = b.length() > 0 ? static_cast<size_t>(b.length()) : 0;
    int c = memcmp(a.c_str(), b.c_str(), la < lb ? la : lb);
    return c < 0 || (c == 0 && la < lb);
}

PoolMap::PoolMap() { memset(&totals, 0, sizeof totals); }

PoolMap& PoolMap::operator=(const PoolMap& other) {
    if (this == &other) return *this;
    byName = other.byName;
    totals = other.totals;
    // The other map's id index points into its own records, so it is rebuilt over the copies here.
    // Records still holding the 0xFFFFFFFF default have no id and stay out of it.
    byId.clear();
    for (auto& [n, p] : byName)
        if (p.poolId != 0xFFFFFFFFu) byId[p.poolId] = &p;
    return *this;
}

// Looking up an unknown name creates an empty record; use find to test for one.
PBUR& PoolMap::operator[](const char* name) { return byName[fcString(name)]; }

int poolid2poolname(const char* path, unsigned id, char* buffer, int size) {
    errno = 0;
    if (vorq_getpoolname(path, id, buffer, size) == 0) return 0;
    int e = errno ? errno : EIO;
    // The buffer holds usable text even on failure: pool 7 becomes "7" while the error is
    // returned.
    snprintf(buffer, static_cast<size_t>(size), "%u", id);
    return e;
}

int populatePoolMap(PoolMap& map, const char* path) {
    errno = 0;
    if (vorq_statfs64(path, &map.totals) != 0) return errno ? errno : EIO;
    int n = 0;
    // This first call, without a buffer, only asks for the number of pools, which sizes the vector
    // for the second.
    if (vorq_statfspool(path, 0, 0, &n, nullptr) != 0) return errno ? errno : EIO;
    std::vector<vorq_statfspool_t> recs(static_cast<size_t>(n > 0 ? n : 1));
    if (n > 0 && vorq_statfspool(path, 0, 0, &n, recs.data()) != 0) return errno ? errno : EIO;
    for (int i = 0; i < n; i++) {
        const vorq_statfspool_t& r = recs[static_cast<size_t>(i)];
        char name[256];
        poolid2poolname(path, r.f_poolid, name, sizeof name);
        // std::map doesn't move its records on insertion, so the address stored in byId below
        // stays good.
        PBUR& p = map[name];
        // blockKB must be set first, as both sizes multiply by it. With 1 MiB blocks, 1000 blocks
        // and 400 free, the total is 1024000 KB and 614400 KB are occupied.
        p.blockKB = static_cast<Int32>(r.f_bsize / 1024);
        p.totalKB = static_cast<Int64>(r.f_blocks) * p.blockKB;
        p.occupiedKB = static_cast<Int64>(r.f_blocks - r.f_bfree) * p.blockKB;
        p.x1 = 0;
        p.x2 = p.occupiedKB;
        p.x3 = 0;
        p.userData = r.f_usage & 1;
        p.poolId = r.f_poolid;
        p.name = name;
        map.byId[r.f_poolid] = &p;
    }
    return 0;
}

int printPoolMap(PoolMap& map, FILE* stream) {
    fprintf(stream, "%s", CATMSG(27, 542));
    for (auto& [n, p] : map.byName) {
        if (debugg) fprintf(stream, "%u:\t", p.poolId);
        double pct = p.totalKB ? static_cast<double>(p.occupiedKB) * 100.0 / static_cast<double>(p.totalKB) : 0.0;
        fprintf(stream, "%-20s\t%15lld\t%15lld\t%16.9f%%%s\n", n.c_str(), static_cast<long long>(p.occupiedKB),
                static_cast<long long>(p.totalKB), pct, p.userData ? "" : " (no user data)");
    }
    return 0;
}

XPool::~XPool() { delete encoder; }

GroupPool::~GroupPool() {
    // The writer is closed before it is deleted. The members are freed below, but not the PBUR
    // records they point to.
    if (listWriter) {
        listWriter->close();
        delete listWriter;
    }
    for (int i = 0; i < count(); i++) delete (*this)[i];
}

XPoolMap::~XPoolMap() {
    for (auto& [n, p] : *this) delete p;
}

XPool* XPoolMap::set(const char* name, XPool* pool) {
    auto it = find(fcString(name));
    if (it != end()) {
        // The map takes ownership. Setting the same pointer again must not delete it, hence the
        // comparison.
        if (it->second != pool) delete it->second;
        it->second = pool;
    } else {
        emplace(fcString(name), pool);
    }
    return pool;
}

XPool* XPoolMap::get(const char* name) const {
    auto it = find(fcString(name));
    return it == end() ? nullptr : it->second;
}

Encoder* xpool_encoder(const fcString& escape) {
    // Null means no encoding. Otherwise the caller owns the new encoder; XPool's destructor
    // deletes the one it holds.
    if (escape.isEmpty()) return nullptr;
    if (strcasecmp(escape.c_str(), "prepare") == 0) return new Encoder();
    return new PercyEncoder(escape.c_str());
}

double gMLRuleCallback::occupancy(const vorq_iattr64& a, int type, double threshold) {
    if (type < 0 || type > 5) return -2.0;
    Int32 id;
    int cmd;
    // The remainder picks fileset, group or user; types 0 to 2 measure against the hard limit and
    // 3 to 5 against the soft one. Type 4 is thus a group's soft limit.
    switch (type % 3) {
    case 0:
        id = static_cast<Int32>(a.ia_filesetid);
        cmd = VORQ_QCMD_GET_FILESET;
        break;
    case 1:
        id = static_cast<Int32>(a.ia_gid);
        cmd = VORQ_QCMD_GET_GROUP;
        break;
    default:
        id = static_cast<Int32>(a.ia_uid);
        cmd = VORQ_QCMD_GET_USER;
        break;
    }
    // The id is handed out before the early returns, so the caller gets it even when no quota is
    // read.
    if (quotaIdTarget) *quotaIdTarget = id;
    if (threshold <= 0) return 1.0;
    Cache& c = caches[type];
    // The two latest ids are tried before the map, which spares a search when neighbouring files
    // share an owner.
    if (id == c.id1) return c.occ1;
    if (id == c.id2) return c.occ2;
    auto it = c.byId.find(id);
    if (it != c.byId.end()) {
        c.push(id, it->second);
        return it->second;
    }
    vorq_quotaInfo_t q;
    memset(&q, 0, sizeof q);
    errno = 0;
    double occ;
    if (vorq_quotactl(rootPath.c_str(), cmd, id, &q) != 0) {
        int e = errno ? errno : EIO;
        if (e == VORQ_E_NO_QUOTA) {
            fprintf(siderr, CATMSG(27, 473), rootPath.c_str());
        } else {
            char buf[256];
            fprintf(siderr, CATMSG(27, 361), rootPath.c_str(), static_cast<unsigned>(cmd), id,
                    scan_errtext(e, buf, sizeof buf));
        }
        set_warn(e);
        impact(IMPACT_QUOTA_ERRORS, 1);
        // Errors are returned as negative numbers and cached like results, so a failing id is
        // queried and warned about once per type.
        occ = -static_cast<double>(e);
    } else {
        Int64 limit = type < 3 ? q.blockHardLimit : q.blockSoftLimit;
        // Usage of 150 against a limit of 200 gives 75, and overuse goes above 100. A limit of 0
        // means none is set and gives 0.
        occ = limit ? static_cast<double>(q.blockUsage) * 100.0 / static_cast<double>(limit) : 0.0;
    }
    c.byId[id] = occ;
    c.push(id, occ);
    return occ;
}
