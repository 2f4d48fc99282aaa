// ctest-label: rt.num
// ucString: trim, hash and the LIKE matcher. The matcher is checked against
// the plain backtracking definition kept here (every pattern of up to four
// tokens and random longer ones, with '%', '_', escapes and multi-byte
// characters), against sqlite3's LIKE on valid UTF-8, and for time on
// adversarial patterns over 4 KiB names.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "pc/fc/ucstring.h"
#include "tests/sanitizer_build.h"

namespace {

// ---- the reference: the definition, step by step, with its backtracking ----

int refSpan(unsigned char b) { return b < 0xC0 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : b < 0xF8 ? 4 : b < 0xFC ? 5 : 6; }

// Walks text and pattern together and recurses only after a run of many, once for each place where
// the rest could start. This follows the rules directly but can take exponential time, so it suits
// short inputs. With el 0 there is no escape and esc is not read.
int refMatch(const unsigned char* t, int tl, const unsigned char* p, int pl, unsigned char many,
             unsigned char one, const unsigned char* esc, int el) {
    int ti = 0, pi = 0;
    auto escapeAt = [&](const unsigned char* q, int left) { return el > 0 && left >= el && memcmp(q, esc, size_t(el)) == 0; };
    while (pi < pl) {
        // The escape is tested before the wildcards, so a '%' or '_' chosen as the escape loses
        // its wildcard meaning here: with '%' as escape, "a%%" matches just "a%".
        if (escapeAt(p + pi, pl - pi)) {
            pi += el;
            // A pattern that ends in a bare escape matches nothing, not even a text that ends in
            // that character.
            if (pi == pl) return 0;
            // The escape covers one byte. The remaining bytes of an escaped multi-byte character
            // are compared as ordinary bytes in the next rounds.
            if (ti >= tl || t[ti] != p[pi]) return 0;
            ti++, pi++;
        } else if (p[pi] == many) {
            // A final many takes whatever text is left, including none.
            if (pi == pl - 1) return 1;
            while (pi < pl && p[pi] == many) pi++;
            if (pi == pl) return 1;
            // The rest r is not empty and does not begin with many, so it needs at least one byte
            // of text.
            const unsigned char* r = p + pi;
            int rl = pl - pi;
            int n;
            // When the rest starts with one, no particular first byte can be demanded and each
            // position has to be tried.
            bool anyByte = false;
            if (escapeAt(r, rl)) {
                if (rl == el) return 0;
                // The byte to look for is the one behind the escape, taken literally even if it is
                // a wildcard.
                n = r[el];
            } else {
                n = r[0];
                anyByte = r[0] == one;
            }
            // The start moves by bytes, not characters. For "%__" on E2 82 AC, starting at E2 lets
            // the first '_' take all three bytes and fails, but starting at 82 gives each '_' one
            // byte and matches.
            for (int i = ti; i < tl; i++)
                if ((t[i] == n || anyByte) && refMatch(t + i, tl - i, r, rl, many, one, esc, el)) return 1;
            return 0;
        } else if (p[pi] == one) {
            if (ti >= tl) return 0;
            // The lead byte alone decides how many bytes one takes; a stray continuation byte
            // counts as a character of length 1.
            int span = refSpan(t[ti]);
            // A character cut off by the end of the text does not match: E2 announces three bytes,
            // so E2 82 fails.
            if (span > tl - ti) return 0;
            ti += span, pi++;
        } else {
            if (ti >= tl || t[ti] != p[pi]) return 0;
            ti++, pi++;
        }
    }
    // The pattern is used up, so the match holds only if the text is too.
    return ti == tl;
}

int reference(const std::string& text, const std::string& pattern, const char* escape) {
    // Only the first character of the escape text counts, with all its bytes: "\xC3\xA9" gives 2.
    // Null and empty both give 0, meaning no escape.
    int el = escape && *escape ? refSpan((unsigned char)*escape) : 0;
    return refMatch(reinterpret_cast<const unsigned char*>(text.data()), int(text.size()),
                    reinterpret_cast<const unsigned char*>(pattern.data()), int(pattern.size()), '%', '_',
                    reinterpret_cast<const unsigned char*>(escape), el);
}

// Takes the same arguments and wildcards as reference(), so the two results can be compared
// directly.
int like(const std::string& text, const std::string& pattern, const char* escape) {
    return ucString::wcMatchL(text.data(), int(text.size()), pattern.data(), int(pattern.size()), '%', '_', escape);
}

// Makes failure messages readable: bytes outside printable ASCII appear as \xNN, so broken UTF-8
// in a pattern or text can be told apart.
std::string printable(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        char hex[8];
        if (c >= 0x20 && c < 0x7F) out += char(c);
        else snprintf(hex, sizeof hex, "\\x%02X", c), out += hex;
    }
    return out;
}

