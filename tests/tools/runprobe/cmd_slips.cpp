// runprobe slips --helpers H --threads A --test N [--lose-first]: a master
// slip state and H helper slip services in this process over socketpairs.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "classes/basic/runcodes.h"
#include "tasking/lockthing.h"
#include "tests/tools/runprobe/probe.h"
#include "tests/tools/slipdisp/slipnet.h"
#include "util/run/vqbsmaster.h"

namespace {
// Sends N test slips through one master state to H helper services in the same process and prints
// which helper answered each. The run attaches all links, posts, takes back exactly N slips,
// finishes the net and only then reads the statistics. With --lose-first, link 0 has no helper
// service: the run itself speaks for it, takes slips and closes, so the remaining helpers have to
// complete them. Slips and statistics are sorted before printing, so the line order does not
// depend on thread timing.
const char kUsage[] =
    "slips --helpers H --threads A --test N [--lose-first]   posts N test slips to H helper slip services\n"
    "  of A worker threads each (socketpairs, one process); prints \"slip bucket= rc= result= helper=\" per\n"
    "  slip in bucket order, \"helper id= bucks= errors=\" per helper, \"total bucks= errors=\", \"impact5=\"\n"
    "  and \"fini okay=\"; with --lose-first helper 1 takes its first A slips and goes away";

// Polls up to 1000 times with 10 ms between, so it gives up after about ten seconds. More
// receivers than asked for also count as success.
bool waitIdle(VQBSMasterState& state, int n) {
    for (int i = 0; i < 1000; i++) {
        if (state.idle_receivers() >= n) return true;
        usleep(10000);
    }
    return false;
}

int run(int argc, char** argv) {
    // -1 means not given. The range check after the loop rejects it for all three, which makes
    // these options mandatory, while --test 0 is valid.
    int helpers = -1, threads = -1, tests = -1;
    bool loseFirst = false;
    for (int i = 1; i < argc; i++) {
        int* into = nullptr;
        if (strcmp(argv[i], "--helpers") == 0) into = &helpers;
        else if (strcmp(argv[i], "--threads") == 0) into = &threads;
        else if (strcmp(argv[i], "--test") == 0) into = &tests;
        else if (strcmp(argv[i], "--lose-first") == 0) {
            loseFirst = true;
            continue;
        } else
            return runprobe::usageError("slips", "unknown argument");
        // The index moves on only when a value follows, because || stops at the first true test.
        // Negative values are refused here.
        if (i + 1 >= argc || !runprobe::parseInt32(argv[++i], into) || *into < 0)
            return runprobe::usageError("slips", "a count that is not a number");
    }
    if (helpers < 1 || helpers > 64 || threads < 1 || threads > 64 || tests < 0 || tests > 100000)
        return runprobe::usageError("slips", "--helpers 1..64, --threads 1..64 and --test 0..100000");
    // Somebody must be left to finish the slips that helper 1 drops.
    if (loseFirst && helpers < 2) return runprobe::usageError("slips", "--lose-first needs two helpers");
    // Declared before net, which is given its address, so it is destroyed after net.
    VQBSFactoryRegistrar reg;
    VqbsTester::registr(reg);
    ThreadThing self("runprobe", 0);
    SlipNet net(static_cast<unsigned>(helpers), threads, &reg);
    // Taken before any link starts, so the impact5 line shows only the rise during this run.
    UInt64 impactsBefore = impact_count(IMPACT_JOBSTEP_RECOVERED);
    size_t first = 0;
    if (loseFirst) {
        // Helper 1 plays its part by hand: its requests are the first idle
        // ones, so it is sent the first slips, and it leaves with them.
        SlipLink& lost = *net.links[0];
        lost.startMaster(net.state);
        if (lost.readRawLine() != "U:\n") return 1;
        // One request per worker the helper would have had. No other helper has started yet, so
        // the idle receivers counted next can only be these.
        for (int i = 0; i < threads; i++) lost.writeRaw("q:0:-1:0!\n");
        if (!waitIdle(net.state, threads)) return 1;
        first = 1;
    }
    for (size_t i = first; i < net.links.size(); i++) net.links[i]->startHelper(threads, &reg);
    for (size_t i = first; i < net.links.size(); i++) net.links[i]->startMaster(net.state);
    if (!net.waitAttached(net.links.size())) return 1;
    VqbsTester tester;
    tester.post(self, &net.state, static_cast<unsigned>(tests));
    if (loseFirst) {
        SlipLink& lost = *net.links[0];
        // No more lines are read than slips exist: with 4 threads and 2 tests it is 2, and a third
        // read would wait for a slip nobody posted.
        int held = std::min(threads, tests);
        for (int i = 0; i < held; i++) lost.readRawLine();
        lost.closeHelperEnd();
    }
    std::vector<VqbsTestSlip*> back;
    for (int i = 0; i < tests; i++) back.push_back(tester.take_back(self));
    std::sort(back.begin(), back.end(), [](VqbsTestSlip* a, VqbsTestSlip* b) { return a->bs_bucket < b->bs_bucket; });
    for (VqbsTestSlip* s : back) {
        printf("slip bucket=%llu rc=%d result=%s helper=%d\n", static_cast<unsigned long long>(s->bs_bucket),
               s->bs_rc, s->bs_result.c_str(), s->bs_helperIndex);
        // Slips taken back belong to this function, which frees each one after printing it.
        delete s;
    }
    int finiRc = net.finish(self);
    std::vector<VQBSMasterState::StatCopy> stats;
    net.state.stat_copies(stats);
    std::sort(stats.begin(), stats.end(),
              [](const VQBSMasterState::StatCopy& a, const VQBSMasterState::StatCopy& b) { return a.id < b.id; });
    for (const auto& s : stats)
        printf("helper id=%u bucks=%llu errors=%llu\n", static_cast<unsigned>(s.id),
               static_cast<unsigned long long>(s.bucks), static_cast<unsigned long long>(s.errors));
    // Must run before ms_totals is read in the next statement.
    net.state.stat_totaling();
    printf("total bucks=%llu errors=%llu\n", static_cast<unsigned long long>(net.state.ms_totals.st_bucks),
           static_cast<unsigned long long>(net.state.ms_totals.st_errors));
    printf("impact5=%llu\n", static_cast<unsigned long long>(impact_count(IMPACT_JOBSTEP_RECOVERED) - impactsBefore));
    printf("fini rc=%d okay=%d\n", finiRc, net.state.is_fini_okay(self) ? 1 : 0);
    // A helperRc of -1 is passed over, but a nonzero masterRc is printed whatever the helper
    // returned. These codes do not change the return value.
    for (auto& l : net.links)
        if (l->masterRc != 0 || (l->helperRc != 0 && l->helperRc != -1))
            printf("link %u master=%d helper=%d\n", l->index, l->masterRc, l->helperRc);
    fflush(stdout);
    return 0;
}
}  // namespace

RUNPROBE_CMD(slips, "slips", kUsage, run);
