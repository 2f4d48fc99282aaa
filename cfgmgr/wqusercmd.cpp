// wqusercmd: the multi-call client of the commands ordinary users may run. The
// name it runs under picks its row; before the command goes to the daemon it
// decides what a caller who is not root may do, appends the caller's user id
// where the daemon decides the permission, and sends junction paths in inode
// form.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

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

// One command per row. The program name may match name or alias, and an empty alias matches
// nothing; type is both the number given to main_loop and the value main's switch selects on.
struct CmdMap {
    const char* name;
    const char* alias;
    Int32 type;
    Int32 noFileSystem;
    Int32 uninterpreted;
    Int32 audit;
};

// Look-ups stop at the row whose name is null, so it must stay last. A type without its own case
// in main, such as 17 or 81, takes the default branch, where the first argument is checked as a
// file system name.
const CmdMap cmdMap[] = {
    {"wqchfileset", "qzchfileset", 57, 0, 1, 0},  {"wqdf", "qzdf", 17, 0, 0, 0},
    {"wqlsdisk", "qzlsdisk", 10, 0, 0, 0},         {"wqlsfileset", "qzlsfileset", 56, 0, 1, 0},
    {"wqlsfs", "qzlsfs", 4, 0, 0, 0},              {"wqlspolicy", "qzlspolicy", 51, 0, 1, 0},
    {"wqlssnapshot", "qzlssnapshot", 36, 0, 0, 0}, {"wqnsdaccess", "", 48, 0, 0, 0},
    {"wqsnapdir", "qzsnapdir", 41, 0, 0, 0},       {"wqstatus", "", 24, 0, 0, 0},
    {"wqcrsnapshot", "qzcrsnapshot", 33, 0, 0, 0}, {"wqdelsnapshot", "qzdelsnapshot", 34, 0, 0, 0},
    {"wqedquota", "qzedquota", 22, 1, 0, 0},       {"wqlspool", "qzlspool", 81, 0, 0, 0},
    {nullptr, nullptr, 0, 0, 0, 0},
};

const char kLsFilesetUsage[] =
    "Usage: %s Device [-d][-i][-L][-m] [[FilesetNameList] |\n"
    "                      [-J JunctionPathList] | [-F FileName]]\n";

uid_t caller;
bool isRoot;
std::string callerText;

int permissionDenied() {
    fputs(CATMSG(1, 523), stderr);
    return 22;
}

// The two refusals end with different exit statuses: 1 here, 22 from permissionDenied.
int permissionFailure(const char* prog) {
    fprintf(stderr, CATMSG(1, 429), prog, "root");
    return 1;
}

// Every "--uid" must name the caller: -1 when one does not, else whether one was given.
int checkUidOptions(int argc, char** argv) {
    int given = 0;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--uid") != 0) continue;
        if (i + 1 >= argc) return -1;
        char* end = nullptr;
        // Base 0 accepts decimal, octal and hexadecimal text, so "0x3e8" names user 1000. The next
        // line refuses an empty value and trailing characters, as in "1000x".
        unsigned long v = strtoul(argv[i + 1], &end, 0);
        if (end == argv[i + 1] || *end || uid_t(v) != caller) return -1;
        given = 1;
    }
    return given;
}

