// Encoded argument lists: decoder, encoder and the slot formatter. All three
// walk a format with one conversion scanner, so that they agree on which
// conversions carry items and how big each item is on the wire.
#include "cfgmgr/bigendarglist.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>

#include <new>

#include "classes/basic/cxiStd.h"

namespace {

constexpr Errno kEBADMSG = 120;
constexpr Errno kENOMEM = 12;
constexpr Errno kEINVAL = 22;
constexpr Errno kE2BIG = 7;
constexpr Errno kECONNRESET = 73;

// String texts and formats of one list beyond these are refused.
constexpr Int32 kMaxStringBytes = 16 << 20;
constexpr Int32 kMaxFormatBytes = 1 << 20;

// Widths and precisions beyond this are cut: a daemon's "%999999999d" must
// not make the client allocate a gigabyte for one line.
constexpr long kMaxFieldWidth = 1024;

// How the scanner treats the letters that differ between the two sides.
enum class ScanMode { decode, encode };

// One conversion as the scanner saw it.
struct Conversion {
    char conv = 0;           // the character that ended it
    bool isLong = false;     // l or ll seen
    int shorts = 0;          // h seen (twice: hh)
    int stars = 0;           // '*' items before the value, in order
    int widthStar = -1;      // which star gives the width, -1 none
    int precStar = -1;       // which star gives the precision, -1 none
    std::string flags;       // - + blank # 0 '
    std::string width;       // digits
    std::string precision;   // digits
    bool hasPrecision = false;
};

bool isConversionChar(char c, ScanMode mode) {
    if (c == 'S') return mode == ScanMode::decode;
    return strchr("diouxXceEfgGps", c) != nullptr;
}

// Scans the conversion that starts just after a '%' at p. Returns the
// position after its conversion character, or null for a NUL or '%' inside it
// (and, when decoding, an n).
const char* scanConversion(const char* p, ScanMode mode, Conversion* cv) {
    *cv = Conversion();
    bool widthDone = false;
    for (;; p++) {
        char c = *p;
        if (c == '\0' || c == '%') return nullptr;
        if (c == 'n' && mode == ScanMode::decode) return nullptr;
        if (isConversionChar(c, mode)) {
            cv->conv = c;
            return p + 1;
        }
        if (c == 'h') {
            cv->shorts++;
        } else if (c == 'l') {
            cv->isLong = true;
        } else if (c == '*') {
            if (cv->hasPrecision) {
                if (cv->precStar < 0 && cv->precision.empty()) cv->precStar = cv->stars;
            } else if (!widthDone && cv->width.empty()) {
                cv->widthStar = cv->stars;
                widthDone = true;
            }
            cv->stars++;
        } else if (c == '.') {
            widthDone = true;
            cv->hasPrecision = true;
        } else if (c >= '0' && c <= '9') {
            if (cv->hasPrecision) {
                if (cv->precStar < 0) cv->precision += c;
            } else if (c == '0' && cv->width.empty() && !widthDone) {
                cv->flags += c;
            } else if (cv->widthStar < 0) {
                cv->width += c;
                widthDone = true;
            }
        } else if (strchr("-+ #'", c) && !widthDone && cv->width.empty()) {
            cv->flags += c;
        }
        // Anything else (other letters, bytes above 'x') is passed over.
    }
}

// Items the format's conversions ask for (a conversion that does not scan counts
// one, the decoder refuses it anyway).
size_t countItems(const char* format);

ArgSlotKind slotKindOf(const Conversion& cv) {
    switch (cv.conv) {
    case 'e': case 'E': case 'f': case 'g': case 'G': return slotDouble;
    case 'p': return slotPointer;
    case 's': case 'S': return slotString;
    case 'c': return slotInt;
    default: return cv.isLong ? slotLong : slotInt;
    }
}

size_t countItems(const char* format) {
    size_t n = 0;
    for (const char* p = format; *p;) {
        if (*p++ != '%') continue;
        if (*p == '%') {
            p++;
            continue;
        }
        Conversion cv;
        const char* end = scanConversion(p, ScanMode::decode, &cv);
        if (!end) return n + 1;
        n += size_t(cv.stars) + 1;
        p = end;
    }
    return n;
}

int wireBytesOf(ArgSlotKind kind) {
    return kind == slotInt || kind == slotString ? 4 : 8;
}

void putBE64(char* p, UInt64 v) {
    putBE32(p, UInt32(v >> 32));
    putBE32(p + 4, UInt32(v));
}

UInt64 getBE64(const char* p) { return (UInt64(getBE32(p)) << 32) | getBE32(p + 4); }

class VaListSource : public ArgListSource {
public:
    explicit VaListSource(va_list args) { va_copy(list, args); }
    ~VaListSource() override { va_end(list); }
    Int32 nextInt() override { return va_arg(list, int); }
    Int64 nextLong() override { return va_arg(list, long long); }
    double nextDouble() override { return va_arg(list, double); }
    UInt64 nextPointer() override { return UInt64(uintptr_t(va_arg(list, void*))); }
    const char* nextString() override { return va_arg(list, const char*); }

private:
    va_list list;
};

long clampWidth(long v) {
    if (v > kMaxFieldWidth) return kMaxFieldWidth;
    if (v < -kMaxFieldWidth) return -kMaxFieldWidth;
    return v;
}

long clampDigits(const std::string& digits) {
    if (digits.size() > 5) return kMaxFieldWidth;
    return clampWidth(strtol(digits.c_str(), nullptr, 10));
}

// snprintf into out with a spec the formatter built itself.
template <typename... T>
void appendFormatted(std::string* out, const char* spec, T... args) {
    char small[128];
    int n = snprintf(small, sizeof small, spec, args...);
    if (n < 0) return;
    if (size_t(n) < sizeof small) {
        out->append(small, size_t(n));
        return;
    }
    std::string big(size_t(n) + 1, '\0');
    snprintf(big.data(), big.size(), spec, args...);
    out->append(big.data(), size_t(n));
}

}  // namespace

