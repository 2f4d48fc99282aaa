// Fixed-width integer names used throughout the suite, and Errno, the file
// system's internal error number (0 success; see vorqerrno.h for its ranges).
#pragma once

#include <cstdint>

typedef int8_t Int8;
typedef uint8_t UInt8;
typedef int16_t Int16;
typedef uint16_t UInt16;
typedef int32_t Int32;
typedef uint32_t UInt32;
typedef int64_t Int64;
typedef uint64_t UInt64;

typedef Int32 Errno;