// ---- the definition's own examples and edge cases ----

TEST(Like, DefinitionCases) {
    struct Case { const char* name; std::string pattern, text; const char* escape; int match; };
    const Case cases[] = {
        {"trailing %", "a%", "abc", nullptr, 1},
        {"_ takes a two-byte character", "a_c", "a\xC3\xA9" "c", nullptr, 1},
        {"% then a last byte that differs", "%b", "abc", nullptr, 0},
        {"escaped %", "a\\%", "a%", "\\", 1},
        {"escaped % does not match more", "a\\%", "a%x", "\\", 0},
        {"escaped escape", "a\\\\b", "a\\b", "\\", 1},
        {"pattern ending with the escape", "a\\", "a", "\\", 0},
        {"pattern ending with the escape, text has it", "a\\", "a\\", "\\", 0},
        {"% then the lone escape", "a%\\", "a\\", "\\", 0},
        {"empty pattern, empty text", "", "", nullptr, 1},
        {"empty pattern, some text", "", "a", nullptr, 0},
        {"% matches the empty text", "%", "", nullptr, 1},
        {"%% counts as one", "%%", "", nullptr, 1},
        {"% then more needs text", "%a", "", nullptr, 0},
        {"consecutive % inside", "a%%%b", "axxb", nullptr, 1},
        {"_ on empty text", "_", "", nullptr, 0},
        {"_ over a character that runs past the text", "_", "\xE2\x82", nullptr, 0},
        {"_ over a stray continuation byte", "_", "\x82", nullptr, 1},
        {"__ over a three-byte character: no", "__", "\xE2\x82\xAC", nullptr, 0},
        // After '%' the retry steps over bytes, so '_' may start inside a character.
        {"%__ retries at continuation bytes", "%__", "\xE2\x82\xAC", nullptr, 1},
        {"escape inside a % group's rest", "%\\%", "ab%", "\\", 1},
        {"escape right after % needs the escaped byte", "%\\%", "abc", "\\", 0},
        {"escaped _ is a plain byte", "a\\_", "a_", "\\", 1},
        {"escaped _ is not a wildcard", "a\\_", "ab", "\\", 0},
        {"escape of an ordinary byte", "\\a", "a", "\\", 1},
        {"multi-byte escape character", "a\xC3\xA9%", "a%", "\xC3\xA9", 1},
        {"the escape escapes a single byte", "\\\xC3\xA9", "\xC3\xA9", "\\", 1},
        {"% as the escape character", "a%%", "a%", "%", 1},
        {"% as the escape character: no wildcard left", "a%%", "a%x", "%", 0},
        {"_ as the escape character", "__x", "_x", "_", 1},
        {"case-sensitive", "abc", "ABC", nullptr, 0},
        {"an empty escape text means none", "a\\", "a\\", "", 1},
        {"middle segments take the first place that ends earliest", "%a_c%", "xa\xC3\xA9" "c", nullptr, 1},
    };
    // Each case is also run through the reference, so the definition that the generated tests rely
    // on is itself held to these hand-written results.
    for (const Case& c : cases) {
        EXPECT_EQ(like(c.text, c.pattern, c.escape), c.match) << c.name;
        EXPECT_EQ(reference(c.text, c.pattern, c.escape), c.match) << "reference: " << c.name;
    }
    // Null text and null pattern behave as empty ones: null matches null and "%", but "a" does not
    // match a null pattern.
    EXPECT_EQ(ucString::wcMatch(nullptr, nullptr, '%', '_', nullptr), 1);
    EXPECT_EQ(ucString::wcMatch(nullptr, "%", '%', '_', nullptr), 1);
    EXPECT_EQ(ucString::wcMatch("a", nullptr, '%', '_', nullptr), 0);
    EXPECT_EQ(ucString::wcMatch("abc", "a*c", '*', '?', nullptr), 1);  // other wildcard bytes
    // With '*' and '?' as wildcards, '%' is an ordinary byte and matches itself.
    EXPECT_EQ(ucString::wcMatch("a%c", "a%c", '*', '?', nullptr), 1);
}

