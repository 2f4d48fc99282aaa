// ctest-label: scan
// The distributed walk's node-side pieces without connections: the agent
// queue (correlation numbers, cumulative acknowledgement, an unknown number
// that keeps the queue, re-queueing at the front), the recovery of
// unacknowledged directories, checkpoints A and B with their records, and
// the verification and trim of a lost helper's checkpoint, which cuts only
// that helper's own files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "classes/basic/runctx.h"
#include "util/run/dirscanprotowriter.h"
#include "util/run/runsettings.h"
#include "util/run/runutil.h"
#include "util/scan/agentstate.h"
#include "util/scan/dirscan.h"
#include "util/scan/listmtdr.h"
#include "util/workfile.h"

namespace {

std::vector<int> corrs(const QueueElementQueue& q) {
    std::vector<int> out;
    for (QueueElement* e = q.first(); e; e = q.after(e)) out.push_back(static_cast<DirQElement*>(e)->corr);
    return out;
}

std::vector<std::string> paths(const QueueElementQueue& q) {
    std::vector<std::string> out;
    for (QueueElement* e = q.first(); e; e = q.after(e)) out.push_back(static_cast<DirQElement*>(e)->path.c_str());
    return out;
}

void enqueue(DirScan& ds, ThreadThing& self, int n, const char* prefix = "d") {
    for (int k = 0; k < n; k++) {
        std::string name = prefix + std::to_string(k);
        ASSERT_EQ(0, ds.EnqueueWork(self, "", name.c_str(), 100 + k, 1, 0, 'D'));
    }
}

void drain(DirScan& ds, AgentState& a) {
    while (QueueElement* e = a.agentQueue.removeFirst()) delete e;
    while (QueueElement* e = ds.work.removeFirst()) delete e;
}

struct AckCase {
    const char* why;
    unsigned firstSeq;  // dequeues before the first one
    int sent;
    int ack;
    int rc;
    std::vector<int> left;
};

TEST(AgentQueue, AcknowledgementsAreCumulativeAndAnUnknownNumberKeepsTheQueue) {
    const AckCase cases[] = {
        {"ack 5 of 3 4 5 6 leaves 6", 2, 4, 5, 0, {6}},
        {"ack the first drops only it", 2, 4, 3, 0, {4, 5, 6}},
        {"ack the last empties the queue", 2, 4, 6, 0, {}},
        {"an unknown number keeps every directory", 2, 4, 9, 71, {3, 4, 5, 6}},
        {"a number below the first is unknown too", 2, 4, 1, 71, {3, 4, 5, 6}},
        {"an empty queue answers 71", 0, 0, 1, 71, {}},
    };
    for (const AckCase& c : cases) {
        SCOPED_TRACE(c.why);
        ThreadThing self("acktest", 0);
        DirScan ds;
        AgentState a(1, 2, 18, 9, 3);
        a.init(&ds, nullptr, nullptr);
        enqueue(ds, self, c.sent);
        ds.dequeueSeq = c.firstSeq;
        for (int k = 0; k < c.sent; k++) ASSERT_NE(nullptr, ds.simpleDequeue(self, a));
        EXPECT_EQ(c.rc, ds.simpleAck(self, a, c.ack));
        EXPECT_EQ(c.left, corrs(a.agentQueue));
        drain(ds, a);
    }
}

struct CorrCase {
    const char* why;
    unsigned firstSeq;
    std::vector<int> numbers;
};

TEST(AgentQueue, CorrelationNumbersStartAtOneAndStayOneAtTheLimit) {
    const CorrCase cases[] = {
        {"the first dequeue of a scanner is 1", 0, {1, 2, 3}},
        {"the largest number, then 1 for ever", 2147483645u, {2147483646, 2147483647, 1, 1}},
        {"from 2147483647 dequeues on the number is 1", 2147483647u, {1, 1}},
        {"the count never wraps back to small numbers", 0xfffffffeu, {1, 1, 1}},
    };
    for (const CorrCase& c : cases) {
        SCOPED_TRACE(c.why);
        ThreadThing self("corrtest", 0);
        DirScan ds;
        AgentState a(1, 1, 18, 9, 3);
        enqueue(ds, self, static_cast<int>(c.numbers.size()));
        ds.dequeueSeq = c.firstSeq;
        for (size_t k = 0; k < c.numbers.size(); k++) ASSERT_NE(nullptr, ds.simpleDequeue(self, a));
        EXPECT_EQ(c.numbers, corrs(a.agentQueue));
        EXPECT_EQ(0u, ds.queued);
        EXPECT_EQ(nullptr, ds.simpleDequeue(self, a)) << "nothing queued";
        drain(ds, a);
    }
}

TEST(AgentQueue, ReQueuePutsTheDirectoryFirstAndWakesAWaitingReader) {
    ThreadThing self("requeue", 0);
    DirScan ds;
    AgentState a(1, 1, 18, 9, 3);
    enqueue(ds, self, 1, "x");
    DirQElement* sent = ds.simpleDequeue(self, a);
    ASSERT_NE(nullptr, sent);
    enqueue(ds, self, 2, "w");
    ds.simpleReQueue(self, sent);
    EXPECT_EQ((std::vector<std::string>{"x0", "w0", "w1"}), paths(ds.work));
    EXPECT_TRUE(a.agentQueue.isEmpty());
    EXPECT_EQ(3u, ds.queued);
    while (QueueElement* e = ds.work.removeFirst()) delete e;
    ds.queued = 0;

    // A reader waiting on an empty queue gets the directory put back.
    TACS ctx;
    ctx.tt = new ThreadThing("waiter", 1);
    ds.busy = 1;
    std::atomic<DirQElement*> got{nullptr};
    std::thread reader([&] { got = ds.workersDequeue(ctx); });
    for (;;) {
        static CodePlace cp("test");
        ds.queueLock.lock(cp, &self);
        bool w = ds.waiting > 0;
        ds.queueLock.unlock(cp, &self);
        if (w) break;
        usleep(1000);
    }
    enqueue(ds, self, 0);
    DirQElement* e = new DirQElement(7, 1, 'D', "", "back");
    ds.simpleReQueue(self, e);
    reader.join();
    EXPECT_EQ(e, got.load());
    ds.simpleDestroy(self, e);
}

TEST(AgentQueue, ADirectoryNotSentToTheHelperThatGaveItBackStaysGivenBack) {
    // A directory given back counts as walked here once that helper is
    // lost, so that the new walk of a put-back ancestor does not walk it
    // again. Taken for the same helper it is that helper's again, unless the
    // send failed and it went back to the queue.
    struct Case {
        const char* why;
        bool givenBack;   // the helper gave it back before
        bool sendFailed;  // put back in the queue for the agent it was taken for
        bool expectGiven;
    };
    const Case cases[] = {
        {"given back, sent to it again: its own again", true, false, false},
        {"given back, the send to it failed: still given back", true, true, true},
        {"never given back, the send failed: not given back", false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        ThreadThing self("givenback", 0);
        DirScan ds;
        AgentState a(1, 2, 18, 9, 3);
        enqueue(ds, self, 1, "g");
        if (c.givenBack) a.givenBackPaths.emplace("g0");
        DirQElement* e = ds.simpleDequeue(self, a);
        ASSERT_NE(nullptr, e);
        EXPECT_EQ(0u, a.givenBackPaths.count("g0")) << "taken for the helper";
        if (c.sendFailed) {
            ds.simpleReQueue(self, e, &a);
            EXPECT_EQ((std::vector<std::string>{"g0"}), paths(ds.work));
        }
        EXPECT_EQ(c.expectGiven, a.givenBackPaths.count("g0") > 0);
        // The root put back after the helper's loss: its new walk leaves
        // out only a directory given back.
        Int32 oldDepth = useMaxdepth;
        useMaxdepth = -2;
        ds.register_refound(a, "", 0);
        EXPECT_EQ(c.expectGiven, ds.walkedElsewhere.count("g0") > 0);
        useMaxdepth = oldDepth;
        drain(ds, a);
    }
}

TEST(AgentQueue, RecoveredDirectoriesGoFirstLastSentFirstWithoutNumbers) {
    ThreadThing self("recover", 0);
    DirScan ds;
    AgentState a(1, 3, 18, 9, 3);
    enqueue(ds, self, 3, "s");
    for (int k = 0; k < 3; k++) ds.simpleDequeue(self, a);
    enqueue(ds, self, 1, "local");
    unsigned long count = 0;
    EXPECT_EQ(0, ds.recover_queue_unacked_dirs(self, a, count));
    EXPECT_EQ(3u, count);
    EXPECT_TRUE(a.agentQueue.isEmpty());
    EXPECT_EQ((std::vector<std::string>{"s2", "s1", "s0", "local0"}), paths(ds.work));
    EXPECT_EQ((std::vector<int>{0, 0, 0, 0}), corrs(ds.work));
    EXPECT_EQ(4u, ds.queued);
    drain(ds, a);
}

// A helper's scanner over a shared directory in a temporary place: queue
// log, bucket writer (shared, as with checkpoints) and checkpoint files.
class Checkpoints : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/dscktXXXXXX";
        ASSERT_NE(nullptr, mkdtemp(tmpl));
        base = tmpl;
        qz = base + "/qz_tmp";
        ASSERT_EQ(0, mkdir(qz.c_str(), 0700));
        prq = qz + "/PRQ.";
        pil = qz + "/PIL.";
        oldPRQ = usePRQname;
        oldPIL = usePILname;
        usePRQname = prq.c_str();
        usePILname = pil.c_str();
        iscanMBuckets = 2;
    }
    void TearDown() override {
        usePRQname = oldPRQ;
        usePILname = oldPIL;
        std::string cmd = "rm -rf '" + base + "'";
        ASSERT_EQ(0, system(cmd.c_str()));
    }
    void openHelper(DirScan& ds, unsigned cid) {
        fcString n, a, b;
        fab_pilname(n, usePRQname, 0, 0xffffffffu, cid, "elQ");
        ds.spill = new WorkFile(n.c_str(), "w", false, true);
        ds.spill->setEOR('\n', '\n');
        ds.ownedVisitor = DirScan::SAMFactory("/vorq/fs1", usePILname, true, escbadsubSort, 2, 14, 1, cid);
        fab_pilname(a, usePRQname, 0, 0xffffffffu, cid, "cpA");
        ds.ckptA = new WorkFile(a.c_str(), "w", false, true);
        fab_pilname(b, usePRQname, 0, 0xffffffffu, cid, "cpB");
        ds.ckptB = new WorkFile(b.c_str(), "w", false, true);
        ds.checkpointing = true;
    }
    static std::string slurp(const std::string& p) {
        std::ifstream f(p);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    static long fileSize(const std::string& p) {
        struct stat st;
        return stat(p.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
    }
    std::string base, qz, prq, pil;
    const char* oldPRQ = nullptr;
    const char* oldPIL = nullptr;
};

TEST_F(Checkpoints, AlternateAFirstWithQWAndVRecordsAndAcknowledgeTheLastLoggedNumber) {
    ThreadThing self("ckpt", 0);
    DirScan ds;
    openHelper(ds, 4);
    AgentState a(1, 4, 18, 9, 3);
    DirScanProtoWriter w;
    FILE* out = tmpfile();
    w.adopt(out, "ckpt");
    a.init(&ds, nullptr, &w);

    // Nothing pending: position -1.
    ds.checkpoint_client(self, a);
    EXPECT_EQ(ds.ckptA, ds.ckptCur);
    long pos = 7, end = 7;
    EXPECT_EQ(0, DirScan::checkpoint_verify_trims(prq.c_str(), 1, 4, "cpA", &pos, &end, false));
    EXPECT_EQ(-1, pos);

    // Two directories received from the master (numbers 5 and 6), one
    // visited entry in a bucket; the readers idle, so the work queue's
    // first directory is the lowest pending one.
    ASSERT_EQ(0, ds.EnqueueWork(self, "", "m/a", 11, 1, 5, 'D'));
    ASSERT_EQ(0, ds.EnqueueWork(self, "", "m/b", 12, 1, 6, 'D'));
    ds.ownedVisitor->visit(99, 1, 8, "f", "m", nullptr);
    ds.checkpoint_client(self, a);
    EXPECT_EQ(ds.ckptB, ds.ckptCur);
    EXPECT_EQ(0, DirScan::checkpoint_verify_trims(prq.c_str(), 1, 4, "cpB", &pos, &end, false));
    EXPECT_EQ(0, pos);
    EXPECT_GT(end, 0);
    EXPECT_EQ(0, fileSize(prq + "4.elQ") % 512) << "the log is padded";
    EXPECT_EQ(0, fileSize(pil + "1.4") % 512);
    std::string b = slurp(prq + "4.cpB");
    EXPECT_EQ(0u, b.find("Q:0:"));
    EXPECT_NE(std::string::npos, b.find("W:0:"));
    EXPECT_NE(std::string::npos, b.find(pil + "0.4\n"));
    EXPECT_NE(std::string::npos, b.find(pil + "1.4\n"));
    EXPECT_EQ('V', b[b.rfind('\n', b.size() - 2) + 1]) << "the V record ends the file: " << b;

    ds.checkpoint_client(self, a);
    EXPECT_EQ(ds.ckptA, ds.ckptCur);

    rewind(out);
    char line[128];
    std::vector<std::string> lines;
    while (fgets(line, sizeof line, out)) lines.push_back(line);
    ASSERT_EQ(3u, lines.size());
    EXPECT_EQ(0u, lines[0].find("i:0:"));
    EXPECT_EQ(0u, lines[1].find("i:6:")) << "the last logged number acknowledges both";
    EXPECT_EQ(0u, lines[2].find("i:0:")) << "taken and cleared";
    fclose(out);
    while (QueueElement* e = ds.work.removeFirst()) delete e;
    delete ds.ckptA;
    delete ds.ckptB;
    ds.ckptA = ds.ckptB = ds.ckptCur = nullptr;
}

TEST_F(Checkpoints, AHelperReportsIdleOnlyOnceACheckpointWithNothingPendingIsOnDisk) {
    // The master ends the walk when every helper reports no busy reader and
    // nothing queued; a helper lost after that must have nothing left to
    // walk again, so until such a checkpoint it reports one busy reader.
    ThreadThing self("idle", 0);
    DirScan ds;
    openHelper(ds, 5);
    AgentState a(1, 5, 18, 9, 3);
    DirScanProtoWriter w;
    FILE* out = tmpfile();
    w.adopt(out, "idle");
    a.init(&ds, nullptr, &w);
    auto load = [&ds, &self] {
        static CodePlace cp("test.load");
        unsigned b = 9, q = 9;
        ds.queueLock.lock(cp, &self);
        ds.reported_load(b, q);
        ds.queueLock.unlock(cp, &self);
        return std::make_pair(b, q);
    };
    // A reader takes the first queued directory and finishes it.
    auto walkOne = [&ds, &self] {
        static CodePlace cp("test.walk");
        ds.queueLock.lock(cp, &self);
        QueueElement* e = ds.work.removeFirst();
        ds.proc.addLast(e);
        ds.queued--;
        ds.queueLock.unlock(cp, &self);
        ds.simpleDestroy(self, e);
    };
    EXPECT_EQ(std::make_pair(1u, 0u), load()) << "no checkpoint yet";
    ds.checkpoint_client(self, a);
    EXPECT_EQ(std::make_pair(0u, 0u), load());

    // Received and walked after that checkpoint: not idle before the next.
    ASSERT_EQ(0, ds.EnqueueWork(self, "", "m/a", 11, 1, 5, 'D'));
    EXPECT_EQ(std::make_pair(0u, 1u), load());
    walkOne();
    EXPECT_EQ(std::make_pair(1u, 0u), load()) << "walked, not yet in a checkpoint";
    // A checkpoint taken while a directory is still queued leaves it so.
    ASSERT_EQ(0, ds.EnqueueWork(self, "", "m/b", 12, 1, 6, 'D'));
    ds.checkpoint_client(self, a);
    walkOne();
    EXPECT_EQ(std::make_pair(1u, 0u), load()) << "the checkpoint had it pending";
    ds.checkpoint_client(self, a);
    EXPECT_EQ(std::make_pair(0u, 0u), load());

    rewind(out);
    char line[128];
    std::vector<std::string> lines;
    while (fgets(line, sizeof line, out)) lines.push_back(line);
    ASSERT_EQ(3u, lines.size());
    EXPECT_EQ("i:0:0:0:0\n", lines[0]);
    EXPECT_EQ("i:6:0:1:0\n", lines[1]) << "both acknowledged, one queued";
    EXPECT_EQ("i:0:0:0:0\n", lines[2]) << "idle once nothing is pending";
    fclose(out);
    delete ds.ckptA;
    delete ds.ckptB;
    ds.ckptA = ds.ckptB = ds.ckptCur = nullptr;
}

TEST_F(Checkpoints, TheCheckpointThreadTakesItsLastCheckpointAfterAnEarlyEnd) {
    ThreadThing self("ckthread", 0);
    DirScan ds;
    openHelper(ds, 2);
    AgentState a(1, 2, 18, 9, 3);
    a.init(&ds, nullptr, nullptr);
    ds.ckptPeriod = 60;
    ds.post_checkpoint_thread(self);
    a.spawn_checkpoint_thread();
    a.terminate_checkpoint_thread(self);
    EXPECT_EQ(ds.ckptA, ds.ckptCur) << "exactly one checkpoint";
    EXPECT_EQ(0, DirScan::checkpoint_verify_trims(prq.c_str(), 1, 2, "cpA", nullptr, nullptr, false));
    EXPECT_EQ(0, fileSize(prq + "2.cpB"));
    delete ds.ckptA;
    delete ds.ckptB;
    ds.ckptA = ds.ckptB = ds.ckptCur = nullptr;
}

// Writes a checkpoint file by hand: records, then (unless cut) the V record.
void writeCheckpoint(const std::string& path, const std::vector<std::tuple<char, long, long, std::string>>& recs,
                     bool withV, bool badSum = false) {
    WorkFile f(path.c_str(), "w", false, true);
    unsigned long sum = 0;
    for (const auto& r : recs) {
        fcString t(std::get<3>(r).c_str());
        f.write_cpr(std::get<0>(r), std::get<1>(r), std::get<2>(r), t, sum);
    }
    if (withV) f.write_cpv('V', badSum ? sum + 1 : sum);
    f.close();
}

void writeBytes(const std::string& path, size_t n) {
    std::ofstream f(path);
    f << std::string(n, 'x');
}

struct VerifyCase {
    const char* why;
    bool withV;
    bool badSum;
    bool foreign;
    int rc;
    long bucketAfter;  // size of the helper's bucket file after a trimming call
};

TEST_F(Checkpoints, VerificationAndTrimTouchOnlyTheLostHelpersFiles) {
    const VerifyCase cases[] = {
        {"a complete checkpoint trims to its lengths", true, false, false, 0, 100},
        {"cut before its V record: end of file", false, false, false, 42, 300},
        {"a checksum that does not match", true, true, false, 33, 300},
        {"a record naming another file fails and cuts nothing", true, false, true, 71, 300},
    };
    for (const VerifyCase& c : cases) {
        SCOPED_TRACE(c.why);
        std::string bucket = pil + "1.3", log = prq + "3.elQ", other = base + "/victim";
        writeBytes(bucket, 300);
        writeBytes(log, 200);
        writeBytes(other, 50);
        std::vector<std::tuple<char, long, long, std::string>> recs = {{'Q', 20, 150, log}, {'W', 0, 100, bucket}};
        if (c.foreign) recs.push_back({'W', 0, 0, other});
        writeCheckpoint(prq + "3.cpA", recs, c.withV, c.badSum);
        long pos = -5, end = -5;
        EXPECT_EQ(c.rc, DirScan::checkpoint_verify_trims(prq.c_str(), 1, 3, "cpA", &pos, &end, true));
        EXPECT_EQ(20, pos);
        EXPECT_EQ(150, end);
        EXPECT_EQ(c.bucketAfter, fileSize(bucket));
        EXPECT_EQ(c.rc == 0 ? 150 : 200, fileSize(log));
        EXPECT_EQ(50, fileSize(other));
    }
}

TEST_F(Checkpoints, NamesOutsideTheHelpersOwnSetAreRefused) {
    const char* names[] = {
        "/victim", "PIL.1.4", "PRQ.4.elQ", "PRQ.3.cpA", "PIL.x.3", "PIL.01.3", "PIL.1.3.x", "../qz_tmp/PIL.1.3",
    };
    for (const char* n : names) {
        SCOPED_TRACE(n);
        std::string name = n[0] == '/' ? n : qz + "/" + n;
        writeCheckpoint(prq + "3.cpB", {{'W', 0, 0, name}}, true);
        EXPECT_EQ(71, DirScan::checkpoint_verify_trims(prq.c_str(), 1, 3, "cpB", nullptr, nullptr, true));
    }
    // A symbolic link with the right name is not followed.
    writeBytes(base + "/target", 40);
    ASSERT_EQ(0, symlink((base + "/target").c_str(), (pil + "0.3").c_str()));
    writeCheckpoint(prq + "3.cpB", {{'W', 0, 0, pil + "0.3"}}, true);
    EXPECT_NE(0, DirScan::checkpoint_verify_trims(prq.c_str(), 1, 3, "cpB", nullptr, nullptr, true));
    EXPECT_EQ(40, fileSize(base + "/target"));
}

TEST_F(Checkpoints, TheChoiceTakesTheLaterCheckpointOrDeletesBucketsWhenNeitherIsComplete) {
    std::string log = prq + "5.elQ", b0 = pil + "0.5", b1 = pil + "1.5";
    // Both complete: B has the larger log length.
    writeBytes(log, 400);
    writeBytes(b0, 300);
    writeCheckpoint(prq + "5.cpA", {{'Q', 10, 100, log}, {'W', 0, 50, b0}}, true);
    writeCheckpoint(prq + "5.cpB", {{'Q', 10, 200, log}, {'W', 0, 80, b0}}, true);
    long pos = -1, end = -1;
    EXPECT_EQ(0, DirScan::choose_and_trim_checkpoint(prq.c_str(), 1, 5, false, &pos, &end)) << "no trim: 0";
    EXPECT_EQ(400, fileSize(log));
    EXPECT_EQ(0, DirScan::choose_and_trim_checkpoint(prq.c_str(), 1, 5, true, &pos, &end));
    EXPECT_EQ(200, end);
    EXPECT_EQ(80, fileSize(b0));

    // Only A complete.
    writeCheckpoint(prq + "5.cpB", {{'Q', 10, 300, log}}, false);
    EXPECT_EQ(0, DirScan::choose_and_trim_checkpoint(prq.c_str(), 1, 5, true, &pos, &end));
    EXPECT_EQ(100, end);

    // Neither complete: the bucket files go.
    writeBytes(b1, 10);
    writeCheckpoint(prq + "5.cpA", {{'Q', 10, 100, log}}, false);
    EXPECT_EQ(42, DirScan::choose_and_trim_checkpoint(prq.c_str(), 1, 5, true, &pos, &end));
    EXPECT_EQ(-1, fileSize(b0));
    EXPECT_EQ(-1, fileSize(b1));

    // Both complete, the later one with nothing pending: it is taken.
    writeBytes(log, 400);
    writeBytes(b0, 300);
    writeCheckpoint(prq + "5.cpA", {{'Q', 10, 100, log}, {'W', 0, 50, b0}}, true);
    writeCheckpoint(prq + "5.cpB", {{'Q', -1, 200, log}, {'W', 0, 80, b0}}, true);
    EXPECT_EQ(0, DirScan::choose_and_trim_checkpoint(prq.c_str(), 1, 5, true, &pos, &end));
    EXPECT_EQ(-1, pos);
    EXPECT_EQ(200, end);
    EXPECT_EQ(80, fileSize(b0));

    // One damaged, one cut: the damage is the answer.
    writeCheckpoint(prq + "5.cpB", {{'Q', 10, 300, log}}, false);
    writeCheckpoint(prq + "5.cpA", {{'Q', 10, 100, log}}, true, true);
    EXPECT_EQ(33, DirScan::choose_and_trim_checkpoint(prq.c_str(), 1, 5, true, &pos, &end));
}

TEST_F(Checkpoints, LoggedDirectoriesFromThePositionOnAreQueuedAgain) {
    ThreadThing self("logged", 0);
    DirScan helper;
    openHelper(helper, 6);
    for (int k = 0; k < 4; k++) {
        std::string n = "dir" + std::to_string(k);
        ASSERT_EQ(0, helper.EnqueueWork(self, "", n.c_str(), 10 + k, 1, 0, 'D'));
    }
    long second = static_cast<DirQElement*>(helper.work.after(helper.work.first()))->spillPos;
    helper.spill->flush();
    while (QueueElement* e = helper.work.removeFirst()) delete e;

    DirScan master;
    AgentState a(1, 6, 18, 9, 3);
    EXPECT_EQ(0, master.recover_queue_logged_dirs(self, a, second));
    EXPECT_EQ((std::vector<std::string>{"dir1", "dir2", "dir3"}), paths(master.work));
    EXPECT_EQ(3u, a.loggedRecovered);
    while (QueueElement* e = master.work.removeFirst()) delete e;
    delete helper.ckptA;
    delete helper.ckptB;
    helper.ckptA = helper.ckptB = nullptr;
}

// Takes the first queued directory as a reader would, gives it the counts
// of its read and finishes it.
void finishFirst(DirScan& ds, ThreadThing& self, const WalkCounts& c) {
    QueueElement* e = ds.work.removeFirst();
    ASSERT_NE(nullptr, e);
    ds.queued--;
    ds.proc.addLast(e);
    static_cast<DirQElement*>(e)->counts = c;
    ds.simpleDestroy(self, e);
}

TEST_F(Checkpoints, TheCountRecordHoldsWhatFinishedBelowThePendingPositionSplitByTheAcknowledgement) {
    ThreadThing self("counts", 0);
    DirScan ds;
    openHelper(ds, 4);
    AgentState a(1, 4, 18, 9, 3);
    DirScanProtoWriter w;
    FILE* out = tmpfile();
    w.adopt(out, "ckpt");
    a.init(&ds, nullptr, &w);

    // Received m/a (number 5), its subdirectory x found below it, o found
    // below nothing received, then m/b (number 6).
    ASSERT_EQ(0, ds.EnqueueWork(self, "", "m/a", 11, 1, 5, 'D'));
    ASSERT_EQ(0, ds.EnqueueWork(self, "", "m/a/x", 13, 1, 0, 'D', 5));
    ASSERT_EQ(0, ds.EnqueueWork(self, "", "o", 14, 1, 0, 'D'));
    ASSERT_EQ(0, ds.EnqueueWork(self, "", "m/b", 12, 1, 6, 'D'));
    const WalkCounts ca{1, 2, 0, 0}, cx{1, 0, 1, 0}, co{0, 1, 1, 0}, cb{1, 0, 0, 1};
    finishFirst(ds, self, ca);
    finishFirst(ds, self, cx);
    finishFirst(ds, self, co);

    // m/b is pending: the others count; m/a and what was found below it
    // only with the acknowledgement this checkpoint sends (6, which covers
    // 5), since without it m/a is walked again.
    ds.checkpoint_client(self, a);
    CheckpointCounts c;
    long pos = -1, end = -1;
    ASSERT_EQ(0, DirScan::checkpoint_verify_trims(prq.c_str(), 1, 4, "cpA", &pos, &end, false, &c));
    EXPECT_TRUE(c.present);
    EXPECT_EQ(5, c.ack);
    // Every number it logged, up to 6, is in this checkpoint or its log.
    EXPECT_EQ(6, c.covers);
    EXPECT_EQ(co, c.base);
    WalkCounts below = ca;
    below.add(cx);
    EXPECT_EQ(below, c.acked);
    std::string text = slurp(prq + "4.cpA");
    EXPECT_NE(std::string::npos, text.find("\nC:5:6:15!0:1:1:0:2:2:1:0\nV:")) << text;
    WalkCounts both = co;
    both.add(below);
    EXPECT_EQ(co, DirScan::lost_agent_counts(c, 0)) << "nothing acknowledged";
    EXPECT_EQ(co, DirScan::lost_agent_counts(c, 4)) << "an earlier acknowledgement";
    EXPECT_EQ(both, DirScan::lost_agent_counts(c, 5));
    EXPECT_EQ(both, DirScan::lost_agent_counts(c, 6));

    // m/b done: nothing pending, everything counts, nothing waits.
    finishFirst(ds, self, cb);
    ds.checkpoint_client(self, a);
    ASSERT_EQ(0, DirScan::checkpoint_verify_trims(prq.c_str(), 1, 4, "cpB", &pos, &end, false, &c));
    EXPECT_EQ(-1, pos);
    WalkCounts all = both;
    all.add(cb);
    EXPECT_EQ(all, c.base);
    EXPECT_EQ(WalkCounts(), c.acked);
    EXPECT_EQ(0, c.ack);
    // Nothing new logged: it still covers what the first one did.
    EXPECT_EQ(6, c.covers);
    EXPECT_EQ(all, DirScan::lost_agent_counts(c, 0));
    EXPECT_TRUE(ds.finishedDirs.empty());
    fclose(out);
    delete ds.ckptA;
    delete ds.ckptB;
    ds.ckptA = ds.ckptB = ds.ckptCur = nullptr;
}

struct CountRecordCase {
    const char* why;
    std::vector<std::tuple<char, long, long, std::string>> extra;  // after the Q and W records
    bool withV;
    bool badSum;
    int rc;
    bool present;
};

TEST_F(Checkpoints, ACountRecordIsReadBackOrTheFileIsRefusedWithTheUsualCodes) {
    std::string log = prq + "3.elQ", bucket = pil + "1.3";
    const CountRecordCase cases[] = {
        {"well formed", {{'C', 7, 0, "a:b:c:d:1:2:3:4"}}, true, false, 0, true},
        {"none at all", {}, true, false, 0, false},
        {"cut before the V record", {{'C', 7, 0, "a:b:c:d:1:2:3:4"}}, false, false, 42, false},
        {"a checksum that does not match", {{'C', 7, 0, "a:b:c:d:1:2:3:4"}}, true, true, 33, false},
        {"seven numbers", {{'C', 7, 0, "a:b:c:d:1:2:3"}}, true, false, 71, false},
        {"nine numbers", {{'C', 7, 0, "a:b:c:d:1:2:3:4:5"}}, true, false, 71, false},
        {"an empty number", {{'C', 7, 0, "a:b::d:1:2:3:4"}}, true, false, 71, false},
        {"not hexadecimal", {{'C', 7, 0, "a:b:c:D:1:2:3:4"}}, true, false, 71, false},
        {"seventeen digits", {{'C', 7, 0, "a:b:c:d:1:2:3:11111111111111111"}}, true, false, 71, false},
        {"a sign", {{'C', 7, 0, "a:b:c:d:1:2:3:-4"}}, true, false, 71, false},
        {"two of them", {{'C', 7, 0, "a:b:c:d:1:2:3:4"}, {'C', 7, 0, "a:b:c:d:1:2:3:4"}}, true, false, 71, false},
    };
    for (const CountRecordCase& c : cases) {
        SCOPED_TRACE(c.why);
        writeBytes(bucket, 300);
        writeBytes(log, 200);
        std::vector<std::tuple<char, long, long, std::string>> recs = {{'Q', 20, 150, log}, {'W', 0, 100, bucket}};
        recs.insert(recs.end(), c.extra.begin(), c.extra.end());
        writeCheckpoint(prq + "3.cpA", recs, c.withV, c.badSum);
        CheckpointCounts got;
        got.present = !c.present;
        EXPECT_EQ(c.rc, DirScan::checkpoint_verify_trims(prq.c_str(), 1, 3, "cpA", nullptr, nullptr, true, &got));
        EXPECT_EQ(c.present, got.present);
        EXPECT_EQ(c.rc == 0 ? 100 : 300, fileSize(bucket)) << "cut only after a full verification";
        if (c.present) {
            EXPECT_EQ(7, got.ack);
            EXPECT_EQ((WalkCounts{10, 11, 12, 13}), got.base);
            EXPECT_EQ((WalkCounts{1, 2, 3, 4}), got.acked);
        }
    }
}

struct PutBackCase {
    const char* why;
    int maxdepth;
    bool stayInFileset;
    std::vector<std::string> work;  // after both recoveries, first first
    unsigned long long logged, skipped;
};

TEST(PutBack, ADirectoryWhoseParentComesBackWithItIsLeftOut) {
    // Logged in this order: u, p, u/v, p/c, q/r, p/c/g; u and u/w are
    // unacknowledged (last sent first); u is never put back twice.
    const PutBackCase cases[] = {
        {"unlimited depth: only the parents", -2, false, {"u", "p", "q/r"}, 2, 5},
        {"depth 1: a read at depth 1 queues nothing", 1, false, {"u/w", "u", "p", "u/v", "p/c", "q/r", "p/c/g"}, 5, 1},
        {"depth 2: the grandchild stays", 2, false, {"u", "p", "q/r", "p/c/g"}, 3, 4},
        {"a read that queues nothing", -1, false, {"u/w", "u", "p", "u/v", "p/c", "q/r", "p/c/g"}, 5, 1},
        {"junctions left out of the walk", -2, true, {"u/w", "u", "p", "u/v", "p/c", "q/r", "p/c/g"}, 5, 1},
    };
    char tmpl[] = "/tmp/dsputXXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl));
    std::string dir = tmpl, prq = dir + "/PRQ.";
    const char* oldPRQ = usePRQname;
    usePRQname = prq.c_str();
    Int32 oldDepth = useMaxdepth;
    ThreadThing self("putback", 0);
    for (const PutBackCase& c : cases) {
        SCOPED_TRACE(c.why);
        useMaxdepth = c.maxdepth;
        stayinFileset = c.stayInFileset;
        // The lost helper's log: u came from the master (and is still
        // unacknowledged), q/r's parent was walked before the checkpoint.
        {
            DirScan helper;
            fcString n;
            fab_pilname(n, usePRQname, 0, 0xffffffffu, 7, "elQ");
            helper.spill = new WorkFile(n.c_str(), "w", false, true);
            helper.spill->setEOR('\n', '\n');
            const char* logged[] = {"u", "p", "u/v", "p/c", "q/r", "p/c/g"};
            for (const char* l : logged) ASSERT_EQ(0, helper.EnqueueWork(self, "", l, 20, 1, 0, 'D'));
            helper.spill->flush();
            while (QueueElement* e = helper.work.removeFirst()) delete e;
        }
        DirScan master;
        AgentState a(1, 7, 18, 9, 3);
        // Unacknowledged: u and its own subdirectory given back and sent again.
        ASSERT_EQ(0, master.EnqueueWork(self, "", "u", 20, 1, 0, 'D'));
        ASSERT_EQ(0, master.EnqueueWork(self, "", "u/w", 21, 1, 0, 'D'));
        ASSERT_NE(nullptr, master.simpleDequeue(self, a));
        ASSERT_NE(nullptr, master.simpleDequeue(self, a));
        unsigned long count = 0;
        EXPECT_EQ(0, master.recover_queue_unacked_dirs(self, a, count));
        EXPECT_EQ(2u, count) << "every unacknowledged one is taken from the agent";
        EXPECT_EQ(0, master.recover_queue_logged_dirs(self, a, 0));
        EXPECT_EQ(c.work, paths(master.work));
        EXPECT_EQ(c.logged, a.loggedRecovered);
        EXPECT_EQ(c.skipped, a.loggedSkipped);
        while (QueueElement* e = master.work.removeFirst()) delete e;
    }
    useMaxdepth = oldDepth;
    stayinFileset = false;
    usePRQname = oldPRQ;
    ASSERT_EQ(0, system(("rm -rf '" + dir + "'").c_str()));
}

struct FoundAgainCase {
    const char* path;
    bool again;
};

TEST(PutBack, AnAncestorWalkedAgainFindsADirectoryUnlessOneGivenBackIsOnTheWay) {
    // Walked again: a and x/y; given back (walked already, left out of the
    // new walks): a/b.
    const std::set<std::string> back = {"a", "x/y"}, given = {"a/b"};
    const FoundAgainCase cases[] = {
        {"a/c", true},       {"a/c/d/e", true}, {"a/b/c", false}, {"a/b", true},
        {"x/y/z", true},     {"x", false},      {"x/z", false},   {"b/a", false},
        {"ab/c", false},     {"a", false},
    };
    for (const FoundAgainCase& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(c.again, DirScan::put_back_found_again(back, c.path, strlen(c.path), &given));
    }
    // The root walked again finds everything.
    EXPECT_TRUE(DirScan::put_back_found_again({""}, "q", 1));
    EXPECT_FALSE(DirScan::put_back_found_again({""}, "", 0));
}

}  // namespace
