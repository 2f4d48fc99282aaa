// "set": per-file state of one object, through the library's state table (one record
// per command, all keys checked before anything is written).
#include "platform/libvorq/include/vorq_standin.h"
#include "platform/libvorq/tools/standin_tool.h"

#include <cstring>

namespace {

const char kUsage[] =
    "set PATH KEY=VALUE...   keys: pool repl=D,M maxrepl=D,M compressed key gen aflags xflags\n"
    "                        flags3 flags4 nfs4acl";

int run(int argc, char** argv) {
    using namespace standin;
    if (argc < 3) return usageError("set", "PATH and KEY=VALUE are needed");
    for (int i = 2; i < argc; ++i)
        if (!strchr(argv[i], '=') || argv[i][0] == '=') return usageError("set", "arguments are KEY=VALUE");
    if (vorq_standin_set(argv[1], argc - 2, argv + 2) != 0) return failure(vorq_standin_error());
    return 0;
}

}  // namespace

VORQ_STANDIN_SUBCOMMAND(set, "set", kUsage, run);
