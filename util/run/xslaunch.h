// Helper launch: the master starts one helper on every node of its node list
// with a single remote-shell command line, built from the run's settings, and
// hands the per-run secret to that command on its standard input only. The
// helpers then connect back to the master's listening port.
#pragma once

#include "pc/fc/fcstring.h"
#include "tasking/lockthing.h"

class XService;

// The values of the helper command line that do not come from the settings.
struct HelperLaunch {
    const char* dshCommand = nullptr;     // remote-shell command, e.g. "/usr/bin/pdsh -w"
    const char* nodes = nullptr;          // comma list
    const char* dshOptions = nullptr;     // put after the node list when set
    const char* helperCommand = nullptr;  // the helper program on the nodes
    const char* masterAddress = nullptr;  // null or empty: the host-name command's output
    const char* localTempDir = nullptr;
    const char* sharedTempDir = nullptr;
    const char* sharedName = nullptr;
    int port = 0;                         // the listener's first port
    bool withSecret = false;              // the helpers read the secret from standard input
};

// The first character of text that a shell would interpret (quotes,
// backslash, $, backquote, ; & | < > ( ) { } * ? [ ] ~ # !, newline, tab),
// or null. Blanks pass.
const char* helperLineUnsafeChar(const char* text);

// Refuses every user-given value of the helper command line holding such a
// character: message 27/870 naming the option and the character, warning
// code 22; returns 22. 0 when every value may go on the line.
int checkHelperLineValues(const HelperLaunch& h);

// The launch line's status as its shell wrote it on fd ("N\n", 0..255),
// or -1 when none came (the shell that ran it was killed first).
int readLineStatus(int fd);

// Builds the helper command line from h and the run settings.
void buildHelperLine(const HelperLaunch& h, fcString& out);

// True when the root starter runs the line: the engine runs as root and
// QZ_DSH_CMD is unset (or empty). The engine then waits for the line;
// otherwise the line runs in the background.
bool rootStarterInUse();

// Checks the values, builds the line, stores it and the secret (the launch
// input) in the service and runs xservice_popen. 0, or the error (22 for a
// refused value, after which no remote shell runs). The launch-finished flag
// is set in every case.
int launch_dsh_wqmigrate(ThreadThing& self, const char* dshCommand, const char* nodes, const char* dshOptions,
                         const char* helperCommand, const char* masterAddress, XService* service,
                         const char* localTempDir, const char* sharedTempDir, const char* sharedName,
                         const fcString& secret);

// Runs the service's launch command through the shell with the launch input
// on its standard input. With the root starter the line runs through popen
// and is waited for: 0, or the error number of popen, of the write or of
// pclose, or the shell's exit code (the raw status when that is 0). Any
// other remote shell's line runs in the background of a shell that ends at
// once (and is waited for), fed through a pipe; the line's status comes back
// on a second pipe to a thread of the launch, which reports a failure (the
// line's exit code, else the write's error) when it is known, if the run's
// end is not yet posted, and makes the service stop waiting for a first
// helper when none is on its way (XService::launchFailed). The result is then
// 0, or the error of the start. A non-zero result is recorded as warning code
// and reported with 27/318, counting one serious impact. Always sets the
// launch-finished flag.
int xservice_popen(ThreadThing& self, XService* service);

// The run driver's launch: launch_dsh_wqmigrate with the run's remote-shell
// command and options, node list, helper command, master host (-X when
// given), temporary directories, shared name (-u, else the run directory's
// name) and secret. Without a node list it only sets the launch-finished flag.
int launchHelpers(ThreadThing& self, XService* service);
