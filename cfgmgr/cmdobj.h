// The client side of the daemon command protocol. A thin client builds its
// command, maps the daemon's segment (init_seg) and hands the command to the
// daemon with main_loop: listening socket on the loopback address, begin
// message on the daemon's queue, the daemon's connection proven by the cookie,
// then the daemon's requests served until "done". One object per process,
// single-threaded.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <string>

#include "classes/basic/zbasetypes.h"

typedef UInt32 CommandType;
// The client's callback of request 13: an internal errno value.
typedef Errno (*CommandCallback)(int argument);

// Message kinds of the daemon's requests (byte 1 of a header).
enum CmdMsgKind : int {
    cmdPrintStdout = 1,
    cmdPrintStderr = 2,
    cmdAskYesNo = 3,
    cmdAskText = 4,
    cmdLocaleText = 5,
    cmdCatalogText = 6,
    cmdErrnoText = 7,
    cmdSendParams = 8,
    cmdResetConn = 9,
    cmdEditText = 10,
    cmdDone = 11,
    cmdSendFileList = 12,
    cmdCallback = 13,
    cmdSendBuffer = 14,
    cmdInodeList = 15,
    cmdSendCriteria = 16,
};

constexpr int kCmdHeaderBytes = 16;

class CommandObj {
public:
    CommandObj();
    CommandObj(const CommandObj&) = delete;
    CommandObj& operator=(const CommandObj&) = delete;

    // Maps the segment; without a daemon prints message 258 and ends the
    // process with 50.
    static void init_seg();
    // Only maps: 0, or ESRCH after message 258.
    static Errno init_seg_e();
    static void unMapSharedSeg(int ignored);

    // Runs one command; the system errno value of its outcome. callerBuffer
    // of callerBufferSize bytes answers request 14.
    int main_loop(CommandType type, const char* fsName, int argc, const char* const* argv,
                  CommandCallback callback, const char* callerBuffer, int callerBufferSize,
                  int retryTimeout);

    // The steps of main_loop.
    int socketSetUp();  // a system errno value
    void getCmdPortRangeConfig();
    void getCmdPortRangeConfig(UInt16* low, UInt16* high);
    Errno begin_command(CommandType type, const char* fsName, int listenSock);
    Errno connectToCfgMgr(UInt32 cookie, int retryTimeout);
    int exit_command(Errno rc);
    Errno end_command();
    void closeDupedSockets();

    static bool is_qz_command(const char* const* argv);
    static Errno fillRandomBuffer(char* buf, size_t length);

    int readi(int fd, char* buf, int length, Errno* rc);
    int read(int fd, char* buf, int length);
    int write(int fd, const char* buf, int length, Errno* rc);

    // Handlers of the daemon's requests.
    Errno parseCprintf(int kind);
    Errno sendparams(int sock, CommandType type, int argc, const char* const* argv);
    char* buildCommandMsg(CommandType type, int argc, const char* const* argv, int* length,
                          Errno* rc);
    Errno editString();
    Errno sendDiskDesc(int sock, CommandType type, int argc, const char* const* argv,
                       unsigned flag);
    char* buildDiskDescMsg(CommandType type, int argc, const char* const* argv, int* length,
                           Errno* rc, unsigned flag);
    Errno readString(const char* callerBuffer);
    Errno recevInterestingInodes(int sock);

    int conSock;
    int listenSock;
    UInt32 cookie;
    UInt32 daemonIncarnation;
    int commandActive;
    UInt16 cmdPort;
    UInt16 portLow;
    UInt16 portHigh;

private:
    Errno periodTimedOut(int* timeouts, int retryTimeout, int* left);
    Errno establish();
    Errno askYesNo(const std::string& question, UInt32* answer);
    Errno replyWords(int kind, UInt32 status, UInt32 third, const char* text, int textLen);
    int callerBufferSize = 0;
    CommandType commandType = 0;
};

// Length-prefixed blocks (big-endian 32-bit length, then the data).
Errno vorqCmdConnSendData(int fd, const char* data, int length);
Errno vorqCmdConnRecvData(int fd, char* buf, int max, int* got);
Errno vorqCmdConnRecvData(int fd, char** data, int* got);

// 0 for 0, else VORQToSystemErrnoFull.
int VORQToSystemErrno(Errno rc);

// The command trace: off until cmdPrintfInit opens DIR/zelt_cmd.NAME.PID.
Errno cmdPrintfInit(const char* programName, const char* dir);
int cmdPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
bool cmdTracing();

// Runs an expel command (name: its row's name for the messages) and sends it
// again while no cluster manager answers: at most 10 retries, the fifth to the
// tenth after a pause of 5 seconds; then the final message.
int cmdExpelLoop(CommandObj* cmd, const char* name, CommandType type, int argc, char** argv);

// What a message quotes of a word or line of outside input, and of a path.
constexpr size_t kCmdQuoteKeep = 256;
constexpr size_t kCmdQuotePath = 4096;

// Opens a file that a client reads whole (an argument, command or policy file)
// for reading, without waiting on a FIFO or device at the name: anything but
// a regular file is refused with EINVAL. Null with errno on failure.
FILE* cmdOpenInputFile(const char* path);
// The text for a failure of cmdOpenInputFile: "not a regular file" for its
// refusal, else the system text of err.
const char* cmdInputErrorText(const char* path, int err);
// Outside input quoted in a message: a text of length bytes whole while it has
// at most keep bytes, else its first keep bytes, "..." and its length
// ("... (N bytes)"); no more than keep bytes of text are read.
std::string cmdQuotedBytes(const char* text, size_t length, size_t keep = kCmdQuoteKeep);
// The same for a NUL-terminated text.
std::string cmdQuoted(const char* text, size_t keep = kCmdQuoteKeep);

// Test seams, called by the probe only: the pause between expel retries (5 s); the poll for the daemon's
// connection (30000 ms) and the pause between port-range passes (5 s); the
// random source ("/dev/urandom").
void cmdTestSetWaits(int pollMs, int portPauseSec);
void cmdTestSetRandomSource(const char* path);
void cmdTestSetExpelPause(unsigned seconds);
