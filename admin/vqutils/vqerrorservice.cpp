// The error and trace service: traces kept in memory, written at exit; signal
// handling split in two halves. Handlers of asynchronous signals only record
// the signal and wake the main flow through a self-pipe; checkSignals does the
// logging and ending at a safe point. Fault signals cannot wait, so their
// handler writes the logs with write(2) only and ends with _exit. The logs'
// names are fixed, so they are never opened through a link planted there.
#include "admin/vqutils/vqerrorservice.h"

#include <execinfo.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <set>

#include "admin/vqutils/vqprofile.h"
#include "classes/basic/hires.h"
#include "classes/basic/ownfile.h"

// Gathers trace messages in memory, masks declared secrets in them and writes them to two logs,
// the main one appended and the debug one replaced. The first getInstance call builds the service,
// which prepares the data for the fault handler before it installs any handler. Asynchronous
// signals travel from recordSignal through a small ring to checkSignals and handleRecorded, which
// may end the program. That happens where the main flow calls enterFunction, sleepSeconds or
// checkSignals itself. The in-memory lists are shared with the fault handler, so changes to them
// are bracketed by a Mutating object.
const std::string whitespace = " \t\n\v\f\r";
const std::string emptyStrg;
const char* const VqErrorService::logFilePath = "/var/zelt/tmp/";

namespace {

// Set by tests only; empty: logFilePath.
std::string logDirectoryOverride;

// One function-trace entry: a library function's static declaration text, or
// a message (stored with its leading tab).
struct FuncEntry {
    const char* fixed;
    std::string text;
};

// pushNewMsg fills all three traces and pushDebugMsg skips errorTrace, so the main log is the
// short one. functionTrace mixes calls and messages in the order they happened.
struct TraceState {
    std::vector<std::string> errorTrace;
    std::vector<std::string> debugTrace;
    std::vector<FuncEntry> functionTrace;
    std::string lastError;
    std::string logFileName;
    std::string startTime;
    std::map<int, std::string> signalNames;
    std::set<std::string> secretOptions;
    std::set<std::string> secretKeys;
};

// Never destroyed: exit paths and late destructors may still trace.
TraceState& state() {
    static TraceState* s = new TraceState;
    return *s;
}

VqErrorService* theService = nullptr;
int controlFlags = 0;
bool functionTraceOn = true;

// Set while the main flow changes the traces; the fault handler then leaves
// the in-memory entries alone instead of reading a vector being moved.
volatile sig_atomic_t traceMutating = 0;
// Set while the main flow acts on signals or writes the logs.
bool handlingSignals = false;

// Signals recorded by the asynchronous handlers, taken by checkSignals.
struct Pending {
    volatile sig_atomic_t signo, code, pid, value;
};
// One slot stays empty, because equal head and tail mean "nothing recorded". The ring thus holds
// up to 63 signals.
const int RING = 64;
Pending ring[RING];
// The handlers advance ringHead and checkSignals advances ringTail with the signals blocked.
// pendingFlag lets the main flow test for work without touching the ring.
volatile sig_atomic_t ringHead = 0, ringTail = 0, pendingFlag = 0;
int wakePipe[2] = {-1, -1};

// Fixed texts the fault handler needs without touching the heap.
char startStamp[32] = "";
// Seconds east of UTC, taken once in the constructor: 7200 for a zone text of "+0200". A change of
// the offset during the run does not reach the fault handler's stamps.
long zoneOffset = 0;
char zoneText[8] = "+0000";
// The older build's stamps end with the seconds.
bool secondsStamp = false;

const int asyncSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGCHLD, SIGALRM, SIGUSR1};

// Does not nest: the inner object's destructor clears the flag while the outer one still needs it.
// So nothing that records a trace may be called while one is alive, which is why the methods below
// trace and mask before they create it.
struct Mutating {
    Mutating() { traceMutating = 1; }
    ~Mutating() { traceMutating = 0; }
};

sigset_t asyncSet() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : asyncSignals) sigaddset(&set, s);
    return set;
}

// Blocks the asynchronous signals for its lifetime.
struct BlockAsync {
    // The previous mask is saved and put back, rather than simply unblocking, so that an outer
    // block remains in force when these objects nest.
    sigset_t old;
    BlockAsync() {
        sigset_t set = asyncSet();
        sigprocmask(SIG_BLOCK, &set, &old);
    }
    ~BlockAsync() { sigprocmask(SIG_SETMASK, &old, nullptr); }
};

bool isFaultSignal(int signo) {
    return signo == SIGSEGV || signo == SIGILL || signo == SIGTRAP || signo == SIGABRT;
}

