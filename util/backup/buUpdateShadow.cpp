// The shadow update: a streaming merge of the previous shadow with a fresh
// candidate list, both in inode order, holding one old and one new record.
// Output offsets are counted from the bytes written, so that list lines can
// address their records without asking the stream for its position. A run
// holds the new shadow's lock throughout, writes the new shadow under a
// temporary name and renames it into place only when the whole run
// succeeded; the lists likewise, renamed before the shadow, so that lists
// under their names are whole and address the shadow under its name. A
// failed run leaves no list of its own.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "classes/basic/cxiStd.h"
#include "classes/basic/vorqerrno.h"
#include "util/backup/buhelper.h"

namespace buhelper {

namespace {

// All 64 bits set. compare() accepts an old record carrying this generation as matching whatever
// generation the new record has; the new side gets no such exception.
constexpr UInt64 kPlaceholderGen = ~0ULL;

// Step codes: distinct, between -16 and -255, none a multiple of 256.
enum StepCode : int {
    // Set-up failure, outside the step code range. writeHeader() can return either kind and run()
    // treats them differently: kFailed ends with the counts forced to zero, kWriteHeader goes
    // through the same finish as a failed merge.
    kFailed = -1,
    kWriteHeader = -20,
    kWriteRecord = -21,
    kBackupLine = -22,
    kExpireLine = -23,
    kStateWrite = -24,
    kDrainOld = -25,
    kCommit = -26,
};

// The initial values are what goes out when the previous header cannot be read. The version field
// that follows the tag is not kept here, as writeHeader() puts in its own.
struct ShadowHeader {
    std::string tag = "00_BACKUP_FILES_41";
    std::string backupDir;
    std::string program = "qzbackup";
    int count = 1;
    std::string time;  // asctime text with its newline
};

// Leading digits decide, as atoi() reads them: "1" and "1x" count as set, while an unset variable,
// "yes", "0" and "2" do not.
bool envIs1(const char* name) {
    const char* v = getenv(name);
    return v && atoi(v) == 1;
}

// Splits the previous header line. 0, or a step number from -2 to -14.
int parseHeader(const char* line, ShadowHeader& h) {
    static const char kMagic[] = "%%mshadow0%%:";
    if (strncmp(line, kMagic, sizeof kMagic - 1) != 0) return -2;
    const char* p = line + sizeof kMagic - 1;
    std::string fields[5];
    // Longest accepted length of each colon-separated field, in order: tag, version, backup
    // directory, program, count.
    static const size_t kLimit[5] = {19, 16, 4096, 32, 20};
    for (int i = 0; i < 5; i++) {
        const char* colon = strchr(p, ':');
        // The code tells both the fault and the field: -3 to -7 for a missing colon, -8 to -12 for
        // an overlong field. A directory (i = 2) of 5000 characters gives -10.
        if (!colon) return -3 - i;
        size_t len = static_cast<size_t>(colon - p);
        if (len > kLimit[i]) return -8 - i;
        fields[i].assign(p, len);
        p = colon + 1;
    }
    if (fields[3].size() < 2) return -13;
    char* stop = nullptr;
    long count = strtol(fields[4].c_str(), &stop, 10);
    // The empty test is needed because strtol() on an empty string stops at the terminator and
    // returns 0, which would pass as a valid count. The upper bound keeps the later cast to int
    // exact.
    if (fields[4].empty() || *stop || count < 0 || count > 0x7fffffff) return -14;
    // What follows the fifth colon is taken whole, since the time text has colons of its own. It
    // must end in a newline because writeHeader() prints it last and adds none.
    if (!*p || p[strlen(p) - 1] != '\n') return -14;
    // Nothing is stored until all checks have passed, so a rejected line leaves h as it was.
    h.tag = fields[0];
    h.backupDir = fields[2];
    h.program = fields[3];
    h.count = static_cast<int>(count);
    h.time = p;
    return 0;
}

// Serves one run: flags, counters and the offset start from their initial values and are not
// reset. The arguments are held by reference, so they must outlive the object.
class ShadowUpdate {
public:
    explicit ShadowUpdate(const UpdateShadowArgs& a) : args(a) {}
    int run();

private:
    // ---- set-up
    int openFiles();
    bool openOne(const char* path, bool stream, FILE** f);
    int writeHeader();
    // ---- records
    int readOld(bool filtered);
    int readNew();
    int readFiltered(FILE* in, PolicyRecord& rec, bool drainingNew);
    // Compares the text, so a missing state counts as not migrated.
    bool migrated() const { return nw.migState && strcmp(nw.migState, "migrat") == 0; }
    // ---- writes
    int writeRecord(const PolicyRecord& rec);
    int setState(PolicyRecord& rec, UInt32 state);
    int backupLine(UInt32 state, bool mayGoToHsm);
    int expireOld();
    int expireLineOf(const PolicyRecord& rec);
    // ---- steps
    int compare();
    int drainOld();
    int drainNew();
    int finish(int result, bool merged);
    int writeFailed(const char* path, int err);
    int lock();
    static constexpr int kBusy = 1;  // internal: the lock is held elsewhere

