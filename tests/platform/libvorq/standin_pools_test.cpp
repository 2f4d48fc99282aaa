// ctest-label: standin
// Pools, pool and fileset names, quotas and quality of service, all from the
// configuration; "used files" follows the sizes of the pool's files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "tests/platform/libvorq/standin_fixture.h"

namespace {

// Writes a configuration for each case and checks that the library's answers about pools, quotas
// and service classes match it. A test calls basicConf() or conf() first and then queries by the
// path fs; the path base serves as one that the calls refuse. Results and error codes are checked
// together, with errno cleared beforehand where a stale value could mislead or where success must
// leave it at 0. The three fixtures add nothing to StandinTest and merely group the tests by
// subject.
class PoolsTest : public StandinTest {};

TEST_F(PoolsTest, RecordsAsConfigured) {
    basicConf("  pool cold id 2 block-size 1M size 1T used 0 nodata\n");
    int n = -1;
    // Without a buffer the call just reports the number of pools, which then sizes the buffer for
    // the second call.
    ASSERT_EQ(vorq_statfspool(fs.c_str(), 0, 0, &n, nullptr), 0);
    ASSERT_EQ(n, 3);
    std::vector<vorq_statfspool_t> buf(3);
    ASSERT_EQ(vorq_statfspool(fs.c_str(), 0, 0, &n, buf.data()), 0);
    // Block counts are the pool's size divided by its block size. Pool 0 has 40960 blocks of 256K,
    // which is 10G, with 4096 of them (1G) in use. Pool 2 has 1T in blocks of 1M, which gives
    // 1048576 blocks, and "nodata" clears its usage bit.
    struct Want {
        uint32_t id, bsize;
        uint64_t blocks, free;
        uint32_t usage;
    } want[] = {
        {0, 256 * 1024, 40960, 36864, 1},
        {1, 1 << 20, 102400, 102400, 1},
        {2, 1 << 20, 1 << 20, 1 << 20, 0},
    };
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(buf[i].f_poolid, want[i].id);
        EXPECT_EQ(buf[i].f_bsize, want[i].bsize);
        EXPECT_EQ(buf[i].f_blocks, want[i].blocks);
        EXPECT_EQ(buf[i].f_bfree, want[i].free);
        EXPECT_EQ(buf[i].f_usage & VORQ_POOL_USAGE_DATA, want[i].usage);
    }
}

// A count below the number of pools fails with ENOSPC and is replaced by the number needed, so a
// caller can enlarge its buffer and repeat the call.
TEST_F(PoolsTest, TooSmallAndBadArguments) {
    basicConf();
    std::vector<vorq_statfspool_t> buf(2);
    int n = 1;
    errno = 0;
    EXPECT_EQ(vorq_statfspool(fs.c_str(), 0, 0, &n, buf.data()), -1);
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_EQ(n, 2);  // the count the caller needs
    EXPECT_EQ(vorq_statfspool(fs.c_str(), 0, 0, nullptr, buf.data()), -1);
    EXPECT_EQ(errno, EINVAL);
    n = 2;
    EXPECT_EQ(vorq_statfspool(base.c_str(), 0, 0, &n, buf.data()), -1);
    EXPECT_EQ(errno, EINVAL);
}

