// HashToFloat: a reproducible pseudo-random DOUBLE in [0, 1] from any SQL
// value and an optional seed, over MUHash64 (two 32-bit universal hashes
// with different keys). The node keeps an 8-byte scratch and a 512-byte text
// buffer, so no evaluation allocates after the first text image.
#pragma once

#include "classes/basic/hashing.h"
#include "pc/sql/sqlxfnode.h"

// 64 bits of hash: the base is the low half, hi the high half, whose key
// has hi_mix folded in.
class MUHash64 : public MUHash {
public:
    static const UInt32 hi_mix[kKeyWords];

    // Both keys from their defaults, then data (when not empty) mixed in:
    // its first half into the low key, its second half into the high key
    // (one byte goes into both). asStored is re_mix's byte-order flag.
    void set_mix(const char* data, unsigned length, bool asStored);
    UInt64 hash64(const char* data, unsigned length);

    MUHash hi;
};

class sqlxfHashToFloat : public sqlxfNode, public MUHash64 {
public:
    static constexpr int FeatureLevel = 353;
    static constexpr int TextBufferSize = 512;

    sqlxfHashToFloat();
    sqlxfHashToFloat(sqlQueryRep* query, int token, sqlFunction** args, int count);
    ~sqlxfHashToFloat() override;

    int prepare(sqlScope* scope, int inAggregate, int groupCheck) override;
    int evaluate() override;
    const char* name() const override;
    sqlFunction* fabricate(sqlQueryRep* query, int token, sqlFunction** args, int count) override;

    // Keys from the value's byte image; null or an empty image: defaults.
    void set_mix(const sqlValueBase* v);
    // The byte image the hash reads (see the table in the source); valid
    // until the next call.
    const char* byteImage(const sqlValueBase* v, unsigned* length);

private:
    unsigned char numScratch[8];
    char* textBuffer;  // owned, allocated on the first text image
};

sqlFunction* sqlxfHashToFloat_use();
