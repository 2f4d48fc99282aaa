// Checks that a path still leads into the run's file system (or fileset) and
// gives its snapshot id (0 for the live tree).
#pragma once

#include "classes/basic/zbasetypes.h"

// 0, or the errno of the failed look-up (reported with message 27/308).
int retest_path(const char* path, UInt64* snapId);
