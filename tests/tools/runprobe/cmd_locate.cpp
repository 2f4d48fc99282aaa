// runprobe locate [-J SCOPE] [-q] ARG [SNAPSHOT], runprobe qos [-C CLASS] [-q] PATH,
// runprobe probe snapmig|compress PATH: the file-system location, the
// quality-of-service class and the support probes over the API library.
#include <cstdio>
#include <cstring>

#include "classes/basic/runctx.h"
#include "tests/tools/runprobe/probe.h"
#include "tests/tools/runprobe/runcodes_print.h"
#include "util/run/runlocate.h"
#include "util/run/runsettings.h"
#include "util/run/vorqcalls.h"

namespace {
const char kLocateUsage[] =
    "locate [-J filesystem|fileset|inode-space] [-q] ARG [SNAPSHOT]\n"
    "  rc=N path=P fs=F snap=S inode=I device=D ipb=B maxchunk=C inodemask=0xM scope=filesystem|fileset|inode-space\n"
    "  (-q: without messages, as a helper; geometry starts at 512, 0, all ones)";
const char kQosUsage[] = "qos [-C CLASS] [-q] PATH   rc=N (the class's message on stderr)";
const char kProbeUsage[] = "probe snapmig|compress PATH   rc=N notsupported=V (V preset to 0)";

// Common end of the three commands. stderr is flushed first, so that messages precede the recorded
// codes when both streams go to the same place.
void printTail() {
    fflush(stderr);
    runprobe::printRunCodes();
}

int locate(int argc, char** argv) {
    bool report = true;
    int i = 1;
    // Stops at the first argument without a leading dash, so ARG itself cannot begin with one.
    for (; i < argc && argv[i][0] == '-'; i++) {
        if (strcmp(argv[i], "-q") == 0) {
            report = false;
        } else if (strcmp(argv[i], "-J") == 0 && i + 1 < argc) {
            // Takes the value and moves past it in one step. "filesystem" is accepted but sets
            // neither flag, as it is the scope that holds when both are off.
            const char* s = argv[++i];
            if (strcmp(s, "fileset") == 0)
                stayinFileset = true;
            else if (strcmp(s, "inode-space") == 0)
                stayinInodeSpace = true;
            else if (strcmp(s, "filesystem") != 0)
                return runprobe::usageError("locate", "bad scope");
        } else {
            return runprobe::usageError("locate", "unknown option");
        }
    }
    if (argc - i < 1 || argc - i > 2) return runprobe::usageError("locate", "ARG [SNAPSHOT] is needed");
    // The arguments have been checked by now, so a usage error returns without touching the
    // library. The initialization has to come before the location call.
    vorq_lib_init(0);
    fcString path, fs, snap;
    unsigned long long inode = 0;
    // These presets show in the output when the call leaves a value alone: 0 for device and
    // maxchunk, 512 for ipb and all ones for the mask.
    unsigned long device = 0, maxChunk = 0, mask = ~0UL;
    int ipb = 512;
    // With "locate /a s1", argc - i is 2 and the second argument goes in as the snapshot; with a
    // single argument a null pointer does.
    int rc = locate_vorq_path_or_device(path, fs, snap, inode, argv[i], argc - i == 2 ? argv[i + 1] : nullptr,
                                        report, &device, &ipb, &maxChunk, &mask);
    fflush(stderr);
    // The scope is read from the global flags after the call. If -J was given twice and both flags
    // are on, inode-space is the one printed.
    printf("rc=%d path=%s fs=%s snap=%s inode=%llu device=%lu ipb=%d maxchunk=%lu inodemask=0x%lx scope=%s\n", rc,
           path.c_str(), fs.c_str(), snap.c_str(), inode, device, ipb, maxChunk, mask,
           stayinInodeSpace ? "inode-space" : stayinFileset ? "fileset" : "filesystem");
    printTail();
    // A failed location still exits with 0; the outcome is in the rc= field.
    return 0;
}

int qos(int argc, char** argv) {
    bool report = true;
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; i++) {
        if (strcmp(argv[i], "-q") == 0)
            report = false;
        else if (strcmp(argv[i], "-C") == 0 && i + 1 < argc)
            useQosClass = argv[++i];
        else
            return runprobe::usageError("qos", "unknown option");
    }
    if (argc - i != 1) return runprobe::usageError("qos", "PATH is needed");
    // Only the presence of the variable counts, so an empty value or "0" turns debugging on as
    // well.
    debugg = getenv("RUNPROBE_DEBUG") != nullptr;
    vorq_lib_init(0);
    // The class is not an argument here: -C has stored it in the global useQosClass, which keeps
    // its initial value without the option.
    int rc = setQos(argv[i], report);
    fflush(stderr);
    printf("rc=%d\n", rc);
    printTail();
    return 0;
}

int probe(int argc, char** argv) {
    if (argc != 3) return runprobe::usageError("probe", "snapmig|compress PATH");
    vorq_lib_init(0);
    // Preset so that the printed value is defined even when the support call does not write it.
    int notSupported = 0;
    int rc;
    if (strcmp(argv[1], "snapmig") == 0)
        rc = get_snapshot_migration_support(argv[2], &notSupported);
    else if (strcmp(argv[1], "compress") == 0)
        rc = get_compression_support(argv[2], &notSupported);
    else
        return runprobe::usageError("probe", "snapmig or compress");
    // Messages of the call go out before the result line on stdout.
    fflush(stderr);
    printf("rc=%d notsupported=%d\n", rc, notSupported);
    printTail();
    return 0;
}
}  // namespace

RUNPROBE_CMD(locate, "locate", kLocateUsage, locate);
RUNPROBE_CMD(qos, "qos", kQosUsage, qos);
// The handler gets the command name as argv[0], so a complete probe command has an argc of 3.
RUNPROBE_CMD(probe, "probe", kProbeUsage, probe);