// Runs inside signal handlers, so it stores plain integers and calls nothing but write. When the
// ring is full the new signal is dropped, but the flag is still set and the main flow still wakes.
// errno is restored because the interrupted code may be about to read it.
void recordSignal(int signo, const siginfo_t* info) {
    int saved = errno;
    int head = ringHead;
    int next = (head + 1) % RING;
    if (next != ringTail) {
        ring[head].signo = signo;
        ring[head].code = info ? info->si_code : 0;
        ring[head].pid = info ? info->si_pid : 0;
        ring[head].value = info ? info->si_value.sival_int : 0;
        // Advanced after the slot is filled, so the index does not cover a half-written entry.
        ringHead = next;
    }
    pendingFlag = 1;
    if (wakePipe[1] >= 0) {
        // The pipe is non-blocking: if it is full the write fails at once, and the bytes already
        // in it are enough to wake the reader.
        ssize_t w = write(wakePipe[1], "s", 1);
        (void)w;
    }
    errno = saved;
}

// ---- async-signal-safe output for the fault handler ----

size_t cLen(const char* s) {
    size_t n = 0;
    while (s[n]) ++n;
    return n;
}

// write may take just part of the data, so the rest is sent in further rounds. An interrupted call
// is repeated; any other error or a zero result abandons the output, as there is nowhere to report
// it.
void put(int fd, const char* s, size_t n) {
    while (n > 0) {
        ssize_t w = write(fd, s, n);
        if (w <= 0) {
            if (w < 0 && errno == EINTR) continue;
            return;
        }
        s += w;
        n -= size_t(w);
    }
}

void put(int fd, const char* s) { put(fd, s, cLen(s)); }

void putNum(int fd, long v) {
    char buf[24];
    int i = 23;
    buf[i] = '\0';
    bool neg = v < 0;
    // Negating in unsigned arithmetic also works for the smallest long, whose positive value does
    // not fit in a long. Digits are then stored from the end of the buffer backwards: -42 puts
    // down '2', '4' and '-', which reads "-42".
    unsigned long u = neg ? 0ul - (unsigned long)v : (unsigned long)v;
    do {
        buf[--i] = char('0' + u % 10);
        u /= 10;
    } while (u && i > 1);
    if (neg) buf[--i] = '-';
    put(fd, buf + i);
}

// The 28-character stamp from the clock and the zone offset taken at start,
// with arithmetic only (localtime is not safe in a handler).
void safeStamp(char* out) {
    // The caller's buffer needs 29 bytes, 28 characters and the terminator, when zoneText has its
    // usual five characters.
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    long long t = (long long)ts.tv_sec + zoneOffset;
    // Rounds down for times before 1970 too: t = -1 gives day -1, and secs becomes 86399. Plain
    // division would give day 0 and a negative time of day.
    long long days = t >= 0 ? t / 86400 : (t - 86399) / 86400;
    long long secs = t - days * 86400;
    // Civil date from days since 1970-01-01.
    long long z = days + 719468;
    // Counts in 400-year blocks of 146097 days, with years starting in March so that a leap day
    // falls at the end. For day 0, z is 719468, era 4, doe 135080 and yoe 369, which makes y 1969
    // and doy 306.
    long long era = (z >= 0 ? z : z - 146096) / 146097;
    long long doe = z - era * 146097;
    long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long long y = yoe + era * 400;
    long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // mp counts months from March as 0. With doy 306 it is 10, so d is 1 and m is 1, the first of
    // January.
    long long mp = (5 * doy + 2) / 153;
    long long d = doy - (153 * mp + 2) / 5 + 1;
    long long m = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to the March-based year that began in the previous calendar
    // year. In the example this turns 1969 into 1970.
    if (m <= 2) ++y;
    long long v[6] = {y, m, d, secs / 3600, secs / 60 % 60, secs % 60};
    const int width[6] = {4, 2, 2, 2, 2, 2};
    const char sep[6] = {'-', '-', '_', ':', ':', '.'};
    char* p = out;
    const int fields = 6;
    for (int i = 0; i < fields; ++i) {
        for (int k = width[i] - 1; k >= 0; --k) {
            // Extracts one digit from the left, which yields leading zeros: month 7 with width 2
            // gives 7 / 10 = 0 and then 7 / 1 = 7, so "07".
            long long div = 1;
            for (int j = 0; j < k; ++j) div *= 10;
            *p++ = char('0' + (v[i] / div) % 10);
        }
        if (secondsStamp && i == fields - 1) {
            *p = '\0';
            return;
        }
        *p++ = sep[i];
    }
    // Cut to milliseconds, not rounded, so the value stays within 0 to 999 and fills three digits.
    long ms = ts.tv_nsec / 1000000;
    *p++ = char('0' + ms / 100);
    *p++ = char('0' + ms / 10 % 10);
    *p++ = char('0' + ms % 10);
    for (const char* z2 = zoneText; *z2; ++z2) *p++ = *z2;
    *p = '\0';
}

