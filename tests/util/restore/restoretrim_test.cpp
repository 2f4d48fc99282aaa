// ctest-label: restore
// Phase runs: the trimming of a list against the checkpoint files of one
// main run (kept by inode and whole operation text, in list order, the orig
// file keeping the first list), its refusals, and executePolicy's retries
// with a stand-in engine line that fails, succeeds or is killed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "util/restore/restorectx.h"
#include "util/restore/restorepolicy.h"

namespace {

// Exercises two layers of one restore phase on real files in a temporary shared directory. The
// first fixture writes a list and checkpoint files by hand, calls updateOpList and then looks at
// the list, its .orig copy and any .tmp file. The second builds on it with a shell script in place
// of the engine, steered by a plan file that holds one word for each run, and calls executePolicy.
// Both layers meet in the checkpoint directory: the script writes there what the trim later reads
// to shorten the list before a retry.
std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A record line of an operation list for inode ino, path and SHOW text.
std::string record(const char* inoHex, const std::string& path, const std::string& show) {
    // Path and SHOW text carry their length in front, so both may hold ':' or '!' themselves.
    // Inode 1f2 with path %2Ffs%2Fa%25b and a text of 19 characters gives
    // 0:0:1f2:0:0:0:0:0:13!%2Ffs%2Fa%25b:0!;19!7,0,0,0,0,0,0,PATH: and a newline.
    return "0:0:" + std::string(inoHex) + ":0:0:0:0:0:" + std::to_string(path.size()) + "!" + path +
           ":0!;" + std::to_string(show.size()) + "!" + show + "\n";
}

class RestoreTrim : public ::testing::Test {
protected:
    std::string ws, list, ckdir;
    void SetUp() override {
        resetRestoreCtx();
        // mkdtemp writes the chosen name into its argument, so this has to be a modifiable array.
        char buf[] = "/tmp/restoretrimXXXXXX";
        ws = mkdtemp(buf);
        // updateOpList is given no directory; it finds the checkpoint files through this field of
        // the context.
        snprintf(rctx.shareDir, sizeof rctx.shareDir, "%s", ws.c_str());
        list = ws + "/opList.mod";
        ckdir = ws + "/checkpoint";
        mkdir(ckdir.c_str(), 0755);
    }
    void TearDown() override {
        std::string cmd = "rm -rf '" + ws + "'";
        (void)!system(cmd.c_str());
    }
    void write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }
};

TEST_F(RestoreTrim, DropsDoneOperationsKeepsOrderAndOrig) {
    std::string longTarget = "%2F" + std::string(300, 'm');
    std::string r1 = record("1f2", "%2Ffs%2Fa%25b", "7,0,0,0,0,0,0,PATH:");
    // The path holds a raw '!' and ':', so only its length prefix tells where it ends.
    std::string r2 = record("1f3", "%2Ffs%2Fx!y:z", "4,0,0,0,0,0,0,PATH:" + longTarget);
    // Hexadecimal 100000000 is 4294967296, which a 32-bit inode would cut to 0.
    std::string r3 = record("100000000", "%2Ffs%2Fbig", "2,0,4096,0,0,0,0,PATH:");
    // Same inode and path as r1 with another operation text. The first checkpoint files name only
    // the text of r1, so this record has to survive the first trim.
    std::string r4 = record("1f2", "%2Ffs%2Fa%25b", "2,0,10,0,0,0,0,PATH:");
    std::string r5 = record("1f4", "%2Ffs%2Fkeep", "7,0,0,0,0,0,0,PATH:");
    write(list, r1 + r2 + r3 + r4 + r5);
    // Run 42's work units; run 4 and a near name of 42 must not count.
    write(ckdir + "/checkpoint.42.node1.100",
          "1f2 7,0,0,0,0,0,0,PATH:\n1f3 4,0,0,0,0,0,0,PATH:" + longTarget + "\n");
    write(ckdir + "/checkpoint.42.node2.101", "100000000 2,0,4096,0,0,0,0,PATH:\n");
    write(ckdir + "/checkpoint.4.node1.102", "1f4 7,0,0,0,0,0,0,PATH:\n");
    write(ckdir + "/checkpoint.421.node1.103", "1f4 7,0,0,0,0,0,0,PATH:\n");
    ASSERT_EQ(updateOpList(list.c_str(), 42), 0);
    EXPECT_EQ(slurp(list), r4 + r5) << "a long MOVE text, an inode above 2^32 and the same inode "
                                       "with another operation";
    EXPECT_EQ(slurp(list + ".orig"), r1 + r2 + r3 + r4 + r5);

    // This adds r4's text to what run 42 has already noted, which leaves only r5. The .orig file
    // exists by now and must not be replaced by the two-record list.
    write(ckdir + "/checkpoint.42.node1.104", "1f2 2,0,10,0,0,0,0,PATH:\n");
    ASSERT_EQ(updateOpList(list.c_str(), 42), 0);
    EXPECT_EQ(slurp(list), r5) << "the second trim writes a shorter list";
    EXPECT_EQ(slurp(list + ".orig"), r1 + r2 + r3 + r4 + r5) << "the orig file keeps the first list";
    struct stat st;
    EXPECT_NE(stat((list + ".tmp").c_str(), &st), 0);
}

