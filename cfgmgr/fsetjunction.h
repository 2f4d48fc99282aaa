// The junction paths of the fileset link clients: made absolute against the
// current directory and turned into the inode form the daemon expects,
// "/VORQ:" with a directory's inode number and the absolute path.
#pragma once

#include <string>

class CommandObj;

// Buffer size of a junction path in either form.
constexpr size_t kJunctionPathMax = 1087;

// True when the text already is in inode form ("/VORQ:" NUMBER '/').
bool isInodeForm(const char* path);

// The path made absolute: itself when it begins with '/', else the current directory,
// one '/' and the path. False after perror(what) when the directory cannot be had.
bool absoluteJunction(const char* path, const char* what, std::string* out);

// "/VORQ:%llu%s%s" of an inode number and an absolute path.
std::string inodeForm(unsigned long long ino, const std::string& path);

// The program name for usage texts: the last path component.
const char* shortProgramName(const char* argv0);

// The start of both fileset link clients: log and catalog set up, the command
// object made (kept to the end of the process, as every client keeps it) and
// the shared segment mapped. Null after the too-few-arguments message when
// fewer than a device and one more word were given; the caller then prints
// its usage.
CommandObj* fsetClientStart(int argc, char** argv);
