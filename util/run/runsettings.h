// The policy engine's run settings: one process-wide block that the run
// control fills from options, environment and defaults before the scans start
// and that is read-only afterwards. Streams, debug switches, keepWorkFiles
// and the thread counts live in the runtime's run context (runctx.h).
#pragma once

#include <vector>

#include "classes/basic/runctx.h"
#include "classes/basic/zbasetypes.h"
#include "pc/fc/fcstring.h"

extern Int32 periSecs;          // monitor and checkpoint period, seconds
extern Int32 useMaxdepth;       // walk depth limit, -2 when not given
extern bool stayinFileset;      // scope limited to a fileset
extern bool stayinInodeSpace;   // scope limited to an inode space
extern fcString useFSname;
extern fcString useFilesetName;
extern fcString useSnapName;    // never null: empty for the live tree
extern fcString useQSpillName;
extern const char* usePILname;  // null without a shared directory
extern const char* usePRQname;
extern bool qRecovery;
extern DebugSwitch statThreads;  // debug bits: a helper's "d" command sets them too
extern DebugSwitch timeStamps;
extern Int32 iscanLBits;
extern Int64 iscanChunk;
extern Int32 iscanIPB;
extern UInt64 inodeNumMask;
extern bool iScanByNumber;
extern Int32 orphSet;
extern bool snapDataMigration;
extern bool chunkXXIPB;
extern bool reuseInodeList;
extern Int32 eInject;
extern Int64 eInjectLimit;
extern Int32 iPause;
// Message bits: 1 information, 2 display lines (-L 2 and above), 0x40 missing
// files, 0x100 a reached LIMIT once per rule.
extern UInt32 verbflags;
extern unsigned char sharedRand[32];
extern Int32 bunchNumbr;
extern double bunchSplitWeight;
extern bool xPDRwriting;
extern bool xDeferToFilelist;
extern bool moveImm;
extern UInt64 migrate_stubsize;
extern Int32 fastChoice;
extern Int64 split_COUNT;
extern Int32 split_DIVISOR;
extern Int32 split_SAMPL;
extern double split_SLOP;
extern Int64 max_sort_bytes;
extern Int32 max_merge_files;
extern bool parallelPdrSort;
extern fcString sort_cmd;          // "LC_ALL=C /usr/bin/sort" by default
extern fcString sort_wghtd_opts;   // "-S8%" by default
extern const char* usePWLmerr;
extern const char* useTmpDir;     // the sort commands' temporary directory, null: none
extern const char* usePtnmerr;
extern bool progressMsgs;
extern bool prostartMsgs;
extern bool prottyMsgs;

// Builds the four escape specs from the values of QZ_ESCAPE_CHARS,
// QZ_SORT_EOR and QZ_LIST_EOR (null: not set, the default; set but empty: the
// NUL byte; a list end beginning with "0": the NUL byte).
void build_escape_specs(const char* escapeChars, const char* sortEor, const char* listEor);
// The same from the environment.
void build_escape_specs_from_env();

// ---- Command line, environment and run names ----
// Written by runStart (runopts, runenv) in the main thread before any other
// thread starts; read-only afterwards. Names are empty when the run has no
// such file (for example the shared ones without a shared directory).
enum ProcessingMode : Int32 {
    procYes = 0,
    procDefer,
    procTest,
    procTestExternalExecs,
    procPrepare,
    procArchive,
    procBuckets
};
extern fcString progName;          // argv[0]
extern fcString pathArg;           // the device or directory, trailing "/" removed
extern bool runAsRoot;             // the real user is root
extern UInt32 runPid;
extern fcString uniqueText;        // 8 hexadecimal digits of a fresh random value
extern ProcessingMode procMode;
extern bool act;                   // candidates are executed (modes yes and defer)
extern bool xxSetXattr;            // test mode: extended attributes only tested
extern bool xArchiving;
extern bool xBuckets;
extern Int32 msgLevel;             // -L, -1 when not given
extern fcString debugStr;          // -d or QZ_POLICY_DEBUG_BITS as given
extern UInt32 debugNum;
extern DebugSwitch periThreads;
extern bool sepDebug;
extern fcString policyFile;        // "-": standard input
extern fcString effDateText;       // -D, else the start time in UTC
extern fcString nodeList;
extern fcString masterHost;        // -X, else this host's name
extern bool masterHostGiven;
extern Int32 portLow;              // -x; 0: not given
extern Int32 portHigh;
extern bool helperFlag;            // -W
extern bool slavemode;             // -W with -X and a non-zero -x
extern fcString qosClass;
extern fcString hashSeed;
extern fcString dynaSpec;
extern fcString xtableFile;
extern fcString inputFilelist;     // -i
extern fcString inputPathlist;     // -F
extern fcString messagesFile;      // -Q, "-": the standard streams
extern fcString m4Defines;         // " -D 'name=value'" for each -M
extern fcString ssdName;           // -u
extern fcString sortCmdOpt;        // -T as given
extern fcString sortOptsOpt;       // -R as given
extern std::vector<fcString> execFilelists;  // -r, one entry per occurrence
extern bool execRoundRobin;
extern bool rxmLocal;
extern bool xReEval;
extern bool iRule0;
extern bool secretStdin;
extern bool enableIPv6;
// Developer test switches (QZ_POLICY_DEVTEST) not kept above.
extern bool clientInProcess;
extern bool skipFcntl;
extern bool lsLong;
extern bool memcleaning;
extern bool dbOnePass;
extern bool lsShort;
extern bool multiExecTest;
extern bool phasePause;
extern bool profiling;
extern bool skipPdrSort;
extern bool servOnly;
extern bool expcode;
// Directories, commands and names.
extern fcString sharedTmpDir;      // empty: no shared directory
extern fcString localTmpDir;
extern fcString runDirName;
extern fcString runDirPath;
extern fcString sharedSubDir;      // run directory and "/qz_tmp"
extern fcString markerFile;
extern fcString hostnameCmd;
extern fcString hostName;          // first line of the host-name command
extern fcString strProgInst;       // the banner
extern fcString debugStem;
extern fcString debugFileName;     // with the separate debug file only
extern fcString ixPrefix;
extern fcString grpPrefix;
extern fcString filelistPrefix;
extern fcString runSecret;         // never written anywhere
extern fcString rmCmd;
extern fcString mvCmd;
extern fcString rmdirCmd;
extern fcString shellCmd;
extern fcString dshCmd;
extern fcString dshOpts;
extern fcString migrateCmd;
extern fcString diagFileName;
extern fcString ptnmerrName;
extern fcString pilPrefix;
extern fcString pilmerrPrefix;
extern fcString pwlPrefix;
extern fcString pwlmerrPrefix;
extern fcString prqPrefix;
extern fcString ptmPrefix;
extern fcString mxpolicyName;
extern fcString prem4Name;
extern fcString inodelistName;     // empty with -i
extern fcString wghtdlistName;
extern fcString ptnlistName;
extern fcString chosnlistName;
extern fcString chosnPreName;
// Run-services settings of the exit path, the monitor and the utilities.
extern bool isHelperProcess;       // a helper: no impact summary at exit
extern bool testSwitchP;           // the exit handler returns instead of ending the process
extern bool testSwitchM;           // with testSwitchP: the clean-up objects are destroyed
extern fcString progBanner;        // the banner written at diagnostic requests
extern const char* useQosClass;    // the quality-of-service class given, null: none
