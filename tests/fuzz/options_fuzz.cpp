// fuzz-libs: zrt
// The long-option parser over an argument vector (the input's parts between
// NUL bytes), with each option's value checked the way the commands check
// theirs: integers with units and ranges, 64-bit sizes with suffixes, no/yes,
// keyword choices, device names, comma lists and the human-readable size.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cfgmgr/clem.h"
#include "cfgmgr/getopt_long.h"
#include "tests/fuzz/fuzzinput.h"

namespace {

const struct option kLongOptions[] = {
    {"level", required_argument, nullptr, 'L'},
    {"size", required_argument, nullptr, 's'},
    {"scope", required_argument, nullptr, 'c'},
    {"keep", optional_argument, nullptr, 'k'},
    {"device", required_argument, nullptr, 'd'},
    {"nodes", required_argument, nullptr, 'N'},
    {"verbose", no_argument, nullptr, 'v'},
    {"qos", required_argument, nullptr, 'q'},
    {nullptr, 0, nullptr, 0},
};

void checkValue(int opt, const char* value, unsigned printErrors) {
    if (!value) return;
    int n = 0;
    Int64 big = 0;
    switch (opt) {
    case 'L':
        validate_and_cvt_int(0, "-L", value, &n, 1, 1, 0, 6, printErrors);
        break;
    case 's':
        for (SuffixHandling_t kind : {SUFFIX_NONE, SUFFIX_BINARY, SUFFIX_DECIMAL})
            if (validate_and_cvt_int64(0, "--size", value, &big, kind, 1, -1, INT64_MAX, printErrors) == 0) {
                char* text = nullptr;
                if (cvtInt64ToStr(big, kind == SUFFIX_DECIMAL ? 10 : 2, &text) == 0) delete[] text;
            }
        break;
    case 'c':
        validate_and_cvt_str_choice(0, "--scope", value, &n, "filesystem", "inodespace", "fileset",
                                    nullptr);
        break;
    case 'k':
        validate_and_cvt_no_yes(0, "--keep", value, &n, printErrors);
        break;
    case 'd':
        isValidStripeGroupName(value, 0);
        isValidStripeGroupName(value, 1);
        break;
    default: {
        StringList* list = nullptr;
        if (ParseStringToList(value, ',', &list) == 0) StringList::freeList(list);
        validate_and_cvt_int(0, "-q", value, &n, 0, 0, 0, 0, printErrors);
        break;
    }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    auto parts = fuzzinput::split(data, size, '\0');
    if (parts.size() > 64) return 0;
    // Each argument in a block of its own, as the kernel hands them over.
    std::vector<std::unique_ptr<fuzzinput::CText>> blocks;
    std::vector<char*> argv;
    static char prog[] = "fuzz";
    argv.push_back(prog);
    for (const std::string& p : parts) {
        blocks.push_back(std::make_unique<fuzzinput::CText>(p));
        argv.push_back(blocks.back()->data());
    }
    int argc = int(argv.size());
    argv.push_back(nullptr);
    const unsigned printErrors = size % 5 == 0;
    optind = 0;
    opterr = int(printErrors);
    for (int calls = 0; calls <= argc; calls++) {
        int index = -1;
        int opt = getopt_long(argc, argv.data(), "IL:s:c:k::d:N:vq:", kLongOptions, &index);
        if (opt == -1) break;
        checkValue(opt, optarg, printErrors);
    }
    return 0;
}
