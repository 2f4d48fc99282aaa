// ctest-label: rt.trace
// The start-up trace set-up: the writing mode each kernel mode gives, how the
// trace device is opened, and where the class level comes from, including the
// default 4 when the kernel-module device does not open. Needs the super-user.
#include "classes/basic/tracesetup.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "tasking/linux/kxcalls.h"
#include "tests/classes/basic/tracefixture.h"

namespace {

// Offset of the class levels inside the segment image, one byte per class. image() leaves room for
// 72 of them, which matches the highest class accepted, 71. Class 61 therefore sits at 133460 + 61
// = 133521.
constexpr size_t kLevelsAt = 0x20954;

class TraceSetup : public ::testing::Test {
protected:
    // GTEST_SKIP returns from SetUp, so trace0 is not created for other users. TearDown still runs
    // after a skip, which is why it tests the handle before closing it.
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "the trace set-up runs only for the super-user";
        dir.write("trace0", "");
    }
    void TearDown() override {
        if (TraceDevHandle >= 0) kmodClose(TraceDevHandle);
        TraceDevHandle = -1;
        DTrace.mode = 0;
        TraceFlagsP[61] = 0;
    }
    // Needed between the rounds of a loop: setupKernelTrace keeps a handle that is already open,
    // so a round without this would run with the previous round's device.
    void reset() {
        if (TraceDevHandle >= 0) kmodClose(TraceDevHandle);
        TraceDevHandle = -1;
        DTrace.mode = 0;
    }
    // A segment image whose only meaningful byte is the level of class 61.
    void image(int level61) {
        std::string img(kLevelsAt + 72, '\0');
        img[kLevelsAt + 61] = char(level61);
        dir.write("ss0", img);
    }
    StandinDir dir;
};

TEST_F(TraceSetup, WritingModeOfEachKernelMode) {
    struct Case {
        const char* kernelMode;  // null: no mode file
        int writingMode;
    } cases[] = {
        {nullptr, 0}, {"0", 0}, {"1", 5}, {"2", 4}, {"3", 4}, {"4", 4},
        {"5", 5},     {"6", 0}, {"-1", 0}, {"junk", 0},
    };
    for (const Case& c : cases) {
        reset();
        // Keeps the null case honest wherever it stands in the table, as a mode file left by an
        // earlier round would be read instead.
        unlink(dir.path("trace0.mode").c_str());
        if (c.kernelMode) dir.write("trace0.mode", c.kernelMode);
        EXPECT_EQ(setupKernelTrace(61), 0);
        EXPECT_EQ(DTrace.mode, c.writingMode) << (c.kernelMode ? c.kernelMode : "absent");
    }
}

TEST_F(TraceSetup, OpensTheDeviceWriteOnlyAndCloseOnExec) {
    dir.write("trace0.mode", "4");
    setupKernelTrace(61);
    ASSERT_GE(TraceDevHandle, 0);
    EXPECT_EQ(fcntl(TraceDevHandle, F_GETFL) & O_ACCMODE, O_WRONLY);
    EXPECT_EQ(fcntl(TraceDevHandle, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
}

// The handle is opened read-write here, unlike the set-up's own write-only open. An unchanged
// number shows that it was kept, and mode 5 that the mode file is still read.
TEST_F(TraceSetup, KeepsAnOpenDevice) {
    dir.write("trace0.mode", "5");
    int fd = kmodOpen("/dev/trace0", O_RDWR);
    TraceDevHandle = fd;
    setupKernelTrace(61);
    EXPECT_EQ(TraceDevHandle, fd);
    EXPECT_EQ(DTrace.mode, 5);
}

TEST_F(TraceSetup, NoTraceDeviceGivesModeZero) {
    unlink(dir.path("trace0").c_str());
    dir.write("trace0.mode", "4");
    setupKernelTrace(61);
    EXPECT_EQ(TraceDevHandle, -1);
    EXPECT_EQ(DTrace.mode, 0);
}

TEST_F(TraceSetup, ClassLevel) {
    struct Case {
        const char* why;
        int imageLevel;  // -1: no image, so the module's device does not open
        int level;
    } cases[] = {
        {"level from the image", 7, 7},
        {"a level of 0 is a level read", 0, 0},
        {"device does not open: the default", -1, 4},
    };
    for (const Case& c : cases) {
        // The last case follows images with levels 7 and 0. Without the unlink it would read that
        // 0 and never reach the default 4.
        unlink(dir.path("ss0").c_str());
        if (c.imageLevel >= 0) image(c.imageLevel);
        // 99 is no expected result, so a level that was not written shows. Class 60 is the
        // neighbour that must stay 0.
        TraceFlagsP[61] = 99;
        TraceFlagsP[60] = 0;
        EXPECT_EQ(setupKernelTrace(61), 0);
        EXPECT_EQ(TraceFlagsP[61], c.level) << c.why;
        EXPECT_EQ(TraceFlagsP[60], 0) << c.why;
        EXPECT_LT(kxDeviceFd(), 0) << "closed again: " << c.why;
    }
}

// The set-up may close only a device it opened itself. This test closes its own, because TearDown
// does not and ClassLevel expects none open.
TEST_F(TraceSetup, KeepsTheModuleDeviceOpenWhenItWasOpen) {
    image(3);
    int fd = kxOpenVORQ();
    ASSERT_GE(fd, 0);
    setupKernelTrace(61);
    EXPECT_EQ(TraceFlagsP[61], 3);
    EXPECT_EQ(kxDeviceFd(), fd);
    kxCloseVORQ();
}

TEST_F(TraceSetup, ClassOutOfRange) {
    dir.write("trace0.mode", "4");
    EXPECT_EQ(setupKernelTrace(72), 22);
    EXPECT_EQ(setupKernelTrace(-1), 22);
    EXPECT_EQ(TraceDevHandle, -1);
    EXPECT_EQ(DTrace.mode, 0);
}

// Giving up super-user rights cannot be undone in this process, so a child does it. Exit code 10
// means setuid failed, 11 that the set-up returned an error or changed something.
TEST_F(TraceSetup, DoesNothingForOtherUsers) {
    dir.write("trace0.mode", "4");
    image(7);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (setuid(65534) != 0) _exit(10);
        // 1 differs from both the image's 7 and the default 4, so either write would show.
        TraceFlagsP[61] = 1;
        int rc = setupKernelTrace(61);
        bool untouched = TraceDevHandle == -1 && DTrace.mode == 0 && TraceFlagsP[61] == 1;
        // _exit keeps the child from running the exit handlers and the remaining tests of the
        // parent's copy.
        _exit(rc == 0 && untouched ? 0 : 11);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
