// XService: the work service between master and helpers. The walk posts its
// directory-scan master here so that the serving thread of each helper
// connection can add that helper's agent; newDirScanMaster lets the service
// choose the master's type. The serving threads are the service's own.
#pragma once

#include "tasking/lockthing.h"

class AgentState;
class DirScan;
class DirScanMaster;

class XService {
public:
    XService();
    virtual ~XService();
    XService(const XService&) = delete;
    XService& operator=(const XService&) = delete;

    virtual DirScanMaster* newDirScanMaster(DirScan* scanner, AgentState* ownAgent);
    // Under the service lock (code place "postDirScan"): stores the master
    // and broadcasts.
    virtual void postDirScan(ThreadThing& self, DirScanMaster* master);

    CondyThing lock;
    DirScanMaster* dirScan;
};
