// ctest-label: run
// Bunch serving between a master's serving threads and helpers over
// socketpairs in one process: helpers running real execution threads pull
// every bunch exactly once, a helper that dies mid-bunch has its bunch
// re-issued, a helper asking when nothing is left waits for a re-issue or
// the end marker, and the request reader's answers to broken, foreign and
// final requests; the helper's request line and its quiet broken pipe.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "classes/basic/runcodes.h"
#include "classes/basic/runctx.h"
#include "tests/tasking/streamcapture.h"
#include "tests/util/run/bunchsource.h"
#include "util/cand/pdrbrx.h"
#include "util/run/combolist.h"
#include "util/run/exec/pdrexecute.h"
#include "util/run/pdrrqs.h"
#include "util/scan/inode2dir.h"

namespace {

// Runs the master's side of bunch serving on real threads and sockets within one process.
// addConnection starts one serving thread per socketpair; its far end is driven either by
// startHelper, whose executors log each record they run, or by a RawPeer that writes request lines
// by hand. Most tests add all their connections, post a reader, wait until the serving threads
// have engaged, exchange requests, and call joinAll, after which results holds one return code per
// connection in the order they were added. The RequestLine tests need no service: they check the
// bytes and error codes of pdrSendRequest on a bare socketpair.
class TestService : public XService {
public:
    void helpersLost(const char*) override {
        static CodePlace cp("testLost");
        // The hook is handed no ThreadThing, so a local one identifies the caller to the service's
        // lock.
        ThreadThing tt("lost");
        lock.lock(cp, &tt);
        lost = true;
        done = true;
        lock.unlock(cp, &tt);
    }
    bool lost = false;
};

// The helper's end of a connection, spoken byte by byte.
class RawPeer {
public:
    explicit RawPeer(int fd) : fd(fd) {}
    // ASSERT_EQ leaves only this function when the write is short: the test is marked failed but
    // its body goes on.
    void send(const std::string& s) const { ASSERT_EQ(static_cast<ssize_t>(s.size()), ::write(fd, s.data(), s.size())); }
    // Reads until the text holds want bytes ending in a newline after a
    // bunch header or end marker, or until ms pass without data.
    std::string readRecord(int ms = 5000) const {
        // Reading one byte at a time leaves everything after the newline in the socket for the
        // next call. Timeout, end of input and read error all return what has come so far, so an
        // empty string means that nothing arrived.
        std::string got;
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            // The limit applies to each byte, not to the whole record, so a slow sender can
            // stretch the call well beyond ms.
            if (poll(&p, 1, ms) <= 0) return got;
            char c;
            ssize_t n = ::read(fd, &c, 1);
            if (n <= 0) return got;
            got += c;
            if (c == '\n') return got;
        }
    }
    // Reads whole buffers until the last byte read is a newline.
    size_t drainBunch(int ms = 5000) const {
        // The newline is looked for only at the end of each buffer read, so this works when the
        // bunch is the last thing sent. That holds as long as the caller has not yet asked for
        // more.
        size_t total = 0;
        char buf[65536];
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, ms) <= 0) return total;
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0) return total;
            total += static_cast<size_t>(n);
            if (buf[n - 1] == '\n') return total;
        }
    }
    bool silentFor(int ms) const {
        pollfd p{fd, POLLIN, 0};
        // Only a full timeout gives 0. A connection closed by the other side also wakes poll and
        // so does not count as silent.
        return poll(&p, 1, ms) == 0;
    }
    // Borrowed: the fixture that made the socketpair closes it.
    int fd;
};

// What the helpers' executors ran, by file and by helper.
struct ExecLog {
    // Guards both maps while executors of several helpers write to them. Tests read the maps
    // without it only after joinAll.
    std::mutex lk;
    std::map<std::string, int> runs;
    // Helper indexes in the order in which they ran the file, so front() is the first helper to
    // have run it.
    std::map<std::string, std::vector<int>> who;
};

