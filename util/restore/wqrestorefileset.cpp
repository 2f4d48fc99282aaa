// wqrestorefileset: restores a fileset or a whole file system to one of its
// snapshots. SIGINT and SIGTERM end it at once with status 4, leaving the
// workspace as it is. This main reads the command line; the run itself is
// not part of this build yet.
#include <cstdio>

#include "classes/basic/catalog.h"
#include "classes/basic/catmsg.h"
#include "util/restore/restorectx.h"
#include "util/restore/restoreopts.h"

int main(int argc, char** argv) {
    installRestoreSignals();
    InitPelvoNLS();
    int rc = parseRestoreArgs(argc, argv);
    if (rc != 0) return rc;
    if (rctx.form == FormTest) return 0;
    fprintf(stderr, CATMSG(27, 990), rctx.progName);
    return 1;
}
