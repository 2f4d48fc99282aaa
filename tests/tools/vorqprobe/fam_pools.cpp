// Families "pools", "poolname" and "quota": pool statistics, pool names and quota rows
// of the file system holding a path.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/tools/vorqprobe/vorqprobe.h"

namespace {

// Room the probe offers at most: far more pools than a file system has, and a buffer
// that is still small.
constexpr int kMaxPoolRoom = 4096;

// Asks twice: a first call with a null buffer stores the number of pools in n, and a second one
// fills a buffer of that many records. With --n K the count is replaced by K, so K below the real
// number provokes the refusal.
int runPools(int argc, char** argv) {
    using namespace vorqprobe;
    // --n K: offer room for K records only (shows the ENOSPC answer).
    if (argc != 2 && !(argc == 4 && strcmp(argv[2], "--n") == 0)) return usage("pools");
    int room = -1;
    if (argc == 4 && (!parseInt32(argv[3], &room) || room < 0 || room > kMaxPoolRoom))
        return usageError("pools", ("--n needs a number from 0 to " + std::to_string(kMaxPoolRoom)).c_str());
    int n = 0;
    int rc = vorq_statfspool(argv[1], 0, 0, &n, nullptr);
    if (rc != 0) return callFailed(rc);
    if (room >= 0) n = room;
    // At least one record is allocated even when n is 0, so that data() is not null and the second
    // call can't be mistaken for the counting one.
    std::vector<vorq_statfspool_t> buf(static_cast<size_t>(n > 0 ? n : 1));
    rc = vorq_statfspool(argv[1], 0, 0, &n, buf.data());
    if (rc != 0) {
        int r = callFailed(rc);
        // n is printed after a refusal as well, to show what the call left in it.
        kv("n", static_cast<unsigned long long>(n));
        return r;
    }
    kv("count", static_cast<unsigned long long>(n));
    for (int i = 0; i < n; ++i) {
        const vorq_statfspool_t& p = buf[static_cast<size_t>(i)];
        char name[256];
        // The name is looked up by id in a separate call; if that fails the listing stops, with
        // the earlier pools already printed.
        if (vorq_getpoolname(argv[1], p.f_poolid, name, sizeof name) != 0) return callFailed(-1);
        // data= prints the masked bit itself, so any value other than 0 means that the pool holds
        // data.
        printf("id=%u name=%s bsize=%u blocks=%llu free=%llu data=%u\n", p.f_poolid, name, p.f_bsize,
               static_cast<unsigned long long>(p.f_blocks), static_cast<unsigned long long>(p.f_bfree),
               p.f_usage & VORQ_POOL_USAGE_DATA);
    }
    return 0;
}

int runPoolname(int argc, char** argv) {
    using namespace vorqprobe;
    int id = 0, size = 256;
    // --size may not exceed 4096, the length of the name array below, as it is passed on as the
    // room available. Smaller values down to 0 are let through to try the call with too little
    // space.
    if (!(argc == 3 || (argc == 5 && strcmp(argv[3], "--size") == 0)) || !parseInt32(argv[2], &id) ||
        (argc == 5 && (!parseInt32(argv[4], &size) || size < 0 || size > 4096)))
        return usage("poolname");
    char name[4096];
    // The id goes through a signed parse and is then cast, so -1 reaches the call as 4294967295.
    int rc = vorq_getpoolname(argv[1], static_cast<unsigned>(id), name, size);
    if (rc != 0) return callFailed(rc);
    kv("name", name);
    return 0;
}

int runQuota(int argc, char** argv) {
    using namespace vorqprobe;
    if (argc != 4) return usage("quota");
    int cmd = 0, id = 0;
    if (strcmp(argv[2], "user") == 0) cmd = VORQ_QCMD_GET_USER;
    else if (strcmp(argv[2], "group") == 0) cmd = VORQ_QCMD_GET_GROUP;
    else if (strcmp(argv[2], "fileset") == 0) cmd = VORQ_QCMD_GET_FILESET;
    else if (!parseInt32(argv[2], &cmd)) return usageError("quota", "user, group, fileset or a command number");
    if (!parseInt32(argv[3], &id)) return usageError("quota", "ID is a number");
    vorq_quotaInfo_t q;
    int rc = vorq_quotactl(argv[1], cmd, id, &q);
    // q is not initialised beforehand, so it is read only after the call has succeeded.
    if (rc != 0) return callFailed(rc);
    kv("usage", static_cast<unsigned long long>(q.blockUsage));
    kv("soft", static_cast<unsigned long long>(q.blockSoftLimit));
    kv("hard", static_cast<unsigned long long>(q.blockHardLimit));
    return 0;
}

}  // namespace

VORQPROBE_FAMILY(pools, "pools", "pools PATH [--n K]", runPools);
VORQPROBE_FAMILY(poolname, "poolname", "poolname PATH ID [--size N]", runPoolname);
VORQPROBE_FAMILY(quota, "quota", "quota PATH user|group|fileset|CMD ID", runQuota);
