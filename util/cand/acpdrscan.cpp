// The approximate choice: the class partitions of the bucket files, their
// refinement (decide whole, split, or choose record by record) and the
// output of the chosen partitions.
#include "util/cand/acpdrscan.h"

#include <cmath>
#include <cstdio>
#include <list>
#include <memory>
#include <vector>

#include "classes/basic/catmsg.h"
#include "classes/basic/runcodes.h"
#include "classes/basic/runctx.h"
#include "tasking/lockthing.h"
#include "util/cand/grppool.h"
#include "util/cand/pdrfilelist.h"
#include "util/cand/pdrpartition.h"
#include "util/cand/pdrscan.h"
#include "util/run/runsettings.h"
#include "util/run/runutil.h"
#include "util/run/vqbsmaster.h"
#include "util/scan/migpolicyinfo.h"
#include "util/stringvctrseq.h"

namespace {

// Turns candidate partitions into the list of chosen records. One partition per rule class enters
// a work list. The refinement walks it, charging decisions to a pool map, and replaces each
// undecided partition in place by its pieces or by its filtered result. Chosen partitions stay in
// the list while premigrated ones move to a second list. Group pool records are added after that,
// because they need the refined map, and at last the partitions are written out or their file
// names handed back. Partitions are held by plain pointers, so whoever takes one off a list must
// delete it or put it on another.
void stamp(const char* what, time_stamp_t& ts) {
    if (timeStamps) time_stamp_msg(what, &ts, "!!");
}

unsigned long long ull(UInt64 v) { return static_cast<unsigned long long>(v); }

// The refinement's walk over one work list.
class Refiner {
public:
    Refiner(ThreadThing& t, VQBSMasterState* m, MigPolicyMTDR& v, std::list<PdrPartition*>& work,
            std::list<PdrPartition*>& premig, PoolMap& map, bool hits)
        : thread(t), master(m), v(v), work(work), premig(premig), callerMap(map), working(map), hits(hits) {}

    void run();

private:
    using Iter = std::list<PdrPartition*>::iterator;
    // Picks the map a partition is charged to. A class partition sets lastMap, and the pieces that
    // take its place in the list follow it in the walk, so they inherit that map. Reordering the
    // work list would charge pieces to another class's map.
    PoolMap* mapFor(PdrPartition& p);
    // The partition at it is replaced by what follows it; answers the
    // position after the replacement.
    Iter replace(Iter it, std::list<PdrPartition*>& with);
    // Must run while the partition still exists, hence before replace. It needs the codes from
    // decide for the statistics.
    void counted(PdrPartition& p) {
        p.addStats(v.stats, hits);
        if (p.counter) p.counter->stat_bump(static_cast<unsigned long>(p.sample.ns));
    }
    Iter splitOrFilter(Iter it, PdrPartition& p, PoolMap& pm, int code);

