// One bunch run of the backup client: split the bunch list into the client's
// file lists and a path index, run the expire, backup and metadata-update
// commands, follow their output and rewrite the reported records' states in
// the shadow in place. The shadow is opened close-on-exec, so no client
// command inherits it; with QZBACKUP_LOCK_SHADOW the bunch's byte range is
// locked while the commands run, so that bunches may share one shadow.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "classes/basic/cxiStd.h"
#include "util/backup/buhelper.h"
#include "util/backup/qbsmsgids.h"

namespace buhelper {

namespace {

// Drives one run of client commands and turns their printed results into state changes in a shared
// record file. The bunch list is split into one list per command while each path is indexed by its
// record's offset; each command's output is then read line by line, a path cut from it is looked
// up in the index, and the record at that offset is rewritten. The path store and the index are
// process-wide, so gsi_init must come before the first insert and gsi_reset before another
// gsi_init. Inventories in the old form have no records to rewrite and use neither.
constexpr size_t kPathStoreBlock = 1048576;
constexpr size_t kClientLine = 8192;

// ---------------------------------------------------------------- path store
struct pathNameBuffer_t {
    // Paths are packed one after another, each with its ending NUL. next is the first unused byte
    // and left counts the bytes from there, so next + left equals start + size.
    char* start;
    size_t size;
    char* next;
    size_t left;
    pathNameBuffer_t* nextHdr;
};
// The blocks form a chain from the anchor; new paths go only into the last one.
pathNameBuffer_t* pnbAnchorP = nullptr;
pathNameBuffer_t* pnbLastBufP = nullptr;

pathNameBuffer_t* pnb_allocBuf(size_t size) {
    if (debugLevel > 1) fprintf(stderr, "wqbuhelper: pnb_allocBuf(%lld)\n", static_cast<long long>(size));
    auto* h = static_cast<pathNameBuffer_t*>(malloc(sizeof(pathNameBuffer_t)));
    if (!h) {
        fprintf(stderr, "wqbuhelper: pnb_allocBuf: could not alloc new header\n");
        return nullptr;
    }
    h->start = static_cast<char*>(malloc(size));
    if (!h->start) {
        free(h);
        fprintf(stderr, "wqbuhelper: pnb_allocBuf: could not alloc new path buffer\n");
        return nullptr;
    }
    h->size = h->left = size;
    h->next = h->start;
    h->nextHdr = nullptr;
    // The block is linked in only when both allocations have succeeded, so a failure leaves the
    // chain as it was.
    if (pnbLastBufP) pnbLastBufP->nextHdr = h;
    else pnbAnchorP = h;
    pnbLastBufP = h;
    return h;
}

// Copies the path without one trailing newline and returns a pointer that the index keeps. Blocks
// are not moved or resized, so the pointer stays valid as the store grows. An empty path, or one
// of 1048575 characters or more, gives null.
const char* pnb_storePath(const char* path) {
    if (debugLevel > 0) fprintf(stderr, "wqbuhelper: pnb_storePath(%s)\n", path);
    size_t len = strlen(path);
    if (len > 0 && path[len - 1] == '\n') len--;
    if (len == 0 || len + 1 >= kPathStoreBlock) return nullptr;
    // A path is not split over two blocks: when the last has too little left, a new one is started
    // and the rest of the old one stays unused.
    if ((!pnbLastBufP || pnbLastBufP->left < len + 1) && !pnb_allocBuf(kPathStoreBlock)) return nullptr;
    char* copy = pnbLastBufP->next;
    memcpy(copy, path, len);
    copy[len] = '\0';
    pnbLastBufP->next += len + 1;
    pnbLastBufP->left -= len + 1;
    return copy;
}

// ---------------------------------------------------------------- path index
struct IndexEntry {
    // Zero marks a free slot, which is why an offset of 0 can't be indexed.
    UInt64 offset;  // 0: free
    const char* path;
    // What this run last wrote for the record; updateShadowPDR uses it to drop repeated or late
    // reports.
    UInt32 mark;    // 0 nothing, 1 confirmed, 2 expired, 4 put back
};
IndexEntry* gsiHashP = nullptr;
int gsiCount = 0;
// The size asked for by gsi_init. gsiCount stays 0 until the first insert allocates the table, and
// slotOf divides by gsiCount, so it may be called only after that.
int gsiWanted = 0;

int slotOf(const char* path) {
    return static_cast<int>(gsimu.universalHash(path, static_cast<unsigned>(strlen(path))) %
                            static_cast<UInt32>(gsiCount));
}

}  // namespace

int gsi_init(int slots) {
    if (gsiHashP || gsiWanted) return -1;
    gsiWanted = slots;
    return 0;
}

// Frees the table alone; the stored paths belong to the path store and stay there.
void gsi_reset() {
    free(gsiHashP);
    gsiHashP = nullptr;
    gsiCount = 0;
    gsiWanted = 0;
}

// Keeps the pointer without copying, so the path must outlive the index. Returns the slot used, or
// -1 for offset 0, no gsi_init, no memory or a full table.
int gsi_addIndex(const char* path, UInt64 offset) {
    if (debugLevel > 0) fprintf(stderr, "wqbuhelper: gsi_addIndex(%s, 0x%llx)\n", path, (unsigned long long)offset);
    if (offset == 0) return -1;
    if (!gsiHashP) {
        if (gsiWanted < 1) return -1;
        gsiHashP = static_cast<IndexEntry*>(calloc(static_cast<size_t>(gsiWanted), sizeof(IndexEntry)));
        if (!gsiHashP) return -1;
        gsiCount = gsiWanted;
    }
    int start = slotOf(path);
    // Collisions move on to the next slot and wrap at the end: with 100 slots and a start of 99,
    // the tries are 99, 0, 1 and so on. Equal paths are not detected; a second one takes a later
    // slot, and lookups keep finding the first.
    for (int i = 0; i < gsiCount; i++) {
        int slot = (start + i) % gsiCount;
        if (gsiHashP[slot].offset == 0) {
            gsiHashP[slot] = {offset, path, 0};
            if (debugLevel >= 3) fprintf(stderr, "wqbuhelper: gsi_addIndex()->0x%llx\n", (unsigned long long)slot);
            return slot;
        }
    }
    fprintf(stderr, "gsi_insert() failed to add provided path %s at index 0x%llx\n", quoteInput(path, strlen(path)).c_str(),
            (unsigned long long)start);
    return -1;
}

// Stores a copy first, because the caller's string is reused for the next line. Success is 0 here,
// not the slot number.
int gsi_insert(const char* path, UInt64 offset) {
    if (debugLevel > 0) fprintf(stderr, "wqbuhelper: gsi_insert([%s] [0x%llx])\n", path, (unsigned long long)offset);
    const char* stored = pnb_storePath(path);
    if (!stored) {
        fprintf(stderr, "wqbuhelper: gsi_insert() Provided path %s could not be stored\n", quoteInput(path, strlen(path)).c_str());
        return -1;
    }
    return gsi_addIndex(stored, offset) < 0 ? -1 : 0;
}

UInt64 gsi_findIndex(const char* path, int* slotP) {
    if (debugLevel > 0) fprintf(stderr, "wqbuhelper:gsi_findIndex(%s)\n", path);
    *slotP = -1;
    if (!gsiHashP) return 0;
    int start = slotOf(path);
    for (int i = 0; i < gsiCount; i++) {
        int slot = (start + i) % gsiCount;
        // Entries are not removed one by one, so a free slot proves that the path was not inserted
        // further along.
        if (gsiHashP[slot].offset == 0) return 0;
        if (strcmp(gsiHashP[slot].path, path) == 0) {
            *slotP = slot;
            return gsiHashP[slot].offset;
        }
    }
    // Reached only when the table is full and each slot held another path.
    if (debugLevel > 2) fprintf(stderr, "wqbuhelper:gsi_findIndex: wrapped back to hval %d\n", start);
    return 0;
}

namespace {

// ---------------------------------------------------------------- bunch list
enum ListMask { kExpireList = 1, kBackupList = 2, kUpdateList = 4 };

// The client lists are written beside their names and put in place once the
// whole bunch list is split, so a client only ever reads a whole list and a
// failed split leaves none cut short.
struct ClientLists {
    ReplacedFile r[3];
    // Null until the first record of that kind arrives. The index i matches bit 1 << i of ListMask
    // and entry i of kSteps.
    FILE* f[3] = {nullptr, nullptr, nullptr};  // expire, backup, update
    int mask = 0;
};

// Undoes the list escapes: "\n" a newline, "\\" a backslash.
void unescape(std::string& path) {
    std::string out;
    out.reserve(path.size());
    for (size_t i = 0; i < path.size(); i++) {
        // One pass from left to right, so an escaped backslash before an "n" stays a backslash and
        // an "n": the list text "a\\nb" becomes "a\nb" with no newline in it. A backslash before
        // another character, or at the end, is kept.
        if (path[i] == '\\' && i + 1 < path.size() && (path[i + 1] == 'n' || path[i + 1] == '\\')) {
            out.push_back(path[i + 1] == 'n' ? '\n' : '\\');
            i++;
        } else {
            out.push_back(path[i]);
        }
    }
    path.swap(out);
}

// Works in two rounds: every open list is finished before the first is put in place, so a write
// error in one keeps all of them from appearing. A negative result from the split skips the second
// round and the lists are abandoned.
int closeLists(ClientLists& lists, FILE* in, int result) {
    int errors = 0;
    for (int i = 0; i < 3; i++) {
        if (!lists.f[i]) continue;
        lists.f[i] = nullptr;
        std::string name = lists.r[i].finalName();
        if (int err = lists.r[i].finish()) {
            printf("wqbuhelper: could not write %s: %s\n", name.c_str(), strerror(err));
            errors++;
        }
    }
    if (in) fclose(in);
    if (errors) {
        printf("wqbuhelper: %d errors occurred in closing output files.\n", errors);
        return -110;
    }
    for (int i = 0; i < 3 && result >= 0; i++) {
        // A disposition that did not occur has no file to put in place.
        if (!*lists.r[i].tempName()) continue;
        std::string name = lists.r[i].finalName();
        if (int err = lists.r[i].commit()) {
            printf("wqbuhelper: could not put %s in place: %s\n", name.c_str(), strerror(err));
            result = -110;
        }
    }
    for (ReplacedFile& r : lists.r) r.abandon();
    return result;
}

// Returns the mask of lists written, 0 when no line was usable, or a negative code. A malformed
// line ends the split, while a path that can't be used or an unknown disposition only loses its
// own line.
int parseBackupRecords(const ExecBunchArgs& a, bool oldForm, UInt64* lowP, UInt64* highP) {
    if (debugLevel > 0)
        fprintf(stderr, "wqbuhelper:parseBackupRecords(%s %s %s %s %s ...)\n", a.inList, oldForm ? "none" : a.outChange,
                a.outExpire, oldForm ? "none" : a.outStateCh, a.pathToRemove ? a.pathToRemove : "none");
    FILE* in = nullptr;
    if (openInputFile(a.inList, false, false, &in) != 0) {
        printf("wqbuhelper: input file %s could not be opened\n", a.inList);
        return -1;
    }
    *lowP = *highP = 0;
    // "NONE" stands for no removal, the same as a null argument.
    const char* remove = a.pathToRemove && strcmp(a.pathToRemove, "NONE") != 0 ? a.pathToRemove : nullptr;
    bool quotes = getenv("QZBACKUP_NO_QUOTES") == nullptr;
    ClientLists lists;
    const char* names[3] = {a.outExpire, a.outChange, a.outStateCh};
    static const int kOpenCode[3] = {-104, -103, -106};
    char* line = nullptr;
    size_t cap = 0;
    ssize_t got;
    int result = 0;
    std::string path;
    while ((got = getline(&line, &cap, in)) > 0) {
        if (debugLevel > 7) fprintf(stderr, "wqbuhelper:parseBackupRecords()%s", line);
        unsigned long long n1, n2, n3, offset = 0;
        // The old form has only three numbers before the path, so its records keep this value and
        // go to the expire list.
        char disposition[16] = "expired";
        // In the new form "12 3 0 updated 1a40 -- /fs/a" has five fields; the offset is
        // hexadecimal, here 6720. The width 15 leaves room for the NUL in disposition.
        int n = oldForm ? sscanf(line, "%llu %llu %llu", &n1, &n2, &n3)
                        : sscanf(line, "%llu %llu %llu %15s %llx", &n1, &n2, &n3, disposition, &offset);
        std::string quoted = quoteInput(line, static_cast<size_t>(got));
        // The first separator counts, so a path that itself contains " -- " stays whole.
        const char* sep = static_cast<const char*>(memmem(line, static_cast<size_t>(got), " -- ", 4));
        size_t pathLen = sep ? static_cast<size_t>(line + got - (sep + 4)) : 0;
        if (sep && pathLen > 0 && line[got - 1] == '\n') pathLen--;
        // Offset 0, an empty path or one of 1 MiB never come from the update.
        if (n != (oldForm ? 3 : 5) || (!oldForm && offset == 0) || (sep && (pathLen == 0 || pathLen >= kPathStoreBlock))) {
            printf("wqbuhelper: input line %s of %s could not be parsed\n", quoted.c_str(), a.inList);
            result = -101;
            break;
        }
        if (!sep) {
            printf("wqbuhelper: could not locate start of file path in %s of %s\n", quoted.c_str(), a.inList);
            result = -102;
            break;
        }
        path.assign(sep + 4, pathLen);
        unescape(path);
        if (path.find('\n') != std::string::npos || (quotes && path.find('"') != std::string::npos) ||
            path.find('\0') != std::string::npos) {
            // Such a path would split or unquote the client's list line.
            fprintf(stderr, "wqbuhelper: path in line %s of %s cannot be given to the client, skipping\n", quoted.c_str(),
                    a.inList);
            // The path is not indexed either, so its shadow record keeps the state it has.
            continue;
        }
        if (remove) {
            size_t at = path.find(remove);
            if (at == std::string::npos) {
                printf("wqbuhelper:parseBackupRecords() [%s] not found in [%s], skipping\n", quoteInput(remove, strlen(remove)).c_str(),
                       quoteInput(path).c_str());
                continue;
            }
            size_t end = at + strlen(remove);
            // One slash after the removed part goes too: taking ".snapshots/s1" out of
            // "/fs/.snapshots/s1/a" cuts from 4 up to 18 and leaves "/fs/a". The list and the
            // index both get the shortened path, since that is the one the client reports.
            if (end < path.size() && path[end] == '/') end++;
            path.erase(at, end - at);
        }
        int which = strncmp(disposition, "expired", 7) == 0   ? 0
                    : strncmp(disposition, "updated", 7) == 0 ? 1
                    : strncmp(disposition, "ctimech", 7) == 0 ? 2
                                                              : -1;
        if (which < 0 || (oldForm && which != 0)) {
            printf("wqbuhelper: cannot determine disposition for %s of %s\n", quoted.c_str(), a.inList);
            continue;
        }
        if (debugLevel > 2) fprintf(stderr, "wqbuhelper:parseBackupRecords() [%s] [%s]\n", disposition, path.c_str());
        // Lists are created at their first record, so the mask names only the commands that have
        // work.
        if (!lists.f[which]) {
            if (int err = lists.r[which].create(names[which], false)) {
                printf(which == 0 ? "wqbuhelper: could not open output %s:\n" : "wqbuhelper: could not open output %s\n",
                       names[which]);
                printf("wqbuhelper: %s: %s\n", names[which], strerror(err));
                result = kOpenCode[which];
                break;
            }
            lists.f[which] = lists.r[which].stream();
            lists.mask |= 1 << which;
        }
        if (fprintf(lists.f[which], quotes ? "\"%s\"\n" : "%s\n", path.c_str()) < 0) {
            printf("wqbuhelper: could not write %s: %s\n", names[which], strerror(errno));
            result = -107;
            break;
        }
        if (!oldForm) {
            // The index key is the bare path without quotes, as classifyClientLine cuts it from
            // the output.
            if (gsi_insert(path.c_str(), offset) != 0) {
                printf("wqbuhelper: error while adding path %s to index %d\n", quoteInput(path).c_str(),
                       gsiCount ? gsiCount : gsiWanted);
                result = -105;
                break;
            }
            // Offset 0 was refused above, so a low of 0 can only mean that no record has been
            // seen.
            if (*lowP == 0 || offset < *lowP) *lowP = offset;
            if (offset > *highP) *highP = offset;
        }
    }
    free(line);
    int mask = lists.mask;
    result = closeLists(lists, in, result);
    return result < 0 ? result : mask;
}

// ---------------------------------------------------------------- state rewrites
struct Shadow {
    // Null for the old form, and until the bunch list has been split.
    FILE* f = nullptr;
    PolicyRecord rec;
};

int readAt(Shadow& sh, UInt64 offset, const char* label) {
    // The seek is needed even when the position already fits: an update stream must be
    // repositioned between writing and reading.
    if (fseeko(sh.f, static_cast<off_t>(offset), SEEK_SET) != 0) {
        fprintf(stderr, "wqbuhelper:updateShadowPDR() %s failed: %s\n", label, strerror(errno));
        return -1;
    }
    int rc = readPolicyRecord(sh.f, sh.rec, false);
    // The end of the file counts as an error, because the offset was supposed to name a record.
    if (rc != 0 || sh.rec.eof) {
        fprintf(stderr, "updateShadowPDR() read2 failed code %d\n", rc ? rc : -1);
        return rc ? rc : -1;
    }
    return 0;
}

// Overwrites lineLen bytes in place, so the line must have the length it was read with or the next
// record would be damaged. The flush hands each rewrite to the system before the next begins,
// which keeps the two halves of a pair in order.
int writeAt(Shadow& sh, UInt64 offset, const char* label) {
    if (fseeko(sh.f, static_cast<off_t>(offset), SEEK_SET) != 0 ||
        fwrite(sh.rec.line, 1, sh.rec.lineLen, sh.f) != sh.rec.lineLen || fflush(sh.f) != 0) {
        fprintf(stderr, "wqbuhelper:updateShadowPDR() %s failed: %s\n", label, strerror(errno));
        return -1;
    }
    return 0;
}

// Applies one report to the record, or to the pair, at offset. DELETE and NORMAL confirm an expire
// and a backup; BACKUP puts the record back for a later run. An error returns before the mark is
// set, so another report for the path may try again.
int updateShadowPDR(Shadow& sh, UInt64 offset, UInt32 newState, int slot) {
    if (debugLevel > 0) fprintf(stderr, "wqbuhelper:updateShadowPDR()Entry: 0x%llx to [%x]\n", (unsigned long long)offset, newState);
    // A record put back after a failure report stays pending for this run.
    UInt32 mark = gsiHashP[slot].mark;
    // A failure with mark 0 has nothing to undo, since this run has confirmed nothing there. With
    // mark 1 it reverts the record and sets mark 4, after which a late success is ignored.
    if ((newState == DELETE && mark == 2) || (newState == NORMAL && (mark == 1 || mark == 4)) ||
        (newState == BACKUP && (mark == 0 || mark == 4))) {
        if (debugLevel > 0)
            fprintf(stderr, "wqbuhelper:updateShadowPDR() no %s update required State:%x  off: 0x%llx update:%x\n",
                    mark == 2 ? "expire" : "backup", newState, (unsigned long long)offset, mark);
        return 0;
    }
    if (int rc = readAt(sh, offset, "seek1")) return rc;
    UInt64 at = offset;
    UInt32 st = sh.rec.state;
    // The bunch's offset of a pair names its first record. A record in state
    // d there with a confirmation is a pair that a run before this one
    // confirmed, whole or up to its first rewrite when it was killed between
    // the two: its second record is then taken to 0, and the first, which the
    // server no longer holds, is never made live again. For the same reason a
    // second record already 0 (a confirmation repeated, or a revert killed
    // between its two rewrites) fits a confirmation.
    if ((newState == BACKUP && st == DELETE) || (newState == NORMAL && (st == CHANGE || st == DELETE))) {
        // A confirmation takes a pair from CHANGE and BACKUP to DELETE and NORMAL; a revert takes
        // it back to CHANGE and BACKUP.
        UInt64 ino = sh.rec.ino, gen = sh.rec.gen;
        // The second record follows directly: a first record at 0x1a40 with 200 bytes puts it at
        // 0x1b08.
        UInt64 second = offset + sh.rec.lineLen;
        // Reading the second record reuses the same buffer, so the first line is saved for its
        // rewrite.
        std::string firstLine(sh.rec.line, sh.rec.lineLen);
        if (int rc = readAt(sh, second, "seek2")) return rc;
        UInt32 st2 = sh.rec.state;
        bool fits = newState == NORMAL ? (st2 == METACH || st2 == BACKUP || st2 == NORMAL) : st2 == NORMAL;
        if (sh.rec.ino != ino || sh.rec.gen != gen || !fits) {
            // A damaged pair, or a single deleted record, is left as it is.
            fprintf(stderr, "wqbuhelper:updateShadowPDR() pair at 0x%llx does not match its second record at 0x%llx, not rewritten\n",
                    (unsigned long long)offset, (unsigned long long)second);
            return -1;
        }
        UInt32 firstState = newState == BACKUP ? CHANGE : DELETE;
        // A first record that an earlier run already moved is not written again; only the second
        // is left to do.
        if (st != firstState) {
            memcpy(sh.rec.line, firstLine.data(), firstLine.size());
            sh.rec.line[firstLine.size()] = '\0';
            // writeAt takes its byte count from lineLen, which still describes the second record.
            sh.rec.lineLen = firstLine.size();
            int rc = changePDRState(sh.rec.line, firstState);
            if (rc) {
                fprintf(stderr, "updateShadowPDR() change state1 failed. ino 0x%llx state %x -> %x code %d\n",
                        (unsigned long long)ino, st, newState, rc);
                return rc;
            }
            if (writeAt(sh, offset, "fputs1")) return -1;
        }
        if (debugLevel > 0)
            fprintf(stderr, "wqbuhelper:updateShadowPDR() update 1 of 2 State:%x -> %x off: 0x%llx\n", st, newState, (unsigned long long)second);
        // The buffer may hold the first line by now, so the second record is read again before the
        // common rewrite below.
        if (int rc2 = readAt(sh, second, "seek2")) return rc2;
        at = second;
        st = sh.rec.state;
    }
    // Even without a write the mark is set below, so repeats of the report stop at the first test.
    if (st == newState) {
        if (debugLevel > 0)
            fprintf(stderr, "wqbuhelper:updateShadowPDR() no updated needed for ino:0x%llx states:0x%x -> 0x%x off: 0x%llx\n",
                    (unsigned long long)sh.rec.ino, st, newState, (unsigned long long)at);
    } else {
        if (newState == BACKUP) fprintf(stderr, "wqbuhelper:QBS transaction failure. Reverting record [%s]\n",
                                         quoteInput(sh.rec.path, strlen(sh.rec.path)).c_str());
        int rc = changePDRState(sh.rec.line, newState);
        if (rc) {
            fprintf(stderr, "updateShadowPDR() change state2 %d -> %d code %d\n", st, newState, rc);
            return rc;
        }
        if (writeAt(sh, at, "fputs2")) return -1;
    }
    gsiHashP[slot].mark = newState == DELETE ? 2 : newState == NORMAL ? 1 : 4;
    return 0;
}

}  // namespace

// ---------------------------------------------------------------- client output
// Path between start (after it) and one of the end texts; 0 none found.
namespace {
// The caller's own end text is tried first, then the two general ones. An unchanged file counts as
// done; an unsuccessful one gets the state BACKUP whatever the caller expected. 5 means that no
// end text was found.
int cutPath(const char* from, const char* end, UInt32 state, std::string& path, UInt32* stateP) {
    struct End { const char* text; bool fails; };
    const End ends[] = {{end, false}, {" [Unchanged]", false}, {"  ** Unsuccessful **", true}};
    for (const End& e : ends) {
        const char* stop = strstr(from, e.text);
        if (stop) {
            path.assign(from, static_cast<size_t>(stop - from));
            *stateP = e.fails ? static_cast<UInt32>(BACKUP) : state;
            return 1;
        }
    }
    return 5;
}
}  // namespace

// An exit code is returned as it is and a signal as 128 plus its number, as shells do: raw 768
// gives 3, and death by signal 9 gives 137.
int decodeWaitStatus(int status) {
    if (status == -1) return -1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return status ? -1 : 0;
}

// Sorts a line into 0 ignore, 1 path and state found, 2 failed send with path, 3 message to copy,
// 4 start of the totals, 5 known form with an unknown end. Kind 1 alone does not mean success, as
// *stateP may be BACKUP. path and *stateP are set only for 1 and 2.
int classifyClientLine(const char* line, UInt32 successState, std::string& path, UInt32* stateP) {
    const char* start = nullptr;
    const char* end = nullptr;
    UInt32 state = successState;
    bool failure = false;
    // The two full message numbers are tested before the shorter prefix, which would otherwise
    // claim any line that begins with both.
    if (strncmp(line, QBS_MSG_NO_OBJECT, 8) == 0) {
        if (debugLevel > 1) fprintf(stderr, "wqbuhelper: QBS expired already:%s", line);
        start = strstr(line, " '");
        if (start) start += 2;
        // The newline is part of the end text, so an apostrophe inside the path does not cut it
        // short.
        end = "'\n";
    } else if (strncmp(line, QBS_MSG_SEND_FAILED, 8) == 0) {
        start = strstr(line, "object '");
        if (start) start += 8;
        end = "' failed.";
        state = BACKUP;
        failure = true;
    } else if (strncmp(line, QBS_MSG_PREFIX, 3) == 0) {
        return 3;
    } else if (strncmp(line, "Total number of ", 16) == 0) {
        return 4;
    } else if (strstr(line, "-->")) {
        // The path starts at the first slash after a space: "Normal File--> 1,024 /fs/a [Sent]"
        // gives "/fs/a".
        start = strstr(line, " /");
        if (start) start += 1;
        end = " [Sent]";
    } else {
        return 0;
    }
    if (!start) {
        if (debugLevel >= 2) fprintf(stderr, "wqbuhelper:missing startPattern [%s]\n", line);
        return 0;
    }
    int rc = cutPath(start, end, state, path, stateP);
    if (rc == 1 && failure) return 2;
    return rc;
}

namespace {

struct MonitorResult {
    // The raw status tells a failed close or a signal from an exit code; decoded is what execBunch
    // returns.
    int closeStatus;  // raw
    int decoded;
};

// A null sh means that there is no shadow: lines are still copied and failures counted, but no
// path is looked up.
MonitorResult execAndMonitor(const char* command, Shadow* sh, const char* what, UInt32 successState, UInt64 low,
                             UInt64 high) {
    if (debugLevel > 0)
        fprintf(stderr, "wqbuhelper:execAndMonitor(%s for %s between %lld and %lld)\n", command, what, (long long)low, (long long)high);
    FILE* out = popen(command, "r");
    if (!out) {
        printf("wqbuhelper: execAndMonitor() %s command %s could not be run\n", what, command);
        printf("::EXECANDMONITOR::%d::%d::%d::\n", 0, 0, -1);
        return {-1, -1};
    }
    char line[kClientLine];
    int handled = 0, failures = 0, copyLeft = 0;
    std::string path;
    while (fgets(line, sizeof line, out)) {
        if (debugLevel > 3) fprintf(stderr, "wqbuhelper:QBS:%s", line);
        UInt32 state = successState;
        int kind;
        // Inside the totals, lines are copied rather than classified. From 14, the next 13 are
        // only copied and the 14th is also classified if it has an arrow; the line on encrypted
        // objects makes the block one longer.
        if (copyLeft > 0) {
            fputs(line, stdout);
            if (strncmp(line, "Total number of objects encrypted:", 34) == 0) copyLeft++;
            if (--copyLeft > 0) continue;
            kind = strstr(line, "-->") ? classifyClientLine(line, successState, path, &state) : 0;
        } else {
            kind = classifyClientLine(line, successState, path, &state);
        }
        if (kind == 3) { fputs(line, stdout); continue; }
        if (kind == 4) {
            fputs(line, stdout);
            copyLeft = 14;
            continue;
        }
        if (kind == 5) {
            printf("wqbuhelper:QBS output unrecognized:%s\n", quoteInput(line, strlen(line)).c_str());
            continue;
        }
        if (kind == 0) continue;
        if (kind == 2) failures++;
        if (!sh) continue;
        int slot = -1;
        UInt64 offset = gsi_findIndex(path.c_str(), &slot);
        // The client named a path that this bunch did not list, so there is no record to change.
        if (offset == 0) {
            printf("wqbuhelper:execAndMonitor() unrequested %s path:%s\n", what, quoteInput(path).c_str());
            continue;
        }
        if (offset < low || offset > high)
            printf("wqbuhelper:execAndMonitor()%s %s outside range [%llx - %llx]\n", what, quoteInput(path).c_str(),
                   (unsigned long long)low, (unsigned long long)high);
        // Counts reports matched to a record, including repeats that lead to no rewrite.
        handled++;
        updateShadowPDR(*sh, offset, state, slot);
    }
    int status = pclose(out);
    if (status != 0) printf("wqbuhelper: execAndMonitor() %s command close returned %d\n", what, status);
    // The marker line carries the raw status, so an exit code of 3 appears as 768.
    printf("::EXECANDMONITOR::%d::%d::%d::\n", handled, failures, status);
    fflush(stdout);
    return {status, decodeWaitStatus(status)};
}

bool isDevNull(const char* p) { return p && strcmp(p, "/dev/null") == 0; }

// Takes or drops a POSIX record lock, which binds only processes that also ask for it. A len of 0
// reaches to the end of the file. Without wait a conflict returns at once.
int lockRange(FILE* f, short type, UInt64 start, UInt64 len, bool wait) {
    struct flock fl;
    memset(&fl, 0, sizeof fl);
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(start);
    fl.l_len = static_cast<off_t>(len);
    int rc;
    do {
        // A signal can interrupt the waiting form, which is then asked again; other errors end the
        // loop.
        rc = fcntl(fileno(f), wait ? F_SETLKW : F_SETLK, &fl);
    } while (rc != 0 && wait && errno == EINTR);
    return rc;
}

}  // namespace

int execBunch(const ExecBunchArgs& a) {
    if (debugLevel > 0)
        fprintf(stderr, "wqbuhelper:execBunch(%s %s %s %s %s %d %s)\n", a.inList, a.outChange, a.outExpire,
                a.outStateCh, a.shadowDB, a.bunchSize, a.pathToRemove ? a.pathToRemove : "none");
    if (!a.inList || !a.outChange || !a.outExpire || !a.outStateCh || !a.shadowDB || a.bunchSize < 1) {
        printf("Usage: wqbuhelper execBunch <inList> <outChange> <outExpire> <outStateChange> <shadowDB> <bunchSize> [<removePath>] \n");
        return -1;
    }
    // All three at /dev/null mark the old form. outChange alone at /dev/null is refused below, as
    // confirmed backups would have no list.
    bool oldForm = isDevNull(a.outChange) && isDevNull(a.outStateCh) && isDevNull(a.shadowDB);
    if (oldForm) {
        if (debugLevel > 0) fprintf(stderr, "wqbuhelper:expiring old format inventory\n");
    } else if (isDevNull(a.outChange)) {
        printf("wqbuhelper:execBunch(): inconsistent input\n");
        // At least 100 slots are asked for, so a small bunch still gets a table with room between
        // entries.
        return -3;
    } else if (gsi_init(a.bunchSize < 100 ? 100 : a.bunchSize) != 0) {
        printf("wqbuhelper:execBunch(): index table init failure\n");
        return -2;
    }
    // The index lives for this run only, on every way out.
    struct IndexGuard { ~IndexGuard() { gsi_reset(); } } indexGuard;
    Shadow sh;
    sh.rec.from(a.shadowDB, false);
    if (!sh.rec.allocated()) {
        printf("wqbuhelper:execBunch(): memory allocation failure\n");
        return -1;
    }
    bool lock = !oldForm && getenv("QZBACKUP_LOCK_SHADOW") != nullptr;
    UInt64 low = 0, high = 0;
    int mask = parseBackupRecords(a, oldForm, &low, &high);
    // An empty split also ends here, with 0 as the result and no command run.
    if (mask < 1) {
        printf("wqbuhelper:execBunch() error %d parsing records, skipping exec\n", mask);
        return mask;
    }
    if (!oldForm) {
        if (openInputFile(a.shadowDB, true, false, &sh.f) != 0) {
            printf("wqbuhelper:execBunch():could not open shadowDB %s\n", a.shadowDB);
            return 101;
        }
        if (lock) {
            // A single record makes low and high equal, and a length of 0 would lock to the end of
            // the file, so 64 bytes are taken instead.
            UInt64 len = high > low ? high - low : 64;
            // The first try does not wait, so that the message is out before the process sleeps on
            // another bunch's lock.
            if (lockRange(sh.f, F_WRLCK, low, len, false) != 0) {
                printf("wqbuhelper: execBunch() shadow DB lock denied. sleeping.\n");
                fflush(stdout);
                if (lockRange(sh.f, F_WRLCK, low, len, true) != 0) {
                    printf("wqbuhelper: execBunch() shadow DB lock failed.\n");
                    cxiFclose(sh.f);
                    return -1;
                }
            }
            if (debugLevel > 1)
                fprintf(stderr, "wqbuhelper: acquired shadowDB lock [0x%llx] to [0x%llx] %s\n", (unsigned long long)low,
                        (unsigned long long)(low + len), a.shadowDB);
        }
    }
    struct Step { int bit; const char* var; const char* what; UInt32 state; const char* missing; const char* debug; };
    // Order matters: the commands run as listed, expire before backup before update, each only if
    // its bit is in the mask.
    static const Step kSteps[3] = {
        {kExpireList, "QZBACKUP_EXPIRE_CMD", "expire", DELETE, "wqbuhelper: execBunch() expire command not provided in exec\n", "wqbuhelper: Expiring with %s\n"},
        {kBackupList, "QZBACKUP_BACKUP_CMD", "backup", NORMAL, "wqbuhelper: execBunch() backup command not provided in exec\n", "wqbuhelper: Backup with %s\n"},
        {kUpdateList, "QZBACKUP_UPDATE_CMD", "update", NORMAL, "wqbuhelper: execBunch() update command not provided in exec\n", "wqbuhelper: Metadata update with %s\n"},
    };
    int result = 0;
    fflush(stdout);
    for (const Step& s : kSteps) {
        if (!(mask & s.bit)) continue;
        const char* cmd = getenv(s.var);
        if (!cmd) {
            printf("%s", s.missing);
            continue;
        }
        if (debugLevel > 1) fprintf(stderr, s.debug, cmd);
        result = execAndMonitor(cmd, oldForm ? nullptr : &sh, s.what, s.state, low, high).decoded;
    }
    if (sh.f) {
        if (lock) {
            // Start 0 and length 0 release the whole file, whatever range was locked. Each rewrite
            // was flushed by writeAt, so the next holder reads the new states.
            lockRange(sh.f, F_UNLCK, 0, 0, true);
            if (debugLevel > 1) fprintf(stderr, "wqbuhelper: released shadowDB lock [0x%llx] %s\n", (unsigned long long)low, a.shadowDB);
        }
        // A failed close of the shadow replaces the commands' result.
        if (cxiFclose(sh.f) != 0) result = -15;
    }
    if (debugLevel > 1) fprintf(stderr, "wqbuhelper: execBunch()->%d\n", result);
    return result;
}

}  // namespace buhelper