// The log path into a fixed buffer: logFilePath + prefix + name.
void logPath(char* out, size_t size, const char* prefix) {
    // The name is read in place, without building a string. An empty one falls back to the default
    // that writeTraceLocked also uses, so both ways of writing reach the same file. Text that does
    // not fit is cut, and the terminator is kept.
    const std::string& name = state().logFileName;
    const char* n = name.empty() ? "vqCliLog.log" : name.c_str();
    size_t pos = 0;
    for (const char* part : {VqErrorService::logFilePath, prefix, n}) {
        for (const char* c = part; *c && pos + 1 < size; ++c) out[pos++] = *c;
    }
    out[pos] = '\0';
}

void faultWriteFrames(int fd, void* const* frames, int count) {
    if (count > 0) {
        // Writes straight to the descriptor; backtrace_symbols would allocate its result, which a
        // fault inside the allocator could not survive.
        backtrace_symbols_fd(frames, count, fd);
    } else {
        put(fd, "VqErrorService::getStackTrace: Retreving stack trace failed.\n");
    }
}

// The signal's block of both logs: its name and number, and on a segment
// violation the stack.
void faultWriteSignal(int fd, const char* name, int signo, void* const* frames, int count) {
    put(fd, "\nInterrupt signal ");
    put(fd, name);
    put(fd, " (");
    putNum(fd, signo);
    put(fd, ") received.\n\n");
    if (signo == SIGSEGV) {
        put(fd, "Stack Trace\n");
        faultWriteFrames(fd, frames, count);
        put(fd, "\n");
    }
}

void faultWriteLines(int fd, const std::vector<std::string>& lines) {
    for (const std::string& e : lines) {
        put(fd, e.data(), e.size());
        put(fd, "\n");
    }
}

// Does not return, so signalHandler does not go on to record a fault signal. The frames are
// collected before any other work.
void faultHandler(int signo, siginfo_t* info) {
    void* frames[20];
    int count = backtrace(frames, 20);
    const char* name = "";
    // Names come from literals here, because signalName builds a std::string and could allocate.
    switch (signo) {
    case SIGILL: name = "SIGILL"; break;
    case SIGTRAP: name = "SIGTRAP"; break;
    case SIGABRT: name = "SIGABRT"; break;
    case SIGSEGV: name = "SIGSEGV"; break;
    }
    (void)info;
    char now[40];
    safeStamp(now);
    // When the fault hit while a trace was being changed, the stored entries are left out, but the
    // headers, the signal block and the end lines are still written.
    bool entriesUsable = traceMutating == 0;
    TraceState& st = state();
    char path[512];

    logPath(path, sizeof path, "");
    int fd = openOwnFile(path, OwnFile::Append, 0600);
    if (fd >= 0) {
        put(fd, "\nTrace messages start at: ");
        put(fd, startStamp);
        put(fd, "\n");
        if (entriesUsable) faultWriteLines(fd, st.errorTrace);
        faultWriteSignal(fd, name, signo, frames, count);
        put(fd, "Terminate from VqErrorService::signalHandler\n");
        put(fd, "Trace messager end at: ");
        put(fd, now);
        put(fd, "\n");
        close(fd);
    }

    logPath(path, sizeof path, "debug");
    fd = openOwnFile(path, OwnFile::Replace, 0600);
    if (fd >= 0) {
        put(fd, "Debug Trace start at: ");
        put(fd, startStamp);
        put(fd, "\n");
        if (entriesUsable) faultWriteLines(fd, st.debugTrace);
        faultWriteSignal(fd, name, signo, frames, count);
        if (functionTraceOn) put(fd, "\n#### function trace ####\n");
        if (entriesUsable && functionTraceOn) {
            for (const FuncEntry& e : st.functionTrace) {
                if (e.fixed) {
                    put(fd, e.fixed);
                } else {
                    put(fd, e.text.data(), e.text.size());
                }
                put(fd, "\n");
            }
        }
        put(fd, "Debug Trace end at: ");
        put(fd, now);
        put(fd, "\n");
        close(fd);
    }
    // Uses write instead of std::cout, whose buffer may have been in use when the fault came.
    // _exit then skips exit handlers and destructors, which could run into the same damage.
    put(STDOUT_FILENO, "An unexpected Error occured.\n");
    _exit(1);
}

// ---- secrets ----

bool isQuote(char c) { return c == '\'' || c == '"'; }

// The word's text without the quotes around it.
std::string bare(const std::string& word) {
    // Strips quotes from both ends in any number and without checking that they match, so '--pw'
    // in quotes and --pw compare equal. A word made of quotes alone gives an empty string.
    size_t b = 0, e = word.size();
    while (b < e && isQuote(word[b])) ++b;
    while (e > b && isQuote(word[e - 1])) --e;
    return word.substr(b, e - b);
}

// Percent-encodes '-', '_' and '.' and copies the rest, so "--pass-word" becomes
// "%2D%2Dpass%2Dword". maskSecrets needs this form to recognise option names in encoded lines.
std::string encodedName(const std::string& name) {
    std::string out;
    char buf[4];
    for (unsigned char c : name) {
        if (c == '-' || c == '_' || c == '.') {
            snprintf(buf, sizeof buf, "%%%02X", c);
            out += buf;
        } else {
            out += char(c);
        }
    }
    return out;
}

