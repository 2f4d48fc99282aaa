// The lines of the work service's wire protocol between a master and its
// helpers: greetings, the parameter and policy lines, readiness and exit
// lines, phase commands, the message connection's lines, the diagnostic
// commands, bunch requests and bunch headers. Encoders build the exact bytes
// (end of record included); decoders never read past their input and give
// the number of the place where a record broke. Text fields are counted
// ("LEN!" and that many bytes), so they may hold any byte.
#pragma once

#include <cstdio>

#include "classes/basic/zbasetypes.h"
#include "pc/fc/fcstring.h"

constexpr int XS_CMD_REVISION = 421;      // command protocol
constexpr int XS_MSG_REVISION = 188;      // message protocol
constexpr int XS_BADCMDLINE_REVISION = 1; // helper whose command line was bad

// Field limits of the parameter line.
constexpr int XS_PATH_MAX = 4096;
constexpr int XS_NAME_MAX = 1024;

// Error places of broken records (shown as the service index of 27/315).
enum XsPlace {
    XS_PARAM_FIELDS = 3111,
    XS_PARAM_PATH = 3115,
    XS_PARAM_FSNAME = 3116,
    XS_PARAM_SNAPNAME = 3117,
    XS_PARAM_END = 3119,
    XS_COMMAND_READ = 3131,
    XS_COMMAND_UNKNOWN = 3133,
    XS_POLICY_HEAD = 3211,
    XS_POLICY_TEXT = 3215,
    XS_POLICY_END = 3219,
    XS_READY_LINE = 7801,
};

// The code of a helper connection that is lost, however it went: end of
// input, a reset, a broken pipe, a time-out or a cut by the liveness watch.
// Every reader and writer of a connection records this one code, so that
// one loss gives one code whatever the timing; the messages still name the
// system's reason.
constexpr int XS_CONN_LOST = 71;

// Run flags of the parameter line.
enum XsRunFlag : unsigned {
    XS_FLAG_MOVE_IMM = 0x1,
    XS_FLAG_ARCHIVING = 0x2,
    XS_FLAG_DYNA_GXR = 0x4,
    XS_FLAG_SET_XATTR = 0x8,
    XS_FLAG_REEVAL = 0x10,
    XS_FLAG_ISCAN_BY_NUMBER = 0x20,
};

// A peer's line as messages quote it: without its end of record, control
// bytes shown as '?', and cut after XS_QUOTE_MAX bytes with its length said
// ("... (5000 bytes)"; "or more" when the read stopped at a full buffer).
constexpr size_t XS_QUOTE_MAX = 80;
void xsQuoteLine(const char* line, size_t len, bool bufferFull, fcString& out);

// --- greetings -----------------------------------------------------------
enum XsGreeting { XS_GREET_NONE = 0, XS_GREET_MSG, XS_GREET_CMD };
// "wqmig-cmsg:%d\n" (message) or "wqmig-clnt:%d\n" (command).
void xsEncodeGreeting(XsGreeting kind, int revision, fcString& out);
// The kind and revision of a first line; XS_GREET_NONE when it is neither.
XsGreeting xsParseGreeting(const char* line, size_t len, int& revision);
// The master's compatibility rules.
inline bool xsGreetingAccepted(XsGreeting kind, int revision) {
    return kind == XS_GREET_MSG ? revision > 187 : kind == XS_GREET_CMD && revision > 420;
}

// --- parameter line ------------------------------------------------------
struct XsParams {
    Int32 revision = XS_CMD_REVISION;
    UInt32 flags = 0;
    UInt32 masterPid = 0;
    UInt32 serveIndex = 0;
    UInt32 mBuckets = 0;  // a negative bucket count travels as its unsigned image
    UInt32 lBits = 0;
    UInt64 rootInode = 0;
    fcString path;
    fcString fsName;
    fcString snapName;
};
void xsEncodeParams(const XsParams& p, fcString& out);
// Reads one parameter line. 0 with p filled (check p.revision: below 421 only
// the revision and flags are set), or the place where it broke.
int xsReadParams(FILE* in, XsParams& p);

// --- policy line ---------------------------------------------------------
void xsEncodePolicy(UInt64 evalTime, const char* text, int len, fcString& out);
// 0 with the time and text, or the place where it broke.
int xsReadPolicy(FILE* in, UInt64& evalTime, fcString& text);

// --- readiness and commands on the command connection ---------------------
enum XsReady { XS_READY_BAD = 0, XS_READY_Y, XS_READY_X };
// "Y:\n", or "X:%d" with the code; anything else is XS_READY_BAD.
XsReady xsParseReady(const char* line, size_t len, int& code);
void xsEncodeExit(int code, fcString& out);  // "X:%d\n"

enum XsCommand { XS_CMD_DIRSCAN = 'D', XS_CMD_ISCAN = 'I', XS_CMD_SLIPS = 'U', XS_CMD_EXEC = 'P', XS_CMD_END = 'T' };
// "D:\n" and the others. 0 with the command, or XS_COMMAND_UNKNOWN.
int xsParseCommand(const char* line, size_t len, XsCommand& cmd);
void xsEncodeCommand(XsCommand cmd, fcString& out);

// --- message connection, helper to master -----------------------------------
enum XsMsgKind { XS_MSG_ANNOUNCE, XS_MSG_KEEPALIVE, XS_MSG_DEBUG, XS_MSG_CONSOLE };
// The kind of a line; an announcement sets index.
XsMsgKind xsClassifyMessage(const char* line, size_t len, int& index);
void xsEncodeAnnounce(int index, fcString& out);  // "<%d>\n"

// --- message connection, master to helper -----------------------------------
enum XsDiagKind { XS_DIAG_BAD = 0, XS_DIAG_FLAGS, XS_DIAG_KILL, XS_DIAG_END };
// "d %65s" (flags text), "k %d" (signal) or "T:\n".
XsDiagKind xsParseDiag(const char* line, size_t len, fcString& flags, int& signal);

// --- bunch serving ---------------------------------------------------------
struct XsRequest {
    int kind = 0;  // 1: counts and one more bunch; 0: last counts; -1: phase over
    int ok = 0;
    int errors = 0;
    int skipped = 0;
    int slot = -1;
};
constexpr int XS_REQUEST_MAX = 63;
// "r:%d:%d:%d:%d:%d" without the end of record.
void xsEncodeRequest(const XsRequest& r, fcString& out);
// True when the line holds the five numbers (an end of record may follow).
bool xsParseRequest(const char* line, size_t len, XsRequest& r);
// "(%d)" before a bunch's records.
void xsEncodeBunchHeader(int slot, fcString& out);
// 0 with the slot, 42 at the end of input or for the end marker "!" with
// either end of record, 71 for anything else.
int xsReadBunchHeader(FILE* in, char eor, char altEor, int& slot);

// Prints 27/315 for a broken record of the named connection; returns 71.
int xsReportBroken(const char* connName, int place);
