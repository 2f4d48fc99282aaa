// Hashing: MUHash, the keyed universal hash whose values under the built-in key
// are stored in data (policy hash, rule indexes, shadow-database slots) and so
// must never change; SHA-256 and the digest interface MD_generic with its HMAC,
// used by the master and its helpers to authenticate each other.
// Objects are used by one thread at a time; nothing here locks.
#pragma once

#include "classes/basic/zbasetypes.h"

// Universal hash of byte strings to 32 bits under a 37-word mixing key.
// A fresh object holds the built-in key; the scratch array grows on demand
// and is kept for later calls.
class MUHash {
public:
    static constexpr unsigned kKeyWords = 37;
    static constexpr unsigned kKeyBytes = kKeyWords * 4;
    static const UInt32 c_mix[kKeyWords];

    MUHash();
    ~MUHash();
    MUHash(const MUHash&) = delete;
    MUHash& operator=(const MUHash&) = delete;

    UInt32 universalHash(const char* data, unsigned len);
    // Key := c_mix, then the data (if any) mixed in as re_mix does.
    void set_mix(const char* data, unsigned len, bool asStored);
    // XORs the data, repeated to fill the 148 key bytes, into the key; the
    // words are read little-endian when asStored, big-endian otherwise.
    // Without data it resets the key to c_mix.
    void re_mix(const char* data, unsigned len, bool asStored);

    const UInt32* key() const { return mix; }
    UInt32 scratchCapacity() const { return scratchCap; }

private:
    UInt32 scratchCap;
    UInt32* scratch;  // owned, new[]; the zero-padded input of the last hash
    UInt32 mix[kKeyWords];
};

// SHA-256 (FIPS 180-4). A message is at most 2^31 - 1 bytes long.
struct SHA256_context {
    UInt32 state[8];
    unsigned char block[64];
    Int32 count;  // bytes hashed so far
};

void sha256_init(SHA256_context* ctx);
void sha256_update(SHA256_context* ctx, const char* data, int len);
void sha256_final(SHA256_context* ctx, char* out);  // 32 bytes
void sha256(const char* data, int len, char* out);

// Digest interface; hmac works over any implementation of the first six.
class MD_generic {
public:
    virtual const char* name();
    virtual int blocksize() = 0;
    virtual int digestsize() = 0;
    virtual void init() = 0;
    virtual void update(const char* data, int len) = 0;
    virtual void final(char* out) = 0;
    virtual void digest(const char* data, int len, char* out);
    // RFC 2104; writes digestsize() bytes to out, which also holds the inner digest.
    virtual void hmac(const char* key, int keyLen, const char* data, int dataLen, char* out);
    virtual ~MD_generic() = default;
};

class MD_SHA256 : public MD_generic {
public:
    MD_SHA256() { sha256_init(&ctx); }
    const char* name() override { return "pelvo/SHA256"; }
    int blocksize() override { return 64; }
    int digestsize() override { return 32; }
    void init() override { sha256_init(&ctx); }
    void update(const char* data, int len) override { sha256_update(&ctx, data, len); }
    void final(char* out) override { sha256_final(&ctx, out); }

private:
    SHA256_context ctx;
};
