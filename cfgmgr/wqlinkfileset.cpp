// wqlinkfileset: links a fileset into the name space at a junction directory
// through daemon command 54. The junction, which must not exist yet, travels
// in inode form with the number of its parent directory.
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

#include "cfgmgr/clem.h"
#include "cfgmgr/cmdobj.h"
#include "cfgmgr/fsetjunction.h"
#include "classes/basic/catalog.h"
#include "classes/basic/catmsg.h"
#include "classes/basic/loghooks.h"
#include "platform/libvorq/include/vorq.h"

namespace {

// Checks a fileset name and a junction path, then sends both with the device in one main_loop
// call. The arguments are parsed first, the junction is made absolute next, and a path not yet in
// inode form is tested against the file system and rewritten with its parent's inode number. Each
// check that fails ends the run before anything is sent.
constexpr CommandType kLinkCommand = 54;

int usage(const char* argv0) {
    fprintf(stderr, CATMSG(1, 45), shortProgramName(argv0));
    return 22;
}

}  // namespace

int main(int argc, char** argv) {
    CommandObj* cmd = fsetClientStart(argc, argv);
    if (!cmd) return usage(argv[0]);
    const char* device = argv[1];
    const char* fileset = argv[2];
    const char* junctionArg = nullptr;
    for (int i = 3; i < argc; i++) {
        if (strcmp(argv[i], "-J") != 0) {
            printCLEM(0, CLEM_BAD_PARAMETER, argv[i]);
            return usage(argv[0]);
        }
        if (junctionArg) {
            printCLEM(0, CLEM_OPT_TWICE, "-J");
            return usage(argv[0]);
        }
        if (i + 1 >= argc) {
            printCLEM(0, CLEM_VALUE_MISSING, "-J");
            return usage(argv[0]);
        }
        junctionArg = argv[++i];
    }
    // A name is 1 to 255 bytes long and holds no slash.
    if (fileset[0] == '\0' || strlen(fileset) > 255 || strchr(fileset, '/')) {
        fprintf(stderr, CATMSG(1, 372), fileset);
        return usage(argv[0]);
    }

    std::string junction;
    // Without -J the fileset name itself serves as the junction path.
    if (!absoluteJunction(junctionArg ? junctionArg : fileset, "getcwd", &junction)) return 22;
    if (!isInodeForm(junction.c_str())) {
        struct stat st;
        // A successful stat means the name is taken, hence 17, which is EEXIST on Linux.
        if (vorq_stat(junction.c_str(), &st) == 0) {
            fprintf(stderr, CATMSG(1, 373), junction.c_str());
            return 17;
        }
        size_t slash = junction.find_last_of('/');
        if (slash == std::string::npos) {
            fprintf(stderr, CATMSG(1, 373), junction.c_str());
            return 22;
        }
        // For /logs the slash is at 0 and the parent must be "/", since the substring would be
        // empty; /fs/a/logs gives /fs/a.
        std::string parent = slash == 0 ? "/" : junction.substr(0, slash);
        if (vorq_stat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            fprintf(stderr, CATMSG(1, 373), junction.c_str());
            return 2;
        }
        // st now describes the parent, because the second vorq_stat filled it.
        junction = inodeForm((unsigned long long)st.st_ino, junction);
    }
    // params points into junction, so the string must stay unchanged until main_loop returns.
    const char* params[] = {argv[0], device, fileset, junction.c_str()};
    return cmd->main_loop(kLinkCommand, device, 4, params, nullptr, nullptr, 0, -1);
}
