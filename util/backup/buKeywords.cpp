// The keyword table of wqbuhelper: argument counts, usage texts and the call
// of each job. The exit status is the job's result taken as 8 bits, 22 for a
// usage error; main hands it to exit() as it stands.
#include <cstdlib>
#include <cstring>

#include "util/backup/buhelper.h"

namespace buhelper {

namespace {

// Picks a job by the first command-line word and gives it the remaining arguments. buhelperMain
// resets the shared mode, looks the word up in a table and passes the job's result through
// exitStatusOf. The jobs that take arguments count them as argc - 2, which leaves out the program
// name and the keyword, and return the usage status when the count does not fit. Only after that
// check do they read fixed argv positions and call the function that does the work.
constexpr int kUsage = 22;

int usage(const char* text) {
    fputs(text, stderr);
    return kUsage;
}

// Null stands for a position past the arguments, so an omitted trailing file reaches the job as a
// null path.
const char* arg(int argc, char** argv, int i) { return i < argc ? argv[i] : nullptr; }

int doVersion(int, char**) {
    printf("wqbuhelper version:%d\n", 3);
    fflush(stdout);
    return 0;
}

int doUpdateShadow(int argc, char** argv) {
    int n = argc - 2;
    if (n < 2 || n > 8)
        return usage("Usage: updateShadow <old shadow file> <new shadow file> <list file> <changed file> <expired file> <unsupp file> [hsm mig file] [subDir] [filesets]\n");
    // Of the counts let through above, 2, 6 and 7 remain. With 2, only the shadows are set and the
    // other five paths are null; with 7, argv[8] becomes hsmList.
    if (n != 2 && n != 6 && n != 7)
        return usage("Usage: updateShadow <old shadow file> <new shadow file> <list file> <chaged file> <expired file> <unsupp file> [hsm mig file] [subDir] [filesets] ...\n");
    UpdateShadowArgs a;
    a.oldShadow = argv[2];
    a.newShadow = argv[3];
    a.candidates = arg(argc, argv, 4);
    a.backupList = arg(argc, argv, 5);
    a.expireList = arg(argc, argv, 6);
    a.unsupportedList = arg(argc, argv, 7);
    a.hsmList = arg(argc, argv, 8);
    return updateShadow(a);
}

int doClusterMigDiff(int argc, char** argv) {
    if (argc - 2 != 4)
        return usage("Usage: clusterMigDiff <old list file> <new list file>  <changed file> <expired file>\n");
    // Must be set before the call, since buhelperMain clears it at the start of a run.
    migDiff = true;
    return clusterMigDiff(argv[2], argv[3], argv[4], argv[5]);
}

int doRebuildShadow(int argc, char** argv) {
    if (argc - 2 < 3) return usage("Usage: rebuildShadow <qbs file> <fs list file> <out shadow>\n");
    // The sort directory is taken only with exactly four arguments; otherwise null leaves the
    // choice to sortFile, which uses /tmp.
    return rebuildShadow(argv[2], argv[3], argv[4], argc - 2 == 4 ? argv[5] : nullptr);
}

int doExecBunch(int argc, char** argv) {
    int n = argc - 2;
    // argv[8] is looked at only when n is 7, so the index stays within the arguments.
    if (n < 6 || (n == 7 && argv[8][0] == '\0'))
        return usage("Usage: execBunch <inFile> <outChangeFile> <outExpireFile> <outStateCh> <shadowDB> <bunchSize> [<pathToRemove>]\n");
    ExecBunchArgs a;
    a.inList = argv[2];
    a.outChange = argv[3];
    a.outExpire = argv[4];
    a.outStateCh = argv[5];
    a.shadowDB = argv[6];
    char* stop = nullptr;
    long size = strtol(argv[7], &stop, 10);
    // Tested as a long before the cast, so nothing is cut off: "100" gives 100, while "100k", "-5"
    // and a value past 0x7fffffff give 0.
    a.bunchSize = (*stop || size > 0x7fffffff || size < 0) ? 0 : static_cast<int>(size);
    if (n == 7) a.pathToRemove = argv[8];
    return execBunch(a);
}

int doValidateQBSClient(int argc, char** argv) {
    if (argc - 2 != 3)
        return usage("Usage: validateqbsclient <QBSClientOptionFileForMaster> <QBSClientOptionFileForNode> <QBSServerName>\n");
    return validateQBSClient(argv[2], argv[3], argv[4]);
}

int doVerifyShadow(int argc, char** argv) {
    int n = argc - 2;
    if (n < 2 || n > 5)
        return usage("Usage: verifyshadow <shadowFile> <prepListFile> [<outputFile> <qbsQueryFile> <sortDirectory>]\n");
    return verifyShadow(argv[2], argv[3], arg(argc, argv, 4), arg(argc, argv, 5), arg(argc, argv, 6));
}

struct Keyword {
    const char* name;
    int (*job)(int argc, char** argv);
};

// Compared with strcmp, so a keyword must match its entry in full and in lower case.
const Keyword kKeywords[] = {
    {"version", doVersion},
    {"updateshadow", doUpdateShadow},
    {"clustermigdiff", doClusterMigDiff},
    {"rebuildshadow", doRebuildShadow},
    {"execbunch", doExecBunch},
    {"validateqbsclient", doValidateQBSClient},
    {"verifyshadow", doVerifyShadow},
};

}  // namespace

int buhelperMain(int argc, char** argv) {
    gsimu.set_mix(nullptr, 0, false);
    migDiff = false;
    if (const char* d = getenv("DEBUGwqbuhelper")) debugLevel = atoi(d);
    if (argc < 2) return usage("wqbuhelper: Missing keyword.\n");
    const char* keyword = argv[1];
    if (debugLevel > 3) fprintf(stderr, "wqbuhelper: %s(argc=%d)\n", keyword, argc);
    if (debugLevel > 4) {
        // Nine fields always; positions past the arguments stay empty.
        fprintf(stderr, "       (%s", keyword);
        for (int i = 2; i <= 9; i++) fprintf(stderr, " . %s", i < argc ? argv[i] : "");
        fprintf(stderr, ")\n");
    }
    for (const Keyword& k : kKeywords)
        if (strcmp(keyword, k.name) == 0) return exitStatusOf(k.job(argc, argv));
    fprintf(stderr, "wqbuhelper: Invalid Keyword: %s\n", keyword);
    return kUsage;
}

}  // namespace buhelper
