// The exact choice over a sorted candidate list.
#include "util/cand/pdrscan.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "classes/basic/catmsg.h"
#include "classes/basic/runcodes.h"
#include "classes/basic/runctx.h"
#include "platform/libvorq/include/vorq.h"
#include "util/cand/pdrptnwriter.h"
#include "util/run/runsettings.h"
#include "util/scan/mtdr.h"
#include "util/workfile.h"

namespace {

// A record with at least one of these bits set has its KB added to the ill-placed counters as well
// as to the ordinary ones.
constexpr UInt64 kIllMask = 0x3001100ULL;
constexpr UInt64 kCoManaged = 0x80ULL;
constexpr UInt64 kInodeMigrated = 0x100000ULL;

// These helpers each take a three-bit number from the flags, 0 to 7, and the two compression
// helpers take a single bit. If bits 37 to 39 hold 010, the current data replication is 2.
// migratePath compares the current values with the wanted ones.
unsigned dataRepCur(UInt64 f) { return static_cast<unsigned>((f >> 37) & 7); }
unsigned dataRepWant(UInt64 f) { return static_cast<unsigned>((f >> 31) & 7); }
unsigned metaRepCur(UInt64 f) { return static_cast<unsigned>((f >> 34) & 7); }
unsigned metaRepWant(UInt64 f) { return static_cast<unsigned>((f >> 28) & 7); }
unsigned compWant(UInt64 f) { return static_cast<unsigned>((f >> 46) & 1); }
unsigned compCur(UInt64 f) { return static_cast<unsigned>((f >> 47) & 1); }

struct QuotaRec {
    UInt64 limitKB = 0;
    Int64 usageKB = 0;
    PBUR* pool = nullptr;
};

// A zero total answers 0 instead of dividing, so a pool or quota without a size passes only
// thresholds of 0 or less. For example, 30 of 200 gives 15.
double pct(Int64 num, UInt64 total) {
    return total ? static_cast<double>(num) * 100.0 / static_cast<double>(total) : 0.0;
}

// Pool by id; an id the index lacks uses the file-system-wide record.
PBUR& poolById(PoolMap& pools, UInt32 id, PBUR& fsWide) {
    auto it = pools.byId.find(id);
    return it == pools.byId.end() ? fsWide : *it->second;
}

// Makes one pass over the records and decides each against the occupancy left by the choices
// before it. Chosen records lower the predicted figures in the caller's PoolMap, so the reader's
// order determines which records are taken before a threshold is reached. The pass keeps the last
// pool and last quota at hand, because neighbouring records often share them.
class Chooser {
public:
    Chooser(const char* fs, PDRFileListReader& r, PDRWriterXHelper* chosen, MigPolicyMTDR& v, PoolMap& p,
            const char* prefix, bool hits, PDRWriterXHelper* pre)
        : fs(fs), reader(r), v(v), pools(p), hits(hits), out(v, prefix, chosen, pre) {}

    int run();

private:
    int choose(PDRal& rec);
    void poolPath(PDRal& rec, int r, pcMigrateRule* ru, RuleStats& s);
    void listPath(PDRal& rec, pcMigrateRule* ru, RuleStats& s);
    void migratePath(PDRal& rec, int r, pcMigrateRule* ru, RuleStats& s, PBUR& src, bool over, double low,
                     double pre);
    void groupPath(PDRal& rec, pcMigrateRule* ru, RuleStats& s, PBUR& src);
    void output(PDRal& rec, pcMigrateRule* ru, int kind) { out.pass(rec, ru, kind); }
    void fillQuota(QuotaRec& q, UInt32 owner, int type);
    static void countChosen(RuleStats& s, const PDRal& rec) {
        s.chosen++;
        s.kbChosen += rec.kb;
        if (rec.flags & kIllMask) s.kbIll += rec.kb;
    }
    static void countComanaged(RuleStats& s, const PDRal& rec) {
        s.comanaged++;
        s.kbComanaged += rec.kb;
        if (rec.flags & kIllMask) s.kbComanagedIll += rec.kb;
    }
    // A record whose texts failed to parse is refused where its texts are
    // needed (reported through the reader's corruption).
    bool refused(PDRal& rec) { return rec.refuse_if_corrupt() != 0; }

