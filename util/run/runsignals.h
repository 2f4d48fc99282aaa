// The run's exit path: the exit handler launder (registered with on_exit),
// the interrupt path for SIGINT, SIGTERM and SIGHUP, the diagnostic signal
// SIGQUIT, and the periodic monitor thread. The four signals are blocked in
// every thread and received by one signal thread, so no clean-up ever runs
// inside an asynchronous signal handler.
#pragma once

#include <sys/types.h>

// Call from main before any thread starts: blocks the four signals in the
// calling thread (SIGHUP stays ignored when it was ignored at start), ignores
// SIGPIPE, catches SIGCHLD with a handler that does nothing, and starts the
// signal thread. Only the first call does anything.
void runInstallSignals();
// Around fork: the signal thread is stopped (and joined) before, and started
// again after it in the parent and in the child, whom fork gave only the
// calling thread. The process then forks with no thread of its own but the
// caller running (the thread checker follows only such a child), and a
// signal that comes in between stays pending until the new thread takes it.
// Call both from the thread that forks, in the process's set-up, while no
// other thread forks.
void runSignalsBeforeFork();
void runSignalsAfterFork();

// The exit handler: enters once (a second exit path ends its own thread),
// records status as the fatal code, cleans the list, prints the impact
// summary (125 above class 13) unless a helper, stops the forked helper and
// ends the process with the final code (returns instead with test switch p).
void launder(int status, void*);
// The interrupt path, run on the signal thread: says on which signal the run
// ended (not in a helper), ends the scripts, cleans the list without waiting
// long for its lock, stops the forked helper, tells the helpers to end and
// ends the process with 4. Does nothing when an exit path already began.
void launder_safe(int sig);

// The external scripts of the run: each is started as the leader of its own
// process group and told here, and told again once it has ended but before
// it is collected. runEndScripts, on both exit paths before the clean-up,
// sends every running script's group SIGTERM, waits up to 2 seconds, then
// SIGKILL and up to 1 second; a script started after it is killed at once.
void runScriptStarted(pid_t pid);
void runScriptEnded(pid_t pid);
void runEndScripts();

// Set by SIGQUIT; the monitor then runs diag_handler.
extern volatile bool diagnose;
// The forked local helper, 0 when there is none.
extern volatile pid_t slave_pid;
// The work service's reach to its helpers; null while there is none.
extern void (*runSendToHelpers)(const char* command);
// Applies a debug-bits word (base detection; 0 changes nothing).
extern void (*runApplyDebugBits)(const char* word);
// The signal call of diag_parse's "k" command (kill by default).
extern int (*diagKill)(pid_t pid, int sig);

// Starts the detached monitor thread when the period is above 0; returns
// whether it started.
bool runStartMonitor();
void* periMonitor(void*);
// One monitor tick without the sleep.
void periMonitorTick();

// Writes the banner, reads the diagnostic command file (created with the
// command "d 057" when missing), applies a command not beginning with "k"
// and sends every command to the helpers.
void diag_handler();
// "d WORD": debug bits; "k SIG": the signal to the process group; 0, else 22.
int diag_parse(const char* command);

// The basic debug-bits applier: clears and sets the nine debug switches.
void run_apply_debug_bits(const char* word);
