// The first slip master: numbering, the installable dispatcher, the idle
// receiver count, and the test slips.
#include "util/run/vqbsmaster.h"

#include <ctime>
#include <cstring>

#include "classes/basic/catmsg.h"
#include "classes/basic/runctx.h"

namespace {
CodePlace& postPlace() {
    static CodePlace cp("post_bs");
    return cp;
}
CodePlace& idlePlace() {
    static CodePlace cp("vqbsIdle");
    return cp;
}
CodePlace& testerPlace() {
    static CodePlace cp("VqbsTester:wcp");
    return cp;
}
}  // namespace

VQBSDispatcher::~VQBSDispatcher() = default;

VQBSMasterState::VQBSMasterState()
    : ms_lock("VQBSMasterState"), ms_nextBucket(1), ms_idle(0), ms_dispatcher(nullptr),
      ms_localResource(nullptr) {}

VQBSMasterState::~VQBSMasterState() { delete ms_localResource; }

int VQBSMasterState::post_bs(ThreadThing& thread, VQBSlip* slip) {
    ms_lock.lock(postPlace(), &thread);
    if (slip->bs_bucket == 0) slip->bs_bucket = ms_nextBucket++;
    VQBSDispatcher* d = ms_dispatcher;
    ms_lock.unlock(postPlace(), &thread);
    if (d) return d->dispatch(thread, slip);
    // No receivers: the posting thread runs the slip itself. The resource is
    // kept for the next slip run here; only the posting thread touches it.
    slip->bs_helperIndex = -1;
    slip->execute(thread, ms_localResource);
    slip->callback(thread);
    return 0;
}

int VQBSMasterState::idle_receivers() {
    ms_lock.lock(idlePlace(), nullptr);
    int n = ms_idle;
    ms_lock.unlock(idlePlace(), nullptr);
    return n;
}

void VQBSMasterState::set_idle_receivers(int n) {
    ms_lock.lock(idlePlace(), nullptr);
    ms_idle = n;
    ms_lock.unlock(idlePlace(), nullptr);
}

void VQBSMasterState::add_idle_receivers(int delta) {
    ms_lock.lock(idlePlace(), nullptr);
    ms_idle += delta;
    ms_lock.unlock(idlePlace(), nullptr);
}

void VQBSMasterState::set_dispatcher(VQBSDispatcher* d) {
    ms_lock.lock(postPlace(), nullptr);
    ms_dispatcher = d;
    ms_lock.unlock(postPlace(), nullptr);
}

// ---- bucketed inode scan (BISMaster) ----

void VQBSMasterState::wait_idle_request(ThreadThing& thread) {
    static CodePlace cp("VQBSM_idleQ");
    ms_lock.lock(cp, &thread);
    // The idle count changes without a signal here: look again every 20 ms.
    while (ms_dispatcher && ms_idle <= 0) {
        timespec deadline;
        clock_gettime(CLOCK_REALTIME, &deadline);
        deadline.tv_nsec += 20 * 1000 * 1000;
        if (deadline.tv_nsec >= 1000000000L) {
            deadline.tv_sec++;
            deadline.tv_nsec -= 1000000000L;
        }
        ms_lock.wait(cp, &thread, "COND_WAIT", &deadline);
    }
    ms_lock.unlock(cp, &thread);
}

int VQBSMasterState::post_fini(ThreadThing&) { return 0; }

// ---- end of the bucketed-scan block ----

// ---- test slips ----

VqbsTestSlip::VqbsTestSlip() : ts_tester(nullptr) {
    set_name("VqbsTester");
    bs_rc = -1;
    bs_repost = 1;
}

VQBSlip* VqbsTestSlip::newVQBSlip() { return new VqbsTestSlip(); }

int VqbsTestSlip::code_of(const fcString& result) {
    int n = result.length();
    return n ? static_cast<unsigned char>(result.c_str()[n - 1]) % 3 : 0;
}

void VqbsTestSlip::execute(ThreadThing&, VQBSthreadResource*&) {
    if (debugv) fprintf(sidbug, "~ %s:execute(%s)\n", bs_name.c_str(), bs_request.c_str());
    time_t now = time(nullptr);
    struct tm tmv;
    gmtime_r(&now, &tmv);
    char buf[64];
    strftime(buf, sizeof buf, "%Y-%m-%d@%H:%M:%S", &tmv);
    bs_result = buf;
    bs_rc = code_of(bs_result);
}

int VqbsTestSlip::callback(ThreadThing& thread) {
    if (ts_tester) ts_tester->give_back(thread, this);
    return 0;
}

VqbsTester::VqbsTester() : CondyThing("VqbsTester") {}

VqbsTester::~VqbsTester() {
    for (VqbsTestSlip* s : t_back) delete s;
}

void VqbsTester::registr(VQBSFactoryRegistrar& reg) {
    static VqbsTestSlip* proto = new VqbsTestSlip();
    reg.registr("VqbsTester", proto);
}

void VqbsTester::give_back(ThreadThing& thread, VqbsTestSlip* slip) {
    lock(testerPlace(), &thread);
    t_back.push_back(slip);
    int rc = signal(testerPlace(), &thread);
    unlock(testerPlace(), &thread);
    if (rc) fprintf(siderr, CATMSG(27, 179), strerror(rc));
}

int VqbsTester::testi(ThreadThing& thread, VQBSMasterState* master, unsigned n) {
    char letter = 'a';
    for (unsigned i = 0; i < n; i++) {
        VqbsTestSlip* s = new VqbsTestSlip();
        s->bs_request = "parm: ";
        s->bs_request += letter++;
        s->ts_tester = this;
        if (master->post_bs(thread, s)) {
            s->bs_rc = 32;
            give_back(thread, s);
        }
    }
    for (unsigned i = 0; i < n; i++) {
        lock(testerPlace(), &thread);
        while (t_back.empty()) wait(testerPlace(), &thread, "COND_WAIT");
        VqbsTestSlip* s = t_back.front();
        t_back.pop_front();
        unlock(testerPlace(), &thread);
        if (debugx)
            fprintf(sidbug, "~ vqbsTest got back #%llu(%d) with %s \n",
                    static_cast<unsigned long long>(s->bs_bucket), s->bs_rc, s->bs_result.c_str());
        delete s;
    }
    return 0;
}
