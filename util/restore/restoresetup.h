// The common set-up of a restore process after its command line: trace,
// handles, paths, workspace (main run), restore log, root inode, block size,
// fileset and snapshot information, the old snapshot's id, the inode scans
// and the comparison's locks. Fills rctx; a failure prints its message and
// leaves the step's diagnostic code in rctx.diagCode.
#pragma once

// 0, or the failing step's error number (the run's result).
int restoreSetUp();

// Releases the scans and the handles the set-up took (the end of a run).
void restoreRelease();
