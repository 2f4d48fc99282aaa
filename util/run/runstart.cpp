// Start steps of a policy run. The exit machinery (signals, the clean-up of
// the laundry list) is handed in by main, so that this file stays free of it.
#include "util/run/runstart.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "classes/basic/catalog.h"
#include "classes/basic/runcodes.h"
#include "classes/basic/runctx.h"
#include "tasking/lockthing.h"
#include "util/run/runenv.h"
#include "util/run/runopts.h"
#include "util/run/runsettings.h"
#include "util/run/statcounter.h"

// Carries a run from process entry to completed settings in a fixed order, where the first step to
// answer a non-zero code ends the start with that code. runStart wraps runStartSettings and
// registers the exit handler only once the early steps have succeeded, so a refused command line
// ends without it.
time_stamp_t runTimeStamp;
long runClockTicks = 0;
long runStartSeconds = 0;

namespace {
void setUpStreams() {
    sidout = stdout;
    siderr = stderr;
    sidbug = stderr;
    progressStream = stderr;
}
}  // namespace

ThreadThing& runMainThread() {
    static ThreadThing mainThread("main");
    return mainThread;
}

int runStartSettings(int argc, char** argv) {
    runMainThread();
    setUpStreams();
    runAsRoot = getuid() == 0;
    // With a null message this prints nothing and only sets the baseline for later differences.
    time_stamp_msg(nullptr, &runTimeStamp, "!!");
    InitPelvoNLS();
    runStartSeconds = static_cast<long>(time(nullptr));
    runClockTicks = sysconf(_SC_CLK_TCK);
    runPid = static_cast<UInt32>(getpid());
    if (int rc = makeUniqueText()) return rc;
    sort_cmd = defaultSortCommand();
    // Files created from here on get no group or other permissions: mode 0666 becomes 0600.
    umask(077);
    if (int rc = parseRunOptions(argc, argv)) return rc;
    if (int rc = openMessagesFile()) return rc;
    return completeSettingsEarly(argc, argv);
}

int runStart(int argc, char** argv, void (*exitHandler)(int, void*)) {
    if (int rc = runStartSettings(argc, argv)) return rc;
    // From here on a failing step's code also reaches the handler when main returns it.
    if (exitHandler) on_exit(exitHandler, nullptr);
    if (int rc = completeSettingsLate()) return rc;
    return get_final_rc(false);
}