    const UpdateShadowArgs& args;
    // These flags are settled in run() before a file is opened and stay fixed through the merge.
    bool formatMigration = false;
    bool migrationExpiry = false;
    bool oldStateMode = false;
    bool backupOnly = false;
    bool incrSupported = false;

    FILE* oldF = nullptr;
    ReplacedFile newShadow;
    FILE* newF = nullptr;  // newShadow's stream
    // -1 while the lock is not held. finish() also consults it before removing lists by name,
    // since without the lock they may belong to another run.
    int lockFd = -1;
    FILE* candF = nullptr;
    ReplacedFile backupL, expireL, unsuppL, hsmL;
    FILE* backupF = nullptr;
    FILE* expireF = nullptr;
    FILE* unsuppF = nullptr;
    FILE* hsmF = nullptr;

    PolicyRecord old, nw;
    // The two differ in old-state mode, where s is forced to 0 and only oldRead still tells what
    // the record said.
    UInt32 oldRead = 0;   // state as read
    UInt32 s = 0;         // state the merge uses
    // Whether the old record itself gave a migration state; needed because readOld() fills in a
    // default that would otherwise look like a real value.
    bool oldHasMig = false;
    // Together with lastCIno this remembers that the last old record handled was a CHANGE one.
    // Such a record is followed by a METACH or BACKUP record of the same inode, and the pair must
    // be handled once.
    bool lastWasC = false;
    UInt64 lastCIno = 0;
    ShadowHeader header;
    std::string listBuf;
    // Where the next record will start in the new shadow. Each write to newF has to advance it by
    // exactly the bytes written, or later list lines address the wrong place.
    UInt64 offset = 0;
    // Backup, expire and unsupported counts for the result line; hsmLines only decides whether the
    // HSM list is kept.
    int B = 0, E = 0, U = 0, hsmLines = 0;
};

// An input; the candidate list may be a stream (a FIFO) read once in order.
bool ShadowUpdate::openOne(const char* path, bool stream, FILE** f) {
    int rc = openInputFile(path, false, stream, f);
    if (rc == 0) return true;
    fprintf(stderr, "wqbuhelper::UPDATESHADOWERR::1::could not open %s for read (error=%d)\n", path,
            static_cast<int>(VORQErrnoFull(rc)));
    return false;
}

// The cause of a failed write to path (a full disk, say), once it is known.
int ShadowUpdate::writeFailed(const char* path, int err) {
    // Zero means that no cause is known, and then nothing is printed; callers report the failure
    // itself separately.
    if (err != 0) fprintf(stderr, "wqbuhelper: %s: %s\n", path, strerror(err));
    return err;
}

// One update of a shadow at a time: a second one would interleave its lines
// with the first's in the lists. 0, kFailed, or kBusy when another run holds
// the lock (that run's files must then stay untouched).
int ShadowUpdate::lock() {
    int rc = lockForUpdate(args.newShadow, &lockFd);
    if (rc == 0) return 0;
    // Kept apart from other failures so that run() can leave without going through finish().
    if (rc == EWOULDBLOCK) {
        fprintf(stderr, "wqbuhelper::UPDATESHADOWERR::1::%s is being updated by another run (lock %s.lock held)\n",
                args.newShadow, args.newShadow);
        return kBusy;
    }
    fprintf(stderr, "wqbuhelper::UPDATESHADOWERR::1::could not lock %s.lock (%s)\n", args.newShadow, strerror(rc));
    return kFailed;
}

// The new shadow and the lists go to temporaries beside their names (renamed
// at the end), made afresh by every run: a killed run's temporaries go.
int ShadowUpdate::openFiles() {
    // A migration expiry names the null device as its candidate list, so neither that input nor
    // the lists that depend on it are opened.
    bool readCand = args.candidates && !migrationExpiry;
    if (!openOne(args.oldShadow, false, &oldF)) return kFailed;
    static const char kJob[] = "UPDATESHADOWERR";
    if (!createListFile(newShadow, args.newShadow, true, kJob, &newF)) return kFailed;
    if (readCand && !openOne(args.candidates, true, &candF)) return kFailed;
    if (args.backupList && args.candidates && !migrationExpiry &&
        !createListFile(backupL, args.backupList, true, kJob, &backupF))
        return kFailed;
    if (args.expireList && !createListFile(expireL, args.expireList, true, kJob, &expireF)) return kFailed;
    if (readCand && args.unsupportedList && !createListFile(unsuppL, args.unsupportedList, true, kJob, &unsuppF))
        return kFailed;
    if (readCand && args.hsmList && !createListFile(hsmL, args.hsmList, true, kJob, &hsmF)) return kFailed;
    return 0;
}

int ShadowUpdate::writeHeader() {
    char first[8192 + 16];
    // Stands when fgets() gets nothing, so an empty previous shadow is handled as one with a bad
    // header.
    int bad = -2;
    bool longLine = false;
    if (fgets(first, sizeof first, oldF)) {
        longLine = strchr(first, '\n') == nullptr;
        bad = longLine ? -14 : parseHeader(first, header);
    }
    // Without this the remainder of the line would be read as the first record.
    if (longLine) {  // skip the rest of an overlong first line
        int c;
        while ((c = getc(oldF)) != EOF && c != '\n') {}
    }
    if (bad != 0) {
        header = ShadowHeader();
        // A format migration has to carry the old header over, so it gives up here; other runs go
        // on with defaults.
        if (formatMigration) {
            fprintf(stderr, "wqbuhelper::UPDATESHADOWERR::1::could not interpret header to migrate shadow DB %s err %d\n",
                    args.oldShadow, bad);
            return kFailed;
        }
        fprintf(stderr, "wqbuhelper::UPDATESHADOWERR::0::proceeding with default header info after bad header found in previous shadow %s\n",
                args.oldShadow);
        // Falls back on the directory part of the old shadow's name: "/fs1/shadow" gives "/fs1",
        // and a name without a slash gives ".".
        const char* slash = strrchr(args.oldShadow, '/');
        header.backupDir = slash ? std::string(args.oldShadow, static_cast<size_t>(slash - args.oldShadow)) : ".";
    }
    // The environment wins over both the parsed directory and the fallback.
    if (const char* dir = getenv("QZBACKUP_BACKUPDIR")) header.backupDir = dir;
    // A format migration keeps the time of the previous header, as the content is no newer; other
    // runs stamp the current time. The "\n" fallback still ends the header line.
    if (!formatMigration || bad != 0) {
        time_t now = time(nullptr);
        struct tm tmNow;
        char text[64];
        header.time = asctime_r(localtime_r(&now, &tmNow), text) ? text : "\n";
    }
    // The magic is passed as an argument, not as part of the format, so both percent signs of each
    // pair reach the file, which is what parseHeader() looks for.
    int n = fprintf(newF, "%s:%s:%s:%s:%s:%d:%s", "%%mshadow0%%", header.tag.c_str(), "1400",
                    header.backupDir.c_str(), header.program.c_str(), header.count, header.time.c_str());
    if (n < 0) {
        writeFailed(args.newShadow, errno);
        return kWriteHeader;
    }
    offset = static_cast<UInt64>(n);
    static const char* const kComments[4] = {"%s:%s::1:\n", "%s:%s::2:   This is a machine generated file.\n",
                                             "%s:%s::3:   Do not delete or edit!\n", "%s:%s::4:\n"};
    for (const char* c : kComments) {
        n = fprintf(newF, c, "%%shadow%%", "03_COMMENT");
        if (n < 0) {
            writeFailed(args.newShadow, errno);
            return kWriteHeader;
        }
        offset += static_cast<UInt64>(n);
    }
    return 0;
}

// Reads on past unsupported records and internal paths.
int ShadowUpdate::readFiltered(FILE* in, PolicyRecord& rec, bool drainingNew) {
    // Result 2 is an unsupported path and 3 an internal one; both are passed over. Anything else
    // goes back to the caller, including 0 with rec.eof set at the end of the input.
    for (;;) {
        int rc = readPolicyRecord(in, rec, true);
        if (rc == 2) {
            // Counted whether or not there is a list to write to. Old records read through here
            // count too, not just candidates.
            U++;
            if (!unsuppF) {
                fprintf(stderr, "wqbuhelper:updateShadow unsupported path [%s]\n", rec.path);
            } else if (fwrite(rec.line, 1, rec.lineLen, unsuppF) != rec.lineLen) {
                // A failed write is reported but does not end the merge. drainingNew chooses only
                // the wording.
                fprintf(stderr, drainingNew ? "wqbuhelper:updateShadow failed on unsupported path [%s]\n"
                                            : "wqbuhelper:updateShadow skipping unsupported char [%s]\n",
                        rec.path);
            }
            continue;
        }
        if (rc == 3) {
            if (debugLevel > 4) fprintf(stderr, "wqbuhelper:updateShadow skipping internal path [%s]\n", rec.path);
            continue;
        }
        return rc;
    }
}

int ShadowUpdate::readOld(bool filtered) {
    int rc = filtered ? readFiltered(oldF, old, false) : readPolicyRecord(oldF, old, false);
    // At the end of the input the derived fields below keep the values of the previous record, so
    // callers look at old.eof before using them.
    if (rc != 0 || old.eof) return rc;
    oldRead = old.state;
    // In old-state mode the merge disregards the recorded state.
    s = oldStateMode ? 0 : old.state;
    // Must come before the default is filled in on the next line, or it would always be true.
    oldHasMig = old.migState != nullptr;
    if (!old.migState) old.migState = "resdnt";
    return 0;
}

int ShadowUpdate::readNew() {
    // With no candidates the new side counts as finished at once, which sends run() straight to
    // drainOld().
    if (!candF) {
        nw.eof = true;
        return 0;
    }
    int rc = readFiltered(candF, nw, false);
    if (rc == 0 && !nw.eof && !nw.migState) nw.migState = "resdnt";
    return rc;
}

int ShadowUpdate::writeRecord(const PolicyRecord& rec) {
    if (fwrite(rec.line, 1, rec.lineLen, newF) != rec.lineLen) {
        // Saved first, because the fprintf() below may change errno.
        int err = errno;
        fprintf(stderr, "wqbuhelper::UPDATESHADOWERR::1::output to %s failed\n", args.newShadow);
        writeFailed(args.newShadow, err);
        return kWriteRecord;
    }
    offset += rec.lineLen;
    return 0;
}

int ShadowUpdate::setState(PolicyRecord& rec, UInt32 state) {
    // Only the text line is changed; rec.state and s keep the values as read. It has to run before
    // writeRecord(), which writes that line.
    int rc = changePDRState(rec.line, state);
    if (rc == 0) return 0;
    fprintf(stderr, "wqbuhelper::UPDATESHADOWERR::1::Corrupt PDR detected (%d) at %d\n", rc, kStateWrite);
    return kStateWrite;
}

// Backup line for the new record at the output offset.
int ShadowUpdate::backupLine(UInt32 state, bool mayGoToHsm) {
    // A migrated file goes to the HSM list only if there is one; otherwise its line joins the
    // ordinary backup list.
    bool toHsm = mayGoToHsm && hsmF && migrated();
    if (updatePDRForBackup(toHsm ? hsmF : backupF, nw, offset, state, listBuf) != 0) {
        // errno is meaningful only if the stream itself failed; for other failures 0 is passed and
        // no cause is printed.
        writeFailed(toHsm ? args.hsmList : args.backupList, ferror(toHsm ? hsmF : backupF) ? errno : 0);
        fprintf(stderr, "wqbuhelper::UPDATESHADOWERR::1::%s failed (%d)\n", "updatePDRForBackup 4", kBackupLine);
        return kBackupLine;
    }
    // HSM lines are included in the backup count.
    B++;
    if (toHsm) hsmLines++;
    return 0;
}

int ShadowUpdate::expireLineOf(const PolicyRecord& rec) {
    // Without an expire list the record is still counted, so the result line shows what would be
    // expired.
    if (!expireF) {
        E++;
        return 0;
    }
    // The line carries the current offset, so a record that is also written must be written after
    // this call, not before.
    if (updatePDRForExpire(expireF, rec, offset, listBuf) != 0) {
        writeFailed(args.expireList, ferror(expireF) ? errno : 0);
        fprintf(stderr, "wqbuhelper::UPDATESHADOWERR::1::%s failed (%d)\n", "updatePDRForExpire 2", kExpireLine);
        return kExpireLine;
    }
    E++;
    return 0;
}

// Expire the old record (unless backup-only), then write it.
int ShadowUpdate::expireOld() {
    // In backup-only mode the old record is carried over with the state it had, so a later full
    // run can still expire it.
    if (!backupOnly) {
        if (int rc = setState(old, EXPIRE)) return rc;
        if (int rc = expireLineOf(old)) return rc;
    }
    return writeRecord(old);
}

// The do/while makes this a single statement, usable after an if without braces. The trailing
// underscore keeps the inner variable from hiding an rc used in the expression.
#define TRY(expr)                       \
    do {                                \
        if (int rc_ = (expr)) return rc_; \
    } while (0)

// One comparison of the current old and new records; reads what comes next.
// Returns 0 or a step code.
int ShadowUpdate::compare() {
    if (debugLevel > 4)
        fprintf(stderr, "wqbuhelper:updateShadow(old %x new %x) comparing \n %s %s", s, nw.state, old.line, nw.line);
    bool nextOld = false, nextNew = false;
    bool sameIno = old.ino == nw.ino;
    bool sameGen = old.gen == nw.gen || old.gen == kPlaceholderGen;
    bool keepC = false;
    // Dropped from the new shadow. The new record stays current and meets the next old one.
    if (s == DELETE) {
        return readOld(true);
    }
    // Example: the old shadow has CHANGE and BACKUP for inode 100, and the candidates have 100 and
    // 105. The first round handles CHANGE with 100 and advances both sides; BACKUP 100 then faces
    // 105 and, without this test, would be expired as a vanished file.
    if ((s == METACH || s == BACKUP) && lastWasC && lastCIno == old.ino) {
        return readOld(true);  // the second record of a pair already handled
    }
    // Both inputs are in inode order, so a lower new inode has no old record: with old 120 and new
    // 110, file 110 is new. The old record waits, and only the new side advances.
    if (old.ino > nw.ino) {
        if (debugLevel > 4) fprintf(stderr, "wqbuhelper:updateShadow:BACKUP old/new ino [%llx/%llx]\n%s",
                                    (unsigned long long)old.ino, (unsigned long long)nw.ino, nw.line);
        TRY(setState(nw, BACKUP));
        TRY(backupLine(BACKUP, true));
        TRY(writeRecord(nw));
        lastWasC = false;
        return readNew();
    }
    // The earlier backup request still stands, so a matching file is listed again under the same
    // state without comparing its data.
    if (s == METACH || s == BACKUP) {
        if (sameIno && sameGen) {
            TRY(setState(nw, s));
            TRY(backupLine(s, true));
            TRY(writeRecord(nw));
            nextOld = nextNew = true;
        } else if (sameIno) {
            // The inode was reused for another generation. The old record goes out first, so the
            // offset in the backup line is that of the new record behind it.
            TRY(expireOld());
            TRY(setState(nw, s));
            TRY(backupLine(s, true));
            TRY(writeRecord(nw));
            nextOld = nextNew = true;
        } else {
            if (debugLevel > 4) fprintf(stderr, "wqbuhelper:updateShadow:EXPIRE change o:n [%llx:%llx]\n%s",
                                        (unsigned long long)old.ino, (unsigned long long)nw.ino, old.line);
            TRY(expireOld());
            nextOld = true;
        }
    } else if (s == CHANGE) {
        // Set for all three outcomes, so that the second record of this old pair is skipped when
        // it comes up.
        keepC = true;
        if (sameIno && sameGen) {
            // Listed before the old record is written, so the line addresses the start of the
            // pair: at offset 5000 with an old line of 200 bytes, the line says 5000 and the new
            // record lies at 5200.
            TRY(backupLine(BACKUP, true));
            TRY(writeRecord(old));
            TRY(setState(nw, BACKUP));
            TRY(writeRecord(nw));
            nextOld = nextNew = true;
        } else if (sameIno) {
            TRY(expireOld());
            TRY(setState(nw, BACKUP));
            TRY(writeRecord(nw));
            nextOld = nextNew = true;
        } else {
            TRY(expireOld());
            nextOld = true;
        }
    } else if (s == EXPIRE) {
        // The record already says EXPIRE, so it is listed again without a state change. The new
        // record is not consumed.
        if (!backupOnly) TRY(expireLineOf(old));
        TRY(writeRecord(old));
        nextOld = true;
    } else if (sameIno && old.lineLen == nw.lineLen && memcmp(old.line, nw.line, old.lineLen) == 0 &&
               strcmp(old.fileset, nw.fileset) == 0 && oldHasMig && strcmp(old.migState, nw.migState) == 0) {
        TRY(setState(old, NORMAL));
        TRY(writeRecord(old));
        nextOld = nextNew = true;
    } else if (sameIno && strcmp(old.path, nw.path) == 0 && old.gen != nw.gen && old.gen != kPlaceholderGen) {
        // Same path, other generation: only the new record is written, and the old one is replaced
        // without an expire line.
        TRY(setState(nw, BACKUP));
        TRY(backupLine(BACKUP, true));
        TRY(writeRecord(nw));
        nextOld = nextNew = true;
    } else if (sameIno && strcmp(old.path, nw.path) == 0) {
        // If the old record had no migration state, the new one is given for both sides, so its
        // absence alone does not count as a change.
        int diff = diffShowData(old.show, nw.show, old.fileset, nw.fileset,
                                oldHasMig ? old.migState : nw.migState, nw.migState);
        if (diff == 0) {
            TRY(setState(nw, NORMAL));
            TRY(writeRecord(nw));
        } else {
            // METACH needs incremental support and a difference of 2, 4 or 6; other differences,
            // or no support, give BACKUP. With a difference of 4 the line stays on the ordinary
            // list even for a migrated file.
            UInt32 state = (incrSupported && (diff == 2 || diff == 4 || diff == 6)) ? METACH : BACKUP;
            if (debugLevel > 4) fprintf(stderr, "wqbuhelper:updateShadow:BACKUP SHOW data changed [%x] mig [%x]\n%s",
                                        diff, migrated() ? 1 : 0, nw.line);
            // From here a CHANGE pair is written, old record first. As the list line comes before
            // both, it addresses the first of the two.
            TRY(setState(old, CHANGE));
            TRY(backupLine(state, diff != 4));
            TRY(writeRecord(old));
            TRY(setState(nw, state));
            TRY(writeRecord(nw));
        }
        nextOld = nextNew = true;
    } else if (sameIno) {
        if (debugLevel > 4) fprintf(stderr, "wqbuhelper:updateShadow:BACKUP path change [%s]\n[%s] mig [%x]\n%s",
                                    old.path, nw.path, migrated() ? 1 : 0, nw.line);
        // The inode has a new path, so the old name expires and the new one is backed up as two
        // separate records, not as a CHANGE pair.
        TRY(expireOld());
        TRY(setState(nw, BACKUP));
        TRY(backupLine(BACKUP, true));
        TRY(writeRecord(nw));
        nextOld = nextNew = true;
    } else {
        // The old inode is lower than the new one, so the candidates have passed it and the file
        // is gone.
        TRY(expireOld());
        nextOld = true;
    }
    // Both values must be stored before readOld() replaces the old record.
    lastWasC = keepC;
    lastCIno = old.ino;
    if (nextOld) TRY(readOld(true));
    if (nextNew) TRY(readNew());
    return 0;
}

int ShadowUpdate::drainOld() {
    while (!old.eof) {
        // Worked out before the marker is updated below, as it depends on the previous record.
        bool pairSecond = (s == METACH || s == BACKUP) && lastWasC && lastCIno == old.ino;
        if (migrationExpiry) {
            // The length covers the whole literal, making this a prefix match. In this mode
            // matching records yield expire lines, and no record is copied to the new shadow.
            if (strncmp(old.path, ".snapshots/.qzbuSnapshot", 24) == 0) {
                TRY(setState(old, EXPIRE));
                TRY(expireLineOf(old));
            }
        } else if (oldStateMode) {
            // Tests oldRead, since s is always 0 in this mode.
            if (oldRead != 0) TRY(setState(old, NORMAL));
            // The last byte of the line is cut off so that the migration state can be appended.
            // The line on disk is then longer than lineLen, 207 bytes for a line of 200, so the
            // offset takes the count from fprintf().
            old.line[old.lineLen - 1] = '\0';
            int n = fprintf(newF, "%s resdnt\n", old.line);
            if (n < 0) {
                int err = errno;
                fprintf(stderr, "wqbuhelper::UPDATESHADOWERR::1::output to %s failed\n", args.newShadow);
                writeFailed(args.newShadow, err);
                return kWriteRecord;
            }
            offset += static_cast<UInt64>(n);
        } else if (s == DELETE) {
            // dropped
        } else if (pairSecond) {
            // The second record of a pair whose first record was handled:
            // the new shadow already holds what replaces it.
        } else if (backupOnly) {
            TRY(writeRecord(old));
        } else if (s == NORMAL || s == METACH || s == BACKUP || s == CHANGE) {
            TRY(expireOld());
        } else if (s == EXPIRE) {
            TRY(expireLineOf(old));
            TRY(writeRecord(old));
        } else {
            fprintf(stderr, "wqbuhelper::UPDATESHADOWERR::1::unexpected state %x in PDR1\n%s", s, old.line);
        }
        if (s == CHANGE) {
            lastWasC = true;
            // Dropped records and second halves of pairs leave the marker alone; any other state
            // clears it.
            lastCIno = old.ino;
        } else if (s != DELETE && !pairSecond) {
            lastWasC = false;
        }
        TRY(readOld(false));
    }
    return 0;
}

// The old shadow is used up, so each remaining candidate is a new file.
int ShadowUpdate::drainNew() {
    while (!nw.eof) {
        if (debugLevel > 4)
            fprintf(stderr, "wqbuhelper:updateShadow:BACKUP no more old mig [%x]\n%s", migrated() ? 1 : 0, nw.line);
        TRY(setState(nw, BACKUP));
        TRY(backupLine(BACKUP, true));
        TRY(writeRecord(nw));
        // Calls readFiltered() directly for its different message, so the default that readNew()
        // would supply is repeated below.
        int rc = readFiltered(candF, nw, true);
        if (rc) return rc;
        if (!nw.eof && !nw.migState) nw.migState = "resdnt";
    }
    return 0;
}

// merged tells whether the merge was reached; if not, the counts are reported as zero and the
// optional lists are not kept. A nonzero result on entry prevents any rename.
int ShadowUpdate::finish(int result, bool merged) {
    auto closeOne = [&result](FILE*& f) {
        // A failed close turns a result of 0 into -1, which stops the run from being committed.
        if (f && cxiFclose(f) != 0) result--;
        f = nullptr;
    };
    closeOne(oldF);
    closeOne(candF);
    // The written files in the order they close; an unsupported or HSM list
    // that got no line is not kept, and its name is cleared.
    struct Out {
        ReplacedFile* file;
        FILE** stream;
        bool keep;
    };
    Out outs[] = {{&backupL, &backupF, true},
                  {&expireL, &expireF, true},
                  {&newShadow, &newF, true},
                  {&unsuppL, &unsuppF, merged && U > 0},
                  {&hsmL, &hsmF, merged && hsmLines > 0}};
    std::vector<std::string> cleared;
    for (Out& o : outs) {
        *o.stream = nullptr;
        // An empty temporary name marks an output that was never opened.
        if (!*o.file->tempName()) continue;
        if (!o.keep) {
            // The name is noted so that a list left there by an earlier run is removed, rather
            // than being taken for this run's.
            cleared.push_back(o.file->finalName());
            o.file->abandon();
        } else if (result == 0) {
            std::string name = o.file->finalName();
            // All outputs are completed before the first rename, so a disk that fills up on the
            // last one still leaves the names untouched. After one failure the rest are not
            // completed.
            if (int rc = o.file->finish()) {
                fprintf(stderr, "wqbuhelper::UPDATESHADOWERR::1::could not write %s\n", name.c_str());
                writeFailed(name.c_str(), rc);
                result--;
            }
        }
    }
    // Lists first, the shadow last: a shadow under its name never meets
    // lists of an earlier run, and lists never one that they do not address.
    // A list put in place before a failure is taken away again.
    std::vector<std::string> placed;
    if (result == 0) {
        for (Out& o : outs) {
            if (!o.keep || !*o.file->tempName()) continue;
            std::string name = o.file->finalName();
            if (int rc = o.file->commit()) {
                fprintf(stderr, "wqbuhelper::UPDATESHADOWERR::1::%s failed (%d)\n",
                        o.file == &newShadow ? "rename new shadow" : "rename list", kCommit);
                writeFailed(name.c_str(), rc);
                result = kCommit;
                break;
            }
            if (o.file != &newShadow) placed.push_back(name);
        }
    }
    for (Out& o : outs) o.file->abandon();
    if (result != 0) {
        // Nothing of a failed run is left for a backup run to take, nor the
        // lists of an earlier one beside the shadow this run did not replace.
        cleared = placed;
        bool readCand = args.candidates && !migrationExpiry;
        // The backup list is left out in a migration expiry, where its name is the null device and
        // must not be removed.
        const char* lists[] = {args.candidates && !migrationExpiry ? args.backupList : nullptr, args.expireList,
                               readCand ? args.unsupportedList : nullptr, readCand ? args.hsmList : nullptr};
        for (const char* l : lists)
            if (l && lockFd >= 0) cleared.push_back(l);
    }
    // Removal comes before the lock is released, so it cannot hit lists that a following run has
    // just put in place.
    for (const std::string& name : cleared) removeListFile(name.c_str());
    if (lockFd >= 0) close(lockFd);
    lockFd = -1;
    if (!merged) B = E = U = 0;
    if (result == 0)
        printf("::UPDATESHADOW::0::%d::%d::%d::\n", B, E, U);
    else
        printf("wqbuhelper::UPDATESHADOWERR::%d::%d::%d::%d::\n", result, B, E, U);
    fflush(stdout);
    return result;
}

int ShadowUpdate::run() {
    old.from(args.oldShadow, false);
    nw.from(args.candidates, true);
    if (!args.oldShadow || !args.newShadow) {
        fprintf(stderr, "Usage: wqbuhelper updateShadow <old shadow file> <new shadow file> [<list file> <changed> <expired> <unsupported> <HSMMigrated> [<subdir>] [<filesetList>]]\n");
        return finish(kFailed, false);
    }
    // Only shadow names were given: the old shadow is rewritten in the current format, with no
    // candidates to merge.
    formatMigration = !args.candidates && !args.backupList && !args.expireList && !args.hsmList;
    migrationExpiry = args.backupList && args.candidates && strcmp(args.backupList, "/dev/null") == 0 &&
                      strcmp(args.candidates, "/dev/null") == 0;
    backupOnly = envIs1("QZBACKUP_DO_BACKUP_ONLY");
    incrSupported = envIs1("QZBACKUP_QBSC_INCR_SUPPORTED");
    if (const char* f = getenv("QZBACKUP_SHADOW_FORMAT")) {
        long v = atol(f);
        oldStateMode = v >= 1002 && v <= 1399;
    }
    // With no candidates either, each old record then goes through the old-state branch of
    // drainOld().
    if (formatMigration) oldStateMode = true;
    if (backupOnly && debugLevel > 1) fprintf(stderr, "wqbuhelper: BACKUP_ONLY mode on.\n");
    // Backup-only mode suppresses the very expiry that this mode is for. Refused before the lock
    // is taken and before a file is created.
    if (migrationExpiry && backupOnly) {
        fprintf(stderr, "wqbuhelper::UPDATESHADOWERR::1::Cannot do 3.2 migration expiry in BACKUP_ONLY mode\n");
        return finish(kFailed, false);
    }
    if (!old.allocated() || !nw.allocated()) {
        fprintf(stderr, "wqbuhelper::UPDATESHADOWERR::1::failed to allocate memory\n");
        return finish(kFailed, false);
    }
    // Must precede openFiles(), which replaces the temporaries that a running update would still
    // be writing.
    if (int rc = lock()) {
        if (rc == kFailed) return finish(kFailed, false);
        // Same form as the failure line of finish(), so a caller reading the output can parse both
        // alike.
        printf("wqbuhelper::UPDATESHADOWERR::%d::0::0::0::\n", kFailed);
        fflush(stdout);
        return kFailed;
    }
    if (openFiles() != 0) return finish(kFailed, false);
    int rc = writeHeader();
    if (rc == kFailed) return finish(kFailed, false);
    // One record of each side must be loaded before compare(), which expects both to be present.
    if (rc == 0) rc = readOld(true);
    if (rc == 0) rc = readNew();
    while (rc == 0) {
        // If both sides end together, drainNew() finds nothing and returns 0, which ends the run
        // successfully.
        if (old.eof) { rc = drainNew(); break; }
        if (nw.eof) { rc = drainOld(); break; }
        rc = compare();
    }
    return finish(rc, true);
}

}  // namespace

int updateShadow(const UpdateShadowArgs& args) {
    ShadowUpdate update(args);
    return update.run();
}

}  // namespace buhelper
