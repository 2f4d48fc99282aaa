// wqrestorefileset: restores a fileset or a whole file system to one of its
// snapshots. SIGINT and SIGTERM end it at once with status 4, leaving the
// workspace as it is. In work-unit mode ("LIST") it runs the common set-up
// and one bunch of operations; the main run is not part of this build yet.
#include <cstdio>

#include "classes/basic/catalog.h"
#include "classes/basic/catmsg.h"
#include "util/restore/restorectx.h"
#include "util/restore/restoreopts.h"
#include "util/restore/restoresetup.h"
#include "util/restore/restorework.h"

int main(int argc, char** argv) {
    installRestoreSignals();
    InitPelvoNLS();
    int rc = parseRestoreArgs(argc, argv);
    if (rc != 0) return rc;
    if (rctx.form == FormTest) return 0;
    if (rctx.form == FormList) {
        if (int rc = restoreSetUp()) return rc;
        int rc = doWorkUnit(rctx.workFileList, rctx.parentPid);
        restoreRelease();
        return rc;
    }
    fprintf(stderr, CATMSG(27, 990), rctx.progName);
    return 1;
}
