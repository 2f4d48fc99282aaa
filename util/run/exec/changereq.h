// The change request of one migration: a 16-byte header and the hints that
// the candidate flags word and the target pool ask for (compression,
// replication, storage pool, then the immediate-move hint), laid out for
// vorq_fcntl and vorq_restripe_file, with the change text used in messages.
// Built per call on the caller's stack; nothing is shared.
#pragma once

#include "classes/basic/zbasetypes.h"
#include "pc/fc/fcstring.h"

// Field bits of the candidate flags word that a migration reads.
struct CandidateReplicas {
    unsigned wantMeta, wantData, curMeta, curData, maxMeta, maxData;
    bool wantCompressed, isCompressed;
    static CandidateReplicas of(UInt64 flags);
};

class ChangeRequest {
public:
    static constexpr int kMaxBytes = 1208;
    static constexpr int kHeaderBytes = 16;
    static constexpr int kMaxPoolField = 1024;  // the pool name with its NUL

    // Lays out the request: 0, or ENAMETOOLONG when the pool name does not
    // fit its field (nothing is then laid out). poolName may be null.
    int build(const char* poolName, UInt64 flags, bool restripe);

    void* data() { return bytes; }
    Int32 length() const { return word(0); }
    Int32 word(int offset) const;
    Int32 errorOffset() const { return word(8); }

    // Offsets of the hints, -1 when absent.
    Int32 compressAt = -1, replAt = -1, poolAt = -1, restripeAt = -1;
    // Reason and the two error values of a hint (at its offset).
    Int32 reasonAt(Int32 hint) const;
    Int32 value1At(Int32 hint) const;
    Int32 value2At(Int32 hint) const;
    // " TO POOL p", " REPLICATE(d)" / "(,m)" / "(d,m)", " COMPRESS(0|1)".
    fcString description;

private:
    void setWord(int offset, Int32 v);
    int reasonOffset(Int32 hint) const;
    alignas(8) unsigned char bytes[kMaxBytes];
};