// Replaces the bare part of the word (quotes kept) by the mask.
void maskWord(std::string& text, size_t begin, size_t end, size_t skip) {
    // skip protects the start of the word, up to and including the '=' of a name=value word. With
    // skip 5, "--pw=abc" becomes "--pw=********". If nothing is left between the quotes, the text
    // stays as it is.
    size_t b = begin + skip, e = end;
    while (b < e && isQuote(text[b])) ++b;
    while (e > b && isQuote(text[e - 1])) --e;
    if (e > b) text.replace(b, e - b, "********");
}

}  // namespace

// ---------------- VqTime ----------------

void VqTime::start() {
    // The monotonic clock is used because setting the system time between start and stop would
    // distort the difference.
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    startSec = ts.tv_sec;
    startUsec = ts.tv_nsec / 1000;
}

long long VqTime::stop() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    stopSec = ts.tv_sec;
    stopUsec = ts.tv_nsec / 1000;
    elapsedSec = stopSec - startSec;
    elapsedUsec = stopUsec - startUsec;
    // Borrows a second when the microseconds come out negative. Start 5 s 900000 and stop 7 s
    // 100000 first give 2 and -800000, then 1 and 200000.
    if (elapsedUsec < 0) {
        elapsedSec -= 1;
        elapsedUsec += 1000000;
    }
    return elapsedSec;
}

std::string VqTime::getTimeStr() const {
    return std::to_string(elapsedSec) + "." + std::to_string(elapsedUsec) + " sec";
}

std::string VqTime::TimestampISO8601() {
    HiResTime now;
    now.nowTOD();
    HiResTimeString text;
    now.asTimestampMS(&text);
    return text.text;
}

// The time of the trace headers: the profile's local-time format, else the
// ISO 8601 stamp with milliseconds and zone.
static std::string traceTime() {
    const char* format = vqProfile().timeFormat;
    if (!format) return VqTime::TimestampISO8601();
    time_t t = time(nullptr);
    tm local;
    localtime_r(&t, &local);
    char text[80];
    // strftime returns 0 when the result does not fit, and the buffer's content is then
    // unspecified, so it is emptied.
    if (strftime(text, sizeof text, format, &local) == 0) text[0] = '\0';
    return text;
}

// ---------------- VqErrorService ----------------

int VqErrorService::signalPid = -2;
// Both values start at -2, which analyseSiginfo does not assign itself; it uses -1 for a part that
// does not apply.
int VqErrorService::signalValue = -2;

VqErrorService::VqErrorService() {
    // The self-pipe first: a signal may arrive as soon as a handler is set.
    if (pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) wakePipe[0] = wakePipe[1] = -1;
    // Loads the unwinder now, so that the fault handler does not allocate.
    void* warm[2];
    backtrace(warm, 2);

    TraceState& st = state();
    const VqProfile& profile = vqProfile();
    functionTraceOn = profile.functionTrace;
    // Kept twice: as a string for the normal log writers and as a fixed buffer for the fault
    // handler. Everything that handler reads must be ready before the first addSignal below.
    st.startTime = traceTime();
    snprintf(startStamp, sizeof startStamp, "%s", st.startTime.c_str());
    time_t t = time(nullptr);
    tm local;
    localtime_r(&t, &local);
    zoneOffset = local.tm_gmtoff;
    if (strftime(zoneText, sizeof zoneText, "%z", &local) == 0) zoneText[0] = '\0';
    if (profile.timeFormat) secondsStamp = true;
    if (profile.debugDumpOnUsr1) {
        // The older build's table: the fatal signals and the debug dump only;
        // every other signal keeps the system's default action.
        st.signalNames = {{11, "SIGSEGV"}, {6, "SIGABRT"}, {15, "SIGTERM"}, {2, "SIGINT"}, {10, "DEBUG DUMP"}};
        for (int s : {SIGSEGV, SIGABRT, SIGTERM, SIGINT, SIGUSR1}) addSignal(s, signalHandler);
        return;
    }
    // Serves signalName only. SIGKILL is listed for its name, as it cannot be caught and no
    // handler is set for it.
    st.signalNames = {{1, "SIGHUP"},   {2, "SIGINT"},   {3, "SIGQUIT"},  {4, "SIGILL"},
                      {5, "SIGTRAP"},  {6, "SIGABRT"},  {9, "SIGKILL"},  {10, "SIGUSR1"},
                      {11, "SIGSEGV"}, {14, "SIGALRM"}, {15, "SIGTERM"}, {17, "SIGCHLD"}};

    for (int s : {SIGHUP, SIGQUIT, SIGILL, SIGTRAP, SIGSEGV, SIGABRT, SIGTERM, SIGINT})
        addSignal(s, signalHandler);
    addSignal(SIGCHLD, signalHandlerChild);
    addSignal(SIGUSR1, signalHandlerUSR1);
    addSignal(SIGALRM, signalHandlerAlarm);
}

