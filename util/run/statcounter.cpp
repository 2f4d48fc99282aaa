// Progress counters and the current-counter switch.
#include "util/run/statcounter.h"

#include <pthread.h>
#include <sys/time.h>

#include <ctime>

#include "util/run/runsettings.h"

// Counts progress and prints it through a message that is itself the printf format. The owner
// bumps the value while another thread may print it. setul_stat, finul_stat and stat_monitor_print
// share periStatCounter under currentLock, so a phase calls setul_stat to begin and finul_stat
// before its counter goes away. A null pointer and nullStatCounter both mean there is nothing to
// print.
StatCounter* periStatCounter = nullptr;
FILE* progressStream = nullptr;

StatCounter::StatCounter(const char* msg) : sc_value(0), sc_spin(0), sc_message(msg) {}
StatCounter::~StatCounter() = default;

// A new message restarts the spinner but keeps the value; stat_set_vm changes both.
const char* StatCounter::stat_set_msg(const char* msg) {
    sc_message = msg;
    sc_spin = 0;
    return sc_message.c_str();
}
// The owner bumps while the monitor reads: relaxed atomics, no lock.
unsigned long StatCounter::stat_bump() { return __atomic_add_fetch(&sc_value, 1, __ATOMIC_RELAXED); }
unsigned long StatCounter::stat_bump(unsigned long n) { return __atomic_add_fetch(&sc_value, n, __ATOMIC_RELAXED); }
unsigned long StatCounter::stat_set_value(unsigned long v) {
    __atomic_store_n(&sc_value, v, __ATOMIC_RELAXED);
    return v;
}
const char* StatCounter::stat_set_vm(unsigned long v, const char* msg) {
    stat_set_value(v);
    return stat_set_msg(msg);
}
unsigned long StatCounter::stat_value() { return __atomic_load_n(&sc_value, __ATOMIC_RELAXED); }

void StatCounter::stat_printf(FILE* out, bool withStamp, bool terminal) {
    // Without this flag the stamp of the previous print is shown again.
    if (withStamp) {
        sc_stamp = "";
        struct timeval tv;
        gettimeofday(&tv, nullptr);
        struct tm tmv;
        gmtime_r(&tv.tv_sec, &tmv);
        char buf[64];
        strftime(buf, sizeof buf, "%Y-%m-%d@%H:%M:%S", &tmv);
        sc_stamp.appendf("%s.%03d", buf, static_cast<int>(tv.tv_usec / 1000));
    }
    if (terminal) {
        static const char dots[] = " .......";
        static const char marks[] = "\\|/-<!>_%+*#@$&=";
        // At spin 9 the tail is " ..", the mark "+" and five dots. It is nine characters wide at
        // every step, and the carriage return lets the next print overwrite the line.
        int n = sc_spin;
        sc_tail.set(dots, n % 7 + 1);
        sc_tail += marks[n % 16];
        for (int i = 0; i < 7 - n % 7; i++) sc_tail += '.';
        sc_tail += '\r';
        sc_spin++;
    } else {
        // Ten blanks cover what a nine-character spinner tail left on the line.
        sc_tail = "          \n";
    }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    // The arguments keep this order because messages pick them by position; the cast matches %llu.
    fprintf(out, sc_message.c_str(), static_cast<unsigned long long>(stat_value()), sc_stamp.c_str(),
            sc_tail.c_str());
#pragma GCC diagnostic pop
    fflush(out);
}

// A helper points the stream at its master's connection while the monitor prints.
static FILE* progressOut() {
    FILE* f = __atomic_load_n(&progressStream, __ATOMIC_ACQUIRE);
    return f ? f : stderr;
}

namespace {
// Taken by the switch of the current counter and by the monitor's print, so
// that a counter is never printed after its phase dropped it.
pthread_mutex_t currentLock = PTHREAD_MUTEX_INITIALIZER;
struct CurrentGuard {
    CurrentGuard() { pthread_mutex_lock(&currentLock); }
    ~CurrentGuard() { pthread_mutex_unlock(&currentLock); }
};
}  // namespace

bool stat_monitor_print() {
    CurrentGuard g;
    StatCounter* c = periStatCounter;
    if (!progressMsgs || !c || c == &nullStatCounter) return false;
    c->stat_printf(progressOut(), true, prottyMsgs);
    return true;
}

void setul_stat(StatCounter* c, bool quiet) {
    CurrentGuard g;
    periStatCounter = c;
    if (quiet || !(progressMsgs || prostartMsgs) || !c || c == &nullStatCounter) return;
    // With prostartMsgs on, the start line ends in a newline even on a terminal.
    c->stat_printf(progressOut(), true, !prostartMsgs && prottyMsgs);
}

void finul_stat(bool terminal) {
    CurrentGuard g;
    StatCounter* c = periStatCounter;
    // Done before the checks, so the counter is dropped even when nothing is printed.
    periStatCounter = &nullStatCounter;
    if (!(progressMsgs || prostartMsgs) || !c || c == &nullStatCounter) return;
    c->stat_printf(progressOut(), true, terminal && prottyMsgs);
}
