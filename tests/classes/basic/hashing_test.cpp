// ctest-label: rt.hash
// MUHash under the built-in and mixed keys (its values are stored in data, so
// they are pinned here), SHA-256 against published values, and HMAC-SHA-256
// against the RFC 4231 vectors.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "classes/basic/hashing.h"

namespace {

// Writes two lower-case digits a byte, high half first, which is the form the expected digests in
// the tables below are written in, so they can be compared as strings.
std::string hexOf(const char* bytes, size_t len) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < len; i++) {
        // The cast matters where char is signed: 0xAA would otherwise be negative and give a
        // negative index. With it, 0xAA splits into 10 and 10 and comes out as "aa".
        s += digits[(unsigned char)bytes[i] >> 4];
        s += digits[(unsigned char)bytes[i] & 15];
    }
    return s;
}

// The reverse of hexOf, for keys that are easier to read as hex. "0102" gives two bytes; a digit
// left over at the end is dropped, and a pair such as "zz" makes std::stoi throw.
std::string bytesOf(const std::string& hex) {
    std::string s;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) s += char(std::stoi(hex.substr(i, 2), nullptr, 16));
    return s;
}

// The probe pattern: byte i is (7i + 3) mod 256.
std::string pattern(size_t len) {
    // Starts 3, 10, 17; byte 36 is 255 and byte 37 wraps to 6. A shorter pattern is a prefix of
    // every longer one, and the sequence repeats after 256 bytes.
    std::string s;
    for (size_t i = 0; i < len; i++) s += char((i * 7 + 3) & 0xFF);
    return s;
}

// Passes the size rather than relying on a terminator, because the pattern holds zero bytes: byte
// 219 is 7 * 219 + 3 = 1536, which is 0 modulo 256.
UInt32 hashOf(MUHash& h, const std::string& s) { return h.universalHash(s.data(), unsigned(s.size())); }

}  // namespace

// ---------------------------------------------------------------- MUHash

TEST(MUHash, BuiltInKeyValuesNeverChange) {
    // Lengths around the 8-byte groups and around the points where the key
    // index j wraps (after 19 pairs) and wraps onto 0 (after 37 pairs).
    struct Case { size_t len; UInt32 hash; };
    // 19 pairs of words take 152 bytes and 37 pairs take 296. So 160 fills the first pair after
    // one wrap, and 297 opens the first pair after the other.
    const Case cases[] = {{0, 0xaf48fcc8}, {1, 0xeb2dd7e7},   {7, 0x8e97cfc2},   {8, 0x110ab4bf},
                          {9, 0x87afe7b1}, {15, 0x752925f9},  {16, 0x1012df62},  {17, 0x2bd1a571},
                          {148, 0xdb059fbc}, {152, 0x32f79622}, {160, 0xbd74c495}, {296, 0x1657a99e},
                          {297, 0x7f043f6c}, {304, 0x27a64905}, {1000, 0x8e49b5bc}};
    // One object serves all the lengths, so each hash after the first also runs on a scratch array
    // that has been used before.
    MUHash h;
    h.set_mix(nullptr, 0, false);
    for (const Case& c : cases) EXPECT_EQ(hashOf(h, pattern(c.len)), c.hash) << "length " << c.len;
    EXPECT_EQ(h.universalHash("abc", 3), 0xaf58369du);
}

TEST(MUHash, FreshObjectHoldsTheBuiltInKey) {
    MUHash h;
    EXPECT_EQ(memcmp(h.key(), MUHash::c_mix, sizeof MUHash::c_mix), 0);
    EXPECT_EQ(h.scratchCapacity(), 0u);
    // No data at all is valid input and hashes to the same value as the length 0 row of the table
    // above.
    EXPECT_EQ(h.universalHash(nullptr, 0), 0xaf48fcc8u);
}