    ThreadThing& thread;
    VQBSMasterState* master;
    MigPolicyMTDR& v;
    std::list<PdrPartition*>& work;
    std::list<PdrPartition*>& premig;
    PoolMap& callerMap;
    // Shared by the classes that are not list classes, so a later class sees what the earlier ones
    // moved. It starts as a copy, and callerMap stays unchanged until the walk ends.
    PoolMap working;
    // Held by pointer so that lastMap and the references taken from it stay valid when the vector
    // grows.
    std::vector<std::unique_ptr<PoolMap>> listMaps;
    PoolMap* lastMap = nullptr;
    bool hits;
    // The number of idle receivers found at the start, handed to the split by weights. It is 0
    // without a master.
    unsigned npar = 0;
    UInt64 nChosen = 0, nPremig = 0;
    time_stamp_t ts;
};

PoolMap* Refiner::mapFor(PdrPartition& p) {
    if (p.isClassPtn) {
        if (p.isListClass) {
            // Each list class sees the occupancy as it was before the choice.
            listMaps.push_back(std::make_unique<PoolMap>(callerMap));
            lastMap = listMaps.back().get();
        } else {
            lastMap = &working;
        }
    } else if (!lastMap) {
        lastMap = &working;
    }
    return lastMap;
}

// Deletes the old partition, so the caller's reference to it is dead afterwards. The splice
// empties the given list, and an empty list makes this a plain removal.
Refiner::Iter Refiner::replace(Iter it, std::list<PdrPartition*>& with) {
    PdrPartition* old = *it;
    it = work.erase(it);
    delete old;
    work.splice(it, with);
    return it;
}

// Handles a partition that cannot be decided whole. A large one is split and its pieces are walked
// again; a small one, or one with code 6 of whatever size, is chosen record by record.
Refiner::Iter Refiner::splitOrFilter(Iter it, PdrPartition& p, PoolMap& pm, int code) {
    // With split_COUNT 1000 the limit is 1500, so a partition of 1500 records is filtered and one
    // of 1501 is split. The margin avoids splits into very small pieces.
    UInt64 limit = static_cast<UInt64>(split_COUNT > 0 ? split_COUNT : 0) * 3 / 2;
    if (p.sample.ns > limit && code != 6) {
        UInt64 count = split_COUNT > 0 ? static_cast<UInt64>(split_COUNT) : 1;
        UInt64 divisor = split_DIVISOR > 0 ? static_cast<UInt64>(split_DIVISOR) : 1;
        UInt64 n = divisor;
        // The divisor gives the number of pieces unless they would fall below split_COUNT. With
        // divisor 10 and count 1000, 50000 records make 10 pieces of 5000, but 5000 records would
        // make pieces of 500, so n becomes 5.
        if ((p.sample.ns + divisor - 1) / divisor < count) n = (p.sample.ns + count - 1) / count;
        // Both split calls take an unsigned int, so a larger value would be cut by the cast.
        if (n > 0xffffffffULL) n = 0xffffffffULL;
        std::list<PdrPartition*> pieces;
        if (p.sample.nu == 0) p.sample.make_distinct();
        // A split by weight needs at least two distinct weights. With one weight the records can
        // be divided by number alone.
        if (p.sample.nu > 1) {
            if (n < 7) n = 7;
            stamp("refine split_by_weights_par begin", ts);
            int rc = p.split_by_weights_par(thread, master, pieces, static_cast<unsigned>(n), npar);
            stamp("refine split_by_weights_par end", ts);
            if (rc) {
                // A failed split by weights ends the whole run, while the split by counting below
                // warns and goes on with the pieces it delivered.
                fprintf(siderr, CATMSG(27, 686), rc);
                impact(IMPACT_SERIOUS, 1);
                set_fatal(rc);
                fflush(siderr);
                xsig_exit(set_fatal(0));
            }
        } else {
            stamp("refine split_by_counting begin", ts);
            int rc = p.split_by_counting(pieces, static_cast<unsigned>(n));
            stamp("refine split_by_counting end", ts);
            if (rc) {
                // A piece whose statistics could not be read is lost.
                fprintf(siderr, CATMSG(27, 305), rc);
                impact(IMPACT_MANY_PDRS_LOST, 1);
                set_warn(rc);
            }
        }
        // The comparison needs the parent, so it must come before replace deletes it.
        if (debugv) p.test_combine(pieces);
        // The walk goes on with the first piece.
        size_t k = pieces.size();
        // The number of pieces is taken before replace empties the list. With pieces A, B, C put
        // before D, replace answers D, and three steps back lead to A, which is decided next.
        Iter after = replace(it, pieces);
        while (k--) --after;
        return after;
    }
    auto* chosen = new PdrPartition(p, true, nullptr);
    auto* pre = new PdrPartition(p, true, nullptr);
    stamp("refine filter_by_pdrscan begin", ts);
    p.filter_by_pdrscan(*chosen, *pre, pm, hits);
    stamp("refine filter_by_pdrscan end", ts);
    nChosen += chosen->sample.ns;
    nPremig += pre->sample.ns;
    premig.push_back(pre);
    std::list<PdrPartition*> one{chosen};
    // The walk continues behind the chosen partition, so its records are not decided and charged
    // to the map a second time.
    return replace(it, one);
}

void Refiner::run() {
    stamp("refine init", ts);
    if (master) {
        VqbsTester tester;
        tester.testi(thread, master, 4);
        int idle = master->idle_receivers();
        npar = idle > 0 ? static_cast<unsigned>(idle) : 0;
    }
    if (debugg) fprintf(sidbug, "~ Ptn:refine npar=%u\n", npar);
    for (Iter it = work.begin(); it != work.end();) {
        PdrPartition& p = **it;
        PoolMap& pm = *mapFor(p);
        // decide has already charged the map when it answers 1, 3 or 4. For the codes that lead to
        // a split or filter it has put the map back, so the pieces start from the state before
        // this partition.
        int code = p.decide(pm, false);
        if (debugv) p.dump(sidbug);
        if (debugg) {
            if (const char* w = PdrPartition::decisionWord(code))
                fprintf(sidbug, "~ Ptn:refine:rule_%s %llu %s\n", w, ull(p.sample.ns), p.diagName());
            else
                fprintf(sidbug, "~ Ptn:refine:DEFAULT %llu %s\n", ull(p.sample.ns), p.diagName());
        }
        switch (code) {
            case 1:
                counted(p);
                nChosen += p.sample.ns;
                ++it;
                break;
            case 3:
                counted(p);
                nPremig += p.sample.ns;
                // The partition is taken off the work list without being deleted, and ownership
                // passes to premig.
                it = work.erase(it);
                premig.push_back(&p);
                break;
            // Some sets are chosen and others premigrated or skipped. The records are separated by
            // set code, with no further change to the map.
            case 4: {
                auto* chosen = new PdrPartition(p, true, nullptr);
                auto* pre = new PdrPartition(p, true, nullptr);
                p.addStats(v.stats, hits);
                p.filter_by_PdrSets(*chosen, *pre);
                nChosen += chosen->sample.ns;
                nPremig += pre->sample.ns;
                premig.push_back(pre);
                std::list<PdrPartition*> one{chosen};
                it = replace(it, one);
                break;
            }
            // No record is chosen, yet the statistics still have to count the rule's hits before
            // the partition goes.
            case -1: {
                counted(p);
                std::list<PdrPartition*> none;
                it = replace(it, none);
                break;
            }
            case 0:
            case 2:
            case 6:
            case 7:
                it = splitOrFilter(it, p, pm, code);
                break;
            // An evaluation that failed, -2 or -3, is reported and the partition is dropped
            // without output. The walk goes on with the next one.
            default: {
                service_check(code == -3 ? "acpdrscan/rule_nccy"
                                         : code == -2 ? "acpdrscan/rule_err" : "acpdrscan/default");
                std::list<PdrPartition*> none;
                it = replace(it, none);
                break;
            }
        }
        // From here on p may be deleted. The map belongs to the Refiner and can still be printed.
        if (debugv) {
            fprintf(sidbug, "~ working PoolMap is now:\n");
            printPoolMap(pm, sidbug);
        }
    }
    if (debugg) fprintf(siderr, "~ Ptn:refine cmplt %llu + %llu(pre) \n", ull(nChosen), ull(nPremig));
    // The caller receives the shared map alone. What the list classes charged to their own copies
    // is discarded, since being listed does not change a pool's occupancy for the others.
    callerMap = working;
    stamp("refine exit", ts);
}

// Writes the records of one partition to the chosen output: 0 or the first
// read or write error.
int outputPartition(PdrPartition& p, PdrChosenOutput& out, MigPolicyMTDR& v, StatCounter* counter, UInt64& kbTotal) {
    if (debugg) fprintf(siderr, "~ newPdrScan:ip %llu %s\n", ull(p.sample.ns), p.diagName());
    std::unique_ptr<StringSeq> files(p.get_StringSeq(true));
    PDRMultiFileReader reader(files.get(), escbadsubSort, false);
    int rc = 0;
    PDRal rec;
    for (;;) {
        int c = reader.read_buf(rec);
        if (counter) counter->stat_bump();
        if (c == 42) break;
        if (c) {
            rc = c;
            break;
        }
        // The stored rule number is combined with the policy's hash by exclusive or, and the same
        // operation recovers it. With 5 rules, 0 to 4 are usable, -1 is kept as it is, and any
        // other value becomes -2. Negative results produce no output.
        int r = static_cast<int>(rec.rule ^ v.policyHash());
        if (r < -1 || r >= v.ruleCount()) r = -2;
        if (r < 0) {
            if (debugg && !rec.refuse_if_corrupt())
                fprintf(sidbug, "~ pdrScan: iRule=%d [%llx] %s\n", r, ull(rec.inode), rec.d_path_buf());
            continue;
        }
        kbTotal += rec.kb;
        if (int w = out.pass(rec, v.rule(r), static_cast<int>(rec.klass >> 12))) {
            rc = w;
            break;
        }
    }
    int closeRc = reader.close();
    // The first read or write error wins over the close status, and a close status of 42 means end
    // of input, not failure.
    return rc ? rc : (closeRc == 42 ? 0 : closeRc);
}

}  // namespace

