// runprobe launch: the helper launch of a master run. The start of the run
// on the given argv (as wqapolicy reads it, -Y taking the secret from
// standard input), then the launch with the run's settings against a work
// service whose first port is -x's low end; nothing listens there.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "classes/basic/runcodes.h"
#include "classes/basic/runctx.h"
#include "tests/tools/runprobe/probe.h"
#include "util/run/runenv.h"
#include "util/run/runsettings.h"
#include "util/run/runstart.h"
#include "util/run/xservice.h"
#include "util/run/xslaunch.h"

namespace {

int runLaunch(int argc, char** argv) {
    if (argc < 2) return runprobe::usage("launch");
    std::vector<char*> args(argv, argv + argc);
    static char progName[] = "wqapolicy";
    args[0] = progName;
    args.push_back(nullptr);
    int rc = runStartSettings(argc, args.data());
    if (rc == 0) rc = completeSettingsLate();
    if (rc != 0) {
        printf("refused rc=%d\n", rc);
        return rc;
    }
    readRunNames();
    static XService* service = new XService(portLow, portHigh, enableIPv6);
    ThreadThing self("launch");
    rc = launchHelpers(self, service);
    fflush(nullptr);
    printf("rc=%d finished=%d warn=%d impact17=%llu\n", rc, service->launchFinished ? 1 : 0, get_warn_rc(),
           static_cast<unsigned long long>(impact_count(17)));
    printf("line=%s\n", service->launchCommand.c_str());
    return 0;
}

}  // namespace

RUNPROBE_CMD(launch, "launch",
             "launch DEVICE [OPTION...]  wqapolicy's start on this argv, then the helper launch of\n"
             "launch ...  the run (-x's low end as the port); 'rc= finished= warn= impact17=' and\n"
             "launch ...  'line=' the command line run (empty when none ran); a refused start\n"
             "launch ...  prints 'refused rc=' and exits with the code",
             runLaunch);
