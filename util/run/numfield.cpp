// One number field of a peer's line (see numfield.h).
#include "util/run/numfield.h"

bool readNumField(FILE* f, int base, bool minusOk, unsigned long long max, char terminator,
                  unsigned long long& magnitude, bool& minus) {
    magnitude = 0;
    minus = false;
    int c = getc(f);
    if (minusOk && c == '-') {
        minus = true;
        c = getc(f);
    }
    int digits = 0;
    for (;; c = getc(f)) {
        unsigned d;
        if (c >= '0' && c <= '9')
            d = static_cast<unsigned>(c - '0');
        else if (base == 16 && c >= 'a' && c <= 'f')
            d = static_cast<unsigned>(c - 'a' + 10);
        else if (base == 16 && c >= 'A' && c <= 'F')
            d = static_cast<unsigned>(c - 'A' + 10);
        else
            break;
        // Tests magnitude * base + d > max without computing it, so nothing overflows. With max
        // 255 in base 10, 25 followed by '6' gives 25 > 24 and fails; followed by '5' it gives 25
        // > 25 and goes on.
        if (magnitude > (max - d) / static_cast<unsigned>(base)) {
            ungetc(c, f);
            return false;
        }
        magnitude = magnitude * static_cast<unsigned>(base) + d;
        digits++;
    }
    // A lone '-' fails here as well, and only the byte after it is pushed back.
    if (digits == 0 || (terminator && c != static_cast<unsigned char>(terminator))) {
        if (c != EOF) ungetc(c, f);
        return false;
    }
    // Without a terminator, the byte that ended the digits stays for the next reader.
    if (!terminator && c != EOF) ungetc(c, f);
    return true;
}
