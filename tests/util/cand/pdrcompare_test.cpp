// ctest-label: cand
// The orders of candidate records and sampled weights.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "util/cand/pdrcompare.h"

namespace {

// Runs three comparisons over small tables: operator< and PDR_WghtCompare on the same pair of
// records, and the qsort callback on plain doubles. Sharing one table shows where the first two
// part. In its cases operator< follows the inode whatever the weights, while PDR_WghtCompare puts
// the heavier record first and falls back to the inode when weights are equal or one is NaN.
PDR rec(UInt64 ino, double w) {
    PDR r;
    r.inode = ino;
    r.weight = w;
    return r;
}

TEST(PdrCompare, RecordOrders) {
    struct Case {
        const char* name;
        PDR a, b;
        bool byInode, byWeight;
    } cases[] = {
        {"a heavier record first", rec(9, 5), rec(1, 3), false, true},
        {"a lighter record after", rec(1, 3), rec(9, 5), true, false},
        {"equal weights by inode", rec(1, 4), rec(2, 4), true, true},
        {"equal weights, higher inode after", rec(2, 4), rec(1, 4), false, false},
        {"unordered weights by inode", rec(1, NAN), rec(2, 4), true, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.a < c.b, c.byInode) << c.name;
        EXPECT_EQ(PDR_WghtCompare(c.a, c.b), c.byWeight) << c.name;
    }
}

TEST(PdrCompare, DoublesHighToLow) {
    struct Case {
        double a, b;
        int r;
    } cases[] = {{2, 1, -1}, {1, 2, 1}, {1, 1, 0}, {NAN, 1, 0}, {1, NAN, 0}, {INFINITY, -INFINITY, -1}};
    for (const Case& c : cases) EXPECT_EQ(compare_doubles_hi2lo(&c.a, &c.b), c.r) << c.a << " " << c.b;
    std::vector<double> v = {3, 9, 1, 7};
    // The callback answers 0 for a NaN beside a number, which gives qsort no usable order, so this
    // list holds numbers alone.
    qsort(v.data(), v.size(), sizeof(double), compare_doubles_hi2lo);
    EXPECT_EQ(v, (std::vector<double>{9, 7, 3, 1}));
}

}  // namespace
