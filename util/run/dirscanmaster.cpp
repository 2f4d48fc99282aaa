// The directory-scan master: the monitor loop, the two balancing passes, end
// detection, statistics, the choice of a lost helper's checkpoint and its
// recovery. The monitor and the balancing run in the master walk's thread;
// serving threads add agents and update their counters concurrently, so a
// step balances over a copy of the agent list taken under the master's lock.
#include "util/run/dirscanmaster.h"

#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

#include "classes/basic/catmsg.h"
#include "classes/basic/runcodes.h"
#include "classes/basic/runctx.h"
#include "util/run/dirscanprotowriter.h"
#include "util/run/runsettings.h"
#include "util/run/runutil.h"
#include "util/scan/agentstate.h"
#include "util/scan/dirscan.h"

namespace {
unsigned long long load_count(const unsigned long long& v) { return __atomic_load_n(&v, __ATOMIC_RELAXED); }

// The pattern of a helper's path lists of every bucket; the fixed part is
// escaped so that a shared directory's own characters match only themselves.
fcString path_list_pattern(unsigned clientId) {
    fcString fixed, pattern;
    fab_pilname(fixed, usePILname ? usePILname : "", 0, 0xffffffffu, 0xffffffffu, nullptr);
    for (const char* p = fixed.c_str(); *p; p++) {
        if (*p == '*' || *p == '?' || *p == '[' || *p == '\\') pattern += '\\';
        pattern += *p;
    }
    fcString rest;
    fab_pilname(rest, "", 0, 0xfffffffeu, clientId, nullptr);
    if (!fixed.length() || fixed.c_str()[fixed.length() - 1] != '.')
        pattern += rest.c_str();
    else
        pattern += rest.c_str() + 1;  // the fixed part already ends in "."
    return pattern;
}

// The master number up to which the later of a helper's complete
// checkpoints covers what it was sent (0: none complete, or an older one).
long checkpoint_covers(const AgentState& agent) {
    const char* prefix = usePRQname ? usePRQname : "";
    int run = static_cast<int>(agent.runNumber), cid = static_cast<int>(agent.clientId);
    long pa = -1, ea = -1, pb = -1, eb = -1;
    CheckpointCounts a, b;
    int ra = DirScan::checkpoint_verify_trims(prefix, run, cid, "cpA", &pa, &ea, false, &a);
    int rb = DirScan::checkpoint_verify_trims(prefix, run, cid, "cpB", &pb, &eb, false, &b);
    if (ra == 0 && rb == 0) return DirScan::checkpoint_b_later(pa, ea, pb, eb) ? b.covers : a.covers;
    if (rb == 0) return b.covers;
    return ra == 0 ? a.covers : 0;
}

}  // namespace

DirScanMaster::DirScanMaster(bool)
    : CondyThing("DirScanMaster_DUMMY"), scanner(nullptr), ownAgent(nullptr), inFlightLimit(0), closed(true),
      directories(0), files(0), others(0), errors(0) {}

DirScanMaster::DirScanMaster(DirScan* s, AgentState* own)
    : CondyThing("DirScanMaster"), scanner(s), ownAgent(own), inFlightLimit(maxOutstanding), closed(false),
      directories(0), files(0), others(0), errors(0) {}

DirScanMaster::~DirScanMaster() { Cleanable2::remove(); }

bool DirScanMaster::addAgent(ThreadThing& self, AgentState* agent) {
    static CodePlace cp("addAgent");
    // Test switch: lines up an agent joining while a step is balancing.
    if (iPause && agent && (agent->clientId / 2) % 3 == 1 && periSecs > 0) sleep(static_cast<unsigned>(periSecs / 5));
    lock(cp, &self);
    bool take = !closed && agent;
    if (take) agents.push_back(agent);
    unlock(cp, &self);
    return take;
}

// The monitor --------------------------------------------------------------

