// ctest-label: run
// Helper launch: the command line built from the settings (every optional
// part, quoting, the back-quoted host-name command), the refusal of values a
// second shell would interpret, and running the line with the secret on the
// command's standard input only.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "classes/basic/runcodes.h"
#include "classes/basic/runctx.h"
#include "tasking/lockthing.h"
#include "util/run/runopts.h"
#include "util/run/runsettings.h"
#include "util/run/runsignals.h"
#include "util/run/xservice.h"
#include "util/run/xslaunch.h"

namespace {

// The settings a plain master run leaves; each case changes some.
void defaults() {
    setRunOptionDefaults();
    hostnameCmd = "/bin/hostname";
    debugNum = 0;
    orphSet = 3;
    xtableFile = "";
    runAsRoot = false;
}

HelperLaunch plain() {
    HelperLaunch h;
    h.dshCommand = "/usr/bin/pdsh -w";
    h.nodes = "n1,n2";
    h.helperCommand = "/usr/qrv/zelt/bin/qzhelp-apolicy";
    h.masterAddress = "10.0.0.1";
    h.port = 4000;
    h.withSecret = true;
    return h;
}

const char* kTail = " -E 0 -v 213 -C 'maintenance' -m 24 -n 24 -a 2 -d 00 -z 15";

std::string line(const HelperLaunch& h) {
    fcString out;
    buildHelperLine(h, out);
    return out.c_str();
}

TEST(HelperLine, PlainRun) {
    defaults();
    EXPECT_EQ(line(plain()), std::string("/usr/bin/pdsh -w 'n1,n2' /usr/qrv/zelt/bin/qzhelp-apolicy na -W -X "
                                         "'10.0.0.1' -x 4000 -Z 'no' -Y") +
                                 kTail);
}

TEST(HelperLine, WithoutMasterAddressTheHostNameCommandIsBackQuoted) {
    defaults();
    hostnameCmd = "/usr/bin/hostname -s";
    for (const char* addr : {static_cast<const char*>(nullptr), ""}) {
        HelperLaunch h = plain();
        h.masterAddress = addr;
        std::string l = line(h);
        EXPECT_NE(l.find(" -W -X `/usr/bin/hostname -s` -x 4000 "), std::string::npos) << l;
    }
}

// Each row: what a case changes, and the text that must then stand at the
// place of the plain line's tail (or right after " -Y").
struct Part {
    const char* name;
    void (*set)(HelperLaunch&);
    const char* afterY;  // what follows " -Y" up to the " -E" part
    const char* tail;    // from " -E" to the end
};

const Part kParts[] = {
    {"temporary dirs",
     [](HelperLaunch& h) {
         h.localTempDir = "/tmp/l";
         h.sharedTempDir = "/vorq/fs1/.tmp";
     },
     " -s '/tmp/l' -g '/vorq/fs1/.tmp'", kTail},
    {"sort command and options",
     [](HelperLaunch&) {
         sortCmdOpt = "LC_ALL=C /usr/bin/sort";
         sortOptsOpt = "-S 50%";
     },
     " -T 'LC_ALL=C /usr/bin/sort' -R '-S 50%'", kTail},
    {"orphans, rule 0, shared name",
     [](HelperLaunch& h) {
         orphSet = 5;
         iRule0 = true;
         h.sharedName = "qzPolicy.1.ab";
     },
     " -V 5 -h -u 'qzPolicy.1.ab'", kTail},
    {"choice and sample",
     [](HelperLaunch&) {
         fastChoice = -1;
         split_SAMPL = 99;
     },
     "", " -E -1 -v 99 -C 'maintenance' -m 24 -n 24 -a 2 -d 00 -z 15"},
    {"fileset scope, fileset, depth, module, seed",
     [](HelperLaunch&) {
         stayinFileset = true;
         useFilesetName = "fs a";
         useMaxdepth = -1;
         dynaSpec = "/lib/m.so,x";
         hashSeed = "seed";
     },
     "",
     " -E 0 -v 213 -J fileset -y 'fs a' -C 'maintenance' -H -1 -l '/lib/m.so,x' -G 'seed' -m 24 -n 24 -a 2 "
     "-d 00 -z 15"},
    {"inode-space scope, no class, depth 0",
     [](HelperLaunch&) {
         stayinInodeSpace = true;
         qosClass = "";
         useMaxdepth = 0;
     },
     "", " -E 0 -v 213 -J inode-space -H 0 -m 24 -n 24 -a 2 -d 00 -z 15"},
    {"threads, level, debug bits, period, table",
     [](HelperLaunch&) {
         xThreads = 3;
         nThreads = 4;
         iscanThreads = 5;
         msgLevel = 2;
         debugNum = 9;
         periSecs = 0;
         xtableFile = "/tmp/t b";
     },
     "", " -E 0 -v 213 -C 'maintenance' -m 3 -n 4 -a 5 -L 2 -d 011 -z 0 -k '/tmp/t b'"},
};

TEST(HelperLine, EachOptionalPart) {
    for (const Part& p : kParts) {
        defaults();
        HelperLaunch h = plain();
        p.set(h);
        std::string expect = std::string("/usr/bin/pdsh -w 'n1,n2' /usr/qrv/zelt/bin/qzhelp-apolicy na -W -X "
                                         "'10.0.0.1' -x 4000 -Z 'no' -Y") +
                             p.afterY + p.tail;
        EXPECT_EQ(line(h), expect) << p.name;
    }
}

TEST(HelperLine, DshOptionsIPv6TextNoSecretAndQuoting) {
    defaults();
    const char* argv[] = {"wqapolicy", "/vorq/fs1", "-Z", "YES", nullptr};
    ASSERT_EQ(parseRunOptions(4, const_cast<char**>(argv)), 0);
    HelperLaunch h = plain();
    h.dshCommand = "/usr/qrv/zelt/bin/wqstarthelper -w";
    h.dshOptions = "-A";
    h.nodes = "it's";
    h.withSecret = false;
    EXPECT_EQ(line(h), std::string("/usr/qrv/zelt/bin/wqstarthelper -w 'it'\\''s' -A "
                                   "/usr/qrv/zelt/bin/qzhelp-apolicy na -W -X '10.0.0.1' -x 4000 -Z 'YES'") +
                           kTail);
}

TEST(HelperLineValues, EveryShellCharacterOfEveryOptionIsRefused) {
    const char kChars[] = "'\"\\$`;&|<>(){}*?[]~#!\n\t";
    const char kOptions[] = "XZsgTRuyClGk";
    for (const char* o = kOptions; *o; o++) {
        for (const char* c = kChars; *c; c++) {
            defaults();
            HelperLaunch h = plain();
            std::string value = std::string("a") + *c + "b";
            switch (*o) {
            case 'X': h.masterAddress = value.c_str(); break;
            case 'Z': optIPv6Text = value.c_str(); break;
            case 's': h.localTempDir = value.c_str(); break;
            case 'g': h.sharedTempDir = value.c_str(); break;
            case 'T': sortCmdOpt = value.c_str(); break;
            case 'R': sortOptsOpt = value.c_str(); break;
            case 'u': h.sharedName = value.c_str(); break;
            case 'y': useFilesetName = value.c_str(); break;
            case 'C': qosClass = value.c_str(); break;
            case 'l': dynaSpec = value.c_str(); break;
            case 'G': hashSeed = value.c_str(); break;
            case 'k': xtableFile = value.c_str(); break;
            }
            testing::internal::CaptureStderr();
            int rc = checkHelperLineValues(h);
            std::string err = testing::internal::GetCapturedStderr();
            EXPECT_EQ(rc, 22) << *o << " " << static_cast<int>(*c);
            EXPECT_NE(err.find(std::string("option -") + *o), std::string::npos) << err;
            std::string named = *c == '\n' ? "a newline" : *c == '\t' ? "a tab" : std::string("\"") + *c + "\"";
            EXPECT_NE(err.find(named), std::string::npos) << err;
        }
    }
    EXPECT_EQ(get_warn_rc(), 22);
}

TEST(HelperLineValues, BlanksAndPlainValuesPass) {
    defaults();
    HelperLaunch h = plain();
    h.localTempDir = "/tmp/with blank";
    h.sharedName = "qzPolicy.1-a_b.c";
    useFilesetName = "fileset with blanks";
    sortOptsOpt = "-S 50% --parallel=2";
    dynaSpec = "/lib/mod.so,a=b:c@d+e";
    EXPECT_EQ(checkHelperLineValues(h), 0);
    EXPECT_EQ(helperLineUnsafeChar("a b,c=d%e/f:g@h+i-j.k_l"), nullptr);
    const char* t = "ab;c";
    EXPECT_EQ(helperLineUnsafeChar(t), t + 2);
}

// The shell text that writes the signal state of the shell running it (its
// blocked and ignored sets) to file. It uses only built-in commands: the
// system's shell blocks every signal while it starts a command and clears
// its mask once it has started one, so a state read by a command of its own
// or after one is not the state the shell was started with.
std::string signalStateText(const std::string& file) {
    return "while read -r k v; do case $k in SigBlk:|SigIgn:) printf '%s %s\\n' \"$k\" \"$v\";; esac; done"
           " < /proc/self/status > '" +
           file + "'";
}

// A scratch directory with a fake remote shell that records its signal
// state, its words, the bytes on its standard input and its own command
// line and environment.
class Launch : public testing::Test {
protected:
    void SetUp() override {
        defaults();
        char tmpl[] = "/tmp/xslaunch.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        shell = dir + "/dsh";
        std::ofstream f(shell);
        f << "#!/bin/sh\n"
          << signalStateText(dir + "/signals") << "\n"
             "d=" << dir << "\n"
             "for w in \"$@\"; do printf '%s\\n' \"$w\"; done > $d/words\n"
             "cat > $d/input\n"
             "tr '\\0' '\\n' < /proc/$$/cmdline > $d/cmdline\n"
             "tr '\\0' '\\n' < /proc/$$/environ > $d/environ\n"
             "exit ${DSH_STATUS:-0}\n";
        f.close();
        chmod(shell.c_str(), 0755);
        unsetenv("QZ_DSH_CMD");
    }
    void TearDown() override {
        std::string rm = "rm -rf '" + dir + "'";
        ASSERT_EQ(system(rm.c_str()), 0);
        unsetenv("DSH_STATUS");
    }
    std::string slurp(const std::string& name) {
        std::ifstream f(dir + "/" + name);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    // Waits for the backgrounded command to leave its environment file (up
    // to 30 s: on a loaded machine under the thread checker the shell may
    // take seconds to start).
    void waitFor(const std::string& name) {
        for (int i = 0; i < 3000 && access((dir + "/" + name).c_str(), F_OK) != 0; i++) usleep(10000);
        usleep(50000);
    }
    std::string dir, shell;
};

const char* kSecret = "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF";

TEST_F(Launch, RootStarterWaitsAndTheSecretIsOnlyOnStandardInput) {
    runAsRoot = true;  // with QZ_DSH_CMD unset: the line is waited for
    XService svc(4100, 4100, false);
    ThreadThing self("t");
    int rc = launch_dsh_wqmigrate(self, shell.c_str(), "n1,n2", "-A", "/opt/helper", "127.0.0.1", &svc, "/tmp",
                                  "", "", fcString(kSecret));
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(svc.launchFinished);
    EXPECT_EQ(slurp("input"), kSecret);
    std::string words = slurp("words");
    EXPECT_EQ(words.substr(0, words.find("-E")),
              "n1,n2\n-A\n/opt/helper\nna\n-W\n-X\n127.0.0.1\n-x\n4100\n-Z\nno\n-Y\n-s\n/tmp\n");
    EXPECT_EQ(words.find(kSecret), std::string::npos);
    EXPECT_EQ(slurp("cmdline").find(kSecret), std::string::npos);
    EXPECT_EQ(slurp("environ").find(kSecret), std::string::npos);
    EXPECT_EQ(std::string(svc.launchCommand.c_str()).find(kSecret), std::string::npos);
}

TEST_F(Launch, OtherRemoteShellRunsInTheBackgroundWithThePipeAsInput) {
    setenv("QZ_DSH_CMD", shell.c_str(), 1);
    runAsRoot = true;
    XService svc(4101, 4101, false);
    ThreadThing self("t");
    int rc = launch_dsh_wqmigrate(self, shell.c_str(), "n1", nullptr, "/opt/helper", nullptr, &svc, "", "", "",
                                  fcString(kSecret));
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(svc.launchFinished);
    waitFor("environ");
    EXPECT_EQ(slurp("input"), kSecret);
    EXPECT_NE(slurp("words").find("\n-X\n"), std::string::npos);
    unsetenv("QZ_DSH_CMD");
}

TEST_F(Launch, FailingRemoteShellReportsTheLineAndStatus) {
    runAsRoot = true;
    setenv("DSH_STATUS", "3", 1);
    XService svc(4102, 4102, false);
    ThreadThing self("t");
    unsigned long long before = impact_count(17);
    testing::internal::CaptureStderr();
    int rc = launch_dsh_wqmigrate(self, shell.c_str(), "n1", nullptr, "/opt/helper", "h", &svc, "", "", "",
                                  fcString(kSecret));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(rc, 3);
    EXPECT_TRUE(svc.launchFinished);
    std::string expect = std::string("Error on system(") + svc.launchCommand.c_str() + ")";
    EXPECT_NE(err.find(expect), std::string::npos) << err;
    EXPECT_NE(err.find("[E:3]"), std::string::npos) << err;
    EXPECT_EQ(err.find(kSecret), std::string::npos);
    EXPECT_EQ(impact_count(17), before + 1);
    EXPECT_GE(get_warn_rc(), 3);
}

TEST_F(Launch, RefusedValueRunsNoShell) {
    runAsRoot = true;
    std::string fileset = "a;touch " + dir + "/ran";
    useFilesetName = fileset.c_str();
    XService svc(4103, 4103, false);
    ThreadThing self("t");
    testing::internal::CaptureStderr();
    int rc = launch_dsh_wqmigrate(self, shell.c_str(), "n1", nullptr, "/opt/helper", "h", &svc, "", "", "",
                                  fcString(kSecret));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(rc, 22);
    EXPECT_TRUE(svc.launchFinished);
    EXPECT_TRUE(svc.launchCommand.isEmpty());
    EXPECT_NE(err.find("option -y"), std::string::npos) << err;
    EXPECT_NE(access((dir + "/words").c_str(), F_OK), 0);
    EXPECT_NE(access((dir + "/ran").c_str(), F_OK), 0);
}

TEST_F(Launch, MissingShellCommandGivesItsStatus) {
    runAsRoot = true;
    XService svc(4104, 4104, false);
    ThreadThing self("t");
    std::string missing = dir + "/no-such-dsh";
    testing::internal::CaptureStderr();
    int rc = launch_dsh_wqmigrate(self, missing.c_str(), "n1", nullptr, "/opt/helper", "h", &svc, "", "", "",
                                  fcString(kSecret));
    std::string err = testing::internal::GetCapturedStderr();
    // The shell's status, also when it ended before the secret was written.
    EXPECT_EQ(rc, 127);
    EXPECT_NE(err.find("Error on system("), std::string::npos) << err;
    EXPECT_TRUE(svc.launchFinished);
}

// The background launch: a thread of the launch learns the line's status
// when it ends. A failure before the run's end is reported then, and the
// service stops waiting for a first helper unless a helper of this process
// is on its way; after the end it is left to the helpers. No shell stays a
// zombie.

// Polls cond for up to ten seconds.
template <typename F>
bool eventually(F cond) {
    for (int i = 0; i < 1000; i++) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return cond();
}

bool failureSeen(XService& svc) {
    static CodePlace cp("failureSeen");
    ThreadThing tt("poll");
    svc.lock.lock(cp, &tt);
    bool seen = svc.launchFailedEarly;
    svc.lock.unlock(cp, &tt);
    return seen;
}

// No child of this test process is left, not even as a zombie.
bool noChildLeft() {
    int st;
    return waitpid(-1, &st, WNOHANG) < 0 && errno == ECHILD;
}

TEST_F(Launch, FailingBackgroundShellIsReportedOnceItEnds) {
    runAsRoot = false;
    slave_pid = 0;
    std::string missing = dir + "/no-such-dsh";
    struct Case {
        const char* what;
        bool localHelper;    // a helper of this process is on its way
        bool ended;          // the end of the run was posted before the shell ended
        const char* status;  // DSH_STATUS, or null for a shell that is not there
        int rc;
    };
    const Case cases[] = {
        {"exits 3", false, false, "3", 3},
        {"not found", false, false, nullptr, 127},
        {"exits 3, local helper coming", true, false, "3", 3},
        {"exits 3 after the end", false, true, "3", 0},
        {"exits 0", false, false, "0", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string& cmd = c.status ? shell : missing;
        setenv("QZ_DSH_CMD", cmd.c_str(), 1);
        if (c.status)
            setenv("DSH_STATUS", c.status, 1);
        else
            unsetenv("DSH_STATUS");
        unlink((dir + "/environ").c_str());
        // As in a run, the service outlives the thread that watches the
        // line: it is kept to the end of the process.
        static auto* kept = new std::vector<XService*>;
        kept->push_back(new XService(4105, 4105, false));
        XService& svc = *kept->back();
        svc.localHelperStarted = c.localHelper;
        ThreadThing self("t");
        if (c.ended) svc.post_done(self);
        unsigned long long before = impact_count(17);
        testing::internal::CaptureStderr();
        auto start = std::chrono::steady_clock::now();
        int rc = launch_dsh_wqmigrate(self, cmd.c_str(), "n1", nullptr, "/opt/helper", "h", &svc, "", "", "",
                                      fcString(kSecret));
        // The launch does not wait for the line.
        EXPECT_EQ(rc, 0);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        EXPECT_TRUE(svc.launchFinished);
        EXPECT_TRUE(noChildLeft());
        if (c.rc) {
            EXPECT_TRUE(eventually([&] { return impact_count(17) == before + 1; }));
        } else if (c.status) {
            waitFor("environ");
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        if (!c.localHelper && c.rc) {
            EXPECT_TRUE(eventually([&] { return failureSeen(svc); }));
        }
        std::string err = testing::internal::GetCapturedStderr();
        if (c.rc) {
            std::string expect =
                "[E:" + std::to_string(c.rc) + "] Error on system(" + svc.launchCommand.c_str() + ")";
            EXPECT_NE(err.find(expect), std::string::npos) << err;
            EXPECT_GE(get_warn_rc(), 3);
        } else {
            EXPECT_EQ(err.find("Error on system("), std::string::npos) << err;
        }
        EXPECT_EQ(err.find(kSecret), std::string::npos);
        if (c.localHelper || !c.rc) {
            // The run goes on with the helpers it has or may get.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            EXPECT_FALSE(failureSeen(svc));
        }
        EXPECT_EQ(impact_count(17), before + (c.rc ? 1 : 0));
        if (c.status) {
            EXPECT_EQ(slurp("input"), kSecret);
        }
    }
    unsetenv("QZ_DSH_CMD");
}

// The line starts as an asynchronous command of a shell does: interrupt and
// quit ignored (the keyboard's interrupt is the engine's to handle), and the
// signals the engine blocks in its threads not blocked. The line's own shell
// records its state before it starts the remote shell, which records its
// own as it starts.
TEST_F(Launch, BackgroundShellSignalState) {
    runAsRoot = false;
    slave_pid = 0;
    setenv("QZ_DSH_CMD", shell.c_str(), 1);
    std::string dsh = signalStateText(dir + "/linesignals") + "; " + shell;
    sigset_t term, oldMask;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    sigaddset(&term, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &term, &oldMask);
    XService svc(4107, 4107, false);
    ThreadThing self("t");
    EXPECT_EQ(launch_dsh_wqmigrate(self, dsh.c_str(), "n1", nullptr, "/opt/helper", "h", &svc, "", "", "",
                                   fcString(kSecret)),
              0);
    pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
    waitFor("environ");
    auto bit = [](int sig) { return 1ULL << (sig - 1); };
    for (const char* file : {"linesignals", "signals"}) {
        SCOPED_TRACE(file);
        std::string text = slurp(file);
        std::istringstream in(text);
        std::string name;
        unsigned long long blocked = ~0ULL, ignored = 0;
        for (std::string hex; in >> name >> hex;) {
            unsigned long long v = std::stoull(hex, nullptr, 16);
            if (name == "SigBlk:") blocked = v;
            if (name == "SigIgn:") ignored = v;
        }
        EXPECT_EQ(blocked & (bit(SIGTERM) | bit(SIGHUP)), 0u) << text;
        EXPECT_TRUE(ignored & bit(SIGINT)) << text;
        EXPECT_TRUE(ignored & bit(SIGQUIT)) << text;
        EXPECT_FALSE(ignored & bit(SIGTERM)) << text;
    }
    unsetenv("QZ_DSH_CMD");
}

}  // namespace