TEST(MUHash, WordsAreReadBigEndian) {
    // One group: x = 0x01000000, y = 0; the first byte is the most significant.
    MUHash h;
    // The key word is subtracted from the data word modulo 2^32, so the expected value relies on
    // unsigned wrap-around, as in 0 - c_mix[1].
    UInt32 a = 0x01000000u - MUHash::c_mix[0];
    UInt32 b = 0u - MUHash::c_mix[1];
    // Widening one factor first keeps all 64 bits of the product. The fold below needs the upper
    // ones: p = 0x80000000 gives 1 + 0x80000000 = 0x80000001.
    UInt64 p = UInt64(a) * b;
    EXPECT_EQ(h.universalHash("\x01", 1), UInt32((p >> 31) + p));
}

TEST(MUHash, TrailingZerosWithinAGroupHashEqually) {
    MUHash h;
    // Three bytes are padded with zeros to the group 0x61626300, 0. Lengths 4 to 8 supply those
    // same zeros themselves, so the hash cannot tell these inputs apart.
    UInt32 abc = h.universalHash("abc", 3);
    for (unsigned len = 4; len <= 8; len++)
        EXPECT_EQ(h.universalHash("abc\0\0\0\0\0", len), abc) << "length " << len;
    // A ninth byte starts a new group, which is mixed with other key words.
    EXPECT_NE(h.universalHash("abc\0\0\0\0\0\0", 9), abc);
}

TEST(MUHash, ScratchGrowsToExactlyTheWordCountAndIsReused) {
    struct Step { unsigned len; UInt32 capacity; };
    // Capacity is in 4-byte words, for the length rounded up to whole 8-byte groups and at least
    // one group: 20 bytes become 24, or 6 words, and 100 become 104, or 26. A later shorter input
    // leaves it as it is.
    const Step steps[] = {{0, 2}, {3, 2}, {20, 6}, {3, 6}, {24, 6}, {25, 8}, {100, 26}, {1, 26}};
    MUHash h;
    for (const Step& s : steps) {
        std::string in = pattern(s.len);
        UInt32 got = hashOf(h, in);
        EXPECT_EQ(h.scratchCapacity(), s.capacity) << "length " << s.len;
        // A stale longer input left in the reused array must not leak into the padding.
        MUHash fresh;
        EXPECT_EQ(got, hashOf(fresh, in)) << "length " << s.len;
    }
}

TEST(MUHash, OneByteRemixXorsIntoEveryKeyByte) {
    // With a single repeated byte each key word receives the same four bytes, so both byte orders
    // must give the same key.
    for (bool asStored : {false, true}) {
        MUHash h;
        h.re_mix("\xAB", 1, asStored);
        for (unsigned w = 0; w < MUHash::kKeyWords; w++)
            EXPECT_EQ(h.key()[w], MUHash::c_mix[w] ^ 0xABABABABu) << "word " << w;
    }
}

TEST(MUHash, RemixByteOrderAndRepetition) {
    struct Case { const char* name; std::string data; bool asStored; UInt32 word0, word1, word36; };
    // Key word n takes data bytes from 4n on, modulo the data length. For "abc", word 1 starts at
    // byte 4, which is b, giving bcab; word 36 starts at byte 144, which is a again, giving abca
    // like word 0.
    const Case cases[] = {
        {"big-endian", "\x01\x02\x03\x04", false, 0x01020304, 0x01020304, 0x01020304},
        {"stored little-endian", "\x01\x02\x03\x04", true, 0x04030201, 0x04030201, 0x04030201},
        // 3 bytes repeat across word boundaries: abca bcab ... the 148th byte is
        // byte 147 % 3 = 0 of the data.
        {"repeated from the start", "abc", false, 0x61626361, 0x62636162, 0x61626361},
        {"only 148 bytes used", std::string(148, '\x11') + "\xFF", false, 0x11111111, 0x11111111,
         0x11111111},
    };
    for (const Case& c : cases) {
        MUHash h;
        h.re_mix(c.data.data(), unsigned(c.data.size()), c.asStored);
        EXPECT_EQ(h.key()[0], MUHash::c_mix[0] ^ c.word0) << c.name;
        EXPECT_EQ(h.key()[1], MUHash::c_mix[1] ^ c.word1) << c.name;
        EXPECT_EQ(h.key()[36], MUHash::c_mix[36] ^ c.word36) << c.name;
    }
}