TEST_F(PoolsTest, UsedFilesFollowsTheFilesOfThePool) {
    conf("fs fs1\n  mount @FS@\n"
         "  pool system id 0 block-size 256K size 10G used 0\n"
         "  pool data id 1 block-size 1M size 1G used files\n");
    // Reads the free blocks of the second pool configured, "data". The count passed must match the
    // two elements of the array.
    auto freeBlocks = [&]() {
        int n = 2;
        vorq_statfspool_t buf[2];
        EXPECT_EQ(vorq_statfspool(fs.c_str(), 0, 0, &n, buf), 0);
        return buf[1].f_bfree;
    };
    // An empty pool of 1G in blocks of 1M.
    EXPECT_EQ(freeBlocks(), 1024u);
    // 8 MiB written, placed in data: 8 blocks of 1M fewer free.
    std::string big = path("big");
    int fd = open(big.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    std::vector<char> chunk(1 << 20, 'x');
    for (int i = 0; i < 8; ++i) ASSERT_EQ(write(fd, chunk.data(), chunk.size()), static_cast<ssize_t>(chunk.size()));
    fsync(fd);
    close(fd);
    EXPECT_EQ(freeBlocks(), 1024u);  // still in the default pool
    // Moving the file to the pool is what charges it: 1024 less 8 blocks gives 1016. Truncating it
    // to 0 below returns them without another call to the library.
    const char* kv[] = {"pool=data"};
    ASSERT_EQ(vorq_standin_set(big.c_str(), 1, kv), 0) << vorq_standin_error();
    EXPECT_EQ(freeBlocks(), 1016u);
    ASSERT_EQ(truncate(big.c_str(), 0), 0);
    EXPECT_EQ(freeBlocks(), 1024u);
}

TEST_F(PoolsTest, PoolNames) {
    basicConf();
    char buf[16];
    ASSERT_EQ(vorq_getpoolname(fs.c_str(), 1, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "data");
    // "data" needs 5 bytes with its terminator, so size 4 gives ERANGE and size 5 is just enough.
    // Size 0 is refused as invalid, and id 7 names no pool.
    struct Case {
        unsigned id;
        int size;
        int err;
    } cases[] = {{7, 16, ENOENT}, {1, 4, ERANGE}, {1, 5, 0}, {0, 0, EINVAL}};
    for (const Case& c : cases) {
        // A known filling shows whether a failed call has touched the buffer.
        memset(buf, 'Z', sizeof buf);
        errno = 0;
        int rc = vorq_getpoolname(fs.c_str(), c.id, buf, c.size);
        EXPECT_EQ(rc, c.err ? -1 : 0) << c.id << "/" << c.size;
        EXPECT_EQ(errno, c.err);
        if (c.err == ERANGE) {
            EXPECT_EQ(buf[0], 'Z');  // nothing written
        }
    }
    EXPECT_EQ(vorq_getpoolname(base.c_str(), 0, buf, sizeof buf), -1);
    EXPECT_EQ(errno, EINVAL);
}

// A null scan stands for the file system of the handle opened last, so the refusal has to be
// checked before the first handle is opened.
TEST_F(PoolsTest, NamesThroughTheMostRecentHandle) {
    mkdirs("f1");
    basicConf("  fileset f1 id 4 junction f1\n");
    char buf[64];
    errno = 0;
    // No handle yet: a null scan has no file system.
    EXPECT_EQ(vorq_igetstoragepool(nullptr, 1, buf, sizeof buf), -1);
    EXPECT_EQ(errno, EINVAL);
    vorq_fssnap_handle* h = vorq_get_fssnaphandle_by_name("fs1", nullptr);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(vorq_igetstoragepool(nullptr, 1, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "data");
    ASSERT_EQ(vorq_igetfilesetname(nullptr, 4, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "f1");
    // Fileset 0 answers to "root", although the test itself adds f1 alone.
    ASSERT_EQ(vorq_igetfilesetname(nullptr, 0, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "root");
    EXPECT_EQ(vorq_igetfilesetname(nullptr, 9, buf, sizeof buf), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(vorq_igetstoragepool(nullptr, 9, buf, sizeof buf), -1);
    EXPECT_EQ(errno, ENOENT);
    // Three bytes are too few for the name of pool 0 and its terminator.
    EXPECT_EQ(vorq_igetstoragepool(nullptr, 0, buf, 3), -1);
    EXPECT_EQ(errno, ERANGE);
    // A pointer that is not null but no scan either is refused; the call doesn't fall back to the
    // most recent handle.
    char foreign[64] = {};
    EXPECT_EQ(vorq_igetstoragepool(reinterpret_cast<vorq_iscan_t*>(foreign), 0, buf, sizeof buf), -1);
    EXPECT_EQ(errno, EINVAL);
    vorq_free_fssnaphandle(h);
}

class QuotaTest : public StandinTest {};

TEST_F(QuotaTest, RowsZerosAndRefusals) {
    basicConf("  quota user 1000 usage 500K soft 1M hard 2M\n"
              "  quota group 50 usage 1K\n"
              "  quota fileset 0 usage 3G soft 4G hard 5G\n");
    // Values come back in units of 1K: 500K is 500, 1M is 1024 and 3G is 3 << 20. Limits left out
    // are 0. The last two rows swap the ids 50 and 1000 between user and group, which shows that
    // each kind is looked up separately and that a missing row gives zeros, not an error.
    struct Case {
        int cmd, id;
        int64_t usage, soft, hard;
    } cases[] = {
        {VORQ_QCMD_GET_USER, 1000, 500, 1024, 2048},
        {VORQ_QCMD_GET_GROUP, 50, 1, 0, 0},
        {VORQ_QCMD_GET_FILESET, 0, 3 << 20, 4 << 20, 5 << 20},
        {VORQ_QCMD_GET_USER, 50, 0, 0, 0},  // an id without a row
        {VORQ_QCMD_GET_GROUP, 1000, 0, 0, 0},
    };
    for (const Case& c : cases) {
        vorq_quotaInfo_t q;
        // Filled with a nonzero pattern, so the expected zeros must really have been written by
        // the call.
        memset(&q, 0x55, sizeof q);
        ASSERT_EQ(vorq_quotactl(fs.c_str(), c.cmd, c.id, &q), 0);
        EXPECT_EQ(q.blockUsage, c.usage) << c.cmd << "/" << c.id;
        EXPECT_EQ(q.blockSoftLimit, c.soft);
        EXPECT_EQ(q.blockHardLimit, c.hard);
    }
    vorq_quotaInfo_t q;
    EXPECT_EQ(vorq_quotactl(fs.c_str(), 0x30003, 0, &q), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(vorq_quotactl(fs.c_str(), VORQ_QCMD_GET_USER, 0, nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(vorq_quotactl(base.c_str(), VORQ_QCMD_GET_USER, 0, &q), -1);
    EXPECT_EQ(errno, EINVAL);
}

// Commands outside the three, however far: EINVAL, with quotas on or off (the range
// is checked without computing cmd - VORQ_QCMD_GET_USER, which overflows for INT_MIN).
TEST_F(QuotaTest, UnknownCommandsAreInvalid) {
    // Takes the direct neighbours of the valid range on both sides as well as the extremes of int.
    const int cmds[] = {INT_MIN, INT_MIN + 1, -1, 0, VORQ_QCMD_GET_USER - 1, VORQ_QCMD_GET_FILESET + 1, INT_MAX};
    // With quotas off, a valid command fails with VORQ_E_NO_QUOTA instead, so EINVAL in that round
    // proves that the command is checked first.
    for (const char* quotas : {"yes", "no"}) {
        basicConf(std::string("  quotas ") + quotas + "\n");
        for (int cmd : cmds) {
            SCOPED_TRACE(std::string(quotas) + " " + std::to_string(cmd));
            vorq_quotaInfo_t q;
            errno = 0;
            EXPECT_EQ(vorq_quotactl(fs.c_str(), cmd, 0, &q), -1);
            EXPECT_EQ(errno, EINVAL);
        }
    }
}

TEST_F(QuotaTest, QuotasOffGiveTheRawValue) {
    basicConf("  quotas no\n");
    vorq_quotaInfo_t q;
    errno = 0;
    EXPECT_EQ(vorq_quotactl(fs.c_str(), VORQ_QCMD_GET_USER, 0, &q), -1);
    EXPECT_EQ(errno, VORQ_E_NO_QUOTA);
    // Pins the number behind the constant too, since callers receive it as a plain errno value.
    EXPECT_EQ(errno, 237);
}

class QosTest : public StandinTest {};

TEST_F(QosTest, ClassesUnknownAndInactive) {
    // Gives one class the value 0 and another a negative one, both of which must come back
    // unchanged.
    basicConf("  qos active maintenance=0 other=50 slow=-200\n");
    struct Case {
        const char* cls;
        double value;
        int err;
    } cases[] = {
        {"maintenance", 0, 0}, {"other", 50, 0}, {"slow", -200, 0}, {"fast", 0, ENOENT}, {nullptr, 0, EINVAL},
    };
    for (const Case& c : cases) {
        // A start value that no class has, so that the 0 of "maintenance" can't pass without being
        // written.
        double v = 1234;
        errno = 0;
        int rc = vorq_qos_set(fs.c_str(), c.cls, 0, 0, &v);
        EXPECT_EQ(rc, c.err ? -1 : 0) << (c.cls ? c.cls : "null");
        EXPECT_EQ(errno, c.err);
        if (!c.err) {
            EXPECT_EQ(v, c.value);
        }
    }
    // Without a qos line both standard classes exist as inf, and control is inactive:
    // an unknown class is still named first.
    basicConf();
    double v = 0;
    EXPECT_EQ(vorq_qos_set(fs.c_str(), "other", 0, 0, &v), -1);
    EXPECT_EQ(errno, ENXIO);
    EXPECT_EQ(vorq_qos_set(fs.c_str(), "fast", 0, 0, &v), -1);
    EXPECT_EQ(errno, ENOENT);
    // Active control without a class listed: "maintenance" still exists and is unlimited, reported
    // as infinity.
    basicConf("  qos active\n");
    ASSERT_EQ(vorq_qos_set(fs.c_str(), "maintenance", 0, 0, &v), 0);
    EXPECT_TRUE(std::isinf(v));
    EXPECT_EQ(vorq_qos_set(base.c_str(), "other", 0, 0, &v), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(vorq_qos_set(fs.c_str(), "other", 0, 0, nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
}

}  // namespace
