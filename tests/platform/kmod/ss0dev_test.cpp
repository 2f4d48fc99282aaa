// ctest-label: rt.kx
// The ss0 device stand-in through the seam: the requests it serves, its
// refusals, the request log under concurrent writers, and mappings placed by
// their address in the window.
#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/kmod/kmodseam.h"
#include "tasking/mastslav.h"
#include "tests/tasking/standin_fixture.h"

namespace {

using standin::kKernelStart;
using standin::windowText;

// Drives the ss0 device through the seam, with an image file whose bytes name their own page.
// Requests pass an array of seven words holding values or addresses of results; the answers depend
// on the image, on the optional ss0.window file, and on nothing remembered from earlier requests.
// Requests also leave a line in ss0.requests.log, which the tests compare with what they sent. The
// mapping test reads the page number back to see which part of the image was mapped.
class Ss0Test : public ::testing::Test {
protected:
    void SetUp() override {
        std::string image(64 * 1024, '\0');
        // Every byte holds the number of its 4096-byte page, 0 to 15, so one byte read through a
        // mapping tells which page it shows.
        for (size_t i = 0; i < image.size(); i++) image[i] = char(i / 4096);
        dir.write("ss0", image);
        fd = kmodOpen("/dev/ss0", O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0);
    }
    void TearDown() override {
        // gtest runs TearDown even when the assertion in SetUp failed, and fd is then negative.
        if (fd >= 0) kmodClose(fd);
    }
    int request(unsigned long code, void* arg) {
        errno = 0;
        return kmodIoctl(fd, code, arg);
    }

