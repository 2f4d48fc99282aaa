// Migration differences: compares an earlier and a later candidate list, both
// in inode order, and writes the backup and expire lists that turn the server's
// holdings for the first into those for the second. No shadow is involved, so
// every list line carries offset 0. The lists are written beside their names
// and put in place once both are whole.
#include <cerrno>
#include <cstring>

#include "classes/basic/cxiStd.h"
#include "classes/basic/vorqerrno.h"
#include "util/backup/buhelper.h"

namespace buhelper {

namespace {

// Holds one record of each list at a time and moves on the one with the lower inode, or both when
// the inodes agree. A difference is marked by changing the state in the held line, which backup()
// or expire() then writes to its temporary list. Once run() has started, success and failure alike
// leave through finish(), which closes the inputs, places or drops the lists and prints the result
// line. Both inputs must be sorted by inode, because the walk does not return to a record it has
// passed.
constexpr UInt64 kPlaceholderGen = ~0ULL;
// A failed backup line returns this value and a failed expire line one less, -31, so the two can
// be told apart.
constexpr int kListLineFailed = -30;

class MigDiff {
public:
    MigDiff(const char* o, const char* n, const char* b, const char* e) : oldPath(o), newPath(n), backupPath(b), expirePath(e) {}
    int run();

private:
    bool openOne(const char* path, FILE** f);
    int read(FILE* in, PolicyRecord& rec, bool& hasMig);
    int backup(UInt32 state);
    int expire();
    int finish(int result);

