// The run's random source: random bytes for the secret, the nonces and the
// run's unique text. Every caller treats a failure as the end of the run or
// of the exchange; nothing falls back to a predictable value.
#pragma once

#include "pc/fc/fcstring.h"

// Reads size bytes from the random source; 0, 42 when fewer bytes came, or
// the error number of the open or read.
int fillRandomBuffer(char* buf, unsigned long size);
// Empties s and appends 32 random bytes as 64 upper-case hexadecimal
// characters; 0, or the error number with s left empty (after one
// "!!problem with authMakeRandomSecret" line on standard error).
int authMakeRandomSecret(fcString& s);

// Test seam: the path read in place of "/dev/urandom" (null: the default).
// Only test programs call it.
void setRandomSourceForTest(const char* path);
