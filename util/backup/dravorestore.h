// The image restorer's parts below main: the archive walk and its record handlers
// (dravoWalk.cpp) and the restore driver, the control of restore mode and the stub
// module (dravoRestoreCtl.cpp). One thread; the state below is the run's.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/dmapi/dmapi.h"
#include "platform/libvorq/include/vorq.h"

namespace dravo {

// ---------------------------------------------------------------- run state
extern unsigned Debug;
extern unsigned TestDebug;
extern int Verbose;
extern vorq_fssnap_handle* toFsP;
extern long long records_processed;
extern long long restored_inode_cnt;

// The stub module, when it is ready.
struct StubModule {
    bool ready = false;
    int (*makeStub)(void* hanp, size_t hlen, int verbose) = nullptr;
    dm_fsid_t fsid = 0;
};
extern StubModule stubs;

// ---------------------------------------------------------------- archive walk
// Walks one piece; carried (carriedLength bytes, or null) are the last bytes of the
// previous piece. 0 when the piece is used up, a count of bytes at its end to carry, or
// -1 with errno and walkError() set to the failure's code.
int process_buffer(uint8_t* buffer, uint8_t* carried, int length, int carriedLength);
int walkError();
// Checks one whole record (extent bytes readable) and applies it; 0 or a failure code.
int process_record(const uint8_t* record);
// A record is still being assembled from pieces.
bool walkAssembling();
// Closes the open inode, if any.
void closeOpenInode();
// Forgets all walk state (a new restore).
void walkReset();

// pull(&buffer): the next piece in a new buffer and its length, 0 at the end, negative with
// errno on failure. release(buffer) gives one back.
using PullFn = int (*)(uint8_t** buffer);
using ReleaseFn = void (*)(uint8_t* buffer);
// Pulls and walks pieces until the end; 0 or an error number (5 for a truncated archive).
int pumpArchive(PullFn pull, ReleaseFn release);

// ---------------------------------------------------------------- record count
// The writer's count of the records walked (dravoCount.cpp): 1 for the header, 1 for each
// record, 1 more for each further 4096-byte buffer a data record continued into.
void countReset();
// A record the walk applied (its whole extent readable, its entries checked).
void countRecord(const uint8_t* record);
// The highest count the records walked can have had in the writer.
long long countReckoned();
// An archive whose header carries the writer's count (a completed file archive) and that
// ended before so many records: message, 5. Otherwise 0.
int checkRecordCount(const uint8_t* header);

// ---------------------------------------------------------------- restore control
int dravoRestoreImage(PullFn pull, ReleaseFn release, const char* targetName, const uint8_t* header);
int dravoPrepareRestore(vorq_restore_t** restore, const vorq_fssnap_id* id);
int dravoConcludeRestore(vorq_restore_t* restore);
int dravoCleanUpRestore(const char* targetName);
int init_stubCalls();
void printIds(const char* label, const vorq_fssnap_id* id);

// The two paths the stub module is looked for at, in order (tests may replace them).
extern const char* stubModulePaths[2];

}  // namespace dravo
