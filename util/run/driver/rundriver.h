// The policy run after its start: location of the file system, the policy
// text through m4 and the compiler, the pool map and scan geometry, the
// checks of the policy against the file system, the phases and the exit
// sequence. Main thread only.
#pragma once

#include <vector>

#include "classes/basic/zbasetypes.h"
#include "pc/fc/fcstring.h"
#include "util/scan/poolmodel.h"

class MigPolicyMTDR;
class MTDR;
class PDRWriterAB;
class ThreadThing;
class VQBSFactoryRegistrar;
class XService;

// What the set-up hands to the phases.
struct RunSetup {
    RunSetup() = default;
    RunSetup(const RunSetup&) = delete;
    RunSetup& operator=(const RunSetup&) = delete;
    ~RunSetup();
    ThreadThing* mainThread = nullptr;
    fcString path;                 // the scan path, trailing "/" removed
    fcString fsName;
    fcString snapName;
    unsigned long long rootInode = 0;
    unsigned long device = 0;
    PoolMap pools;                 // occupancy at the start
    PoolMap choicePools;           // filled by the choice
    fcString policyText;           // the expanded policy
    long evalTime = 0;
    MTDR* visitor = nullptr;       // the evaluation or listing visitor
    MigPolicyMTDR* policy = nullptr;  // the evaluation visitor, null for a listing
    PDRWriterAB* candWriter = nullptr;
    XService* service = nullptr;   // helpers: not in a one-node run
    bool haveInputList = false;    // -i, or the reused list of test switch R
    bool scanIncomplete = false;   // the helpers' inode-scan phase did not complete
    std::vector<fcString> lists;   // -r lists (directories expanded), later the lists to execute
};

// Steps of the run from the trace set-up after the start to the exit
// sequence. Answers the status for main.
// The slip types a work service can carry, registered in reg.
void registerRunSlipTypes(VQBSFactoryRegistrar& reg);
int runPolicyDriver();

// The scan, choice and execution phases (or the -r execution); answers the
// phase result.
int runPhases(RunSetup& run);

// Turns the -r arguments into list files: a directory stands for its
// regular files in name order. 0, or the errno of a directory that does not
// read (after 27/312).
int expandListArguments(const std::vector<fcString>& args, std::vector<fcString>& out);

// The inode-scan chunk of the setting (negative: that many inode blocks),
// lowered to a non-zero largest chunk, 16384 when not positive, and above
// 16384 capped at 131072 (with a shared directory or without helpers) or set
// to 16384; bits gets floor(log2(chunk)).
unsigned long long scanChunk(long long setting, int inodesPerBlock, unsigned long maxChunk, bool sharedDir,
                             bool helpers, unsigned* bits);
// The automatic bucket count: used inodes per million, divided by 4 for
// every directory level between the path and the root, held in 7..4096.
unsigned autoBucketCount(unsigned long long usedInodes, unsigned levelsBelowRoot);

// The shared directory's marker file, holding the run directory's name:
// 0, or the error (reported) that ends the run.
int writeMarkerFile();

// A file (or an empty directory) removed at clean-up unless debug bit 0x20
// keeps the work files.
int registerRemoveAtExit(const char* path, bool directory = false);
