// system_safe: runs a program vector in a forked child without a shell.
// The child uses only async-signal-safe calls, so it is safe to call from
// any thread and on the signal-safe exit path of a run.
#pragma once

// Forks; the child appends its standard error to errFile (created 0600;
// "/dev/null" when errFile cannot be opened, so descriptor 2 is never left
// closed), sleeps 3 seconds when wait is false, then runs
// execve(argv[0], argv, envp) and ends with _exit(errno) when that fails.
// Returns the child's wait status, 0 when not waiting and the child still
// runs, or -1 when argv is empty, the fork fails or waitpid fails.
int system_safe(char* const* argv, char* const* envp, const char* errFile, bool wait);
