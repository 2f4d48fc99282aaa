// The helper's directory-scan phase ("D:"): its part of the distributed
// walk through the directory-scan parts of the command connection's reader
// and writer, which stay clienti's. In the helper process the streams end it
// on an error; an in-process helper gets the reader's error as the phase's
// result.
#include <cerrno>
#include <memory>

#include "classes/basic/catmsg.h"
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
    std::unique_ptr<DirScan> scan(new DirScan);
    int rc = scan->dirWalkClient(self, static_cast<unsigned>(masterPid), static_cast<unsigned>(servingNumber),
                                 path.c_str(), reader, *dsCommandOut);
    int status = reader.status();
    if (rc == 0 && status != 42 && status != 0) rc = status;
    return rc;
}
