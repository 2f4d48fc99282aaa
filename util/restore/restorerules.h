// The directory comparison's traversals: a directory present in both trees
// (its changed names first, then every name), one found only in the new
// tree and one found only in the old tree. Each returns 0 or the error that
// stopped it, after logging the failing entry.
#pragma once

#include "util/restore/restorewalk.h"

int thTraverseComDir(dirWorkItem* item);
int thTraverseNewDir(dirWorkItem* item);
int thTraverseDelDir(dirWorkItem* item);
// Makes the walk's workers run these traversals.
void installComparisonRules();
