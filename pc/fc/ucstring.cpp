// ucString: trim, the LIKE matcher and the short-key hash. The matcher splits
// the pattern at its many-wildcard groups into segments, each matching
// deterministically from a text position; what follows a group only gains
// from an earlier position, so per inner segment only the placement that ends
// first counts. Same answers as plain backtracking, in O(text x pattern) steps.
#include "pc/fc/ucstring.h"

#include <cmath>
#include <cstring>

#include "classes/basic/zbasetypes.h"
#include "pc/fc/fcunicode.h"

int ucString::trim(const char** cursor, int len, TrimType type, char c) {
    const char* s = *cursor;
    int n = len < 0 ? 0 : len;
    if (type == trimLeading || type == trimBoth)
        while (n > 0 && *s == c) s++, n--;
    if (type == trimTrailing || type == trimBoth)
        while (n > 0 && s[n - 1] == c) n--;
    *cursor = s;
    return n;
}

namespace {

class WildcardMatcher {
public:
    WildcardMatcher(const char* text, int textLen, const char* pattern, int patLen, char many,
                    char one, const char* escape)
        : t(reinterpret_cast<const unsigned char*>(text)), tl(text && textLen > 0 ? textLen : 0),
          p(reinterpret_cast<const unsigned char*>(pattern)),
          pl(pattern && patLen > 0 ? patLen : 0), many((unsigned char)many),
          one((unsigned char)one), esc(reinterpret_cast<const unsigned char*>(escape)), el(0) {
        if (escape && *escape) {
            // Never read the escape past its terminator, even when its first
            // byte announces a longer character.
            int span = UTF8::charSpan(escape);
            while (el < span && escape[el]) el++;
        }
    }

    int run();

private:
    struct Segment {
        int from, to;           // pattern bytes, no many wildcard inside
        long minLen, maxLen;    // text bytes a match can span
    };

    bool escapeAt(int pos) const {
        return el > 0 && pl - pos >= el && memcmp(p + pos, esc, size_t(el)) == 0;
    }
    bool scanSegment(int from, Segment* seg) const;
    int matchAt(const Segment& seg, int at) const;
    int firstByte(const Segment& seg) const;
    int earliestEnd(const Segment& seg, int at) const;
    bool matchesToEnd(const Segment& seg, int at) const;

    const unsigned char* t;
    int tl;
    const unsigned char* p;
    int pl;
    unsigned char many, one;
    const unsigned char* esc;
    int el;
};

// The segment starting at from: up to the next many wildcard or the end.
// False when it ends with an escape character that escapes nothing: such a
// pattern can never be matched to its end.
bool WildcardMatcher::scanSegment(int from, Segment* seg) const {
    seg->from = from;
    seg->minLen = seg->maxLen = 0;
    int pos = from;
    while (pos < pl) {
        if (escapeAt(pos)) {
            if (pos + el == pl) return false;
            pos += el + 1;
            seg->minLen++, seg->maxLen++;
        } else if (p[pos] == many) {
            break;
        } else if (p[pos] == one) {
            pos++;
            seg->minLen += 1, seg->maxLen += 6;  // the longest character span
        } else {
            pos++;
            seg->minLen++, seg->maxLen++;
        }
    }
    seg->to = pos;
    return true;
}

// The text position after the segment matched at at, or -1.
int WildcardMatcher::matchAt(const Segment& seg, int at) const {
    int pos = seg.from;
    while (pos < seg.to) {
        if (escapeAt(pos)) {
            pos += el;
            if (at >= tl || t[at] != p[pos]) return -1;
            pos++, at++;
        } else if (p[pos] == one) {
            if (at >= tl) return -1;
            int span = UTF8::charSpan(reinterpret_cast<const char*>(t + at));
            if (span > tl - at) return -1;
            pos++, at += span;
        } else {
            if (at >= tl || t[at] != p[pos]) return -1;
            pos++, at++;
        }
    }
    return at;
}

// The literal byte a segment starts with, or -1 when it starts with the one
// wildcard (which may start anywhere).
int WildcardMatcher::firstByte(const Segment& seg) const {
    if (escapeAt(seg.from)) return p[seg.from + el];
    if (p[seg.from] == one) return -1;
    return p[seg.from];
}

// The smallest end over all placements of an inner segment at or after at.
int WildcardMatcher::earliestEnd(const Segment& seg, int at) const {
    const int first = firstByte(seg);
    int best = -1;
    for (long s = at; s + seg.minLen <= tl; s++) {
        if (best >= 0 && s + seg.minLen >= best) break;  // cannot end earlier
        if (first >= 0) {
            const void* hit = memchr(t + s, first, size_t(tl - s));
            if (!hit) break;
            s = static_cast<const unsigned char*>(hit) - t;
            if (s + seg.minLen > tl || (best >= 0 && s + seg.minLen >= best)) break;
        }
        int e = matchAt(seg, int(s));
        if (e >= 0 && (best < 0 || e < best)) best = e;
    }
    return best;
}

// Whether the last segment, placed at or after at, can end exactly at the
// end of the text: only starts within its span range can.
bool WildcardMatcher::matchesToEnd(const Segment& seg, int at) const {
    long lo = tl - seg.maxLen, hi = tl - seg.minLen;
    if (lo < at) lo = at;
    for (long s = lo; s <= hi; s++)
        if (matchAt(seg, int(s)) == tl) return true;
    return false;
}

int WildcardMatcher::run() {
    Segment seg;
    if (!scanSegment(0, &seg)) return 0;
    int at = matchAt(seg, 0);
    if (seg.to == pl) return at == tl;  // no wildcard group: all of it anchored
    if (at < 0) return 0;
    int pos = seg.to;
    for (;;) {
        while (pos < pl && p[pos] == many) pos++;  // a group counts as one
        if (pos == pl) return 1;
        if (!scanSegment(pos, &seg)) return 0;
        if (seg.to == pl) return matchesToEnd(seg, at);
        at = earliestEnd(seg, at);
        if (at < 0) return 0;
        pos = seg.to;
    }
}

}  // namespace

int ucString::wcMatchL(const char* text, int textLen, const char* pattern, int patLen, char many,
                       char one, const char* escape) {
    return WildcardMatcher(text, textLen, pattern, patLen, many, one, escape).run();
}

int ucString::wcMatch(const char* text, const char* pattern, char many, char one,
                      const char* escape) {
    return wcMatchL(text, text ? int(strlen(text)) : 0, pattern, pattern ? int(strlen(pattern)) : 0,
                    many, one, escape);
}

unsigned ucString::hashL(const char* key, int len, unsigned buckets) {
    const unsigned char* b = reinterpret_cast<const unsigned char*>(key);
    double k = 0;
    if (!key || len <= 0) k = 0;
    else if (len == 1) k = b[0];
    else if (len == 2) k = b[0] * 256.0 + b[1];
    else if (len == 3) k = b[0] * 65536.0 + b[1] * 256.0 + b[2];
    else k = double(UInt32(b[len - 4]) | UInt32(b[len - 3]) << 8 | UInt32(b[len - 2]) << 16 |
                    UInt32(b[len - 1]) << 24);
    double x = k * 0.618034;
    double frac = x - std::floor(x);
    unsigned r = unsigned(buckets * frac);
    return (buckets && r >= buckets) ? buckets - 1 : r;
}

unsigned ucString::hash(const char* key, unsigned buckets) {
    return hashL(key, key ? int(strlen(key)) : 0, buckets);
}
