// The helper's directory-scan phase ("D:"): its part of the distributed
// walk through the directory-scan parts of the command connection's reader
// and writer, which stay clienti's. In the helper process the streams end it
// on an error; an in-process helper gets the reader's error as the phase's
// result. The reader's own error never ends the process from the reader's
// thread: the walk's threads (readers, checkpoint thread) would still run
// while the exit tears down what they use. It ends the local walk instead,
// and the process ends here, once the walk has wound down, with the code the
// reader's error handling would have given.
#include <cerrno>
#include <memory>

#include "classes/basic/catmsg.h"
#include "classes/basic/runcodes.h"
#include "classes/basic/runctx.h"
#include "util/run/combolist.h"
#include "util/run/dirscanprotoreader.h"
#include "util/run/xservice.h"
#include "util/scan/dirscan.h"

int XService::clientDirScan(ThreadThing& self) {
    if (!dsCommandIn || !dsCommandOut) {
        fprintf(siderr, CATMSG(27, 860), "directory scan");
        return EOPNOTSUPP;
    }
    DirScanSlaveRecvr& reader = dsCommandIn->dirScanPart();
    // The one reader of the connection: its exit on error is held off for
    // the walk and given back for the commands that follow.
    bool exitOnError = dsCommandIn->exitOnError();
    dsCommandIn->setExitOnError(false);
    std::unique_ptr<DirScan> scan(new DirScan);
    int rc = scan->dirWalkClient(self, static_cast<unsigned>(masterPid), static_cast<unsigned>(servingNumber),
                                 path.c_str(), reader, *dsCommandOut);
    dsCommandIn->setExitOnError(exitOnError);
    int status = reader.status();
    if (status != 42 && status != 0) {
        // Only an error the reader's handling reported (a broken line, a
        // failed read) ends the process; a plain end of input is the phase's
        // result, as it always was.
        if (exitOnError && reader.errors() != 0) xsig_exit(chk_fatal(status, true));
        if (rc == 0) rc = status;
    }
    return rc;
}
