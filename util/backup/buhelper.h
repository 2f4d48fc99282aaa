// buhelper: the backup helper's library. The shadow database (a header, four
// comment lines and candidate-record lines whose flags field holds a state),
// its record services and the jobs that the keywords of wqbuhelper run.
// Single-threaded: the debug level and the flag migDiff are process globals.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

#include "classes/basic/hashing.h"
#include "classes/basic/zbasetypes.h"

namespace buhelper {

// Record states kept in the flags field of a shadow line.
enum RecordState : UInt32 {
    NORMAL = 0x0,
    METACH = 0xa,
    BACKUP = 0xb,
    CHANGE = 0xc,
    DELETE = 0xd,
    EXPIRE = 0xe,
};

extern int debugLevel;   // DEBUGwqbuhelper
extern bool migDiff;     // set while comparing two candidate lists
extern MUHash gsimu;     // path hashing, reset at start-up

// Job results that are not 0 are negative step codes (or client statuses);
// the exit status is the result taken as 8 bits.
inline int exitStatusOf(int result) { return result & 0xff; }
// A wait status as a command's result: its exit code, 128 plus the signal
// number, or -1 when it could not be had; never 0 for a failed command.
int decodeWaitStatus(int status);

// ---------------------------------------------------------------- keywords
// Runs one keyword's job and gives the process exit status.
int buhelperMain(int argc, char** argv);

// ---------------------------------------------------------------- records
// One record as read from a shadow or candidate list. The buffers grow as
// records need and are owned by the object.
struct PolicyRecord {
    PolicyRecord();
    ~PolicyRecord();
    PolicyRecord(const PolicyRecord&) = delete;
    PolicyRecord& operator=(const PolicyRecord&) = delete;
    bool allocated() const { return line && path && show; }

