// The daemon segment image that zeltd-standin writes: what goes into it and
// the writer. The layout is the one the clients' segment mapping reads
// (tasking/mastslav.h); the test faults bend single fields of it.
#pragma once

#include <cstddef>

#include "classes/basic/zbasetypes.h"

struct SegImageParams {
    Int32 pid = -1;            // the daemon is not up
    Int32 msgQueue = -1;       // no message queue
    UInt32 incarnation = 0;
    bool ipv6 = false;
    UInt8 traceLevels[72] = {};
    UInt8 assertSwitches[64];  // all 1 unless given
    UInt64 userBase = 0;       // the user window's start; set by the constructor
    UInt64 size = 512 * 1024;
    // Test faults.
    UInt32 magic;
    UInt32 version;
    bool badSelf = false;      // self record names another address
    Int32 mapCount = 0;        // records in use claimed by the table

    SegImageParams();
};

// The span of the user window recorded with the image (as the module's).
constexpr UInt64 kSegWindowSpan = 0x4000000000ULL;

// Writes DIR/ss0 and its window file DIR/ss0.window, each replaced whole (a
// client that has the old image mapped keeps it). 0, or an errno value with a
// message for the user in err.
int writeSegImage(const char* dir, const SegImageParams& params, char* err, size_t errLen);