// ---- generated patterns against the reference ----

const char* const kEscapes[] = {nullptr, "\\", "%", "_", "a", "\xC3\xA9"};

// Every concatenation of up to maxTokens tokens.
std::vector<std::string> allStrings(const std::vector<std::string>& tokens, int maxTokens) {
    std::vector<std::string> out = {""};
    // The strings from index from up to to are those of the previous length; each round appends
    // every token to them. Indices are used because push_back may move the vector's storage.
    for (size_t len = 0, from = 0; len < size_t(maxTokens); len++) {
        size_t to = out.size();
        for (size_t i = from; i < to; i++)
            for (const std::string& t : tokens) out.push_back(out[i] + t);
        from = to;
    }
    return out;
}

// A text the pattern can match: '%' becomes up to two random tokens, '_' one,
// an escaped byte (with escape '\\') and any other byte itself.
std::string fittingText(const std::string& pattern, const std::vector<std::string>& tokens, bool escaped,
                        std::mt19937& rng) {
    std::string t;
    for (size_t i = 0; i < pattern.size(); i++) {
        char c = pattern[i];
        // An escaped byte is copied without its escape. An escape at the very end has nothing
        // behind it and is copied as itself.
        if (escaped && c == '\\' && i + 1 < pattern.size()) t += pattern[++i];
        else if (c == '%') for (int k = int(rng() % 3); k > 0; k--) t += tokens[rng() % tokens.size()];
        else if (c == '_') t += tokens[rng() % tokens.size()];
        else t += c;
    }
    return t;
}

TEST(Like, AgreesWithTheDefinitionOnAllShortPatterns) {
    // Tokens that meet every rule: wildcards, the escape candidates, a
    // two-byte character and its bytes on their own.
    const std::vector<std::string> patTokens = {"a", "%", "_", "\\", "\xC3", "\xA9", "\xC3\xA9"};
    const std::vector<std::string> textTokens = {"a", "\\", "%", "_", "\xC3", "\xA9", "\xE2\x82\xAC"};
    // Seven tokens give 1 + 7 + 49 + 343 + 2401 = 2801 patterns and 400 texts, with some repeats
    // because C3 followed by A9 equals the two-byte token. Four escapes make 4481600 comparisons.
    const std::vector<std::string> patterns = allStrings(patTokens, 4), texts = allStrings(textTokens, 3);
    long compared = 0;
    // The cast gives the braced list a single element type; a bare nullptr beside string literals
    // would not compile.
    for (const char* escape : {static_cast<const char*>(nullptr), "\\", "%", "\xC3\xA9"})
        for (const std::string& p : patterns)
            for (const std::string& t : texts) {
                int expect = reference(t, p, escape), got = like(t, p, escape);
                ASSERT_EQ(got, expect) << "pattern '" << printable(p) << "' text '" << printable(t)
                                       << "' escape '" << (escape ? printable(escape) : "none") << "'";
                compared++;
            }
    // Guards against token lists or lengths being cut so far that the test no longer covers much.
    EXPECT_GT(compared, 1000000);
}

