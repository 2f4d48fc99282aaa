// ctest-label: run run.xs standin
// The helper side against a master played by the test over loopback: the
// helper inside the master's process opens one connection and announces
// nothing; the forked local helper lives in a process group of its own and
// its exit removes none of the master's files; the request reporter's
// "r:" lines, and a broken connection that passes quietly only without counts.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "classes/basic/runctx.h"
#include "util/cand/pdrfilelist.h"
#include "util/cand/simplelist.h"
#include "util/run/authproto.h"
#include "util/run/combolist.h"
#include "util/run/laundry.h"
#include "util/run/runlocate.h"
#include "util/run/runsettings.h"
#include "util/run/runsignals.h"
#include "util/run/xsclient.h"
#include "util/run/vqbsmaster.h"
#include "util/run/xservice.h"
#include "util/run/xsproto.h"
#include "util/scan/iscanmulti.h"
#include "util/scan/migpolicy.h"
#include "util/scan/poolmodel.h"
#include "util/workfile.h"

namespace {

const char* kSecret = "test run secret";
const UInt64 kEvalTime = 1700000000;

// A program of the build, next to this test.
std::string binPath(const char* name) {
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string dir = n > 0 ? std::string(self, size_t(n)) : std::string();
    return dir.substr(0, dir.rfind('/') + 1) + name;
}

// A stand-in file system with one pool, and a listening socket on loopback.
class HelperSide : public ::testing::Test {
protected:
    // The stand-in reads its configuration once per process: one file
    // system for the whole suite.
    static void SetUpTestSuite() {
        signal(SIGPIPE, SIG_IGN);
        build_escape_specs(nullptr, nullptr, nullptr);
        char tmpl[] = "/tmp/xsclientXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        fs = dir + "/fs";
        ASSERT_EQ(mkdir(fs.c_str(), 0700), 0);
        ASSERT_EQ(mkdir((dir + "/sd").c_str(), 0700), 0);
        FILE* conf = fopen((dir + "/sd/vorq.conf").c_str(), "w");
        ASSERT_NE(conf, nullptr);
        fprintf(conf, "fs fs1\n  mount %s\n  pool system id 0 block-size 256K size 10G used 1G\n", fs.c_str());
        fclose(conf);
        setenv("VORQ_STANDIN_DIR", (dir + "/sd").c_str(), 1);
        fcString p, f, s;
        ASSERT_EQ(locate_vorq_path_or_device(p, f, s, rootInode, fs.c_str(), nullptr, false, nullptr, nullptr,
                                             nullptr, nullptr),
                  0);
    }
    static void TearDownTestSuite() {
        std::string cmd = "rm -rf '" + dir + "'";
        if (system(cmd.c_str()) != 0) fprintf(stderr, "cannot remove %s\n", dir.c_str());
    }
    void SetUp() override {
        listener = socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_GE(listener, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ASSERT_EQ(listen(listener, 8), 0);
        socklen_t len = sizeof a;
        getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    void TearDown() override {
        if (listener >= 0) close(listener);
    }

    // Accepts one connection within a minute (a bound for a loaded machine);
    // -1 when none came.
    int acceptOne(int waitMs = 60000) {
        pollfd p{listener, POLLIN, 0};
        if (poll(&p, 1, waitMs) != 1) return -1;
        return accept(listener, nullptr, nullptr);
    }

    // The master's end of one connection.
    struct Conn {
        explicit Conn(int f) : fd(f) {
            in.reopen(fd, "helper", "r", false);
            out.reopen(fd, "helper", "w", false);
        }
        ~Conn() {
            in.close(nullptr);
            out.close(nullptr);
            close(fd);
        }
        std::string line() {
            char buf[512];
            return in.fgets(buf, sizeof buf) ? buf : "";
        }
        void send(const fcString& s) {
            out.fputs(s.c_str(), true);
            out.flush();
        }
        int fd;
        WorkFile in, out;
    };

    // Greeting, proofs, parameters and policy, up to the first "Y:".
    void driveToReady(Conn& c, AuthState& auth, const char* greeting, int index, const char* policy,
                      UInt32 flags = 0, UInt32 buckets = 0) {
        EXPECT_EQ(c.line(), greeting);
        ASSERT_TRUE(auth.authproto(c.fd, c.in, c.out));
        XsParams p;
        p.masterPid = static_cast<UInt32>(getpid());
        p.serveIndex = static_cast<UInt32>(index);
        p.flags = flags;
        p.mBuckets = buckets;
        p.rootInode = rootInode;
        p.path = fs.c_str();
        p.fsName = "fs1";
        fcString line;
        xsEncodeParams(p, line);
        c.send(line);
        xsEncodePolicy(kEvalTime, policy, static_cast<int>(strlen(policy)), line);
        c.send(line);
        EXPECT_EQ(c.line(), "Y:\n");
    }
    // The same, then "T:" and the exit line, as the master ends a helper.
    void driveToEnd(Conn& c, AuthState& auth, const char* greeting, int index, UInt32 flags = 0,
                    UInt32 buckets = 0) {
        driveToReady(c, auth, greeting, index, "RULE 'd' DELETE WHERE NAME LIKE 'nothing%'", flags, buckets);
        c.send(fcString("T:\n"));
        EXPECT_EQ(c.line(), "X:0\n");
    }

    static std::string dir, fs;
    static unsigned long long rootInode;
    int listener = -1;
    int port = 0;
};

std::string HelperSide::dir;
std::string HelperSide::fs;
unsigned long long HelperSide::rootInode = 0;

TEST_F(HelperSide, InProcessHelperOpensOneConnectionAndAnnouncesNothing) {
    XService master(port, false, false, "", kSecret, XService::commandRevision);
    std::thread helper([&] { XService::local_client(&master); });
    int fd = acceptOne();
    ASSERT_GE(fd, 0);
    {
        Conn c(fd);
        AuthState auth(kSecret);
        // Run flags and bucket settings that a helper process adopts.
        driveToEnd(c, auth, "wqmig-clnt:421\n", 4, XS_FLAG_ARCHIVING | XS_FLAG_ISCAN_BY_NUMBER, 777);
        // Nothing after the exit line.
        EXPECT_EQ(c.line(), "");
    }
    helper.join();
    EXPECT_EQ(acceptOne(300), -1) << "a second connection was opened";
    // In the master's process they are the master's own settings already.
    EXPECT_FALSE(xArchiving);
    EXPECT_FALSE(iScanByNumber);
    EXPECT_NE(iscanMBuckets, 777);
}

TEST_F(HelperSide, InodeScanPhaseAnswersTheMastersListServer) {
    // A tree, its inode-name list as the master sorts it, and the
    // candidates of a one-node evaluation.
    for (const char* d : {"/d1", "/d2"}) mkdir((fs + d).c_str(), 0700);
    for (int i = 0; i < 40; i++) {
        std::string f = fs + (i % 2 ? "/d1/f" : "/d2/t") + std::to_string(i) + (i % 3 ? ".tmp" : ".dat");
        FILE* w = fopen(f.c_str(), "w");
        ASSERT_NE(w, nullptr);
        fputs("data\n", w);
        fclose(w);
    }
    const char* policy = "RULE 'el' EXTERNAL LIST 'all' EXEC ''\n"
                         "RULE 'd' DELETE WHERE NAME LIKE '%.tmp' AND PATH_NAME LIKE '%/d1/%'\n"
                         "RULE 'l' LIST 'all' WHERE NAME LIKE '%.dat'\n";
    std::string list = dir + "/list", single = dir + "/single", pol = dir + "/p", got = dir + "/got";
    FILE* pf = fopen(pol.c_str(), "w");
    ASSERT_NE(pf, nullptr);
    fputs(policy, pf);
    fclose(pf);
    std::string wqdev = binPath("wqdev");
    ASSERT_EQ(system(("'" + wqdev + "' scan walk '" + fs + "' --inodelist '" + list + "' >/dev/null 2>&1 && " +
                      "LC_ALL=C sort -o '" + list + "' '" + list + "' && '" + wqdev + "' policy eval '" + fs +
                      "' -P '" + pol + "' --out '" + single + "' >/dev/null 2>&1")
                         .c_str()),
              0);

    XService master(port, false, false, "", kSecret, XService::commandRevision);
    std::thread helper([&] { XService::local_client(&master); });
    int fd = acceptOne();
    ASSERT_GE(fd, 0);
    unsigned long long sent = 0, done = 0;
    {
        Conn c(fd);
        AuthState auth(kSecret);
        driveToReady(c, auth, "wqmig-clnt:421\n", 1, policy);
        c.send(fcString("I:\n"));
        // The master's side of the phase: the list served in bunches, the
        // candidate records read back into the master's list.
        ThreadThing self("serving");
        ComboListWriter conn(fd, "helper1", escbadsubList);
        c.in.setSpecAndEOR(escbadsubList);
        c.in.setEOR(escbadsubList[1], '\r');
        PDRFileListReader records(c.in);
        PDRFileListWriter out(fs.c_str(), got.c_str(), escbadsubList, false, true, "w", false);
        PoolMap pools;
        ASSERT_EQ(populatePoolMap(pools, fs.c_str()), 0);
        MigPolicyMTDR v(fs.c_str(), policy, "-", static_cast<long>(kEvalTime), pools, 0, nullptr, false, false,
                        false);
        SimpFileListReader served(list.c_str(), escbadsubSort, false, false);
        MutexThing outLock("out");
        IscanMulti im(&records, &out, &outLock, &v, &self, 0);
        int rc = im.serv2(conn, served);
        EXPECT_TRUE(rc == 0 || rc == 42) << rc;
        sent = im.sent;
        done = im.done;
        out.WorkFile::close(nullptr);
        c.in.setEOR('\n', '\n');
        EXPECT_EQ(c.line(), "Y:\n");
        c.send(fcString("T:\n"));
        EXPECT_EQ(c.line(), "X:0\n");
        conn.WorkFile::close(nullptr);
    }
    helper.join();
    EXPECT_GT(sent, 40u);
    EXPECT_EQ(sent, done);
    // The master's list holds what one node chooses.
    EXPECT_EQ(system(("LC_ALL=C sort -o '" + got + "' '" + got + "' && LC_ALL=C sort -o '" + single + "' '" + single +
                      "' && cmp -s '" + got + "' '" + single + "'")
                         .c_str()),
              0);
    struct stat sb;
    ASSERT_EQ(stat(single.c_str(), &sb), 0);
    EXPECT_GT(sb.st_size, 0);
}

// Waits up to limitSecs for child pid to end: its id, or 0 when it still
// runs. A child that ends at once is seen at once; the bound is only for a
// machine under heavy load, where a sanitizer build's child may need long.
pid_t waitForExit(pid_t pid, int& st, int limitSecs) {
    struct timespec start, now;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        pid_t got = waitpid(pid, &st, WNOHANG);
        if (got != 0) return got;
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (now.tv_sec - start.tv_sec >= limitSecs) return 0;
        usleep(20000);
    }
}

// The signal lines of a process's status and what each of its threads is
// waiting in, to show where a child that ignores a signal is stuck.
std::string signalState(pid_t pid) {
    std::string text;
    std::string base = "/proc/" + std::to_string(pid);
    if (FILE* f = fopen((base + "/status").c_str(), "r")) {
        char line[256];
        while (fgets(line, sizeof line, f))
            if (strncmp(line, "Sig", 3) == 0 || strncmp(line, "Shd", 3) == 0 || strncmp(line, "Threads", 7) == 0)
                text += line;
        fclose(f);
    }
    std::string cmd = "for t in " + base + "/task/*; do printf '%s %s ' \"${t##*/}\" \"$(cat $t/comm)\"; cat $t/wchan; echo; done";
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char line[256];
        while (fgets(line, sizeof line, p)) text += line;
        pclose(p);
    }
    return text;
}

// Removes its file when cleaned; with doNotWash it keeps it.
class FileCleanup : public Cleanable2 {
public:
    explicit FileCleanup(std::string p) : path(std::move(p)) {}
    int cleanup() override {
        if (wash) ::unlink(path.c_str());
        return 0;
    }
    void doNotWash() override { wash = false; }
    std::string path;
    bool wash = true;
};

TEST_F(HelperSide, ForkedHelperHasItsOwnGroupAndRemovesNoneOfTheMastersFiles) {
    std::string kept = dir + "/masters-file";
    FILE* f = fopen(kept.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fclose(f);
    FileCleanup* mine = new FileCleanup(kept);
    laundry += mine;
    // As in the program, a process's exit runs its clean-up list: the
    // child's too, unless it dropped the master's objects.
    static bool once = false;
    if (!once) {
        once = true;
        atexit([] { laundry.cleanAll(); });
    }

    XService master(port, false, false, "", kSecret, XService::commandRevision);
    ThreadThing tt("forking");
    pid_t pid = master.fork_local_client(tt);
    ASSERT_GT(pid, 0);
    int cmdFd = acceptOne();
    int msgFd = acceptOne();
    ASSERT_GE(cmdFd, 0);
    ASSERT_GE(msgFd, 0);
    {
        Conn cmd(cmdFd), msg(msgFd);
        AuthState auth(kSecret);
        EXPECT_EQ(msg.line(), "wqmig-cmsg:188\n");
        ASSERT_TRUE(auth.authproto(msg.fd, msg.in, msg.out));
        // The child leads a process group of its own.
        EXPECT_EQ(getpgid(pid), pid);
        EXPECT_NE(getpgid(pid), getpgrp());
        driveToEnd(cmd, auth, "wqmig-clnt:421\n", 2);
        // Its announcement came over the message connection.
        EXPECT_EQ(msg.line(), "<2>\n");
    }
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    EXPECT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 0);
    struct stat sb;
    EXPECT_EQ(stat(kept.c_str(), &sb), 0) << "the helper's exit removed the master's file";
    // The parent's own list still holds its object.
    EXPECT_NE(mine->registryLock, nullptr);
    mine->remove();
    delete mine;
}

TEST_F(HelperSide, ForkedHelperHasASignalThreadOfItsOwn) {
    // The run's signals go to its signal thread; fork copies only the
    // calling thread, so without a thread of its own the child would leave
    // SIGTERM blocked and pending for ever.
    runInstallSignals();
    XService master(port, false, false, "", kSecret, XService::commandRevision);
    ThreadThing tt("forking");
    pid_t pid = master.fork_local_client(tt);
    ASSERT_GT(pid, 0);
    // The fork stopped the parent's signal thread for a moment: it runs again.
    auto diagnosing = [] { return __atomic_load_n(&diagnose, __ATOMIC_SEQ_CST); };
    __atomic_store_n(&diagnose, false, __ATOMIC_SEQ_CST);
    kill(getpid(), SIGQUIT);
    for (int i = 0; i < 3000 && !diagnosing(); i++) usleep(20000);
    EXPECT_TRUE(diagnosing()) << "the parent's signal thread did not come back after the fork";
    __atomic_store_n(&diagnose, false, __ATOMIC_SEQ_CST);
    int cmdFd = acceptOne();
    int msgFd = acceptOne();
    ASSERT_GE(cmdFd, 0);
    ASSERT_GE(msgFd, 0);
    Conn cmd(cmdFd), msg(msgFd);
    AuthState auth(kSecret);
    EXPECT_EQ(msg.line(), "wqmig-cmsg:188\n");
    ASSERT_TRUE(auth.authproto(msg.fd, msg.in, msg.out));
    EXPECT_EQ(cmd.line(), "wqmig-clnt:421\n");
    ASSERT_TRUE(auth.authproto(cmd.fd, cmd.in, cmd.out));
    // The helper now waits for its parameters.
    kill(pid, SIGTERM);
    int st = 0;
    pid_t got = waitForExit(pid, st, 120);
    if (got == 0) {
        std::string where = signalState(pid);
        kill(pid, SIGKILL);
        waitpid(pid, &st, 0);
        FAIL() << "the forked helper did not take SIGTERM within two minutes\n" << where;
    }
    EXPECT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 4);
}