int DirScanMaster::monitor_local_state(ThreadThing& self, MTDR* visitor) {
    static CodePlace cp("dirScanMonMaster");
    if (!scanner) return 0;
    DirScan& s = *scanner;
    MTDR* counts = s.ownedVisitor ? s.ownedVisitor : visitor;
    for (;;) {
        // 1. The shared queue as it stands.
        s.queueLock.lock(cp, &self, "queue");
        UInt64 q = s.queued;
        Int32 b = s.busy;
        bool overHigh = q > s.over;
        if (!overHigh) s.postWhenOver = true;
        s.queueLock.unlock(cp, &self);
        // The flags that the receivers and the periodic tick set come under
        // the agent mutex, where they are set.
        s.agentLock.lock(cp, &self, "agent");
        bool rebalanceAsked = s.rebalance;
        s.rebalance = false;
        bool statsDue = s.tick;
        s.tick = false;
        s.agentLock.unlock(cp, &self);

        // 2. The own agent's view of it.
        if (ownAgent) {
            ownAgent->lock(cp, &self);
            ownAgent->busyReaders = b;
            ownAgent->queued = static_cast<UInt32>(q);
            ownAgent->unlock(cp, &self);
        }

        // 3. Balance; an idle step with no new request to balance ends the walk.
        if (rebalanceAsked || q <= s.low || overHigh) {
            if (rebalanceAgents(self)) {
                s.agentLock.lock(cp, &self, "allidle");
                bool again = s.rebalance;
                s.agentLock.unlock(cp, &self);
                if (!again) break;
            }
            s.queueLock.lock(cp, &self, "queue");
            s.postWhenOver = true;
            s.postWhenLow = true;
            s.queueLock.unlock(cp, &self);
        }

        // 4. The periodic statistics.
        if (statsDue && counts && ownAgent) {
            ownAgent->lock(cp, &self);
            ownAgent->directories = load_count(counts->directories);
            ownAgent->files = load_count(counts->files);
            ownAgent->others = load_count(counts->others);
            ownAgent->errors = load_count(counts->skipped);
            ownAgent->unlock(cp, &self);
            s.stat_set_value(static_cast<unsigned long>(stats_totaling()));
        }

        // 5. Sleep until a reader thread, a helper's line or the tick posts.
        sched_yield();
        s.agentLock.lock(cp, &self, "agent");
        while (!s.agentPosted) s.agentLock.wait(cp, &self, "agentWait.master");
        s.agentPosted = false;
        s.agentLock.unlock(cp, &self);
    }
    return 0;
}

// Balancing ---------------------------------------------------------------

bool DirScanMaster::unacked_work(ThreadThing& self, AgentState& a) {
    static CodePlace cp("unackedWork");
    // Without recovery a helper acknowledges each directory as it takes it.
    if (!qRecovery || a.local || !scanner) return false;
    // One it gave back is walked here: its acknowledgement may wait.
    scanner->queueLock.lock(cp, &self, "queue");
    bool any = false;
    for (QueueElement* q = a.agentQueue.first(); q && !any; q = a.agentQueue.after(q))
        any = !static_cast<DirQElement*>(q)->givenBack;
    scanner->queueLock.unlock(cp, &self);
    return any;
}

bool DirScanMaster::rebalanceAgents(ThreadThing& self) {
    static CodePlace cp("rebalAgents-A");
    if (ownAgent) {
        ownAgent->lock(cp, &self);
        ownAgent->infos++;
        ownAgent->unlock(cp, &self);
    }
    // The shuffle and the copy under the master's lock: a serving thread may
    // append (and so move the list) as soon as it is released.
    lock(cp, &self);
    for (size_t i = agents.size(); i-- > 1;) {
        size_t j = static_cast<size_t>(random()) % (i + 1);
        std::swap(agents[i], agents[j]);
    }
    std::vector<AgentState*> view = agents;
    unlock(cp, &self);

    for (;;) {
        bool more = false;
        unsigned shortfall = passA(self, view, more);
        if (shortfall > 0) return passB(self, view, shortfall);
        if (!more) return false;
    }
}

