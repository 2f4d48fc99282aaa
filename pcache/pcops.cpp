// The steps that turn the work lists into records: removals at home (merge of the deleted
// list with the home listing, both ascending by home inode), directory removals deepest
// first, local-only removals, creations, clones and declones, data updates and the
// dirty-bit clean-up. Clone removals are ordered here, by descending clone key.
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "classes/basic/catmsg.h"
#include "classes/basic/console.h"
#include "pcache/pcscan.h"

namespace pcscan {

namespace {

// Turns the work lists named in R into numbered text records, appended to the operations file
// through the write helpers. doDeleteOps merges deletions with the home listing: it writes plain
// file removals at once, but parks directories, local-only removals and clone removals in lists of
// their own. doRmdirTree reads back the first two of these, so it has to run after doDeleteOps.
// The remaining steps depend on no variable of this file; each reads its own input line by line
// and skips a line that does not parse. The creation, clone and data steps also decode the state
// text into a type and state bits.
constexpr unsigned kTypeMask = 0170000, kDir = 040000, kReg = 0100000, kLink = 0120000;
// The bits of the state letters 'w' (0x04) and 'j' (0x40). Either one is enough to make a data
// range due, so the tests mask with both.
constexpr unsigned kDataRangeBits = 0x04 | 0x40;

// One deleted file: L is the local inode written into the records, R the home inode the merge
// compares, T the mode bits and K the clone key. A negative K marks a file that needs no clone
// ordering.
struct DelLine {
    long long L = 0, R = 0;
    unsigned T = 0;
    int K = 0;
};

// On failure d may be partly filled, so callers use it only after a true result.
bool parseDelLine(const std::string& line, DelLine& d) {
    Fields f(line);
    long long t, k;
    if (!f.num(d.L) || !f.num(d.R) || !f.num(t) || !f.num(k)) return false;
    d.T = static_cast<unsigned>(t);
    d.K = static_cast<int>(k);
    return true;
}

// Held in memory until the merge is over, because the merge meets clones by home inode while they
// have to be written by key.
struct CloneRemoval {
    long long key;
    std::string record;  // the fields after the code
};

// A line of a list with a path: the numbers before the state text, the state and the path.
bool parsePathLine(const std::string& line, const char* list, long long* nums, int count, std::string& state,
                   std::string& path) {
    Fields f(line);
    bool ok = f.num(nums[0]) && f.skipNum() && f.skipNum();
    // The two fields after the inode are stepped over, so nums[1] is the fourth field. With count
    // 3, "12 0 0 5 1 Fu -- /s/a" gives nums 12, 5, 1, state "Fu" and path "/s/a".
    for (int i = 1; ok && i < count; ++i) ok = f.num(nums[i]);
    ok = ok && f.word(state, kNameMax) && f.sep() && f.rest(path, kEscapedPathMax);
    // Only an over-long field is reported; any other malformed line is refused silently and left
    // to the caller.
    if (!ok && f.tooLong()) reportLongField(list);
    return ok;
}

// A line of a list without a path: the numbers (inode first, then the show values) and,
// when wanted, the state text.
bool parseShowLine(const std::string& line, const char* list, long long* nums, int count, std::string* state) {
    Fields f(line);
    bool ok = f.num(nums[0]) && f.skipNum() && f.skipNum();
    for (int i = 1; ok && i < count; ++i) ok = f.num(nums[i]);
    if (ok && state) ok = f.word(*state, kNameMax);
    if (!ok && f.tooLong()) reportLongField(list);
    return ok;
}

}  // namespace

// Returns 0 or the first errno met. Each turn of the outer loop takes one deleted line and
// consumes the home lines up to its inode. Since a file can have several names at home, a match
// does not end the inner loop; only a larger inode, the end of the list or a line that fails does.
int doDeleteOps() {
    LineReader del, home, rmdir, cleanup;
    if (!del.open(R.deleteList) || !home.open(R.homeList) || !rmdir.openForWriting(R.rmdirList, OwnFile::Replace) ||
        !cleanup.openForWriting(R.cleanupList, OwnFile::Append))
        return errno;
    FILE* rmdirF = rmdir.file();
    FILE* cleanF = cleanup.file();
    FILE* cloneF = nullptr;
    std::vector<CloneRemoval> clones;
    int count = 0, rc = 0;
    long long lastMatched = -1;
    bool delEnd = false, homeEnd = false;
    std::string line;
    HomeEntry h;
    while (!delEnd && !homeEnd && rc == 0) {
        // Positions are taken before each read so that a line can be put back by seeking when
        // another part of the step must handle it.
        long delPos = del.tell();
        DelLine d;
        if (!del.next(line)) {
            delEnd = true;
            break;
        }
        if (!parseDelLine(line, d)) {
            del.seek(delPos);
            break;
        }
        bool matched = false;
        for (;;) {
            long homePos = home.tell();
            if (!home.next(line)) {
                homeEnd = true;
                // Not one name at home: this line is handled with the remaining ones.
                if (!matched) del.seek(delPos);
                break;
            }
            if (!parseHomeLine(line, h)) break;
            // Compared as signed, because the deleted list's numbers were parsed as signed 64-bit
            // too; a huge unsigned inode then wraps the same way on both sides.
            long long ino = static_cast<long long>(h.ino);
            if (ino == d.R) {
                if ((d.T & kTypeMask) == kDir) {
                    // doRmdirTree parses exactly these seven fields in this order, so both must
                    // change together. The name goes out as the listing has it, with its escapes
                    // intact.
                    fprintf(rmdirF, "%lld %lld %d %lld %d %lld %s\n", d.R, d.L, static_cast<int>(d.T),
                            static_cast<long long>(h.dirRemoteIno), h.listingType,
                            static_cast<long long>(h.dirLocalIno), h.name.c_str());
                } else if (d.K < 0) {
                    writeOp(8, d.L, static_cast<long long>(h.dirRemoteIno), h.name.c_str());
                    ++count;
                } else {
                    // Opened at the first clone only; without clones the file is not touched here.
                    // A failed open sets rc, which ends the merge and skips both loops that drain
                    // the lists.
                    if (!cloneF && !(cloneF = fopenOwnFile(R.deletedCloneList.c_str(), OwnFile::Replace, 0666))) {
                        rc = errno;
                        break;
                    }
                    clones.push_back({d.K, std::to_string(d.L) + " " + std::to_string(h.dirRemoteIno) + " " + h.name});
                }
                lastMatched = ino;
                matched = true;
            } else if (ino > d.R) {
                // The home list has passed this inode. With deleted inodes 5 and 9 and home inodes
                // 5, 5, 9, the 9 ends the turn for 5 and is put back, so that the next deleted
                // line can match it. Had 5 found no name, its local inode would go to the clean-up
                // list.
                if (!matched) fprintf(cleanF, "%lld\n", d.L);
                home.seek(homePos);
                break;
            } else if (ino == lastMatched || (h.listingType == 1 && R.fsetmode != 6)) {
                // A name at home that no deleted line claims: removed by its directory.
                writeOpByDir(8, static_cast<long long>(h.dirLocalIno), h.name.c_str());
                ++count;
            }
        }
    }
    // Deleted files left without a name at home need only a local removal.
    while (rc == 0 && del.next(line)) {
        DelLine d;
        if (parseDelLine(line, d)) fprintf(cleanF, "%lld\n", d.L);
    }
    while (rc == 0 && R.fsetmode != 6 && home.next(line)) {
        if (parseHomeLine(line, h) && h.listingType == 1) {
            writeOpByDir(8, static_cast<long long>(h.dirLocalIno), h.name.c_str());
            ++count;
        }
    }
    if (cloneF) {
        // Highest clone key first; equal keys keep their order.
        std::stable_sort(clones.begin(), clones.end(),
                         [](const CloneRemoval& a, const CloneRemoval& b) { return a.key > b.key; });
        for (const CloneRemoval& c : clones) fprintf(cloneF, "8 %s\n", c.record.c_str());
        // Buffered write errors may show only at the flush or the close, so both are checked. The
        // first error is kept, and EIO stands in when errno is 0, so that a failure cannot return
        // as success.
        if ((fflush(cloneF) != 0 || ferror(cloneF)) && rc == 0) rc = errno ? errno : EIO;
        if (fclose(cloneF) != 0 && rc == 0) rc = errno ? errno : EIO;
    }
    if (count != 0) {
        if (R.rAttrPopulateTime.seconds != 0)
            consprintf(stderr, CATMSG(61, 5), count, formatSeconds(R.rAttrPopulateTime).c_str(),
                       static_cast<int>(R.nRAttrCount));
        else
            consprintf(stderr, CATMSG(61, 6), count);
    }
    return rc;
}

namespace {

// One directory to remove. remoteIno is its own inode at home and homeDirRemoteIno that of the
// directory holding it; matching one against the other gives the tree.
struct DelEntry {
    std::string name;
    long long ino = 0;
    uint64_t remoteIno = 0, homeDirRemoteIno = 0;
    unsigned mode = 0;
    bool done = false, inProgress = false;
};

// Directory removals, each after those of its subdirectories at home. Walked with an
// explicit stack; an entry met again while it is being handled is a loop in the data.
void removeTrees(std::vector<DelEntry>& q) {
    std::unordered_map<uint64_t, std::vector<size_t>> children;  // by homeDirRemoteIno, queue order
    for (size_t i = 0; i < q.size(); ++i) children[q[i].homeDirRemoteIno].push_back(i);
    // How far each child list has been read. It outlives a visit, so when control comes back from
    // a child the scan goes on behind it instead of starting again.
    std::unordered_map<uint64_t, size_t> cursor;
    std::vector<size_t> stack;
    for (size_t top = 0; top < q.size(); ++top) {
        if (q[top].done) continue;
        stack.push_back(top);
        q[top].inProgress = true;
        while (!stack.empty()) {
            // The reference stays valid because q is not resized during the walk.
            DelEntry& e = q[stack.back()];
            size_t next = SIZE_MAX;
            auto it = children.find(e.remoteIno);
            if (it != children.end()) {
                size_t& c = cursor[e.remoteIno];
                while (c < it->second.size() && next == SIZE_MAX) {
                    size_t k = it->second[c++];
                    if (q[k].done) continue;
                    // Still on the stack, so it is its own ancestor. It is reported and passed
                    // over; descending again would never end.
                    if (q[k].inProgress) {
                        consprintf(stderr, CATMSG(61, 20), static_cast<long long>(q[k].remoteIno));
                        continue;
                    }
                    next = k;
                }
            }
            if (next != SIZE_MAX) {
                q[next].inProgress = true;
                stack.push_back(next);
                continue;
            }
            // Reached when no child is left to visit. With 20 inside 10 and 30 inside 20, the
            // records come out as 30, 20, 10, whichever was queued first.
            writeOp(9, e.ino, static_cast<long long>(e.homeDirRemoteIno), e.name.c_str());
            e.done = true;
            e.inProgress = false;
            stack.pop_back();
        }
    }
}

}  // namespace

// Reads the two lists doDeleteOps fills, directories first and then the local-only removals. A
// list that cannot be opened is passed over, and the result is 0 either way.
int doRmdirTree() {
    LineReader in;
    std::string line;
    if (in.open(R.rmdirList)) {
        std::vector<DelEntry> q;
        while (in.next(line)) {
            Fields f(line);
            long long r, l, t, dir, type, listed;
            DelEntry e;
            // The name starts after exactly one blank, as it was written, so a name that itself
            // begins with a blank survives the round trip.
            if (!f.num(r) || !f.num(l) || !f.num(t) || !f.num(dir) || !f.num(type) || !f.num(listed) ||
                !f.restAfterBlank(e.name, kNameMax)) {
                if (f.tooLong()) reportLongField("locallist.deleted.join");
                continue;
            }
            e.remoteIno = static_cast<uint64_t>(r);
            e.ino = l;
            e.mode = static_cast<unsigned>(t);
            e.homeDirRemoteIno = static_cast<uint64_t>(dir);
            if (e.mode == kDir) q.push_back(std::move(e));
        }
        removeTrees(q);
    }
    int count = 0;
    if (in.open(R.cleanupList)) {
        while (in.next(line)) {
            Fields f(line);
            long long l;
            if (!f.num(l)) continue;
            writeLocalRemove(l);
            ++count;
        }
    }
    if (count != 0) consprintf(stderr, CATMSG(61, 7), count);
    return 0;
}

// Directories are written before files, so that the record for a new directory precedes those for
// the new files inside it.
void doCreateOp() {
    LineReader in;
    std::string line, state, path;
    int count = 0;
    long long n[3];
    if (in.open(inputList("newDirs"))) {
        while (in.next(line)) {
            if (!parsePathLine(line, "newDirs", n, 1, state, path)) continue;
            unsigned mode, bits;
            int64_t parent;
            const char* name;
            // Cuts path at its last slash and leaves name pointing into it, so path must not
            // change until the record is written. The parent is -1 when it lies outside the
            // snapshot or cannot be queried; such an entry is skipped.
            getFileAttrs(state.c_str(), path.data(), mode, bits, parent, name);
            if (parent == -1) continue;
            writeOp(6, n[0], parent, name);
            ++count;
        }
    }
    if (in.open(inputList("newFiles"))) {
        while (in.next(line)) {
            if (!parsePathLine(line, "newFiles", n, 3, state, path)) continue;
            unsigned mode, bits;
            int64_t parent;
            const char* name;
            getFileAttrs(state.c_str(), path.data(), mode, bits, parent, name);
            if (parent == -1) continue;
            unsigned type = mode & kTypeMask;
            int code = 0;
            bool dataDue = false;
            // "Fx" with a third number of 1 gives code 5 and a data range; with another number it
            // gives 15 and none. "Lv" gives 16. "Dv" matches neither branch and gets 6 from the
            // type below.
            if (bits & 0x08) {
                code = n[2] == 1 ? 5 : 15;
                dataDue = n[2] == 1;
            } else if ((bits & 0x02) && (type == kReg || type == kLink)) {
                code = type == kReg ? 5 : 16;
            }
            // No code from the state: the type decides, never the line before.
            if (code == 0) code = type == kReg ? 5 : type == kLink ? 16 : type == kDir ? 6 : 0;
            // The state text held no type letter that could settle the code, so the entry is
            // reported and not counted.
            if (code == 0) {
                consprintf(stderr, CATMSG(61, 19), name);
                continue;
            }
            writeOp(code, n[0], parent, name);
            // Entries with a data-range bit get no range here; doDataOp is the step that selects
            // by those bits.
            if (dataDue && type != kDir && !(bits & kDataRangeBits)) writeDataRange(n[0], n[1], bits);
            ++count;
        }
    }
    if (count != 0) consprintf(stderr, CATMSG(61, 8), count);
}

// Unlike doCreateOp, this keeps entries without a known parent and writes -1 for it.
void doCloneOp() {
    LineReader in;
    if (!in.open(inputList("newClones"))) return;
    std::string line, state, path;
    int count = 0;
    long long n[6];  // inode, A, clone flag, copy flag, source, D
    while (in.next(line)) {
        if (!parsePathLine(line, "newClones", n, 6, state, path)) continue;
        unsigned mode, bits;
        int64_t parent;
        const char* name;
        getFileAttrs(state.c_str(), path.data(), mode, bits, parent, name);
        // A path without a slash yields no name, and a null pointer must not reach the "%s" of the
        // record writers.
        if (!name) name = "";
        // A clone needs both the flag and a source. Numbers 50, 7, 1, 0, 40, 0 write only the
        // clone creation from 40. With 50, 7, 0, 0, -1, 0 and state "Fw" there are three records:
        // the creation (5), the data range (24) and the closing 32, in that order.
        bool cloned = n[2] != 0 && n[4] != -1;
        if (cloned) writeCloneCreate(n[4], n[0], parent, name);
        if (!cloned || n[3] != 0) {
            if (!cloned && n[5] == 0) writeOp(5, n[0], parent, name);
            if (bits & kDataRangeBits) writeCloneDataRange(n[0], parent, n[1], bits);
            writeClone32(n[0], -1, -1, -1, 2, 0, 0, 0);
        }
        ++count;
    }
    if (count != 0) consprintf(stderr, CATMSG(61, 9), count);
}

void doDecloneOp() {
    LineReader in;
    if (!in.open(inputList("deClones"))) return;
    std::string line;
    int count = 0;
    long long n[2];
    while (in.next(line)) {
        if (!parseShowLine(line, "deClones", n, 2, nullptr)) continue;
        // The flag after the 8 tells whether the list gave a value: 1 for anything but -1,
        // otherwise 0.
        writeClone32(n[0], -1, -1, -1, 8, n[1] != -1 ? 1 : 0, 0, 0);
        ++count;
    }
    if (count != 0) consprintf(stderr, CATMSG(61, 10), count);
}

void doDataOp() {
    LineReader in;
    std::string line, state;
    int count = 0;
    long long n[2];
    const char* lists[] = {"dirtyFiles", "dirtyClones"};
    for (const char* list : lists) {
        if (!in.open(inputList(list))) continue;
        // Only in dirtyFiles are successive lines with the same inode folded into the first. The
        // test sees neighbours only, so it relies on equal inodes standing together.
        bool repeats = list == lists[0];
        bool havePrev = false;
        long long prev = 0;
        while (in.next(line)) {
            if (!parseShowLine(line, list, n, 2, &state)) continue;
            // Counted before the repeat test, so the message gives parsed lines, not records
            // written.
            ++count;
            if (repeats && havePrev && n[0] == prev) continue;
            prev = n[0];
            havePrev = true;
            unsigned mode, bits;
            getPcacheFlags(state.c_str(), mode, bits);
            // A data range takes precedence: "Fwy" (0x14) writes only record 24, while "Fy" (0x10)
            // writes 17. A directory never gets a range, and an entry with none of these bits
            // writes nothing.
            if ((mode & kTypeMask) != kDir && (bits & kDataRangeBits)) writeDataRange(n[0], n[1], bits);
            else if (bits & 0x10) writeInodeOp(17, n[0]);
        }
    }
    if (count != 0) consprintf(stderr, CATMSG(61, 11), count);
}

// Only the first number of each line is used. A missing list means there is nothing to do.
void cleanDirtyBits() {
    LineReader in;
    if (!in.open(R.dirtyList)) return;
    std::string line;
    int count = 0;
    while (in.next(line)) {
        Fields f(line);
        long long ino;
        if (!f.num(ino)) continue;
        writeInodeOp(41, ino);
        ++count;
    }
    if (count != 0) consprintf(stderr, CATMSG(61, 12), count);
}

}  // namespace pcscan
