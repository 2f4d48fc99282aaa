// The cache recovery scan: one run state set up once by main and setup, then a fixed
// sequence of steps, each returning 0 or an error number. Single-threaded. Work files
// live in /var/zelt/rxm/<fs>-<id>/recovery/; names in them and in the records keep the
// list escapes (backslash-n for a newline, two backslashes for a backslash).
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "classes/basic/hires.h"
#include "classes/basic/ownfile.h"

namespace pcscan {

// Limits of the fixed buffers the formats were built for. An escaped path may double.
constexpr size_t kPathMax = 1024;          // work paths and command lines
constexpr size_t kEscapedPathMax = 2 * 4096 + 1;
constexpr size_t kNameMax = 1024;          // an escaped name, NUL included
constexpr size_t kEncodedNameMax = 3073;   // an escaped name percent-encoded
constexpr int kTraceClass = 61;

struct RunState {
    std::string fsName, filesetName, snapName, fsUID;
    int filesetId = 0, resyncFlag = 0, recoverySeq = 0, fsetmode = 0, fsType = 0;
    int orderRenames = 1;
    int snapId = 0;
    std::string fsPath, snapPath, rpoSnapPath;
    std::string sortCmd = "LC_ALL=C /bin/sort";
    FILE* opsFileP = nullptr;
    // The errno of the first list that LineReader::open refused for its type (0: none).
    int refusedInput = 0;
    HiResTime rAttrPopulateTime;
    uint32_t nRAttrCount = 0;
    // Work paths.
    std::string workDir, policyDataList, localList, deleteList, deletedCloneList, rmdirList,
        cleanupList, dirtyList, homeList, opsList, renameOpsList;
    std::string rxmRoot = "/var/zelt/rxm";
    std::string binDir = "/usr/qrv/zelt/bin";
};
extern RunState R;

// ---- program and set-up
// Parses the command line into R; 0, or 22 after the usage line.
int parseArgs(int argc, char** argv);
// Strict decimal 32-bit number: optional '-', digits, nothing else.
bool parseDecimal(const char* text, int& out);
int buildWorkPaths();
int setup();
int doRecoveryOps();
// 0 and the name; kRpoCannotStart when the command cannot be started; 2 for an empty name.
constexpr int kRpoCannotStart = -1;
int getLatestRPOSnapshotName(const std::string& fs, const std::string& fileset, std::string& name);
void chooseSortCmd(const char* debianMarker = "/etc/debian_version");
void traceRecord(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Exhausted memory: the "[E] RXM:" line and exit status 12, before anything is queued.
[[noreturn]] void outOfMemory();

// ---- inputs and shared tools
void getPcacheFlags(const char* text, unsigned& mode, unsigned& state);
// Escapes newline and backslash (backslash too when escapeEscapes); returns the escaped
// length and points out at buffer, or 0 with out at text when nothing needed escaping.
size_t escapeIfReq(const char** out, std::string& buffer, const char* text, bool escapeEscapes);
// In place over the first length bytes; returns the new length. A trailing escape is dropped.
size_t escapeUndo(char* text, size_t length);
std::string escapeName(const std::string& raw);
// Parent inode (-1 when not in the snapshot) and name (pointing into path) of a list path.
void getFileAttrs(const char* stateText, char* path, unsigned& mode, unsigned& state, int64_t& parentIno,
                  const char*& name);
void resetFileAttrsCache();
// 0 and the remote inode of a directory listed in "dirtyDirs", else 2.
int getParentRemoteInode(uint64_t parentIno, uint64_t& remoteIno);
void resetDirtyDirsIndex();
std::string inputList(const char* kind);

// A line of a list read whole; fields parsed by hand with explicit limits.
class LineReader {
public:
    ~LineReader();
    bool open(const std::string& path, const char* mode = "r");
    // A work file of this run opened for writing, never through a link at its name.
    bool openForWriting(const std::string& path, OwnFile how);
    bool isOpen() const { return f_ != nullptr; }
    // False at the end. An over-long line is returned cut with tooLong set.
    bool next(std::string& line);
    long tell() const;
    bool seek(long pos);
    void close();
    FILE* file() { return f_; }

private:
    FILE* f_ = nullptr;
    char* buf_ = nullptr;
    size_t cap_ = 0;
};

class Fields {
public:
    // Reads the caller's line, which must outlive it.
    explicit Fields(const std::string& line) : s_(line) {}
    explicit Fields(std::string&&) = delete;
    bool num(long long& v);              // signed decimal after blanks
    bool unum(unsigned long long& v);
    bool skipNum() { long long v; return num(v); }
    bool word(std::string& w, size_t max);  // blanks, then up to the next blank
    bool sep();                           // blanks, "--"
    bool rest(std::string& r, size_t max);  // blanks, then the rest of the line (not empty)
    // After exactly one blank: the rest of the line, blanks and empty included.
    bool restAfterBlank(std::string& r, size_t max);
    bool tooLong() const { return tooLong_; }

private:
    void blanks();
    const std::string& s_;
    size_t p_ = 0;
    bool tooLong_ = false;
};
// The "[E] RXM:" line for an unparsable line with a field longer than its buffer.
void reportLongField(const char* list);

struct LocalEntry {
    uint64_t ino = 0, remoteIno = 0, parentIno = 0, parentRemoteIno = 0;
    int value = 0;
    unsigned state = 0, mode = 0;
    std::string name;
    bool matched = false;
};
struct HomeEntry {
    uint64_t dirRemoteIno = 0, ino = 0, dirLocalIno = 0;
    std::string name;
    int listingType = 0;
    bool matched = false;
};
// A HOMELIST line; false when it does not parse.
bool parseHomeLine(const std::string& line, HomeEntry& e);

// ---- home listing and deleted list
int buildDeletedList();
int pcache_getfs(uint64_t& handle);
int pcache_open_by_fileid(uint64_t handle, uint64_t ino, const char* name);
bool isRootStale(uint64_t handle);
int tryHomeReaddir(FILE* out, uint64_t handle, uint64_t localIno, uint64_t dirRemoteIno, int listingType,
                   bool& stale);
int doHomeReaddir(FILE* out, uint64_t handle, uint64_t localIno, uint64_t dirRemoteIno, int listingType);
int doHomeList(FILE* out, uint64_t dirRemoteIno, uint64_t entryIno, const char* name, uint64_t dirLocalIno,
               int listingType);
int buildInodeAndRemoteAttrs(uint64_t ino, uint64_t& remoteIno);

// ---- records and commands
std::string shellQuote(const std::string& word);
// 0, the command's exit code, or the status itself (a signal). execCommand: the command
// is one simple command that the shell may replace itself with.
int my_system(const std::string& command, bool execCommand = false);
// The command line, or "" with ENAMETOOLONG reported when it exceeds its buffer.
bool fitCommand(const std::string& command, const char* what);
int queueFile(const std::string& file);
int runResync();
std::string formatSeconds(const HiResTime& t);
void writeOp(int code, long long ino, long long parent, const char* name);
void writeOpByDir(int code, long long dirLocal, const char* name);
void writeLocalRemove(long long ino);
void writeRename(long long ino, long long oldParent, const char* oldNameEnc, long long newParent,
                 const char* newName);
void writeInodeOp(int code, long long ino);
void writeDataRange(long long ino, long long valueA, unsigned state);
void writeCloneDataRange(long long ino, long long parent, long long valueA, unsigned state);
void writeClone32(long long a, long long b, long long c, long long d, int sub, int x, int y, int z);
void writeCloneCreate(long long source, long long ino, long long parent, const char* name);
void writeMarker();

// ---- operations
int doDeleteOps();
int doRmdirTree();
void doCreateOp();
void doCloneOp();
void doDecloneOp();
void doDataOp();
void cleanDirtyBits();

// ---- renames
struct Rename {
    uint64_t ino = 0, oldParent = 0, newParent = 0;
    std::string oldName, newName;   // escaped
    unsigned oldKey = 0, newKey = 0;
    bool dependent = false;
};
unsigned nameKey(const std::string& name);
// Percent-encodes with the full set; false when it does not fit kEncodedNameMax.
bool encodeName(const std::string& name, std::string& out);
// Orders renames: independent ones first in the order found, then the dependent ones so
// that a rename comes before every rename that takes the name it leaves. Cycles go
// through a temporary name; writes the records.
int orderRenameOps(std::vector<Rename>& renames);
int doRenameOps();

}  // namespace pcscan
