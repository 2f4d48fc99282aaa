// Opening a file that a program writes under a name it chose (a log, a work
// list, a copy, a trace): never through a symbolic link at the last component
// and never into anything but a regular file with no other name (hard link),
// so that an entry planted at the name cannot turn a root write elsewhere. Plain system calls only, so the
// fatal-signal handlers may call openOwnFile too.
#pragma once

#include <stdio.h>
#include <sys/types.h>

enum class OwnFile {
    Fresh,    // created here: an entry already at the name is refused (EEXIST)
    Replace,  // an entry at the name is removed (not followed), then created as Fresh; a device is refused (EEXIST)
    Rewrite,  // created, or a regular file of one link at the name truncated (it keeps its mode)
    Append,   // created, or a regular file of one link at the name appended to
};

// The descriptor (close-on-exec, blocking), or -1 with errno: ELOOP for a
// symbolic link at the name, EEXIST for an entry that is not a regular file
// (a directory gives EISDIR), EMLINK for a file with more than one link
// (Rewrite and Append; it is left as it was), else the system call's own errno. readToo opens
// for reading and writing. mode is the mode of a file created here.
int openOwnFile(const char* path, OwnFile how, mode_t mode, bool readToo = false);

// The same as a stream ("w", "w+", "a" or "a+" after how and readToo); null with errno.
FILE* fopenOwnFile(const char* path, OwnFile how, mode_t mode, bool readToo = false);
