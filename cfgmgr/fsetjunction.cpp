// Junction paths of the fileset link clients.
#include "cfgmgr/fsetjunction.h"

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "cfgmgr/clem.h"
#include "cfgmgr/cmdobj.h"
#include "classes/basic/catalog.h"
#include "classes/basic/loghooks.h"

// Turns a fileset link client's junction argument into the text for the daemon: a relative path is
// joined to the current directory, then an inode number goes in front. The functions keep no state
// between them except the command object made at the start.
bool isInodeForm(const char* path) {
    unsigned long long n;
    char slash = 0;
    // Both conversions must succeed, so a slash has to follow the digits: "/VORQ:12/a" passes,
    // "/VORQ:12" does not.
    return path && sscanf(path, "/VORQ:%llu%c", &n, &slash) == 2 && slash == '/';
}

bool absoluteJunction(const char* path, const char* what, std::string* out) {
    if (path[0] == '/') {
        *out = path;
        return true;
    }
    char cwd[kJunctionPathMax];
    if (!getcwd(cwd, sizeof cwd)) {
        perror(what);
        return false;
    }
    *out = cwd;
    // The root directory already ends in '/': from there "a" becomes "/a", not "//a".
    if (out->empty() || out->back() != '/') *out += '/';
    *out += path;
    return true;
}

std::string inodeForm(unsigned long long ino, const std::string& path) {
    char buf[kJunctionPathMax];
    snprintf(buf, sizeof buf, "/VORQ:%llu%s%s", ino, path[0] == '/' ? "" : "/", path.c_str());
    return buf;
}

const char* shortProgramName(const char* argv0) {
    const char* slash = argv0 ? strrchr(argv0, '/') : nullptr;
    return slash ? slash + 1 : argv0 ? argv0 : "";
}

CommandObj* fsetClientStart(int argc, char** argv) {
    logInit(argv[0]);
    InitPelvoNLS();
    static CommandObj* cmd = new CommandObj();
    CommandObj::init_seg();
    if (argc < 3) {
        printCLEM(0, CLEM_TOO_FEW_ARGS);
        return nullptr;
    }
    return cmd;
}
