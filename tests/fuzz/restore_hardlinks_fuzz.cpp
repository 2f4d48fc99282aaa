// fuzz-libs: wqrestore pcrulesexp zrt vorq
// The hard-link table the restore builds from the differences it found and
// the choice of each inode's source (extractOrgFilePath). Input lines: the
// first byte picks the inode (its low three bits), the second 'M' for a
// name that exists once the moves are done, anything else for a name to link
// again, the rest the name. Where an inode has names to link, the source
// chosen is a name of the first kind that is not of the second, if any.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/fuzz/fuzzinput.h"
#include "util/restore/restorediff.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 8192) return 0;
    std::map<uint64_t, std::set<std::string>> mod, link;
    for (const std::string& line : fuzzinput::split(data, size, '\n')) {
        if (line.size() < 2) continue;
        const uint64_t ino = uint8_t(line[0]) & 7;
        const std::string name = line.substr(2);
        // The table holds C strings: a name ends at its first NUL.
        const std::string stored = name.substr(0, name.find('\0'));
        fuzzinput::CText text(name);
        if (line[1] == 'M') {
            if (addLinkItem(ino, text.c_str(), nullptr) != 0) __builtin_trap();
            mod[ino].insert(stored);
        } else {
            if (addLinkItem(ino, nullptr, text.c_str()) != 0) __builtin_trap();
            link[ino].insert(stored);
        }
    }
    if (extractOrgFilePath() != 0) __builtin_trap();
    for (const linkItem* it = hardLinkItemListP; it; it = it->next) {
        if (it->modPaths || it->linkPaths) __builtin_trap();  // the lists are released
        bool choice = false;
        if (!link[it->ino].empty())
            for (const std::string& m : mod[it->ino]) choice = choice || !link[it->ino].count(m);
        if (!it->orgPath) {
            if (choice) __builtin_trap();
            continue;
        }
        if (!mod[it->ino].count(it->orgPath) || link[it->ino].count(it->orgPath)) __builtin_trap();
    }
    cleanUpLinkItemList();
    return 0;
}
