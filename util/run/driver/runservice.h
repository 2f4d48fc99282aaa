// The master's work service of a run with helpers: the listener over the
// port range, the local helper (forked, or a thread), the acceptor and the
// remote launch, and the phase servers that hand the served inode list and
// the execution bunches to each helper connection. Main thread only, but for
// the phase servers, which run on the serving threads.
#pragma once

#include "tasking/lockthing.h"
#include "util/run/xservice.h"

struct RunSetup;

class RunXService : public XService {
public:
    RunXService(int firstPort, int lastPort, bool useIPv6);
    const char* className() const override { return "RunXService"; }

    // "I:" and the posted inode list served in bunches; the helper's
    // candidate records go into the posted candidate writer. A posted
    // bucketed scan instead serves its bucket slips ("U:"). 114 when
    // neither is posted (nothing went to the helper).
    int servIscanPhase(ThreadThing& self, XsServConn& conn) override;
    // The bunches of the posted execution round.
    int servBunches(ThreadThing& self, XsServConn& conn) override;
    // A posted bucketed scan takes no further helper once its end is posted.
    bool biscanFinished(VQBSMasterState* s) override;

    // Serialises the serving threads' writes into the one candidate writer.
    MutexThing candidateLock;
    // Some served inode records came back from no helper (a helper lost in
    // the phase, or its counts short). Guarded by the service mutex.
    bool iscanRecordsLost = false;
    bool inodeScanLost(ThreadThing& self);
};

// Builds the work service of a run with a node list, starts the local
// helper (unless test switch s), the acceptor and the remote launch; the
// service goes into run.service. 0, or the error that ends the run.
int startWorkService(RunSetup& run);

// The end of a run with helpers: done posted, then the wait until every
// helper has finished. Nothing without a service.
void endWorkService(RunSetup& run);
