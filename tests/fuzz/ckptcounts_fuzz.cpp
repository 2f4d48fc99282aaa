// fuzz-libs: wqengine wqrun vorq zrt
// The text of a helper checkpoint's count record, from an exact-size block:
// read, and when it reads, written again and read back to the same counts.
#include <cstdint>
#include <cstdlib>

#include "tests/fuzz/fuzzinput.h"
#include "util/scan/dirscancounts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::unique_ptr<char[]> text = fuzzinput::copy(data, size, false);
    CheckpointCounts c;
    if (!CheckpointCounts::parse(text.get(), size, c)) return 0;
    fcString again;
    c.format(again);
    CheckpointCounts d;
    if (!CheckpointCounts::parse(again.c_str(), static_cast<size_t>(again.length()), d) || !(d.base == c.base) ||
        !(d.acked == c.acked))
        abort();
    return 0;
}
