// One number field of a peer's line, read digit by digit from its stream:
// never overflows, never wraps a "-1" or a 21-digit value around.
#pragma once

#include <cstdio>

// Digits in base 10 or 16 (after a '-' when minusOk, base 10 only), at most
// max in magnitude, then terminator, which is consumed, unless it is NUL. A
// mismatch (no digit, too large, another byte than the terminator) returns
// false and pushes the byte that did not match back.
bool readNumField(FILE* f, int base, bool minusOk, unsigned long long max, char terminator,
                  unsigned long long& magnitude, bool& minus);