TEST(MUHash, MixedKeyValuesNeverChange) {
    const std::string seed = "policy-seed";
    const std::string in = pattern(100);
    MUHash h;
    // set_mix starts over from c_mix, so the second call below does not build on the first. The
    // 11-byte seed is no multiple of 4 and therefore lands differently in successive words.
    h.set_mix(seed.data(), unsigned(seed.size()), false);
    EXPECT_EQ(hashOf(h, in), 0x92bf4e68u);
    h.set_mix(seed.data(), unsigned(seed.size()), true);
    EXPECT_EQ(hashOf(h, in), 0x2849989eu);
}

TEST(MUHash, SetMixWithoutDataRestoresTheBuiltInKey) {
    MUHash h;
    h.re_mix("some data", 9, false);
    h.re_mix("more", 4, true);
    // Without this check the comparison after set_mix would also hold if neither re_mix call had
    // changed the key.
    ASSERT_NE(memcmp(h.key(), MUHash::c_mix, sizeof MUHash::c_mix), 0);
    h.set_mix(nullptr, 0, true);
    EXPECT_EQ(memcmp(h.key(), MUHash::c_mix, sizeof MUHash::c_mix), 0);

    // re_mix without data resets as well; set_mix with data starts from c_mix.
    h.re_mix("x", 1, false);
    // The null pointer alone decides: the length of 5 is not used to read anything.
    h.re_mix(nullptr, 5, false);
    EXPECT_EQ(memcmp(h.key(), MUHash::c_mix, sizeof MUHash::c_mix), 0);
    h.re_mix("x", 1, false);
    // The same byte twice shows where set_mix starts. Applied to the already mixed key, the two
    // XORs would cancel and word 0 would be plain c_mix[0].
    h.set_mix("x", 1, false);
    EXPECT_EQ(h.key()[0], MUHash::c_mix[0] ^ 0x78787878u);
}

// ---------------------------------------------------------------- SHA-256