    standin::Dir dir;
    int fd = -1;
};

TEST_F(Ss0Test, SwizzleAnswerIsTheWindowRecordedWithTheImage) {
    UInt64 ks = 0, ke = 0, umin = 1, umax = 2;
    // Words 1 to 4 are the addresses where the answer is stored: kernel start and end, then user
    // minimum and maximum.
    UInt64 words[7] = {0, UInt64(uintptr_t(&ks)), UInt64(uintptr_t(&ke)), UInt64(uintptr_t(&umin)),
                       UInt64(uintptr_t(&umax)), 0, 0};
    // Without a window file: the default window.
    EXPECT_EQ(request(81, words), 0);
    EXPECT_EQ(ks, kKernelStart);
    EXPECT_EQ(ke, kKernelStart + 0x4000000000ULL);
    EXPECT_EQ(umin, ShSeg::kUserMinDefault);
    EXPECT_EQ(umax, ShSeg::kUserMaxDefault);

    dir.write("ss0.window", windowText(0x500000000000ULL, 0x503fffffffffULL));
    // The descriptor has stayed open since SetUp, so the window file must be read at each request
    // and not once at open.
    EXPECT_EQ(request(81, words), 0);
    EXPECT_EQ(umin, 0x500000000000ULL);
    EXPECT_EQ(umax, 0x503fffffffffULL);
    EXPECT_EQ(ks, kKernelStart);

    // A window file may play a module with another kernel layout; a key it
    // leaves out keeps the module's default.
    dir.write("ss0.window", "kernelStart 0xffff800000000000\nkernelEnd 0xffff800000100000\n");
    EXPECT_EQ(request(81, words), 0);
    EXPECT_EQ(ks, 0xFFFF800000000000ULL);
    EXPECT_EQ(ke, 0xFFFF800000100000ULL);
    // The previous window file had set another minimum; getting the default here shows that
    // nothing is carried over from it.
    EXPECT_EQ(umin, ShSeg::kUserMinDefault);

    // Word 3 is the address for the user minimum; a null result address is refused with EFAULT.
    words[3] = 0;
    EXPECT_EQ(request(81, words), -1);
    EXPECT_EQ(errno, EFAULT);
}

TEST_F(Ss0Test, AttachDescribesTheWholeImageAtTheKernelStart) {
    MemMapRec rec = {};
    UInt64 words[7] = {UInt64(uintptr_t(&rec)), 1, 0, 0, 0, 0, 0};
    EXPECT_EQ(request(106, words), 0);
    EXPECT_EQ(rec.kvaddr, kKernelStart);
    // The size is counted in KiB: the image of 64 * 1024 bytes gives 64.
    EXPECT_EQ(rec.kBytes, 64);
    EXPECT_EQ(rec.vaddr, 0u) << "the user address is the client's to fill";
    EXPECT_EQ(request(107, words), 0);
}

TEST_F(Ss0Test, KtraceTextIsAppendedWithinItsLength) {
    char text[] = "first line\nsecond";
    // The length in word 0 counts the NUL, which does not reach the log: 18 here appends 17
    // characters, and 4 below appends "fir".
    UInt64 words[7] = {sizeof text, UInt64(uintptr_t(text)), 1};  // three used of seven
    EXPECT_EQ(request(22, words), 0);
    words[0] = 4;  // three characters and the NUL
    EXPECT_EQ(request(22, words), 0);
    EXPECT_EQ(dir.read("ss0.ktrace.log"), "first line\nsecondfir");
    // The log shows all seven words, so the four that this request does not use appear as zeros.
    EXPECT_EQ(dir.lines("ss0.requests.log").back(),
              "22 words=4," + std::to_string(uintptr_t(text)) + ",1,0,0,0,0");
    words[1] = 0;
    EXPECT_EQ(request(22, words), -1);
    EXPECT_EQ(errno, EFAULT);
}

TEST_F(Ss0Test, UnservedRequestsFailWithEnosysAndAreLogged) {
    UInt64 words[7] = {1, 2, 3, 4, 5, 6, 7};
    struct Case {
        unsigned long code;
        void* arg;
        const char* logged;
    } cases[] = {
        {83, words, "83 words=1,2,3,4,5,6,7"},        // alloc: no pieces to hand out
        {9999, words, "9999 words=1,2,3,4,5,6,7"},    // unknown
        {1, reinterpret_cast<void*>(42), "1 value=42"},  // a value, never read as an address
        {7, nullptr, "7 value=0"},                    // no argument
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(request(c.code, c.arg), -1);
        EXPECT_EQ(errno, ENOSYS);
        EXPECT_EQ(dir.lines("ss0.requests.log").back(), c.logged);
    }
    // Request 156 expects words, so a null argument is EFAULT and logged as "words=null", unlike
    // request 7, where null is just the value 0.
    EXPECT_EQ(request(156, nullptr), -1);
    EXPECT_EQ(errno, EFAULT);
    EXPECT_EQ(dir.lines("ss0.requests.log").back(), "156 words=null");
}

TEST_F(Ss0Test, ConcurrentRequestsLogWholeLines) {
    constexpr int kThreads = 8, kEach = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++)
        threads.emplace_back([this, t] {
            for (int i = 0; i < kEach; i++) {
                // The largest 64-bit value adds 20 digits to each line, and the fixed tail after
                // it lets the check below spot a line that was cut or mixed.
                UInt64 words[7] = {UInt64(t), UInt64(i), 0xFFFFFFFFFFFFFFFFULL, 3, 4, 5, 6};
                // The result is ignored: the log line is what counts, and unserved requests are
                // logged too.
                kmodIoctl(fd, 9000, words);
            }
        });
    for (std::thread& th : threads) th.join();
    std::vector<std::string> lines = dir.lines("ss0.requests.log");
    ASSERT_EQ(lines.size(), size_t(kThreads * kEach));
    for (const std::string& l : lines) {
        ASSERT_EQ(l.rfind("9000 words=", 0), 0u) << l;
        ASSERT_NE(l.find(",18446744073709551615,3,4,5,6"), std::string::npos) << l;
    }
}

TEST_F(Ss0Test, MappingInsideTheWindowTakesTheImageAtItsDistanceFromTheStart) {
    // The build's test window; nothing else of this process lives there.
    void* want = reinterpret_cast<void*>(uintptr_t(standin::testUserBase() + 0x3000));
    UInt64 base = standin::testUserBase();
    // With the window starting at base, the wanted address lies 0x3000 bytes in, which is page 3
    // of the image.
    dir.write("ss0.window", windowText(base, base + 0x3fffffffffULL));
    // The offset passed is 0, so a 3 in the first byte can only come from the address.
    // MAP_FIXED_NOREPLACE makes the call fail if something is already mapped there, where
    // MAP_FIXED would replace it.
    void* p = kmodMmap(want, 4096, PROT_READ, MAP_SHARED | MAP_FIXED_NOREPLACE, fd, 0);
    ASSERT_EQ(p, want) << strerror(errno);
    EXPECT_EQ(static_cast<const char*>(p)[0], 3) << "page 3 of the image";
    munmap(p, 4096);

    // Outside the window the caller's offset holds.
    p = kmodMmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 2 * 4096);
    ASSERT_NE(p, MAP_FAILED);
    EXPECT_EQ(static_cast<const char*>(p)[0], 2);
    munmap(p, 4096);
}

}  // namespace
