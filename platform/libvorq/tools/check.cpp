// "check": validates the whole configuration and names the file and line of every
// error; exit 1 when there is one. A missing configuration is valid (no file systems).
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/libvorq/include/vorq_standin.h"
#include "platform/libvorq/tools/standin_tool.h"

namespace {

const char kUsage[] = "check";

void report(void*, const char* file, int line, const char* message) {
    fprintf(stderr, "%s:%d: %s\n", file, line, message);
}

int run(int argc, char**) {
    using namespace standin;
    if (argc != 1) return usageError("check", "check takes no arguments");
    struct stat st {};
    if (stat(confPath().c_str(), &st) != 0 && errno == ENOENT) {
        printf("no configuration at %s\n", confPath().c_str());
        return 0;
    }
    int n = vorq_standin_check(nullptr, report, nullptr);
    if (n < 0) return failure(vorq_standin_error());
    if (n > 0) return failure(std::to_string(n) + (n == 1 ? " error" : " errors") + " in " + confPath());
    printf("ok\n");
    return 0;
}

}  // namespace

VORQ_STANDIN_SUBCOMMAND(check, "check", kUsage, run);
