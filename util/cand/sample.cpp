// The weight sample.
#include "util/cand/sample.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "util/workfile.h"

namespace {
// Position i + floor(u * (n - i)), u uniform in [0, 1).
int drawFrom(int i, int n) { return i + static_cast<int>(drand48() * (n - i)); }
}  // namespace

// The extremes start reversed, so the first weight replaces both and an empty sample shows w_min
// above w_max. One value slot is made even for size 0, and distinct has one more than nk for its
// end mark.
void Sample::set_size(int n) {
    ns = w_N = 0;
    w_sum = 0;
    w_min = INFINITY;
    w_max = -INFINITY;
    vcd = 0;
    nv = nn = nu = 0;
    nk = n < 0 ? 0 : n;
    values.reset(new double[nk > 0 ? nk : 1]);
    distinct.reset(new double[nk + 1]);
}

// ns counts each offer, w_N and the sums only real numbers. A NaN can still be kept as a value.
void Sample::offer(double w) {
    ns++;
    if (!std::isnan(w)) {
        w_N++;
        w_sum += w;
        if (w < w_min) w_min = w;
        if (w > w_max) w_max = w;
    }
    // vcd counts down to the next offer that is considered: 1 takes the next one, 3 passes over
    // two first.
    if (--vcd > 0) return;
    if (nv < nk) {
        values[nv++] = w;
        vcd = 1;
    } else if (ns < 10ULL * static_cast<UInt64>(nk)) {
        // Reservoir step: with nk 100 and ns 400, i falls below 100 one time in four, and the
        // weight then replaces a kept one.
        UInt64 i = static_cast<UInt64>(drand48() * static_cast<double>(ns));
        if (i < static_cast<UInt64>(nk)) values[i] = w;
        vcd = 1;
    } else if (nk > 0) {
        // Far into the stream: keep about one in ns / (2 nk) records.
        int i = static_cast<int>(drand48() * 2 * nk);
        if (i < nk) values[i] = w;
        // With nk 100 and ns 1000 the gap is 5, so vcd becomes 1 to 5 and up to four offers are
        // passed over.
        UInt64 gap = ns / (2ULL * static_cast<UInt64>(nk));
        vcd = static_cast<Int32>(static_cast<UInt64>(drand48() * static_cast<double>(gap))) + 1;
    } else {
        // No room at all: the long countdown lets later offers leave early, while the sums above
        // go on.
        vcd = 2147483647;
    }
}

// nu doubles as the made mark. offer() does not clear it, so call this after the filling. Values
// 5, 2, NaN, 5 give nn 1, nu 2 and the list 5, 2.
void Sample::make_distinct() {
    if (nu != 0) return;
    nn = 0;
    // Weights that are not numbers go to the back.
    for (int i = 0; i < nv - nn;) {
        if (std::isnan(values[i])) {
            nn++;
            // i stays, because the value swapped in has not been tested yet.
            std::swap(values[i], values[nv - nn]);
        } else {
            i++;
        }
    }
    int n = nv - nn;
    // std::sort needs a strict weak ordering, which NaN would break, hence the split above.
    std::sort(values.get(), values.get() + n, [](double a, double b) { return a > b; });
    nu = 0;
    for (int i = 0; i < n; i++)
        if (nu == 0 || !(values[i] == distinct[nu - 1])) distinct[nu++] = values[i];
    distinct[nu] = -INFINITY;
}

double Sample::choose(int i) {
    if (i < 0 || i >= nv) i = 0;
    if (nv <= 0) return NAN;
    // Called with i = 0, 1, 2 and so on, this never draws a weight twice, since those already
    // drawn lie before i.
    int r = drawFrom(i, nv);
    std::swap(values[r], values[i]);
    return values[i];
}

void Sample::permute() {
    for (int i = 0; i < nv; i++) std::swap(values[i], values[drawFrom(i, nv)]);
}

void Sample::combine(Sample& other) {
    // Added first, so that ns is the joint total in the draw below. With 300 records here and 100
    // there, the other side is picked one time in four.
    ns += other.ns;
    w_N += other.w_N;
    w_sum += other.w_sum;
    w_min = std::min(w_min, other.w_min);
    w_max = std::max(w_max, other.w_max);

    std::unique_ptr<double[]> merged(new double[nk > 0 ? nk : 1]);
    int drawn = 0, i = 0, k = 0;
    while (drawn < nk) {
        bool mineLeft = i < nv, theirsLeft = k < other.nv;
        if (!mineLeft && !theirsLeft) break;
        bool takeOther;
        if (mineLeft && theirsLeft)
            takeOther = static_cast<UInt64>(drand48() * static_cast<double>(ns)) < other.ns;
        else
            takeOther = theirsLeft;
        merged[drawn++] = takeOther ? other.choose(k++) : choose(i++);
    }
    values = std::move(merged);
    nv = drawn;
    nn = nu = 0;
    other.nn = other.nu = 0;
}

// Each value has its comma, the last too: "3(1,2.5,4,)". Twelve digits may not give back the exact
// double.
int Sample::write_da(WorkFile& file, const double* v, int n) {
    char buf[48];
    snprintf(buf, sizeof buf, "%d(", n);
    if (int rc = file.fputs(buf, false)) return rc;
    for (int i = 0; i < n; i++) {
        snprintf(buf, sizeof buf, "%.12g,", v[i]);
        if (int rc = file.fputs(buf, false)) return rc;
    }
    return file.fputs(")", false);
}

int Sample::read_da(WorkFile& file, double* v, int& n, int capacity) {
    FILE* f = file.stream();
    if (!f) return file.print_error_reading(EBADF);
    int count = fscanf(f, "%d", &n);
    if (int rc = file.fscan_check(count, 1, 6707)) return rc;
    if (int rc = file.readEOR(6707, '(')) return rc;
    // Checked before the loop, so that v is never written beyond its capacity. n already holds the
    // refused count.
    if (n < 0 || n > capacity) return file.corruption(6727);
    for (int i = 0; i < n; i++) {
        count = fscanf(f, "%lf", &v[i]);
        if (int rc = file.fscan_check(count, 1, 6708)) return rc;
        if (int rc = file.readEOR(6708, ',')) return rc;
    }
    return file.readEOR(6709, ')');
}
