// Encoders, percent coding and the key/value directives. Character classes
// are ASCII-only and do not follow the locale, so that a directive or an
// escape set means the same in every program and every locale.
#include "pc/fc/encoders.h"

#include <fnmatch.h>

#include <cstring>

// Turns text into escaped forms and back. PercyEncoder decides by a table of flags per byte value,
// while percentEncode uses one of two fixed sets and a bounded buffer. A directive is parsed into
// the fields of a KVproto, and Appender works from fields of the same names to write data with its
// quotes, escapes and separator. The loops that fill an fcString copy unchanged stretches in one
// append and break them where a byte needs an escape.
static_assert(sizeof(KVproto) == 7, "a directive is seven bytes");

namespace {

const char kHexDigits[] = "0123456789ABCDEF";

bool isAsciiAlnum(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Printable ASCII that is neither blank nor alphanumeric.
bool isAsciiPunct(unsigned char c) { return c > ' ' && c < 0x7F && !isAsciiAlnum(c); }

bool isAsciiSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The -1 also covers NUL, which percentDecode relies on to stay inside the string.
int hexValue(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

// The word (len letters, any case) is a prefix of full.
bool isPrefixOf(const char* word, int len, const char* full) {
    if (len > int(strlen(full))) return false;
    for (int i = 0; i < len; i++)
        if (lowerAscii(word[i]) != full[i]) return false;
    return true;
}

}  // namespace

// ---------------------------------------------------------------- encoders

Encoder::~Encoder() = default;

int Encoder::encode(const char*& out, fcString&, const char* text) {
    out = text;
    return 0;
}

PercyEncoder::PercyEncoder(const char* escapes) : escape('%') {
    // Starts with all bytes reserved, then exempts some. An escapes text of "=/:" makes '=' the
    // escape character and lets '/' and ':' through.
    set_reserved(0, 255, true);
    set_reserved('a', 'z', false);
    set_reserved('A', 'Z', false);
    set_reserved('0', '9', false);
    for (const char* p = "-._~"; *p; p++) reservedFlags[(unsigned char)*p] = false;
    if (escapes && *escapes) {
        escape = *escapes;
        for (const char* p = escapes + 1; *p; p++) reservedFlags[(unsigned char)*p] = false;
    }
}

void PercyEncoder::set_reserved(unsigned char first, unsigned char last, bool reserved) {
    // The counter is wider than a byte: with last = 255 an unsigned char would wrap to 0 and never
    // end the loop.
    for (unsigned c = first; c <= last; c++) reservedFlags[c] = reserved;
}

int PercyEncoder::encode(const char*& out, fcString& buffer, const char* text) {
    buffer.set(nullptr, 0);
    if (text) {
        const char* run = text;  // start of the bytes still to copy unchanged
        const char* p = text;
        for (; *p; p++) {
            unsigned char c = (unsigned char)*p;
            // The escape character is encoded even when exempted, or decoding would be ambiguous.
            // By default "a b" becomes "a%20b".
            if (!reservedFlags[c] && *p != escape) continue;
            buffer.append(run, int(p - run));
            char esc[3] = {escape, kHexDigits[c >> 4], kHexDigits[c & 15]};
            buffer.append(esc, 3);
            run = p + 1;
        }
        buffer.append(run, int(p - run));
    }
    out = buffer.c_str();
    return 0;
}

int percentEncode(char* out, const char* text, int size, unsigned all) {
    if (!out || size <= 0) return -1;
    if (!text) text = "";
    int pos = 0;
    for (const char* p = text; *p; p++) {
        unsigned char c = (unsigned char)*p;
        bool inSet = all ? (c == '\t' || c == '\n' || c == ' ' || isAsciiPunct(c))
                         : (c == ':' || c == '%' || c == '\n');
        // For example, "a:" needs size 5 for "a%3A" and its NUL. With size 4 the ':' meets 1 + 3
        // >= 4, so out holds "a" and the result is -1.
        int need = inSet ? 3 : 1;
        // Keep one byte for the NUL; an escape is never split.
        if (pos + need >= size) {
            out[pos] = '\0';
            return -1;
        }
        if (inSet) {
            out[pos++] = '%';
            out[pos++] = kHexDigits[c >> 4];
            out[pos++] = kHexDigits[c & 15];
        } else {
            out[pos++] = *p;
        }
    }
    out[pos] = '\0';
    return 0;
}

int percentDecode(char* s) {
    if (!s) return -1;
    char* w = s;
    for (const char* r = s; *r;) {
        int hi, lo;
        // A malformed escape is copied as it stands. The tests run left to right, so r[2] is not
        // read when r[1] is the NUL. Decoded bytes are not scanned again: "%253A" gives "%3A".
        if (r[0] == '%' && (hi = hexValue(r[1])) >= 0 && (lo = hexValue(r[2])) >= 0) {
            *w++ = char(hi * 16 + lo);
            r += 3;
        } else {
            *w++ = *r++;
        }
    }
    *w = '\0';
    return 0;
}

// ---------------------------------------------------------------- directives

int KVproto::parse(const char* directive, const char*& rest) {
    *this = KVproto();
    const char* p = directive ? directive : "";
    rest = p;

    while (isAsciiSpace((unsigned char)*p)) p++;
    rest = p;
    if (!*p) return -1;

    if (isAsciiPunct((unsigned char)*p)) quote = *p++;

    const char* word = p;
    while (isAsciiAlnum((unsigned char)*p)) p++;
    int len = int(p - word);
    rest = p;
    if (len < 1 || len > 8) return -1;

    // Four letters are needed to tell "hexk" from "hexv". A word that matches nothing, such as
    // "hex", is not an error here: kind keeps its default.
    if (len >= 4 && isPrefixOf(word, len, "hexkey")) {
        kind = 'k';
        hex = true;
    } else if (isPrefixOf(word, len, "key")) {
        kind = 'k';
    } else if (len >= 4 && isPrefixOf(word, len, "hexvalue")) {
        kind = 'v';
        hex = true;
    } else if (isPrefixOf(word, len, "value")) {
        kind = 'v';
    }

    // A mark is the escape when 'n' follows it: in "key:n" the ':' is the escape, in "key:" the
    // separator.
    if (isAsciiPunct((unsigned char)p[0]) && p[1] == 'n') {
        escape = p[0];
        p += 2;
    }
    rest = p;
    if (quote) {
        if (*p != quote) return -1;
        p++;
    }
    rest = p;
    if (*p) {
        if (isAsciiAlnum((unsigned char)*p)) return -1;
        separator = *p++;
    }
    // Between quotes it is the quote that needs escaping; a separator there is plain data.
    special = quote ? quote : separator;
    rest = p;
    return 0;
}

Appender::~Appender() = default;

void Appender::operator()(fcString& out, const char* data, unsigned len) {
    if (quote) out += quote;
    if (!data) len = 0;
    if (hex) {
        out.hexify_append(data, int(len));
    } else {
        unsigned run = 0;  // start of the bytes still to copy unchanged
        for (unsigned i = 0; i < len; i++) {
            char c = data[i];
            char second;
            // NUL is tested first, so a field that is 0 cannot match a data byte. With escape '\'
            // and special ',' the data a,b becomes a\,b.
            if (c == '\0') second = '0';
            else if (c == escape) second = escape;
            else if (c == special) second = special;
            else if (c == newline) second = 'n';
            else continue;
            out.append(data + run, int(i - run));
            char pair[2] = {escape, second};
            out.append(pair, 2);
            run = i + 1;
        }
        out.append(data + run, int(len - run));
    }
    if (quote) out += quote;
    if (separator) out += separator;
}

// ---------------------------------------------------------------- small helpers

Matcher::~Matcher() = default;

bool Matcher::operator()(const char* name) {
    if (!pattern) return true;
    if (!name) return false;
    // Flags 0 let '*' match '/' and a leading period; an fnmatch error counts as no match.
    return fnmatch(pattern, name, 0) == 0;
}

const char* strit(int c) {
    // The second byte stays 0 and ends the string. All calls share the buffer, so a result holds
    // until the next call.
    static char one[2];
    one[0] = char(c);
    return one;
}
