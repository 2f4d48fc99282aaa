// wqunlinkfileset: unlinks a fileset, named or by its junction, through daemon
// command 55 with the whole argument vector; a junction travels in inode form
// with its own number.
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "cfgmgr/clem.h"
#include "cfgmgr/cmdobj.h"
#include "cfgmgr/fsetjunction.h"
#include "classes/basic/catalog.h"
#include "classes/basic/catmsg.h"
#include "classes/basic/loghooks.h"
#include "platform/libvorq/include/vorq.h"

namespace {

constexpr CommandType kUnlinkCommand = 55;

int usage(const char* argv0) {
    fprintf(stderr, CATMSG(1, 47), shortProgramName(argv0));
    return 22;
}

}  // namespace

int main(int argc, char** argv) {
    CommandObj* cmd = fsetClientStart(argc, argv);
    if (!cmd) return usage(argv[0]);
    // The vector starts as argv's own pointers, so one entry can be redirected while argv stays
    // unchanged.
    std::vector<const char*> params(argv, argv + argc);
    // Declared outside the branches because params[3] may point into its buffer until main_loop
    // returns.
    std::string junction;
    if (strcmp(argv[2], "-J") == 0) {
        if (argc < 4) {
            printCLEM(0, CLEM_VALUE_MISSING, "-J");
            return usage(argv[0]);
        }
        // An argument already in inode form goes on unchanged. Any other is made absolute and must
        // stat as a directory, because the inode number sent comes from that stat result.
        if (!isInodeForm(argv[3])) {
            std::string path;
            if (!absoluteJunction(argv[3], "getcwd:", &path)) return 22;
            struct stat st;
            if (vorq_stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
                fprintf(stderr, CATMSG(1, 373), path.c_str());
                return 22;
            }
            junction = inodeForm((unsigned long long)st.st_ino, path);
            params[3] = junction.c_str();
        }
    } else if (strchr(argv[2], '/') || strlen(argv[2]) > 255) {
        // A fileset name may not hold a slash and may be 255 characters long; 256 are refused
        // before the command is sent.
        fprintf(stderr, CATMSG(1, 372), argv[2]);
        return 22;
    }
    return cmd->main_loop(kUnlinkCommand, argv[1], argc, params.data(), nullptr, nullptr, 0, -1);
}
