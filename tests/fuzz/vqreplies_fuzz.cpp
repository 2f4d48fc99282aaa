// fuzz-libs: vqutils zrt
// Texts the administration library takes back from files and other
// programs: file contents cut into lines (VqFileIO's line splitting, into a
// list and into a set), the configuration repository's answer
// "vget:<version>:<value>\n" (VqCcrService::parseKeyValue), and a fetched
// repository file as the service reads its local copy (readLocalCopy, in a
// directory of the harness's own) and the collectors file is taken apart.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "admin/vqutils/vqccrservice.h"
#include "admin/vqutils/vqclusterinfo.h"
#include "admin/vqutils/vqerrorservice.h"
#include "admin/vqutils/vqfileio.h"
#include "tests/fuzz/fuzzinput.h"

namespace {

// The repository file as the fetch left it in the local copy.
void readFetchedCopy(const uint8_t* data, size_t size) {
    VqCcrService ccr("collectors", fuzzinput::privateDir("vqreplies-fuzz"), "copy");
    fuzzinput::writeFile(ccr.getLocalPath(), data, size);
    if (ccr.readLocalCopy() == 0) {
        std::vector<std::string> lines;
        ccr.getCcrData(&lines);
        std::string text;
        for (const std::string& l : lines) text += l;
        if (text.size() > size) __builtin_trap();
        if (VqClusterInfo::collectorFromEntries(text).size() > size) __builtin_trap();
    }
    ccr.removeLocalCopy();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return 0;
    readFetchedCopy(data, size);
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
