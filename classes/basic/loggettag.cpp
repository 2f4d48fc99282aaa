// Stub of the error-log record tag, in an object of its own so that a
// program's error-log module replaces it: the per-process counter modulo
// 2^24, without the process id.
#include "classes/basic/loghooks.h"

UInt32 logGetTag() { return logTagCounterNext() & 0xFFFFFF; }