unsigned DirScanMaster::passA(ThreadThing& self, const std::vector<AgentState*>& view, bool& more) {
    static CodePlace cp("rebalAgents-A");
    DirScan& s = *scanner;
    unsigned shortfall = 0;
    for (AgentState* a : view) {
        if (!a) continue;
        a->lock(cp, &self);
        // Lost, or its connection gone after its end: nothing can go to it.
        if (a->lost || (!a->local && !a->writer)) {
            a->unlock(cp, &self);
            continue;
        }
        UInt32 inFlight = static_cast<UInt32>(a->sent - a->reportedReceived);
        Int32 deficit = static_cast<Int32>(a->target - a->queued - inFlight);
        if (inFlight < inFlightLimit && deficit >= 0) {
            s.queueLock.lock(cp, &self, "queue");
            bool empty = s.workQueue_isEmpty(self);
            s.queueLock.unlock(cp, &self);
            DirQElement* e = empty || a->local ? nullptr : s.simpleDequeue(self, *a);
            int rc = e ? EBADF : 0;
            if (e && a->writer) {
                // Copied while the element is certainly alive: once the line
                // is out, the helper's acknowledgement may free it.
                s.queueLock.lock(cp, &self, "queue");
                fcString name(e->path.c_str(), e->path.length());
                unsigned long long ino = e->ino, gen = e->gen;
                int seq = e->corr;
                char type = e->type;
                s.queueLock.unlock(cp, &self);
                rc = a->writer->write_el(ino, gen, name.c_str(), seq, type);
            }
            if (!e) {
                shortfall += static_cast<unsigned>(deficit) + 1;
            } else if (rc != 0) {
                // Not sent, so not acknowledged: the element is still ours
                // (the agent's lock keeps its recovery away meanwhile).
                s.simpleReQueue(self, e, a);
                shortfall += static_cast<unsigned>(deficit) + 1;
            } else {
                a->sent++;
                if (deficit > 0) more = true;
            }
        }
        a->unlock(cp, &self);
    }
    return shortfall;
}

bool DirScanMaster::passB(ThreadThing& self, const std::vector<AgentState*>& view, unsigned shortfall) {
    static CodePlace cp("rebalAgents-B");
    bool result = true;
    for (AgentState* a : view) {
        if (!a) continue;
        a->lock(cp, &self);
        if (a->lost) {
            // Its directories are on their way back to the shared queue: the
            // walk is not over before they are there.
            if (!a->finished) result = false;
            a->unlock(cp, &self);
            continue;
        }
        UInt32 pending = static_cast<UInt32>(a->requests - static_cast<long long>(a->emptyAnswers + a->received));
        UInt32 excess = a->queued - pending;
        bool stop = false;
        if (pending < inFlightLimit && shortfall > 0 && !a->local && excess > a->over) {
            result = false;
            if (a->writer && a->writer->write_rq() == 0) {
                a->requests++;
                shortfall--;
                stop = shortfall == 0;
            }
        } else {
            if (a->busyReaders != 0 || a->queued != 0 || a->sent != a->reportedReceived ||
                static_cast<unsigned long long>(a->requests) != a->emptyAnswers + a->received ||
                unacked_work(self, *a))
                result = false;
            stop = shortfall == 0 && !result;
        }
        a->unlock(cp, &self);
        if (stop) break;
    }
    return result;
}

void DirScanMaster::askRebalance(ThreadThing& self) {
    static CodePlace cp("DirScanMaster.ask");
    if (!scanner) return;
    scanner->agentLock.lock(cp, &self, "agent");
    scanner->rebalance = true;
    scanner->agentPosted = true;
    scanner->agentLock.signal(cp, &self);
    scanner->agentLock.unlock(cp, &self);
}

// End and statistics --------------------------------------------------------

int DirScanMaster::wait_all_fini(ThreadThing& self) {
    static CodePlace cp("wait_all_fini");
    lock(cp, &self);
    for (bool all = false; !all;) {
        all = true;
        for (AgentState* a : agents) {
            if (!a) continue;
            // A lost agent is done once its recovery has put its work back
            // and left it its counts: the totals follow this wait.
            a->lock(cp, &self);
            bool waitFor = !a->finished;
            a->unlock(cp, &self);
            if (waitFor) {
                all = false;
                wait(cp, &self, "COND_WAIT");
                break;
            }
        }
    }
    unlock(cp, &self);
    return 0;
}

unsigned long long DirScanMaster::stats_totaling() {
    static CodePlace cp("stats_totaling");
    lock(cp, nullptr);
    unsigned long long d = 0, f = 0, o = 0, e = 0;
    for (AgentState* a : agents) {
        if (!a) continue;
        a->lock(cp, nullptr);
        d += a->directories;
        f += a->files;
        o += a->others;
        e += a->errors;
        a->unlock(cp, nullptr);
    }
    directories = d;
    files = f;
    others = o;
    errors = e;
    unlock(cp, nullptr);
    return d + f + o;
}