    const char *oldPath, *newPath, *backupPath, *expirePath;
    FILE *oldF = nullptr, *newF = nullptr, *backupF = nullptr, *expireF = nullptr;
    ReplacedFile backupL, expireL;
    PolicyRecord old, nw;
    bool oldHasMig = false, newHasMig = false;
    std::string buf;
    int B = 0, E = 0;
};

bool MigDiff::openOne(const char* path, FILE** f) {
    int rc = openInputFile(path, false, false, f);
    if (rc == 0) return true;
    fprintf(stderr, "wqbuhelper::CLUSTERMIGDIFFERR::1::could not open %s for read (error=%d)\n", path,
            static_cast<int>(VORQErrnoFull(rc)));
    return false;
}

// End of file also returns 0, with rec.eof set, so callers test eof and not the result. Internal
// paths (3) are passed over; any other nonzero result ends the run as -1.
int MigDiff::read(FILE* in, PolicyRecord& rec, bool& hasMig) {
    for (;;) {
        int rc = readPolicyRecord(in, rec, true);
        if (rc == 3) {
            if (debugLevel > 4) fprintf(stderr, "wqbuhelper:clusterMigDiff skipping internal path [%s]\n", rec.path);
            continue;
        }
        if (rc != 0) return -1;
        hasMig = rec.migState != nullptr;
        return 0;
    }
}

// Alters nw.line in place before writing it, so the caller must read the next new record before
// comparing again. The branches in run() that call this all do so.
int MigDiff::backup(UInt32 state) {
    if (changePDRState(nw.line, state) != 0 || updatePDRForBackup(backupF, nw, 0, state, buf) != 0) {
        if (ferror(backupF)) fprintf(stderr, "wqbuhelper: %s: %s\n", backupPath, strerror(errno));
        fprintf(stderr, "wqbuhelper::UPDATESHADOWERR::1::%s failed (%d)\n", "updatePDRForBackup 1", kListLineFailed);
        return kListLineFailed;
    }
    B++;
    return 0;
}

int MigDiff::expire() {
    if (changePDRState(old.line, EXPIRE) != 0 || updatePDRForExpire(expireF, old, 0, buf) != 0) {
        if (ferror(expireF)) fprintf(stderr, "wqbuhelper: %s: %s\n", expirePath, strerror(errno));
        fprintf(stderr, "wqbuhelper::UPDATESHADOWERR::1::%s failed (%d)\n", "updatePDRForExpire 1", kListLineFailed - 1);
        return kListLineFailed - 1;
    }
    E++;
    return 0;
}

int MigDiff::finish(int result) {
    for (FILE** f : {&oldF, &newF})
        if (*f && cxiFclose(*f) != 0) result--;
    // These streams belong to the ReplacedFile objects, which close them below; closing them here
    // as well would be a double close.
    backupF = expireF = nullptr;
    // Both lists whole, then both in place; else neither (the names keep
    // what they held).
    for (bool place : {false, true}) {
        // The first pass flushes, syncs and closes both temporaries, the second renames them. A
        // list that was not created has an empty temporary name and is passed over, and after any
        // failure nothing more is renamed.
        for (ReplacedFile* l : {&backupL, &expireL}) {
            if (result != 0 || !*l->tempName()) continue;
            std::string name = l->finalName();
            if (int rc = place ? l->commit() : l->finish()) {
                fprintf(stderr, "wqbuhelper::CLUSTERMIGDIFFERR::1::could not %s %s: %s\n", place ? "put in place" : "write",
                        name.c_str(), strerror(rc));
                result--;
            }
        }
    }
    // After a commit the temporary name is already cleared, so this removes only what was not put
    // in place.
    backupL.abandon();
    expireL.abandon();
    if (result == 0) printf("::CLUSTERMIGDIFF::0::%d::%d::%d::\n", B, E, 0);
    else printf("wqbuhelper::CLUSTERMIGDIFFERR::%d::%d::%d::%d::\n", result, B, E, 0);
    fflush(stdout);
    return result;
}

// Evaluates its argument once and leaves run() through finish() on a nonzero result. The do/while
// form makes it a single statement, which its use under a bare if relies on.
#define TRY(expr)                         \
    do {                                  \
        if (int rc_ = (expr)) return finish(rc_); \
    } while (0)

int MigDiff::run() {
    old.from(oldPath, true);
    nw.from(newPath, true);
    if (!old.allocated() || !nw.allocated()) {
        fprintf(stderr, "wqbuhelper::CLUSTERMIGDIFFERR::1::failed to allocate memory\n");
        return finish(-1);
    }
    if (!openOne(oldPath, &oldF) || !openOne(newPath, &newF) ||
        !createListFile(backupL, backupPath, false, "CLUSTERMIGDIFFERR", &backupF) ||
        !createListFile(expireL, expirePath, false, "CLUSTERMIGDIFFERR", &expireF))
        return finish(-1);
    TRY(read(oldF, old, oldHasMig));
    TRY(read(newF, nw, newHasMig));
    while (!old.eof || !nw.eof) {
        if (old.eof) {
            TRY(backup(BACKUP));
            TRY(read(newF, nw, newHasMig));
            continue;
        }
        if (nw.eof) {
            TRY(expire());
            TRY(read(oldF, old, oldHasMig));
            continue;
        }
        if (debugLevel > 4)
            fprintf(stderr, "wqbuhelper:clusterMigDiff(old %x new %x) comparing \n %s %s", old.state, nw.state, old.line, nw.line);
        bool nextOld = true, nextNew = true;
        const char* nMig = nw.migState ? nw.migState : "resdnt";
        // A new inode below the old one is absent from the old list. With old 5, 9 and new 5, 7,
        // 9, the pair 9/7 backs up 7 and keeps old at 9 for the next round.
        if (old.ino > nw.ino) {
            if (debugLevel > 4) fprintf(stderr, "wqbuhelper:clusterMigDiff:BACKUP old/new ino [%llx/%llx]\n%s",
                                        (unsigned long long)old.ino, (unsigned long long)nw.ino, nw.line);
            TRY(backup(BACKUP));
            // oldHasMig is tested before old.migState goes to strcmp, which must not get a null
            // pointer.
            nextOld = false;
        } else if (old.lineLen == nw.lineLen && memcmp(old.line, nw.line, old.lineLen) == 0 &&
                   strcmp(old.fileset, nw.fileset) == 0 && oldHasMig && strcmp(old.migState, nMig) == 0) {
            // unchanged
        } else if (old.ino < nw.ino) {
            TRY(expire());
            nextNew = false;
        } else if (strcmp(old.path, nw.path) != 0) {
            // One inode under another name: the old path has to be expired and the new one backed
            // up, as two separate entries.
            TRY(expire());
            // An old generation of all ones is a placeholder and says nothing about reuse of the
            // inode, so such a record is judged by its attributes below.
            TRY(backup(BACKUP));
        } else if (old.gen != nw.gen && old.gen != kPlaceholderGen) {
            TRY(backup(BACKUP));
        } else {
            // An old record without a migration state borrows the new one, so the missing word
            // does not count as a change.
            const char* oMig = oldHasMig ? old.migState : nMig;
            int diff = diffShowData(old.show, nw.show, old.fileset, nw.fileset, oMig, nMig);
            // A result of 2 or 4 has a bit in common with 6 and gives METACH; 1 gives BACKUP, and
            // so does 0 when only the migration states differ.
            if (diff != 0 || strcmp(oMig, nMig) != 0) TRY(backup((diff & 6) ? METACH : BACKUP));
        }
        if (nextOld) TRY(read(oldF, old, oldHasMig));
        if (nextNew) TRY(read(newF, nw, newHasMig));
    }
    return finish(0);
}

}  // namespace

int clusterMigDiff(const char* oldList, const char* newList, const char* backupList, const char* expireList) {
    MigDiff diff(oldList, newList, backupList, expireList);
    return diff.run();
}

}  // namespace buhelper
