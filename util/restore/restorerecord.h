// Operation-list records: the one line shape (a candidate line of the policy
// engine whose SHOW text carries the operation), the fifteen lists of the
// comparison, their writers behind the dispatcher thListRecord and the reader
// analyzeRecord. Writers run on every comparison worker; each record type has
// its own lock, and a line is always one write on its stream.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

// Operation codes of the SHOW text.
enum RestoreOp : int {
    OP_CREATE = 1,
    OP_MODIFY = 2,
    OP_CRDIR = 3,
    OP_MOVE = 4,
    OP_FETCH = 5,
    OP_DELDIR = 6,
    OP_DELFILE = 7,
    OP_LINK = 8,
    OP_PENDING = 9,   // a name of the tree that is not reproduced (pending list only)
    OP_CLONE = 10,
    OP_TRUNC = 11,
    OP_SYMLINK = 12,
    OP_METACH = 13,
    OP_SPLIT = 15,
    OP_REDIRECT = 16,
    OP_SNAP = 17,
};

// The fifteen operation lists, in the order of their names below.
enum OpList : int {
    regPlusNewList,
    regPlusDelList,
    regPlusRenameList,
    dirNewList,
    dirDelList,
    dirRenameList,
    newLinkList,
    delLinkList,
    modList,
    pendingList,
    cloneSplitList,
    cloneNewPList,
    cloneNewCList,
    cloneDelList,
    attrList,
    kOpListCount
};

// "opList.regPlus.new" ... "opList.attr".
const char* opListName(int list);
// The list's open stream, or null before openOpLists.
FILE* opListStream(int list);
// Sets a list's stream (tests hand in their own files); the previous one is
// not closed.
void setOpListStream(int list, FILE* stream);

// Creates all fifteen lists empty ("w+") in dir: 0, or the first error
// number (the lists opened before it are closed again).
int openOpLists(const char* dir);
// Closes one list (flushed and checked); the first error lands in rc.
void closeOpList(int list, int& rc);
// Closes every list still open but the pending list, which the pending-link
// pass closes first.
void closeOtherOpLists(int& rc);

// The longest encoded path the policy engine reads from a record.
constexpr size_t kRecordPathMax = 8192;
// Record types of thListRecord (index of its lock).
constexpr int kRecordTypes = 8;   // the locks of restorelocks.h, one per type

// One record line on stream. parentIno is not written. 0; -1 for a missing
// path or a failed write; 36 (and rctx.path2long set) when the encoded path
// is longer than the engine reads.
int writeRecord(FILE* stream, int64_t iAgg, uint64_t ino, const char* path, int opCode,
                int64_t ioOffset, uint64_t ioLen, int hole, unsigned cloneFile, uint64_t parentIno,
                const char* targetPath, int oldDepth, int newDepth);

// Runs the writer of recordType under that type's lock: 0, else 1 (a failed
// writer, or a type without a writer).
int thListRecord(int recordType, const char* path, uint64_t ino, int opCode, int oldDepth,
                 int newDepth, const char* newPath, uint8_t flags);

// Runs writer(arg) holding the lock of recordType: the writer's result, or
// -1 when the lock fails. Writers that write records of other types take
// their locks through it.
int lockedRecordWriter(int recordType, int (*writer)(void*), void* arg);

int DirListRecord(const char* path, uint64_t ino, int opCode, int oldDepth, int newDepth);
int listClone(const char* path, uint64_t ino, int opCode, int oldDepth, int newDepth);
int ListDirMoveBack(uint64_t ino, const char* srcPath, const char* destPath, uint8_t flags,
                    int oldDepth, int newDepth);
int listLink(const char* path, uint64_t ino, int opCode, const char* newPath);
int ListRegPendingMove(const char* path, uint64_t ino, int opCode);

// The fields of one record line as analyzeRecord gives them back.
struct OpRecord {
    uint64_t ino = 0;
    std::string path;        // decoded
    int opCode = 0;
    int64_t ioOffset = 0;
    int64_t ioLen = 0;
    int hole = 0;
    int cloneFile = 0;
    int oldDepth = 0;
    int newDepth = 0;
    std::string target;      // decoded, beginning with "PATH:"
};

// Reads one record line (its newline optional): 0, or 22 for a line that is
// not a record. The path and the target are as long as the line declares.
int analyzeRecord(const char* record, OpRecord* out);

// Every record of the operation list dir/name, read in order: 0, -1 when the
// list does not open, 22 for a line that is no record, or the first non-zero
// result of fn(const OpRecord&).
template <class Fn>
int forEachOpRecord(const char* dir, const char* name, Fn fn) {
    std::string path = std::string(dir) + "/" + name;
    FILE* in = fopen(path.c_str(), "re");
    if (!in) return -1;
    char* line = nullptr;
    size_t cap = 0;
    int rc = 0;
    while (rc == 0 && getline(&line, &cap, in) > 0) {
        OpRecord r;
        rc = analyzeRecord(line, &r) == 0 ? fn(r) : 22;
    }
    free(line);
    fclose(in);
    return rc;
}
