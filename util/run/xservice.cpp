// The work service's posting of the directory-scan master.
#include "util/run/xservice.h"

#include "util/run/dirscanmaster.h"

XService::XService() : lock("XService"), dirScan(nullptr) {}
XService::~XService() = default;

DirScanMaster* XService::newDirScanMaster(DirScan* scanner, AgentState* ownAgent) {
    return new DirScanMaster(scanner, ownAgent);
}

void XService::postDirScan(ThreadThing& self, DirScanMaster* master) {
    static CodePlace cp("postDirScan");
    lock.lock(cp, &self);
    dirScan = master;
    lock.broadcast(cp, &self);
    lock.unlock(cp, &self);
}
