// "snap": makes a snapshot of a file system (or of one fileset) as a copy in the
// snapshot store and adds it to the file system's block. The configuration line is
// checked before the copy is made and written only after it is complete; if that write
// fails the copy is removed again, so a failure leaves neither entry nor copy.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include <unistd.h>

#include "platform/libvorq/include/vorq.h"
#include "platform/libvorq/include/vorq_standin.h"
#include "platform/libvorq/src/confwords.h"
#include "platform/libvorq/tools/standin_tool.h"

namespace {

const char kUsage[] = "snap FS NAME [--fileset F] [--id N] [--old]";

// The value after `key` on a block line, "" when absent.
std::string valueOf(const std::vector<std::string>& w, const char* key) {
    for (size_t i = 2; i + 1 < w.size(); ++i)
        if (w[i] == key) return w[i + 1];
    return "";
}

int run(int argc, char** argv) {
    using namespace standin;
    if (argc < 3) return usageError("snap", "FS and NAME are needed");
    std::string fs = argv[1], name = argv[2], fileset;
    uint64_t id = 0;
    bool old = false;
    for (int i = 3; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--old") {
            old = true;
        } else if (a == "--fileset" && i + 1 < argc) {
            fileset = argv[++i];
            if (fileset.empty()) return usageError("snap", "--fileset needs a name");
        } else if (a == "--id" && i + 1 < argc) {
            if (!parseUInt64(argv[++i], &id) || id == 0) return usageError("snap", "--id needs a number above 0");
        } else {
            return usageError("snap", ("unknown argument " + a).c_str());
        }
    }
    // A leading '.' stays refused: the store's temporary copies are named so.
    if (!vorqconf::validFilesetName(name) || name[0] == '.') return failure("bad snapshot name " + name);

    ConfText conf;
    std::string err;
    if (!conf.load(&err)) return failure(err);
    if (!conf.hasBlock(fs)) return failure("unknown file system " + fs);
    uint64_t highest = 0;
    for (const auto& w : conf.blockWords(fs)) {
        if (w[0] != "snapshot" || w.size() < 2) continue;
        if (w[1] == name) return failure("snapshot " + name + " exists in " + fs);
        uint64_t n = 0;
        if (!parseUInt64(valueOf(w, "id").c_str(), &n)) continue;
        if (id != 0 && n == id) return failure("snapshot id " + std::to_string(id) + " exists in " + fs);
        if (n > highest) highest = n;
    }
    if (id == 0) id = highest + 1;

    // The creation time is the moment the copy starts: objects changed later belong to
    // the snapshots made after it.
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    char created[48];
    snprintf(created, sizeof created, "%lld.%09ld", static_cast<long long>(now.tv_sec), now.tv_nsec);
    std::string line = "snapshot " + confWord(name) + " id " + std::to_string(id);
    if (!fileset.empty()) line += " fileset " + confWord(fileset);
    if (old) line += " old";
    line += std::string(" created ") + created;
    conf.appendToBlock(fs, line);
    if (!conf.validate(&err)) return failure(err);

    char store[4096];
    if (vorq_standin_snapshot_store(fs.c_str(), store, sizeof store) != 0)
        return failure("file system " + fs + ": " + vorq_standin_error());
    if (!makeDirs(store)) return failure(std::string("cannot make ") + store + ": " + strerror(errno));
    char copyErr[1024] = "";
    if (vorq_standin_snapshot_copy(fs.c_str(), name.c_str(), fileset.empty() ? nullptr : fileset.c_str(), copyErr,
                                   sizeof copyErr) != 0)
        return failure("snapshot " + name + ": " + copyErr);
    if (!conf.save(&err)) {
        vorq_standin_snapshot_discard(fs.c_str(), name.c_str());
        return failure(err);
    }
    // The fileset table as the snapshot saw it, for listings of the snapshot.
    if (const char* table = vorq_standin_fileset_table(fs.c_str())) {
        std::string dir = standinDir() + "/fsetsnaps/" + fs;
        if (!makeDirs(dir) || !writeFileAtomic(dir + "/" + name, table, &err))
            return failure(err.empty() ? "cannot write " + dir + "/" + name : err);
    }
    // With a snapshot directory, a fileset snapshot is reached inside the fileset too:
    // JUNCTION/SNAPDIR/NAME is a link into the copy (the library hides SNAPDIR).
    if (!fileset.empty()) {
        vorq_standin_reload();
        vorq_fssnap_handle* h = vorq_get_fset_snaphandle_by_name(fs.c_str(), fileset.c_str(), name.c_str());
        if (!h) return failure("snapshot " + name + ": no handle for its path: " + strerror(errno));
        const char* path = vorq_get_pathname_from_fssnaphandle(h);
        std::string inTree = path ? path : "";
        vorq_free_fssnaphandle(h);
        std::string copy = std::string(store) + "/" + name;
        if (!inTree.empty() && inTree != copy) {
            std::string dir = inTree.substr(0, inTree.rfind('/'));
            if (!makeDirs(dir) || symlink(copy.c_str(), inTree.c_str()) != 0)
                return failure("cannot make " + inTree + ": " + strerror(errno));
        }
    }
    printf("snapshot=%s id=%llu path=%s/%s\n", name.c_str(), static_cast<unsigned long long>(id), store,
           name.c_str());
    return 0;
}

}  // namespace

VORQ_STANDIN_SUBCOMMAND(snap, "snap", kUsage, run);
