// MUHash, SHA-256 and the HMAC of the digest interface.
// MUHash reads its input and (unless told otherwise) its key material as
// big-endian words whatever the host's byte order, so that stored hash values
// agree across machines. SHA-256 counts bytes in unsigned arithmetic so that an
// over-long message wraps instead of overflowing a signed count.
#include "classes/basic/hashing.h"

#include <cstring>

#include "classes/basic/zassert.h"

// ---------------------------------------------------------------- MUHash

const UInt32 MUHash::c_mix[MUHash::kKeyWords] = {
    0x45742a3c, 0x2f30d043, 0x6b955a42, 0x39b2fb71, 0xb0c67456, 0x85f8abfb, 0xdcc3c977,
    0xd1f7da2f, 0x261f0717, 0xaa684520, 0x54ca45f8, 0x1d03a567, 0x7a10af40, 0xe2e2eca6,
    0x2b2676a1, 0xd485ce18, 0xf85a5ba1, 0x1fa4e2fd, 0x663e551a, 0x3b317919, 0xbd081d80,
    0x5bd024a9, 0x3712189e, 0x991254bf, 0x5ff181f8, 0xdaabbcf6, 0x26abcf5e, 0x504929b7,
    0x26376d2c, 0xd880d639, 0xa8d6aa7f, 0x156899f9, 0x7417f8ce, 0x598f11f7, 0x63471e97,
    0x2387d11c, 0xde8d9ca3};

namespace {

// Each byte is widened to UInt32 before its shift, so a top byte of 0x80 or more never reaches the
// sign bit of an int. Bytes 01 02 03 04 give 0x01020304 on every host, and p needs no alignment.
UInt32 loadBigEndian(const unsigned char* p) {
    return (UInt32(p[0]) << 24) | (UInt32(p[1]) << 16) | (UInt32(p[2]) << 8) | UInt32(p[3]);
}

UInt32 loadLittleEndian(const unsigned char* p) {
    return (UInt32(p[3]) << 24) | (UInt32(p[2]) << 16) | (UInt32(p[1]) << 8) | UInt32(p[0]);
}

void storeBigEndian(unsigned char* p, UInt32 v) {
    p[0] = (unsigned char)(v >> 24);
    p[1] = (unsigned char)(v >> 16);
    p[2] = (unsigned char)(v >> 8);
    p[3] = (unsigned char)v;
}

}  // namespace

MUHash::MUHash() : scratchCap(0), scratch(nullptr) { memcpy(mix, c_mix, sizeof mix); }

MUHash::~MUHash() { delete[] scratch; }

// The input is copied into scratch, which only grows and is reused by later calls, so two threads
// must not hash through one object at the same time. A null data pointer hashes like empty input:
// one group of two zero words.
UInt32 MUHash::universalHash(const char* data, unsigned len) {
    if (!data) len = 0;
    // Two words per started 8-byte group, never fewer than one group.
    UInt32 n = 2 * ((len / 8) + (len % 8 != 0));
    if (n < 2) n = 2;
    if (scratchCap < n) {
        delete[] scratch;
        scratch = new UInt32[n];
        scratchCap = n;
    }
    // Clearing must come before the copy, which then leaves zeros after the last data byte. With
    // len 9, n is 4: words 2 and 3 are cleared, byte 8 lands in word 2 and the other seven bytes
    // stay zero.
    scratch[n - 2] = 0;
    scratch[n - 1] = 0;
    if (len > 0) memcpy(scratch, data, len);

    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(scratch);
    UInt32 h = 0;
    unsigned j = 0, k = 1;
    for (UInt32 i = 0; i < n; i += 2) {
        UInt32 a = loadBigEndian(bytes + 4 * i) - mix[j];
        UInt32 b = loadBigEndian(bytes + 4 * (i + 1)) - mix[k];
        // Widening before the multiplication keeps all 64 bits of the product; the next line folds
        // its upper bits into the 32 that are kept.
        UInt64 p = UInt64(a) * UInt64(b);
        h ^= UInt32((p >> 31) + p);
        j += 2;
        k += 2;
        // With the 37 key words listed above, the pairs run (0,1), (2,3) up to (34,35), then
        // (36,0), (1,2) and on to (35,36). There j wraps to 0 and k takes its extra step, so the
        // next round starts at (0,2) and not at (0,1) again.
        if (j > kKeyWords - 1) {
            j -= kKeyWords;
            // Without this extra step j and k would fall into lock-step pairs.
            if (j == 0) k++;
        }
        if (k >= kKeyWords) k -= kKeyWords;
    }
    return h;
}

void MUHash::set_mix(const char* data, unsigned len, bool asStored) {
    memcpy(mix, c_mix, sizeof mix);
    if (data && len > 0) re_mix(data, len, asStored);
}

// Key material is XORed into the current mix, so successive calls accumulate, and repeating a call
// with the same arguments cancels it. Empty input restores the default key instead. The mutual
// call with set_mix ends because set_mix comes back here only with non-empty data.
void MUHash::re_mix(const char* data, unsigned len, bool asStored) {
    if (!data || len == 0) {
        set_mix(nullptr, 0, false);
        return;
    }
    unsigned char fill[kKeyBytes];
    // A short key is repeated to fill the whole mix; bytes past kKeyBytes are ignored.
    for (unsigned i = 0; i < kKeyBytes; i++) fill[i] = (unsigned char)data[i % len];
    for (unsigned w = 0; w < kKeyWords; w++)
        mix[w] ^= asStored ? loadLittleEndian(fill + 4 * w) : loadBigEndian(fill + 4 * w);
}

// ---------------------------------------------------------------- SHA-256

namespace {

const UInt32 kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
    0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
    0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
    0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
    0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
    0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
    0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
    0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
    0xc67178f2};