VqErrorService* VqErrorService::getInstance() {
    if (!theService) theService = new VqErrorService;
    pushFuncName(__PRETTY_FUNCTION__);
    return theService;
}

// This is where most waiting signals are acted on. A signal such as SIGTERM ends the program from
// here, so a function that traces its entry may not get past that point. With nothing pending, the
// extra cost is one flag test.
void VqErrorService::enterFunction(const char* declaration) {
    pushFuncName(declaration);
    if (pendingFlag) checkSignals();
}

// Stores the pointer, not the text, which keeps tracing a call cheap. The declaration must
// therefore live until the traces are written or cleared, as __PRETTY_FUNCTION__ does.
void VqErrorService::pushFuncName(const char* declaration) {
    if (!functionTraceOn) return;
    Mutating m;
    state().functionTrace.push_back(FuncEntry{declaration, std::string()});
}

void VqErrorService::pushNewMsg(const std::string& text) {
    // Masking happens before storing, so the logs need no second pass. It knows only names
    // declared so far; declare a secret before the first message that may contain its value.
    std::string shown = maskSecrets(text);
    Mutating m;
    TraceState& st = state();
    st.errorTrace.push_back(shown);
    st.debugTrace.push_back(shown);
    if (functionTraceOn) st.functionTrace.push_back(FuncEntry{nullptr, "\t" + shown});
}

// Does not touch errorTrace, so these messages reach the main log only if fullLog runs before the
// next write. The echo to standard output shows the masked text as well.
void VqErrorService::pushDebugMsg(const std::string& text) {
    std::string shown = maskSecrets(text);
    if (controlFlags & ECHO_DEBUG) {
        std::cout << shown << "\n";
        std::cout.flush();
    }
    Mutating m;
    TraceState& st = state();
    st.debugTrace.push_back(shown);
    if (functionTraceOn) st.functionTrace.push_back(FuncEntry{nullptr, "\t" + shown});
}

void VqErrorService::fullLog() {
    VQ_TRACE_FUNC();
    Mutating m;
    TraceState& st = state();
    // pushNewMsg adds its text to both traces, so replacing the error trace by the debug trace
    // keeps the error messages in their place among the debug lines.
    st.errorTrace = st.debugTrace;
}

void VqErrorService::resetTraces() {
    Mutating m;
    TraceState& st = state();
    st.errorTrace.clear();
    st.debugTrace.clear();
    st.functionTrace.clear();
    st.lastError.clear();
}

int VqErrorService::getLastError(std::string* out) {
    VQ_TRACE_FUNC();
    TraceState& st = state();
    if (!out) {
        st.lastError = "getLastError failed. Parameter is NULL.";
        pushNewMsg(st.lastError);
        return 1;
    }
    // Appends to the caller's string and does not clear it first.
    out->append(st.lastError);
    return 0;
}

const std::string& VqErrorService::getLogFileName() {
    VQ_TRACE_FUNC();
    return state().logFileName;
}

void VqErrorService::setLogFileName(const std::string& name) {
    VQ_TRACE_FUNC();
    Mutating m;
    // The suffix is added here, so pass a bare name: "tool" leads to "tool.log" and
    // "debugtool.log".
    state().logFileName = name + ".log";
}

void VqErrorService::setLogDirectory(const std::string& directory) {
    logDirectoryOverride = directory.empty() || directory.back() == '/' ? directory : directory + "/";
}

void VqErrorService::setControlFlag(int flag) { controlFlags |= flag; }
void VqErrorService::clearControlFlag(int flag) { controlFlags &= ~flag; }
bool VqErrorService::hasControlFlag(int flag) { return (controlFlags & flag) != 0; }
void VqErrorService::setFunctionTraceEnabled(bool on) { functionTraceOn = on; }

std::string VqErrorService::signalName(int signo) {
    const auto& names = state().signalNames;
    auto it = names.find(signo);
    return it == names.end() ? std::string() : it->second;
}

void VqErrorService::writeTrace() {
    VQ_TRACE_FUNC();
    // With the signals blocked and handlingSignals set, neither a handler nor checkSignals can
    // step in while the logs are written. The old flag value is put back instead of false, because
    // handleRecorded calls this from inside checkSignals.
    BlockAsync block;
    bool wasHandling = handlingSignals;
    handlingSignals = true;
    writeTraceLocked();
    handlingSignals = wasHandling;
}

