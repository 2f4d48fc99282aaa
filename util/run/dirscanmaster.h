// DirScanMaster: the master of the distributed directory walk. It holds the
// scanner, the master's own agent and every helper's agent, moves directories
// between the shared work queue and the agents, decides when the walk is
// over and totals the statistics. Lock order: this master's mutex before an
// agent's, an agent's before the scanner's queue lock and a writer's lock.
// Agents are held by pointer only and freed at exit through the clean-up list.
#pragma once

#include <cstdio>
#include <vector>

#include "classes/basic/zbasetypes.h"
#include "tasking/cleanable.h"
#include "tasking/lockthing.h"

class AgentState;
class DirScan;
class MTDR;

class DirScanMaster : public CondyThing, public Cleanable2 {
public:
    static constexpr unsigned maxOutstanding = 48;

    // The placeholder: closed from the start, no scan; every agent refused.
    explicit DirScanMaster(bool closedAtStart);
    // The walking master, open, with the own agent as first agent.
    DirScanMaster(DirScan* scanner, AgentState* ownAgent);
    ~DirScanMaster() override;

    const char* className() const override { return "DirScanMaster"; }
    const char* type() const override { return "DirScanMaster"; }

    // The master's monitor loop: balances until every agent is idle with
    // nothing queued, then returns 0.
    virtual int monitor_local_state(ThreadThing& self, MTDR* visitor);
    // One balancing step: true when no request went out and every live
    // agent is idle.
    virtual bool rebalanceAgents(ThreadThing& self);
    // Sums the agents' statistics into the totals; directories + files +
    // other objects.
    virtual unsigned long long stats_totaling();
    // Returns 0 once every live agent has sent its end line.
    virtual int wait_all_fini(ThreadThing& self);
    // One line per agent, then the stored totals, each line led by prefix.
    virtual void stats_g_printf(FILE* out, const char* prefix);
    // Verifies a lost helper's checkpoints A and B; with choose, picks one
    // and cuts its logged files back, setting pos and end from it. 0, 42 when
    // neither was ever complete (the helper's path lists are then deleted),
    // or an error.
    virtual int verify_checkpoint(AgentState& agent, bool choose, long* pos, long* end);
    // Adds a helper's agent under the master's lock; refused (false) once
    // the master is closed, and always by one closed from the start.
    virtual bool addAgent(ThreadThing& self, AgentState* agent);

    // The serving thread's recovery of a helper whose connection failed: the
    // agent is marked lost, its unacknowledged directories and those logged
    // after its chosen checkpoint go back to the shared queue, and the walk
    // is told. Prints 27/371 when all was recovered (0), else 27/687 with
    // impact and fatal code (the result, for the caller to end the process).
    int recover_lost_agent(ThreadThing& self, AgentState& agent, const char* connName, int servingNumber);

    DirScan* scanner;
    AgentState* ownAgent;
    UInt32 inFlightLimit;
    std::vector<AgentState*> agents;
    bool closed;
    unsigned long long directories, files, others, errors;

private:
    // Pass A: one directory to each agent short of its target; the shortfall
    // counts what could not be handed out.
    unsigned passA(ThreadThing& self, const std::vector<AgentState*>& view, bool& more);
    // Pass B: asks agents over their threshold to give back; true when all idle.
    bool passB(ThreadThing& self, const std::vector<AgentState*>& view, unsigned shortfall);
    // The unacknowledged directories and those logged after the chosen
    // checkpoint back into the shared queue: 0 or the error.
    int requeue_lost_work(ThreadThing& self, AgentState& agent, unsigned long long sent, bool walkOver);
    // A helper's directories sent and not yet acknowledged: with recovery,
    // the walk is not over while a live helper holds any (its loss would
    // put them back).
    bool unacked_work(ThreadThing& self, AgentState& a);
    // Wakes the monitor with the rebalance flag set.
    void askRebalance(ThreadThing& self);
};
