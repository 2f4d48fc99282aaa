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
    // Fields of the node-status query.
    UInt32 healthSec = 0;
    UInt32 healthNsec = 0;
    Int32 quorum = 0;
    UInt32 checkInterval = 0;
    Int32 audit = 0;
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

// Offsets of the node-status fields.
namespace SegStatus {
constexpr size_t kHealthSecOff = 0x41A18;
constexpr size_t kHealthNsecOff = 0x41A1C;
constexpr size_t kQuorumOff = 0x41A20;
constexpr size_t kCheckIntervalOff = 0x41A24;
constexpr size_t kAuditOff = 0x41A28;
}  // namespace SegStatus

// Writes a 4-byte field of DIR/ss0 in place, so that a client that has the
// image mapped sees the change. 0, or an errno value.
int writeSegField(const char* dir, size_t off, UInt32 value);
