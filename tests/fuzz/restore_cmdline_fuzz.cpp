// fuzz-libs: wqrestore pcrulesexp zrt vorq
// The restore's command line, both forms: the input's NUL-separated words
// become the arguments after the program name (a first byte 'L' puts "LIST"
// and a file list in front), read through the option table and the checks;
// an accepted line also builds the engine's option texts.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "util/restore/restorectx.h"
#include "util/restore/restoreopts.h"
#include "util/restore/restorepolicy.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = (freopen("/dev/null", "w", stdout) != nullptr);
    (void)quiet;
    std::vector<std::string> words{"wqrestorefileset"};
    size_t start = 0;
    if (size > 0 && data[0] == 'L') {
        words.push_back("LIST");
        words.push_back("/tmp/list");
        start = 1;
    }
    std::string cur;
    for (size_t i = start; i < size; i++) {
        if (data[i] == 0) {
            words.push_back(cur);
            cur.clear();
        } else {
            cur += static_cast<char>(data[i]);
        }
    }
    if (!cur.empty()) words.push_back(cur);
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    resetRestoreCtx();
    if (parseRestoreArgs(static_cast<int>(words.size()), argv.data()) == 0 && rctx.form != FormTest)
        buildOptionTexts();
    return 0;
}
