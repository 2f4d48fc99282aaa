// ctest-label: rt.trace
// The device seam and the trace device stand-in: which paths and descriptors
// the seam takes, the trace requests, and that log entries of concurrent
// writers stay whole.
#include "platform/kmod/kmodseam.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/classes/basic/tracefixture.h"

namespace {

// Exercises the layer between callers and the system's open, ioctl, close and file reads, with
// ordinary files playing the devices. Opening /dev/trace0 opens the file trace0 in the fixture's
// directory; requests on that descriptor read or write trace0.mode and append records to
// trace0.log, and the tests read those files back. Other paths and descriptors must behave as the
// system's own. The request tests share one descriptor, opened before each test and closed after
// it.
TEST(KmodSeam, PathsThatAreDevices) {
    struct Case {
        const char* path;
        KmodDev dev;
    } cases[] = {
        {"/dev/trace0", kmodTrace0}, {"/dev/ss0", kmodSs0},  {"/dev/trace00", kmodNoDev},
        {"/dev/ss", kmodNoDev},      {"dev/ss0", kmodNoDev}, {"/dev//ss0", kmodNoDev},
        {nullptr, kmodNoDev},
    };
    for (const Case& c : cases) EXPECT_EQ(kmodPathDevice(c.path), c.dev) << (c.path ? c.path : "null");
}

TEST(KmodSeam, StandinDirectory) {
    const char* saved = getenv("VORQ_STANDIN_DIR");
    // A later setenv or unsetenv may invalidate the pointer from getenv, so the value is copied
    // now; saved itself is afterwards only tested for null.
    std::string keep = saved ? saved : "";
    unsetenv("VORQ_STANDIN_DIR");
    EXPECT_STREQ(kmodStandinDir(), "/var/zelt/standin");
    // An empty value counts as unset and gives the default directory again.
    setenv("VORQ_STANDIN_DIR", "", 1);
    EXPECT_STREQ(kmodStandinDir(), "/var/zelt/standin");
    setenv("VORQ_STANDIN_DIR", "/x/y", 1);
    // "/x/y/trace0" needs 12 bytes with its NUL and fits; "/x/y/trace0.mode.long" needs 22, so it
    // is refused and the buffer is left as an empty string, not as a cut path.
    char buf[16];
    EXPECT_EQ(kmodStandinPath("trace0", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "/x/y/trace0");
    EXPECT_EQ(kmodStandinPath("trace0.mode.long", buf, sizeof buf), ENAMETOOLONG);
    EXPECT_STREQ(buf, "");
    if (saved)
        setenv("VORQ_STANDIN_DIR", keep.c_str(), 1);
    else
        unsetenv("VORQ_STANDIN_DIR");
}

class KmodSeamDir : public ::testing::Test {
protected:
    StandinDir dir;
};

TEST_F(KmodSeamDir, AbsentDeviceIsENOENTAndNotCreated) {
    errno = 0;
    // O_CREAT and O_TRUNC are given on purpose: if the seam passed them on, the open would succeed
    // and leave an empty trace0 behind.
    EXPECT_EQ(kmodOpen("/dev/trace0", O_RDWR | O_CREAT | O_TRUNC, 0644), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(dir.exists("trace0"));
    EXPECT_EQ(kmodOpen("/dev/ss0", O_RDONLY), -1);
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(KmodSeamDir, OpeningTheDeviceNeverEmptiesIt) {
    dir.write("trace0", "buffer");
    int fd = kmodOpen("/dev/trace0", O_RDWR | O_TRUNC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(kmodFdDevice(fd), kmodTrace0);
    EXPECT_EQ(kmodClose(fd), 0);
    EXPECT_EQ(dir.read("trace0"), "buffer");
}

TEST_F(KmodSeamDir, OtherDescriptorsGoToTheSystem) {
    dir.write("plain", "x");
    int fd = kmodOpen(dir.path("plain").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(kmodIsDevice(fd));
    int mode = 0;
    errno = 0;
    EXPECT_EQ(kmodIoctl(fd, 10, &mode), -1);  // a regular file knows no request 10
    EXPECT_EQ(errno, ENOTTY);
    int avail = -1;
    EXPECT_EQ(kmodIoctl(fd, FIONREAD, &avail), 0);  // a real request still works
    EXPECT_EQ(avail, 1);
    kmodClose(fd);
}

TEST_F(KmodSeamDir, DescriptorReusedAfterAPlainCloseIsNoDevice) {
    dir.write("trace0", "");
    // Mode 4 makes a mistaken identity visible: if the reused descriptor still counted as trace0,
    // request 10 would store 4 in place of the -1 below.
    dir.write("trace0.mode", "4");
    dir.write("plain", "");
    int fd = kmodOpen("/dev/trace0", O_RDWR);
    ASSERT_GE(fd, 0);
    close(fd);  // behind the seam's back
    // open returns the lowest free descriptor, so this file gets the number just closed. The
    // assertion after it guards that premise, without which the test would prove nothing.
    int other = open(dir.path("plain").c_str(), O_RDONLY);
    ASSERT_EQ(other, fd);
    EXPECT_EQ(kmodFdDevice(other), kmodNoDev);
    int mode = -1;
    EXPECT_EQ(kmodIoctl(other, 10, &mode), -1);
    EXPECT_EQ(mode, -1);
    close(other);
}

class Trace0Requests : public KmodSeamDir {
protected:
    void SetUp() override {
        dir.write("trace0", std::string(3000, '\0'));
        // Opened for writing only, yet the requests that report a value must still answer, because
        // they store it through the argument pointer.
        fd = kmodOpen("/dev/trace0", O_WRONLY);
        ASSERT_GE(fd, 0);
    }
    // Runs before the members are destroyed, so the descriptor is closed while the directory
    // object still exists.
    void TearDown() override { kmodClose(fd); }
    int fd = -1;
};

TEST_F(Trace0Requests, KernelModeFile) {
    // Blanks and a newline around the number are accepted and a minus sign is kept. An empty file,
    // trailing text as in "4x", or a number too large for an int gives 0, the same as no file.
    struct Case {
        const char* content;  // null: no file
        int mode;
    } cases[] = {
        {nullptr, 0}, {"4", 4}, {"5\n", 5}, {" 3 \n", 3}, {"", 0}, {"x", 0}, {"4x", 0}, {"-2", -2},
        {"99999999999", 0},
    };
    for (const Case& c : cases) {
        // Removed before each case, so the null case finds no file and no case sees the content of
        // the one before.
        unlink(dir.path("trace0.mode").c_str());
        if (c.content) dir.write("trace0.mode", c.content);
        // No case expects 77, so a request that returns 0 without storing anything is caught even
        // where the expected mode is 0.
        int mode = 77;
        EXPECT_EQ(kmodIoctl(fd, 10, &mode), 0);
        EXPECT_EQ(mode, c.mode) << (c.content ? c.content : "absent");
    }
    // Request 21 is the writing side of request 10: it stores the number with a newline, a form
    // that the "5\n" case above reads back as 5.
    int set = 5;
    EXPECT_EQ(kmodIoctl(fd, 21, &set), 0);
    EXPECT_EQ(dir.read("trace0.mode"), "5\n");
    errno = 0;
    EXPECT_EQ(kmodIoctl(fd, 10, nullptr), -1);
    EXPECT_EQ(errno, EFAULT);
}

TEST_F(Trace0Requests, LengthFixedAnswersAndUnknownCodes) {
    Int64 len = 0;
    EXPECT_EQ(kmodIoctl(fd, 16, &len), 0);
    EXPECT_EQ(len, 3000);
    EXPECT_EQ(kmodIoctl(fd, 15, nullptr), 0);
    EXPECT_EQ(kmodIoctl(fd, 22, nullptr), 0);
    // A valid argument is passed, so the ENOTTY comes from the code and not from the pointer.
    for (unsigned long code : {0ul, 11ul, 17ul, 24ul, 156ul}) {
        errno = 0;
        EXPECT_EQ(kmodIoctl(fd, code, &len), -1) << code;
        EXPECT_EQ(errno, ENOTTY) << code;
    }
}

TEST_F(Trace0Requests, WriteRequests) {
    unsigned char rec[32];
    memset(rec, 0xAB, sizeof rec);  // bytes 0-15 are the device's to fill
    // Both write requests take two words, the record's length and its address.
    UInt64 words[2] = {32, UInt64(uintptr_t(rec))};
    EXPECT_EQ(kmodIoctl(fd, 20, words), 0);
    unsigned char copy[32];
    memcpy(copy, rec, 32);
    copy[0] = 0x4F, copy[1] = 0x76, copy[2] = 32, copy[3] = 0;
    EXPECT_EQ(kmodIoctl(fd, 23, words), 0);  // taken as given, but bytes 8-15
    std::string log = dir.read("trace0.log");
    ASSERT_EQ(log.size(), 64u);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(log.data());
    // The first entry came from request 20, which fills the header itself: the bytes 4F 76, the
    // length 32, then zeros up to byte 15. The second, at offset 32, came from request 23 and
    // keeps the caller's 0xABAB, with only bytes 8-15 cleared.
    EXPECT_EQ(leGet(p, 2), 0x764Fu);
    EXPECT_EQ(leGet(p + 2, 2), 32u);
    EXPECT_EQ(leGet(p + 4, 4), 0u);
    EXPECT_EQ(leGet(p + 8, 8), 0u);
    EXPECT_EQ(leGet(p + 32, 2), 0xABABu);
    EXPECT_EQ(leGet(p + 40, 8), 0u);
    EXPECT_EQ(memcmp(p + 16, rec + 16, 16), 0);
    EXPECT_EQ(memcmp(rec, "\xAB\xAB", 2), 0);  // the caller's record is not written

    struct Bad {
        UInt64 len;
        bool nullRecord;
        int err;
    } bad[] = {{23, false, EINVAL}, {513, false, EINVAL}, {0, false, EINVAL}, {32, true, EFAULT}};
    // Length 32 was accepted above, so in the last case the null address alone causes the EFAULT.
    for (const Bad& b : bad) {
        UInt64 w[2] = {b.len, b.nullRecord ? 0 : UInt64(uintptr_t(rec))};
        errno = 0;
        EXPECT_EQ(kmodIoctl(fd, 20, w), -1) << b.len;
        EXPECT_EQ(errno, b.err) << b.len;
    }
    EXPECT_EQ(kmodIoctl(fd, 23, nullptr), -1);
    // Still the two entries of 32 bytes: a refused request must append nothing.
    EXPECT_EQ(dir.read("trace0.log").size(), 64u);
}

TEST_F(Trace0Requests, ConcurrentWritersNeverInterleave) {
    constexpr int kThreads = 8, kEach = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++)
        threads.emplace_back([this, t] {
            // Each thread writes records of its own length filled with its number.
            unsigned len = 24 + 8 * unsigned(t) + 256;
            unsigned char rec[512];
            // Length and fill byte both follow from the thread number: thread 0 writes 280 bytes
            // of 'a', thread 7 writes 336 bytes of 'h'. A record mixed from two writers then
            // contradicts itself.
            memset(rec, 'a' + t, sizeof rec);
            UInt64 words[2] = {len, UInt64(uintptr_t(rec))};
            for (int i = 0; i < kEach; i++) EXPECT_EQ(kmodIoctl(fd, 20, words), 0);
        });
    for (auto& th : threads) th.join();
    auto recs = dir.records();
    ASSERT_EQ(recs.size(), size_t(kThreads * kEach));
    for (const TraceRecord& r : recs) {
        // Bytes 0-15 are filled by the device, so byte 16 is the first that names the writer. For
        // 'c' the length must be 24 + 16 + 256 = 296.
        unsigned char fill = r.raw[16];
        ASSERT_GE(fill, 'a');
        ASSERT_LT(fill, 'a' + kThreads);
        EXPECT_EQ(r.len, 24 + 8 * unsigned(fill - 'a') + 256);
        for (unsigned b = 16; b < r.len; b++) ASSERT_EQ(r.raw[b], fill);
    }
}

TEST_F(KmodSeamDir, AppendAndReadHelpers) {
    EXPECT_EQ(kmodAppendLog("some.log", "ab", 2), 0);
    EXPECT_EQ(kmodAppendLog("some.log", "cd", 2), 0);
    // Room for two characters and the NUL, so the four bytes "abcd" in the file come back as "ab"
    // with a count of 2.
    char buf[3];
    EXPECT_EQ(kmodReadStandinFile("some.log", buf, sizeof buf), 2);  // cut to the buffer
    EXPECT_STREQ(buf, "ab");
    errno = 0;
    EXPECT_EQ(kmodReadStandinFile("absent", buf, sizeof buf), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_STREQ(buf, "");
    // The append helper returns the error number itself, while the read helper returns -1 and sets
    // errno.
    EXPECT_EQ(kmodAppendLog("no/such/dir", "x", 1), ENOENT);
}

// A FIFO or a directory in place of a stand-in file is refused at once (EIO)
// instead of waiting forever for a writer or a reader.
TEST_F(Trace0Requests, NonRegularStandinFilesAreRefusedWithoutBlocking) {
    alarm(20);  // a regression hangs: end the test instead of the run
    ASSERT_EQ(mkfifo(dir.path("trace0.mode").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(dir.path("fifo.log").c_str(), 0600), 0);
    ASSERT_EQ(mkdir(dir.path("dir.log").c_str(), 0700), 0);
    char buf[16];
    errno = 0;
    EXPECT_EQ(kmodReadStandinFile("trace0.mode", buf, sizeof buf), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(kmodReadStandinFile("dir.log", buf, sizeof buf), -1);
    EXPECT_EQ(kmodAppendLog("fifo.log", "x", 1), EIO);
    EXPECT_EQ(kmodAppendLog("dir.log", "x", 1), EIO);
    int mode = 77;
    EXPECT_EQ(kmodIoctl(fd, 10, &mode), 0) << "an unreadable mode file reads as mode 0";
    EXPECT_EQ(mode, 0);
    // Reading the mode falls back to 0, but setting it must report the failure, or the caller
    // would believe that the mode had been stored.
    int set = 5;
    errno = 0;
    EXPECT_EQ(kmodIoctl(fd, 21, &set), -1);
    EXPECT_EQ(errno, EIO);
    // Cancels the timer; a pending alarm would otherwise end whatever test this process runs 20
    // seconds later.
    alarm(0);
}

}  // namespace
