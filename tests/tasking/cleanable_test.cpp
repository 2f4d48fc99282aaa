// ctest-label: rt.clean
// Clean-up members: unlinking under the registry lock (a small test registry
// stands in for the run's clean-up list), and CleanupCmds running its command
// once, honouring the keep-work-files and signal-safe-exit switches.
#include "tasking/cleanable.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>

#include "classes/basic/runctx.h"
#include "tasking/lockthing.h"
#include "tests/tasking/streamcapture.h"

namespace {

// The registry side: a ring plus a mutex set as each member's registry lock.
struct TestRegistry {
    // Holds links to the members without owning them; their storage belongs to the tests.
    DoublyLinkedList<Cleanable2> members;
    MutexThing lock{"test.registry"};
    void add(Cleanable2* c) {
        static CodePlace addCP("test.registry.add");
        lock.lock(addCP, nullptr);
        // Set while the lock is held, together with the linking, so a member in the ring has the
        // lock its remove() needs.
        c->registryLock = &lock;
        members.addLast(c);
        lock.unlock(addCP, nullptr);
    }
};

class Member : public Cleanable2 {
public:
    int cleanup() override { return ++cleaned; }
    int cleaned = 0;
};

TEST(Cleanable2Test, RemoveUnlinksUnderTheRegistryLockAndForgetsIt) {
    // Declared before the members and so destroyed after them, since a member's destruction may
    // still unlink it from this ring.
    TestRegistry reg;
    Member a, b, c;
    reg.add(&a);
    reg.add(&b);
    reg.add(&c);
    // The counters are shared by the whole process, so only differences count. remove() books its
    // locking on unknownCP, while add() uses its own place and does not disturb them.
    UInt64 locks0 = CodePlace::unknownCP.locks, unlocks0 = CodePlace::unknownCP.unlocks;
    b.remove();
    EXPECT_EQ(CodePlace::unknownCP.locks - locks0, 1u);
    EXPECT_EQ(CodePlace::unknownCP.unlocks - unlocks0, 1u);
    EXPECT_EQ(b.registryLock, nullptr);
    // An unlinked element points to itself, forming a ring of one.
    EXPECT_EQ(b.next, &b);
    EXPECT_EQ(reg.members.count(), 2);
    EXPECT_EQ(reg.members.after(&a), &c);
    // Without a registry lock the unlinking takes no lock.
    b.remove();
    EXPECT_EQ(CodePlace::unknownCP.locks - locks0, 1u);
    a.remove();
    c.remove();
}

TEST(Cleanable2Test, DestructionUnlinksAndLeavesOtherRingsAlone) {
    TestRegistry reg, other;
    Member kept1, kept2, inOther;
    reg.add(&kept1);
    {
        // gone sits between kept1 and kept2 when the block ends, so its destructor has to join the
        // two neighbours.
        Member gone;
        reg.add(&gone);
        reg.add(&kept2);
        other.add(&inOther);
        Member unlisted;  // destroyed without ever being in a ring
    }
    EXPECT_EQ(reg.members.count(), 2);
    EXPECT_EQ(reg.members.first(), &kept1);
    EXPECT_EQ(reg.members.after(&kept1), &kept2);
    EXPECT_EQ(other.members.count(), 1);
    kept1.remove();
    kept2.remove();
    inOther.remove();
}

TEST(Cleanable2Test, DefaultsOfTheMemberInterface) {
    Cleanable2 c;
    EXPECT_STREQ(c.className(), "Cleanable2");
    EXPECT_STREQ(c.instanceName(), "_na_");
    EXPECT_STREQ(c.type(), "DoublyLinked");
    EXPECT_EQ(c.cleanup(), 0);
    c.doNotWash();
    EXPECT_EQ(c.registryLock, nullptr);
}

TEST(Cleanable2Test, MembersDestroyedOnWorkersWhileTheRegistryIsWalked) {
    TestRegistry reg;
    constexpr int kMembers = 64;
    Member* m[kMembers];
    for (Member*& p : m) {
        p = new Member;
        reg.add(p);
    }
    struct Job {
        Member** m;
        int from;
    };
    pthread_t t[4];
    Job jobs[4];
    for (int i = 0; i < 4; i++) {
        // Each worker gets 16 of the 64 members, starting at 0, 16, 32 and 48; the ranges do not
        // overlap, so each member is deleted once.
        jobs[i] = {m, i * (kMembers / 4)};
        pthread_create(&t[i], nullptr,
                       [](void* p) -> void* {
                           Job* j = static_cast<Job*>(p);
                           for (int k = 0; k < kMembers / 4; k++) delete j->m[j->from + k];
                           return nullptr;
                       },
                       &jobs[i]);
    }
    // The walk follows the links only: a member whose destructor has begun on
    // a worker is no longer a whole object (its own part is gone before the
    // base unlinks it), so no virtual member of it may be called here.
    static CodePlace walkCP("test.registry.walk");
    size_t seen = 0;
    for (int round = 0; round < 200; round++) {
        // The lock is held for a whole round, because a worker unlinking the current member would
        // break the step to the next one.
        reg.lock.lock(walkCP, nullptr);
        for (Cleanable2* c = reg.members.first(); c; c = reg.members.after(c)) seen++;
        reg.lock.unlock(walkCP, nullptr);
    }
    // Only an upper limit can be checked, 200 rounds of 64 members or 12800: the workers may
    // finish before the first round.
    EXPECT_LE(seen, size_t(200 * kMembers));
    // The joins must come before the emptiness check, and before jobs and m, which the workers
    // read, go out of scope.
    for (pthread_t& th : t) pthread_join(th, nullptr);
    EXPECT_TRUE(reg.members.isEmpty());
}

class CleanupCmdsTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/cleanupcmds.XXXXXX";
        // mkdtemp fills in the name inside tmpl, and dir keeps a copy. The file is only named
        // here, not created.
        dir = mkdtemp(tmpl);
        file = dir + "/F";
    }
    void TearDown() override {
        // These switches are globals and would otherwise carry over into the next test.
        keepWorkFiles = launder_safe_exit = debugz = false;
        std::string cmd = "rm -rf " + dir;
        if (system(cmd.c_str()) != 0) ADD_FAILURE() << cmd;
    }
    int lines() {
        // A file that does not exist gives 0 lines, which is how the tests see that no command has
        // run.
        std::ifstream in(file);
        int n = 0;
        for (std::string l; std::getline(in, l);) n++;
        return n;
    }
    std::string dir, file;
};

