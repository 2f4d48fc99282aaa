// Family "resolve": a path as the stand-in resolves it, with the look-ups it cost.
#include <cstring>
#include <string>
#include <vector>

#include "platform/libvorq/include/vorq_standin.h"
#include "tests/tools/vorqprobe/vorqprobe.h"

namespace {

int runResolve(int argc, char** argv) {
    using namespace vorqprobe;
    const bool loose = argc == 3 && std::strcmp(argv[1], "--loose") == 0;
    if (argc != 2 && !loose) return usage("resolve");
    // A loose form keeps the tail as given, so it may pass PATH_MAX.
    std::vector<char> buf(std::strlen(argv[argc - 1]) + 4096 + 1);
    uint64_t steps = 0;
    int rc = vorq_standin_resolve(argv[argc - 1], loose ? 1 : 0, buf.data(), buf.size(), &steps);
    if (rc != 0) {
        kv("steps", static_cast<unsigned long long>(steps));
        return callFailed(rc);
    }
    kv("path", buf.data());
    kv("steps", static_cast<unsigned long long>(steps));
    return 0;
}

}  // namespace

VORQPROBE_FAMILY(resolve, "resolve", "resolve [--loose] PATH", runResolve);