    const char* fs;
    PDRFileListReader& reader;
    MigPolicyMTDR& v;
    PoolMap& pools;
    bool hits;
    PdrChosenOutput out;
    bool poolsKnown = false;
    PBUR fsWide;
    UInt32 lastPoolId = 0xFFFFFFFFu;
    PBUR* lastPool = nullptr;
    std::map<UInt32, QuotaRec> quotas;
    Int64 lastListClass = -1;
    UInt32 lastOwner = 0;
    QuotaRec* lastQuota = nullptr;
};

// An empty byName means the caller brought no occupancy, so the map is filled here first;
// poolsKnown remembers which case it was for fillQuota. If filling fails, rc is already set and
// the loop reads no record.
int Chooser::run() {
    int rc = 0;
    poolsKnown = !pools.byName.empty();
    if (!poolsKnown) {
        int e = populatePoolMap(pools, fs);
        if (e) {
            set_fatal(e);
            rc = e;
        }
    }
    // The stand-by record for unknown pool ids is built from file-system totals. With 1000 blocks
    // of 4096 bytes and 250 free, it holds 4000 KB in total and 3000 KB occupied.
    fsWide.totalKB = static_cast<Int64>(pools.totals.f_blocks * (pools.totals.f_bsize / 1024));
    fsWide.occupiedKB =
        static_cast<Int64>((pools.totals.f_blocks - pools.totals.f_bfree) * (pools.totals.f_bsize / 1024));
    // Keeps the starting occupancy apart, since occupiedKB shrinks as records are chosen.
    fsWide.x2 = fsWide.occupiedKB;
    while (rc == 0) {
        PDRal rec;
        // 42 is the normal end of the list; another nonzero code ends the pass as an error.
        int c = reader.read_buf(rec);
        if (c == 42) break;
        if (c) {
            set_warn(c);
            rc = c;
            break;
        }
        choose(rec);
    }
    if (rc) {
        fprintf(siderr, CATMSG(27, 305), rc);
        impact(IMPACT_MANY_PDRS_LOST, 1);
    }
    if (out.premigToChosen) return 42;
    return rc;
}

// The rule field is stored masked with the policy hash, so the XOR restores the index: hash 0xA5
// and field 0xA6 give rule 3. The range check must come before v.rule and v.stats are indexed.
// Records without a usable rule are dropped and appear only in debug output.
int Chooser::choose(PDRal& rec) {
    int r = static_cast<int>(rec.rule ^ v.policyHash());
    if (r < -1 || r >= v.nRules) r = -2;
    if (r < 0) {
        if (debugg && !refused(rec))
            fprintf(sidout, "~ pdrScan: iRule=%d [%llx] %s\n", r, static_cast<unsigned long long>(rec.inode),
                    rec.d_path_buf());
        return 0;
    }
    pcMigrateRule* ru = v.rule(r);
    RuleStats& s = v.stats[r];
    // Counted before any threshold is tested, so hits include records that are not chosen
    // afterwards.
    if (hits) {
        s.hits++;
        s.kbHit += rec.kb;
    }
    int type = ru->ruleType();
    // List rules are measured against a quota or pool looked up by owner, encryption changes are
    // chosen regardless of occupancy, and the remaining rule types are measured against the
    // record's pool.
    if (type == ListRuleType) {
        listPath(rec, ru, s);
    } else if (type == EncryptChangeRuleType) {
        countChosen(s, rec);
        output(rec, ru, ru->candidateKind);
    } else {
        poolPath(rec, r, ru, s);
    }
    return 0;
}

// Compares the pool's predicted occupancy with the rule's low threshold and sends the record to
// the path for its kind. Below that threshold only a migration can continue, as a premigration.
// With low 80 and premigrate 60, a pool at 70 percent premigrates, while at 55 percent the record
// is passed over.
void Chooser::poolPath(PDRal& rec, int r, pcMigrateRule* ru, RuleStats& s) {
    if (!lastPool || rec.poolId != lastPoolId) {
        lastPool = &poolById(pools, rec.poolId, fsWide);
        lastPoolId = rec.poolId;
    }
    PBUR& p = *lastPool;
    double low = ru->threshLow() >= 0 ? ru->threshLow() : 0;
    // A premigrate threshold of -1 means unset and falls back to low, which leaves no band between
    // the two and therefore no premigration.
    double pre = ru->threshPremigrate() != -1 ? ru->threshPremigrate() : low;
    // x3 is the KB already handed to group pool lists, which groupPath does not take off
    // occupiedKB. With 1000 total, 900 occupied and 100 in x3, the result is 80 percent.
    double occ = pct(p.occupiedKB - p.x3, static_cast<UInt64>(p.totalKB));
    // A low threshold of 0 or less selects regardless of occupancy.
    bool over = occ > low || low <= 0;
    int type = ru->ruleType();
    int kind = ru->candidateKind;
    if (over) {
        if (kind == PDRK_XGROUPPOOL) return groupPath(rec, ru, s, p);
        if (type == MigrateRuleType) return migratePath(rec, r, ru, s, p, true, low, pre);
        // Kinds other than migration and deletion are passed on without touching the chosen counts
        // or the pool's occupancy.
        if (type != DeleteRuleType) return output(rec, ru, kind);
    } else if (!(kind == PDRK_MIGRATE && occ > pre)) {
        return;
    } else if (type == MigrateRuleType) {
        return migratePath(rec, r, ru, s, p, false, low, pre);
    } else if (type != DeleteRuleType) {
        return output(rec, ru, kind);
    }
    // Only deletions arrive here. The whole size leaves the pool at once, so the next record is
    // judged against the lower figure.
    countChosen(s, rec);
    p.occupiedKB -= static_cast<Int64>(rec.kb);
    output(rec, ru, kind);
}

// Fills a new entry for one owner. Type -1 treats the owner as a pool id; types 0 to 5 ask the
// file system for a quota. On failure the entry keeps limit 0, which reads as 0 percent, and it
// stays in the map, so the same owner is not queried or reported again while the class lasts.
void Chooser::fillQuota(QuotaRec& q, UInt32 owner, int type) {
    if (type == -1) {
        PBUR& p = poolById(pools, owner, fsWide);
        q.limitKB = static_cast<UInt64>(p.totalKB);
        // With caller-supplied occupancy the entry is tied to the pool, and listPath then lowers
        // both figures together. Otherwise usage starts from x2 and the pool itself is left alone.
        if (poolsKnown) {
            q.pool = &p;
            q.usageKB = p.occupiedKB;
        } else {
            q.usageKB = p.x2;
        }
        return;
    }
    int cmd = -1, e = 0;
    vorq_quotaInfo_t info;
    memset(&info, 0, sizeof info);
    if (type >= 0 && type <= 5) {
        // Types 3 to 5 repeat the scopes of 0 to 2 but use the soft limit. Type 4 gives index 1,
        // the group query, and is then measured against the soft limit.
        static const int cmds[3] = {VORQ_QCMD_GET_FILESET, VORQ_QCMD_GET_GROUP, VORQ_QCMD_GET_USER};
        cmd = cmds[type % 3];
        // Cleared first so that a failing call that sets no errno is reported as EIO and not as
        // some older error.
        errno = 0;
        if (vorq_quotactl(fs, cmd, static_cast<int>(owner), &info) != 0) e = errno ? errno : EIO;
    } else {
        e = 22;
    }
    if (e) {
        if (e == VORQ_E_NO_QUOTA) {
            fprintf(siderr, CATMSG(27, 473), fs);
        } else {
            char buf[256];
            fprintf(siderr, CATMSG(27, 361), fs, static_cast<unsigned>(cmd), static_cast<int>(owner),
                    scan_errtext(e, buf, sizeof buf));
        }
        impact(IMPACT_QUOTA_ERRORS, 1);
        set_warn(e);
        return;
    }
    Int64 lim = type >= 3 ? info.blockSoftLimit : info.blockHardLimit;
    q.limitKB = lim > 0 ? static_cast<UInt64>(lim) : 0;
    q.usageKB = info.blockUsage;
}

// Chooses while the owner's usage is above the low threshold. The test precedes the subtraction,
// so the record that crosses the threshold is still taken: with limit 1000, usage 850 and low 80,
// a 60 KB record is chosen at 85 percent, and the next one sees 79 percent and is passed over.
void Chooser::listPath(PDRal& rec, pcMigrateRule* ru, RuleStats& s) {
    if (static_cast<Int64>(rec.klass) != lastListClass) {
        // Entries depend on the rule's occupancyType and on usage already reduced for the previous
        // class, so a new class starts afresh. lastQuota points into the map and has to be reset
        // with it.
        quotas.clear();
        lastQuota = nullptr;
        lastListClass = rec.klass;
    }
    UInt32 owner = rec.poolId;
    if (!lastQuota || owner != lastOwner) {
        auto it = quotas.find(owner);
        if (it == quotas.end()) {
            it = quotas.emplace(owner, QuotaRec()).first;
            fillQuota(it->second, owner, ru->occupancyType);
        }
        // The pointer survives later insertions, because std::map does not move its elements.
        lastQuota = &it->second;
        lastOwner = owner;
    }
    QuotaRec& q = *lastQuota;
    double low = ru->threshLow() >= 0 ? ru->threshLow() : 0;
    double occ = pct(q.usageKB, q.limitKB);
    if (!(low <= 0 || occ > low)) return;
    q.usageKB -= static_cast<Int64>(rec.kb);
    if (q.pool) q.pool->occupiedKB -= static_cast<Int64>(rec.kb);
    countChosen(s, rec);
    output(rec, ru, ru->candidateKind);
}

// Handles three cases: moves or recalls between pools, checked against the target's limit;
// migrations when the pool is over low; and premigrations when it is only over the premigrate
// threshold.
void Chooser::migratePath(PDRal& rec, int r, pcMigrateRule* ru, RuleStats& s, PBUR& src, bool over, double low,
                          double pre) {
    (void)low;
    int kind = ru->candidateKind;
    // A rule without a target name works within the source pool, so only a replication or
    // compression change, or a recall, gives it something to do.
    const char* to = ru->targetName().isEmpty() ? src.name.c_str() : ru->targetName().c_str();
    bool same = strcmp(to, src.name.c_str()) == 0;
    // The space a stub takes, once per current data replica. A record flagged as a stub recall
    // moves only this much out of the source, not its full size.
    Int64 stubKB = static_cast<Int64>(dataRepCur(rec.flags) * migrate_stubsize);
    Int64 kb = static_cast<Int64>(rec.kb);
    Int64 moveKB = (rec.flags & PDRF_STUB_RECALL) ? stubKB : kb;
    UInt64 f = rec.flags;
    bool repChange = dataRepWant(f) != dataRepCur(f) || metaRepWant(f) != metaRepCur(f) || compWant(f) != compCur(f);
    if (kind == PDRK_INTRAVORQ || kind == PDRK_RECALL) {
        if (same && !repChange && kind != PDRK_RECALL) return;
        PBUR& t = pools[to];
        if (t.totalKB == 0) return;
        // Predicts the target's occupancy after the move. Within one pool the old space is taken
        // off first: 1000 occupied, a 200 KB file and replication going from 2 to 1 give 1000 -
        // 200 + 100 = 900. The division comes before the multiplication and is skipped when the
        // current replication is 0.
        Int64 nt = t.occupiedKB - (same ? moveKB : 0);
        if (dataRepWant(f) != dataRepCur(f) && dataRepCur(f) != 0)
            nt += kb / dataRepCur(f) * dataRepWant(f);
        else
            nt += kb;
        // A limit of -1 means unset and becomes 99 percent. A record that would push the target
        // above the limit is passed over, and a smaller one later may still fit.
        double lim = ru->limit() == -1 ? 99.0 : ru->limit();
        if (pct(nt, static_cast<UInt64>(t.totalKB)) > lim) {
            if ((verbflags & 0x100) && !ru->limitReported) {
                ru->limitReported = true;
                fprintf(sidout, CATMSG(27, 666), lim, ru->ruleNameText(), r);
            }
            return;
        }
        bool inPlace = kind == PDRK_RECALL && (!same || repChange);
        // The line is written again from its fields with the new flag.
        if (inPlace && refused(rec)) return;
        // Updated only after the refusal check above, so a refused record changes neither pools
        // nor counts. Within one pool the source's share is already taken off in nt.
        t.occupiedKB = nt;
        countChosen(s, rec);
        if (!same) src.occupiedKB -= moveKB;
        if (inPlace) {
            rec.flags |= PDRF_EXEC_IN_PLACE;
            rec.unparsed = nullptr;
        }
        return output(rec, ru, kind);
    }
    if (kind == PDRK_MIGRATE) {
        if (over) {
            // Migration leaves the stub behind, so a 1000 KB file with a 256 KB stub frees 744 KB.
            // When nothing would be freed and the inode is already migrated, the record is only
            // counted as co-managed and not written.
            if (stubKB < kb) {
                src.occupiedKB = src.occupiedKB - kb + stubKB;
            } else if (rec.flags & kInodeMigrated) {
                countComanaged(s, rec);
                return;
            }
            countChosen(s, rec);
            return output(rec, ru, kind);
        }
        // x1 collects the KB that premigrated files could give up later; occupiedKB stays as it is
        // because premigration frees nothing yet. With 1000 total, 700 occupied and 50 in x1, the
        // figure is 65 percent.
        double pm = pct(src.occupiedKB - src.x1, static_cast<UInt64>(src.totalKB));
        if (!(pm > pre || pre <= 0)) return;
        // Added before the co-managed test, so files that already have both copies bring the pool
        // closer to the premigrate threshold although they are not written.
        if (stubKB < kb) src.x1 += kb - stubKB;
        if (rec.flags & kCoManaged) {
            countComanaged(s, rec);
            return;
        }
        // The record moves to a premigration class with the target index in the low 12 bits; index
        // 5 gives 0x3005. If the original line is kept, its first four characters are overwritten
        // with the same digits, so the text and the field agree.
        rec.klass = 0x3000u | (static_cast<UInt32>(ru->targetIndex) & 0xfffu);
        if (rec.unparsed && rec.lineLength >= 4) {
            char cls[8];
            snprintf(cls, sizeof cls, "%04x", rec.klass & 0xffffu);
            memcpy(rec.unparsed, cls, 4);
        }
        s.premig++;
        s.kbPremig += rec.kb;
        if (rec.flags & kIllMask) s.kbPremigIll += rec.kb;
        return output(rec, ru, PDRK_PREMIGRATE);
    }
    if (debugg) fprintf(sidout, "~ pdrScan: skipping illdefined migration. (xrt=%d)\n", kind);
}

// Sets the record aside in the group pool's own list, to be spread over the members later. The
// chosen count is not raised here. The refusal check comes before the list is created, so a
// corrupt record cannot open an empty one.
void Chooser::groupPath(PDRal& rec, pcMigrateRule* ru, RuleStats& s, PBUR& src) {
    XPool* x = v.xpool(ru->targetIndex);
    if (!x || x->type() != 1) return;
    auto* g = static_cast<GroupPool*>(x);
    if (refused(rec)) return;
    if (!g->listWriter) {
        fcString name = groupPoolPrefix();
        name += ".";
        name += g->name.c_str();
        g->listName = name;
        // The list takes its name, with its statistics beside it, when the
        // spreading closes it; the statistics give the spreading its totals.
        g->listWriter = new PdrAutoPtnListWriter(nullptr, name.c_str(), static_cast<unsigned>(getpid()), escbadsubSort,
                                                 false, false, "wx", false);
    }
    g->listWriter->write(rec);
    if (rec.flags & kIllMask) s.kbIll += rec.kb;
    g->w1++;
    g->w2 += static_cast<Int64>(rec.kb);
    // Lowers the occupancy poolPath computes for later records without changing occupiedKB.
    src.x3 += static_cast<Int64>(rec.kb);
}

}  // namespace

