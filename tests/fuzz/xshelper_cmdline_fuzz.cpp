// fuzz-libs: wqengine wqrun xam pcpolicy pcsql pcrulesexp zrt vorq
// The master named by a helper's command line that did not parse: the
// input's NUL-separated words become the arguments after the program name,
// each in a heap block of exactly its size (with its NUL), and are scanned
// for -W, -X, -x and -Y. Nothing connects.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/fuzz/fuzzinput.h"
#include "util/run/xsclient.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> words = fuzzinput::split(data, size, '\0');
    std::vector<std::unique_ptr<char[]>> blocks;
    std::vector<char*> argv;
    blocks.push_back(fuzzinput::copy("wqapolicy", 9, true));
    argv.push_back(blocks.back().get());
    for (const std::string& w : words) {
        blocks.push_back(fuzzinput::copy(w.data(), w.size(), true));
        argv.push_back(blocks.back().get());
    }
    argv.push_back(nullptr);
    const char* master = nullptr;
    int port = 0;
    bool secretIn = false;
    if (xsBadCommandLineMaster(static_cast<int>(argv.size()) - 1, argv.data(), master, port, secretIn)) {
        if (!master || !*master || port <= 0 || port > 65535) __builtin_trap();
        volatile size_t n = strlen(master);
        (void)n;
    }
    return 0;
}
