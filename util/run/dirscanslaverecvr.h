// DirScanSlaveRecvr: the helper side of a directory-scan connection (see
// dirscanprotoreader.h, where it is declared next to its base).
#pragma once

#include "util/run/dirscanprotoreader.h"