// Shared by reference with the helper's thread and its executors, so a plan must stay at its
// address until joinAll. The tests size their vectors of plans up front for this reason.
struct HelperPlan {
    int index = 0;
    int fd = -1;
    // 0 means that the helper never goes away by itself.
    int dieAtRecord = 0;  // shuts the connection at this record (1-based)
    bool slow = false;
    ExecLog* log = nullptr;
};

class LogExecutor : public GXRExecutor {
public:
    explicit LogExecutor(HelperPlan& plan) : plan(plan) {}
    int write(const GXR& g) override {
        const PDR& r = static_cast<const PDR&>(g);
        // Counted ahead of the dead check, so records dropped after the shutdown still count as
        // done for the execution.
        done++;
        if (dead) return 0;
        // With dieAtRecord 2, the first record is logged, the second shuts the socket, and later
        // ones return at the dead check. seen belongs to one executor, so it gives the helper's
        // record number only if a single executor runs; the dying helper is therefore started with
        // one thread.
        if (plan.dieAtRecord && ++seen == plan.dieAtRecord) {
            // The helper's node goes away: nothing of this bunch is done.
            ::shutdown(plan.fd, SHUT_RDWR);
            dead = true;
            return 0;
        }
        // Sleeps before taking the log's lock, so a slow helper does not hold up the others.
        if (plan.slow) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::lock_guard<std::mutex> g2(plan.log->lk);
        plan.log->runs[r.path.c_str()]++;
        plan.log->who[r.path.c_str()].push_back(plan.index);
        return 0;
    }
    HelperPlan& plan;
    int seen = 0;
    bool dead = false;
};

// Executors per execution group, so each knows its helper.
class PlanModule : public PdrRecordModule {
public:
    GXR* makeRecord() override { return new PDR(); }
    GXRExecutor* makeExecutor(const char*, pdrExecuteMulti& group) override {
        std::lock_guard<std::mutex> g(lk);
        // at() throws for a group that is not in the map, so startHelper's callback must have
        // entered the group before an executor is asked for.
        return new LogExecutor(*plans.at(&group));
    }
    // Guards plans, as helpers enter their groups while other helpers' executors are being made.
    std::mutex lk;
    std::map<pdrExecuteMulti*, HelperPlan*> plans;
};

class BunchServing : public ::testing::Test {
protected:
    void SetUp() override {
        runcodes_reset_for_test();
        // Without this, a write to a connection whose peer is gone would kill the test process
        // instead of returning EPIPE.
        signal(SIGPIPE, SIG_IGN);
        pdrRecordModule = &module;
    }
    void TearDown() override {
        // The module is a member of the fixture, so the global pointer must not outlive it.
        pdrRecordModule = nullptr;
        // Closes both ends of each pair. A test that closes one itself has to take it out of fds,
        // or a descriptor number reused since then would be closed here.
        for (int fd : fds) ::close(fd);
        runcodes_reset_for_test();
    }

