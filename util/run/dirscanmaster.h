// DirScanMaster: the master of the distributed directory walk. It holds the
// scanner, the master's own agent and every helper's agent, balances work
// between them and totals their statistics. The operations are virtual: the
// run control gives them their bodies; here they do nothing.
#pragma once

#include <cstdio>
#include <vector>

#include "classes/basic/zbasetypes.h"
#include "tasking/lockthing.h"

class AgentState;
class DirScan;
class MTDR;

class DirScanMaster : public CondyThing {
public:
    static constexpr unsigned maxOutstanding = 48;

    explicit DirScanMaster(bool closedAtStart);
    DirScanMaster(DirScan* scanner, AgentState* ownAgent);
    ~DirScanMaster() override;

    // Balances directories between the agents until the whole walk is idle.
    virtual int monitor_local_state(ThreadThing& self, MTDR* visitor);
    // Sums the agents' statistics into the totals; directories + files +
    // other objects.
    virtual unsigned long long stats_totaling();
    // Waits until every agent has finished; the worst result.
    virtual int wait_all_fini(ThreadThing& self);
    virtual void stats_g_printf(FILE* out, const char* prefix);
    // Chooses (and with trim, cuts) a lost helper's checkpoint.
    virtual int verify_checkpoint(AgentState& agent, bool trim, long* pos, long* end);
    // Adds a helper's agent under the master's lock; refused (false) once
    // the master is closed, and always by one closed from the start.
    virtual bool addAgent(ThreadThing& self, AgentState* agent);

    DirScan* scanner;
    AgentState* ownAgent;
    std::vector<AgentState*> agents;
    bool closed;
    unsigned long long directories, files, others, errors;
};