TEST(BadCommandLine, FindsTheMasterOnlyWithHelperModeAnAddressAndAPort) {
    struct Case {
        std::vector<std::string> words;
        bool found;
        const char* master;
        int port;
        bool secretIn;
    } cases[] = {
        {{"/fs", "--bogus", "-W", "-X", "10.0.0.1", "-x", "4000", "-Y"}, true, "10.0.0.1", 4000, true},
        {{"/fs", "-W", "-Xmaster", "-x4000-4010"}, true, "master", 4000, false},
        {{"/fs", "--run-as-helper", "-X", "m", "-x", "1", "--secret-stdin"}, true, "m", 1, true},
        {{"/fs", "-X", "m", "-x", "4000"}, false, nullptr, 0, false},  // not a helper
        {{"/fs", "-W", "-x", "4000"}, false, nullptr, 0, false},       // no master
        {{"/fs", "-W", "-X", "m", "-x", "0"}, false, nullptr, 0, false},
        {{"/fs", "-W", "-X", "m", "-x", "70000"}, false, nullptr, 0, false},
        {{"/fs", "-W", "-X", "m", "-x", "port"}, false, nullptr, 0, false},
        {{"/fs", "-W", "-X", "m", "-x"}, false, nullptr, 0, false},  // a value missing at the end
        {{"/fs", "-W", "-X", "", "-x", "4000"}, false, nullptr, 0, false},
    };
    for (const Case& c : cases) {
        std::vector<std::string> words = c.words;
        std::vector<char*> argv{const_cast<char*>("wqapolicy")};
        for (std::string& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        const char* master = nullptr;
        int port = -1;
        bool secretIn = false;
        bool found = xsBadCommandLineMaster(static_cast<int>(argv.size()) - 1, argv.data(), master, port, secretIn);
        std::string what = c.words.size() > 2 ? c.words[2] : "";
        EXPECT_EQ(found, c.found) << what;
        if (!found || !c.found) continue;
        EXPECT_STREQ(master, c.master) << what;
        EXPECT_EQ(port, c.port) << what;
        EXPECT_EQ(secretIn, c.secretIn) << what;
    }
}

TEST(ClientRequestReport, WritesRequestLinesAndPassesABrokenConnectionOnlyWithoutCounts) {
    signal(SIGPIPE, SIG_IGN);
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    WorkFile out;
    out.reopen(sv[0], "master", "w", false);
    out.setEOR('\n', '\r');
    out.setFlushEachRecord(true);
    XService::clientiRequestReport report(out);
    EXPECT_EQ(report.request(1, 2, 3, 4, 5), 0);
    EXPECT_EQ(report.request(-1, 0, 0, 0, -1), 0);
    char buf[64] = {};
    ssize_t n = read(sv[1], buf, sizeof buf - 1);
    EXPECT_EQ(std::string(buf, n > 0 ? size_t(n) : 0), "r:1:2:3:4:5\nr:-1:0:0:0:-1\n");
    close(sv[1]);
    out.close(nullptr);
    close(sv[0]);

    // The peer gone: silent for a request without counts, reported otherwise.
    struct Case {
        int ok, errors, skipped;
        bool reported;
    } cases[] = {{0, 0, 0, false}, {5, 1, 0, true}, {0, 0, 2, true}};
    for (const Case& c : cases) {
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        close(sv[1]);
        WorkFile w;
        w.reopen(sv[0], "master", "w", false);
        w.setFlushEachRecord(true);
        XService::clientiRequestReport r(w);
        FILE* errs = tmpfile();
        ASSERT_NE(errs, nullptr);
        FILE* savedErr = siderr;
        siderr = errs;
        int rc = r.request(0, c.ok, c.errors, c.skipped, 7);
        siderr = savedErr;
        EXPECT_EQ(rc, EPIPE);
        fflush(errs);
        EXPECT_EQ(ftell(errs) > 0, c.reported) << "counts " << c.ok << " " << c.errors << " " << c.skipped;
        fclose(errs);
        w.close(nullptr);
        close(sv[0]);
    }
}

}  // namespace