TEST(Like, AgreesWithTheDefinitionOnRandomLongerPatterns) {
    // Repeated entries are weights: '%' is drawn three times as often as a single-entry token and
    // '_' twice as often.
    const std::vector<std::string> patTokens = {"a", "b", "%", "%", "_", "_", "\\", "%", "\xC3\xA9", "\xE2\x82\xAC",
                                                "\xA9", "\xF0\x9F\x98\x80", "\xE2"};
    const std::vector<std::string> textTokens = {"a", "b", "b", "\\", "%", "_", "\xC3\xA9", "\xE2\x82\xAC", "\xA9",
                                                 "\xF0\x9F\x98\x80", "\xE2", "\x82"};
    std::mt19937 rng(17);
    for (int round = 0; round < 200000; round++) {
        std::string p, t;
        for (int k = int(rng() % 9); k > 0; k--) p += patTokens[rng() % patTokens.size()];
        for (int k = int(rng() % 12); k > 0; k--) t += textTokens[rng() % textTokens.size()];
        // Half of the texts are built to fit the pattern, so that matches are common.
        if (round % 2) t = fittingText(p, textTokens, false, rng);
        // The escape is drawn after the text was fitted without one, so a fitted text need not
        // match; the reference settles the expected result. The 6 must equal the number of entries
        // in kEscapes.
        const char* escape = kEscapes[rng() % 6];
        int expect = reference(t, p, escape), got = like(t, p, escape);
        ASSERT_EQ(got, expect) << "pattern '" << printable(p) << "' text '" << printable(t) << "' escape '"
                               << (escape ? printable(escape) : "none") << "'";
    }
}

// ---- sqlite3's LIKE on valid UTF-8 ----

std::string hexOf(const std::string& s) {
    std::string out;
    char b[4];
    for (unsigned char c : s) snprintf(b, sizeof b, "%02X", c), out += b;
    return out;
}

// Only here can the two differ on valid UTF-8: after a '%' the definition
// retries at every byte, so a '_' right after it may start inside a
// multi-byte character ('%__' matches the one character U+20AC), where
// sqlite steps over whole characters.
bool retriesInsideCharacters(const std::string& pattern, const std::string& text, bool escaped) {
    bool multiByte = false;
    for (unsigned char c : text) multiByte |= c >= 0x80;
    // In a pure ASCII text each byte is a whole character, so stepping by bytes and by characters
    // is the same.
    if (!multiByte) return false;
    for (size_t i = 0; i + 1 < pattern.size(); i++) {
        // Skips the escape together with the byte behind it, so that an escaped '%' followed by
        // '_' is not taken for the wildcard pair.
        if (escaped && pattern[i] == '\\') {
            i++;
            continue;
        }
        if (pattern[i] == '%' && pattern[i + 1] == '_') return true;
    }
    return false;
}