// One bad line has to fail the whole trim without a partial result, even where a good record
// stands before it.
TEST_F(RestoreTrim, RefusalsLeaveTheList) {
    std::string good = record("10", "%2Fa", "7,0,0,0,0,0,0,PATH:");
    struct Case {
        const char* why;
        std::string listText;
        std::string checkpoint;
    } cases[] = {
        {"a checkpoint line without text", good, "10\n"},
        {"a checkpoint line that is no number", good, "zz 7,0\n"},
        {"a list line without '!'", good + "0:0:10:0:0:0:0:0:4\n", ""},
        {"a list line that is no record", "hello\n", ""},
        {"a path length past the line", "0:0:10:0:0:0:0:0:99!%2Fa:0!;3!7,0\n", ""},
        {"a negative path length", "0:0:10:0:0:0:0:0:-5!%2Fa:0!;3!7,0\n", ""},
        {"a SHOW part without its length", "0:0:10:0:0:0:0:0:4!%2Fa:0!;7,0,0\n", ""},
    };
    for (const Case& c : cases) {
        write(list, c.listText);
        // An .orig file from an earlier case would hide whether this refused call made one.
        unlink((list + ".orig").c_str());
        // The same name is rewritten for each case, so run 7 has just this case's checkpoint.
        write(ckdir + "/checkpoint.7.n.1", c.checkpoint);
        EXPECT_NE(updateOpList(list.c_str(), 7), 0) << c.why;
        EXPECT_EQ(slurp(list), c.listText) << c.why;
        struct stat st;
        EXPECT_NE(stat((list + ".orig").c_str(), &st), 0) << c.why;
        EXPECT_NE(stat((list + ".tmp").c_str(), &st), 0) << c.why;
    }
    rmdir((ws + "/none").c_str());
    snprintf(rctx.shareDir, sizeof rctx.shareDir, "%s/none", ws.c_str());
    EXPECT_NE(updateOpList(list.c_str(), 7), 0) << "no checkpoint directory";
}

class RestoreExecute : public RestoreTrim {
protected:
    std::string engine, counter;
    // The script adds one to the number in the counter file and takes that line of the plan as its
    // action: with the plan x, ok the first run exits 3 and the second 0. It notes 1f2 as done
    // before it acts, so even a run that fails or is killed leaves a checkpoint. The run number
    // ends the file name, which gives each run a file of its own.
    void SetUp() override {
        RestoreTrim::SetUp();
        engine = ws + "/engine";
        counter = ws + "/count";
        // The stand-in engine: counts its runs; on a listed run it does what
        // the matching word says.
        write(engine,
              "n=$(( $(cat " + counter + " 2>/dev/null || echo 0) + 1 ))\n"
              "echo $n > " + counter + "\n"
              "echo \"1f2 7,0,0,0,0,0,0,PATH:\" >> " + ckdir + "/checkpoint.$PPIDX.h.$n\n"
              "act=$(sed -n ${n}p " + ws + "/plan)\n"
              "case $act in ok) exit 0 ;; kill) kill -9 $$ ;; fatal) echo 5 >> " + ws +
              "/fatal.error; exit 1 ;; *) exit 3 ;; esac\n");
        // The script never checkpoints 1f3, so that record is what a trim leaves.
        write(list, record("1f2", "%2Fa", "7,0,0,0,0,0,0,PATH:") + record("1f3", "%2Fb", "7,0,0,0,0,0,0,PATH:"));
    }
    int run(const std::string& plan, std::string* out = nullptr) {
        write(ws + "/plan", plan);
        // Run numbers start again at 1, and a counter file found afterwards proves that the engine
        // ran.
        unlink(counter.c_str());
        // The engine writes checkpoints under this process's id.
        std::string line = "PPIDX=" + std::to_string(getpid()) + " /bin/sh " + engine;
        testing::internal::CaptureStdout();
        int rc = executePolicy(line.c_str(), "-d fs1 -p 3", list.c_str());
        std::string o = testing::internal::GetCapturedStdout();
        if (out) *out = o;
        return rc;
    }
    // A missing counter file reads as an empty string, which atoi turns into 0.
    int runs() { return atoi(slurp(counter).c_str()); }
};