// The slip phase of the helper inside the master's process, served by a
// master slip state over the command connection. A line the helper cannot
// read, sent once its workers have asked: its command streams do not end
// the process, so the reader's failure must release the workers and end the
// phase with the reader's error.
TEST_F(HelperSide, SlipPhaseOfTheInProcessHelper) {
    struct Case {
        const char* name;
        bool broken;
        const char* exitLine;
    } cases[] = {
        {"test slips answered, then the end", false, "X:0\n"},
        {"a broken master line ends the phase with 71", true, "X:71\n"},
    };
    Int32 savedThreads = iscanThreads;
    iscanThreads = 3;
    // The helper in this process makes its slips from the process's registry.
    VqbsTester::registr(globalVQBSRegistrar);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        XService master(port, false, false, "", kSecret, XService::commandRevision);
        std::thread helper([&] { XService::local_client(&master); });
        int fd = acceptOne();
        ASSERT_GE(fd, 0);
        {
            Conn c(fd);
            AuthState auth(kSecret);
            driveToReady(c, auth, "wqmig-clnt:421\n", 2, "RULE 'd' DELETE WHERE NAME LIKE 'nothing%'");
            // The serving thread's streams: newline ends a record, the
            // writer flushes each one.
            c.in.setEOR('\n', '\r');
            c.out.setEOR('\n', '\r');
            c.out.setFlushEachRecord(true);
            VQBSMasterState state(true);
            VQBSMasterRecvr recvr(c.in);
            VQBSProtoWriter writer(c.out);
            int servRc = -1;
            std::thread serving([&] {
                ThreadThing tt("serving", 2);
                servRc = state.serv(tt, recvr, writer, 2, "localhost", "serving");
            });
            ThreadThing self("poster");
            for (int i = 0; i < 2000 && state.idle_receivers() < 3; i++) usleep(5000);
            EXPECT_EQ(state.idle_receivers(), 3) << "one request per slip thread";
            if (k.broken) {
                ASSERT_EQ(c.out.fputs("Z:\n", false), 0);
                c.out.flush();
            } else {
                VqbsTester tester;
                EXPECT_EQ(tester.testi(self, &state, 7), 0);
            }
            EXPECT_EQ(state.post_fini(self), 0);
            serving.join();
            EXPECT_EQ(servRc, 0) << "the helper sent its statistics and its end";
            if (!k.broken) {
                EXPECT_EQ(state.stat_totaling(), 7u);
            }
            if (!k.broken) {
                EXPECT_EQ(c.line(), "Y:\n");
                c.send(fcString("T:\n"));
            }
            EXPECT_EQ(c.line(), k.exitLine);
        }
        helper.join();
    }
    iscanThreads = savedThreads;
}

