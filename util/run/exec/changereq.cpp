// Layout of a migration's change request.
#include "util/run/exec/changereq.h"

#include <cerrno>
#include <cstddef>
#include <cstring>

#include "util/scan/fmtthings.h"
#include "vorq.h"

namespace {
// Masks three bits, so each count read this way lies between 0 and 7.
unsigned field3(UInt64 flags, int shift) { return static_cast<unsigned>((flags >> shift) & 7u); }
// Adding 7 and clearing the low three bits leaves multiples of 8 alone: 13 becomes 16, and 16
// stays 16.
Int32 roundUp8(Int32 n) { return (n + 7) & ~7; }

// The maximum to ask for: the wanted count when it exceeds the current
// maximum, or when there is no maximum yet and more than one copy is wanted.
Int32 newMaximum(unsigned want, unsigned curMax) {
    // Wanting 3 with a maximum of 2 gives 3; wanting 2 with a maximum of 3 gives 0.
    return (want > curMax || (curMax == 0 && want > 1)) ? static_cast<Int32>(want) : 0;
}
}  // namespace

// The counts are adjacent three-bit fields from bit 28 up to bit 45, wanted before current before
// maximum, metadata before data in each pair; bits 46 and 47 are the compression flags.
CandidateReplicas CandidateReplicas::of(UInt64 f) {
    CandidateReplicas r;
    r.wantMeta = field3(f, 28);
    r.wantData = field3(f, 31);
    r.curMeta = field3(f, 34);
    r.curData = field3(f, 37);
    r.maxMeta = field3(f, 40);
    r.maxData = field3(f, 43);
    r.wantCompressed = (f >> 46) & 1;
    r.isCompressed = (f >> 47) & 1;
    return r;
}

// Copied rather than read through a cast pointer, so the offset needs no alignment.
Int32 ChangeRequest::word(int offset) const {
    Int32 v;
    memcpy(&v, bytes + offset, sizeof v);
    return v;
}

void ChangeRequest::setWord(int offset, Int32 v) { memcpy(bytes + offset, &v, sizeof v); }

// The hint must be a part's start offset as build() recorded it; one that matches none of the
// first three is taken as the restripe part. Absent parts hold -1, so callers rule out negative
// hints first, or -1 would match an absent part.
int ChangeRequest::reasonOffset(Int32 hint) const {
    if (hint == compressAt) return hint + static_cast<int>(offsetof(vorq_fcntl_compress_t, errReason));
    if (hint == replAt) return hint + static_cast<int>(offsetof(vorq_fcntl_repl_t, errReason));
    if (hint == poolAt) return hint + static_cast<int>(offsetof(vorq_fcntl_pool_t, errReason));
    return hint + static_cast<int>(offsetof(vorq_fcntl_restripe_t, errReason));
}

Int32 ChangeRequest::reasonAt(Int32 hint) const { return hint < 0 ? 0 : word(reasonOffset(hint)); }
Int32 ChangeRequest::value1At(Int32 hint) const { return hint < 0 ? 0 : word(reasonOffset(hint) + 4); }
Int32 ChangeRequest::value2At(Int32 hint) const { return hint < 0 ? 0 : word(reasonOffset(hint) + 8); }

int ChangeRequest::build(const char* poolName, UInt64 flags, bool restripe) {
    size_t nameLen = poolName ? strlen(poolName) : 0;
    // Counts the terminator too, and returns before anything is cleared, so a name that is too
    // long leaves the previous request intact.
    if (nameLen + 1 > static_cast<size_t>(kMaxPoolField)) return ENAMETOOLONG;
    // The zero fill also supplies the pool name's terminator and padding, and the fields not set
    // below.
    memset(bytes, 0, sizeof bytes);
    compressAt = replAt = poolAt = restripeAt = -1;
    description = "";
    CandidateReplicas c = CandidateReplicas::of(flags);
    Int32 at = kHeaderBytes;

    if (c.wantCompressed != c.isCompressed) {
        compressAt = at;
        setWord(at, sizeof(vorq_fcntl_compress_t));
        setWord(at + 4, c.wantCompressed ? VORQ_PT_COMPRESS : VORQ_PT_UNCOMPRESS);
        at += sizeof(vorq_fcntl_compress_t);
    }
    bool metaChanges = c.wantMeta != c.curMeta, dataChanges = c.wantData != c.curData;
    if (metaChanges || dataChanges) {
        replAt = at;
        setWord(at, sizeof(vorq_fcntl_repl_t));
        setWord(at + 4, VORQ_PT_CHANGE_REPL);
        // An unchanged count is sent as 0, so a change to data copies alone carries no metadata
        // count.
        setWord(at + offsetof(vorq_fcntl_repl_t, metadataReplicas), metaChanges ? static_cast<Int32>(c.wantMeta) : 0);
        setWord(at + offsetof(vorq_fcntl_repl_t, maxMetadataReplicas), newMaximum(c.wantMeta, c.maxMeta));
        setWord(at + offsetof(vorq_fcntl_repl_t, dataReplicas), dataChanges ? static_cast<Int32>(c.wantData) : 0);
        setWord(at + offsetof(vorq_fcntl_repl_t, maxDataReplicas), newMaximum(c.wantData, c.maxData));
        at += sizeof(vorq_fcntl_repl_t);
    }
    if (nameLen > 0) {
        poolAt = at;
        Int32 len = roundUp8(static_cast<Int32>(sizeof(vorq_fcntl_pool_t) + nameLen + 1));
        setWord(at, len);
        setWord(at + 4, VORQ_PT_CHANGE_POOL);
        memcpy(bytes + at + sizeof(vorq_fcntl_pool_t), poolName, nameLen);
        at += len;
    }
    if (restripe) {
        restripeAt = at;
        // The options are derived from the offsets of the other parts, so this part has to be laid
        // out after them.
        Int32 options = (replAt >= 0 ? VORQ_RESTRIPE_REPL : 0) | (poolAt >= 0 ? VORQ_RESTRIPE_POOL : 0) |
                        (compressAt >= 0 ? VORQ_RESTRIPE_COMPRESS : 0);
        setWord(at, sizeof(vorq_fcntl_restripe_t));
        setWord(at + 4, VORQ_PT_RESTRIPE);
        setWord(at + offsetof(vorq_fcntl_restripe_t, options), options);
        at += sizeof(vorq_fcntl_restripe_t);
    }
    // The total length, header included, is known only once the last part is placed; with no
    // changes it is just kHeaderBytes.
    setWord(0, at);
    setWord(4, VORQ_FCNTL_VERSION);

    if (poolAt >= 0) {
        description += " TO POOL ";
        description += poolName;
    }
    // Here -1 marks an unchanged count, where the request itself uses 0.
    if (replAt >= 0)
        fmt_replthing(description, " REPLICATE", dataChanges ? static_cast<int>(c.wantData) : -1,
                      metaChanges ? static_cast<int>(c.wantMeta) : -1, -1);
    if (compressAt >= 0) fmt_3thing(description, " COMPRESS", -1, c.wantCompressed ? 1 : 0, -1, -1);
    return 0;
}
