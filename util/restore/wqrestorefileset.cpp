// wqrestorefileset: restores a fileset or a whole file system to one of its
// snapshots. SIGINT and SIGTERM end it at once with status 4, leaving the
// workspace as it is. In work-unit mode ("LIST") it runs the common set-up
// and one bunch of operations; otherwise the whole run of restoredriver.
#include "classes/basic/catalog.h"
#include "util/restore/restorectx.h"
#include "util/restore/restoredriver.h"
#include "util/restore/restoreopts.h"

int main(int argc, char** argv) {
    installRestoreSignals();
    InitPelvoNLS();
    int rc = parseRestoreArgs(argc, argv);
    if (rc != 0) return rc;
    if (rctx.form == FormTest) return 0;
    return runRestore();
}
