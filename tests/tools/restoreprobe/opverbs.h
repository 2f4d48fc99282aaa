// restoreprobe op: one work-unit operation on a stand-in file system.
#pragma once

#include <vector>

// op NAME PATH [TARGET] --ino N [--offset O] [--len L] [--hole H] [--clone C]
//    [--keep-numbers] [--no-xattr]: the work unit's set-up from --dev, --fset,
// --snap, --ws and --phase (3 when not given), then the handler of NAME (the
// log's operation name or its code); prints "rc=N errno=E". Exit 0, 1 when
// the set-up fails, 2 for bad usage.
int opVerb(const std::vector<char*>& a);
