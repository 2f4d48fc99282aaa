// Orders of candidate records and of sampled weights: records by inode
// number, records by weight from high to low (ties by inode number), and a
// qsort comparison of doubles from high to low.
#pragma once

#include "util/cand/pdr.h"

bool operator<(const PDR& a, const PDR& b);
// True when a's weight is greater than b's, false when smaller; equal (or
// unordered) weights by inode number ascending.
bool PDR_WghtCompare(const PDR& a, const PDR& b);
// -1 when *a > *b, 1 when *a < *b, 0 otherwise (unordered values included).
int compare_doubles_hi2lo(const void* a, const void* b);
