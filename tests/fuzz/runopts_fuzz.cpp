// fuzz-libs: wqrun pcrulesexp zrt vorq
// The policy engine's command line: the input's NUL-separated words become
// the arguments after the program name (the first word the device), each in
// a heap block of exactly its length and NUL, read through the option table,
// its checks, the message levels, the modes and helper mode. Reading opens
// no file, so every input can run.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "classes/basic/runctx.h"
#include "tests/fuzz/fuzzinput.h"
#include "util/run/runopts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FILE* sink = fopen("/dev/null", "w");
    if (sink) siderr = sink;
    std::vector<std::string> words = fuzzinput::split(data, size, '\0');
    std::vector<std::unique_ptr<char[]>> blocks;
    blocks.push_back(fuzzinput::copy("wqapolicy", 9, true));
    for (const std::string& w : words) blocks.push_back(fuzzinput::copy(w.data(), w.size(), true));
    std::vector<char*> argv;
    for (auto& b : blocks) argv.push_back(b.get());
    argv.push_back(nullptr);
    parseRunOptions(int(argv.size() - 1), argv.data());
    return 0;
}