Int32 TextArgListSource::nextInt() { return Int32(strtol(next(), nullptr, 0)); }
Int64 TextArgListSource::nextLong() { return Int64(strtoll(next(), nullptr, 0)); }
double TextArgListSource::nextDouble() { return strtod(next(), nullptr); }
UInt64 TextArgListSource::nextPointer() { return UInt64(strtoull(next(), nullptr, 0)); }
const char* TextArgListSource::nextString() { return next(); }

void BigEndArgList::freeAreas() {
    delete[] format;
    delete[] argArea;
    delete[] stringArea;
    delete[] slotKinds;
    format = argArea = stringArea = nullptr;
    slotKinds = nullptr;
    slotCount = slotLimit = 0;
}

Errno BigEndArgList::readItem(ArgSlotKind kind, int bytes, int* stringUsed) {
    // Never more slots than the 2 x argBytes bytes of the layout hold.
    if (slotCount >= argBytes / 4 || slotCount >= slotLimit) return kEBADMSG;
    char wire[8];
    Errno rc = readArgList(wire, bytes);
    if (rc != 0) return rc;
    char* slot = argArea + 8 * slotCount;
    if (kind == slotString) {
        Int32 len = Int32(getBE32(wire));
        if (len < 1 || len > stringBytes - *stringUsed) return kEBADMSG;
        char* text = stringArea + *stringUsed;
        rc = readArgList(text, len);
        if (rc != 0) return rc;
        // The formatter reads the text up to its NUL: it must lie in the area.
        if (text[len - 1] != '\0') return kEBADMSG;
        *stringUsed += len;
        UInt64 addr = UInt64(uintptr_t(text));
        memcpy(slot, &addr, 8);
    } else if (bytes == 4) {
        UInt32 v = getBE32(wire);
        memcpy(slot, &v, 4);  // low half in host order, upper half stays zero
    } else {
        UInt64 v = getBE64(wire);
        memcpy(slot, &v, 8);
    }
    slotKinds[slotCount++] = kind;
    return 0;
}