TEST(Sha256, PublishedValues) {
    struct Case { const char* name; std::string data; const char* digest; };
    // The 56-byte message leaves no room in its block for the marker byte and the 8-byte length,
    // so padding runs into a second block. A million bytes are exactly 15625 blocks, so there the
    // padding gets a block of its own.
    const Case cases[] = {
        {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"two blocks of padding", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"a million a", std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& c : cases) {
        char out[32];
        sha256(c.data.data(), int(c.data.size()), out);
        EXPECT_EQ(hexOf(out, 32), c.digest) << c.name;
        MD_SHA256 md;
        md.digest(c.data.data(), int(c.data.size()), out);
        EXPECT_EQ(hexOf(out, 32), c.digest) << c.name << " through MD_SHA256";
    }
}

TEST(Sha256, PiecewiseUpdatesEqualOneShot) {
    // Pieces that straddle and exactly fill the 64-byte block in every way.
    const std::string data = pattern(300);
    char whole[32];
    sha256(data.data(), int(data.size()), whole);
    // 300 bytes are four blocks and 44 bytes. Pieces of 63 and 65 shift the block boundary a
    // little with each update, while 64 and 128 keep to it.
    for (int piece : {1, 3, 55, 56, 63, 64, 65, 127, 128, 299}) {
        SHA256_context ctx;
        sha256_init(&ctx);
        for (size_t at = 0; at < data.size(); at += piece) {
            // The last piece may be shorter: after four pieces of 64 only 44 bytes are left.
            int n = int(std::min(data.size() - at, size_t(piece)));
            sha256_update(&ctx, data.data() + at, n);
            sha256_update(&ctx, data.data() + at, 0);  // empty updates change nothing
        }
        // The context counts the message bytes taken in so far, whatever the piece size; the empty
        // updates add nothing.
        EXPECT_EQ(ctx.count, 300);
        char out[32];
        sha256_final(&ctx, out);
        EXPECT_EQ(hexOf(out, 32), hexOf(whole, 32)) << "pieces of " << piece;
    }
}

TEST(Sha256, BadLengthsAreIgnored) {
    // A negative length and a null pointer with a positive length must both leave the context as
    // sha256_init made it, so the result is the digest of the empty message.
    SHA256_context ctx;
    sha256_init(&ctx);
    sha256_update(&ctx, "abc", -1);
    sha256_update(&ctx, nullptr, 10);
    char out[32];
    sha256_final(&ctx, out);
    EXPECT_EQ(hexOf(out, 32), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// ---------------------------------------------------------------- HMAC

TEST(Hmac, Rfc4231Vectors) {
    const std::string longKey(131, '\xaa');
    struct Case { const char* name; std::string key, data; const char* mac; };
    const Case cases[] = {
        {"1", std::string(20, '\x0b'), "Hi There",
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"2 short key", "Jefe", "what do ya want for nothing?",
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {"3", std::string(20, '\xaa'), std::string(50, '\xdd'),
         "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {"4", bytesOf("0102030405060708090a0b0c0d0e0f10111213141516171819"), std::string(50, '\xcd'),
         "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
        // Test case 5 publishes only the first 128 bits.
        {"5 truncated", std::string(20, '\x0c'), "Test With Truncation", "a3b6167473100ee06e0c796c2955552b"},
        {"6 key longer than a block", longKey, "Test Using Larger Than Block-Size Key - Hash Key First",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {"7 key and data longer than a block", longKey,
         "This is a test using a larger than block-size key and a larger than block-size data. The "
         "key needs to be hashed before being used by the HMAC algorithm.",
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
    };
    for (const Case& c : cases) {
        MD_SHA256 md;
        char out[32];
        md.hmac(c.key.data(), int(c.key.size()), c.data.data(), int(c.data.size()), out);
        // Only as many digits are compared as the table gives: 32 for the truncated case, 64 for
        // the others.
        std::string want = c.mac;
        EXPECT_EQ(hexOf(out, 32).substr(0, want.size()), want) << "test case " << c.name;
    }
}

TEST(Hmac, KeysLongerThanTheBlockAreDigestedFirst) {
    MD_SHA256 md;
    const std::string data = "message";
    // HMAC replaces a key longer than the 64-byte block by its digest. So 65 and 200 must give the
    // same MAC as the digest used as key, and 64 must not.
    for (size_t keyLen : {64, 65, 200}) {
        std::string key = pattern(keyLen);
        char keyDigest[32], direct[32], viaDigest[32];
        sha256(key.data(), int(key.size()), keyDigest);
        md.hmac(key.data(), int(keyLen), data.data(), int(data.size()), direct);
        md.hmac(keyDigest, 32, data.data(), int(data.size()), viaDigest);
        // A key of exactly the block size is used as it is.
        EXPECT_EQ(memcmp(direct, viaDigest, 32) == 0, keyLen > 64) << "key of " << keyLen;
    }
}

TEST(Hmac, WritesExactlyTheDigestSize) {
    MD_SHA256 md;
    char out[40];
    // The 8 bytes after the digest act as a guard area. 0x5A is positive as a char, so the
    // comparison with the int below holds whether or not char is signed.
    memset(out, 0x5A, sizeof out);
    md.hmac("k", 1, "d", 1, out);
    for (int i = 32; i < 40; i++) EXPECT_EQ(out[i], 0x5A) << "byte " << i;
    // An empty key and empty data are valid input.
    md.hmac(nullptr, 0, nullptr, 0, out);
    EXPECT_EQ(hexOf(out, 32), "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
}

TEST(Hmac, DigestInterfaceNamesAndSizes) {
    MD_SHA256 md;
    MD_generic& g = md;
    EXPECT_STREQ(g.name(), "pelvo/SHA256");
    // The qualified name bypasses virtual dispatch and reaches the base version, while the call
    // above goes through the reference to the derived one.
    EXPECT_STREQ(g.MD_generic::name(), "pelvo/MD_generic");
    EXPECT_EQ(g.blocksize(), 64);
    EXPECT_EQ(g.digestsize(), 32);
}
