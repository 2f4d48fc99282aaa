// Family "handle": makes a handle by name or path (file system or fileset) and prints
// what it holds: path, file-system name, snapshot name, snapshot ids and masks.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tests/tools/vorqprobe/vorqprobe.h"

namespace {

// Picks a library call by verb and argument count, and hands the resulting handle to show, which
// queries it and prints one line per property. The verbs snapdir and free-twice finish inside run,
// because they test calls that show does not make. Lines are printed as the answers arrive, so
// when a query fails the output up to that point shows how far the handle worked.
const char kUsage[] =
    "handle name FS [SNAP]\n"
    "handle path PATH\n"
    "handle fset-name FS FSET [SNAP]\n"
    "handle fset-path PATH\n"
    "handle free-twice FS          (the second free must fail)\n"
    "handle snapdir FS FSET SNAP   (path, snapshot directory and 32-bit id)";

int show(vorq_fssnap_handle* h) {
    using namespace vorqprobe;
    const char* path = vorq_get_pathname_from_fssnaphandle(h);
    if (!path) return callFailed(-1);
    kv("path", path);
    const char* fs = vorq_get_fsname_from_fssnaphandle(h);
    if (!fs) return callFailed(-1);
    kv("fsname", fs);
    const char* snap = vorq_get_snapname_from_fssnaphandle(h);
    // A missing snapshot name ends the listing. The failure is reported before the handle is
    // freed, since the free may change errno.
    if (!snap) {
        int rc = callFailed(-1);
        vorq_free_fssnaphandle(h);
        return rc;
    }
    kv("snapname", snap);
    // A negative id is the error result, so it is tested before the cast to unsigned, which would
    // turn it into a huge number.
    vorq_snapid64_t id = vorq_get_snapid_from_fssnaphandle64(h);
    if (id < 0) return callFailed(id);
    kv("snapid", static_cast<unsigned long long>(id));
    vorq_fssnap_id fsid;
    if (vorq_get_fssnapid_from_fssnaphandle(h, &fsid) != 0) return callFailed(-1);
    kv("fssnapid", static_cast<unsigned long long>(fsid.fsid_snapid));
    uint64_t mask = 0;
    int ipb = 0;
    if (vorq_get_fset_masks(h, nullptr, &mask, &ipb) != 0) return callFailed(-1);
    kvHex("inodemask", mask);
    kv("ipb", static_cast<unsigned long long>(ipb));
    // The free comes last, after the strings taken from the handle have been printed, and its own
    // result counts towards the exit code.
    if (vorq_free_fssnaphandle(h) != 0) return callFailed(-1);
    return 0;
}

int run(int argc, char** argv) {
    using namespace vorqprobe;
    if (argc < 3) return usage("handle");
    const char* verb = argv[1];
    vorq_fssnap_handle* h = nullptr;
    // Since argc is at least 3 here, this accepts FS alone or FS with SNAP; without SNAP a null
    // pointer is passed.
    if (strcmp(verb, "name") == 0 && argc <= 4) {
        h = vorq_get_fssnaphandle_by_name(argv[2], argc == 4 ? argv[3] : nullptr);
    } else if (strcmp(verb, "path") == 0 && argc == 3) {
        h = vorq_get_fssnaphandle_by_path(argv[2]);
    } else if (strcmp(verb, "fset-name") == 0 && (argc == 4 || argc == 5)) {
        h = vorq_get_fset_snaphandle_by_name(argv[2], argv[3], argc == 5 ? argv[4] : nullptr);
    } else if (strcmp(verb, "fset-path") == 0 && argc == 3) {
        h = vorq_get_fset_snaphandle_by_path(argv[2]);
    } else if (strcmp(verb, "snapdir") == 0 && argc == 5) {
        h = vorq_get_fset_snaphandle_by_name(argv[2], argv[3], argv[4]);
        if (!h) return callFailed(-1);
        const char* path = vorq_get_pathname_from_fssnaphandle(h);
        char dir[256];
        int rc = vorq_get_snapdirname(h, dir, sizeof dir);
        int id = vorq_get_snapid_from_fssnaphandle(h);
        vorq_free_fssnaphandle(h);
        // The handle is already freed here, so path is only tested for null and not read.
        if (!path || rc != 0) return callFailed(rc);
        kv("snapdir", dir);
        kv("snapid", static_cast<unsigned long long>(id));
        return 0;
    } else if (strcmp(verb, "free-twice") == 0 && argc == 3) {
        h = vorq_get_fssnaphandle_by_name(argv[2], nullptr);
        if (!h) return callFailed(-1);
        if (vorq_free_fssnaphandle(h) != 0) return callFailed(-1);
        // The stale handle is passed on purpose: the expected outcome is the failure reported
        // below, and second=0 appears only if the library accepts the second free.
        int rc = vorq_free_fssnaphandle(h);
        if (rc != 0) return callFailed(rc);
        kv("second", "0");
        return 0;
    } else {
        // A known verb with the wrong number of arguments ends here too, because each branch tests
        // both.
        return usageError("handle", "unknown verb or wrong arguments");
    }
    if (!h) return callFailed(-1);
    return show(h);
}

}  // namespace

VORQPROBE_FAMILY(handle, "handle", kUsage, run);
