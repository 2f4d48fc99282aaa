// ctest-label: run
// The distributed walk over socketpairs: the master's walk with the real
// balancing and the serving threads' directory-scan phase in this process,
// and two helper walks in child processes. A few thousand directories: the totals and
// the union of the bucket lists equal a local walk's, every helper takes
// part, and a helper whose connection is closed at its first directory has
// its work recovered (27/371) with the same result.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "classes/basic/runcodes.h"
#include "classes/basic/runctx.h"
#include "platform/libvorq/include/vorq.h"
#include "platform/libvorq/include/vorq_standin.h"
#include "util/run/combolist.h"
#include "util/run/dirscanmaster.h"
#include "util/run/dirscanprotoreader.h"
#include "util/run/dirscanprotowriter.h"
#include "util/run/runsettings.h"
#include "util/run/xservice.h"
#include "util/run/xsserv.h"
#include "util/scan/agentstate.h"
#include "util/scan/dirscan.h"
#include "util/scan/mtdr.h"

namespace {

// A helper's reader that can cut its own connection when the first
// directory arrives, before it has walked or acknowledged anything, or die
// (as a killed process does) once it has visited killAt entries, a
// checkpoint that acknowledges what came so far taken halfway. With
// loseLastLines it dies instead after the first directory that came after
// that checkpoint, two more checkpoints having been taken whose lines are
// lost.
class CuttingSlave : public DirScanSlaveRecvr {
public:
    CuttingSlave(int socket, bool cut, unsigned kill, bool lose = false)
        : fd(socket), cutAtFirst(cut), killAt(kill), loseLastLines(lose) {}
    int recv_el(ThreadThing& self, unsigned long long inode, unsigned long long generation, const char* dirName,
                int seq, char type) override {
        if (cutAtFirst && inode != 0) {
            cut = true;
            ::shutdown(fd, SHUT_RDWR);
            return 71;
        }
        return DirScanSlaveRecvr::recv_el(self, inode, generation, dirName, seq, type);
    }
    void monitor_round(ThreadThing& self, MTDR* visitor) override {
        if (killAt == 0 || !visitor) return;
        unsigned long long seen = __atomic_load_n(&visitor->directories, __ATOMIC_RELAXED) +
                                  __atomic_load_n(&visitor->files, __ATOMIC_RELAXED) +
                                  __atomic_load_n(&visitor->others, __ATOMIC_RELAXED);
        // Once something came from the master since the last one.
        if (loseLastLines && midCheckpoint && received(self)) {
            // Two checkpoints whose lines go out but never arrive, as the
            // last lines of a process killed with unread input are lost to
            // the reset of its connection; then the kill.
            static CodePlace cp("test.lostckpt");
            DirScanProtoWriter nowhere;
            int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
            nowhere.reopen(null, "nowhere", "w", false);
            nowhere.setEOR('\n', '\n');
            // Under the lock the periodic checkpoint reads the writer under.
            scanner->ckptLock.lock(cp, &self);
            agent->writer = &nowhere;
            scanner->ckptLock.unlock(cp, &self);
            for (int k = 0; k < 2; k++) {
                scanner->ckptLock.lock(cp, &self);
                scanner->checkpoint_client(self, *agent);
                scanner->ckptLock.unlock(cp, &self);
                // The master hears nothing more, so sends nothing more: the
                // second one finds what the first acknowledged walked.
                for (int w = 0; k == 0 && w < 2000 && !drained(self); w++)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            raise(SIGKILL);
        }
        if (seen >= killAt && !loseLastLines) raise(SIGKILL);
        if (!midCheckpoint && seen * 2 >= killAt) {
            midCheckpoint = true;
            static CodePlace cp("test.midckpt");
            scanner->ckptLock.lock(cp, &self);
            scanner->checkpoint_client(self, *agent);
            scanner->ckptLock.unlock(cp, &self);
        }
    }
    bool received(ThreadThing& self) {
        static CodePlace cp("test.received");
        scanner->queueLock.lock(cp, &self);
        bool any = scanner->lastLoggedCorr > 0;
        scanner->queueLock.unlock(cp, &self);
        return any;
    }
    bool drained(ThreadThing& self) {
        static CodePlace cp("test.drained");
        scanner->queueLock.lock(cp, &self);
        bool idle = scanner->queued == 0 && scanner->busy <= 0;
        scanner->queueLock.unlock(cp, &self);
        return idle;
    }
    int fd;
    bool cutAtFirst;
    unsigned killAt;
    bool loseLastLines;
    bool midCheckpoint = false;
    std::atomic<bool> cut{false};
};

// A helper process's walk over its end of the connection, woken now and
// then as the periodic monitor would: exit status 3 when it cut its
// connection, 1 when the phase line did not come, else 0.
int helperWalk(int fd, unsigned cid, bool cut, unsigned killAt, bool lose, const char* root) {
    ThreadThing self("helper", static_cast<int>(cid));
    DirScan scan;
    CuttingSlave reader(fd, cut, killAt, lose);
    reader.reopen(fd, "to-master", "r", false);
    reader.setEOR('\n', '\n');
    DirScanProtoWriter writer;
    writer.reopen(fd, "to-master", "w", false);
    writer.setEOR('\n', '\n');
    // The phase line first, as the helper's phase loop reads it.
    char line[16];
    if (!fgets(line, sizeof line, reader.stream()) || std::string(line) != "D:\n") return 1;
    std::atomic<bool> ticking{true};
    std::thread ticker([&] {
        while (ticking.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            scan.hookfun();
        }
    });
    scan.dirWalkClient(self, 1, cid, root, reader, writer);
    ticking = false;
    ticker.join();
    fflush(stdout);
    fflush(stderr);
    return reader.cut.load() ? 3 : 0;
}

// The master's end of every helper connection: when the walk posts its
// master, one serving thread per helper runs the directory-scan phase.
class PairService : public XService {
public:
    explicit PairService(const std::vector<int>& fds) : masterFds(fds) {}
    ~PairService() override { join(); }
    void postDirScan(ThreadThing& self, DirScanMaster* m) override {
        XService::postDirScan(self, m);
        for (size_t k = 0; k < masterFds.size(); k++) threads.emplace_back([this, k] { serveOne(k); });
    }
    void join() {
        for (std::thread& t : threads) t.join();
        threads.clear();
    }
    void serveOne(size_t k) {
        int number = static_cast<int>(k) + 1;
        XsServConn c(masterFds[k], number);
        c.name = ("helper" + std::to_string(number)).c_str();
        c.in.reopen(masterFds[k], c.name.c_str(), "r", false);
        c.in.setSpec(escbadsubNone);
        c.in.setEOR('\n', '\r');
        c.in.setLock(&c.inLock);
        c.out = new ComboListWriter(masterFds[k], c.name.c_str(), escbadsubNone);
        c.out->setEOR('\n', '\r');
        c.out->setFlushEachRecord(true);
        results[k] = servDirScanPhase(c.tt, c);
        // The helper's own end comes once its peer has gone.
        ::shutdown(masterFds[k], SHUT_RDWR);
        c.out->close();
        delete c.out;
        c.out = nullptr;
        c.in.close();
    }
    std::vector<int> masterFds;
    std::vector<std::thread> threads;
    int results[2] = {-9, -9};
};

// Counts, from the bucket lists, of one walk.
struct Totals {
    unsigned long long dirs = 0, files = 0, others = 0, errors = 0;
};

class DistributedWalk : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/dswalkXXXXXX";
        ASSERT_NE(nullptr, mkdtemp(tmpl));
        T = tmpl;
        fs = T + "/fs";
        ASSERT_EQ(0, mkdir(fs.c_str(), 0755));
        ASSERT_EQ(0, mkdir((T + "/sd").c_str(), 0755));
        ASSERT_EQ(0, mkdir((T + "/sh").c_str(), 0755));
        ASSERT_EQ(0, mkdir((T + "/sh/qz_tmp").c_str(), 0755));
        ASSERT_EQ(0, mkdir((T + "/local").c_str(), 0755));
        // 12 x 12 x 16 leaf directories with a file each, a link and an
        // empty directory: a few thousand directories.
        std::string mk = "cd '" + fs + "' && mkdir -p d{0..11}/e{0..11}/f{0..15} empty && touch d{0..11}/e{0..11}/f{0..15}/x" +
                         " && ln -s x d0/e0/f0/l";
        ASSERT_EQ(0, system(("bash -c \"" + mk + "\"").c_str()));
        {
            std::ofstream c(T + "/sd/vorq.conf");
            c << "fs fs1\n  mount " << fs << "\n  pool system id 0 block-size 256K size 10G used 1G\n";
        }
        setenv("VORQ_STANDIN_DIR", (T + "/sd").c_str(), 1);
        build_escape_specs(nullptr, nullptr, nullptr);
        prq = T + "/sh/qz_tmp/PRQ.";
        pil = T + "/sh/qz_tmp/PIL.";
        qspill = T + "/qspill";
        useQSpillName = qspill.c_str();
        oldPRQ = usePRQname;
        oldPIL = usePILname;
        usePRQname = prq.c_str();
        usePILname = pil.c_str();
        nThreads = 2;
        iscanMBuckets = 4;
        iscanLBits = 14;
        inodeNumMask = ~0ULL;
        useMaxdepth = -2;
        periSecs = 30;  // one checkpoint at the start of each helper's walk
        qRecovery = true;
        verbflags = 1;
        signal(SIGPIPE, SIG_IGN);
        runcodes_reset_for_test();
    }
    void TearDown() override {
        usePRQname = oldPRQ;
        usePILname = oldPIL;
        sidout = nullptr;
        siderr = nullptr;
        verbflags = 0;
        vorq_standin_reload();
        runcodes_reset_for_test();
        ASSERT_EQ(0, system(("rm -rf '" + T + "'").c_str()));
    }
    void prepare(MTDR& v) {
        struct stat st;
        ASSERT_EQ(0, vorq_stat(fs.c_str(), &st));
        v.rootDev = st.st_dev;
    }
    // The records of every file matching prefix*, padding left out, sorted
    // and without repeats.
    static std::vector<std::string> records(const std::string& dir, const std::string& start) {
        std::set<std::string> out;
        std::string cmd = "ls '" + dir + "'";
        FILE* p = popen(cmd.c_str(), "r");
        char name[4096];
        std::vector<std::string> files;
        while (p && fgets(name, sizeof name, p)) {
            std::string n(name);
            n.pop_back();
            if (n.compare(0, start.size(), start) == 0) files.push_back(dir + "/" + n);
        }
        if (p) pclose(p);
        for (const std::string& f : files) {
            std::ifstream in(f);
            for (std::string l; std::getline(in, l);)
                if (!l.empty() && l[0] != '#') out.insert(l);
        }
        return {out.begin(), out.end()};
    }
    Totals localWalk() {
        MTDR* v = DirScan::SAMFactory(fs.c_str(), (T + "/local/PIL.").c_str(), true, escbadsubSort, 4, 14, 1, 0);
        prepare(*v);
        ThreadThing self("local", 0);
        DirScan ds;
        EXPECT_EQ(0, ds.dirInodeWalk(self, v));
        v->close(0);
        Totals t{v->directories, v->files, v->others, v->skipped};
        delete v;
        return t;
    }
    // The master and two helpers; cut: the helper that closes its
    // connection at its first directory (0: none). The master's output and
    // error text.
    // The helpers, each a process of its own (a helper's walk owns the
    // process-wide periodic hook); cut: the one that closes its connection
    // at its first directory (0: none). Forked while this process runs one
    // thread and before it first asks the file system, whose fork gate
    // the children then set up afresh.
    void startHelpers(unsigned cut, unsigned killAt = 0, bool loseLastLines = false) {
        cutAt = cut;
        killedAt = killAt;
        for (auto& p : pairs) ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, p));
        for (unsigned h = 0; h < 2; h++) {
            fflush(stdout);
            fflush(stderr);
            pids[h] = fork();
            if (pids[h] == 0) {
                for (auto& p : pairs) close(p[0]);
                if (h == 0) close(pairs[1][1]);
                _exit(helperWalk(pairs[h][1], h + 1, cut == h + 1 && killAt == 0, cut == h + 1 ? killAt : 0,
                                 loseLastLines, fs.c_str()));
            }
            ASSERT_GT(pids[h], 0);
            close(pairs[h][1]);
        }
    }
    // The master's walk with the helpers started before: its totals, its
    // output and error text, and which helpers cut their connection.
    int distributedWalk(Totals& t, std::string& out, std::string& err, bool cutHappened[2]) {
        unsigned cut = cutAt;
        std::vector<int> masterFds = {pairs[0][0], pairs[1][0]};
        char* outText = nullptr;
        char* errText = nullptr;
        size_t outLen = 0, errLen = 0;
        FILE* o = open_memstream(&outText, &outLen);
        FILE* e = open_memstream(&errText, &errLen);
        sidout = o;
        siderr = e;

        // Stands in for the periodic monitor: the master's walk is woken
        // now and then.
        DirScan master;
        std::atomic<bool> ticking{true};
        std::thread ticker([&] {
            while (ticking.load()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                master.hookfun();
            }
        });

        int rc;
        std::vector<std::unique_ptr<AgentState>> helperAgents;
        {
            PairService service(masterFds);
            SimpleMTDR v(fs.c_str());
            prepare(v);
            ThreadThing self("master", 0);
            rc = master.dirWalkMaster(self, &service, 1, 0, &v, nullptr);
            service.join();
            for (unsigned h = 0; h < 2; h++) {
                int st = -1;
                while (waitpid(pids[h], &st, 0) < 0 && errno == EINTR) {
                }
                bool killed = killedAt > 0 && cut == h + 1;
                // One to kill that never reached its count ended as usual.
                if (killed)
                    EXPECT_TRUE((WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL) ||
                                (WIFEXITED(st) && WEXITSTATUS(st) == 0))
                        << "helper " << h + 1;
                else
                    EXPECT_TRUE(WIFEXITED(st)) << "helper " << h + 1;
                cutHappened[h] = killed ? WIFSIGNALED(st) : WIFEXITED(st) && WEXITSTATUS(st) == 3;
            }
            // The one to kill that did not reach its count is a helper like the
            // other.
            if (killedAt > 0 && cut > 0 && !cutHappened[cut - 1]) cut = 0;
            ticking = false;
            ticker.join();
            DirScanMaster* m = master.master;
            t = Totals{m->directories, m->files, m->others, m->errors};
            // Every helper served to the end unless its connection was cut. A
            // helper may have walked nothing: on a busy machine one that joins
            // once the others have taken the work finds none left.
            for (AgentState* a : m->agents) {
                if (a->clientId == 0) continue;
                EXPECT_EQ(a->clientId == cut, a->lost) << "helper " << a->clientId;
            }
            EXPECT_EQ(3u, m->agents.size());
            // The helpers' agents, which a run frees at its exit.
            for (AgentState* a : m->agents)
                if (a != master.ownAgent) helperAgents.emplace_back(a);
            // A cut connection ends its read loop with an error, never the regular end.
            for (int k = 0; k < 2; k++) {
                if (cut == static_cast<unsigned>(k) + 1)
                    EXPECT_NE(42, service.results[k]);
                else
                    EXPECT_EQ(42, service.results[k]);
            }
        }
        for (auto& p : pairs) close(p[0]);
        sidout = nullptr;
        siderr = nullptr;
        fclose(o);
        fclose(e);
        out.assign(outText, outLen);
        err.assign(errText, errLen);
        free(outText);
        free(errText);
        return rc;
    }
    std::string T, fs, prq, pil, qspill;
    const char* oldPRQ = nullptr;
    const char* oldPIL = nullptr;
    int pairs[2][2] = {{-1, -1}, {-1, -1}};
    pid_t pids[2] = {-1, -1};
    unsigned cutAt = 0;
    unsigned killedAt = 0;
    void killedMidWalk(unsigned killAt, bool lostLines);
};

