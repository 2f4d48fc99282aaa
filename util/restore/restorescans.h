// The inode scans and the frame size the comparison reads, set by the run's
// set-up before phase 2: the full scans of the old and the new tree, the
// incremental scan of the new tree against the old snapshot and, in
// snapshot-difference mode, the active file system's scan.
#pragma once

#include <cstdint>

#include "platform/libvorq/include/vorq.h"

extern vorq_iscan_t* iscanFromP;
extern vorq_iscan_t* iscanToP;
extern vorq_iscan_t* iscanP;
extern vorq_iscan_t* iscanActiveP;
// The largest data range one MODIFY record carries.
extern uint64_t frameSize;