// Expects the protection set up by writeTrace. Each trace is copied into one text and cleared
// before its file is opened, so a second call does not write the same messages again; if the file
// cannot be opened, they are gone.
void VqErrorService::writeTraceLocked() {
    TraceState& st = state();
    if (st.logFileName.empty()) st.logFileName = "vqCliLog.log";
    std::string now = traceTime();
    const std::string directory = logDirectoryOverride.empty() ? std::string(logFilePath) : logDirectoryOverride;

    if (!st.errorTrace.empty()) {
        std::string text;
        for (const std::string& e : st.errorTrace) text += e + "\n";
        {
            Mutating m;
            st.errorTrace.clear();
        }
        std::string path = directory + st.logFileName;
        // Keep only the newest maxSizeLogfile bytes of older blocks.
        // Never through a link: one planted at the name counts as no log.
        int rfd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (rfd >= 0) {
            std::string old;
            char buf[65536];
            ssize_t n;
            while ((n = read(rfd, buf, sizeof buf)) > 0) old.append(buf, size_t(n));
            close(rfd);
            // The cut is made before the new block is added, so the file can exceed maxSizeLogfile
            // by that block until the next write. It counts bytes, so the oldest line kept may
            // start in the middle.
            if (old.size() > size_t(maxSizeLogfile)) {
                int wfd = openOwnFile(path.c_str(), OwnFile::Rewrite, 0600);
                if (wfd >= 0) {
                    put(wfd, old.data() + old.size() - maxSizeLogfile, size_t(maxSizeLogfile));
                    close(wfd);
                }
            }
        }
        int fd = openOwnFile(path.c_str(), OwnFile::Append, 0600);
        if (fd >= 0) {
            // The mode given at opening matters only when a file is created; this also sets it on
            // a log that already existed.
            fchmod(fd, 0600);
            std::string block = "\nTrace messages start at: " + st.startTime + "\n" + text +
                                "Trace messager end at: " + now + "\n";
            put(fd, block.data(), block.size());
            close(fd);
        }
    }

    // The function trace is written and cleared along with the debug trace, so without any debug
    // message it stays in memory.
    if (!st.debugTrace.empty()) {
        std::string text;
        for (const std::string& e : st.debugTrace) text += e + "\n";
        if (functionTraceOn) {
            text += "\n#### function trace ####\n";
            for (const FuncEntry& e : st.functionTrace) {
                text += e.fixed ? e.fixed : e.text;
                text += "\n";
            }
        }
        {
            Mutating m;
            st.debugTrace.clear();
            st.functionTrace.clear();
        }
        std::string path = directory + "debug" + st.logFileName;
        int fd = openOwnFile(path.c_str(), OwnFile::Replace, 0600);
        if (fd >= 0) {
            std::string block = "Debug Trace start at: " + st.startTime + "\n" + text +
                                "Debug Trace end at: " + now + "\n";
            put(fd, block.data(), block.size());
            close(fd);
        }
    }
}

std::string VqErrorService::getStackTrace() {
    VQ_TRACE_FUNC();
    void* frames[20];
    int count = backtrace(frames, 20);
    char** symbols = count > 0 ? backtrace_symbols(frames, count) : nullptr;
    if (!symbols) return "VqErrorService::getStackTrace: Retreving stack trace failed.";
    std::string text;
    for (int i = 0; i < count; ++i) text += std::string(symbols[i]) + "\n";
    // The array and its strings are one allocated block, so a single free releases them all.
    free(symbols);
    return text;
}

// ---- secrets ----

void VqErrorService::declareSecretOption(const std::string& name) { state().secretOptions.insert(name); }
void VqErrorService::declareSecretKey(const std::string& key) { state().secretKeys.insert(key); }

bool VqErrorService::isSecretOption(const std::string& name) {
    return state().secretOptions.count(name) != 0;
}

std::string VqErrorService::maskSecrets(const std::string& text) {
    TraceState& st = state();
    // Without declared secrets the text is returned unchanged, which spares most messages the word
    // search.
    if (st.secretOptions.empty() && st.secretKeys.empty()) return text;
    std::set<std::string> names;  // words after which the next word is secret
    for (const std::string& o : st.secretOptions) {
        names.insert(o);
        names.insert(encodedName(o));
    }
    std::string out = text;
    // Word boundaries as the shell, the traces and the encoded lines use them.
    std::vector<std::pair<size_t, size_t>> words;
    for (size_t i = 0; i < out.size();) {
        while (i < out.size() && whitespace.find(out[i]) != std::string::npos) ++i;
        size_t b = i;
        while (i < out.size() && whitespace.find(out[i]) == std::string::npos) ++i;
        if (i > b) words.emplace_back(b, i);
    }
    // Masked from the last word backwards, so earlier positions stay valid.
    std::vector<std::pair<size_t, size_t>> toMask;  // word index, skip
    // Finds two forms. A secret name standing alone marks the following word, stepping over a
    // separate "=", so "--pw abc" and "--pw = abc" both hide abc. A name=value word is masked
    // itself from behind its "=".
    for (size_t w = 0; w < words.size(); ++w) {
        std::string word = bare(out.substr(words[w].first, words[w].second - words[w].first));
        std::string head = word.substr(0, word.find('='));
        if (names.count(word) || st.secretKeys.count(word)) {
            size_t next = w + 1;
            if (next < words.size() &&
                bare(out.substr(words[next].first, words[next].second - words[next].first)) == "=")
                ++next;
            if (next < words.size()) toMask.emplace_back(next, 0);
        } else if (word.find('=') != std::string::npos &&
                   (st.secretOptions.count(head) || st.secretKeys.count(head))) {
            // Searched in the raw text because bare may have removed leading quotes. For
            // "--pw=abc" written inside double quotes, '=' is at offset 5 and skip becomes 6,
            // which leaves the opening quote and the name in place.
            size_t raw = out.find('=', words[w].first);
            toMask.emplace_back(w, raw - words[w].first + 1);
        }
    }
    for (auto it = toMask.rbegin(); it != toMask.rend(); ++it) {
        const auto& range = words[it->first];
        maskWord(out, range.first, range.second, it->second);
    }
    return out;
}