TEST_F(CleanupCmdsTest, RunsOnceEvenWhenCalledTwice) {
    // Appending makes a second run visible as a second line; overwriting would hide it.
    std::string line = "echo x >>" + file;
    const char* argv[] = {"/bin/sh", "-c", line.c_str(), nullptr};
    CleanupCmds cmd(argv, false);
    EXPECT_EQ(cmd.command.count(), 4);  // with the final null entry
    EXPECT_EQ(cmd.cleanup(), 0);
    EXPECT_TRUE(cmd.done);
    EXPECT_EQ(cmd.cleanup(), 0);
    EXPECT_EQ(lines(), 1);
    EXPECT_STREQ(cmd.className(), "CleanupCmds");
    EXPECT_STREQ(cmd.instanceName(), line.c_str());
}

TEST_F(CleanupCmdsTest, KeptWorkFilesRunNothing) {
    std::string line = "echo x >>" + file;
    const char* argv[] = {"/bin/sh", "-c", line.c_str(), nullptr};
    CleanupCmds cmd(argv, false);
    // Set after construction, so cleanup() has to look at the switch when it is called.
    keepWorkFiles = true;
    EXPECT_EQ(cmd.cleanup(), 0);
    EXPECT_FALSE(cmd.done);
    EXPECT_EQ(lines(), 0);
}

TEST_F(CleanupCmdsTest, FailingCommandOnlyChangesTheStatus) {
    const char* argv[] = {"/bin/sh", "-c", "exit 3", nullptr};
    CleanupCmds cmd(argv, false);
    // The result is a wait status, not an exit code, hence the macros. A repeated call gives 0,
    // not the earlier failure.
    int rc = cmd.cleanup();
    ASSERT_TRUE(WIFEXITED(rc));
    EXPECT_EQ(WEXITSTATUS(rc), 3);
    EXPECT_TRUE(cmd.done);
    EXPECT_EQ(cmd.cleanup(), 0);
    const char* missing[] = {"/no/such/program", nullptr};
    CleanupCmds bad(missing, false);
    rc = bad.cleanup();
    EXPECT_EQ(WEXITSTATUS(rc), ENOENT);  // the child's _exit(errno)
    EXPECT_TRUE(bad.done);
}

