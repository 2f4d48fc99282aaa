// The process-wide error and trace service of the administration tools: three
// in-memory traces (program log, debug log, function trace) written to
// /var/zelt/tmp when the program ends or dies on a signal, the signal handlers,
// stack traces and the process-wide control flags. All state is class-wide.
// Asynchronous signals are only recorded by their handlers; the main flow acts
// on them at safe points (checkSignals, the command runner's wait).
#pragma once

#include <csignal>
#include <map>
#include <string>
#include <vector>

// Pushes the enclosing function's declaration text onto the function trace.
// The text is the compiler's static string; only its address is stored.
#define VQ_TRACE_FUNC() VqErrorService::enterFunction(__PRETTY_FUNCTION__)

class VqTime {
public:
    void start();
    long long stop();
    std::string getTimeStr() const;
    static std::string TimestampISO8601();

private:
    long long startSec = 0;
    long long startUsec = 0;
    long long stopSec = 0;
    long long stopUsec = 0;
    long long elapsedSec = 0;
    long long elapsedUsec = 0;
};

class VqErrorService {
public:
    enum ControlFlags { ECHO_DEBUG = 1, CHILD_AS_DAEMON = 2 };

    static VqErrorService* getInstance();

    static void enterFunction(const char* declaration);
    static void pushFuncName(const char* declaration);
    static void pushNewMsg(const std::string& text);
    static void pushDebugMsg(const std::string& text);
    static void fullLog();
    // Empties the error, debug and function traces and the last error: for
    // tests and fuzz harnesses that run many inputs in one process.
    static void resetTraces();
    static int getLastError(std::string* out);
    static const std::string& getLogFileName();
    static void setLogFileName(const std::string& name);
    static void writeTrace();
    // The directory writeTrace writes to: logFilePath, unless a test or a
    // fuzz harness names its own ("" gives logFilePath back).
    static void setLogDirectory(const std::string& directory);
    static std::string getStackTrace();

    static void setControlFlag(int flag);
    static void clearControlFlag(int flag);
    static bool hasControlFlag(int flag);
    static int getSignalPid() { return signalPid; }
    static int getSignalValue() { return signalValue; }
    static std::string signalName(int signo);

    // The function trace can be switched off for a build that keeps none.
    static void setFunctionTraceEnabled(bool on);

    // Secret option names (for example "--proxy-password") and setting keys
    // whose values every trace shows masked. Declared by the program before
    // its program object is built, since construction traces the command line.
    static void declareSecretOption(const std::string& name);
    static void declareSecretKey(const std::string& key);
    static std::string maskSecrets(const std::string& text);
    static bool isSecretOption(const std::string& name);

    static void addSignal(int signo, void (*handler)(int, siginfo_t*, void*));
    static void addSignal(int signo, void (*handler)(int));
    static void analyseSiginfo(const siginfo_t* info);

    // The handlers as installed. The asynchronous ones only record the signal.
    static void signalHandler(int signo, siginfo_t* info, void* context);
    static void signalHandlerChild(int signo, siginfo_t* info, void* context);
    static void signalHandlerUSR1(int signo, siginfo_t* info, void* context);
    static void signalHandlerAlarm(int signo, siginfo_t* info, void* context);

    // Safe point: acts on the signals recorded since the last call. May end
    // the program as the signal asks.
    static void checkSignals();
    // Read end of the pipe the handlers write one byte to; -1 before set-up.
    static int signalWakeFd();
    // Sleeps for the given seconds, acting on signals as they arrive.
    static void sleepSeconds(unsigned seconds);

    static const char* const logFilePath;
    static const int maxSizeLogfile = 100000;

private:
    VqErrorService();
    static int signalPid;
    static int signalValue;
    static void handleRecorded(int signo, int code, int pid, int value);
    static void writeDebugDump();
    static void writeTraceLocked();
};

// Library-wide texts.
extern const std::string whitespace;
extern const std::string emptyStrg;
