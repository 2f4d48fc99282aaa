// The probe's "compare" verb: the restore's set-up, workspace, phase 1,
// phase 2, the pending pass and (without -n) the plan, with the counters, the diagnostic code and
// the path of each list printed and the workspace kept.
#pragma once

#include <vector>

// "compare DEV -o SNAP [-j FSET] [-n [SNAP2]] [-m N] [-v N]": the run's
// result as the driver's exit status; 2 on bad usage.
int compareVerb(const std::vector<char*>& args);
