// Record and weight orders.
#include "util/cand/pdrcompare.h"

// Orders candidate records and sampled weights by direct comparisons, with no state between calls.
bool operator<(const PDR& a, const PDR& b) { return a.inode < b.inode; }

bool PDR_WghtCompare(const PDR& a, const PDR& b) {
    if (a.weight > b.weight) return true;
    if (a.weight < b.weight) return false;
    return a.inode < b.inode;
}

int compare_doubles_hi2lo(const void* a, const void* b) {
    double x = *static_cast<const double*>(a);
    double y = *static_cast<const double*>(b);
    // Compared, not subtracted: 0.5 minus 0.2 would become 0 as an int.
    if (x > y) return -1;
    if (x < y) return 1;
    return 0;
}