// ---- signals ----

void VqErrorService::addSignal(int signo, void (*handler)(int, siginfo_t*, void*)) {
    VQ_TRACE_FUNC();
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_sigaction = handler;
    // SA_SIGINFO selects the three-argument handler, which brings the sender's pid and value.
    // SA_RESTART lets many interrupted system calls continue instead of failing with EINTR.
    action.sa_flags = SA_RESTART | SA_SIGINFO;
    if (isFaultSignal(signo)) {
        // Fault handlers run once; a second fault ends the process plainly.
        action.sa_flags |= SA_RESETHAND;
        sigemptyset(&action.sa_mask);
        sigaddset(&action.sa_mask, signo);
    } else {
        // Recording handlers never interrupt one another.
        action.sa_mask = asyncSet();
    }
    if (sigaction(signo, &action, nullptr) != 0) {
        pushNewMsg("VqErrorService::addSigna Setting new action failed. Terminate.");
        // Copies the debug messages to the main log first, so that it shows what led up to the
        // failure.
        fullLog();
        writeTrace();
        std::cerr << "Define signal handler failed.\n";
        exit(1);
    }
}

// For one-argument handlers, including SIG_DFL and SIG_IGN. Nothing is recorded in the ring
// through this overload unless the handler does so itself.
void VqErrorService::addSignal(int signo, void (*handler)(int)) {
    VQ_TRACE_FUNC();
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = handler;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    if (sigaction(signo, &action, nullptr) != 0) {
        pushNewMsg("VqErrorService::addSignal Setting default action failed. Terminate.");
        fullLog();
        writeTrace();
        std::cerr << "Define default signal handling failed.\n";
        exit(1);
    }
}

// Leaves at most one useful number: a queued signal fills signalValue, a plain kill fills
// signalPid, and the other is set to -1. Anything else sets both to -1. handleRecorded relies on
// this to pick the peer process.
void VqErrorService::analyseSiginfo(const siginfo_t* info) {
    VQ_TRACE_FUNC();
    if (info && info->si_code == SI_QUEUE) {
        signalPid = -1;
        signalValue = info->si_value.sival_int;
    } else if (info && info->si_code == SI_USER) {
        signalPid = info->si_pid;
        signalValue = -1;
    } else {
        signalPid = -1;
        signalValue = -1;
    }
}

void VqErrorService::signalHandler(int signo, siginfo_t* info, void*) {
    if (isFaultSignal(signo)) faultHandler(signo, info);
    recordSignal(signo, info);
}

void VqErrorService::signalHandlerChild(int signo, siginfo_t* info, void*) { recordSignal(signo, info); }
void VqErrorService::signalHandlerUSR1(int signo, siginfo_t* info, void*) { recordSignal(signo, info); }
void VqErrorService::signalHandlerAlarm(int signo, siginfo_t* info, void*) { recordSignal(signo, info); }

// Becomes readable when a signal was recorded, so it can join a poll set; it is -1 if the pipe
// could not be made. Leave the reading to checkSignals, which empties it.
int VqErrorService::signalWakeFd() { return wakePipe[0]; }

void VqErrorService::checkSignals() {
    // A nested call returns at once, because handling a signal traces functions itself and would
    // otherwise start over in the middle.
    if (!pendingFlag || handlingSignals) return;
    handlingSignals = true;
    for (;;) {
        Pending p;
        {
            BlockAsync block;
            // Draining the pipe and testing the ring happen under one signal block. Otherwise a
            // signal arriving between the two could lose its wake-up byte or have its pendingFlag
            // cleared.
            if (wakePipe[0] >= 0) {
                char drain[64];
                while (read(wakePipe[0], drain, sizeof drain) > 0) {
                }
            }
            if (ringTail == ringHead) {
                pendingFlag = 0;
                break;
            }
            p.signo = ring[ringTail].signo;
            p.code = ring[ringTail].code;
            p.pid = ring[ringTail].pid;
            p.value = ring[ringTail].value;
            ringTail = (ringTail + 1) % RING;
        }
        // Runs with the block released, so further signals can be recorded meanwhile; the loop
        // picks them up before it ends.
        handleRecorded(p.signo, p.code, p.pid, p.value);
    }
    handlingSignals = false;
}

