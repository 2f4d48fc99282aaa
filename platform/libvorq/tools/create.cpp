// "create": declares a directory a stand-in file system. Writes the file system's block
// (replacing it only with --replace), makes the state directory and writes the
// cfgvalues defaults when that file is absent.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>

#include "platform/libvorq/src/confwords.h"
#include "platform/libvorq/tools/standin_tool.h"

namespace {

const char kUsage[] =
    "create FS DIR [--device DEV] [--pool NAME:ID:SIZE:USED[:nodata]]... [--inodes N] [--replace]\n"
    "create FS DIR --restore-target [--last-restore FS:SNAPSHOT] [--replace]";

// Same "NAME VALUE" line format that the cfg tool reads and rewrites.
const char kCfgDefaults[] =
    "minReleaseLevel 1700\n"
    "fileHeatLossPercent 10\n"
    "fileHeatPeriodMinutes 1440\n";

// NAME:ID:SIZE:USED[:nodata] -> a pool line; the system pool (id 0) gets 256K blocks,
// the others 1M. False on a malformed spec.
bool poolLine(const std::string& spec, std::string& line) {
    // For example, "data:1:10G:0:nodata" splits into five parts and becomes "pool data id 1
    // block-size 1M size 10G used 0 nodata". SIZE and USED are copied as text without being parsed
    // here.
    std::vector<std::string> parts;
    std::stringstream ss(spec);
    std::string p;
    while (std::getline(ss, p, ':')) parts.push_back(p);
    if (parts.size() < 4 || parts.size() > 5 || parts[0].empty() || parts[1].empty() || parts[2].empty() ||
        parts[3].empty())
        return false;
    if (parts.size() == 5 && parts[4] != "nodata") return false;
    uint64_t id = 0;
    // The number serves to reject a non-numeric id and to choose the block size; the line itself
    // keeps the id as it was typed.
    if (!standin::parseUInt64(parts[1].c_str(), &id)) return false;
    line = "pool " + parts[0] + " id " + parts[1] + " block-size " + (id == 0 ? "256K" : "1M") + " size " +
           parts[2] + " used " + parts[3] + (parts.size() == 5 ? " nodata" : "");
    return true;
}

// A directory that cannot be opened counts as not empty, so run refuses it as a restore target.
bool emptyDir(const std::string& path) {
    DIR* d = opendir(path.c_str());
    if (!d) return false;
    bool empty = true;
    while (struct dirent* e = readdir(d))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) empty = false;
    closedir(d);
    return empty;
}

// Arguments, the directory and the existing configuration are all checked before conf.save, so a
// refusal up to that point changes nothing on disk. The state directory and the cfgvalues defaults
// follow the save; if one of them fails, the block is already in the configuration and a second
// run needs --replace.
int run(int argc, char** argv) {
    using namespace standin;
    if (argc < 3) return usageError("create", "FS and DIR are needed");
    std::string fs = argv[1], dir = argv[2], device;
    std::vector<std::string> pools;
    std::string inodes;
    bool replace = false;
    bool restoreTarget = false;
    std::string lastRestore;
    // An option that takes a value but stands last fails its i + 1 < argc test and ends up in the
    // unknown-argument branch. Repeating --pool adds pools, while for the other value options the
    // last one wins.
    for (int i = 3; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--replace") {
            replace = true;
        } else if (a == "--restore-target") {
            restoreTarget = true;
        } else if (a == "--last-restore" && i + 1 < argc) {
            lastRestore = argv[++i];
        } else if ((a == "--device" || a == "--pool" || a == "--inodes") && i + 1 < argc) {
            std::string v = argv[++i];
            if (a == "--device") {
                device = v;
            } else if (a == "--inodes") {
                uint64_t n = 0;
                // Parsed only to refuse zero and non-numbers; the block gets the text as given.
                if (!parseUInt64(v.c_str(), &n) || n == 0) return usageError("create", "--inodes needs a number");
                inodes = v;
            } else {
                std::string line;
                if (!poolLine(v, line)) return usageError("create", ("bad pool " + v).c_str());
                pools.push_back(line);
            }
        } else {
            return usageError("create", ("unknown argument " + a).c_str());
        }
    }
    // The name is a folder of the stand-in directory too.
    if (!vorqconf::validComponentName(fs)) return failure("bad file system name " + fs);
    // The block records this canonical path rather than DIR as typed, and an empty result is
    // refused below together with paths that are not directories.
    std::string mount = canonical(dir);
    struct stat st {};
    if (mount.empty() || stat(mount.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return failure(dir + " is not a directory");
    ConfText conf;
    std::string err;
    if (!conf.load(&err)) return failure(err);
    if (conf.hasBlock(fs) && !replace) return failure("file system " + fs + " exists (use --replace)");
    // The first line names the block and its settings follow, indented by two spaces.
    std::vector<std::string> block{"fs " + fs};
    if (!device.empty()) block.push_back("  device " + confWord(device));
    block.push_back("  mount " + confWord(mount));
    if (!inodes.empty()) block.push_back("  inodes " + inodes);
    if (restoreTarget) {
        // Its content is the store; the mount directory stays empty.
        if (!emptyDir(mount)) return failure(dir + " is not empty");
        block.push_back("  restore-target");
        if (!lastRestore.empty()) block.push_back("  last-restore " + confWord(lastRestore));
    } else if (!lastRestore.empty()) {
        // Can be decided only after the argument loop, since --restore-target may come after
        // --last-restore on the command line.
        return usageError("create", "--last-restore needs --restore-target");
    }
    // Makes sure the block has at least one pool line, for restore targets too; pools given with
    // --pool replace this default entirely.
    if (pools.empty()) pools.push_back("pool system id 0 block-size 256K size 10G used 0");
    for (const std::string& p : pools) block.push_back("  " + p);
    // Changes only the loaded text; the configuration file is written by the save that follows.
    conf.setBlock(fs, block);
    if (!conf.save(&err)) return failure(err);
    std::string stateDir = standinDir() + "/" + fs;
    if (!makeDirs(stateDir)) return failure("cannot make " + stateDir + ": " + strerror(errno));
    // A new restore target starts with an empty store.
    if (restoreTarget) unlink((stateDir + "/restore.store").c_str());
    // An existing cfgvalues file is left alone, even with --replace, so values set through the cfg
    // tool survive another create.
    if (stat(cfgvaluesPath().c_str(), &st) != 0 && !writeFileAtomic(cfgvaluesPath(), kCfgDefaults, &err))
        return failure(err);
    return 0;
}

}  // namespace

// Ties the name "create" to run and its usage text; run sees its own arguments from argv[1] on, so
// FS is argv[1] and DIR is argv[2].
VORQ_STANDIN_SUBCOMMAND(create, "create", kUsage, run);
