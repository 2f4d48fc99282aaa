// Child processes of the restore: one routine that starts a program with an
// argument vector and waits for it, and the shell command runner built on it.
// Only the main thread of a process starts children.
#pragma once

#include <string>

// Runs path with argv (null-terminated) and envp (null: this process's
// environment), the child's signal mask emptied. The exit status; 128 plus
// the signal number for a child killed by a signal; the error number when
// the wait fails. -1 with *forkErr set when no child could be made.
int runChild(const char* path, const char* const* argv, const char* const* envp, int* forkErr);

// A shell command line through /bin/ksh -c with an empty environment: its
// status as runChild gives it; -1 and message 27/539 ("flush") when no child
// could be made.
int runCmd(const char* line);

// A shell line through /bin/ksh -c, with an empty environment or this
// process's; -1 with *forkErr set when no child could be made (no message).
int runShellLine(const char* line, bool keepEnv, int* forkErr);

// Text as one single-quoted shell word.
std::string shellWord(const char* text);
