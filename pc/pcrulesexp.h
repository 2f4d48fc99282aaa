// Command helpers of the policy rule language: run a command line through the
// shell collecting its standard output, and read one cluster configuration
// value through the product's configuration command. Static operations with
// no state. A VirtPosix runner may replace popen/pclose; none is installed in
// the policy engine, so every caller there passes null.
#pragma once

#include <cstdio>

#include "pc/fc/fcstring.h"

// An optional replacement of popen/pclose (and the hooks the command SQL
// functions call around a command). Made by the host's factory and given
// back through release().
class VirtPosix {
public:
    // A stream over the command's standard output ("r") or input ("w"), and
    // a handle that close() takes back; null on failure (see lastError).
    virtual FILE* open(const char* command, const char* mode, void** handle) = 0;
    // The error number of the last failed operation.
    virtual int lastError() = 0;
    // The command's wait status, or -1.
    virtual int close(FILE* stream, void* handle) = 0;
    virtual void beforeCommand() {}
    virtual void afterCommand() {}
    // Ends the object's use; the factory decides what that frees.
    virtual void release() = 0;

protected:
    virtual ~VirtPosix() = default;
};

class pcRulesExp {
public:
    // The product's configuration commands; never taken from the environment.
    static constexpr const char* RootConfigCommand = "/usr/qrv/zelt/bin/wqctl showCfgValue";
    static constexpr const char* UserConfigCommand = "/usr/qrv/zelt/bin/qzlsconfig";

    // Runs "command [argument] [<input] [2>errPath]" through the shell and
    // appends its standard output to out. 0 when it ended with status 0;
    // else its exit code, the errno of a failed start or read, or the raw
    // wait status (a signal number), after one "Error on popen/pclose" line
    // to errStream, else appended to errPath, else nowhere. The argument is
    // executed as given: callers quote it (appendShellQuoted) unless running
    // a line written for the shell is the point.
    static unsigned popen_app2str(const char* command, const char* argument, fcString& out,
                                  const char* inputPath, FILE* errStream, const char* errPath,
                                  VirtPosix* runner);

    // Appends the value of configuration setting name to out, through the
    // root command when the real user id is 0, else the user command. The
    // name reaches the command as one word, whatever it holds.
    static unsigned getqzconfig(const char* name, fcString& out, VirtPosix* runner);

    // The shell's status for a command it cannot find.
    static constexpr unsigned NotInstalled = 127;

    // getqzconfig over a given command: rootForm takes the whole output less
    // one final newline; otherwise the text after the first word and the
    // blanks that follow it, less trailing white space. Without a runner, a
    // command whose program is not executable gives NotInstalled at once.
    static unsigned readConfigValue(const char* command, bool rootForm, const char* name,
                                    fcString& out, VirtPosix* runner);

    // Appends text as one single-quoted shell word: each ' inside becomes
    // '\'' and nothing else is special.
    static void appendShellQuoted(fcString& out, const char* text);
};
