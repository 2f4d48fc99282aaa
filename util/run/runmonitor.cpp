// The periodic monitor thread.
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "classes/basic/runctx.h"
#include "tasking/lockthing.h"
#include "tasking/threads.h"
#include "util/run/laundry.h"
#include "util/run/runsettings.h"
#include "util/run/runsignals.h"
#include "util/run/runutil.h"
#include "util/run/statcounter.h"

namespace {
bool firstThreadPrint = true;
}

void periMonitorTick() {
    // Read once, so that the handler call and the printCPs argument below agree within one tick.
    bool wasDiag = __atomic_load_n(&diagnose, __ATOMIC_SEQ_CST);
    if (wasDiag) diag_handler();
    periHook.call();
    sched_yield();
    peri2Hook.call();
    sched_yield();
    stat_monitor_print();
    if (periThreads) {
        time_stamp_msg("Thread Monitor...", nullptr, "~ ");
        ThreadThing::printTTs(sidbug, "~ ");
        // The second argument is false on the first thread print and on ticks that ran
        // diag_handler.
        CodePlace::printCPs(sidbug, !firstThreadPrint && !wasDiag, "~ ");
        firstThreadPrint = false;
    }
    // A helper writes this mark each tick unless the thread print has just gone to the same
    // stream.
    if (isHelperProcess && !(periThreads && static_cast<FILE*>(siderr) == static_cast<FILE*>(sidbug)))
        fprintf(siderr, "<>\n");
    fflush(siderr);
    // The streams may share one FILE, as after openMessagesFile; the tests avoid flushing siderr's
    // again.
    if (static_cast<FILE*>(sidbug) != static_cast<FILE*>(siderr)) fflush(sidbug);
    if (static_cast<FILE*>(sidout) != static_cast<FILE*>(siderr)) fflush(sidout);
}

void* periMonitor(void*) {
    xsig_pthread_detach("periMonitor");
    for (;;) {
        struct timespec ts = {periSecs, 0};
        // nanosleep leaves the remaining time in ts, so a signal does not shorten the period.
        while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
        }
        periMonitorTick();
    }
    return nullptr;
}

bool runStartMonitor() {
    if (periSecs <= 0) return false;
    pthread_t tid;
    // The thread detaches itself, so tid is not kept and nobody joins it.
    xsig_pthread_create(&tid, nullptr, periMonitor, nullptr, "periMonitor", -1);
    return true;
}