// On return work holds the chosen partitions and premig has gained the premigrated ones, some of
// them possibly empty. The caller must delete both kinds.
int PdrPartition::refine(ThreadThing& thread, VQBSMasterState* master, MigPolicyMTDR& visitor,
                         std::list<PdrPartition*>& work, std::list<PdrPartition*>& premig, PoolMap& map, bool hits) {
    Refiner r(thread, master, visitor, work, premig, map, hits);
    r.run();
    return 0;
}

int acPdrScan(ThreadThing& thread, VQBSMasterState* master, PDRWriterXHelper* chosen, StringVctrSeq& names,
              MigPolicyMTDR& v, PoolMap& pools, const char* listPrefix, const char* bucketBase, unsigned nBuckets,
              const char*, const char* ptnPrefix, unsigned sampleSize, StatCounter* counter, bool statsFlag) {
    time_stamp_t ts;
    // A map that already has pools is used as given, so the choice can continue from an occupancy
    // the caller prepared.
    if (pools.byName.empty()) {
        if (int e = populatePoolMap(pools, v.root())) {
            impact(IMPACT_SERIOUS, 1);
            set_fatal(e);
            return e;
        }
    }
    // The partitions keep working with this local object, so all of them must be deleted before
    // the function returns.
    MigPolicyInfo info(v, useFSname.c_str());
    std::list<PdrPartition*> work, premig;
    for (int k = 0; k < v.classCount(); k++) {
        unsigned klass = v.classAt(k);
        auto* p = new PdrPartition(&info, ptnPrefix, sampleSize, true, bucketBase);
        // The suffix is the class in hex and selects that class's file in each bucket. Class
        // 0x5003 gives 5003, and its top digit 5 makes it a list class.
        fcString sfx;
        sfx.appendf("%x", klass);
        p->setNumbered(sfx.c_str(), 0, static_cast<int>(nBuckets), 1);
        p->isClassPtn = true;
        p->isListClass = (klass >> 12) == 5;
        p->counter = counter;
        if (int rc = p->combine(true); rc && debugg) fprintf(sidbug, "~ acPdrScan: pptn->combine error %d\n", rc);
        work.push_back(p);
    }
    stamp("acPdrScan begin refine", ts);
    PdrPartition::refine(thread, master, v, work, premig, pools, statsFlag);
    stamp("acPdrScan done refine", ts);

    // The group pools' records, spread over their members.
    auto* grp = new PdrPartition(&info, ptnPrefix, sampleSize, true, nullptr);
    grp->counter = counter;
    stamp("acPdrScan mig_f_grp_pools begin", ts);
    {
        // A generated, predictable name: opened exclusively.
        PDRFileListWriter gw(v.root(), grp->name.c_str(), escbadsubSort, false, true, "wx", false);
        migrate_for_group_pools(v, pools, &gw, listPrefix);
        // The count is read and the writer closed before the partition joins the work list, so the
        // output below finds a complete file.
        grp->sample.ns = gw.get_count_writes();
        gw.close();
    }
    remove_group_pool_lists(v);
    stamp("acPdrScan mig_f_grp_pools end", ts);
    work.push_back(grp);
    // Output order is the chosen partitions, then the group pool records, then the premigrated
    // ones. The splice leaves premig empty, so each partition is deleted once, by the loop below.
    work.splice(work.end(), premig);

    int result = 0;
    UInt64 count = 0, kbTotal = 0;
    {
        PdrChosenOutput out(v, listPrefix, chosen, nullptr);
        for (PdrPartition* p : work) {
            // After the first output error the remaining partitions are still visited, because
            // each has to be deleted.
            if (result) {
                // Dropped without output; its files stay.
                p->ownsFiles = false;
            } else if (chosen) {
                int rc = outputPartition(*p, out, v, counter, kbTotal);
                if (rc) {
                    impact(IMPACT_MANY_PDRS_LOST, 1);
                    set_warn(rc);
                    result = rc;
                }
            } else {
                // The caller reads these files by name later, so ownership is given up before the
                // delete.
                p->ownsFiles = false;
                std::unique_ptr<StringSeq> files(p->get_StringSeq(true));
                while (files->next() == 0) names.append(files->ptr());
                count += p->sample.ns;
            }
            delete p;
        }
    }
    work.clear();
    // The writer's own count replaces the sum of partition sizes, as records with an unusable rule
    // are left out of the output.
    if (chosen) count = chosen->get_count_writes();
    if (debugg) {
        fcString diag;
        if (!chosen) names.diagName(diag);
        fprintf(siderr, "~ newPdrScan:cnt=%llu kbtot=%llu %s\n", ull(count), ull(kbTotal),
                chosen ? chosen->get_filename() : diag.c_str());
    }
    stamp("acPdrScan exit", ts);
    return result;
}
