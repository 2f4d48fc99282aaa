// fcUnicodeStr: a string of UTF-16 code units (machine byte order, not
// terminated) with UTF-8 conversion, case mapping, comparison and XML-style
// character references. UTF8: static helpers that measure, trim and repeat
// characters of UTF-8 text in place. The only global state is the choice of
// case-mapping functions, set once at start-up (version 2 by default) and
// read-only afterwards.
#pragma once

#include "pc/fc/fcbuffer.h"
#include "pc/fc/ucstring.h"

class fcString;
class fcOutStream;

class fcUnicodeStr {
public:
    enum ConversionFlags { strictConversion = 0, lenientConversion = 1 };
    typedef unsigned short (*CaseFunction)(unsigned short unit);

    fcUnicodeStr();
    fcUnicodeStr(const unsigned short* units, int count);
    fcUnicodeStr(const fcUnicodeStr& other);
    // From UTF-8; malformed sequences become U+FFFD. len <= 0 or null: empty.
    fcUnicodeStr(const char* utf8, int len);
    fcUnicodeStr(const char* utf8);
    // Over caller memory of the given size holding count units; borrowed,
    // never freed here (a later growth moves the units into owned storage).
    fcUnicodeStr(int bytes, void* memory, int count);
    ~fcUnicodeStr() = default;

    fcUnicodeStr& operator=(const fcUnicodeStr& other);
    fcUnicodeStr& operator=(const char* utf8);
    fcUnicodeStr& set(const unsigned short* units, int count);
    fcUnicodeStr& set(const char* utf8, int len);

    int length() const { return u_length; }
    const unsigned short* units() const { return static_cast<const unsigned short*>(u_buffer.data()); }
    // Unit i, or a 0 unit outside 0 .. length - 1 (writing to that one has no effect).
    unsigned short& operator[](int i);
    unsigned short operator[](int i) const;

    int compare(const fcUnicodeStr& other) const;
    bool operator==(const fcUnicodeStr& o) const { return compare(o) == 0; }
    bool operator!=(const fcUnicodeStr& o) const { return compare(o) != 0; }
    bool operator<(const fcUnicodeStr& o) const { return compare(o) < 0; }
    bool operator<=(const fcUnicodeStr& o) const { return compare(o) <= 0; }
    bool operator>(const fcUnicodeStr& o) const { return compare(o) > 0; }
    bool operator>=(const fcUnicodeStr& o) const { return compare(o) >= 0; }
    static int compare(const unsigned short* a, int la, const unsigned short* b, int lb);
    static int compareInsensitive(const unsigned short* a, int la, const unsigned short* b, int lb);
    // Ignoring case first, then by units: case variants sort stably.
    static int compareInsensitiveWithSort(const unsigned short* a, int la, const unsigned short* b,
                                          int lb);

    static unsigned short toUpper(unsigned short unit) { return upperFunction(unit); }
    static unsigned short toLower(unsigned short unit) { return lowerFunction(unit); }
    static unsigned short to_upper_v1(unsigned short unit);
    static unsigned short to_lower_v1(unsigned short unit);
    static unsigned short to_upper_v2(unsigned short unit);
    static unsigned short to_lower_v2(unsigned short unit);
    // 0 selects version 1 (ASCII only), 2 version 2 (tables); other values
    // change nothing. Start-up only: the choice is read without a lock.
    static void setCaseFoldingVersion(int version);
    fcUnicodeStr& upper();
    fcUnicodeStr& lower();
    // 1 when version 1 is selected and a unit would map differently under version 2.
    int hasCaseFoldingProblem() const;

    // UTF-8 in strict mode: a broken surrogate ends the text.
    void toStr(fcString& out) const;
    // Bytes written (a character that does not fit is not started); a NUL
    // follows when there is room.
    int toUTF8(unsigned char* out, int max, ConversionFlags lenient) const;
    // Units written.
    static int fromUTF8(const unsigned char* p, const unsigned char* end, unsigned short* out,
                        unsigned short* outEnd);
    static bool isLegalUTF8(const unsigned char* p, int len);

    // Bytes become units one to one, except the references &amp; &lt; &gt;
    // and &#decimal; (0 - 65535).
    fcUnicodeStr& fromXMLChar(const char* text, int len);
    // Units above 127 as &#decimal;, and < > & escaped; a 0 unit ends the text.
    void toXML(fcString& out, bool keepCharRefs) const;

    // Units with their two bytes swapped (big-endian on this platform);
    // out has room for length() units or 2 * length() bytes.
    void toNetByteOrder(unsigned short* out) const;
    void toNetByteOrderChar(unsigned char* out) const;
    // The reverse, replacing the contents; count is in units for both.
    fcUnicodeStr& fromNetByteOrder(const unsigned short* units, int count);
    fcUnicodeStr& fromNetByteOrderChar(const unsigned char* bytes, int count);

    fcUnicodeStr& append(const fcUnicodeStr& other);
    // Precede each escape unit (the first unit of escapeUnit) and each unit
    // of specials with the escape unit.
    fcUnicodeStr& escape(const fcUnicodeStr& specials, const fcUnicodeStr& escapeUnit);

private:
    struct CaseRange {
        unsigned short first, last;
        const unsigned short* map;  // last - first + 1 entries
    };
    // Defined in the generated tables source.
    static const CaseRange upperRanges[4];
    static const CaseRange lowerRanges[4];
    static unsigned short mapThrough(const CaseRange* ranges, unsigned short unit);

    static CaseFunction upperFunction;
    static CaseFunction lowerFunction;

    unsigned short* unitData() { return static_cast<unsigned short*>(u_buffer.data()); }
    void reserveUnits(int count, fcBuffer::Disposition d);

    fcBuffer u_buffer;  // 2 bytes per unit; capacity in bytes
    Int32 u_length;
};

// Units below 128 as their byte, any other as "<" upper-case hex ">".
fcOutStream& operator<<(fcOutStream& os, const fcUnicodeStr& s);

class UTF8 {
public:
    // Length of the character starting with the byte at p: 1 for 00 - BF
    // (a stray continuation byte counts as one), 2, 3, 4, 5, 6 for C0, E0,
    // F0, F8, FC and up.
    static int charSpan(const char* p) {
        unsigned char b = (unsigned char)*p;
        return b < 0xC0 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : b < 0xF8 ? 4 : b < 0xFC ? 5 : 6;
    }
    // Byte length of the first n characters.
    static int stringSpan(const char* p, int n);
    // Characters in len bytes; one that runs past the end still counts.
    static int length(const char* p, int len);
    // Removes whole characters of the UTF-8 text set from the start (types
    // 0 and 2) and the end (types 1 and 2); returns the remaining length.
    static int trim(const char** cursor, int len, ucString::TrimType type, const char* set,
                    int setLen);
    // n copies of the character at ch; returns out.
    static char* charSet(char* out, int n, const char* ch);
};
