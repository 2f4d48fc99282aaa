// ucString: static helpers over byte texts given as pointer and length:
// trimming a repeated byte, the wildcard matcher behind SQL LIKE (bytes
// compared exactly; only the one-character wildcard knows UTF-8) and the
// multiplicative hash of short keys. No state; runs per file, allocates nothing.
#pragma once

class ucString {
public:
    enum TrimType { trimLeading = 0, trimTrailing = 1, trimBoth = 2 };

    // Removes repetitions of c at the start (*cursor moves past them) and/or
    // the end; returns the remaining length.
    static int trim(const char** cursor, int len, TrimType type, char c);

    // 1 when the whole text matches the pattern, else 0. many and one are the
    // wildcards ('%' and '_' for LIKE); escape is a NUL-terminated UTF-8
    // character or null (an empty text counts as none). A pattern that ends
    // with the escape character matches nothing.
    static int wcMatchL(const char* text, int textLen, const char* pattern, int patLen, char many,
                        char one, const char* escape);
    // The same for NUL-terminated texts; null counts as empty.
    static int wcMatch(const char* text, const char* pattern, char many, char one,
                       const char* escape);

    // A bucket number in [0, buckets) from the first three bytes of a short
    // key, else from its last four bytes read little-endian.
    static unsigned hashL(const char* key, int len, unsigned buckets);
    static unsigned hash(const char* key, unsigned buckets);
};
