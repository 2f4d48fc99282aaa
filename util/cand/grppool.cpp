// Group-pool spreading over the members of each group pool.
#include "util/cand/grppool.h"

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "classes/basic/catmsg.h"
#include "classes/basic/runcodes.h"
#include "classes/basic/runctx.h"
#include "util/cand/pdrpartition.h"
#include "util/cand/pdrptnwriter.h"
#include "util/cand/pdrscan.h"
#include "util/run/runsettings.h"
#include "util/run/runutil.h"
#include "util/workfile.h"

// Spreads the chosen records of each group pool over its members in two stages per pass. First fit
// plans on a copy of the pool map and writes one work file per member; the move stage then reads
// those files against the real pool map and updates its occupancies as records go out. Records
// without room at their turn go to a deferral list, which is sorted and becomes the input of the
// next pass. The pool map is shared, so a later group sees the occupancies that earlier ones left.
void grppl_error(const char* group, const char* what) {
    fprintf(siderr, CATMSG(27, 449), group, what);
    impact(IMPACT_MANY_PDRS_LOST, 1);
}

// The limit is a percentage of the pool's total. With totalKB 1000, limit 50 and 450 KB occupied
// the cap is 500, so a record of 50 KB fits and one of 51 KB tries the next member. On the way
// first moves up to the first member still below its cap, so later calls skip full members at the
// front. This holds while occupancies only grow between calls.
int first_fit_pool_in_group(Int32& position, Int64 kb, Int32& first, GroupPool& g, PoolMap& pools) {
    bool firstSet = false;
    for (Int32 k = first; k < g.count(); k++) {
        GrpPoolE* e = g[k];
        PBUR& p = pools[e->name];
        Int64 cap = static_cast<Int64>(static_cast<double>(p.totalKB) * (e->limit / 100.0));
        if (p.occupiedKB >= cap) continue;
        if (!firstSet) {
            first = k;
            firstSet = true;
        }
        if (cap >= p.occupiedKB + kb) {
            p.occupiedKB += kb;
            position = k;
            return 0;
        }
    }
    return 28;
}

// Ties go behind the entries already there: inserting 60 into 90, 60, 20 puts the new entry third.
// The array needs room for n + 1 entries.
void resort_slack_insert(GrpPoolE* e, GrpPoolE** a, int& n) {
    int i = 0;
    while (i < n && a[i]->slackKB >= e->slackKB) i++;
    for (int j = n; j > i; j--) a[j] = a[j - 1];
    a[i] = e;
    n++;
}

// Expects just the entry at pos to be out of order and lets it sink until its neighbour is no
// larger.
void resort_slack_reduced(GrpPoolE** a, int pos, int n) {
    while (pos + 1 < n && a[pos + 1]->slackKB > a[pos]->slackKB) {
        std::swap(a[pos], a[pos + 1]);
        pos++;
    }
}

void resort_slack_increased(GrpPoolE** a, int pos, int n) {
    (void)n;
    while (pos > 0 && a[pos - 1]->slackKB < a[pos]->slackKB) {
        std::swap(a[pos], a[pos - 1]);
        pos--;
    }
}

