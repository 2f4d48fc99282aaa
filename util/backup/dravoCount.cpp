// The image restorer's reckoning of the writer's record count, the only sign that a
// completed file archive (it has no trailer) was cut between two records. How many
// buffers a data record spans depends on where it started in the writer's buffer, which
// the archive does not show: the writer's buffer filling is replayed for every fill
// position the records walked allow, keeping the highest count at each.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "util/backup/dravo.h"
#include "util/backup/dravorestore.h"

namespace dravo {

namespace {

constexpr uint64_t kBuf = 4096;              // the writer's buffer
constexpr uint64_t kSlots = kBuf / 8 + 1;    // fill positions 0, 8, ... 4096
constexpr uint64_t kMargin = 32;             // room the writer keeps beyond a message's need
constexpr uint64_t kMaxDirentMsg = 1064;     // the longest directory-entry message it takes
constexpr uint64_t kOversizeXattr = 4056;    // longer extended-attribute records bypass the buffers

// Highest count reached at each fill position, -1 where the records allow none.
struct Positions {
    long long at[kSlots];
    std::vector<uint32_t> alive;
    Positions() {
        for (long long& c : at) c = -1;
    }
    void clear() {
        for (uint32_t slot : alive) at[slot] = -1;
        alive.clear();
    }
    // A record no buffer could hold (an archive the writer did not lay out) fills it.
    void offer(uint64_t pos, long long count) {
        long long& c = at[(pos < kBuf ? pos : kBuf) / 8];
        if (c < 0) alive.push_back(static_cast<uint32_t>(&c - at));
        if (count > c) c = count;
    }
};

Positions slotsA, slotsB;
Positions* cur = &slotsA;   // before the record
Positions* nxt = &slotsB;   // after it
bool prevWasDir = false;

// A directory-entry message of n bytes, n unknown: it is at least its fixed part and name.
uint64_t leastDirentNeed(const uint8_t* entry) {
    return kDeName + strnlen(reinterpret_cast<const char*>(entry + kDeName), kHostDeNameMax + 1) + 1;
}

// Whether a directory record (its entries checked by the walk) fits the writer's buffer
// from start: every entry after the first was appended without closing the buffer, so
// it found room for its message there.
bool dirFits(const uint8_t* r, uint64_t start) {
    uint64_t length = load32(r, kRecLength), count = load32(r, kRecDirCnt);
    uint64_t off = kRecHdrSize;
    for (uint64_t i = 0; i < count; i++) {
        const uint8_t* e = r + off;
        uint64_t step = entryStep(load16(e, kDeLength));
        uint64_t left = kBuf - (start + off);
        if (i == 0 ? start + kRecHdrSize + step > kBuf : step > left || leastDirentNeed(e) + 80 + kMargin > left)
            return false;
        off += step;
    }
    return start + length <= kBuf;
}

// Offers the position after a record of the given extent placed at start.
void place(uint64_t start, uint64_t extent, long long count, bool check) {
    if (check && start + extent > kBuf) return;
    nxt->offer(start + extent, count);
}

// The writer's steps for one record from fill position pos with the count so far.
void replay(const uint8_t* r, uint64_t pos, long long count, bool check) {
    uint32_t type = load32(r, kRecType);
    uint64_t length = load32(r, kRecLength), extent = round8(length);
    uint64_t left = kBuf - pos;
    count++;
    switch (type) {
    case kRecIattr:
        place(304 + kMargin > left ? 0 : pos, extent, count, check);
        return;
    case kRecXattr:
    case kRecDmattr:
        // A blob of n bytes needs n + 48, and the record is n + 40 rounded up.
        if (type == kRecXattr && extent > kOversizeXattr) nxt->offer(0, count);
        else place(left <= extent + kMargin ? 0 : pos, extent, count, check);
        return;
    case kRecSym:
        // A target of t bytes: the message is 264 + t, the record 296 + t rounded up.
        place(left <= extent + 40 ? 0 : pos, extent, count, check);
        return;
    case kRecData: {
        uint64_t start = 80 + kMargin > left ? 0 : pos;
        uint64_t room = kBuf - start;
        if (extent <= room) {
            nxt->offer(start + extent, count);
            return;
        }
        uint64_t rest = extent - room, further = (rest + kBuf - 1) / kBuf;
        nxt->offer(rest - (further - 1) * kBuf, count + static_cast<long long>(further));
        return;
    }
    case kRecDir: {
        // An entry message needs its length + 80, which is unknown: at least its entry's
        // fixed part and name, at most 1064. After a directory record only a fresh buffer
        // starts another one.
        bool closeMay = true, stayMay = !prevWasDir;
        if (check && load32(r, kRecDirCnt) > 0) {
            uint64_t least = leastDirentNeed(r + kRecHdrSize);
            closeMay = kMaxDirentMsg + 80 + kMargin > left;
            stayMay = stayMay && least + 80 + kMargin <= left;
        }
        if (closeMay && (!check || dirFits(r, 0))) nxt->offer(extent, count);
        if (stayMay && (!check || dirFits(r, pos))) nxt->offer(pos + extent, count);
        return;
    }
    default:
        // Types the writer never makes: either way.
        place(0, extent, count, check);
        place(pos, extent, count, check);
        return;
    }
}

}  // namespace

void countReset() {
    cur->clear();
    cur->offer(kHdrSize, 1);
    prevWasDir = false;
}

void countRecord(const uint8_t* record) {
    for (int check = 1; check >= 0; check--) {
        nxt->clear();
        for (uint32_t slot : cur->alive) replay(record, uint64_t{slot} * 8, cur->at[slot], check != 0);
        // An archive no run of the writer laid out: go on without its constraints.
        if (!nxt->alive.empty()) break;
    }
    std::swap(cur, nxt);
    prevWasDir = load32(record, kRecType) == kRecDir;
}

long long countReckoned() {
    long long best = 0;
    for (uint32_t slot : cur->alive)
        if (cur->at[slot] > best) best = cur->at[slot];
    return best;
}

int checkRecordCount(const uint8_t* header) {
    if ((load32(header, kHdrFlags) & kFlagsCompleted) != kFlagsCompleted) return 0;
    uint32_t expected = load32(header, kHdrRecCount);
    long long seen = countReckoned();
    if (seen >= expected) return 0;
    fprintf(stderr,
            "[E] Archive object cut short: its header counts %u records, the restore reached its end after %lld\n",
            expected, seen);
    return EIO;
}

}  // namespace dravo
