// runprobe hold [OPTION...]: a process that runs the whole exit machinery.
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "classes/basic/runcodes.h"
#include "classes/basic/runctx.h"
#include "tasking/cleanable.h"
#include "tests/tools/runprobe/probe.h"
#include "util/run/laundry.h"
#include "util/run/runsettings.h"
#include "util/run/runsignals.h"
#include "util/run/runutil.h"
#include "util/run/statcounter.h"

namespace {
const char kUsage[] =
    "hold [-f FILE]... [-c CMD] [-z SECS] [-L LEVEL] [-d BITS] [-h] [-s SECS] [-x CODE] [-I CLASS]...\n"
    "     [-D DIAGFILE] [--slow-clean SECS] [--exit-thread CODE]\n"
    "  registers each work file -f (removed at clean-up unless debug bit 0x20) and the clean-up\n"
    "  command -c (run by /bin/sh -c), starts the monitor (-z period, default 15; -L 1 progress\n"
    "  lines of a counter that keeps counting), prints \"ready pid=P\", then pauses at a phase\n"
    "  boundary (-h: waits for a line on stdin) or sleeps -s SECS (default 3600), counts an impact\n"
    "  of each class -I and returns CODE (-x, default 0) from main through the exit handler.\n"
    "  --slow-clean: a clean-up object that prints \"slow clean begins\"/\"slow clean ends\" around a\n"
    "  sleep; --exit-thread: that object also starts a thread calling xsig_exit(CODE).\n"
    "  Each clean-up prints \"cleaned NAME\" on stdout. -D names the diagnostic command file.";

// Work file on the laundry list. It keeps the pointer it is given, here one into argv, which lasts
// as long as the process.
class HoldFile : public Cleanable2 {
public:
    explicit HoldFile(const char* p) : path(p) {}
    int cleanup() override {
        // The result of unlink is not looked at: the "cleaned" line reports that the clean-up ran,
        // and it appears also when the file is kept or already gone.
        if (!keepWorkFiles) ::unlink(path);
        printf("cleaned %s\n", path);
        fflush(stdout);
        return 0;
    }
    const char* className() const override { return "HoldFile"; }
    const char* instanceName() const override { return path; }
    const char* path;
};

// -1 stands for no second exit; the option parser accepts only codes from 0 up, so a given code
// turns it on.
int exitThreadCode = -1;

// Thread body that asks for a second exit while the first is still inside its clean-up. It has no
// return because xsig_exit does not come back.
void* secondExit(void*) {
    xsig_exit(exitThreadCode);
}

class SlowClean : public Cleanable2 {
public:
    explicit SlowClean(double s) : secs(s) {}
    int cleanup() override {
        printf("slow clean begins\n");
        fflush(stdout);
        if (exitThreadCode >= 0) {
            pthread_t t;
            pthread_create(&t, nullptr, secondExit, nullptr);
            // The join relies on xsig_exit ending just the calling thread while another exit is
            // under way. If it ended the process, the line after the join would not appear.
            pthread_join(t, nullptr);
            printf("second exit ended its thread\n");
            fflush(stdout);
        }
        struct timespec ts = {static_cast<time_t>(secs), 0};
        // nanosleep writes the time left back into ts, so a signal does not shorten the wait: 5
        // seconds interrupted after 2 go on for the remaining 3.
        while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
        }
        printf("slow clean ends\n");
        fflush(stdout);
        return 0;
    }
    const char* className() const override { return "SlowClean"; }
    double secs;
};

