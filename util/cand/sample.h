// Sample: a bounded random sample of the weights of a partition's records,
// with their count, sum, smallest and largest value, and the list of the
// distinct kept weights made after the filling. Every draw uses the C
// library's drand48, which the program never seeds. One thread at a time.
#pragma once

#include <memory>

#include "classes/basic/zbasetypes.h"

class WorkFile;

class Sample {
public:
    explicit Sample(int capacity = 0) { set_size(capacity); }
    Sample(const Sample&) = delete;
    Sample& operator=(const Sample&) = delete;

    // Empties the sample and makes room for n weights.
    void set_size(int n);
    // Offers one record's weight (the partition writers' filling).
    void offer(double w);
    // Makes the distinct list when it is not made yet (nu 0).
    void make_distinct();
    // Draws without replacement from positions i .. nv - 1 (i outside the
    // weights: 0) and answers the weight that lands at i.
    double choose(int i);
    // A uniform shuffle of the kept weights.
    void permute();
    // Merges the other sample into this one, in proportion to the records
    // each stands for; the other's weights are left reordered.
    void combine(Sample& other);

    // "%d(" count, "%.12g," per value, ")": 0 or the work file's error.
    static int write_da(WorkFile& file, const double* values, int n);
    // The same read back, at most capacity values: 0 or the error code.
    static int read_da(WorkFile& file, double* values, int& n, int capacity);

    UInt64 ns;
    UInt64 w_N;
    double w_sum;
    double w_min;
    double w_max;
    Int32 vcd;
    Int32 nk;
    Int32 nv;
    Int32 nn;
    Int32 nu;
    std::unique_ptr<double[]> values;
    std::unique_ptr<double[]> distinct;
};