std::string summary(const Totals& t) {
    return "[I] Directories scan: " + std::to_string(t.files) + " files, " + std::to_string(t.dirs) +
           " directories, " + std::to_string(t.others) + " other objects, " + std::to_string(t.errors) +
           " 'skipped' files and/or errors.\n";
}

TEST_F(DistributedWalk, TwoHelpersGiveTheLocalWalksTotalsAndLists) {
    startHelpers(0);
    Totals local = localWalk();
    ASSERT_GT(local.dirs, 2000u);
    Totals t;
    std::string out, err;
    bool cut[2];
    ASSERT_EQ(0, distributedWalk(t, out, err, cut)) << err;
    EXPECT_EQ(local.dirs, t.dirs);
    EXPECT_EQ(local.files, t.files);
    EXPECT_EQ(local.others, t.others);
    EXPECT_NE(std::string::npos, out.find(summary(local))) << out;
    EXPECT_EQ(std::string::npos, err.find("directory traversal")) << err;
    EXPECT_EQ(records(T + "/local", "PIL."), records(T + "/sh/qz_tmp", "PIL."));
}

TEST_F(DistributedWalk, AHelperCutAtItsFirstDirectoryIsRecoveredWithTheSameResult) {
    startHelpers(2);
    Totals local = localWalk();
    Totals t;
    std::string out, err;
    bool cut[2];
    ASSERT_EQ(0, distributedWalk(t, out, err, cut)) << err;
    ASSERT_TRUE(cut[1]) << "helper 2 received a directory";
    EXPECT_NE(std::string::npos, err.find("[I] An error occurred during directory traversal on node helper2 (serv[2]), "
                                          "but all work items were recovered.\n"))
        << err;
    EXPECT_EQ(local.dirs, t.dirs);
    EXPECT_EQ(local.files, t.files);
    EXPECT_EQ(local.others, t.others);
    EXPECT_NE(std::string::npos, out.find(summary(local))) << out;
    // Walked twice or not, every entry is there once the lists are merged.
    EXPECT_EQ(records(T + "/local", "PIL."), records(T + "/sh/qz_tmp", "PIL."));
    EXPECT_EQ(0, get_fatal_rc());
}

