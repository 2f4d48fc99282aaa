// "fileset": adds a fileset to a file system's block. DIR is the junction directory,
// which must lie inside the mount; the id defaults to the next free one.
#include <cerrno>
#include <cstring>

#include "platform/libvorq/include/vorq_standin.h"
#include "platform/libvorq/tools/standin_tool.h"

namespace {

const char kUsage[] = "fileset FS NAME DIR [--id N] [--independent]";

int run(int argc, char** argv) {
    using namespace standin;
    if (argc < 4) return usageError("fileset", "FS, NAME and DIR are needed");
    std::string fs = argv[1], name = argv[2], dir = argv[3];
    uint64_t id = 0;
    bool independent = false;
    for (int i = 4; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--independent") {
            independent = true;
        } else if (a == "--id" && i + 1 < argc) {
            if (!parseUInt64(argv[++i], &id) || id == 0) return usageError("fileset", "--id needs a number above 0");
        } else {
            return usageError("fileset", ("unknown argument " + a).c_str());
        }
    }
    ConfText conf;
    std::string err;
    if (!conf.load(&err)) return failure(err);
    if (!conf.hasBlock(fs)) return failure("unknown file system " + fs);
    char mountBuf[4096];
    if (vorq_standin_mount(fs.c_str(), mountBuf, sizeof mountBuf) != 0)
        return failure("file system " + fs + ": " + vorq_standin_error());
    std::string mount = mountBuf;
    std::string junction = canonical(dir);
    if (junction.empty()) return failure(dir + " is not a directory");
    if (junction.size() <= mount.size() + 1 || junction.compare(0, mount.size() + 1, mount + "/") != 0)
        return failure(dir + " lies outside the mount " + mount);
    junction = junction.substr(mount.size() + 1);
    if (id == 0) {
        uint64_t highest = 0;
        for (const auto& w : conf.blockWords(fs))
            if (w[0] == "fileset")
                for (size_t i = 2; i + 1 < w.size(); ++i)
                    if (w[i] == "id") {
                        uint64_t n = 0;
                        if (parseUInt64(w[i + 1].c_str(), &n) && n > highest) highest = n;
                    }
        id = highest + 1;
    }
    conf.appendToBlock(fs, "fileset " + name + " id " + std::to_string(id) + " junction " + confWord(junction) +
                               (independent ? " independent" : ""));
    if (!conf.save(&err)) return failure(err);
    return 0;
}

}  // namespace

VORQ_STANDIN_SUBCOMMAND(fileset, "fileset", kUsage, run);