namespace {

// A list and the statistics file beside it.
void unlinkList(const std::string& list) {
    unlink(list.c_str());
    unlink((list + ".stat").c_str());
}

bool isMember(GroupPool& g, const char* pool) {
    for (int k = 0; k < g.count(); k++)
        if (strcmp(g[k]->name, pool) == 0) return true;
    return false;
}

// Moves the files first fit assigned, member by member in order of slack.
int migrateByMaxSlack(MigPolicyMTDR& v, GroupPool& g, const std::string& mmm, PoolMap& pools, PDRWriterXHelper* out,
                      PDRFileListWriter& defer) {
    int n = g.count();
    std::vector<std::unique_ptr<PDRFileListReader>> rd(static_cast<size_t>(n));
    // A record that was read but did not fit is held here, one per member, so it keeps its turn
    // without rewinding the reader. These vectors are indexed by member position, arr by rank of
    // slack.
    std::vector<PDR> held(static_cast<size_t>(n));
    std::vector<bool> holding(static_cast<size_t>(n), false);
    std::vector<GrpPoolE*> arr(static_cast<size_t>(n) + 1, nullptr);
    int m = 0, rc = 0;
    for (int k = 0; k < n; k++) {
        char sfx[16];
        snprintf(sfx, sizeof sfx, ".%x", k);
        rd[static_cast<size_t>(k)] =
            std::make_unique<PDRFileListReader>((mmm + sfx).c_str(), escbadsubList, false, false);
        GrpPoolE* e = g[k];
        e->pool = &pools[e->name];
        // Slack is measured against the pool's full size and real occupancy; the limit was applied
        // by first fit.
        e->slackKB = e->pool->totalKB - e->pool->occupiedKB;
        resort_slack_insert(e, arr.data(), m);
    }
    int victim = -1;
    int i = 0;
    // The first m entries of arr are the members whose lists may still give records. Each move
    // restarts the scan at the largest slack, because it may free space in another member. Say A
    // has slack 100 and a next record of 120 KB, B has slack 60 and a next record of 50 KB lying
    // in A. A's record is held, B takes its own and drops to 10, A rises to 150, and the held 120
    // KB now fits.
    while (true) {
        // The scan got through the members without a move. With no victim the work is done;
        // otherwise the victim's record is deferred, so that its member can go on to its next one.
        if (i >= m) {
            if (victim < 0) break;
            size_t vp = static_cast<size_t>(victim);
            holding[vp] = false;
            if (int w = defer.write(held[vp])) {
                grppl_error(g.name.c_str(), "writing DDD");
                set_warn(w);
                rc = w;
            }
            victim = -1;
            i = 0;
            continue;
        }
        GrpPoolE* e = arr[static_cast<size_t>(i)];
        size_t ep = static_cast<size_t>(e->position);
        PDR rec;
        int c = 0;
        if (holding[ep]) {
            rec = held[ep];
            holding[ep] = false;
        } else {
            c = rd[ep]->read(rec);
        }
        // 42 is the end of a member's list. The member goes to the tail instead of out of the
        // array, because it may still be the source of later moves. i stays, as the next member
        // has slid into its place.
        if (c == 42) {
            for (int j = i; j + 1 < n; j++) arr[static_cast<size_t>(j)] = arr[static_cast<size_t>(j) + 1];
            arr[static_cast<size_t>(n) - 1] = e;
            m--;
            continue;
        }
        if (c) {
            grppl_error(g.name.c_str(), "reading MMR[j]");
            set_warn(c);
            rc = c;
            i++;
            continue;
        }
        Int64 kb = static_cast<Int64>(rec.kb);
        if (kb > e->slackKB) {
            held[ep] = rec;
            holding[ep] = true;
            // The first record that does not fit in a scan belongs to the member with the most
            // slack among those held.
            if (victim < 0) victim = e->position;
            i++;
            continue;
        }
        // The destination travels as the member's position, while poolName still names the source
        // for the lookup below.
        rec.klass = static_cast<UInt32>(e->position);
        if (out) {
            if (int w = out->write(rec)) {
                grppl_error(g.name.c_str(), "writing TTT");
                set_warn(w);
                rc = w;
            }
        }
        // The XOR with the policy hash gives the rule's index; a result outside 0 to nRules - 1
        // leaves the statistics alone.
        int r = static_cast<int>(rec.rule ^ v.policyHash());
        if (r >= 0 && r < v.nRules) {
            v.stats[r].chosen++;
            v.stats[r].kbChosen += rec.kb;
        }
        e->filesIn++;
        if (kb) {
            e->slackKB -= kb;
            e->pool->occupiedKB += kb;
            e->kbIn += rec.kb;
            resort_slack_reduced(arr.data(), i, m);
        }
        // When the source is a member too, its slack grows by what leaves it. The search covers
        // the tail as well, but a member there is not resorted, since order matters only among the
        // first m.
        bool found = false;
        for (int j = 0; j < n; j++) {
            GrpPoolE* s = arr[static_cast<size_t>(j)];
            if (strcmp(s->name, rec.poolName.c_str()) != 0) continue;
            found = true;
            s->filesOut++;
            if (kb) {
                s->slackKB += kb;
                s->pool->occupiedKB -= kb;
                s->kbOut += rec.kb;
                if (j < m) resort_slack_increased(arr.data(), j, m);
            }
            break;
        }
        // A source outside the group has no slack entry, so its occupancy is lowered in the pool
        // map directly.
        if (!found && kb) pools[rec.poolName.c_str()].occupiedKB -= kb;
        victim = -1;
        i = 0;
    }
    return rc;
}

// One pass: first fit on a copy of the pool map, then the moves.
int spreadPass(MigPolicyMTDR& v, const std::string& in, GroupPool& g, PoolMap& pools, PDRWriterXHelper* out,
               const std::string& mmm, const std::string& ddd, UInt64& nOut, UInt64& nDefer) {
    nOut = nDefer = 0;
    PoolMap copy(pools);
    // The KB the list takes out of each source pool, from its statistics.
    PdrPartition totals(nullptr, "//grppool", static_cast<unsigned>(split_SAMPL < 0 ? 0 : split_SAMPL), false,
                        in.c_str());
    fcString statName(in.c_str());
    statName += ".stat";
    int statRc = totals.read(statName.c_str(), false);
    UInt64 inCount = totals.sample.ns;
    Int64 need = 0;
    // The listed files leave their source pools in the copy before first fit adds them back one by
    // one, so a file that stays where it is does not count twice.
    for (auto& entry : totals.sets) {
        const PdrSet& set = entry.second;
        auto it = copy.byId.find(set.rsrcId);
        if (it != copy.byId.end()) it->second->occupiedKB -= static_cast<Int64>(set.kb_allocated);
        need += static_cast<Int64>(set.kb_allocated);
    }
    Int64 freeKB = 0;
    for (int k = 0; k < g.count(); k++) {
        PBUR& p = copy[g[k]->name];
        Int64 room = static_cast<Int64>(std::floor(static_cast<double>(p.totalKB) * g[k]->limit / 100.0)) - p.occupiedKB;
        // A member over its limit adds nothing, as a negative amount would hide room elsewhere:
        // rooms of 300 and -100 count as 300.
        if (room > 0) freeKB += room;
    }
    if (freeKB < need) {
        fprintf(siderr, CATMSG(27, 450), g.name.c_str(), static_cast<unsigned long long>(freeKB),
                static_cast<unsigned long long>(need));
        set_warn2(28);
    }
    UInt64 i1 = 0, i2 = 0;
    {
        // These writers are closed at the end of the block, before the move stage opens the same
        // files for reading.
        std::vector<std::unique_ptr<PDRFileListWriter>> mw;
        for (int k = 0; k < g.count(); k++) {
            char sfx[16];
            snprintf(sfx, sizeof sfx, ".%x", k);
            mw.push_back(std::make_unique<PDRFileListWriter>(v.root(), (mmm + sfx).c_str(), escbadsubList, false,
                                                             false, "wx", false));
        }
        PDRFileListReader r(in.c_str(), escbadsubSort, false, false);
        Int32 first = 0;
        while (true) {
            PDR rec;
            if (r.read(rec) != 0) break;
            if (rec.kb == 0 && isMember(g, rec.poolName.c_str())) {
                i1++;
                continue;
            }
            Int32 pos = -1;
            if (first_fit_pool_in_group(pos, static_cast<Int64>(rec.kb), first, g, copy) != 0) {
                fprintf(siderr, CATMSG(27, 448), g.name.c_str());
                set_warn2(28);
                break;
            }
            // First fit chose the pool the file is already in: its KB stay counted in the copy and
            // no move is written.
            if (strcmp(g[pos]->name, rec.poolName.c_str()) == 0) {
                i2++;
                continue;
            }
            if (mw[static_cast<size_t>(pos)]->write(rec)) break;
        }
        for (auto& w : mw) w->close();
    }
    if (statRc != 0 && statRc != 42) {
        grppl_error(g.name.c_str(), "first fit loop");
        set_warn(statRc);
    }
    PdrAutoPtnListWriter defer(nullptr, ddd.c_str(), static_cast<unsigned>(getpid()), escbadsubSort, false, false, "wx",
                               false);
    // The writer's count may include earlier groups and passes, so the difference gives the moves
    // of this pass. Without a writer it is 0, which ends the passes after the first.
    UInt64 out0 = out ? out->stat_value() : 0;
    int rc = migrateByMaxSlack(v, g, mmm, pools, out, defer);
    defer.close();
    nOut = (out ? out->stat_value() : 0) - out0;
    nDefer = defer.stat_value();
    if (debugg)
        fprintf(sidout, "~ grppool spread: in=%llu out=%llu I1=%llu I2=%llu defer=%llu rc=%d\n",
                static_cast<unsigned long long>(inCount), static_cast<unsigned long long>(nOut),
                static_cast<unsigned long long>(i1), static_cast<unsigned long long>(i2),
                static_cast<unsigned long long>(nDefer), rc);
    if (!keepWorkFiles)
        for (int k = 0; k < g.count(); k++) {
            char sfx[16];
            snprintf(sfx, sizeof sfx, ".%x", k);
            unlink((mmm + sfx).c_str());
        }
    return rc;
}

// Pass 1 reads the original list, each later pass the deferral list of the one before. For list L,
// pass 2 reads L.1.DDD and writes L.2.MMM.0, L.2.MMM.1 and so on, and L.2.DDD. An input is removed
// once read unless work files are kept, but the original is left to remove_group_pool_lists.
int spreadOverGroupPool(MigPolicyMTDR& v, const std::string& list, GroupPool& g, PoolMap& pools,
                        PDRWriterXHelper* out) {
    std::string in = list;
    UInt64 nDefer = 0, deferKB = 0;
    int rc = 0;
    for (int pass = 1; pass <= 3; pass++) {
        std::string base = list + "." + std::to_string(pass);
        std::string ddd = base + ".DDD";
        UInt64 nOut = 0;
        rc = spreadPass(v, in, g, pools, out, base + ".MMM", ddd, nOut, nDefer);
        if (debugg) {
            fprintf(sidout, "~ Occ_beg (after pass %d, with %llu deferred) poolmap for %s\n", pass,
                    static_cast<unsigned long long>(nDefer), g.name.c_str());
            printPoolMap(pools, sidout);
        }
        if (in != list && !keepWorkFiles) unlinkList(in);
        in = ddd;
        if (rc) break;
        // Another pass is worth it only if records were deferred and others moved: without a move
        // the same occupancies would meet the same records.
        if (nDefer == 0 || nOut == 0 || pass == 3) break;
        int s = sort_file(ddd.c_str(), sort_cmd.c_str(), sort_wghtd_opts.c_str(), useTmpDir);
        if (s) {
            fprintf(siderr, CATMSG(27, 319), s, ddd.c_str(), sort_cmd.c_str(), sort_wghtd_opts.c_str(),
                    useTmpDir ? useTmpDir : "");
            impact(IMPACT_MANY_PDRS_LOST, 1);
            set_warn(s);
            rc = s;
            break;
        }
    }
    if (rc == 0 && nDefer) {
        // Records still deferred are not migrated: say so.
        PdrPartition left(nullptr, "//grppool", static_cast<unsigned>(split_SAMPL < 0 ? 0 : split_SAMPL), false,
                          in.c_str());
        fcString statName(in.c_str());
        statName += ".stat";
        left.read(statName.c_str(), false);
        for (auto& entry : left.sets) deferKB += entry.second.kb_allocated;
        fprintf(siderr, CATMSG(27, 705), g.name.c_str(), static_cast<unsigned long long>(nDefer),
                static_cast<unsigned long long>(deferKB));
        set_warn2(28);
    }
    if (in != list && !keepWorkFiles) unlinkList(in);
    return rc;
}

}  // namespace

