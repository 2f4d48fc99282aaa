// The policy engine's run settings: one process-wide block that the run
// control fills from options, environment and defaults before the scans start
// and that is read-only afterwards. Streams, debug switches, keepWorkFiles
// and the thread counts live in the runtime's run context (runctx.h).
#pragma once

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
extern bool statThreads;
extern bool timeStamps;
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

// Run-services settings of the exit path, the monitor and the utilities.
extern fcString mv_cmd;            // the move command, "/bin/mv" by default
extern bool periThreads;           // the monitor prints the thread monitor each tick
extern bool isHelperProcess;       // a helper: no impact summary at exit
extern bool testSwitchP;           // the exit handler returns instead of ending the process
extern bool testSwitchM;           // with testSwitchP: the clean-up objects are destroyed
extern fcString diagFileName;      // the diagnostic command file
extern fcString progBanner;        // the banner written at diagnostic requests
extern const char* useQosClass;    // the quality-of-service class given, null: none
