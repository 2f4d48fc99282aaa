// fuzz-libs: vqsmb vqutils zrt
// Lines of the export-services list as qzsmb's backward search reads them
// (the node name is the last field before ":" and a newline), each line also
// taken as a FLOAT value of the older build. The bytes are split at newlines
// into exact-size strings, so a read outside a line shows.
#include <cstddef>
#include <cstdint>
#include <string>

#include "admin/vqsmb/vqsmb.h"
#include "admin/vqutils/vqtext.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    size_t begin = 0;
    while (begin < size) {
        size_t end = begin;
        while (end < size && data[end] != '\n') ++end;
        if (end < size) ++end;  // the newline belongs to its line
        std::string line(reinterpret_cast<const char*>(data) + begin, end - begin);
        std::string node = backwardSearchField(line);
        if (node.size() > line.size()) __builtin_trap();
        (void)isFloat(line);
        begin = end;
    }
    return 0;
}