// The writer is closed before its list is read; a code from closing counts in the result but does
// not stop the spreading. Clearing the writer at the end makes a second call skip the group.
int migrate_for_group_pools(MigPolicyMTDR& v, PoolMap& pools, PDRWriterXHelper* out, const char* listPrefix) {
    int worst = 0;
    for (int id = v.firstGroupId; id < v.firstListId; id++) {
        XPool* x = v.xpool(id);
        if (!x || x->type() != 1) continue;
        auto* g = static_cast<GroupPool*>(x);
        if (!g->listWriter) continue;
        int c = g->listWriter->close();
        PDRWriterXHelper* o = out;
        std::unique_ptr<PDRFileListWriter> prep;
        // With this setting and a prefix, the group's moves go to a list of its own instead of
        // out.
        if (xPDRwriting && listPrefix && *listPrefix) {
            prep = std::make_unique<PDRFileListWriter>(v.root(), nullptr, escbadsubSort, false, false, nullptr, false);
            reopenFilelist(*prep, PDRK_XGROUPPOOL, id, v, listPrefix);
            o = prep.get();
        }
        int s = spreadOverGroupPool(v, g->listName.c_str(), *g, pools, o);
        if (prep) prep->close();
        if (out) out->flush();
        delete g->listWriter;
        g->listWriter = nullptr;
        if (c > worst) worst = c;
        if (s > worst) worst = s;
    }
    return worst;
}

void remove_group_pool_lists(MigPolicyMTDR& v) {
    if (keepWorkFiles) return;
    for (int id = 0; id < v.xpTable.count(); id++) {
        XPool* x = v.xpool(id);
        // The type is tested before the cast, which holds only for group pools. An empty name is
        // skipped, as it would otherwise remove a file named just .stat.
        if (x && x->type() == 1 && !static_cast<GroupPool*>(x)->listName.isEmpty())
            unlinkList(static_cast<GroupPool*>(x)->listName.c_str());
    }
}