// An empty prefix counts as none, so the later test for file lists is a plain null check.
PdrChosenOutput::PdrChosenOutput(MigPolicyMTDR& visitor, const char* listPrefix, PDRWriterXHelper* chosenWriter,
                                 PDRWriterXHelper* premigWriter)
    : premigToChosen(false), v(visitor), prefix(listPrefix && *listPrefix ? listPrefix : nullptr),
      chosen(chosenWriter), preWriter(premigWriter) {}

PdrChosenOutput::~PdrChosenOutput() {
    for (KindWriter* kw : {&kwPre, &kwOther})
        if (kw->w) {
            kw->w->close();
            delete kw->w;
        }
}

// Routes a selected record to a file list, to the premigration or chosen writer, or in one case to
// both. File lists need a prefix, and either xPDRwriting or deferral to an external target.
int PdrChosenOutput::pass(PDRal& rec, pcMigrateRule* ru, int kind) {
    int target = ru->targetIndex;
    // Records of a group-pool rule were spread over its members already.
    bool deferred = xDeferToFilelist && target != 0 && ru->candidateKind != PDRK_XGROUPPOOL;
    if (prefix && (xPDRwriting || deferred)) {
        // Premigrations have a writer of their own because they can alternate with other kinds;
        // sharing one would reopen lists at each change.
        KindWriter& kw = kind == PDRK_PREMIGRATE ? kwPre : kwOther;
        if (!kw.w)
            kw.w = new PDRFileListWriter(v.root(), nullptr, xPDRwriting ? escbadsubSort : escbadsubList, false,
                                         false, nullptr, false);
        if (static_cast<Int64>(rec.klass) != kw.lastClass) {
            // Noted before the open, so a failing name is tried once per class and not once per
            // record.
            kw.lastClass = rec.klass;
            kw.openError = reopenFilelist(*kw.w, kind, target, v, prefix);
            if (!kw.openError && !xPDRwriting) {
                XPool* x = v.xpool(target);
                if (x) kw.w->setEncoder(x->encoder, strcasecmp(x->escape.c_str(), "prepare") == 0);
            }
        }
        if (kw.openError) {
            // The list could not be opened (said once, when it was tried): the
            // records of its class are lost, each counted.
            impact(IMPACT_PDRS_LOST, 1);
            return kw.openError;
        }
        if (xPDRwriting) return kw.w->write(rec);
        if (rec.refuse_if_corrupt()) return 0;
        if (int rc = kw.w->fprintFilelist(rec, ru->showLabel().c_str())) return rc;
        // The record is normally finished once it is in the file list. One flagged for in-place
        // execution goes on to the chosen writer as well.
        if (!(rec.flags & PDRF_EXEC_IN_PLACE)) return 0;
    }
    if (kind == PDRK_PREMIGRATE) {
        if (preWriter) return preWriter->write(rec);
        // Tells run that premigrations are mixed into the chosen list, which it reports as 42.
        premigToChosen = true;
    }
    return chosen ? chosen->write(rec) : 0;
}