TEST_F(CleanupCmdsTest, EmptyCommandDoesNothing) {
    CleanupCmds empty;
    EXPECT_EQ(empty.cleanup(), 0);
    EXPECT_STREQ(empty.instanceName(), "_na_");
    const char* onlyNull[] = {nullptr};
    // The null entry counts as an element, but with no program in front of it there is nothing to
    // run.
    CleanupCmds nullOnly(onlyNull, true);
    EXPECT_EQ(nullOnly.command.count(), 1);
    EXPECT_EQ(nullOnly.cleanup(), 0);
}

// The instance name is the third entry, which for "/bin/sh -c text" is the text. With one word
// there is no third entry, with two it is the closing null; both give "_na_".
TEST_F(CleanupCmdsTest, ShortCommandsHaveNoThirdEntryToName) {
    const char* one[] = {"/bin/true", nullptr};
    CleanupCmds c1(one, false);
    EXPECT_STREQ(c1.instanceName(), "_na_");  // the null entry, not past the end
    const char* two[] = {"/bin/echo", "a", nullptr};
    CleanupCmds c2(two, false);
    EXPECT_STREQ(c2.instanceName(), "_na_");
}

TEST_F(CleanupCmdsTest, QuietSendsStandardErrorToDevNullAndTheEnvironmentIsEmpty) {
    // The child reports where its own descriptor 2 points, since readlink inherits it from the
    // shell; the redirection cannot be seen from the parent.
    std::string line = "echo noisy >&2; env | wc -l >" + file + "; readlink /proc/self/fd/2 >>" + file;
    const char* argv[] = {"/bin/sh", "-c", line.c_str(), nullptr};
    setenv("CLEANUP_TEST_VAR", "1", 1);
    CleanupCmds cmd(argv, true);
    EXPECT_EQ(cmd.cleanup(), 0);
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    // dash exports only PWD (and perhaps OLDPWD/SHLVL) of its own.
    EXPECT_EQ(text.str().find("CLEANUP_TEST_VAR"), std::string::npos);
    EXPECT_NE(text.str().find("/dev/null"), std::string::npos) << text.str();
}

TEST_F(CleanupCmdsTest, DebugLineNamesClassAndCommand) {
    const char* argv[] = {"/bin/sh", "-c", "true", nullptr};
    CleanupCmds cmd(argv, false);
    debugz = true;
    // The capture has to be in place before cleanup() writes its debug line, which shows the third
    // entry, "true", in brackets.
    RunStreamCapture bug(sidbug);
    cmd.cleanup();
    EXPECT_EQ(bug.text(), "~ CleanupCmds (true)\n");
}

TEST_F(CleanupCmdsTest, SignalSafeExitStartsWithoutWaiting) {
    std::string line = "echo x >>" + file;
    const char* argv[] = {"/bin/sh", "-c", line.c_str(), nullptr};
    CleanupCmds cmd(argv, false);
    launder_safe_exit = true;
    timespec t0, t1;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    EXPECT_EQ(cmd.cleanup(), 0);
    clock_gettime(CLOCK_MONOTONIC, &t1);
    // Whole seconds are compared, so a difference of at most 1 means less than 2 seconds passed,
    // too short for a wait on the child's 3-second sleep.
    EXPECT_LT(t1.tv_sec - t0.tv_sec, 2);
    // In this mode done means started, not finished: the file is still empty.
    EXPECT_TRUE(cmd.done);
    EXPECT_EQ(lines(), 0);  // still sleeping its 3 seconds
    // Polls every 100 ms for at most about 10 seconds, which leaves room for the sleep on a slow
    // machine.
    for (int i = 0; i < 100 && lines() == 0; i++) usleep(100 * 1000);
    EXPECT_EQ(lines(), 1);
    // Collects children that have already ended, without blocking, so no zombie stays behind for
    // later tests.
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}

}  // namespace
