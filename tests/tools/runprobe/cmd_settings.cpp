// runprobe settings: the start of a policy run on a command line, as
// wqapolicy reads it, then every derived setting and file name as key=value.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "classes/basic/runcodes.h"
#include "classes/basic/runctx.h"
#include "tests/tools/runprobe/probe.h"
#include "util/run/runenv.h"
#include "util/run/runrandom.h"
#include "util/run/runsettings.h"
#include "util/run/runstart.h"
#include "util/run/statcounter.h"
#include "util/workfile.h"

namespace {

// Runs the start of a policy run on a given argument list and prints the state it leaves behind.
// runSettings makes the calls that fill the global settings, and the three print functions then
// read those globals directly, so they hold real values only after these calls have succeeded. A
// nonzero code from one of the two settings calls goes to refused instead, and no key=value line
// is printed. The put helpers fix one text form per kind of value; a null string prints as an
// empty value, just like an empty one.
void put(const char* key, const char* value) { printf("%s=%s\n", key, value ? value : ""); }
void put(const char* key, const fcString& value) { put(key, value.c_str()); }
void putBool(const char* key, bool value) { printf("%s=%d\n", key, value ? 1 : 0); }
void putInt(const char* key, long long value) { printf("%s=%lld\n", key, value); }
// Prints without padding, so 0 gives 0x0 and 255 gives 0xff.
void putHex(const char* key, unsigned long long value) { printf("%s=0x%llx\n", key, value); }

// Reads exactly three bytes and does not stop at a zero byte, so spec must point to at least three
// readable ones. Hex keeps bytes that are not printable visible in the output.
void putSpec(const char* key, const char* spec) {
    printf("%s=", key);
    // Without the cast a byte of 0x80 or more would be sign-extended where char is signed, and
    // 0x80 would print as ffffff80 instead of 80.
    for (int i = 0; i < 3; i++) printf("%02x", static_cast<unsigned char>(spec[i]));
    printf("\n");
}

// Compares the stream pointers themselves, so anything other than the two standard streams, a null
// pointer included, is reported as "file".
const char* streamName(FILE* f) {
    if (f == stdout) return "stdout";
    if (f == stderr) return "stderr";
    return "file";
}

void printCommandLine() {
    // Indexed directly by procMode, so the order must follow its numeric values and procMode must
    // lie in 0 to 6. A new mode needs its name here at the same position.
    static const char* const kModes[] = {"yes",     "defer",   "test",   "testExternalExecs",
                                         "prepare", "archive", "buckets"};
    put("path", pathArg);
    put("procMode", kModes[procMode]);
    putBool("act", act);
    putBool("moveImm", moveImm);
    putBool("xDeferToFilelist", xDeferToFilelist);
    putBool("xxSetXattr", xxSetXattr);
    putBool("xPDRwriting", xPDRwriting);
    putBool("xArchiving", xArchiving);
    putBool("xBuckets", xBuckets);
    putHex("verbflags", verbflags);
    putInt("msgLevel", msgLevel);
    putBool("slavemode", slavemode);
    putBool("helperFlag", helperFlag);
    putInt("xThreads", xThreads);
    putInt("nThreads", nThreads);
    putInt("iscanThreads", iscanThreads);
    putInt("iscanMBuckets", iscanMBuckets);
    putInt("iscanChunk", iscanChunk);
    putInt("bunchNumbr", bunchNumbr);
    // Shows only whether the weight is nonzero; two different nonzero weights print the same line.
    putBool("bunchSplitWeight", bunchSplitWeight != 0);
    putInt("fastChoice", fastChoice);
    // %g gives six significant digits and drops trailing zeros, so 1.50 prints as 1.5.
    printf("split_SLOP=%g\n", split_SLOP);
    putInt("split_COUNT", split_COUNT);
    putInt("split_DIVISOR", split_DIVISOR);
    putInt("split_SAMPL", split_SAMPL);
    putInt("max_sort_bytes", max_sort_bytes);
    putInt("max_merge_files", max_merge_files);
    putBool("stayinFileset", stayinFileset);
    putBool("stayinInodeSpace", stayinInodeSpace);
    putBool("iScanByNumber", iScanByNumber);
    putInt("useMaxdepth", useMaxdepth);
    putInt("orphSet", orphSet);
    putBool("iRule0", iRule0);
    putBool("xReEval", xReEval);
    putBool("execRoundRobin", execRoundRobin);
    putBool("rxmLocal", rxmLocal);
    putBool("secretStdin", secretStdin);
    putBool("enableIPv6", enableIPv6);
    // The count comes first, then one numbered line per list from 0: two lists give
    // execFilelists=2, execFilelist.0 and execFilelist.1. With no list only the count line
    // appears.
    putInt("execFilelists", static_cast<long long>(execFilelists.size()));
    for (size_t i = 0; i < execFilelists.size(); i++) printf("execFilelist.%zu=%s\n", i, execFilelists[i].c_str());
    put("policyFile", policyFile);
    put("effDateText", effDateText);
    put("nodeList", nodeList);
    put("masterHost", masterHost);
    putInt("portLow", portLow);
    putInt("portHigh", portHigh);
    put("qosClass", qosClass);
    put("hashSeed", hashSeed);
    put("snapName", useSnapName);
    put("filesetName", useFilesetName);
    put("dynaSpec", dynaSpec);
    put("xtableFile", xtableFile);
    put("inputFilelist", inputFilelist);
    put("inputPathlist", inputPathlist);
    put("messagesFile", messagesFile);
    put("m4Defines", m4Defines);
}

void printEnvironment() {
    put("debugStr", debugStr);
    putHex("debugNum", debugNum);
    putBool("debugg", debugg);
    putBool("timeStamps", timeStamps);
    putBool("statThreads", statThreads);
    putBool("periThreads", periThreads);
    putBool("sepDebug", sepDebug);
    putBool("keepWorkFiles", keepWorkFiles);
    putBool("debugv", debugv);
    putBool("debugx", debugx);
    putBool("debugz", debugz);
    putInt("periSecs", periSecs);
    // The table holds pointers, not values. It is static and set up once, so copied values would
    // stay as they were at the first call, while the loop below reads each switch as it is now.
    static const struct {
        const char* key;
        const bool* flag;
    } kTestSwitches[] = {{"clientInProcess", &clientInProcess}, {"skipFcntl", &skipFcntl},
                         {"chunkXXIPB", &chunkXXIPB},           {"lsLong", &lsLong},
                         {"memcleaning", &memcleaning},         {"dbOnePass", &dbOnePass},
                         {"qRecovery", &qRecovery},             {"reuseInodeList", &reuseInodeList},
                         {"lsShort", &lsShort},                 {"multiExecTest", &multiExecTest},
                         {"phasePause", &phasePause},           {"profiling", &profiling},
                         {"skipPdrSort", &skipPdrSort},         {"servOnly", &servOnly},
                         {"expcode", &expcode}};
    for (const auto& s : kTestSwitches) putBool(s.key, *s.flag);
    putInt("eInject", eInject);
    putInt("iPause", iPause);
    putBool("progressMsgs", progressMsgs);
    putBool("prostartMsgs", prostartMsgs);
    putBool("prottyMsgs", prottyMsgs);
    // A stream has no stable printable value, so its name stands in for the pointer.
    put("progressStream", streamName(progressStream));
    putInt("migrate_stubsize", static_cast<long long>(migrate_stubsize));
    putBool("runAsRoot", runAsRoot);
    put("uniqueText", uniqueText);
    // Tells only whether a secret is present; its text stays out of the output.
    putBool("secretSet", !runSecret.isEmpty());
    printf("sharedRand=");
    // Two digits per byte, leading zeros included, so the length of the line does not depend on
    // the values.
    for (unsigned char b : sharedRand) printf("%02x", b);
    printf("\n");
}

void printNames() {
    put("sharedTmpDir", sharedTmpDir);
    put("localTmpDir", localTmpDir);
    put("useTmpDir", useTmpDir);
    put("runDirName", runDirName);
    put("runDirPath", runDirPath);
    put("sharedSubDir", sharedSubDir);
    put("markerFile", markerFile);
    put("hostnameCmd", hostnameCmd);
    put("hostName", hostName);
    put("debugStem", debugStem);
    put("debugFileName", debugFileName);
    put("ixPrefix", ixPrefix);
    put("grpPrefix", grpPrefix);
    put("filelistPrefix", filelistPrefix);
    put("qspillName", useQSpillName);
    put("diagFileName", diagFileName);
    put("ptnmerrName", ptnmerrName);
    put("pilPrefix", pilPrefix);
    put("pilmerrPrefix", pilmerrPrefix);
    put("pwlPrefix", pwlPrefix);
    put("pwlmerrPrefix", pwlmerrPrefix);
    put("prqPrefix", prqPrefix);
    put("ptmPrefix", ptmPrefix);
    put("mxpolicyName", mxpolicyName);
    put("prem4Name", prem4Name);
    put("inodelistName", inodelistName);
    put("wghtdlistName", wghtdlistName);
    put("ptnlistName", ptnlistName);
    put("chosnlistName", chosnlistName);
    put("chosnPreName", chosnPreName);
    put("rmCmd", rmCmd);
    put("mvCmd", mvCmd);
    put("rmdirCmd", rmdirCmd);
    put("shellCmd", shellCmd);
    put("sortCmd", sort_cmd);
    put("sortOpts", sort_wghtd_opts);
    // These two go through putSpec because put would stop at a zero byte and write unprintable
    // bytes raw.
    putSpec("escbadsubSort", escbadsubSort);
    putSpec("escbadsubList", escbadsubList);
    put("dshCmd", dshCmd);
    put("dshOpts", dshOpts);
    put("migrateCmd", migrateCmd);
    putInt("eInjectLimit", eInjectLimit);
    printf("runPid=%u\n", runPid);
}

// On a refusal the codes go to standard output beside the messages.
int refused(int rc) {
    // A null argument flushes every open output stream, so messages still buffered come out before
    // the refusal line.
    fflush(nullptr);
    printf("refused rc=%d fatal=%d warn=%d impact17=%llu\n", rc, get_fatal_rc(), get_warn_rc(),
           static_cast<unsigned long long>(impact_count(17)));
    // The code is handed back unchanged, so the caller returns the same number that was printed.
    return rc;
}

int runSettings(int argc, char** argv) {
    // Installed before the settings calls, so that random bytes drawn during them come from the
    // replacement. Without the variable nothing is replaced.
    if (const char* source = getenv("RUNPROBE_RANDOM_SOURCE")) setRandomSourceForTest(source);
    // Copies the pointers only; the strings still belong to argv, and replacing entry 0 leaves the
    // caller's array as it was.
    std::vector<char*> args(argv, argv + argc);
    // An array rather than a pointer to a literal, since the argument list needs a writable char*.
    static char progName[] = "wqapolicy";
    args[0] = progName;
    // Restores the null that ends an argv. It is not counted in argc: with argc 3 the vector has
    // four entries and args[3] is null.
    args.push_back(nullptr);
    int rc = runStartSettings(argc, args.data());
    // Runs only if the first stage succeeded, so rc keeps the code of the first stage that failed.
    if (rc == 0) rc = completeSettingsLate();
    if (rc != 0) return refused(rc);
    // Reached only when both stages returned 0, and needed before printNames.
    readRunNames();
    // Pushes out what the start has buffered, so it does not end up among the settings printed
    // next.
    fflush(nullptr);
    // -Q may have moved the streams; the settings always go to standard output.
    printCommandLine();
    printEnvironment();
    printNames();
    return 0;
}

}  // namespace

// The adjacent literals join into one usage text; the lines after the first repeat the command
// word because each is shown as it stands.
RUNPROBE_CMD(settings, "settings",
             "settings DEVICE [OPTION...]  wqapolicy's start on this argv (DEVICE first); one key=value\n"
             "settings ...  line per derived setting and file name on stdout; refused: the usage\n"
             "settings ...  message on stderr, 'refused rc= fatal= warn= impact17=' on stdout, exit 22\n"
             "settings ...  (or the random source's error); RUNPROBE_RANDOM_SOURCE=PATH replaces\n"
             "settings ...  the random device",
             runSettings);