// The execution phase reads its bunches through the helper's one command
// reader: when the end marker and the next command arrive in one segment,
// the command after the phase is still there to be read.
TEST_F(HelperSide, ExecutionPhaseLeavesTheNextCommandInTheOneReader) {
    Int32 savedThreads = xThreads;
    xThreads = 2;
    XService master(port, false, false, "", kSecret, XService::commandRevision);
    std::thread helper([&] { XService::local_client(&master); });
    int fd = acceptOne();
    ASSERT_GE(fd, 0);
    {
        Conn c(fd);
        // A helper that lost the command would wait for it: bound the test.
        timeval limit{30, 0};
        ASSERT_EQ(setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit), 0);
        AuthState auth(kSecret);
        driveToReady(c, auth, "wqmig-clnt:421\n", 1, "RULE 'd' DELETE WHERE NAME LIKE 'nothing%'");
        c.send(fcString("P:\n!\nT:\n"));
        std::vector<std::string> requests;
        std::string line;
        while ((line = c.line()).rfind("r:", 0) == 0) requests.push_back(line);
        EXPECT_EQ(line, "Y:\n") << "the phase ended";
        EXPECT_EQ(c.line(), "X:0\n") << "and the command after it was read";
        ASSERT_FALSE(requests.empty());
        EXPECT_EQ(requests.back(), "r:-1:0:0:0:-1\n");
        // Closing the connection ends a helper that waits for more.
    }
    helper.join();
    xThreads = savedThreads;
}