const char* pdrKindWord(int kind) {
    static const char* const words[] = {"ignore", "purge", "migrate", "premigrate", "recall", "list", "intravorq",
                                        "grouppool"};
    // The bounds check protects the table: 0, negative values and anything above 7 all give
    // ignore.
    return kind >= 1 && kind <= 7 ? words[kind] : "ignore";
}

// An empty environment variable is treated like an unset one. The fallback name carries the
// process id, so concurrent runs do not share lists.
fcString groupPoolPrefix() {
    const char* e = getenv("QZ_GROUPPOOL_PREFIX");
    if (e && *e) return fcString(e);
    const char* t = getenv("TMPDIR");
    std::string s = std::string(t && *t ? t : "/tmp") + "/qzPolicy.grp." + std::to_string(getpid());
    return fcString(s.c_str());
}

int reopenFilelist(PDRFileListWriter& writer, int kind, int targetIndex, MigPolicyMTDR& visitor, const char* prefix) {
    fcString name = prefix ? prefix : "";
    struct stat st;
    name += (prefix && stat(prefix, &st) == 0 && S_ISDIR(st.st_mode)) ? "/" : ".";
    name += pdrKindWord(kind);
    if (targetIndex != 0) {
        XPool* x = visitor.xpool(targetIndex);
        name += ".";
        name += x ? x->name.c_str() : "";
    }
    if (debugg) fprintf(sidout, "~ reopenFilelist: %s\n", name.c_str());
    return writer.reopenWhole(name.c_str());
}

// Each call has its own Chooser, so cached quotas and open file lists do not outlive it. The
// changes to pools remain for the caller.
int pdrScan(const char* fsPath, PDRFileListReader& reader, PDRWriterXHelper* chosen, MigPolicyMTDR& visitor,
            PoolMap& pools, const char* listPrefix, bool countHits, PDRWriterXHelper* premigWriter) {
    Chooser c(fsPath, reader, chosen, visitor, pools, listPrefix, countHits, premigWriter);
    return c.run();
}
