// The agent state's construction, linking and its checkpoint thread.
#include "util/scan/agentstate.h"

#include "classes/basic/runctx.h"
#include "tasking/threads.h"
#include "util/run/dirscanprotoreader.h"
#include "util/run/dirscanprotowriter.h"
#include "util/scan/dirscan.h"

// Builds one node's agent record, ties it to a walk and its two record streams, and starts and
// stops its checkpoint thread. The thread entry only forwards to the scanner, so init must have
// stored one before the thread is spawned. Terminating wakes the thread, joins it and clears the
// running flag.
AgentState::AgentState(unsigned run, unsigned cid, unsigned ov, unsigned tg, unsigned lo)
    : MutexThing(), runNumber(run), clientId(cid), local(false), busyReaders(0), queued(0), sent(0),
      reportedReceived(0), requests(0), received(0), emptyAnswers(0), over(ov), low(lo), target(tg), directories(0),
      files(0), others(0), errors(0), infos(0), lost(false), finished(false), scanner(nullptr), reader(nullptr),
      writer(nullptr), agentQueue("simp"), checkpointTid(), checkpointRunning(false), checkpointResult(0),
      loggedRecovered(0), loggedSkipped(0), ackedCorr(0) {
    if (debugg) fprintf(sidbug, "~ AgentState(cid=%u over=%u tg=%u lo=%u)\n", cid, ov, tg, lo);
}

AgentState::~AgentState() {
    // Out of the clean-up list before any part goes: an interrupt may be cleaning it.
    Cleanable2::remove();
    // The elements belong to whoever queued them; only unlink them here.
    while (QueueElement* e = agentQueue.first()) e->remove();
}

void AgentState::init(DirScan* s, DirScanProtoReader* r, DirScanProtoWriter* w) {
    scanner = s;
    reader = r;
    writer = w;
    // Either stream may be null; the other is then linked with a null partner.
    if (r) r->link(this, s, w);
    if (w) w->link(this, s, r);
}

void* AgentState::checkpoint_thread(void* arg) {
    AgentState* a = static_cast<AgentState*>(arg);
    // The result is kept in the agent because the thread itself returns null; it is settled once
    // the thread has been joined.
    a->checkpointResult = a->scanner->checkpoint_thread(*a);
    return nullptr;
}

int AgentState::spawn_checkpoint_thread() {
    xsig_pthread_create(&checkpointTid, nullptr, checkpoint_thread, this, "AgentState_checkpoint",
                        static_cast<int>(clientId));
    checkpointRunning = true;
    return 0;
}

int AgentState::terminate_checkpoint_thread(ThreadThing& self) {
    // Without a running thread there is nothing to wake or join, so a repeated call does nothing.
    if (!checkpointRunning) return 0;
    scanner->post_checkpoint_thread(self);
    xsig_pthread_join(self, checkpointTid, "AgentState_checkpoint");
    checkpointRunning = false;
    return 0;
}