// n must stay within 1 to 31, since a shift by 32 is undefined.
inline UInt32 rotr(UInt32 x, int n) { return (x >> n) | (x << (32 - n)); }

void compressBlock(UInt32 state[8], const unsigned char* block) {
    UInt32 w[64];
    for (int t = 0; t < 16; t++) w[t] = loadBigEndian(block + 4 * t);
    for (int t = 16; t < 64; t++) {
        UInt32 s0 = rotr(w[t - 15], 7) ^ rotr(w[t - 15], 18) ^ (w[t - 15] >> 3);
        UInt32 s1 = rotr(w[t - 2], 17) ^ rotr(w[t - 2], 19) ^ (w[t - 2] >> 10);
        w[t] = w[t - 16] + s0 + w[t - 7] + s1;
    }
    UInt32 a = state[0], b = state[1], c = state[2], d = state[3];
    UInt32 e = state[4], f = state[5], g = state[6], h = state[7];
    for (int t = 0; t < 64; t++) {
        UInt32 t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) +
                    kRound[t] + w[t];
        UInt32 t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        // The assignments run from h down to a so that each variable is read before it is
        // overwritten.
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
}

}  // namespace

void sha256_init(SHA256_context* ctx) {
    static const UInt32 initial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                      0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    memcpy(ctx->state, initial, sizeof initial);
    memset(ctx->block, 0, sizeof ctx->block);
    ctx->count = 0;
}

// With 60 bytes already counted and len 100, 4 bytes complete the buffered block, 64 are
// compressed straight from data and 32 are left in ctx->block. The buffered amount is derived from
// count alone, and stays right when count wraps because 64 divides 2^32.
void sha256_update(SHA256_context* ctx, const char* data, int len) {
    if (!data || len <= 0) return;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(data);
    UInt32 count = UInt32(ctx->count);
    unsigned used = count % 64;
    ctx->count = Int32(count + UInt32(len));
    unsigned left = unsigned(len);
    if (used > 0) {
        unsigned take = 64 - used < left ? 64 - used : left;
        memcpy(ctx->block + used, p, take);
        p += take;
        left -= take;
        if (used + take < 64) return;
        compressBlock(ctx->state, ctx->block);
    }
    for (; left >= 64; p += 64, left -= 64) compressBlock(ctx->state, p);
    if (left > 0) memcpy(ctx->block, p, left);
}

void sha256_final(SHA256_context* ctx, char* out) {
    // Widened before the multiplication: 0x20000000 bytes are 0x100000000 bits, which 32 bits
    // would lose.
    UInt64 bits = UInt64(UInt32(ctx->count)) * 8;
    unsigned used = UInt32(ctx->count) % 64;
    // There is always room for this byte, because update compresses a block as soon as it is full
    // and so leaves at most 63 bytes.
    ctx->block[used++] = 0x80;
    // The last 8 bytes of the final block hold the bit length. A 55-byte message still fits with
    // its marker; at 56 bytes the marker makes used 57, so this block is zero-filled and
    // compressed, and the length goes into another.
    if (used > 56) {
        memset(ctx->block + used, 0, 64 - used);
        compressBlock(ctx->state, ctx->block);
        used = 0;
    }
    memset(ctx->block + used, 0, 56 - used);
    storeBigEndian(ctx->block + 56, UInt32(bits >> 32));
    storeBigEndian(ctx->block + 60, UInt32(bits));
    compressBlock(ctx->state, ctx->block);
    for (int i = 0; i < 8; i++)
        storeBigEndian(reinterpret_cast<unsigned char*>(out) + 4 * i, ctx->state[i]);
}

void sha256(const char* data, int len, char* out) {
    SHA256_context ctx;
    sha256_init(&ctx);
    sha256_update(&ctx, data, len);
    sha256_final(&ctx, out);
}

// ---------------------------------------------------------------- MD_generic

const char* MD_generic::name() { return "pelvo/MD_generic"; }

// Restarts this object's running state, so a message being fed through update is lost.
void MD_generic::digest(const char* data, int len, char* out) {
    init();
    update(data, len);
    final(out);
}

void MD_generic::hmac(const char* key, int keyLen, const char* data, int dataLen, char* out) {
    // Room for every digest in use (block sizes up to 144, digests up to 64).
    constexpr int kMaxBlock = 256;
    constexpr int kMaxDigest = 128;
    const int B = blocksize();
    const int L = digestsize();
    // These bounds protect the stack buffers below, and L <= B lets a hashed key fit in one block.
    ZASSERT_ALWAYS(B > 0 && B <= kMaxBlock && L > 0 && L <= kMaxDigest && L <= B);
    if (!key || keyLen < 0) keyLen = 0;

    unsigned char k0[kMaxBlock];
    memset(k0, 0, sizeof k0);
    // With B 64 and L 32, a 64-byte key is used as it is, while a 65-byte key becomes its 32-byte
    // digest followed by zeros. This must happen before the init below, because digest runs on the
    // same object.
    if (keyLen > B) {
        char keyDigest[kMaxDigest];
        digest(key, keyLen, keyDigest);
        memcpy(k0, keyDigest, L);
    } else if (keyLen > 0) {
        memcpy(k0, key, keyLen);
    }

    unsigned char pad[kMaxBlock];
    for (int i = 0; i < B; i++) pad[i] = k0[i] ^ 0x36;
    init();
    update(reinterpret_cast<const char*>(pad), B);
    update(data, dataLen);
    final(out);

    for (int i = 0; i < B; i++) pad[i] = k0[i] ^ 0x5c;
    init();
    update(reinterpret_cast<const char*>(pad), B);
    // out holds the inner digest here and is overwritten by the final below, so update must be
    // done with its input when it returns.
    update(out, L);
    final(out);
}
