// Child processes of the command clients: a shell command line on one pipe
// (pipeOpen/pipeClose), a program on three polled pipes (pipe3*), the waits
// with the terminal signals ignored, and the copy of an error file to the
// console. Single-threaded use: the signal save area is process-wide.
#pragma once

#include <cstdio>

#include "classes/basic/zbasetypes.h"

// Runs "/bin/ksh -c command" with the pipe on its standard output (mode "r")
// or standard input (any other mode); the stream, or null with errno set.
FILE* pipeOpen(const char* command, const char* mode, int* pid);
// Closes the stream and waits for the child: its wait status, or -1 (at once
// for pid 0).
int pipeClose(FILE* stream, int pid);
// The same, with its own save and restore of the three signal actions.
int pipeClose_Async(FILE* stream, int pid);

// Runs path with argv on three pipes; fds[0] the child's standard input (-1
// without withStdin), fds[1] its output, fds[2] its error. 0, or an internal
// errno value (-1 when the failure left errno 0).
Errno pipe3Open(const char* path, char* const* argv, bool withStdin, void** handle, int* fds);
// Waits until one of the open descriptors is ready; descriptors that hung up
// are closed and set to -1. 0, or an internal errno value.
Errno pipe3Poll(void* handle, int* fds, bool* ready);
// Closes the descriptors and waits: exitCode the exit status in internal
// numbering (4 when the child did not exit), signal the ending signal; -1 each
// when there was nothing to wait for.
void pipe3Close(void* handle, int* fds, int* exitCode, int* signal);

// Ignore SIGHUP, SIGINT and SIGQUIT around a wait; nestable.
void SigActionSerialize_Save();
void SigActionSerialize_Restore();

// Prints each line of the file as an error line on the console: 0, or the
// open's internal errno value.
Errno pipeShowErrors(const char* path);

// Around the fork of pipeOpen; nothing in these single-threaded programs.
void acquireForkMutex();
void releaseForkMutex();