TEST(Like, AgreesWithSqliteOnValidUtf8) {
    if (system("sqlite3 -version > /dev/null 2>&1") != 0) GTEST_SKIP() << "sqlite3 is not installed";
    // Tokens that begin with a backslash are used only in cases with an escape. The extra "%_"
    // makes the known difference come up more often.
    const std::vector<std::string> patTokens = {"a", "b", "%", "%", "_", "_", "\xC3\xA9", "\xE2\x82\xAC",
                                                "\xF0\x9F\x98\x80", "\\%", "\\_", "\\\\", "\\a", "\\\xC3\xA9", "%_"};
    const std::vector<std::string> textTokens = {"a", "b", "%", "_", "\\", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"};
    struct Case { std::string pattern, text; bool escaped; };
    // The known difference first: one three-byte character against '%__'.
    std::vector<Case> cases = {{"%__", "\xE2\x82\xAC", false}, {"%__", "\xE2\x82\xAC", true}};
    std::mt19937 rng(23);
    for (int round = 0; round < 6000; round++) {
        Case c;
        // Escaped cases alternate by 2 and fitted texts by 3, so both kinds of text occur with and
        // without an escape.
        c.escaped = round % 2;
        for (int k = int(rng() % 7); k > 0; k--) {
            const std::string& tok = patTokens[rng() % patTokens.size()];
            // Without an escape clause such a token is dropped, which just makes the pattern
            // shorter.
            if (!c.escaped && tok[0] == '\\') continue;
            c.pattern += tok;
        }
        if (round % 3 == 0) {
            c.text = fittingText(c.pattern, textTokens, c.escaped, rng);
        } else {
            for (int k = int(rng() % 7); k > 0; k--) c.text += textTokens[rng() % textTokens.size()];
        }
        cases.push_back(c);
    }
    char sqlPath[] = "/tmp/like_sqlite_XXXXXX";
    int fd = mkstemp(sqlPath);
    ASSERT_GE(fd, 0);
    FILE* sql = fdopen(fd, "w");
    // sqlite's LIKE ignores ASCII case by default, while ucString's matcher tells "abc" from
    // "ABC".
    fprintf(sql, "PRAGMA case_sensitive_like=1;\n");
    for (const Case& c : cases)
        fprintf(sql, "SELECT CAST(X'%s' AS TEXT) LIKE CAST(X'%s' AS TEXT)%s;\n", hexOf(c.text).c_str(),
                hexOf(c.pattern).c_str(), c.escaped ? " ESCAPE '\\'" : "");
    // Closing flushes the statements to disk and must come before the shell opens the file; it
    // also closes fd, which the stream took over.
    fclose(sql);
    std::string command = std::string("sqlite3 -batch :memory: < ") + sqlPath;
    FILE* results = popen(command.c_str(), "r");
    ASSERT_NE(results, nullptr);
    int agreed = 0, divergent = 0;
    char line[16];
    // sqlite3 prints one line per SELECT, in the order of the statements, so the n-th line belongs
    // to the n-th case. A missing line would shift nothing but ends the test.
    for (const Case& c : cases) {
        ASSERT_NE(fgets(line, sizeof line, results), nullptr) << "sqlite3 stopped early";
        int theirs = atoi(line), ours = like(c.text, c.pattern, c.escaped ? "\\" : nullptr);
        // A difference is tolerated only where '%' is directly followed by '_' and the text has
        // multi-byte characters, and only if ucString matches and sqlite does not.
        if (theirs != ours && retriesInsideCharacters(c.pattern, c.text, c.escaped)) {
            EXPECT_EQ(ours, 1) << "only the byte-wise retry may match more";
            divergent++;
            continue;
        }
        ASSERT_EQ(ours, theirs) << "pattern '" << printable(c.pattern) << "' text '" << printable(c.text)
                                << "'" << (c.escaped ? " escape '\\'" : "");
        agreed++;
    }
    pclose(results);
    unlink(sqlPath);
    // Of 6002 cases more than 5000 must really agree, so the tolerated difference cannot swallow
    // the test. The two divergent ones are guaranteed by the "%__" cases at the front of the list.
    EXPECT_GT(agreed, 5000);
    EXPECT_GE(divergent, 2);
    RecordProperty("divergent", divergent);
}

// ---- adversarial patterns on long names ----

TEST(Like, AdversarialPatternsOnLongNamesAreFast) {
#ifdef ZELT_TEST_TSAN
    GTEST_SKIP() << "a time bound on single-threaded matching; ThreadSanitizer's slowdown breaks it";
#endif
    const std::string as(4096, 'a');
    // Two bytes per character fill 4096 bytes with 2048 characters.
    std::string accents;
    while (accents.size() < 4096) accents += "\xC3\xA9";
    std::string manyA, manyOne, escapes;
    // 300 groups each: "%a" to be placed among 4096 equal letters, "%_" with no fixed byte to
    // search for, and "%\a", where the literal has to be found through its escape.
    for (int i = 0; i < 300; i++) manyA += "%a", manyOne += "%_", escapes += "%\\a";
    struct Case { const char* name; std::string text, pattern; const char* escape; int match; };
    // Most of these fail at the very end, after nearly every placement has looked promising. In
    // the case that fits, 2000 '_' take 2000 of the 2048 two-byte characters and '%' covers the
    // other 48.
    const Case cases[] = {
        {"many % groups, no match at the end", as, manyA + "%b", nullptr, 0},
        {"many % groups, match", as, manyA + "%", nullptr, 1},
        {"many %_ groups on two-byte characters", accents, manyOne + "x", nullptr, 0},
        {"a long segment that almost fits everywhere", as, std::string("%").append(200, 'a').append("b%"), nullptr, 0},
        {"a long last segment of wildcards", as, std::string("%").append(2000, '_').append("b"), nullptr, 0},
        {"a long last segment of wildcards that fits", accents, std::string("%").append(2000, '_'), nullptr, 1},
        {"escaped groups", as, escapes + "%\\b", "\\", 0},
        {"alternating", as, std::string(1000, '%') + std::string(1000, '_') + "%", nullptr, 1},
    };
    auto start = std::chrono::steady_clock::now();
    for (int repeat = 0; repeat < 5; repeat++)
        for (const Case& c : cases) ASSERT_EQ(like(c.text, c.pattern, c.escape), c.match) << c.name;
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The backtracking definition would not finish these in a lifetime; the
    // bound leaves room for sanitizer builds.
    EXPECT_LT(seconds, 5.0);

    // The same shapes, small enough for the reference.
    const std::string shortA(24, 'a');
    // The small sizes keep backtracking affordable: five "%a" groups can be placed on 24 letters
    // in 42504 ways. The tail "%b" never matches, so the reference has to try them all.
    for (int groups = 1; groups <= 5; groups++) {
        std::string p;
        for (int g = 0; g < groups; g++) p += "%a";
        for (const std::string& tail : {std::string("%b"), std::string("%"), std::string("a"), std::string("_")})
            EXPECT_EQ(like(shortA, p + tail, nullptr), reference(shortA, p + tail, nullptr)) << p + tail;
    }
}

// ---- trim and hash ----

TEST(UcString, Trim) {
    struct Case { const char* name; std::string text; int type; char c; std::string rest; int moved; };
    // Types 0, 1 and 2 strip leading, trailing and both ends. The text itself is not changed: trim
    // moves the cursor past the leading characters and returns the remaining length, so "xxaxbxx"
    // with type 2 gives a move of 2 and length 3. Characters inside, like the x in "axb", stay.
    const Case cases[] = {
        {"blanks, trailing", "   ", 1, ' ', "", 0},
        {"all x, leading", "xx", 0, 'x', "", 2},
        {"both ends", "xxaxbxx", 2, 'x', "axb", 2},
        {"leading keeps the end", "xxaxx", 0, 'x', "axx", 2},
        {"trailing keeps the start", "xxaxx", 1, 'x', "xxa", 0},
        {"nothing to remove", "abc", 2, 'x', "abc", 0},
        {"empty", "", 2, 'x', "", 0},
    };
    for (const Case& c : cases) {
        const char* cursor = c.text.data();
        int n = ucString::trim(&cursor, int(c.text.size()), ucString::TrimType(c.type), c.c);
        EXPECT_EQ(std::string(cursor, size_t(n)), c.rest) << c.name;
        // Trailing removal must show in the length alone; the cursor stays at the start even if
        // everything is removed.
        EXPECT_EQ(cursor - c.text.data(), c.moved) << c.name;
    }
}

TEST(UcString, Hash) {
    struct Case { std::string key; unsigned buckets; unsigned bucket; };
    const Case cases[] = {
        {"", 1, 0},
        {"", 1000, 0},
        {"a", 100, 94},                       // k = 97
        {"a", 1, 0},
        {"ab", 1000, 587},                    // k = 97 * 256 + 98
        {"abc", 1000, 616},                   // k = 0x616263
        {"abcd", 1000, 666},                  // the last four bytes, little-endian
        {"xyzabcd", 1000, 666},               // longer keys: only the last four bytes
        {"\xFF\xFF\xFF\xFF", 997, 197},
    };
    for (const Case& c : cases) {
        // The form with a length and the form for terminated strings must put a key into the same
        // bucket, or an entry stored through one could not be found through the other.
        EXPECT_EQ(ucString::hashL(c.key.data(), int(c.key.size()), c.buckets), c.bucket)
            << printable(c.key) << " into " << c.buckets;
        EXPECT_EQ(ucString::hash(c.key.c_str(), c.buckets), c.bucket) << printable(c.key);
    }
    // A null key, a zero length and zero buckets all give bucket 0; the last must not reach a
    // division by the bucket count.
    EXPECT_EQ(ucString::hash(nullptr, 50), 0u);
    EXPECT_EQ(ucString::hashL("abc", 0, 50), 0u);
    EXPECT_EQ(ucString::hashL("abc", 3, 0), 0u);
    std::mt19937 rng(4);
    for (int i = 0; i < 10000; i++) {
        // The count is at least 1, since no bucket number could be below 0 buckets.
        unsigned buckets = 1 + rng() % 100000;
        std::string key(size_t(rng() % 12), 'x');
        // Random bytes include zero, which would end a terminated string early, so only the form
        // with a length is used here.
        for (char& ch : key) ch = char(rng());
        ASSERT_LT(ucString::hashL(key.data(), int(key.size()), buckets), buckets);
    }
}

}  // namespace