Errno BigEndArgList::decodeArgList() {
    char header[kHeaderBytes];
    Errno rc = readArgList(header, kHeaderBytes);
    if (rc != 0) return rc;
    msgSet = Int32(getBE32(header));
    msgNumber = Int32(getBE32(header + 4));
    formatLength = Int32(getBE32(header + 8));
    argBytes = Int32(getBE32(header + 12));
    stringBytes = Int32(getBE32(header + 16));
    replyLimit = Int32(getBE32(header + 20));
    if (formatLength < 1 || argBytes < 0 || stringBytes < 0) return kEBADMSG;
    // No message of ours comes near this; a larger claim is a damaged list, not a
    // reason to allocate gigabytes.
    if (stringBytes > kMaxStringBytes || formatLength > kMaxFormatBytes) return kEBADMSG;

    format = new (std::nothrow) char[size_t(formatLength)];
    if (!format) return kENOMEM;
    rc = readArgList(format, formatLength);
    if (rc != 0) return rc;
    if (!memchr(format, '\0', size_t(formatLength))) return kEBADMSG;

    if (argBytes > 0) {
        // Slots for the items the format asks for, never more than the 2 x argBytes
        // bytes of the layout provide (readItem refuses the rest).
        size_t slots = size_t(argBytes) / 4;
        size_t items = countItems(format);
        if (items < slots) slots = items;
        argArea = new (std::nothrow) char[8 * slots + 8]();
        slotKinds = new (std::nothrow) UInt8[slots + 1]();
        slotLimit = int(slots);
        if (!argArea || !slotKinds) return kENOMEM;
        if (stringBytes > 0) {
            stringArea = new (std::nothrow) char[size_t(stringBytes)];
            if (!stringArea) return kENOMEM;
        }
    }

    // Walk the format. Without argument bytes a conversion has no slot to
    // take: such a list is refused rather than formatted over nothing.
    int stringUsed = 0;
    for (const char* p = format; *p;) {
        if (*p++ != '%') continue;
        if (*p == '%') {
            p++;
            continue;
        }
        Conversion cv;
        const char* end = scanConversion(p, ScanMode::decode, &cv);
        if (!end || argBytes == 0) return kEBADMSG;
        for (int s = 0; s < cv.stars; s++)
            if ((rc = readItem(slotInt, 4, &stringUsed)) != 0) return rc;
        ArgSlotKind kind = slotKindOf(cv);
        if ((rc = readItem(kind, wireBytesOf(kind), &stringUsed)) != 0) return rc;
        p = end;
    }
    return 0;
}

Errno BigEndArgList::encodeArgList(char* buf, size_t size, size_t* length, int set, int number,
                                   const char* format, va_list args) {
    VaListSource source(args);
    return encodeArgList(buf, size, length, set, number, format, source);
}

Errno BigEndArgList::encodeArgList(char* buf, size_t size, size_t* length, int set, int number,
                                   const char* format, ArgListSource& source) {
    if (buf && size) memset(buf, 0, size);
    *length = 0;
    size_t fmtLen = strlen(format) + 1;
    if (!buf || size < kHeaderBytes + fmtLen) return kE2BIG;
    putBE32(buf, UInt32(set));
    putBE32(buf + 4, UInt32(number));
    putBE32(buf + 8, UInt32(fmtLen));
    memcpy(buf + kHeaderBytes, format, fmtLen);

    size_t pos = kHeaderBytes + fmtLen;
    size_t strBytes = 0;
    bool full = false;
    // Writes one item unless an earlier one did not fit.
    auto put = [&](const char* item, size_t n) {
        if (full || pos + n > size) {
            full = true;
            return;
        }
        memcpy(buf + pos, item, n);
        pos += n;
    };
    for (const char* p = format; *p;) {
        if (*p++ != '%') continue;
        if (*p == '%') {
            p++;
            continue;
        }
        Conversion cv;
        const char* end = scanConversion(p, ScanMode::encode, &cv);
        if (!end) return kEBADMSG;
        char item[8];
        for (int s = 0; s < cv.stars; s++) {
            putBE32(item, UInt32(source.nextInt()));
            put(item, 4);
        }
        switch (slotKindOf(cv)) {
        case slotInt:
            putBE32(item, UInt32(source.nextInt()));
            put(item, 4);
            break;
        case slotLong:
            putBE64(item, UInt64(source.nextLong()));
            put(item, 8);
            break;
        case slotDouble: {
            double d = source.nextDouble();
            UInt64 bits;
            memcpy(&bits, &d, 8);
            putBE64(item, bits);
            put(item, 8);
            break;
        }
        case slotPointer:
            putBE64(item, source.nextPointer());
            put(item, 8);
            break;
        case slotString: {
            const char* text = source.nextString();
            if (!text) text = "(null)";
            size_t n = strlen(text) + 1;
            putBE32(item, UInt32(n));
            bool wasFull = full;
            if (!full && pos + 4 + n > size) full = true;
            put(item, 4);
            put(text, n);
            if (!wasFull && !full) strBytes += n;
            break;
        }
        }
        p = end;
    }
    if (full) return kE2BIG;
    size_t after = pos - kHeaderBytes - fmtLen;
    putBE32(buf + 12, UInt32(after - strBytes));
    putBE32(buf + 16, UInt32(strBytes));
    *length = pos;
    return 0;
}

