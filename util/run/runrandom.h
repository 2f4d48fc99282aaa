// Random bytes for the run: the shared secret of a multi-node run and the
// challenge nonces of its connections. Both read the kernel's random source;
// nothing here keeps state, so any thread may call them.
#pragma once

#include <cstddef>

class fcString;

// Fills buf with len random bytes (getrandom, else /dev/urandom). Returns 0,
// 42 when the source gave fewer bytes, or the errno of the failing call.
int fillRandomBuffer(void* buf, size_t len);

// Empties s, then appends 32 random bytes as 64 upper-case hexadecimal
// characters. Returns 0 or the error; on error s stays empty and the problem
// is reported on standard error.
int authMakeRandomSecret(fcString& s);
