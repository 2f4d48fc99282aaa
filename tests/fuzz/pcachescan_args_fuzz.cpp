// fuzz-libs: pcachescan zrt vorq
// wqpcachescan's command line: the input cut at NUL bytes into the words
// after the program name, each an exact NUL-terminated copy, through
// parseArgs and, when it takes them, the work paths built from them
// (buildWorkPaths, whose buffers are bounded). The usage line goes to a
// standard error that is /dev/null while the parser runs.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "pcache/pcscan.h"
#include "tests/fuzz/fuzzinput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 8192) return 0;
    static int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    std::vector<std::string> words = fuzzinput::split(data, size, '\0');
    if (words.size() > 16) return 0;
    std::vector<std::unique_ptr<fuzzinput::CText>> copies;
    std::vector<char*> argv;
    copies.push_back(std::make_unique<fuzzinput::CText>("wqpcachescan"));
    for (const std::string& w : words) copies.push_back(std::make_unique<fuzzinput::CText>(w));
    for (auto& c : copies) argv.push_back(c->data());
    argv.push_back(nullptr);

    fflush(stderr);
    int saved = dup(STDERR_FILENO);
    dup2(devnull, STDERR_FILENO);
    pcscan::R = pcscan::RunState();
    if (pcscan::parseArgs(int(argv.size()) - 1, argv.data()) == 0) pcscan::buildWorkPaths();
    fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    return 0;
}