Errno BigEndArgList::formatSlots(const char* fmt, std::string* out) const {
    int next = 0;
    auto take = [&](ArgSlotKind kind, UInt64* value) {
        if (next >= slotCount || slotKinds[next] != kind) return false;
        memcpy(value, argArea + 8 * next, 8);
        next++;
        return true;
    };
    for (const char* p = fmt; *p;) {
        const char* pct = strchr(p, '%');
        if (!pct) {
            out->append(p);
            break;
        }
        out->append(p, size_t(pct - p));
        p = pct + 1;
        if (*p == '%') {
            out->push_back('%');
            p++;
            continue;
        }
        Conversion cv;
        const char* end = scanConversion(p, ScanMode::decode, &cv);
        if (!end) return kEBADMSG;
        int width = int(clampDigits(cv.width));
        int precision = cv.hasPrecision ? int(clampDigits(cv.precision)) : -1;
        for (int s = 0; s < cv.stars; s++) {
            UInt64 v;
            if (!take(slotInt, &v)) return kEBADMSG;
            int n = int(clampWidth(long(Int32(UInt32(v)))));
            if (s == cv.widthStar) width = n;
            if (s == cv.precStar) precision = n;
        }
        ArgSlotKind kind = slotKindOf(cv);
        UInt64 v;
        if (!take(kind, &v)) return kEBADMSG;
        // Our own spec: width and precision always as arguments (a negative
        // precision counts as none), only the flags each conversion defines,
        // and the length that matches the value passed.
        const char* allowed = "-";
        switch (cv.conv) {
        case 'd': case 'i': allowed = "-+ 0'"; break;
        case 'o': case 'u': case 'x': case 'X': allowed = "-#0'"; break;
        case 'e': case 'E': case 'f': case 'g': case 'G': allowed = "-+ #0'"; break;
        default: break;
        }
        std::string spec = "%";
        for (char f : cv.flags)
            if (strchr(allowed, f) && spec.find(f) == std::string::npos) spec += f;
        spec += "*.*";
        char conv = cv.conv == 'S' ? 's' : cv.conv;
        switch (kind) {
        case slotInt:
            if (conv != 'c' && cv.shorts > 0) spec += cv.shorts > 1 ? "hh" : "h";
            spec += conv;
            if (strchr("ouxX", conv))
                appendFormatted(out, spec.c_str(), width, precision, unsigned(UInt32(v)));
            else
                appendFormatted(out, spec.c_str(), width, precision, int(Int32(UInt32(v))));
            break;
        case slotLong:
            spec += "ll";
            spec += conv;
            if (strchr("ouxX", conv))
                appendFormatted(out, spec.c_str(), width, precision, (unsigned long long)v);
            else
                appendFormatted(out, spec.c_str(), width, precision, (long long)Int64(v));
            break;
        case slotDouble: {
            double d;
            memcpy(&d, &v, 8);
            spec += conv;
            appendFormatted(out, spec.c_str(), width, precision, d);
            break;
        }
        case slotPointer:
            spec = cv.flags.find('-') != std::string::npos ? "%-*p" : "%*p";
            appendFormatted(out, spec.c_str(), width, (void*)uintptr_t(v));
            break;
        case slotString:
            spec += 's';
            appendFormatted(out, spec.c_str(), width, precision,
                            reinterpret_cast<const char*>(uintptr_t(v)));
            break;
        }
        p = end;
    }
    return 0;
}

Errno BigEndArgListFromSock::readArgList(char* buf, int length) {
    if (sock < 0) return kEINVAL;
    Errno rc = 0;
    int got = readSock(sock, buf, length, &rc);
    if (got < length) return got == 0 ? kECONNRESET : kEBADMSG;
    return rc;
}

int BigEndArgListFromSock::readSock(int fd, char* buf, int length, Errno* rc) {
    int got = 0;
    Errno last = 0;
    while (got < length) {
        Int64 n = 0;
        last = cxiRecv(fd, buf + got, size_t(length - got), 0, &n);
        if (last == 4) continue;  // EINTR
        if (last != 0 || n <= 0) break;
        got += int(n);
    }
    if (rc) *rc = last;
    return got;
}

Errno BigEndArgListFromBuffer::readArgList(char* buf, int length) {
    if (!block || blockSize < 1) return kEINVAL;
    if (length < 0 || length > blockSize - cursor) return kEBADMSG;
    memcpy(buf, block + cursor, size_t(length));
    cursor += length;
    return 0;
}
