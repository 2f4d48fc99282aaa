// The directory-scan master's placeholder bodies.
#include "util/run/dirscanmaster.h"

DirScanMaster::DirScanMaster(bool closedAtStart)
    : CondyThing("DirScanMaster"), scanner(nullptr), ownAgent(nullptr), closed(closedAtStart), directories(0),
      files(0), others(0), errors(0) {}

DirScanMaster::DirScanMaster(DirScan* s, AgentState* own)
    : CondyThing("DirScanMaster"), scanner(s), ownAgent(own), closed(false), directories(0), files(0), others(0),
      errors(0) {}

DirScanMaster::~DirScanMaster() = default;

int DirScanMaster::monitor_local_state(ThreadThing&, MTDR*) { return 0; }
unsigned long long DirScanMaster::stats_totaling() { return directories + files + others; }
int DirScanMaster::wait_all_fini(ThreadThing&) { return 0; }
void DirScanMaster::stats_g_printf(FILE*, const char*) {}
int DirScanMaster::verify_checkpoint(AgentState&, bool, long*, long*) { return 0; }

bool DirScanMaster::addAgent(ThreadThing& self, AgentState* agent) {
    static CodePlace cp("addAgent");
    lock(cp, &self);
    bool take = !closed;
    if (take) agents.push_back(agent);
    unlock(cp, &self);
    return take;
}