bool validName(const char* name) {
    if (isValidStripeGroupName(name, isRoot ? 1 : 0)) return true;
    fprintf(stderr, CATMSG(1, 707), name);
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    logInit(argv[0]);
    // This is the real user id, so a set-user-id bit on the program does not change who counts as
    // the caller.
    caller = getuid();
    isRoot = caller == 0;
    callerText = std::to_string(unsigned(caller));
    const char* prog = shortProgramName(argv[0]);
    // Under its own name the program only lists the command names, without aliases, and contacts
    // no daemon.
    if (strcmp(prog, "wqusercmd") == 0) {
        for (const CmdMap* r = cmdMap; r->name; r++) printf("%s\n", r->name);
        return 0;
    }
    const CmdMap* row = nullptr;
    for (const CmdMap* r = cmdMap; r->name && !row; r++)
        if (strcmp(prog, r->name) == 0 || (r->alias[0] && strcmp(prog, r->alias) == 0)) row = r;
    if (!row) {
        fprintf(stderr, CATMSG(9, 41), prog);
        return 1;
    }
    if (const char* dir = getenv("VORQ_CMD_TRACING_LOC")) cmdPrintfInit(argv[0], dir);
    InitPelvoNLS();
    // Kept to the end of the process, as every client keeps its command object.
    static CommandObj* cmd = new CommandObj();
    CommandObj::init_seg();

    // These copies can be replaced or appended to while argv stays intact, and fsName keeps
    // pointing into argv.
    std::vector<std::string> params(argv, argv + argc);
    const char* fsName = argc > 1 ? argv[1] : "";
    bool validate = true;
    switch (row->type) {
    case 56: {
        if (argc < 2) {
            printCLEM(0, CLEM_TOO_FEW_ARGS);
            fprintf(stderr, kLsFilesetUsage, prog);
            return 22;
        }
        // A missing "--uid" is accepted for this command; only one that names somebody else is
        // refused.
        if (checkUidOptions(argc, argv) < 0) return permissionDenied();
        // The first -J followed by an absolute path ends the search, whether or not its stat
        // succeeds. Relative paths, and a path that cannot be examined, are sent as typed.
        for (int i = 2; i + 1 < argc; i++) {
            if (strcmp(argv[i], "-J") != 0 || argv[i + 1][0] != '/') continue;
            struct stat st;
            if (vorq_stat(argv[i + 1], &st) == 0)
                params[size_t(i) + 1] = inodeForm((unsigned long long)st.st_ino, argv[i + 1]);
            break;
        }
        break;
    }
    case 57: {
        if (argc < 3) {
            printCLEM(0, CLEM_TOO_FEW_ARGS);
            fprintf(stderr, CATMSG(1, 432), prog);
            return 22;
        }
        bool junction = strcmp(argv[2], "-J") == 0;
        if (junction && argc < 4) {
            printCLEM(0, CLEM_VALUE_MISSING, "-J");
            return 22;
        }
        int uid = checkUidOptions(argc, argv);
        // Here uid 0 means that no "--uid" was given, not that root was named. Callers other than
        // root must give the option.
        if (uid < 0 || (!isRoot && uid == 0)) return permissionDenied();
        if (!junction && (strchr(argv[2], '/') || strlen(argv[2]) > 255)) {
            fprintf(stderr, CATMSG(1, 372), argv[2]);
            return 22;
        }
        if (junction && !isInodeForm(argv[3])) {
            std::string path;
            if (!absoluteJunction(argv[3], "getcwd:", &path)) return 22;
            // The cut comes before the stat, so the path that is checked is the same one that is
            // put into inode form.
            if (path.size() > kJunctionPathMax - 1) path.resize(kJunctionPathMax - 1);
            struct stat st;
            if (vorq_stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
                fprintf(stderr, CATMSG(1, 373), path.c_str());
                return 22;
            }
            params[3] = inodeForm((unsigned long long)st.st_ino, path);
        }
        break;
    }
    case 36: {
        int uid = checkUidOptions(argc, argv);
        if (uid < 0) return permissionDenied();
        bool d = false, j = false, F = false, S = false;
        for (int i = 1; i < argc; i++) {
            d = d || !strcmp(argv[i], "-d");
            j = j || !strcmp(argv[i], "-j");
            F = F || !strcmp(argv[i], "-F");
            S = S || !strcmp(argv[i], "-S");
        }
        if (!isRoot) {
            // For a caller who is not root, -d needs -S, -F or -j beside it. The next line demands
            // "--uid" once more than the first argument is given: with the device alone argc is 2
            // and the command passes.
            if (d && !S && !F && !j) return permissionFailure(prog);
            if (argc > 2 && uid == 0) return permissionDenied();
        }
        break;
    }
    case 41:
        // Callers other than root may give at most the device, or the device followed by -q.
        if (!isRoot && !(argc <= 2 || (argc == 3 && strcmp(argv[2], "-q") == 0)))
            return permissionFailure(prog);
        break;
    case 33:
    case 34: {
        // The caller's id becomes the last parameter only when the fourth word is -j or -F, for
        // root too. Without it the command is left to root.
        bool append = argc >= 4 && (!strcmp(argv[3], "-j") || !strcmp(argv[3], "-F"));
        if (append) params.push_back(callerText);
        cmdPrintf("appending callerUID '%s'\n", callerText.c_str());
        if (!isRoot && !append) return permissionFailure(prog);
        break;
    }
    case 22:
        // The id is appended for every caller, root included. This command has no file system
        // argument, so both name checks below are switched off.
        params.push_back(callerText);
        fsName = nullptr;
        validate = false;
        break;
    case 24:
        // With no argument the name is empty. A single argument is the name unless it is -m or -1,
        // and with more arguments a name is taken only after a leading -m: "-m fs1" gives fs1.
        if (argc < 2) fsName = "";
        else if (argc == 2) fsName = (!strcmp(argv[1], "-m") || !strcmp(argv[1], "-1")) ? "" : argv[1];
        else fsName = strcmp(argv[1], "-m") == 0 ? argv[2] : "";
        break;
    default:
        if (row->noFileSystem) {
            fsName = nullptr;
            validate = false;
        }
        break;
    }
    if (validate && fsName && fsName[0] && !validName(fsName)) return 22;
    // A command run without arguments sends the empty name through the same check; type 24 is
    // exempt because it may run without a name.
    if (validate && row->type != 24 && argc < 2 && !validName("")) return 22;

    // Built only once params is final, since replacing or appending a string could move its text
    // and leave these pointers behind.
    std::vector<const char*> vec;
    for (const std::string& p : params) vec.push_back(p.c_str());
    int rc = cmd->main_loop(CommandType(row->type), fsName, int(vec.size()), vec.data(), nullptr,
                            nullptr, 0, -1);
    // Only with a leading -m does type 24 turn results 5, 48 and 218 into exit status 2; other
    // results pass unchanged.
    if (row->type == 24 && argc >= 2 && strcmp(argv[1], "-m") == 0 &&
        (rc == 5 || rc == 48 || rc == 218))
        rc = 2;
    return rc;
}