    // A serving thread of the master over a new connection; answers the
    // helper's end. writeShut: the master's sending side is already gone.
    int addConnection(bool writeShut = false) {
        int sv[2];
        EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
        fds.push_back(sv[0]);
        fds.push_back(sv[1]);
        // Requests still come in, but whatever the master sends fails with a broken pipe.
        if (writeShut) ::shutdown(sv[0], SHUT_WR);
        size_t k = results.size();
        // The push may move the vector while serving threads write to it by index, so all
        // connections of a round are added before the round is posted. The -1 stays if the thread
        // never engages.
        results.push_back(-1);
        serving.emplace_back([this, k, fd = sv[0]] {
            // The first connection gets k = 0 and so becomes node0:4000, served by
            // Mtconx_acceptor[1]. Tests look for both names in the messages.
            std::string name = "node" + std::to_string(k) + ":4000";
            ThreadThing self("Mtconx_acceptor", static_cast<int>(k + 1));
            ComboListReaderServ reader(fd, name.c_str());
            ComboListWriter writer("", fd, name.c_str(), '\n', '\r', true, false);
            unsigned seen = 0;
            // The engagement must be paired with disengagePDRx. When it is refused, as for a
            // thread let go by post_done, nothing is served and results[k] remains -1.
            if (svc.engagePDRx(self, seen)) {
                results[k] = svc.servPDRs(self, reader, writer, "");
                svc.disengagePDRx(self);
            }
            // The exchange ends: a helper still waiting sees the end of input.
            ::shutdown(fd, SHUT_RDWR);
        });
        return sv[1];
    }
    // A helper running execution threads over its end of a connection.
    void startHelper(HelperPlan& plan, int threads) {
        // The plan is captured by reference and the thread count by value, so only the plan has to
        // outlive the thread.
        helpers.emplace_back([this, &plan, threads] {
            std::string name = "master" + std::to_string(plan.index);
            runHelperExecution(plan.fd, name.c_str(), plan.index, threads, [&](pdrExecuteMulti& group) {
                std::lock_guard<std::mutex> g(module.lk);
                module.plans[&group] = &plan;
            });
        });
    }
    // Hands over only a pointer: the reader has to live until joinAll has returned.
    void post(PDRReaderBRX& brx) { svc.postPDRx(mainThing, &brx); }
    // Waits until n serving threads have engaged in the posted round.
    void waitEngaged(int n) {
        static CodePlace cp("testEngaged");
        // Gives up after about 5 seconds, 5000 rounds of 1 ms. The comparison is exact, so n must
        // be the number of all connections added, and no request should go out before this
        // returns, lest a thread finish and disengage.
        for (int i = 0; i < 5000; i++) {
            svc.lock.lock(cp, &mainThing);
            int e = svc.engagedExec;
            svc.lock.unlock(cp, &mainThing);
            if (e == n) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        FAIL() << "serving threads did not engage";
    }
    // A serving thread that came after the round closed waits for the next
    // one: the end of the run lets it go.
    void joinAll() {
        svc.post_done(mainThing);
        for (std::thread& t : serving) t.join();
        // Emptied so that a test looping over cases can add connections again; results is left for
        // the test to check and clear.
        serving.clear();
        for (std::thread& t : helpers) t.join();
        helpers.clear();
    }

    TestService svc;
    ThreadThing mainThing{"main"};
    PlanModule module;
    std::vector<int> fds;
    std::vector<int> results;
    std::vector<std::thread> serving;
    std::vector<std::thread> helpers;
};

std::vector<int> sizesOf(int bunches, int each) { return std::vector<int>(static_cast<size_t>(bunches), each); }

TEST_F(BunchServing, SeveralHelpersRunEveryRecordExactlyOnce) {
    // 25 bunch sizes that add up to 47 records, uneven so that helpers come back for more at
    // different times.
    ListSource src({1, 3, 1, 1, 5, 2, 1, 1, 4, 1, 1, 1, 3, 3, 1, 2, 2, 1, 1, 6, 1, 1, 1, 1, 2});
    for (int i = 0; i < 30; i++) src.more.push_back(false);
    PDRReaderBRX brx(src, true);
    ExecLog log;
    std::vector<HelperPlan> plans(3);
    RunStreamCapture out(sidout);
    for (int k = 0; k < 3; k++) {
        plans[k].index = k;
        plans[k].log = &log;
        plans[k].fd = addConnection();
    }
    post(brx);
    // Helpers start only now because a quick one could empty the list and close the round before
    // the other serving threads had joined it.
    waitEngaged(3);
    for (HelperPlan& p : plans) startHelper(p, 2);
    EXPECT_TRUE(svc.wait_until_PDRx_done(mainThing));
    joinAll();
    for (int rc : results) EXPECT_EQ(0, rc);
    // The size shows that no file was missed, and the loop below that none ran twice.
    ASSERT_EQ(static_cast<size_t>(src.records()), log.runs.size());
    for (auto& [path, n] : log.runs) EXPECT_EQ(1, n) << path;
    EXPECT_EQ(static_cast<UInt64>(src.records()), brx.get_count_cleared());
    EXPECT_EQ(0u, brx.get_count_errors());
    EXPECT_EQ(42, brx.final_rc_advice());
    EXPECT_EQ(std::string::npos, out.text().find("recovered")) << "nothing was lost";
}

TEST_F(BunchServing, HelperDyingMidBunchHasItsBunchReissued) {
    ListSource src(sizesOf(40, 3));
    PDRReaderBRX brx(src, true);
    ExecLog log;
    std::vector<HelperPlan> plans(3);
    RunStreamCapture out(sidout);
    RunStreamCapture err(siderr);
    for (int k = 0; k < 3; k++) {
        plans[k].index = k;
        plans[k].log = &log;
        // Slowing the two survivors keeps work on the list, so helper 0 gets a bunch before they
        // have run everything.
        plans[k].slow = k != 0;
        plans[k].fd = addConnection();
    }
    // Helper 0 goes away at the second record of its first bunch, before
    // it could acknowledge anything.
    plans[0].dieAtRecord = 2;
    post(brx);
    waitEngaged(3);
    startHelper(plans[0], 1);
    startHelper(plans[1], 2);
    startHelper(plans[2], 2);
    EXPECT_TRUE(svc.wait_until_PDRx_done(mainThing));
    joinAll();
    EXPECT_EQ(71, results[0]) << "the lost helper's serving ends with the lost connection's code";
    EXPECT_EQ(0, results[1]);
    EXPECT_EQ(0, results[2]);
    // Every file ran once on a helper that lived; what helper 0 began of
    // its bunch ran again elsewhere.
    ASSERT_EQ(static_cast<size_t>(src.records()), log.who.size());
    for (auto& [path, helpers] : log.who) {
        int survivors = 0;
        // Counts only runs by helpers 1 and 2. The file helper 0 ran before leaving has two
        // entries in who but still one survivor.
        for (int h : helpers) survivors += h != 0;
        EXPECT_EQ(1, survivors) << path;
    }
    int begunByLost = 0;
    for (auto& [path, helpers] : log.who) begunByLost += helpers.front() == 0;
    EXPECT_EQ(1, begunByLost) << "helper 0 ran the first record of its bunch, then went away";
    EXPECT_EQ(static_cast<UInt64>(src.records()), brx.get_count_cleared());
    std::string o = out.text();
    // The whole bunch of three is given back, although its first record had already run: without
    // an acknowledgement the master cannot tell, so that record runs twice.
    EXPECT_NE(std::string::npos, o.find("on node node0 (Mtconx_acceptor[1]); 3 work items were recovered")) << o;
    EXPECT_GE(impact_count(IMPACT_SERIOUS), 1u);
}

TEST_F(BunchServing, MasterExecutionRoundEndsWhenTheHelpersAreDone) {
    struct Case {
        const char* why;
        long failAt;
        bool complete;
    } cases[] = {
        {"every bunch executed", -1, true},
        {"the list fails to read", 7, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // joinAll has told the service that the run is over, so the flag is cleared before the
        // next case's round.
        svc.done = false;
        runcodes_reset_for_test();
        ListSource src(sizesOf(10, 2));
        src.failAt = c.failAt;
        PDRReaderBRX brx(src, true);
        ExecLog log;
        std::vector<HelperPlan> plans(2);
        RunStreamCapture err(siderr);
        for (int k = 0; k < 2; k++) {
            plans[k].index = k;
            plans[k].log = &log;
            plans[k].fd = addConnection();
            // Helpers may start ahead of the round here: their first requests wait in the socket
            // until a serving thread reads them.
            startHelper(plans[k], 2);
        }
        Inode2DirPathname paths;
        // The round is run by pdrExecute itself, hence no post. It returns 0 even when the list
        // fails to read; the failure shows in the message and the warning code.
        EXPECT_EQ(0, pdrExecute(mainThing, brx, &svc, "", "", nullptr, paths));
        joinAll();
        // Connection numbers come from the size of results, so clearing it makes the next case
        // begin at node0 again.
        results.clear();
        std::string e = err.text();
        EXPECT_EQ(!c.complete, e.find("The policy execution phase did not complete") != std::string::npos) << e;
        if (c.complete) {
            EXPECT_EQ(20u, brx.get_count_cleared());
            EXPECT_EQ(20u, log.runs.size());
        } else {
            EXPECT_EQ(71, get_warn_rc());
            EXPECT_EQ(1u, impact_count(IMPACT_MANY_PDRS_LOST));
            EXPECT_GE(7u, log.runs.size()) << "nothing past the failing record runs";
        }
    }
}

TEST_F(BunchServing, HelperThatDoesNotReadStallsOnlyItsOwnConnection) {
    // The first bunch is far larger than a socket buffer holds.
    std::vector<int> sizes{100};
    for (int i = 0; i < 20; i++) sizes.push_back(1);
    ListSource src(sizes);
    // 100 records of 6000 bytes of padding make more than 600000 bytes, the bound that drainBunch
    // is checked against.
    src.padding = 6000;
    PDRReaderBRX brx(src, true);
    ExecLog log;
    HelperPlan fast;
    fast.index = 1;
    fast.log = &log;
    RawPeer stuck(addConnection());
    fast.fd = addConnection();
    post(brx);
    waitEngaged(2);
    // The fields are kind, done, errors, skipped and slot. This asks for a bunch with no counts to
    // report and, by -1, no slot to acknowledge.
    stuck.send("r:1:0:0:0:-1\n");
    // The other helper must not start until the large bunch is checked out, or it could take that
    // bunch itself. The pause afterwards gives the serving thread time to fill the socket.
    for (int i = 0; i < 5000 && brx.outstandingCount() == 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    startHelper(fast, 2);
    size_t ran = 0;
    for (int i = 0; i < 5000 && ran < 20; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // The helper's threads are still writing to the log, so its size is read under the lock.
        std::lock_guard<std::mutex> g(log.lk);
        ran = log.runs.size();
    }
    EXPECT_EQ(20u, ran) << "the other helper was served while the first bunch waited to be sent";
    EXPECT_GT(stuck.drainBunch(), 600000u);
    // Acknowledges slot 0 with 100 records done and asks for more; the list is used up, so the end
    // marker follows.
    stuck.send("r:1:100:0:0:0\n");
    EXPECT_EQ("!\n", stuck.readRecord());
    // Kind -1 is the final request, which ends the phase for this connection.
    stuck.send("r:-1:0:0:0:-1\n");
    joinAll();
    EXPECT_EQ(0, results[0]);
    EXPECT_EQ(0, results[1]);
    EXPECT_EQ(120u, brx.get_count_cleared());
}

// Reads one bunch (header and records up to the newline of its last).
std::string readBunch(const RawPeer& p) { return p.readRecord(); }

TEST_F(BunchServing, AskingWhenNoneIsLeftWaitsForReissueThenEndMarker) {
    ListSource src({2});
    PDRReaderBRX brx(src, true);
    RunStreamCapture out(sidout);
    RunStreamCapture err(siderr);
    RawPeer a(addConnection());
    RawPeer b(addConnection());
    post(brx);
    waitEngaged(2);
    a.send("r:1:0:0:0:-1\n");
    std::string first = readBunch(a);
    // A bunch opens with its slot number in parentheses, which the helper must name when
    // acknowledging it.
    ASSERT_EQ(0u, first.find("(0)")) << first;
    EXPECT_NE(std::string::npos, first.find('\r')) << "the first record ends with the alternate end of record";
    b.send("r:1:0:0:0:-1\n");
    EXPECT_TRUE(b.silentFor(200)) << "the only bunch is held by the other helper";
    ::shutdown(a.fd, SHUT_RDWR);
    std::string again = readBunch(b);
    // The slot number is part of those bytes, so b acknowledges slot 0 below just as a would have
    // done.
    EXPECT_EQ(first, again) << "the same bytes go out again";
    b.send("r:1:2:0:0:0\n");
    EXPECT_EQ("!\n", b.readRecord());
    b.send("r:-1:0:0:0:-1\n");
    joinAll();
    EXPECT_EQ(71, results[0]);
    EXPECT_EQ(0, results[1]);
    EXPECT_EQ(2u, brx.get_count_cleared());
    EXPECT_NE(std::string::npos, out.text().find("2 work items were recovered"));
}

TEST_F(BunchServing, AcknowledgementOfAnotherConnectionsSlotChangesNothing) {
    ListSource src({1, 1});
    PDRReaderBRX brx(src, true);
    RawPeer a(addConnection());
    RawPeer b(addConnection());
    post(brx);
    waitEngaged(2);
    a.send("r:1:0:0:0:-1\n");
    ASSERT_EQ(0u, readBunch(a).find("(0)"));
    b.send("r:1:1:0:0:0\n");  // slot 0 is a's
    // Only the acknowledgement is ignored. The same line's request for more is still served, with
    // the next bunch in slot 1.
    ASSERT_EQ(0u, readBunch(b).find("(1)"));
    EXPECT_EQ(0u, brx.get_count_cleared());
    EXPECT_EQ(2, brx.outstandingCount());
    // Both acknowledgements go out before either answer is read: while one bunch is still held,
    // the other connection's request waits and would get no end marker.
    b.send("r:1:1:0:0:1\n");
    a.send("r:1:1:0:0:0\n");
    EXPECT_EQ("!\n", a.readRecord());
    EXPECT_EQ("!\n", b.readRecord());
    a.send("r:-1:0:0:0:-1\n");
    b.send("r:-1:0:0:0:-1\n");
    joinAll();
    EXPECT_EQ(0, results[0]);
    EXPECT_EQ(0, results[1]);
    EXPECT_EQ(2u, brx.get_count_cleared());
}

TEST_F(BunchServing, FinalRequestFirstLeavesTheCheckoutUntouched) {
    ListSource src({1, 1});
    PDRReaderBRX brx(src, true);
    RawPeer a(addConnection());
    post(brx);
    waitEngaged(1);
    a.send("r:-1:0:0:0:-1\n");
    joinAll();
    EXPECT_EQ(0, results[0]);
    EXPECT_EQ(nullptr, brx.slotAt(0)) << "no bunch was checked out";
    EXPECT_EQ(0, brx.outstandingCount());
    // The serving thread has shut the connection, so this sees the end of input at once. Bytes
    // sent before the shutdown would still have come out first.
    EXPECT_EQ("", a.readRecord(1000)) << "nothing is sent to a helper that has ended its phase";
}

TEST_F(BunchServing, CountsAddToTheCheckoutsErrors) {
    ListSource src({1});
    PDRReaderBRX brx(src, true);
    RawPeer a(addConnection());
    post(brx);
    waitEngaged(1);
    a.send("r:1:0:0:0:-1\n");
    ASSERT_EQ(0u, readBunch(a).find("(0)"));
    // None done, one error, two skipped: both kinds add to the error count, 1 + 2 = 3, and the sum
    // is not capped by the single record in the bunch.
    a.send("r:1:0:1:2:0\n");
    EXPECT_EQ("!\n", a.readRecord());
    a.send("r:-1:0:0:0:-1\n");
    joinAll();
    EXPECT_EQ(0, results[0]);
    EXPECT_EQ(3u, brx.get_count_errors());
    EXPECT_EQ(9, get_warn_rc());
    EXPECT_EQ(9, get_warn2_rc());
    // The impact is counted once for the bunch, not once per failed record.
    EXPECT_EQ(1u, impact_count(IMPACT_BUNCH_ERRORS));
}

struct BadLine {
    const char* why;
    // A std::string because the overlong case is put together at run time.
    std::string line;
};

TEST_F(BunchServing, BrokenRequestEndsThatHelpersPhase) {
    // Each line breaks one rule only. The overlong one has well-formed numbers, with slot 1 behind
    // 60 zeros, so its length alone makes it bad.
    const BadLine cases[] = {
        {"four numbers", "r:1:0:0:0\n"},
        {"not a request", "Y:\n"},
        {"a negative count", "r:1:-2:0:0:-1\n"},
        {"an unknown kind", "r:5:0:0:0:-1\n"},
        {"a slot below -1", "r:1:0:0:0:-7\n"},
        {"longer than a request may be", "r:1:0:0:0:" + std::string(60, '0') + "1\n"},
        {"trailing text", "r:1:0:0:0:-1 x\n"},
    };
    for (const BadLine& c : cases) {
        SCOPED_TRACE(c.why);
        // Each case is a round of its own on the same service.
        svc.done = false;
        runcodes_reset_for_test();
        results.clear();
        ListSource src({2, 1});
        PDRReaderBRX brx(src, true);
        RunStreamCapture out(sidout);
        RunStreamCapture err(siderr);
        RawPeer a(addConnection());
        post(brx);
        waitEngaged(1);
        // A first, good request holds a bunch when the bad line comes.
        a.send("r:1:0:0:0:-1\n");
        ASSERT_EQ(0u, readBunch(a).find("(0)"));
        a.send(c.line);
        // No final request is sent: the bad line by itself makes the serving thread return.
        joinAll();
        EXPECT_EQ(71, results[0]);
        std::string e = err.text();
        EXPECT_NE(std::string::npos, e.find("unrecognized client response from node0:4000: ")) << e;
        EXPECT_GE(impact_count(IMPACT_SERIOUS), 1u);
        EXPECT_EQ(71, get_warn_rc());
        // The two records are those of the first bunch, held when the bad line came; the second
        // bunch was never handed out.
        EXPECT_NE(std::string::npos, out.text().find("2 work items were recovered"));
        EXPECT_EQ(0u, brx.get_count_cleared());
    }
}

TEST_F(BunchServing, FailingEndMarkerIsReported) {
    // With an empty list the very first request is answered by the end marker, which is then the
    // send that fails.
    ListSource src(std::vector<int>{});
    PDRReaderBRX brx(src, true);
    RunStreamCapture out(sidout);
    RunStreamCapture err(siderr);
    RawPeer a(addConnection(true));
    post(brx);
    waitEngaged(1);
    a.send("r:1:0:0:0:-1\n");
    // Once the list is seen to be done the serving thread is past its last
    // request; then the helper, seeing the end of input, ends its phase.
    for (int i = 0; i < 5000 && brx.final_rc_advice() != 42; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    a.send("r:-1:0:0:0:-1\n");
    joinAll();
    EXPECT_EQ(71, results[0]) << "a failed send is the lost connection";
    std::string e = err.text();
    EXPECT_NE(std::string::npos, e.find("Error on socket writeEOS(node0:4000): Broken pipe")) << e;
    EXPECT_NE(std::string::npos, e.find("[E:71] Error during policy execution")) << e;
    // The recovery message appears even though the connection held no bunch.
    EXPECT_NE(std::string::npos, out.text().find("0 work items were recovered"));
}

TEST_F(BunchServing, EndMarkerToAGoneHelperGivesItsBunchesBack) {
    ListSource src({1});
    PDRReaderBRX brx(src, true);
    RunStreamCapture out(sidout);
    RunStreamCapture err(siderr);
    RawPeer a(addConnection());
    RawPeer b(addConnection());
    post(brx);
    waitEngaged(2);
    // a holds the only bunch and asks again: its serving thread waits for
    // the other connections, and is woken when a goes away.
    a.send("r:1:0:0:0:-1\nr:1:0:0:0:-1\n");
    ASSERT_EQ(0u, readBunch(a).find("(0)"));
    // Gives the serving thread time to read the second request and start waiting before the
    // connection goes away.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ::close(a.fd);
    // Already closed above, so TearDown must not close the number a second time.
    fds.erase(std::find(fds.begin(), fds.end(), a.fd));
    b.send("r:1:0:0:0:-1\n");
    ASSERT_EQ(0u, readBunch(b).find("(0)"));
    b.send("r:1:1:0:0:0\n");
    EXPECT_EQ("!\n", b.readRecord());
    b.send("r:-1:0:0:0:-1\n");
    joinAll();
    EXPECT_EQ(71, results[0]);
    EXPECT_EQ(0, results[1]);
    std::string e = err.text();
    // The waiting check-out is interrupted: no end marker goes to it.
    EXPECT_NE(std::string::npos, e.find("Error on socket fgets(node0:4000): end of input")) << e;
    EXPECT_NE(std::string::npos, out.text().find("(Mtconx_acceptor[1]); 1 work items were recovered"));
    EXPECT_EQ(1u, brx.get_count_cleared());
}

TEST_F(BunchServing, LostConnectionCountsAsRecoverableOnlyWithRobustProtocols) {
    struct Case {
        const char* why;
        bool robust;
        // Expected impact counts. One lost helper counts twice as recoverable with robust
        // protocols, and otherwise once as non-recoverable and once as serious.
        UInt64 recoverable, nonRecoverable, serious;
    } cases[] = {
        {"the run survives a lost helper", true, 2, 0, 0},
        {"a lost helper is the run's loss", false, 0, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        svc.done = false;
        svc.setRobustProtocols(c.robust);
        runcodes_reset_for_test();
        results.clear();
        ListSource src({1});
        PDRReaderBRX brx(src, true);
        RunStreamCapture out(sidout);
        RunStreamCapture err(siderr);
        RawPeer a(addConnection());
        post(brx);
        waitEngaged(1);
        a.send("r:1:0:0:0:-1\n");
        ASSERT_EQ(0u, readBunch(a).find("(0)"));
        ::shutdown(a.fd, SHUT_RDWR);
        joinAll();
        EXPECT_EQ(71, results[0]);
        EXPECT_EQ(c.recoverable, impact_count(IMPACT_HELPER_RECOVERABLE));
        EXPECT_EQ(c.nonRecoverable, impact_count(IMPACT_HELPER_NONRECOVERABLE));
        EXPECT_EQ(c.serious, impact_count(IMPACT_SERIOUS));
    }
}

// ---- the helper's request line ----

class RequestLine : public ::testing::Test {
protected:
    void SetUp() override {
        runcodes_reset_for_test();
        signal(SIGPIPE, SIG_IGN);
        ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
    }
    void TearDown() override {
        ::close(sv[0]);
        // A test that closes this end itself sets it to -1 to prevent a second close.
        if (sv[1] >= 0) ::close(sv[1]);
        runcodes_reset_for_test();
    }
    int sv[2] = {-1, -1};
};

TEST_F(RequestLine, WritesTheFiveNumbersAsOneRecord) {
    ComboListWriter w("", sv[0], "master", '\n', '\r', true, false);
    EXPECT_EQ(0, pdrSendRequest(w, 1, 2, 3, 4, 5));
    EXPECT_EQ(0, pdrSendRequest(w, -1, 0, 0, 0, -1));
    // Both lines are already in the socket's buffer, so the test can write and then read on one
    // thread.
    RawPeer p(sv[1]);
    EXPECT_EQ("r:1:2:3:4:5\n", p.readRecord());
    EXPECT_EQ("r:-1:0:0:0:-1\n", p.readRecord());
}

TEST_F(RequestLine, StreamHoldingAnErrorSendsNothing) {
    ComboListWriter w("", sv[0], "master", '\n', '\r', true, false);
    // Set by hand to stand for an earlier failure; the request must return this same code without
    // writing.
    w.sticky_error = EIO;
    EXPECT_EQ(EIO, pdrSendRequest(w, 1, 0, 0, 0, -1));
    // A short wait is enough, because the call wrote from this thread and its bytes would already
    // be there.
    EXPECT_TRUE(RawPeer(sv[1]).silentFor(20));
}

TEST_F(RequestLine, BrokenPipeIsQuietOnlyWithoutCounts) {
    struct Case {
        const char* why;
        int ok, errors, skipped;
        bool reported;
    } cases[] = {
        {"no counts: the master went away after the phase", 0, 0, 0, false},
        {"counts that are lost", 3, 0, 0, true},
        {"only skipped records", 0, 0, 1, true},
    };
    ::close(sv[1]);
    sv[1] = -1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Each case needs a fresh writer, as one that has failed may keep its error and send
        // nothing more.
        ComboListWriter w("", sv[0], "master", '\n', '\r', true, false);
        RunStreamCapture err(siderr);
        // The caller gets EPIPE in all three cases; the counts decide only whether a message is
        // written.
        EXPECT_EQ(EPIPE, pdrSendRequest(w, 1, c.ok, c.errors, c.skipped, 0));
        std::string e = err.text();
        EXPECT_EQ(c.reported, e.find("Error on socket fputs+fflush(master)") != std::string::npos) << e;
    }
}

}  // namespace
