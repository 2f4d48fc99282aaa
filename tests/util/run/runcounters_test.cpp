// ctest-label: cand
// Progress counters: the spinner's marker and dots cycle independently, the
// kept form, the start line with and without quiet, the null counter, the
// monitor's print of the current counter and its exclusion with the switch;
// the clean-up list's stop at a member in the removed state; diag_parse.
#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <atomic>
#include <thread>
#include <unistd.h>

#include "classes/basic/runctx.h"
#include "tests/tasking/streamcapture.h"
#include "util/run/laundry.h"
#include "util/run/runsettings.h"
#include "util/run/runsignals.h"
#include "util/run/statcounter.h"

namespace {

// Points the progress stream at memory for one test.
class ProgressCapture {
public:
    ProgressCapture() {
        mem = open_memstream(&buf, &len);
        progressStream = mem;
    }
    ~ProgressCapture() { text(); }
    std::string text() {
        if (mem) {
            progressStream = nullptr;
            fclose(mem);
            mem = nullptr;
            out.assign(buf, len);
            free(buf);
        }
        return out;
    }
    FILE* mem;
    char* buf = nullptr;
    size_t len = 0;
    std::string out;
};

struct Switches {
    bool progress, start, tty;
};
void setSwitches(const Switches& s) {
    progressMsgs = s.progress;
    prostartMsgs = s.start;
    prottyMsgs = s.tty;
}

// One terminal-form line of c, without a stamp.
std::string spinLine(StatCounter& c) {
    char* b = nullptr;
    size_t l = 0;
    FILE* f = open_memstream(&b, &l);
    c.stat_printf(f, false, true);
    fclose(f);
    std::string line(b, l);
    free(b);
    return line;
}

TEST(RunCounters, SpinnerMarkerAndDotsCycleIndependently) {
    static const char marks[] = "\\|/-<!>_%+*#@$&=";
    StatCounter c("%3$s");
    for (int n = 0; n < 17; n++) {
        std::string want(1, ' ');
        want.append(n % 7, '.');
        want += marks[n % 16];
        want.append(7 - n % 7, '.');
        want += '\r';
        EXPECT_EQ(spinLine(c), want) << n;
    }
    // A new message starts the spinner again.
    c.stat_set_msg("%3$s");
    EXPECT_EQ(spinLine(c), " \\.......\r");
}

TEST(RunCounters, StartAndFinalLinesFollowTheSwitches) {
    struct Case {
        Switches sw;
        bool quiet;
        const char* start;  // the tail of the start line, "" for none
        bool final;
    } cases[] = {
        {{true, false, false}, false, "          \n", true},
        {{true, false, true}, false, " \\.......\r", true},  // terminal form
        {{true, true, true}, false, "          \n", true},  // kept start line
        {{true, false, false}, true, "", true},             // quiet: nothing at once
        {{false, false, false}, false, "", false},          // nothing at all
        {{false, true, false}, false, "          \n", true},
    };
    for (const Case& c : cases) {
        setSwitches(c.sw);
        StatCounter sc("<%1$llu>%3$s");
        sc.stat_set_value(5);
        ProgressCapture cap;
        setul_stat(&sc, c.quiet);
        EXPECT_EQ(periStatCounter, &sc);
        std::string afterStart = [&] {
            fflush(cap.mem);
            return std::string(cap.buf, cap.len);
        }();
        finul_stat(false);
        EXPECT_EQ(periStatCounter, &nullStatCounter);
        std::string all = cap.text();
        EXPECT_EQ(afterStart, *c.start ? std::string("<5>") + c.start : "");
        EXPECT_EQ(all.substr(afterStart.size()), c.final ? "<5>          \n" : "");
    }
    setSwitches({false, false, false});
}

TEST(RunCounters, MonitorPrintsOnlyARealCurrentCounter) {
    setSwitches({true, false, false});
    StatCounter sc("[I] %2$s n=%1$llu.%3$s");
    {
        ProgressCapture cap;
        setul_stat(&nullStatCounter, false);
        EXPECT_FALSE(stat_monitor_print());
        setul_stat(nullptr, false);
        EXPECT_FALSE(stat_monitor_print());
        finul_stat(false);  // null current: prints nothing, leaves the null counter
        EXPECT_EQ(periStatCounter, &nullStatCounter);
        EXPECT_EQ(cap.text(), "");
    }
    {
        ProgressCapture cap;
        setul_stat(&sc, true);
        sc.stat_bump(3);
        EXPECT_TRUE(stat_monitor_print());
        finul_stat(false);
        EXPECT_FALSE(stat_monitor_print());  // dropped by its phase
        std::string t = cap.text();
        ASSERT_EQ(t.rfind("[I] 20", 0), 0u) << t;
        EXPECT_NE(t.find(" n=3.          \n[I] "), std::string::npos) << t;
    }
    progressMsgs = false;
    setul_stat(&sc, false);
    EXPECT_FALSE(stat_monitor_print());
    finul_stat(false);
}

struct Printer {
    volatile bool stop = false;
    static void* body(void* p) {
        auto* self = static_cast<Printer*>(p);
        while (!__atomic_load_n(&self->stop, __ATOMIC_SEQ_CST)) stat_monitor_print();
        return nullptr;
    }
};

TEST(RunCounters, SwitchAndMonitorPrintExcludeEachOther) {
    setSwitches({true, false, true});
    ProgressCapture cap;
    Printer pr;
    pthread_t t;
    ASSERT_EQ(pthread_create(&t, nullptr, Printer::body, &pr), 0);
    for (int i = 0; i < 200; i++) {
        auto* c = new StatCounter("%1$llu%3$s");
        setul_stat(c, true);
        c->stat_bump();
        finul_stat(false);
        delete c;  // a phase may destroy its counter once finul_stat returned
    }
    __atomic_store_n(&pr.stop, true, __ATOMIC_SEQ_CST);
    pthread_join(t, nullptr);
    std::string text = cap.text();
    EXPECT_NE(text.find("1          \n"), std::string::npos);
    setSwitches({false, false, false});
}

class Member : public Cleanable2 {
public:
    explicit Member(int& n) : n(n) {}
    int cleanup() override { return ++n; }
    int& n;
};

TEST(RunLaundry, CleanAllStopsAtAMemberInTheRemovedState) {
    Laundry l;
    int n = 0;
    Member a(n), b(n), c(n);
    l += &a;
    l += &b;
    l += &c;
    b.registryLock = nullptr;  // as a member caught in the middle of its removal
    EXPECT_EQ(l.cleanAll(), 1);
    EXPECT_EQ(n, 1);
    b.registryLock = &l.lk;
    EXPECT_EQ(l.cleanAll(), 2);
    EXPECT_EQ(n, 3);
    EXPECT_FALSE(l.enter());  // cleanAll marked the exit as begun
    Laundry fresh;
    EXPECT_TRUE(fresh.enter());
    EXPECT_FALSE(fresh.enter());
}

std::string lastWord;
void recordWord(const char* w) { lastWord = w; }
int lastSig = -1;
int recordKill(pid_t, int sig) { return lastSig = sig, 0; }

// A member whose clean-up takes a while and whose owner destroys it on
// another thread meanwhile: the destructor must wait for the clean-up to
// return (an interrupt cleans the list while workers still end their work).
class SlowMember : public Cleanable2 {
public:
    explicit SlowMember(std::atomic<int>& s) : state(s) {}
    ~SlowMember() override {
        Cleanable2::remove();
        destroyedAfter = state.load();
    }
    int cleanup() override {
        state = 1;
        usleep(200000);
        state = 2;
        return 0;
    }
    std::atomic<int>& state;
    int destroyedAfter = -1;
};

TEST(RunLaundry, DestructionWaitsForACleanUpInProgress) {
    struct Case {
        bool holding;  // the walk really holds the lock
        int expect;    // clean-up state the destructor saw (-1: not checked)
    };
    for (const Case& c : {Case{true, 2}, Case{false, -1}}) {
        Laundry l;
        std::atomic<int> state{0};
        auto* m = new SlowMember(state);
        l += m;
        int seen = -1;
        std::thread owner([&] {
            while (state.load() == 0) usleep(1000);
            m->remove();  // what its destructor does first
            seen = state.load();
        });
        if (c.holding) {
            l.lk.lock(CodePlace::unknownCP, nullptr);
            EXPECT_EQ(l.cleanAll(true, true), 1);
            l.lk.unlock(CodePlace::unknownCP, nullptr);
        } else {
            EXPECT_EQ(l.cleanAll(true, false), 1);
        }
        owner.join();
        if (c.expect >= 0) {
            EXPECT_EQ(seen, c.expect) << "holding=" << c.holding;
        }
        EXPECT_EQ(m->registryLock, nullptr);
        delete m;
    }
}

TEST(RunDiag, ParseCommands) {
    auto oldApply = runApplyDebugBits;
    auto oldKill = diagKill;
    runApplyDebugBits = recordWord;
    diagKill = recordKill;
    struct Case {
        const char* cmd;
        int rc;
        const char* word;
        int sig;
        const char* debug;
    } cases[] = {
        {"d 057\n", 0, "057", -1, "~ diag_parse: d 057\n"},
        {"d 0x21", 0, "0x21", -1, "~ diag_parse: d 0x21\n"},
        {"k 15\n", 0, "", 15, "~ diag_parse: k 15\n~  ...kill(0,15)...!\n"},
        {"x 1", 22, "", -1, "~ diag_parse: x 1\n"},
        {"", 22, "", -1, "~ diag_parse: \n"},
        {"d", 22, "", -1, "~ diag_parse: d\n"},
        {"k nine", 22, "", -1, "~ diag_parse: k nine\n"},
    };
    for (const Case& c : cases) {
        lastWord.clear();
        lastSig = -1;
        RunStreamCapture dbg(sidbug);
        EXPECT_EQ(diag_parse(c.cmd), c.rc) << c.cmd;
        EXPECT_EQ(lastWord, c.word) << c.cmd;
        EXPECT_EQ(lastSig, c.sig) << c.cmd;
        EXPECT_EQ(dbg.text(), c.debug) << c.cmd;
    }
    runApplyDebugBits = oldApply;
    diagKill = oldKill;
}

TEST(RunDiag, DebugBitsApplyTheNineSwitches) {
    run_apply_debug_bits("0x21");
    EXPECT_TRUE(debugg && keepWorkFiles);
    EXPECT_FALSE(timeStamps || statThreads || periThreads || debugv || debugx || debugz);
    run_apply_debug_bits("0");  // 0 changes nothing
    EXPECT_TRUE(debugg && keepWorkFiles);
    run_apply_debug_bits("0504");  // octal: 0x144
    EXPECT_TRUE(statThreads && debugv && debugz);
    EXPECT_FALSE(debugg || keepWorkFiles);
    run_apply_debug_bits("0x1ff");
    EXPECT_TRUE(debugg && timeStamps && statThreads && periThreads && keepWorkFiles && debugv && debugx && debugz);
    debugg = timeStamps = statThreads = periThreads = keepWorkFiles = debugv = debugx = debugz = false;
}

}  // namespace
