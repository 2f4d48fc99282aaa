// fuzz-libs: vqutils zrt
// Texts the administration library takes back from files and other
// programs: file contents cut into lines (VqFileIO's line splitting, into a
// list and into a set), and the configuration repository's answer
// "vget:<version>:<value>\n" (VqCcrService::parseKeyValue).
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "admin/vqutils/vqccrservice.h"
#include "admin/vqutils/vqerrorservice.h"
#include "admin/vqutils/vqfileio.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    {
        VqFileIO file;
        file.setData(reinterpret_cast<const char*>(data), size);
        std::vector<std::string> lines;
        file.getData(&lines);
        size_t total = 0;
        for (const std::string& l : lines) total += l.size();
        if (total > size) __builtin_trap();
        std::set<std::string> unique;
        file.getData(&unique);
        if (unique.size() > lines.size()) __builtin_trap();
    }
    std::pair<int, std::string> kv = VqCcrService::parseKeyValue(text);
    if (kv.second.size() > size) __builtin_trap();
    VqErrorService::resetTraces();
    return 0;
}
