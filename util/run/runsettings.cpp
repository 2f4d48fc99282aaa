// The run settings block with its defaults, and the escape specs' builder.
#include "util/run/runsettings.h"

#include <cstdlib>

#include "util/workfile.h"

// Gives the run settings their storage and the values they hold until options and environment are
// read, so a run started with few options still finds usable ones. Where there is no real default,
// the start value can be told from a given one, such as -2, -1, null or an empty text. The only
// logic fills four escape tables, kept outside this block, from three texts or from the
// environment.
Int32 periSecs = 15;
Int32 useMaxdepth = -2;
bool stayinFileset = false;
bool stayinInodeSpace = false;
fcString useFSname;
fcString useFilesetName;
fcString useSnapName;
fcString useQSpillName;
const char* usePILname = nullptr;
const char* usePRQname = nullptr;
bool qRecovery = true;
// With constinit the build fails if the initial value would need code at start-up, so no other
// file's constructor can see the switch before it is set.
constinit DebugSwitch statThreads;
constinit DebugSwitch timeStamps;
Int32 iscanLBits = 14;
Int64 iscanChunk = 0;
Int32 iscanIPB = 0;
UInt64 inodeNumMask = ~0ULL;
bool iScanByNumber = false;
Int32 orphSet = 3;
bool snapDataMigration = false;
bool chunkXXIPB = false;
bool reuseInodeList = false;
Int32 eInject = 0;
Int64 eInjectLimit = 0;
// Non-zero makes launder sleep periSecs seconds between the clean-up and stopping the local
// helper.
Int32 iPause = 0;
UInt32 verbflags = 0;
unsigned char sharedRand[32] = {};
Int32 bunchNumbr = 100;
double bunchSplitWeight = 0;
bool xPDRwriting = false;
bool xDeferToFilelist = false;
bool moveImm = true;
UInt64 migrate_stubsize = 0;
Int32 fastChoice = 0;
Int64 split_COUNT = 2048000;
Int32 split_DIVISOR = 64;
Int32 split_SAMPL = 213;
double split_SLOP = 0.2;
Int64 max_sort_bytes = 411000111;
Int32 max_merge_files = 12;
bool parallelPdrSort = false;
// LC_ALL=C makes sort compare plain bytes, so the order does not change with the user's locale.
fcString sort_cmd("LC_ALL=C /usr/bin/sort");
fcString sort_wghtd_opts("-S8%");
const char* usePWLmerr = nullptr;
const char* useTmpDir = nullptr;
const char* usePtnmerr = nullptr;
bool progressMsgs = false;
bool prostartMsgs = false;
bool prottyMsgs = false;

// The sort and list tables hold escape, record end, letter, 0. With "%r", null and "0", sort gets
// '%', newline, 'r', 0 and list gets '%', NUL, 'r', 0.
void build_escape_specs(const char* escapeChars, const char* sortEor, const char* listEor) {
    char esc = '\\', letter = 'n';
    if (escapeChars) {
        esc = escapeChars[0];
        // An empty text ends at index 0, so index 1 is read only after a non-NUL escape; "%" alone
        // gives a NUL letter.
        letter = esc ? escapeChars[1] : '\0';
    }
    char sortEnd = sortEor ? sortEor[0] : '\n';
    char listEnd = listEor ? (listEor[0] == '0' ? '\0' : listEor[0]) : '\n';
    escbadsubSort[0] = esc;
    escbadsubSort[1] = sortEnd;
    escbadsubSort[2] = letter;
    escbadsubSort[3] = 0;
    escbadsubList[0] = esc;
    escbadsubList[1] = listEnd;
    escbadsubList[2] = letter;
    escbadsubList[3] = 0;
    for (int i = 0; i < 4; i++) escbadsubPipe[i] = escbadsubNone[i] = 0;
}

void build_escape_specs_from_env() {
    build_escape_specs(getenv("QZ_ESCAPE_CHARS"), getenv("QZ_SORT_EOR"), getenv("QZ_LIST_EOR"));
}

// ---- Command line, environment and run names (defaults before the start) ----
fcString progName("wqapolicy");
fcString pathArg;
bool runAsRoot = false;
UInt32 runPid = 0;
fcString uniqueText;
ProcessingMode procMode = procYes;
bool act = true;
bool xxSetXattr = false;
bool xArchiving = false;
bool xBuckets = false;
Int32 msgLevel = -1;
fcString debugStr;
UInt32 debugNum = 0;
// Bit 0x08 of the debug word. The word 057 is read as octal, 0x2f, and so turns this switch on.
constinit DebugSwitch periThreads;
bool sepDebug = false;
fcString policyFile("-");
fcString effDateText;
fcString nodeList;
fcString masterHost;
bool masterHostGiven = false;
Int32 portLow = 0;
Int32 portHigh = 0;
bool helperFlag = false;
bool slavemode = false;
fcString qosClass("maintenance");
fcString hashSeed;
fcString dynaSpec;
fcString xtableFile;
fcString inputFilelist;
fcString inputPathlist;
fcString messagesFile("-");
fcString m4Defines;
fcString ssdName;
fcString sortCmdOpt;
fcString sortOptsOpt;
std::vector<fcString> execFilelists;
bool execRoundRobin = false;
bool rxmLocal = false;
bool xReEval = false;
bool iRule0 = false;
bool secretStdin = false;
bool enableIPv6 = false;
bool clientInProcess = false;
bool skipFcntl = false;
bool lsLong = false;
bool memcleaning = false;
bool dbOnePass = false;
bool lsShort = false;
bool multiExecTest = false;
bool phasePause = false;
bool profiling = false;
bool skipPdrSort = false;
bool servOnly = false;
bool expcode = false;
fcString sharedTmpDir;
fcString localTmpDir("/tmp");
fcString runDirName;
fcString runDirPath;
fcString sharedSubDir;
fcString markerFile;
fcString hostnameCmd("/bin/hostname");
fcString hostName;
fcString strProgInst;
fcString debugStem("qzPolicy.debug.");
fcString debugFileName;
fcString ixPrefix;
fcString grpPrefix;
fcString filelistPrefix;
fcString runSecret;
fcString rmCmd("/bin/rm");
fcString mvCmd("/bin/mv");
fcString rmdirCmd("/bin/rmdir");
fcString shellCmd("/bin/bash");
// Ends in -w, which takes the target hosts, so the host list must come next.
fcString dshCmd("/usr/bin/pdsh -w");
fcString dshOpts;
fcString migrateCmd("/usr/qrv/zelt/bin/qzhelp-apolicy");
fcString ptnmerrName;
fcString pilPrefix;
fcString pilmerrPrefix;
fcString pwlPrefix;
fcString pwlmerrPrefix;
fcString prqPrefix;
fcString ptmPrefix;
fcString mxpolicyName;
fcString prem4Name;
fcString inodelistName;
fcString wghtdlistName;
fcString ptnlistName;
fcString chosnlistName;
fcString chosnPreName;
bool isHelperProcess = false;
bool testSwitchP = false;
bool testSwitchM = false;
const char* useQosClass = nullptr;