void DirScanMaster::stats_g_printf(FILE* out, const char* prefix) {
    static CodePlace cp("stats_g_printf");
    lock(cp, nullptr);
    for (AgentState* a : agents) {
        if (!a) continue;
        a->lock(cp, nullptr);
        fprintf(out, "%s id:%u dirs:%llu files:%llu other:%llu errors:%llu sentels:%llu infs:%llu rq:%lld neg:%llu\n",
                prefix, a->clientId, a->directories, a->files, a->others, a->errors, a->sent, a->infos, a->requests,
                a->emptyAnswers);
        a->unlock(cp, nullptr);
    }
    fprintf(out, "%s Dirwalk total:%llu entries, with dirs:%llu files:%llu other:%llu errors:%llu\n", prefix,
            directories + files + others, directories, files, others, errors);
    unlock(cp, nullptr);
}

// Checkpoints and recovery ---------------------------------------------------

int DirScanMaster::verify_checkpoint(AgentState& agent, bool choose, long* pos, long* end) {
    const char* prefix = usePRQname ? usePRQname : "";
    int run = static_cast<int>(agent.runNumber), cid = static_cast<int>(agent.clientId);
    long pa = -1, ea = -1, pb = -1, eb = -1;
    int ra = DirScan::checkpoint_verify_trims(prefix, run, cid, "cpA", &pa, &ea, false);
    int rb = DirScan::checkpoint_verify_trims(prefix, run, cid, "cpB", &pb, &eb, false);
    if (!choose) return 0;
    const char* chosen;
    if (ra == 0 && rb == 0) {
        // The later one: a checkpoint with nothing pending (-1) is not behind
        // one with a position, and what it acknowledged is not in the other.
        if (DirScan::checkpoint_b_later(pa, ea, pb, eb)) {
            chosen = "cpB";
            if (debugg) fprintf(sidbug, "~ Checkpoint B for client %d chosen over A.\n", cid);
        } else {
            chosen = "cpA";
            if (debugg) fprintf(sidbug, "~ Checkpoint A for client %d chosen over B.\n", cid);
        }
    } else if (rb == 0) {
        chosen = "cpB";
        if (debugg) fprintf(sidbug, "~ Checkpoint B for client %d chosen because A did not verify\n", cid);
    } else if (ra == 0) {
        chosen = "cpA";
        if (debugg) fprintf(sidbug, "~ Checkpoint A for client %d chosen because B did not verify\n", cid);
    } else if (ra == 42 && rb == 42) {
        // Nothing of this helper was ever made safe: whatever it wrote is
        // walked again, so its path lists go.
        if (debugg) fprintf(sidbug, "~ Checkpoints A and B for client %d: neither complete.\n", cid);
        if (!usePILname || !*usePILname) return 42;
        fcString pattern = path_list_pattern(agent.clientId);
        int rc = delete_files(pattern.c_str());
        return rc ? rc : 42;
    } else {
        if (debugg) fprintf(sidbug, "~ Checkpoints A and B for client %d: neither verified!! Cannot recover!!\n", cid);
        return ra == 42 ? rb : ra;
    }
    CheckpointCounts counts;
    int rc = DirScan::checkpoint_verify_trims(prefix, run, cid, chosen, pos, end, true, &counts);
    agent.lock(CodePlace::unknownCP, nullptr);
    agent.chosenCounts = counts;
    agent.unlock(CodePlace::unknownCP, nullptr);
    return rc < 0 ? 0 : rc;
}