// Killed once it has visited killAt entries, a checkpoint having
// acknowledged what it had at half of them: what it finished before that
// checkpoint's pending place counts once, the rest is walked again and
// counted by the others. With lostLines it is killed once a directory came
// after that checkpoint, two more checkpoints having been taken whose lines
// never reached the master: those checkpoints, not the lost lines, say
// what it had, so nothing it counted in them is walked again.
void DistributedWalk::killedMidWalk(unsigned killAt, bool lostLines) {
    startHelpers(2, killAt, lostLines);
    Totals local = localWalk();
    // One reader on the master (the forked helpers keep two): the helpers
    // get the larger part, so the one to kill reaches its count.
    nThreads = 1;
    Totals t;
    std::string out, err;
    bool cut[2];
    ASSERT_EQ(0, distributedWalk(t, out, err, cut)) << err;
    EXPECT_EQ(local.dirs, t.dirs);
    EXPECT_EQ(local.files, t.files);
    EXPECT_EQ(local.others, t.others);
    EXPECT_EQ(local.errors, t.errors);
    EXPECT_NE(std::string::npos, out.find(summary(local))) << out;
    EXPECT_EQ(records(T + "/local", "PIL."), records(T + "/sh/qz_tmp", "PIL."));
    EXPECT_EQ(0, get_fatal_rc());
    if (!cut[1]) GTEST_SKIP() << "helper 2 got fewer than " << killAt << " entries to visit on a busy machine";
    EXPECT_NE(std::string::npos, err.find("but all work items were recovered.\n")) << err;
}

TEST_F(DistributedWalk, AHelperKilledMidWalkAfterACheckpointGivesTheLocalWalksTotals) { killedMidWalk(40, false); }

TEST_F(DistributedWalk, AHelperKilledAfterCheckpointsWhoseLinesWereLostGivesTheLocalWalksTotals) {
    killedMidWalk(10, true);
}

}  // namespace
