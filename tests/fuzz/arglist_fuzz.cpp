// fuzz-libs: zcmd zrt
// Encoded argument lists as the daemon sends them: decoded from an
// exact-size block, then formatted with the sent format.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "cfgmgr/bigendarglist.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<char> block(data, data + size);
    BigEndArgListFromBuffer list(block.empty() ? nullptr : block.data(), int(block.size()));
    if (list.decodeArgList() == 0) {
        std::string out;
        list.formatSlots(list.format, &out);
    }
    list.freeAreas();
    return 0;
}
