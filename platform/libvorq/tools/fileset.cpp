// "fileset": adds a fileset to a file system's block. DIR is the junction directory,
// which must lie inside the mount; the id defaults to the next free one.
#include <cerrno>
#include <cstring>

#include <sys/stat.h>

#include "platform/libvorq/include/vorq_standin.h"
#include "platform/libvorq/tools/standin_tool.h"

namespace {

const char kUsage[] =
    "fileset FS NAME DIR [--id N] [--independent] [--parent ID] [--inode-space N]\n"
    "        [--mode chmodOnly|setaclOnly|chmodAndSetacl] [--unlinked]";

// Options are parsed first, then the junction and the id are worked out, and one line is added to
// the block in memory. The directory is moved and the configuration saved only after validate has
// accepted the new text.
int run(int argc, char** argv) {
    using namespace standin;
    if (argc < 4) return usageError("fileset", "FS, NAME and DIR are needed");
    std::string fs = argv[1], name = argv[2], dir = argv[3];
    // 0 means that no id was given, which is why --id 0 is refused below.
    uint64_t id = 0;
    bool independent = false, unlinked = false;
    std::string extra;
    for (int i = 4; i < argc; ++i) {
        std::string a = argv[i];
        uint64_t n = 0;
        if (a == "--independent") {
            independent = true;
        } else if (a == "--unlinked") {
            unlinked = true;
        } else if ((a == "--parent" || a == "--inode-space") && i + 1 < argc) {
            if (!parseUInt64(argv[++i], &n)) return usageError("fileset", (a + " needs a number").c_str());
            extra += (a == "--parent" ? " parent " : " inode-space ") + std::to_string(n);
        } else if (a == "--mode" && i + 1 < argc) {
            extra += " mode " + confWord(argv[++i]);
        } else if (a == "--id" && i + 1 < argc) {
            if (!parseUInt64(argv[++i], &id) || id == 0) return usageError("fileset", "--id needs a number above 0");
        } else {
            // An option that needs a value but stands last also ends here, because i + 1 < argc
            // fails for it.
            return usageError("fileset", ("unknown argument " + a).c_str());
        }
    }
    ConfText conf;
    std::string err;
    if (!conf.load(&err)) return failure(err);
    // appendToBlock does nothing when the block is missing, so an unknown name has to be caught
    // here.
    if (!conf.hasBlock(fs)) return failure("unknown file system " + fs);
    char mountBuf[4096];
    if (vorq_standin_mount(fs.c_str(), mountBuf, sizeof mountBuf) != 0)
        return failure("file system " + fs + ": " + vorq_standin_error());
    std::string mount = mountBuf;
    // Symbolic links are resolved first, so a link inside the mount that leads elsewhere does not
    // pass the prefix test.
    std::string junction = canonical(dir);
    if (junction.empty()) return failure(dir + " is not a directory");
    // The slash is part of the comparison: with mount /m/a, the path /m/abc/x is refused and
    // /m/a/x/y becomes x/y. The size test refuses the mount itself and leaves at least one
    // character for substr.
    if (junction.size() <= mount.size() + 1 || junction.compare(0, mount.size() + 1, mount + "/") != 0)
        return failure(dir + " lies outside the mount " + mount);
    junction = junction.substr(mount.size() + 1);
    if (id == 0) {
        // Gaps are not filled: ids 1 and 4 give 5, and a block without filesets gives 1. Word 1 is
        // the fileset's name, so the search starts at word 2 and a fileset called "id" is not
        // taken for the key.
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
    // An unlinked fileset's tree is the directory, moved into the fileset store.
    std::string store = standinDir() + "/fsetstore/" + fs + "/" + name;
    if (unlinked) {
        if (!makeDirs(standinDir() + "/fsetstore/" + fs)) return failure("cannot make the fileset store");
        struct stat a {}, b {};
        // rename cannot move a directory between file systems, so the devices are compared before
        // the configuration is touched.
        if (stat(dir.c_str(), &a) != 0 || stat((standinDir() + "/fsetstore/" + fs).c_str(), &b) != 0 ||
            a.st_dev != b.st_dev)
            return failure("the fileset store must lie on the file system of " + dir);
    }
    conf.appendToBlock(fs, "fileset " + confWord(name) + " id " + std::to_string(id) +
                               (unlinked ? std::string(" unlinked") : " junction " + confWord(junction)) +
                               (independent ? " independent" : "") + extra);
    if (!conf.validate(&err)) return failure(err);
    // Moving before saving means that a failed rename leaves no saved entry for a tree that is not
    // in the store.
    if (unlinked && rename(dir.c_str(), store.c_str()) != 0)
        return failure("cannot move " + dir + " into the fileset store: " + strerror(errno));
    if (!conf.save(&err)) return failure(err);
    return 0;
}

}  // namespace

VORQ_STANDIN_SUBCOMMAND(fileset, "fileset", kUsage, run);
