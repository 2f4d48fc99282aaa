// "compact": rewrites a file system's state table without records whose object is gone
// or whose generation no longer matches.
#include <cstdio>

#include "platform/libvorq/include/vorq_standin.h"
#include "platform/libvorq/tools/standin_tool.h"

namespace {

const char kUsage[] = "compact FS";

int run(int argc, char** argv) {
    using namespace standin;
    if (argc != 2) return usageError("compact", "FS is needed");
    int kept = vorq_standin_compact(argv[1]);
    if (kept < 0) return failure(vorq_standin_error());
    printf("kept=%d\n", kept);
    return 0;
}

}  // namespace

VORQ_STANDIN_SUBCOMMAND(compact, "compact", kUsage, run);
