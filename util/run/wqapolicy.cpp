// wqapolicy: the policy engine. main runs the start steps, then the run
// driver, and ends through the normal exit with the run's recorded code.
#include "classes/basic/runcodes.h"
#include "pc/fc/fcdate.h"
#include "pc/sql/sqlxfun.h"
#include "util/run/driver/rundriver.h"
#include "util/run/runsignals.h"
#include "util/run/runstart.h"
#include "util/run/xsclient.h"

// The date type's month-start cache, shared by every thread of the run.
FC_INSTALL_DAY_OF_EPOCH_CACHE2();

int main(int argc, char** argv) {
    runInstallSignals();
    if (int rc = runStart(argc, argv, launder)) {
        // A helper with a bad command line still answers its master.
        if (rc == 22) xsReportBadCommandLine(argc, argv);
        return exit_status(rc);
    }
    // Every extended SQL function, with the file-heat settings read now:
    // before any policy text (the master's or one a helper is sent) is
    // compiled, and with the real system calls.
    sqlxfuns_use(nullptr);
    // The run ends through the exit handler, before any static object goes.
    launder(runPolicyDriver(), nullptr);
    return exit_status(get_final_rc(false));
}