    char* line;        // the whole line with its newline, NUL-terminated
    size_t lineSize;
    size_t lineLen;    // bytes of the line, newline included
    char* path;        // raw path (list escapes kept)
    size_t pathSize;
    char* show;        // SHOW copy, cut at its fifth blank
    size_t showSize;
    UInt64 ino;
    UInt64 gen;
    UInt32 state;
    bool escaped;
    bool eof;
    const char* fileset;   // into show, when requested
    const char* migState;  // into show, when requested and present
    // The file read, named in the messages about its lines (set by the caller).
    const char* sourceName = nullptr;
    bool sourceIsList = false;  // a candidate list, else a shadow
    void from(const char* name, bool isList) {
        sourceName = name;
        sourceIsList = isList;
    }
};

// 0 record or end of file (rec.eof), 2 unsupported, 3 internal path (both only
// with wantFilesetMig), -1 unparsable or truncated line.
int readPolicyRecord(FILE* in, PolicyRecord& rec, bool wantFilesetMig);
// 0 same, 1 modification time or size, 2 change time only, 4/6 migration
// state changed to or from "resdnt" (6 also with a change-time difference).
int diffShowData(const char* oldShow, const char* newShow, const char* oldFileset,
                 const char* newFileset, const char* oldMig, const char* newMig);
// Writes state into the flags field of line in place, keeping its width.
// 0, 1 state not valid, 2 no flags field.
int changePDRState(char* line, UInt32 state);
// Builds the list line of a record line into out: 1, or -1 no ';', -2 SHOW
// length below 1 or past the line, -3 no '!' after the last ';', -4 SHOW over
// 510 bytes.
int updatePDRForBackupExpire(const char* line, size_t lineLen, const char* tag,
                             UInt64 offset, std::string& out);
// Writes the backup list line (state a: "ctimech ", b: "updated ") or the
// expire list line of a record. 0 or -1 (message printed).
int updatePDRForBackup(FILE* list, const PolicyRecord& rec, UInt64 offset, UInt32 state,
                       std::string& buf);
int updatePDRForExpire(FILE* list, const PolicyRecord& rec, UInt64 offset, std::string& buf);

constexpr size_t kMaxListShow = 510;

// Outside input quoted in a message: its final newline dropped, control
// bytes as \xNN, and past kQuoteMax bytes cut, with the whole length told
// ("... (N bytes)"), so that no line of input makes a message of its size.
constexpr size_t kQuoteMax = 200;
std::string quoteInput(const char* text, size_t len);
std::string quoteInput(const std::string& text);

// ---------------------------------------------------------------- files
// A file written under a temporary name in its final name's directory and
// renamed into place by commit, once flushed and on disk, so that the final
// name holds the previous file or the whole new one; a link at the final
// name is replaced, never followed. Without commit the temporary goes.
// Results are system errno values.
class ReplacedFile {
public:
    ReplacedFile() = default;
    ~ReplacedFile();
    ReplacedFile(const ReplacedFile&) = delete;
    ReplacedFile& operator=(const ReplacedFile&) = delete;
    // fixedTemp: the temporary is "<final>.tmp", removed first when a killed
    // run left it (for callers that hold the final name's lock); otherwise a
    // mkstemp name "<final>.XXXXXX". The file gets the mode fopen would give.
    // A final name that holds anything but a file or a link is refused.
    int create(const char* finalName, bool fixedTemp);
    FILE* stream() const { return stream_; }
    const char* tempName() const { return tempPath.c_str(); }
    const char* finalName() const { return finalPath.c_str(); }
    // Flushes, syncs and closes the stream, keeping the temporary for
    // commit: a write that failed late (a full disk) shows here. Once.
    int finish();
    // finish (when not done yet), then the rename. Any failure abandons.
    int commit();
    void abandon();

private:
    int closeStream(bool sync);
    FILE* stream_ = nullptr;
    std::string finalPath, tempPath;
};

// create, then the stream; a failure prints "wqbuhelper::<job>::1::could not
// open <path> for writing (error=<internal errno>)" and the system's reason.
bool createListFile(ReplacedFile& file, const char* path, bool fixedTemp, const char* job, FILE** streamP);

// Opens a file the helper reads (update: the shadow it rewrites in place,
// "r+"), never blocking in the open: anything but a regular file at the name
// (a FIFO, a device, a directory) is refused with a message that says so, and
// EINVAL; streamToo lets a FIFO through, for an input read once from its
// start (the candidate list of the update). Else 0 or a system errno value.
int openInputFile(const char* path, bool update, bool streamToo, FILE** streamP);

// A work file of the run under a name derived from its inputs: whatever a
// killed run left at the name is removed, then the file is made exclusively
// (O_EXCL, O_NOFOLLOW, 0600). 0 or a system errno value.
int createRunFile(const char* path, FILE** streamP);

// Removes a file (or a link, never followed) at path; anything else, a
// device above all, stays. 0 or a system errno value (ENOENT: nothing there).
int removeListFile(const char* path);

// An exclusive lock, without waiting, on "<path>.lock" (made 0600 when
// missing, never through a link): 0 and the descriptor that holds it, or a
// system errno value (EWOULDBLOCK while another run holds it).
int lockForUpdate(const char* path, int* fdP);

// ---------------------------------------------------------------- jobs
struct UpdateShadowArgs {
    const char* oldShadow = nullptr;
    const char* newShadow = nullptr;
    const char* candidates = nullptr;
    const char* backupList = nullptr;
    const char* expireList = nullptr;
    const char* unsupportedList = nullptr;
    const char* hsmList = nullptr;
    const char* subDir = nullptr;    // accepted, not used
    const char* filesets = nullptr;  // accepted, not used
};
int updateShadow(const UpdateShadowArgs& args);


// Bunch runs of the backup client.
struct ExecBunchArgs {
    const char* inList = nullptr;
    const char* outChange = nullptr;    // backup list of the client
    const char* outExpire = nullptr;
    const char* outStateCh = nullptr;   // metadata-update list
    const char* shadowDB = nullptr;
    int bunchSize = 0;
    const char* pathToRemove = nullptr;
};
int execBunch(const ExecBunchArgs& args);

// Path index of one bunch: offsets by path, with linear probing.
int gsi_init(int slots);      // 0, or -1 when already set up
void gsi_reset();             // frees the table (the path store is kept)
int gsi_insert(const char* path, UInt64 offset);
int gsi_addIndex(const char* path, UInt64 offset);   // slot or -1
UInt64 gsi_findIndex(const char* path, int* slotP);  // 0 when absent

// Recognises one line of client output: 0 nothing to do, 1 a path with the
// given state (into path, cut from the line), 2 a failure report with a path,
// 3 copy the line to standard output, 4 the start of a totals block.
int classifyClientLine(const char* line, UInt32 successState, std::string& path, UInt32* stateP);


// Migration differences between two candidate lists.
int clusterMigDiff(const char* oldList, const char* newList, const char* backupList, const char* expireList);

// Options of the backup client that master and node must agree on.
struct QBSUserOption {
    UInt32 bQuotesareliteral = 0;
    UInt32 bSkipacl = 0;
    UInt32 bSkipaclupdatecheck = 0;
    UInt32 bWildcardsareliteral = 0;
    UInt32 bUpdatectime = 0;
    UInt32 bScrollprompt = 0;
};
// Splits "NAME: value" in place; absent parts are null.
void parseQBSOptionLine(char* line, char** nameP, char** valueP);
int parseQBSOptions(FILE* in, QBSUserOption& opt, FILE* echo);
int validateQBSClient(const char* masterFile, const char* nodeFile, const char* serverName);

// Rebuild and verification against the server's inventory.
struct QueryRecord {
    int ctimeFlag = 0;
    char mdate[12] = "", mtime[12] = "", cdate[12] = "", ctime[16] = "";
    long long size = 0;
    std::string path;
};
// Sorts input into output with the sort command: the sort's status, or -1.
// The output is replaced by a new file, never written through a link.
int sortFile(const char* input, const char* output, const char* tmpDir, const char* options);
// Writes the path index of a record file; prefix gets the placeholder prefix.
// inputIsList: input is a candidate list (else a shadow), for the messages.
int sortPDRListByPathname(const char* input, bool inputIsList, const char* output, std::string& prefix,
                          const char* tmpDir);
int readIndexFile(FILE* in, std::string& path, UInt64* posP, bool* eofP);
// 0, -1 unparsable (or a word over its width), 22 a path over 4096.
int readQueryRecord(FILE* in, QueryRecord& q, bool* eofP);
// The SHOW text of a scan-list record (after its last '!'): modification
// and change times, size, fileset and migration state ("resdnt" when
// absent). 0, or -1 with a message when a part is missing or too long.
struct ShowParts {
    std::string mtime, ctime, fileset, mig;
    long long size = 0;
};
int parsePolicyShow(const char* line, ShowParts& s);
int rebuildShadow(const char* queryFile, const char* fsList, const char* outShadow, const char* tmpDir);
int verifyShadow(const char* shadow, const char* prepList, const char* report, const char* queryFile, const char* tmpDir);

}  // namespace buhelper