// Parses the options, registers the clean-ups, starts the monitor, announces readiness, waits, and
// then leaves through xsig_exit instead of returning. Only a usage error returns to the
// dispatcher.
int run(int argc, char** argv) {
    // First of all, before any thread starts.
    runInstallSignals();
    std::vector<HoldFile*> files;
    const char* cmd = nullptr;
    int level = 0, code = 0;
    bool pause = false;
    int64_t sleepSecs = 3600;
    // Negative means no slow clean-up object; 0 is a valid value and registers one that does not
    // sleep.
    double slow = -1;
    std::vector<int> impacts;
    for (int i = 1; i < argc; i++) {
        const char* o = argv[i];
        const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
        int n = 0;
        int64_t l = 0;
        // Handled before the value check, being the one option without a value; otherwise a final
        // -h would be refused.
        if (strcmp(o, "-h") == 0) {
            pause = true;
            continue;
        }
        if (!v) return runprobe::usageError("hold", "an option needs a value");
        i++;
        if (strcmp(o, "-f") == 0) {
            // The object is only collected here. Its file is created and registered after the
            // whole command line has been accepted.
            files.push_back(new HoldFile(v));
        } else if (strcmp(o, "-c") == 0) {
            cmd = v;
        } else if (strcmp(o, "-z") == 0 && runprobe::parseInt32(v, &n) && n >= 0) {
            periSecs = n;
        } else if (strcmp(o, "-L") == 0 && runprobe::parseInt32(v, &n) && n >= 0) {
            level = n;
        } else if (strcmp(o, "-d") == 0) {
            runApplyDebugBits(v);
        } else if (strcmp(o, "-s") == 0 && runprobe::parseInt64(v, &l) && l >= 0) {
            sleepSecs = l;
        } else if (strcmp(o, "-x") == 0 && runprobe::parseInt32(v, &n)) {
            code = n;
        } else if (strcmp(o, "-I") == 0 && runprobe::parseInt32(v, &n) && n >= 1 && n <= 17) {
            impacts.push_back(n);
        } else if (strcmp(o, "-D") == 0) {
            diagFileName = v;
        } else if (strcmp(o, "--slow-clean") == 0 && runprobe::parseInt32(v, &n) && n >= 0) {
            slow = n;
        } else if (strcmp(o, "--exit-thread") == 0 && runprobe::parseInt32(v, &n) && n >= 0) {
            exitThreadCode = n;
        } else {
            return runprobe::usageError("hold", "bad option");
        }
    }
    progressMsgs = level >= 1;
    prottyMsgs = false;
    progBanner = "~ runprobe hold\n";
    // A bad option has returned by now, so a usage error leaves no files and no exit handler
    // behind. From here on, an exit runs launder over what has been added to the laundry.
    on_exit(launder, nullptr);
    for (HoldFile* f : files) {
        // Creates the file empty, or empties an existing one, and closes it at once. A failed open
        // is passed over, and the object is registered all the same.
        int fd = open(f->path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd >= 0) close(fd);
        laundry += f;
    }
    if (slow >= 0) laundry += new SlowClean(slow);
    if (cmd) {
        // The command is a single word for the shell, so pipes and quotes in it work; the null
        // ends the list.
        const char* words[] = {"/bin/sh", "-c", cmd, nullptr};
        laundry += new CleanupCmds(words, false);
    }
    // Static, so the pointer given to setul_stat stays valid until the process ends and does not
    // depend on this frame.
    static StatCounter counter("[I] %2$s hold counter: %1$llu. %3$s");
    setul_stat(&counter, true);
    bool monitor = runStartMonitor();
    // Printed only after the files, the clean-ups and the monitor are set up, so a caller that
    // waits for this line can signal the process knowing they are in place. The flush matters when
    // stdout is a pipe and thus fully buffered.
    printf("ready pid=%d monitor=%d\n", static_cast<int>(getpid()), monitor ? 1 : 0);
    fflush(stdout);
    if (pause) {
        dbgPause("phase");
    } else {
        // Ten steps of 100 ms make a second, so -s 3 gives 30 bumps. A signal cuts the current
        // step short and the rest of it is not made up, so the total can be a little less.
        for (int64_t t = 0; t < sleepSecs * 10; t++) {
            counter.stat_bump();
            struct timespec ts = {0, 100000000L};
            nanosleep(&ts, nullptr);
        }
    }
    finul_stat(false);
    // One count per -I, so giving a class twice counts it twice.
    for (int c : impacts) impact(c, 1);
    // As the engine's main ends: through xsig_exit, so that an exit begun in
    // another thread meanwhile ends only that thread.
    xsig_exit(code);
}
}  // namespace

RUNPROBE_CMD(hold, "hold", kUsage, run);