TEST_F(RestoreExecute, SuccessAtOnceRemovesCheckpointsAndKeepsTheList) {
    std::string before = slurp(list);
    write(ckdir + "/checkpoint.1.other.1", "x y\n");
    EXPECT_EQ(run("ok\n"), 0);
    EXPECT_EQ(runs(), 1);
    EXPECT_EQ(slurp(list), before);
    struct stat st;
    // No .orig file shows that a success at the first run trims nothing.
    EXPECT_NE(stat((list + ".orig").c_str(), &st), 0);
    EXPECT_NE(stat((ckdir + "/checkpoint." + std::to_string(getpid()) + ".h.1").c_str(), &st), 0);
    EXPECT_EQ(stat((ckdir + "/checkpoint.1.other.1").c_str(), &st), 0) << "another run's file stays";
    std::string policy = slurp(ws + "/policy");
    EXPECT_EQ(policy, "RULE EXTERNAL LIST 'all'  EXEC '/usr/qrv/zelt/bin/wqrestorefileset' OPTS ' -d "
                      "fs1 -p 3 -c " + std::to_string(getpid()) +
                          "'\n        RULE 'restore' LIST 'all' DIRECTORIES_PLUS\n        "
                          "SHOW('d') WHERE MODE LIKE 'd%'\n");
}

// Four runs are the first one and three retries. The first trim drops 1f2; later runs note the
// same operation again, so there is nothing more to drop.
TEST_F(RestoreExecute, RetriesOnTrimmedListsThenFails) {
    std::string out;
    EXPECT_EQ(run("x\nx\nx\nx\n", &out), 3) << "the fourth failure gives the engine's status";
    EXPECT_EQ(runs(), 4);
    for (int k = 1; k <= 3; k++)
        EXPECT_NE(out.find("retrying... (" + std::to_string(k) + "/3)"), std::string::npos) << out;
    EXPECT_EQ(out.find("(4/3)"), std::string::npos);
    EXPECT_EQ(slurp(list), record("1f3", "%2Fb", "7,0,0,0,0,0,0,PATH:"));
    EXPECT_NE(slurp(list + ".orig").find("1f2"), std::string::npos);
}

TEST_F(RestoreExecute, SecondRunSucceeds) {
    EXPECT_EQ(run("x\nok\n"), 0);
    EXPECT_EQ(runs(), 2);
}

TEST_F(RestoreExecute, KilledEngineIsAFailure) {
    // The script kills its own shell with signal 9, which comes back as 137.
    EXPECT_EQ(run("kill\nkill\nkill\nkill\n"), 128 + 9);
    EXPECT_EQ(runs(), 4);
}

TEST_F(RestoreExecute, FatalErrorStopsRetrying) {
    // The second word is ok, so a wrong retry would return 0 and be noticed.
    EXPECT_EQ(run("fatal\nok\n"), 1);
    EXPECT_EQ(runs(), 1);
}

TEST_F(RestoreExecute, UnwritablePolicyFailsBeforeTheEngine) {
    // A directory in the policy file's place makes opening it for writing fail with EISDIR.
    mkdir((ws + "/policy").c_str(), 0755);
    EXPECT_EQ(run("ok\n"), EISDIR);
    struct stat st;
    EXPECT_NE(stat(counter.c_str(), &st), 0) << "the engine never ran";
}

}  // namespace

namespace {

TEST_F(RestoreExecute, TrimFailureFailsThePhaseWith2) {
    // The first run exits 3, and the trim that follows cannot read this line. The result is then 2
    // and not the engine's 3, and the ok in the plan never gets its turn.
    write(list, "not a record\n");
    EXPECT_EQ(run("x\nok\n"), 2);
    EXPECT_EQ(runs(), 1);
    EXPECT_EQ(slurp(list), "not a record\n") << "the list stays as it was";
}

// The script exits 0 here, so the error has to come from executePolicy's own use of the missing
// directory.
TEST_F(RestoreExecute, MissingCheckpointDirectoryAfterSuccess) {
    rmdir(ckdir.c_str());
    std::string cmd = "rm -rf '" + ckdir + "'";
    (void)!system(cmd.c_str());
    // The engine cannot write its checkpoint either; it still succeeds.
    EXPECT_EQ(run("ok\n"), ENOENT);
}

}  // namespace
