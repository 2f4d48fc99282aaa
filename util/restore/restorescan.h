// Phase 1 of a restore: two inode scans that fill the changed-inode table
// (the new side's changes since the old snapshot, then the old snapshot's
// inodes of the items found) with their counters and progress messages.
// Main thread only, before any comparison thread exists.
#pragma once

#include <cstdint>

extern uint64_t newItemNum;
extern uint64_t diffItemNum;
extern uint64_t delItemNum;
extern uint64_t reuseItemNum;

struct Phase1Counts {
    uint64_t itemCnt = 0;      // items to handle; 0: no changes
    uint64_t excluded = 0;     // cache-control items left out of the count
    uint64_t scanned = 0;      // records read by both scans
    char dumpPath[4096] = "";  // the table's dump, when one was written
};

// 0 with counts filled, or the failure's error number with rctx.diagCode set
// (22 to 35). The table must be allocated.
int runChangedInodeScan(Phase1Counts& counts);

// The progress percentage of inode number `ino` within `max`, scaled to
// `span` percent and shifted by `base`; a zero maximum gives base.
int scanPercent(uint64_t ino, uint64_t max, int span, int base);
