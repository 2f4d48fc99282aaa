// ucNumConv: bounded parsing of number texts given as pointer and length (not
// NUL-terminated): signed and unsigned integers of 8 to 64 bits, hexadecimal,
// and decimal or exponent notation split into mantissa and exponent or turned
// into a double. No state; 0 is success, -1 failure, and an output is written
// only on success. No blanks are accepted anywhere.
#pragma once

#include "classes/basic/zbasetypes.h"

class ucNumConv {
public:
    static int char2Int(const char* text, int len, Int8* out);
    static int char2Int(const char* text, int len, Int16* out);
    static int char2Int(const char* text, int len, Int32* out);
    static int char2Int(const char* text, int len, Int64* out);

    // "0x"/"0X" followed by hexadecimal digits, or decimal digits.
    static int char2Uint(const char* text, int len, UInt8* out);
    static int char2Uint(const char* text, int len, UInt16* out);
    static int char2Uint(const char* text, int len, UInt32* out);
    static int char2Uint(const char* text, int len, UInt64* out);

    static int dec_char2_uint(const char* text, unsigned len, UInt8* out);
    static int dec_char2_uint(const char* text, unsigned len, UInt16* out);
    static int dec_char2_uint(const char* text, unsigned len, UInt32* out);
    static int dec_char2_uint(const char* text, unsigned len, UInt64* out);

    // 1 - 2n digits for an n-byte type; the 8-bit form also reads no digits as 0.
    static int hex_char2_uint(const char* text, unsigned len, UInt8* out);
    static int hex_char2_uint(const char* text, unsigned len, UInt16* out);
    static int hex_char2_uint(const char* text, unsigned len, UInt32* out);
    static int hex_char2_uint(const char* text, unsigned len, UInt64* out);

    // Unchecked: a byte that is not a hexadecimal digit counts as 0. Always 0.
    static int char2hex(const char* text, int len, unsigned long* out);
    // The low 4n bits of value as n upper-case digits, no terminator; returns out.
    static char* hex2Char(unsigned long value, char* out, int n);

    // Splits a number text: sign (-1, 0 for a zero number, 1), the significant
    // digits as characters (at most maxDigits; digits must have room for them),
    // how many of them are after the point, and the exponent; the number is
    // sign * digits * 10^(exponent - nFrac).
    static int char2MantExp(const char* text, int len, int maxDigits, int* sign, char* digits,
                            int* nDigits, int* nFrac, int* exponent);
    // Only normal doubles (and zero) are accepted.
    static int char2Double(const char* text, int len, double* out);
};
