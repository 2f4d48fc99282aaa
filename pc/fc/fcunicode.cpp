// fcUnicodeStr and UTF8. Buffers allocate in fatal mode, so no operation
// reports memory failure; malformed UTF-8 becomes U+FFFD and strict UTF-8
// output stops at a broken surrogate. The version-2 case tables live in the
// generated uccasetables.cpp.
#include "pc/fc/fcunicode.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pc/fc/fcalloc.h"
#include "pc/fc/fcstring.h"

namespace {

// Holds text as counted 16-bit units and converts it to and from UTF-8, XML character references
// and big-endian form, with comparison and case mapping on top. A string is a block of units plus
// a separate length, without a terminator, so emptying one only zeroes the length. Conversions
// that may read this string's own memory build their result in a scratch string and copy it back
// through set, which goes through reserveUnits to get room. The case mapping is chosen by two
// static function pointers shared by the whole process. The UTF8 helpers at the end work on raw
// bytes and step by charSpan.
constexpr unsigned short kReplacement = 0xFFFD;
// Beyond this many units a byte count no longer fits an int: treated as the
// memory exhaustion it would be.
constexpr int kMaxUnits = 0x3FFFFFFF;

bool isHighSurrogate(unsigned u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLowSurrogate(unsigned u) { return u >= 0xDC00 && u <= 0xDFFF; }

int signOf(int v) { return (v > 0) - (v < 0); }

// Bytes of the UTF-8 form of a code point, written to out.
int encodeUTF8(unsigned cp, unsigned char* out) {
    if (cp < 0x80) {
        out[0] = (unsigned char)cp;
        return 1;
    }
    if (cp < 0x800) {
        out[0] = (unsigned char)(0xC0 | (cp >> 6));
        out[1] = (unsigned char)(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        // Six payload bits go in each trailing byte and the rest in the lead. U+20AC gives E0|2 =
        // E2, 80|02 = 82 and 80|2C = AC.
        out[0] = (unsigned char)(0xE0 | (cp >> 12));
        out[1] = (unsigned char)(0x80 | ((cp >> 6) & 0x3F));
        out[2] = (unsigned char)(0x80 | (cp & 0x3F));
        return 3;
    }
    // toUTF8 passes at most 0x10FFFF, the value of the highest surrogate pair, so four bytes are
    // the longest form and a four-byte out is enough.
    out[0] = (unsigned char)(0xF0 | (cp >> 18));
    out[1] = (unsigned char)(0x80 | ((cp >> 12) & 0x3F));
    out[2] = (unsigned char)(0x80 | ((cp >> 6) & 0x3F));
    out[3] = (unsigned char)(0x80 | (cp & 0x3F));
    return 4;
}

// The length of the reference &#number; at p (n bytes left) and its unit, or 0.
int readCharRef(const char* p, int n, unsigned short* unit) {
    // The ';' may stand at most 9 bytes after the '&'.
    int limit = n - 1 < 9 ? n - 1 : 9;
    int semi = -1;
    // The digits start at index 2, after "&#". The caller has already matched those two bytes.
    for (int k = 2; k <= limit; k++)
        if (p[k] == ';') {
            semi = k;
            break;
        }
    if (semi < 0) return 0;
    char number[10];
    // With the ';' at index 9 or lower there are at most 7 digits, so number has room for them and
    // the NUL that strtol needs; the source text itself need not be terminated.
    int digits = semi - 2;
    memcpy(number, p + 2, size_t(digits));
    number[digits] = 0;
    char* end = nullptr;
    long v = strtol(number, &end, 10);
    // The whole field must be consumed and the value must fit one unit. "&#65;" has its ';' at
    // index 4, so two digits give 65 and the result is 5 bytes; "&#70000;" is refused and the
    // caller then keeps its '&' as plain text.
    if (end != number + digits || v < 0 || v > 65535) return 0;
    *unit = (unsigned short)v;
    return semi + 1;
}

}  // namespace

// ---- construction and assignment ------------------------------------------

fcUnicodeStr::fcUnicodeStr() : u_buffer(0, fcBuffer::failFatal), u_length(0) {}

fcUnicodeStr::fcUnicodeStr(const unsigned short* units, int count)
    : u_buffer(0, fcBuffer::failFatal), u_length(0) {
    set(units, count);
}

fcUnicodeStr::fcUnicodeStr(const fcUnicodeStr& other)
    : u_buffer(0, fcBuffer::failFatal), u_length(0) {
    set(other.units(), other.u_length);
}

fcUnicodeStr::fcUnicodeStr(const char* utf8, int len)
    : u_buffer(0, fcBuffer::failFatal), u_length(0) {
    set(utf8, len);
}

fcUnicodeStr::fcUnicodeStr(const char* utf8) : u_buffer(0, fcBuffer::failFatal), u_length(0) {
    *this = utf8;
}

fcUnicodeStr::fcUnicodeStr(int bytes, void* memory, int count)
    : u_buffer(memory, bytes, fcBuffer::failFatal), u_length(0) {
    // Never claim more units than the memory holds.
    int room = u_buffer.capacity() / 2;
    // The units already in the memory become the text. The division rounds down, so a capacity of
    // 7 bytes gives room for 3 units, and a larger count is cut to that.
    u_length = count < 0 ? 0 : (count > room ? room : count);
}

fcUnicodeStr& fcUnicodeStr::operator=(const fcUnicodeStr& other) {
    if (this != &other) set(other.units(), other.u_length);
    return *this;
}

fcUnicodeStr& fcUnicodeStr::operator=(const char* utf8) {
    return set(utf8, utf8 ? int(strlen(utf8)) : 0);
}

void fcUnicodeStr::reserveUnits(int count, fcBuffer::Disposition d) {
    // Must come before the doubling below: 2 * 0x3FFFFFFF is still a positive int, one unit more
    // would overflow.
    if (count > kMaxUnits) fcAllocExhausted("pc/fc/fcunicode", __LINE__, unsigned(-1));
    // Only the room changes here. The caller sets u_length after writing the units, and must pass
    // keep if it still needs the present text.
    u_buffer.ensureCapacity(2 * count, d);
}

fcUnicodeStr& fcUnicodeStr::set(const unsigned short* units, int count) {
    // Null or a count of zero or less empties the string but leaves the block in place for the
    // next use.
    if (!units || count <= 0) {
        u_length = 0;
        return *this;
    }
    reserveUnits(count, fcBuffer::discard);
    // memmove rather than memcpy, because units may point into this string's own text.
    memmove(unitData(), units, 2 * size_t(count));
    u_length = count;
    return *this;
}

fcUnicodeStr& fcUnicodeStr::set(const char* utf8, int len) {
    if (!utf8 || len <= 0) {
        u_length = 0;
        return *this;
    }
    // Each unit takes at least one byte, so len units always suffice.
    fcUnicodeStr scratch;
    scratch.reserveUnits(len, fcBuffer::discard);
    unsigned short* out = scratch.unitData();
    const unsigned char* p = reinterpret_cast<const unsigned char*>(utf8);
    // Decoding goes to the scratch block, so utf8 may lie in this string's own memory: nothing
    // here is overwritten until the last source byte has been read.
    int n = fromUTF8(p, p + len, out, out + len);
    return set(out, n);
}

// ---- reading and comparing -------------------------------------------------

unsigned short& fcUnicodeStr::operator[](int i) {
    if (i >= 0 && i < u_length) return unitData()[i];
    // Handed out for writing too; reset on every use so it always reads 0.
    static thread_local unsigned short outside;
    outside = 0;
    return outside;
}

unsigned short fcUnicodeStr::operator[](int i) const {
    return (i >= 0 && i < u_length) ? units()[i] : 0;
}

// Orders by unit value, and a string that is a prefix of another comes first. This is not code
// point order: U+1F600 starts with unit D83D and so sorts before U+FF01.
int fcUnicodeStr::compare(const unsigned short* a, int la, const unsigned short* b, int lb) {
    int n = la < lb ? la : lb;
    for (int i = 0; i < n; i++)
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    return signOf(la - lb);
}

int fcUnicodeStr::compare(const fcUnicodeStr& other) const {
    return compare(units(), u_length, other.units(), other.u_length);
}

// Folds unit by unit to upper case and compares the folded values, so the sign reflects upper-case
// order. A result of 0 does not mean the strings are identical.
int fcUnicodeStr::compareInsensitive(const unsigned short* a, int la, const unsigned short* b,
                                     int lb) {
    int n = la < lb ? la : lb;
    for (int i = 0; i < n; i++) {
        unsigned short ua = toUpper(a[i]), ub = toUpper(b[i]);
        if (ua != ub) return ua < ub ? -1 : 1;
    }
    return signOf(la - lb);
}

int fcUnicodeStr::compareInsensitiveWithSort(const unsigned short* a, int la,
                                             const unsigned short* b, int lb) {
    int c = compareInsensitive(a, la, b, lb);
    // The exact comparison breaks ties, which makes the order total: "A" and "a" fold alike, then
    // 0x41 < 0x61 gives -1. Only identical strings compare as 0.
    return c ? c : compare(a, la, b, lb);
}

// ---- case mapping ----------------------------------------------------------

fcUnicodeStr::CaseFunction fcUnicodeStr::upperFunction = &fcUnicodeStr::to_upper_v2;
fcUnicodeStr::CaseFunction fcUnicodeStr::lowerFunction = &fcUnicodeStr::to_lower_v2;

unsigned short fcUnicodeStr::to_upper_v1(unsigned short unit) {
    // The range test also protects toupper, whose argument must be EOF or fit an unsigned char.
    // Units from 0x80 up are returned unchanged.
    return unit < 0x80 ? (unsigned short)toupper(unit) : unit;
}

unsigned short fcUnicodeStr::to_lower_v1(unsigned short unit) {
    return unit < 0x80 ? (unsigned short)tolower(unit) : unit;
}

unsigned short fcUnicodeStr::mapThrough(const CaseRange* ranges, unsigned short unit) {
    // The table must have exactly four ranges, each with a map entry for every unit from first to
    // last. The first range containing the unit wins; a unit in none maps to itself.
    for (int r = 0; r < 4; r++)
        if (unit >= ranges[r].first && unit <= ranges[r].last) return ranges[r].map[unit - ranges[r].first];
    return unit;
}

unsigned short fcUnicodeStr::to_upper_v2(unsigned short unit) { return mapThrough(upperRanges, unit); }
unsigned short fcUnicodeStr::to_lower_v2(unsigned short unit) { return mapThrough(lowerRanges, unit); }

// Knows versions 0 (ASCII only) and 2 (the tables); another number leaves the present choice as it
// is. Both pointers are switched together so that upper and lower case follow the same version.
void fcUnicodeStr::setCaseFoldingVersion(int version) {
    if (version == 0) {
        upperFunction = &to_upper_v1;
        lowerFunction = &to_lower_v1;
    } else if (version == 2) {
        upperFunction = &to_upper_v2;
        lowerFunction = &to_lower_v2;
    }
}

fcUnicodeStr& fcUnicodeStr::upper() {
    unsigned short* u = unitData();
    // One unit always maps to one unit, so the text is changed in place and its length stays the
    // same.
    for (int i = 0; i < u_length; i++) u[i] = toUpper(u[i]);
    return *this;
}

fcUnicodeStr& fcUnicodeStr::lower() {
    unsigned short* u = unitData();
    for (int i = 0; i < u_length; i++) u[i] = toLower(u[i]);
    return *this;
}

// Returns 1 when the ASCII-only mapping is active and the text has a unit that the version-2 table
// would change to another upper-case unit. With version 2 active the answer is always 0.
int fcUnicodeStr::hasCaseFoldingProblem() const {
    if (upperFunction != &to_upper_v1) return 0;
    const unsigned short* u = units();
    for (int i = 0; i < u_length; i++)
        if (u[i] >= 0x80 && to_upper_v2(u[i]) != u[i]) return 1;
    return 0;
}

// ---- UTF-8 conversion ------------------------------------------------------

bool fcUnicodeStr::isLegalUTF8(const unsigned char* p, int len) {
    // Reads len bytes from p, so the caller must first make sure they exist, and len must be the
    // span that the lead byte announces.
    if (len < 1 || len > 4) return false;
    for (int i = 2; i < len; i++)
        if (p[i] < 0x80 || p[i] > 0xBF) return false;
    if (len >= 2) {
        unsigned char a = p[1];
        if (a > 0xBF) return false;
        // The second byte carries the special limits. After E0 it must be at least A0 and after F0
        // at least 90, or the value would have fitted a shorter form: E0 80 80 is refused because
        // 80 < A0. Encoded surrogates such as ED A0 80 pass here; fromUTF8 replaces them.
        switch (p[0]) {
            case 0xE0: if (a < 0xA0) return false; break;
            case 0xF0: if (a < 0x90) return false; break;
            // Beyond U+10FFFF above 8F, and a continuation byte like any other:
            // an ASCII byte here must not vanish into a decoded code point.
            case 0xF4: if (a < 0x80 || a > 0x8F) return false; break;
            default: if (a < 0x80) return false; break;
        }
    }
    // Leads 80 to BF are continuation bytes, and C0 and C1 could only begin overlong two-byte
    // forms.
    if (p[0] >= 0x80 && p[0] < 0xC2) return false;
    return p[0] <= 0xF4;
}

int fcUnicodeStr::fromUTF8(const unsigned char* p, const unsigned char* end, unsigned short* out,
                           unsigned short* outEnd) {
    unsigned short* start = out;
    while (p < end && out < outEnd) {
        int n = UTF8::charSpan(reinterpret_cast<const char*>(p));
        // This has to precede isLegalUTF8, which would otherwise read beyond end.
        if (n > end - p) {  // runs past the end: the rest is one bad character
            *out++ = kReplacement;
            break;
        }
        if (!isLegalUTF8(p, n)) {
            *out++ = kReplacement;
            // The whole announced span is skipped, so a malformed sequence yields one replacement
            // unit, not one per byte.
            p += n;
            continue;
        }
        static const unsigned char leadMask[5] = {0, 0x7F, 0x1F, 0x0F, 0x07};
        // The mask is indexed by the sequence length and strips the length bits of the lead. E2 82
        // AC starts as 2, becomes 0x82 and then 0x20AC.
        unsigned cp = p[0] & leadMask[n];
        for (int k = 1; k < n; k++) cp = (cp << 6) | (p[k] & 0x3F);
        p += n;
        // Values up to FFFF take one unit, with surrogate values replaced. Larger ones need two
        // free units; if only one is left, a replacement fills it rather than half a pair.
        if (cp < 0x10000) {
            *out++ = (cp >= 0xD800 && cp <= 0xDFFF) ? kReplacement : (unsigned short)cp;
        } else if (cp <= 0x10FFFF && outEnd - out >= 2) {
            // U+1F600 leaves 0xF600 here: the upper ten bits, 0x3D, give D83D and the lower ten,
            // 0x200, give DE00.
            cp -= 0x10000;
            *out++ = (unsigned short)(0xD800 + (cp >> 10));
            *out++ = (unsigned short)(0xDC00 + (cp & 0x3FF));
        } else {
            *out++ = kReplacement;
        }
    }
    return int(out - start);
}

int fcUnicodeStr::toUTF8(unsigned char* out, int max, ConversionFlags lenient) const {
    const unsigned short* u = units();
    int written = 0;
    for (int i = 0; i < u_length; i++) {
        unsigned cp = u[i];
        if (isHighSurrogate(cp) && i + 1 < u_length) {
            if (isLowSurrogate(u[i + 1])) {
                // The inverse of the split in fromUTF8: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
                // 0x1F600. The extra i++ consumes the low half.
                cp = 0x10000 + ((cp - 0xD800) << 10) + (u[i + 1] - 0xDC00);
                i++;
            } else if (lenient == strictConversion) {
                break;
            }
        } else if (isLowSurrogate(cp) && lenient == strictConversion) {
            break;
        }
        unsigned char bytes[4];
        int n = encodeUTF8(cp, bytes);
        // A character is written whole or not at all, so a short buffer never ends in a partial
        // sequence.
        if (n > max - written) break;
        memcpy(out + written, bytes, size_t(n));
        written += n;
    }
    // The NUL is added only if a byte is left and is not counted in the result. When the text
    // fills max exactly, the output is unterminated.
    if (written < max) out[written] = 0;
    return written;
}

void fcUnicodeStr::toStr(fcString& out) const {
    out.set(nullptr, 0);
    // Keeps 4 * u_length + 1 within an int. Four bytes per unit is more than a unit can need, and
    // the extra byte takes the NUL from toUTF8.
    if (u_length > kMaxUnits / 2) fcAllocExhausted("pc/fc/fcunicode", __LINE__, unsigned(-1));
    int room = 4 * u_length + 1;
    char* p = out.ptrForAppending(room);
    out.didAppend(toUTF8(reinterpret_cast<unsigned char*>(p), room, strictConversion));
}

// ---- XML character references ----------------------------------------------

fcUnicodeStr& fcUnicodeStr::fromXMLChar(const char* text, int len) {
    if (!text || len <= 0) {
        u_length = 0;
        return *this;
    }
    fcUnicodeStr scratch;  // never more units than bytes
    scratch.reserveUnits(len, fcBuffer::discard);
    unsigned short* out = scratch.unitData();
    int n = 0;
    for (int i = 0; i < len;) {
        const char* p = text + i;
        int left = len - i;
        if (*p != '&') {
            // Bytes are widened one for one and not decoded as UTF-8, so a byte of 0x80 or more
            // becomes the unit of the same value.
            out[n++] = (unsigned char)*p;
            i++;
            continue;
        }
        unsigned short unit;
        int refLen;
        if (left >= 5 && memcmp(p, "&amp;", 5) == 0) {
            out[n++] = '&';
            i += 5;
        } else if (left >= 4 && memcmp(p, "&gt;", 4) == 0) {
            out[n++] = '>';
            i += 4;
        } else if (left >= 4 && memcmp(p, "&lt;", 4) == 0) {
            out[n++] = '<';
            i += 4;
        } else if (left >= 4 && p[1] == '#' && (refLen = readCharRef(p, left, &unit)) > 0) {
            out[n++] = unit;
            i += refLen;
        } else {
            // An '&' that starts no known reference is kept as text, and scanning resumes at the
            // next byte.
            out[n++] = '&';
            i++;
        }
    }
    return set(out, n);
}

void fcUnicodeStr::toXML(fcString& out, bool keepCharRefs) const {
    out.set(nullptr, 0);
    const unsigned short* u = units();
    // Output ends at the first zero unit, even if the string is longer. A surrogate pair is
    // written as two decimal references, which fromXMLChar turns back into the same two units.
    // With keepCharRefs, "&#65;" stays as it is; without it the result is "&amp;#65;".
    for (int i = 0; i < u_length && u[i] != 0; i++) {
        unsigned short c = u[i];
        if (c > 127) out.appendf("&#%u;", unsigned(c));
        else if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else if (c == '&') out += (keepCharRefs && i + 1 < u_length && u[i + 1] == '#') ? "&" : "&amp;";
        else out += char(c);
    }
}

// ---- byte order --------------------------------------------------------------

void fcUnicodeStr::toNetByteOrder(unsigned short* out) const {
    const unsigned short* u = units();
    // Swaps unconditionally, which yields network order on a little-endian host: 0x20AC becomes
    // 0xAC20, stored as 20 AC. The array must hold length() units; no terminator is added.
    for (int i = 0; i < u_length; i++) out[i] = (unsigned short)((u[i] >> 8) | (u[i] << 8));
}

void fcUnicodeStr::toNetByteOrderChar(unsigned char* out) const {
    const unsigned short* u = units();
    for (int i = 0; i < u_length; i++) {
        // Shifts make the result independent of the host's byte order, and out needs no alignment,
        // only 2 * length() bytes.
        out[2 * i] = (unsigned char)(u[i] >> 8);
        out[2 * i + 1] = (unsigned char)(u[i] & 0xFF);
    }
}

fcUnicodeStr& fcUnicodeStr::fromNetByteOrder(const unsigned short* in, int count) {
    set(in, count);
    unsigned short* u = unitData();
    for (int i = 0; i < u_length; i++) u[i] = (unsigned short)((u[i] >> 8) | (u[i] << 8));
    return *this;
}

fcUnicodeStr& fcUnicodeStr::fromNetByteOrderChar(const unsigned char* in, int count) {
    if (!in || count <= 0) {
        u_length = 0;
        return *this;
    }
    reserveUnits(count, fcBuffer::discard);
    unsigned short* u = unitData();
    // count is in units, so 2 * count bytes are read. Assembling them bytewise allows an unaligned
    // source.
    for (int i = 0; i < count; i++) u[i] = (unsigned short)((in[2 * i] << 8) | in[2 * i + 1]);
    u_length = count;
    return *this;
}

// ---- building ------------------------------------------------------------------

fcUnicodeStr& fcUnicodeStr::append(const fcUnicodeStr& other) {
    // Taken before u_length changes, as both are the same field when a string is appended to
    // itself. For the same reason other.units() is fetched only after the block may have moved.
    int n = other.u_length;
    if (n <= 0) return *this;
    reserveUnits(u_length + n, fcBuffer::keep);  // other may be this string
    memcpy(unitData() + u_length, other.units(), 2 * size_t(n));
    u_length += n;
    return *this;
}

fcUnicodeStr& fcUnicodeStr::escape(const fcUnicodeStr& specials, const fcUnicodeStr& escapeUnit) {
    unsigned short e = escapeUnit[0];
    const unsigned short* sp = specials.units();
    int ns = specials.u_length;
    auto needsEscape = [&](unsigned short c) {
        // The escape unit itself always counts as special, since otherwise an escaped text could
        // not be read back unambiguously.
        if (c == e) return true;
        for (int k = 0; k < ns; k++)
            if (sp[k] == c) return true;
        return false;
    };
    int extra = 0;
    for (int i = 0; i < u_length; i++) extra += needsEscape(units()[i]);
    if (!extra) return *this;
    fcUnicodeStr scratch;
    scratch.reserveUnits(u_length + extra, fcBuffer::discard);
    unsigned short* out = scratch.unitData();
    int n = 0;
    for (int i = 0; i < u_length; i++) {
        unsigned short c = units()[i];
        if (needsEscape(c)) out[n++] = e;
        out[n++] = c;
    }
    // specials or escapeUnit may be this very string; it is replaced only now, after their last
    // use.
    return set(out, n);
}

fcOutStream& operator<<(fcOutStream& os, const fcUnicodeStr& s) {
    for (int i = 0; i < s.length(); i++) {
        unsigned short c = s[i];
        if (c < 128) {
            char b = char(c);
            os.write(&b, 1);
        } else {
            char hex[16];
            // Works on units, not characters: U+20AC prints as <20AC> and U+1F600 as <D83D><DE00>.
            int n = snprintf(hex, sizeof hex, "<%X>", unsigned(c));
            os.write(hex, n);
        }
    }
    return os;
}

// ---- UTF8 ----------------------------------------------------------------------

int UTF8::stringSpan(const char* p, int n) {
    int bytes = 0;
    // There is no end check: p must hold n complete characters.
    for (int i = 0; i < n; i++) bytes += charSpan(p + bytes);
    return bytes;
}

int UTF8::length(const char* p, int len) {
    int count = 0;
    // Counts the positions where a character starts, so a last character cut off by len still
    // counts as one.
    for (int i = 0; i < len; i += charSpan(p + i)) count++;
    return count;
}

namespace {

// The length of the set character that text (n bytes) starts with, or 0.
int setCharAt(const char* text, int n, const char* set, int setLen, bool atEnd) {
    for (int k = 0; k < setLen;) {
        int span = UTF8::charSpan(set + k);
        if (span > setLen - k) span = setLen - k;  // a cut-off last character
        if (span <= n) {
            // At the end, the last span bytes are compared without searching for a character
            // start. That suffices in UTF-8, where a whole character begins with a byte that
            // cannot occur inside another.
            const char* where = atEnd ? text + n - span : text;
            if (memcmp(where, set + k, size_t(span)) == 0) return span;
        }
        k += span;
    }
    return 0;
}

}  // namespace

int UTF8::trim(const char** cursor, int len, ucString::TrimType type, const char* set, int setLen) {
    const char* s = *cursor;
    int n = len < 0 ? 0 : len;
    // With no set the cursor is left untouched, and a negative len has already become 0.
    if (!set || setLen <= 0) return n;
    if (type == ucString::trimLeading || type == ucString::trimBoth) {
        // Each round removes one character, of whatever byte length, until none from the set
        // matches. Trimming spaces from both sides of "  ab " takes n from 5 to 3 here and to 2
        // below, with the cursor moved by 2.
        while (n > 0) {
            int span = setCharAt(s, n, set, setLen, false);
            if (!span) break;
            s += span;
            n -= span;
        }
    }
    if (type == ucString::trimTrailing || type == ucString::trimBoth) {
        while (n > 0) {
            int span = setCharAt(s, n, set, setLen, true);
            if (!span) break;
            n -= span;
        }
    }
    *cursor = s;
    return n;
}

char* UTF8::charSet(char* out, int n, const char* ch) {
    int span = charSpan(ch);
    // n counts characters, so out must hold n times the span of ch and must not overlap it. No NUL
    // is added.
    for (int i = 0; i < n; i++) memcpy(out + i * span, ch, size_t(span));
    return out;
}
