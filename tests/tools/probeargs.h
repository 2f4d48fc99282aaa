// Strict argument parsing shared by the test probes: the whole text must be
// the number (optional sign, base 10 or 0x hexadecimal), or hex byte pairs.
// False on anything else, so a probe can answer bad usage with exit 2.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace probeargs {

// The base of a number text: 16 after an optional sign and "0x", else 10
// (a leading 0 is no octal); 0 when the text does not begin like a number
// (blanks, which strtoll would skip, or a sign that is not allowed).
inline int numberBase(const char* text, bool signAllowed) {
    const char* p = text;
    if (*p == '+' || *p == '-') {
        if (!signAllowed) return 0;
        p++;
    }
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) return 16;
    return *p >= '0' && *p <= '9' ? 10 : 0;
}

inline bool parseInt64(const char* text, int64_t* out) {
    if (!text || !*text) return false;
    const int base = numberBase(text, true);
    if (!base) return false;
    errno = 0;
    char* end = nullptr;
    long long v = strtoll(text, &end, base);
    if (errno || *end || end == text) return false;
    *out = v;
    return true;
}

inline bool parseUInt64(const char* text, uint64_t* out) {
    if (!text || !*text || *text == '-') return false;
    const int base = numberBase(text, false);
    if (!base) return false;
    errno = 0;
    char* end = nullptr;
    unsigned long long v = strtoull(text, &end, base);
    if (errno || *end || end == text) return false;
    *out = v;
    return true;
}

inline bool parseInt32(const char* text, int* out) {
    int64_t v = 0;
    if (!parseInt64(text, &v) || v < INT32_MIN || v > INT32_MAX) return false;
    *out = int(v);
    return true;
}

// Hex pairs of either case, appended as bytes.
inline bool parseHexBytes(const char* text, std::string* out) {
    auto nibble = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    size_t len = strlen(text);
    if (len % 2) return false;
    for (size_t i = 0; i < len; i += 2) {
        int hi = nibble(text[i]), lo = nibble(text[i + 1]);
        if (hi < 0 || lo < 0) return false;
        *out += char(hi * 16 + lo);
    }
    return true;
}

}  // namespace probeargs