void VqErrorService::handleRecorded(int signo, int code, int pid, int value) {
    siginfo_t info;
    memset(&info, 0, sizeof info);
    info.si_signo = signo;
    info.si_code = code;
    info.si_pid = pid;
    info.si_value.sival_int = value;
    // Must come before the switch, since the SIGUSR1 case reads the signalPid and signalValue set
    // here.
    analyseSiginfo(&info);
    std::string name = signalName(signo);
    std::string number = std::to_string(signo);

    switch (signo) {
    case SIGCHLD:
        // A child meant to become a daemon has ten seconds to report by SIGUSR1, which ends this
        // program with status 0. If it does not, the alarm ends it with status 1.
        if (hasControlFlag(CHILD_AS_DAEMON)) {
            pushDebugMsg("VqErrorService::signalHandlerChild: set alarm(10).");
            alarm(10);
        } else {
            pushDebugMsg("VqErrorService::signalHandlerChild: child is not daemon. Ignore signal.");
        }
        return;
    case SIGALRM:
        pushDebugMsg("VqErrorService::signalHandlerAlarm: Terminate because alarm signal was received.");
        writeTrace();
        std::cout << "Terminate because alarm signal was received.\n";
        std::cout.flush();
        exit(1);
    case SIGUSR1: {
        if (vqProfile().debugDumpOnUsr1) {
            pushNewMsg("\nInterrupt signal " + name + " (" + number + ") received.\n");
            writeDebugDump();
            return;
        }
        // A queued signal has no signalPid, so its value is used; the reply further down sends a
        // pid in just that place.
        int peer = signalPid < 1 ? signalValue : signalPid;
        if (hasControlFlag(CHILD_AS_DAEMON)) {
            pushNewMsg("\nInterrupt signal " + name + " (" + number +
                       ") received.\n Terminate from VqErrorService::signalHandlerChild");
            writeTrace();
            std::cout << "Process (" << peer << ") runs as deamon. Terminate without response.\n";
            std::cout.flush();
            exit(0);
        }
        std::string line = "signal = " + name + "(" + number + "), si_signo = " + number +
                           ", si_pid = " + std::to_string(pid) + " si_info = " + std::to_string(value);
        std::cout << "VqErrorService::signalHandlerUSR1: " << line << "\n";
        std::cout.flush();
        pushDebugMsg("VqErrorService::signalHandlerUSR1: " + line);
        union sigval reply;
        reply.sival_int = int(getpid());
        // Answers the sender with this process's own pid as the value. A pid of 0 or less names no
        // single process, so nothing is sent then.
        if (pid > 0) sigqueue(pid, SIGUSR1, reply);
        return;
    }
    // Reached by the remaining recorded signals, such as SIGTERM, SIGINT, SIGHUP and SIGQUIT: both
    // logs are written and the program exits with status 1.
    default:
        pushNewMsg("\nInterrupt signal " + name + " (" + number + ") received.\n");
        pushNewMsg("Terminate from VqErrorService::signalHandler");
        writeTrace();
        std::cout << "An unexpected Error occured.\n";
        std::cout.flush();
        exit(1);
    }
}

// The debug dump of the older build, written at a safe point: the debug log
// rewritten with the debug trace so far, which is kept.
void VqErrorService::writeDebugDump() {
    TraceState& st = state();
    // An empty trace leaves an earlier debug log untouched. As the trace is not cleared, a later
    // writeTrace includes the same messages again.
    if (st.debugTrace.empty()) return;
    if (st.logFileName.empty()) st.logFileName = "vqCliLog.log";
    std::string block = "Debug Trace start at: " + st.startTime + "\n";
    for (const std::string& e : st.debugTrace) block += e + "\n";
    block += "Debug Trace end at: " + traceTime() + "\n";
    std::string path = std::string(logFilePath) + "debug" + st.logFileName;
    int fd = openOwnFile(path.c_str(), OwnFile::Replace, 0600);
    if (fd < 0) return;
    put(fd, block.data(), block.size());
    close(fd);
}

void VqErrorService::sleepSeconds(unsigned seconds) {
    // The end time is fixed once, so signals that cut a wait short do not lengthen the whole
    // sleep. Signals are acted on before each wait, so the call may end the program.
    timespec end;
    clock_gettime(CLOCK_MONOTONIC, &end);
    end.tv_sec += seconds;
    for (;;) {
        checkSignals();
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        // The nanosecond part may be negative and then reduces the seconds: from 8.5 s to 10.2 s
        // gives 2000 - 300 = 1700 ms.
        long long left = (end.tv_sec - now.tv_sec) * 1000 + (end.tv_nsec - now.tv_nsec) / 1000000;
        if (left <= 0) return;
        pollfd pfd = {signalWakeFd(), POLLIN, 0};
        // Wakes early when a handler writes to the pipe; without a pipe it serves as a plain
        // timer. The cap keeps the value within an int, and the loop continues with the remaining
        // time.
        poll(&pfd, pfd.fd >= 0 ? 1 : 0, int(left > 1000000 ? 1000000 : left));
    }
}
