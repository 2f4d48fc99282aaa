// The process-wide state of one restore process (main run or work unit):
// the settings read from the command line, the paths the set-up finds and
// the flags that steer the end. One instance, `rctx`, written by the main
// thread before any comparison thread starts; later parts of the program add
// their own members here.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>

#include "platform/libvorq/include/vorq.h"

constexpr int kRestorePathMax = 4096;      // path buffers, NUL included
constexpr int kShareDirMax = 1280;         // workspace path, NUL included
constexpr int kNodeSpecMax = 1024;         // -N value, NUL included
constexpr int kSnapDiffNameMax = 4096;     // -F value, NUL included
constexpr int kSizeTextMax = 12;           // -M value, NUL included
constexpr int kRestoreThreadsMax = 200;    // -m above this gives this
constexpr int kPermModeMax = 24;           // permission change mode text

enum RestoreForm : int { FormTest = 0, FormList = 1, FormMain = 2 };

struct RestoreCtx {
    // Command line.
    RestoreForm form = FormMain;
    const char* progName = "wqrestorefileset";
    char deviceP[kRestorePathMax] = "";
    char plainDevice[kRestorePathMax] = "";   // deviceP without a leading "/dev/"
    char filesetP[kRestorePathMax] = "";
    char snapOldP[kRestorePathMax] = "";
    char snapNewP[kRestorePathMax] = "";
    bool pCacheDiff = false;
    char snapDiffFileName[kSnapDiffNameMax] = "";
    bool restoreInoNum = false;
    int32_t maxFiles = 100;
    int32_t unitSize = 100;
    int32_t threads = 24;
    char nodeSpec[kNodeSpecMax] = "all";
    int32_t Verb = 1;
    bool keepTemp = false;
    bool noXAttr = false;
    bool encryptEA = false;
    bool pcacheMode = false;
    bool snapdiffEncode = false;
    char fdeviceP[kRestorePathMax] = "";
    char shareDir[kShareDirMax] = "";
    int32_t phase = 0;
    int32_t parentPid = -1;
    char workFileList[kRestorePathMax] = "";

    // Derived from the cache-fileset mode.
    const char* exeRestore = "/usr/qrv/zelt/bin/wqrestorefileset";
    const char* exePolicy = "/usr/qrv/zelt/bin/wqapolicy";
    const char* pcacheOpt = "";

    // Set-up.
    vorq_fssnap_handle* oldFsP = nullptr;
    vorq_fssnap_handle* newFsP = nullptr;
    vorq_fssnap_handle* activeFsP = nullptr;
    vorq_fssnap_handle* rootFsP = nullptr;
    char fsetPath[kRestorePathMax] = "";
    const char* rootPathP = fsetPath;
    char snapPath[kRestorePathMax] = "";      // path name of the old snapshot's tree
    int32_t filesetId = 0;

    // Restore log and counters.
    FILE* logFileP = nullptr;
    std::atomic<uint64_t> opCount{0};

    // Flags of the end (set by the comparison and the fileset state).
    std::atomic<bool> path2long{false};
    std::atomic<bool> openInst{false};

    // Option texts of the engine runs (built once the node list is known).
    char pcOpt[320] = "";
    char sortPcOpt[320] = "";
    char commExeOpt[2048] = "";
    char sortCommExeOpt[2048] = "";
    char restoreLogFile[kRestorePathMax] = "";

    // Fileset state.
    bool restoreFsetInfo = false;
    char activePermMode[kPermModeMax] = "";

    // The comparison's set-up (the scans and the frame size are in
    // restorescans.h): the whole file system's path (with -j), the root
    // inode, the block size, the old snapshot's id, the highest inode numbers
    // of the new and the old side, and the diagnostic code of a failed step.
    char rootPath[kRestorePathMax] = "";
    uint64_t rootIno = 0;
    uint32_t fsBlockSize = 262144;
    vorq_fssnap_id oldSnapId{};
    vorq_ino64_t maxIno = 0;
    vorq_ino64_t oldMaxIno = 0;
    int32_t diagCode = 0;
};

extern RestoreCtx rctx;

// Puts the run context back to its defaults (tests and the probe).
void resetRestoreCtx();
