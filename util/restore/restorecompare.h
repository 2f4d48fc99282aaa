// The comparison steps of the main run after its set-up: the changed-inode
// table, phase 1, phase 2 (the fifteen lists, the root queued, the workers,
// their joins, the fileset list file, the pending pass and the closes), and
// the plan that orders the lists.
// Main thread; the workers run only inside phase 2.
#pragma once

#include "util/restore/restorescan.h"

// 0, or the failing step's result with rctx.diagCode set (19 to 57).
int runComparison(Phase1Counts& counts);

// The plan after a comparison that found changes: the sorted lists made,
// the nine passes, the lists closed, the forced operation count. 0, or the
// failing step's result with rctx.diagCode set (59 to 69).
int runPlan();