int DirScanMaster::requeue_lost_work(ThreadThing& self, AgentState& agent, unsigned long long sent, bool walkOver) {
    if (!scanner) return 0;
    // Its last checkpoint on disk acknowledges what it logged before it even
    // when the line saying so was lost with the helper: those directories
    // are in the checkpoint's counts or come back from its queue log, so
    // putting them back too would walk them twice.
    if (long covers = checkpoint_covers(agent); covers > 0) scanner->ack_covered(self, agent, covers);
    unsigned long unacked = 0;
    int r = scanner->recover_queue_unacked_dirs(self, agent, unacked);
    if (r < 0) r = 0;
    int result = r;
    // Those it gave back or that a put-back parent finds again are not back.
    static CodePlace cpu("requeueLost.unacked");
    agent.lock(cpu, &self);
    unsigned long long back = unacked - agent.loggedSkipped;
    agent.unlock(cpu, &self);
    // The lost helper's statistics become those of its work that is not
    // walked again: its chosen checkpoint's counts, or nothing at all.
    WalkCounts kept;
    bool keepReported = false;
    if (sent > unacked) {
        // Some were acknowledged: what the helper queued for itself after
        // its last safe checkpoint comes back from its queue log.
        long from = -1, to = -1;
        int v = verify_checkpoint(agent, true, &from, &to);
        if (v > r && v != 42) {
            result = v;
        } else if (v == 0 && from >= 0 && from < to) {
            int l = scanner->recover_queue_logged_dirs(self, agent, from);
            if (l > r) result = l;
        }
        if (v == 0) {
            static CodePlace cpa("requeueLost.acked");
            scanner->queueLock.lock(cpa, &self);
            long acked = agent.ackedCorr;
            scanner->queueLock.unlock(cpa, &self);
            agent.lock(cpa, &self);
            CheckpointCounts c = agent.chosenCounts;
            agent.unlock(cpa, &self);
            // A checkpoint without counts (written by an older helper):
            // what the helper last reported stands.
            keepReported = !c.present;
            kept = DirScan::lost_agent_counts(c, acked);
            if (debugg)
                fprintf(sidbug,
                        "~ Lost client %u: sent %llu, unacked %lu, log %ld-%ld, acked %ld; checkpoint ack %ld "
                        "covers %ld, base %llu dirs %llu files, awaiting %llu dirs %llu files\n",
                        agent.clientId, sent, unacked, from, to, acked, c.ack, c.covers, c.base.directories,
                        c.base.files, c.acked.directories, c.acked.files);
        }
    } else if (unacked > 0 && usePILname && *usePILname) {
        // Nothing was acknowledged: every directory it was sent is walked
        // again, so whatever it wrote of them goes too (a record its end
        // cut short would break the bucket's sort).
        fcString pattern = path_list_pattern(agent.clientId);
        int d = delete_files(pattern.c_str());
        if (d > result) result = d;
    }
    static CodePlace cps("requeueLost.stats");
    agent.lock(cps, &self);
    if (!keepReported) {
        agent.directories = kept.directories;
        agent.files = kept.files;
        agent.others = kept.others;
        agent.errors = kept.errors;
    }
    agent.unlock(cps, &self);
    scanner->queueLock.lock(cps, &self);
    agent.requeuedPaths.clear();
    scanner->queueLock.unlock(cps, &self);
    // The master's readers have gone: what came back can no longer be walked.
    if (result == 0 && walkOver && (back > 0 || agent.loggedRecovered > 0)) result = EIO;
    return result;
}

int DirScanMaster::recover_lost_agent(ThreadThing& self, AgentState& agent, const char* connName, int servingNumber) {
    static CodePlace cp("recoverAgent");
    // Lost under its lock: a balancing step that holds it finishes its send
    // (or its put-back) first, and later steps leave the agent alone.
    agent.lock(cp, &self);
    agent.lost = true;
    unsigned long long sent = agent.sent;
    agent.unlock(cp, &self);
    lock(cp, &self);
    bool walkOver = closed;
    unlock(cp, &self);

    // Without queue recovery (a developer's test setting) the agent is only
    // left out from now on.
    int result = 0;
    if (qRecovery) {
        result = requeue_lost_work(self, agent, sent, walkOver);
        if (result) {
            fprintf(siderr, CATMSG(27, 687), connName ? connName : "", "serv", servingNumber);
            impact(IMPACT_DIRSCAN, 1);
            set_fatal(result);
        } else {
            fprintf(siderr, CATMSG(27, 371), connName ? connName : "", "serv", servingNumber);
        }
    }
    // Recovered: balancing and the end wait may count the agent as done.
    lock(cp, &self);
    agent.lock(cp, &self);
    agent.finished = true;
    agent.unlock(cp, &self);
    broadcast(cp, &self);
    unlock(cp, &self);
    askRebalance(self);
    return result;
}
