// The evaluation visitor: construction, the pool-definition model, rule
// binding, the policy hash, the per-file evaluation, re-evaluation, the rule
// texts and the run summary.
#include "util/scan/migpolicy.h"

#include <strings.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "classes/basic/catmsg.h"
#include "classes/basic/hashing.h"
#include "classes/basic/runcodes.h"
#include "classes/basic/runctx.h"
#include "pc/pcrule.h"
#include "pc/sql/sqlvalue.h"
#include "util/cand/cmdctx.h"
#include "util/cand/pdrfilelist.h"
#include "util/scan/fmtthings.h"
#include "util/run/runsettings.h"
#include "util/workfile.h"

// Evaluates a policy's rules against file system objects and turns the matches into candidate
// records. The constructor loads the rules, populateXPoolMap numbers the pools and lists,
// bindRules resolves the pool names of the rules, and the policy hash is then taken over the text
// both have built. After that visit runs for an object: it finds the path and attributes, asks for
// the matching rule of each rule list, and writes records carrying the rule number mixed with the
// hash. reEval undoes that mixing to test a stored record again. A shared visitor guards
// evaluation, statistics and writing with three separate locks.
bool policyHashZero = false;
bool testProcessingMode = false;

MigExecutor::~MigExecutor() = default;
ArchWriter::~ArchWriter() = default;

namespace {
// The highest number that fits the 12 bits ruleClass keeps of a target index; 4096 would be masked
// to 0.
constexpr int kMaxIds = 4095;

// Prints a binding warning when reporting, and raises code 33 with it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
void warnf(bool report, bool code33, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
void warnf(bool report, bool code33, const char* fmt, ...) {
    if (!report) return;
    va_list ap;
    va_start(ap, fmt);
    vfprintf(siderr, fmt, ap);
    va_end(ap);
    if (code33) set_warn2(33);
}
#pragma GCC diagnostic pop

// Cuts a display text to its buffer (one character stays for the NUL);
// true when it was cut.
bool cutDisplayText(fcString& text) {
    if (text.length() < MigPolicyMTDR::kDisplayTextMax) return false;
    text = text(0, MigPolicyMTDR::kDisplayTextMax - 1);
    return true;
}

// Leaves "?" when the time cannot be converted or does not fit, so the caller has a printable text
// either way. 86400 gives 1970-01-02@00:00:00.
void utc_text(char* out, size_t size, long secs) {
    time_t t = static_cast<time_t>(secs);
    struct tm tmv;
    if (!gmtime_r(&t, &tmv) || strftime(out, size, "%Y-%m-%d@%H:%M:%S", &tmv) == 0) snprintf(out, size, "?");
}
}  // namespace

// A failed load returns early: loadRc is set, nRules stays 0 and stats stays null, and errors,
// visit and stats_printf rely on this. The order of the later steps matters, as binding needs the
// pool ids and the hash needs the finished signature.
MigPolicyMTDR::MigPolicyMTDR(const char* path, const char* text, const char* policyFile, long now, PoolMap& pools,
                             UInt32 flags, PDRWriterAB* w, bool all, bool warnings, bool sh)
    : FindlsMTDR(path), root_(path), policyText(text), evalTime(now), poolMap(pools), dispFlags(flags), writer(w),
      archWriter(nullptr), writeAll(all), shared(sh), loadRc(0), hash(0), xam(nullptr), snapMap(nullptr),
      evalLock("MU"), statsLock("MU"), writeLock("MU"), stats(nullptr), nRules(0), noRule(0), occPct{0, 0}, firstGroupId(1),
      firstListId(1), callback(root_) {
    // The file-system name of the snapshot-id map.
    fcString fsName;
    errno = 0;
    // A scan confined to a fileset or inode space first tries the fileset's snapshot handle, then
    // the file system's. If neither is found the name stays empty and the map is still built.
    vorq_fssnap_handle* h = nullptr;
    if (stayinFileset || stayinInodeSpace) h = vorq_get_fset_snaphandle_by_path(path);
    if (!h) h = vorq_get_fssnaphandle_by_path(path);
    if (h) {
        const char* n = vorq_get_fsname_from_fssnaphandle(h);
        fsName = n ? n : "";
        vorq_free_fssnaphandle(h);
    } else if (debugg) {
        fprintf(sidbug, "~ iSnapIdMap(%s) init fails (%d)\n", path ? path : "", errno);
    }
    snapMap = new iSnapIdMap(fsName.c_str());
    xam = new iXAM(fsName.c_str());
    xam->apply = !testProcessingMode;
    pkg.setSnapidMptr(snapMap);
    int rc = pkg.loadRulesFromString(text ? text : "", text ? static_cast<int>(strlen(text)) : 0, 0);
    if (rc != 0) {
        loadRc = rc;
        set_warn(rc);
        fprintf(siderr, CATMSG(27, 316), rc);
        fprintf(siderr, "%s", pkg.errMsgBuf());
        impact(IMPACT_SERIOUS, 1);
        return;
    }
    nRules = pkg.rules().numberedRules().count();
    stats = new RuleStats[nRules > 0 ? nRules : 1];
    // The trailing parentheses zero the flags, so no cut counts as reported yet.
    cutWarned.reset(new std::atomic<unsigned char>[nRules > 0 ? nRules : 1]());
    pkg.setXAMptr(xam);
    bool computed = false;
    xam->sizeCache(pkg.database().getXAMnameList(computed).count());
    populateXPoolMap(warnings);
    if (warnings && (dispFlags & 0x1)) {
        char when[32];
        utc_text(when, sizeof when, evalTime);
        fprintf(sidout, CATMSG(27, 287), policyFile ? policyFile : "", when);
        // An empty policy has no compiler notes.
        if (const char* notes = pkg.infMsgBuf()) fputs(notes, sidout);
    }
    bindRules(warnings);
    // Builds the ascending list of distinct rule classes by insertion: 8197, 4097 and 8197 become
    // 4097 and 8197.
    for (int i = 0; i < nRules; i++) {
        UInt32 c = ruleClass(i);
        int at = 0;
        while (at < classes.count() && classAt(at) < c) at++;
        if (at < classes.count() && classAt(at) == c) continue;
        // The vector holds pointers, so the number itself is stored in pointer form; it must not
        // be followed or freed.
        classes.insert(at, reinterpret_cast<void*>(static_cast<uintptr_t>(c)));
    }
    MUHash mh;
    mh.set_mix(nullptr, 0, false);
    // Keeps 24 bits of the hash. visit mixes them into rule numbers by exclusive or, and since the
    // top byte stays clear, the markers -1 and -2 remain negative after mixing.
    hash = policyHashZero ? 0 : (mh.universalHash(signature.c_str(), static_cast<unsigned>(signature.length())) & 0xffffff);
    if (debugv) fprintf(sidbug, "~ policyHash=%06x %s\n", hash, signature.c_str());
}

MigPolicyMTDR::~MigPolicyMTDR() {
    delete[] stats;
    // pkg is a member and is destroyed after this body, so its pointers are cleared before the two
    // objects go.
    pkg.setXAMptr(nullptr);
    pkg.setSnapidMptr(nullptr);
    delete xam;
    delete snapMap;
}

pcMigrateRule* MigPolicyMTDR::rule(int i) const {
    if (i < 0 || i >= nRules) return nullptr;
    return pkg.rules().numberedRules()[i];
}

UInt32 MigPolicyMTDR::ruleClass(int i) const {
    pcMigrateRule* r = rule(i);
    if (!r) return 0;
    // The kind goes above 12 bits of the target index: kind 3 with index 7 gives 12295. The last
    // mask leaves four bits for the kind.
    return (static_cast<UInt32>(r->candidateKind) * 4096u + (static_cast<UInt32>(r->targetIndex) & 0xfffu)) & 0xffffu;
}

// Codes from 0 to 126 pass through and others become 22, so 200 is answered as 22.
int MigPolicyMTDR::errors() { return loadRc >= 0 && loadRc <= 126 ? loadRc : 22; }

const ccListVectorPV* MigPolicyMTDR::getXAMnameList(bool& computed) {
    computed = false;
    if (loadRc) return nullptr;
    return &pkg.database().getXAMnameList(computed);
}

// The table entry of an EXTERNAL POOL or EXTERNAL LIST (a list rule is an
// external-pool rule with a list's target).
static XPool* newXPool(const pcExternalPoolRule& r, int ix) {
    XPool* x = new XPool();
    x->ix = ix;
    x->name = r.targetName().c_str();
    x->exec = r.exec();
    x->opts = r.opts();
    x->escape = r.escape();
    x->encoder = xpool_encoder(x->escape);
    // The limit is unsigned, so a size of -1 would turn into a huge number; zero and negative
    // sizes become 0.
    x->sizeLimit = r.size() > 0 ? static_cast<UInt64>(r.size()) : 0;
    return x;
}

// Numbers external pools, then groups, then lists in one sequence from 1, where the id is also the
// index in xpTable. Two external pools, one group and three lists get 1 to 2, 3, and 4 to 6, so
// firstGroupId is 3 and firstListId is 4. bindRules and stats_printf tell the sorts apart by these
// bounds.
void MigPolicyMTDR::populateXPoolMap(bool report) {
    XPool* dummy = new XPool();
    // The dummy fills index 0 of the table, so the first real pool lands at index 1. Its id of -1
    // fails the test for a positive id in bindRules, so its name does not resolve to a pool.
    dummy->ix = -1;
    xpMap.set("__DUMMY_XPOOL__", dummy);
    xpTable.clear();
    xpTable.append(dummy);
    int n = 0;
    bool excess = false;
    const pcRules& rules = pkg.rules();
    const ccListVectorPV& ext = rules.rules(pcRules::ExternalPoolRules);
    for (int k = 0; k < ext.count(); k++) {
        const auto* r = static_cast<const pcExternalPoolRule*>(ext[k]);
        const char* name = r->targetName().c_str();
        // The name joins the signature before the duplicate and limit tests, so a definition that
        // is then dropped still enters the policy hash.
        signature += " X:";
        signature += name;
        // The first definition of a name stays in force; a later one is reported and gets no id.
        if (xpMap.get(name)) {
            warnf(report, true, CATMSG(27, 332), r->ruleNameText(), "POOL", name);
            continue;
        }
        if (n >= kMaxIds) {
            excess = true;
            continue;
        }
        XPool* x = newXPool(*r, n + 1);
        xpMap.set(name, x);
        xpTable.append(x);
        n++;
    }
    firstGroupId = n + 1;
    const ccListVectorPV& grp = rules.rules(pcRules::GroupPoolRules);
    for (int j = 0; j < grp.count(); j++) {
        const auto* r = static_cast<const pcGroupPoolRule*>(grp[j]);
        const char* name = r->targetName().c_str();
        // Groups share xpMap with external pools, so a group cannot take the name of an external
        // pool. Lists have xlMap to themselves and may repeat a pool's name.
        if (xpMap.get(name)) {
            warnf(report, true, CATMSG(27, 443), r->ruleNameText(), name);
            continue;
        }
        if (n >= kMaxIds) {
            excess = true;
            continue;
        }
        GroupPool* g = new GroupPool();
        g->ix = n + 1;
        g->name = name;
        g->memberNames = r->members();
        signature += " G:";
        signature += name;
        int count = r->members() ? r->members()->count() : 0;
        for (int m = 0; m < count; m++) {
            const pcNameWao* mw = (*r->members())[m];
            GrpPoolE* e = new GrpPoolE();
            // The entry keeps a pointer to the rule's member text, so the loaded rules must
            // outlive the group.
            e->name = mw->c_str();
            e->limit = mw->limit();
            e->position = m;
            g->append(e);
            signature += " ";
            signature += mw->c_str();
            // One member known to poolMap is enough to clear noMembersDefined; unknown members are
            // warned about but stay in the group.
            if (poolMap.find(mw->c_str()) != poolMap.end())
                g->noMembersDefined = 0;
            else
                warnf(report, false, CATMSG(27, 446), r->ruleNameText(), j, mw->c_str(), name);
        }
        if (g->noMembersDefined) warnf(report, false, CATMSG(27, 469), r->ruleNameText(), j, name);
        xpMap.set(name, g);
        xpTable.append(g);
        n++;
    }
    firstListId = n + 1;
    const ccListVectorPV& lists = rules.rules(pcRules::ExternalListRules);
    for (int k = 0; k < lists.count(); k++) {
        const auto* r = static_cast<const pcExternalListRule*>(lists[k]);
        const char* name = r->targetName().c_str();
        signature += " L:";
        signature += name;
        if (xlMap.get(name)) {
            warnf(report, true, CATMSG(27, 332), r->ruleNameText(), "LIST", name);
            continue;
        }
        if (n > kMaxIds - 1) {
            excess = true;
            continue;
        }
        XPool* x = newXPool(*r, n + 1);
        xlMap.set(name, x);
        xpTable.append(x);
        n++;
    }
    if (excess) warnf(report, true, CATMSG(27, 445), kMaxIds);
    // A list rule without a definition gets an entry holding just an id and the name, and the next
    // rule naming the same list finds that entry. The ids continue after the defined lists.
    for (int i = 0; i < nRules; i++) {
        pcMigrateRule* r = rule(i);
        if (r->ruleType() != ListRuleType) continue;
        const char* name = r->targetName().c_str();
        if (XPool* x = xlMap.get(name)) {
            r->targetIndex = x->ix;
            continue;
        }
        if (n >= kMaxIds) {
            // A record's class holds 12 bits of the id: a further list would
            // share its records with another. The policy is refused.
            fprintf(siderr, CATMSG(27, 703), r->ruleNameText(), name, kMaxIds);
            // loadRc stops visit from running the rules, although nRules and stats are already
            // set. The loop goes on, so further rules of this sort are reported too.
            set_warn(22);
            loadRc = 22;
            continue;
        }
        XPool* x = new XPool();
        x->ix = n + 1;
        x->name = name;
        xlMap.set(name, x);
        xpTable.append(x);
        r->targetIndex = x->ix;
        n++;
        warnf(report, true, CATMSG(27, 346), r->ruleNameText(), name);
    }
}

// Sets candidateKind and targetIndex of the rules from their FROM and TO names and counts the
// rules that can do something. It must run after populateXPoolMap, which gives the ids looked up
// here. A rule that cannot work is warned about, not removed, so the rule numbers stay as they
// are.
void MigPolicyMTDR::bindRules(bool report) {
    enum Side { Empty, External, Group, Internal, Undefined };
    auto classify = [&](const fcString& name, XPool*& x, PBUR*& p) -> Side {
        x = nullptr;
        p = nullptr;
        if (name.isEmpty()) return Empty;
        // External and group pools are looked up first, so a name that is also in poolMap resolves
        // to the policy's own definition.
        x = xpMap.get(name.c_str());
        if (x && x->ix > 0) return x->type() == 1 ? Group : External;
        auto it = poolMap.find(name.c_str());
        if (it != poolMap.end()) {
            p = &it->second;
            return Internal;
        }
        return Undefined;
    };
    int useful = 0;
    for (int i = 0; i < nRules; i++) {
        pcMigrateRule* r = rule(i);
        int t = r->ruleType();
        const char* rn = r->ruleNameText();
        const fcString& F = r->fromPool();
        const fcString& T = r->targetName();
        // Rule 3 of type 2 from pool a to pool b adds " 3(2) F:a T:b", so the order, types and
        // pool names of the rules enter the hash.
        signature.appendf(" %d(%d)", i, t);
        if (!F.isEmpty()) {
            signature += " F:";
            signature += F;
        }
        if (!T.isEmpty()) {
            signature += " T:";
            signature += T;
        }
        XPool *fx, *tx;
        PBUR *fp, *tp;
        Side fs = classify(F, fx, fp);
        // For these two types the target name is a list or a key, not a pool, so just the FROM
        // side is checked. A list rule already has its index from populateXPoolMap.
        if (t == ListRuleType || t == EncryptChangeRuleType) {
            bool ok = false;
            switch (fs) {
            case Empty:
            case Internal: ok = true; break;
            case Group: {
                auto* g = static_cast<GroupPool*>(fx);
                // The member names are handed to the rule even when poolMap has none of them; such
                // a group just keeps the rule from counting as useful.
                r->fromGroupMembers = g->memberNames;
                ok = !g->noMembersDefined;
                if (!ok) warnf(report, true, CATMSG(27, 470), rn, i, F.c_str(), "FROM POOL");
                break;
            }
            case External: warnf(report, true, CATMSG(27, 465), rn, i, F.c_str()); break;
            case Undefined: warnf(report, true, CATMSG(27, 320), rn, i, F.c_str(), "FROM POOL"); break;
            }
            if (ok) useful++;
            continue;
        }
        bool fromOk = false, fromExt = false;
        switch (fs) {
        case Empty:
        case Internal: fromOk = true; break;
        case External: fromExt = true; break;
        case Group: {
            auto* g = static_cast<GroupPool*>(fx);
            r->fromGroupMembers = g->memberNames;
            fromOk = !g->noMembersDefined;
            if (!fromOk) warnf(report, true, CATMSG(27, 470), rn, i, F.c_str(), "FROM POOL");
            break;
        }
        case Undefined: warnf(report, true, CATMSG(27, 320), rn, i, F.c_str(), "FROM POOL"); break;
        }
        bool toOk = false, toExt = false, toGroup = false;
        Side ts = classify(T, tx, tp);
        switch (ts) {
        case Empty: toOk = true; break;
        case External: toExt = true; break;
        case Group:
            toGroup = true;
            toOk = !static_cast<GroupPool*>(tx)->noMembersDefined;
            if (!toOk) warnf(report, false, CATMSG(27, 470), rn, i, T.c_str(), "TO POOL");
            break;
        case Internal:
            // Being in poolMap is not enough for a target: its userData must be nonzero too.
            toOk = tp->userData != 0;
            if (!toOk) warnf(report, true, CATMSG(27, 369), rn, i, T.c_str());
            break;
        case Undefined: warnf(report, true, CATMSG(27, 320), rn, i, T.c_str(), "TO POOL"); break;
        }
        bool isUseful = true;
        // With external pools on both sides the rule keeps its number, but its kind becomes
        // PDRK_IGNORE and no target index is set.
        if (fromExt && toExt) {
            r->candidateKind = PDRK_IGNORE;
            warnf(report, true, CATMSG(27, 345), rn, i, F.c_str(), T.c_str());
            isUseful = false;
        } else if (fromExt) {
            // targetIndex names the external pool whichever side it is on. For a recall or purge
            // that is the FROM pool, so the record's class leads to that pool's entry.
            r->targetIndex = fx->ix;
            if (t == MigrateRuleType) r->candidateKind = PDRK_RECALL;
            if (t == DeleteRuleType) r->candidateKind = PDRK_PURGE;
            fromOk = true;
        } else if (toExt) {
            r->targetIndex = tx->ix;
            if (t == MigrateRuleType) {
                r->candidateKind = PDRK_MIGRATE;
                // -1 stands for a clause that was not given, so the warning comes when the rule
                // sets a limit or a data replica count for an external target.
                if (r->limit() != -1 || r->dataReplicas() != -1) warnf(report, true, CATMSG(27, 352), rn, i, T.c_str());
            }
            toOk = true;
        } else if (toGroup) {
            r->targetIndex = tx->ix;
            if (t == MigrateRuleType) {
                r->candidateKind = PDRK_XGROUPPOOL;
                if (r->limit() != -1) warnf(report, true, CATMSG(27, 444), rn, i, T.c_str());
            }
        }
        // A usable target is required of MIGRATE rules alone; a DELETE rule needs just its FROM
        // side. A MIGRATE rule from an external pool to an undefined one is therefore not useful.
        if (isUseful) isUseful = fromOk && (t != MigrateRuleType || toOk);
        if (isUseful) useful++;
        // A run that acts cannot migrate from or to a pool the file system does not
        // have: besides the warning above, the run does not end as a success.
        if (report && act && t == MigrateRuleType && (fs == Undefined || ts == Undefined)) set_warn(33);
        // A rule whose candidates go to an EXTERNAL POOL without EXEC would
        // have them dropped at execution: say so once per pool.
        XPool* target = xpool(r->targetIndex);
        // Ids from 1 up to, but not including, firstGroupId are external pools, which keeps groups
        // and lists out of this test.
        if (r->targetIndex >= 1 && r->targetIndex < firstGroupId && target && target->exec.isEmpty() &&
            (r->candidateKind == PDRK_PURGE || r->candidateKind == PDRK_MIGRATE || r->candidateKind == PDRK_RECALL)) {
            bool seen = false;
            for (int k : noExecWarned) seen = seen || k == r->targetIndex;
            if (!seen) {
                noExecWarned.push_back(r->targetIndex);
                warnf(report, true, CATMSG(27, 700), rn, i, target->name.c_str());
            }
        }
    }
    if (useful == 0) warnf(report, true, "%s", CATMSG(27, 471));
}

int MigPolicyMTDR::close(int rc) {
    int wr = 0;
    if (writer) {
        wr = writer->close();
        if (wr) {
            chk_fatal(wr, false);
            set_warn(wr);
        }
    }
    if (archWriter) {
        int ar = archWriter->close(rc);
        if (ar) {
            // errno is saved before the debug print can change it. A negative result is replaced
            // by it, or by 22 when errno holds no positive value.
            int e = errno;
            if (debugg) fprintf(sidbug, "~ closeArch error %d %d\n", ar, e);
            if (ar < 0) ar = e >= 1 ? e : 22;
            chk_fatal(ar, false);
            set_warn(ar);
        }
        // With an archive writer its result is the answer, 0 included; a failure of the record
        // writer has by then gone to chk_fatal and set_warn.
        return ar;
    }
    return wr;
}

// ---- display interface ----

int MigPolicyMTDR::ruleType(int r) const { return rule(r) ? rule(r)->ruleType() : 0; }
// Like its neighbours, answers 0 or an empty text for an unknown rule number, so a caller need not
// test the number first.
int MigPolicyMTDR::ruleKind(int r) const { return rule(r) ? rule(r)->candidateKind : 0; }
int MigPolicyMTDR::rulePoolIndex(int r) const { return rule(r) ? rule(r)->targetIndex : 0; }
const char* MigPolicyMTDR::ruleTo(int r) const { return rule(r) ? rule(r)->targetName().c_str() : ""; }
const char* MigPolicyMTDR::ruleFromKey(int r) const { return rule(r) ? rule(r)->fromKey().c_str() : ""; }
const char* MigPolicyMTDR::ruleCompress(int r) const { return rule(r) ? rule(r)->compress().c_str() : ""; }
const char* MigPolicyMTDR::ruleShowLabel(int r) const { return rule(r) ? rule(r)->showLabel().c_str() : ""; }

const char* MigPolicyMTDR::groupPoolMember(int r, int position) const {
    pcMigrateRule* ru = rule(r);
    XPool* x = ru ? xpool(ru->targetIndex) : nullptr;
    // Type 1 marks a group pool, and this test must come before the cast below.
    if (!x || x->type() != 1) return "";
    auto* g = static_cast<GroupPool*>(x);
    if (position < 0 || position >= g->count()) return "";
    return (*g)[position]->name;
}

// ---- per-file evaluation ----

double MigPolicyMTDR::poolOccupancy(const char* poolName) {
    // Remembers the last two pools computed, without a lock of its own, so a shared visitor calls
    // it under evalLock. A remembered percentage is not refreshed while its name stays in one of
    // the two slots.
    for (int k = 0; k < 2; k++)
        if (occName[k] == poolName) return occPct[k];
    PBUR& p = poolMap[poolName];
    // 250 of 1000 KB gives 25.0, and a total of 0 gives 0.0 instead of a division by zero.
    double pct = p.totalKB ? static_cast<double>(p.occupiedKB) * 100.0 / static_cast<double>(p.totalKB) : 0.0;
    occName[1] = occName[0];
    occPct[1] = occPct[0];
    occName[0] = poolName;
    occPct[0] = pct;
    return pct;
}

void MigPolicyMTDR::objectNames(TACS* ctx, const vorq_iattr64& a, char* pool, char* fset) {
    vorq_iscan_t* scan = ctx ? ctx->iscan : nullptr;
    // When a name cannot be found the decimal id stands in for it, such as "3". Both buffers must
    // hold 256 bytes.
    if (vorq_igetstoragepool(scan, a.ia_datapoolid, pool, 256) != 0) snprintf(pool, 256, "%u", a.ia_datapoolid);
    if (vorq_igetfilesetname(scan, a.ia_filesetid, fset, 256) != 0) snprintf(fset, 256, "%u", a.ia_filesetid);
}

void MigPolicyMTDR::reportCut(int ri, unsigned char what) {
    if (ri < 0 || ri >= nRules) return;
    // fetch_or answers the bits as they were before, so of several threads the first one to set
    // the bit goes on to print. Value 1 stands for a cut SHOW text and 2 for a cut display text,
    // and each is reported once per rule.
    if (cutWarned[ri].fetch_or(what) & what) return;
    pcMigrateRule* r = rule(ri);
    const char* rn = r ? r->ruleNameText() : "";
    if (what == 1)
        fprintf(siderr, CATMSG(27, 701), rn, ri, kShowTextMax - 1);
    else
        fprintf(siderr, CATMSG(27, 702), rn, ri, kDisplayTextMax - 1);
    set_warn2(33);
}

void MigPolicyMTDR::display(const char* prefix, const char* path, TACS* ctx, const vorq_iattr64* a, const char* text,
                            unsigned long long ino) {
    fcString line;
    if (prefix) line += prefix;
    if (debugg) line.appendf("[%016llx] ", ino);
    fcString at;
    if ((dispFlags & 0x10) && a) {
        at += '[';
        fmt_attrs(at, ctx, a);
        at += ']';
    }
    line.appendf("%s\t%s %s\n", path, at.c_str(), text);
    // The line is written with one call, so that lines of several threads do not mix.
    fputs(line.c_str(), sidout);
}

// Returns 0 even when a record could not be written; such a loss shows through set_warn and
// impact. The early return of 238 is the exception, and it comes before the object is counted. A
// rule list can contribute one record, so an object may end up with several.
int MigPolicyMTDR::visit(unsigned long long ino, unsigned long long gen, unsigned short type, const char* name,
                         const char* dirpath, TACS* ctx) {
    static CodePlace cpEval("MigPolicyMTDR::visit");
    ThreadThing* tt = ctx ? ctx->tt : nullptr;
    // 1. Paths.
    fcString P;
    int m;
    // m is where the recorded path starts inside P. With root /fs, directory a/b and name c, P is
    // /fs/a/b/c, m is 4 and the record gets a/b/c. An absolute directory is recorded whole.
    const int rl = root_.length();
    if (dirpath && *dirpath) {
        if (*dirpath == '/') {
            P = dirpath;
            m = 0;
        } else {
            P = root_;
            P += '/';
            P += dirpath;
            m = rl + 1;
        }
    } else {
        P = root_;
        m = rl + 1;
    }
    // The entry "." is the directory itself and adds nothing to the path. For the root /fs, m is
    // then 4, one past the end of P, so it is pulled back to 3 and the empty rest is recorded as
    // ".".
    const bool dotEntry = name && strcmp(name, ".") == 0;
    if (name && *name && !dotEntry)
        P.appendf("/%s", name);
    else if (m > P.length())
        m = P.length();
    const char* recPath = P.c_str() + m;
    if (!*recPath) recPath = ".";
    const char* NAME = nullptr;
    if (name) {
        // For "." this gives the directory's own last component, since P ends there.
        const char* s = strrchr(P.c_str(), '/');
        NAME = s ? s + 1 : P.c_str();
    }
    // 2. Attributes.
    const vorq_iattr64* a = nullptr;
    const char* xbuf = nullptr;
    unsigned xlen = 0;
    int arc = 0;
    if (ctx && ctx->attrs) {
        a = ctx->attrs;
        // Attributes that came with the context take precedence over the caller's numbers. The
        // type uses the codes of a directory entry: 8 for a file, 4 for a directory, 10 for a
        // link, and 0 for others.
        ino = a->ia_inode;
        gen = a->ia_gen;
        mode_t md = a->ia_mode & S_IFMT;
        type = md == S_IFREG ? 8 : (md == S_IFDIR ? 4 : (md == S_IFLNK ? 10 : 0));
        if (ctx->withXattrs) {
            xbuf = ctx->xattrBuf;
            xlen = ctx->xattrLen;
        }
    } else {
        bool wantX = ctx && ctx->withXattrs;
        arc = get_attrs(ino, gen, type, P.c_str(), ctx, a, wantX ? &xbuf : nullptr, wantX ? &xlen : nullptr);
        if (arc == 238 && snapDataMigration) return 238;
        // Without attributes no rule is run, but with writeAll the object still gets its record at
        // the end.
        if (arc) a = nullptr;
    }
    countType(type);
    int written = 0, lastRc = 0;
    bool matchedAny = false;
    UInt64 kb = 0, flagsW = 0;
    Int32 poolIdV = 0;
    char pool[256] = "", fset[256] = "";
    if (a) {
        objectNames(ctx, *a, pool, fset);
        // The extended-attribute service's per-object fields: once per object,
        // or, when threads share the visitor, under the evaluation lock of
        // each list.
        auto bindObject = [&]() {
            xam->scan = ctx ? ctx->iscan : nullptr;
            xam->iattr = *a;
            xam->xattrBuf = xbuf;
            xam->xattrLen = xlen;
            xam->fullPath = P;
            xam->poolName = pool;
            xam->newObject();
        };
        if (loadRc == 0 && !shared) bindObject();
        const ccListVector<pcRulesList*>& lists = pkg.rules().ruleLists();
        const int nl = loadRc ? 0 : lists.count();
        for (int li = 0; li < nl; li++) {
            int ri = -1;
            // HUGE_VAL remains when the weight is absent, null or not convertible. The pool id and
            // kb are set anew for each list, since the previous one may have changed them.
            double weight = HUGE_VAL;
            poolIdV = static_cast<Int32>(a->ia_datapoolid);
            // The blocks are half kilobytes and the result is rounded up, so 5 blocks give 3 KB.
            kb = static_cast<UInt64>((a->ia_blocks + 1) / 2);
            const sqlValue *wv = nullptr, *sv = nullptr, *zv = nullptr;
            fcString text;
            fcString show;
            bool sizeGiven = false;
            bool showCut = false;
            if (shared) {
                // This thread may still hold writeLock from an earlier list. The order is thus
                // writeLock before evalLock, and asking for writeLock while holding evalLock could
                // leave two threads waiting for each other.
                evalLock.lock(cpEval, tt);
                bindObject();
            }
            // The callback gets a pointer to poolIdV, so a change made through it during the
            // evaluation reaches the record.
            callback.quotaIdTarget = &poolIdV;
            callback.flag = dotEntry;
            double occ = poolOccupancy(pool);
            // Old text would otherwise be shown with a failure of this list.
            pkg.clearMsgBufs();
            int frc = pkg.findMLRule(*lists[li], ri, evalTime, NAME, P.c_str(), fset, pool, *a, &wv, occ, &sv, &zv,
                                     &callback);
            flagsW = (a->ia_flags & 0xffffffu) | (type == 4 ? PDRF_DIRECTORY : 0) | (dotEntry ? PDRF_DIR_SELF : 0);
            bool failed = frc != 0 && *pkg.errMsgBuf();
            if (failed) text += pkg.errMsgBuf();
            // Weight, show, size and message are turned into local copies before evalLock is
            // released, because the next evaluation works with the same pkg.
            if (wv && !wv->isNullValue()) {
                double w;
                if (wv->toFloat(&w) == 0) weight = w;
            }
            if (sv && !sv->isNullValue()) {
                // The stream keeps one byte free: at most kShowTextMax - 1
                // bytes of text, a longer one is cut.
                static thread_local char showBuf[kShowTextMax];
                fcBufOutStream os(showBuf, sizeof showBuf);
                sv->toChar(os);
                show.set(showBuf, os.position);
                showCut = os.overflow != 0;
            }
            if (zv && !zv->isNullValue()) {
                long v;
                // A size below 1 is ignored, and the space taken from the block count stays.
                if (zv->toLargeInt(&v) == 0 && v >= 1) {
                    kb = static_cast<UInt64>(v);
                    sizeGiven = true;
                }
            }
            if (shared) evalLock.unlock(cpEval, tt);
            pcMigrateRule* r = (frc == 0 && ri >= 0) ? rule(ri) : nullptr;
            if (r) {
                matchedAny = true;
                if (showCut) reportCut(ri, 1);
                int t = r->ruleType();
                bool excl = r->excludeFlag();
                if (shared) statsLock.lock(cpEval, tt);
                // Excluding rules are counted as well. kbHit takes the size before the recall step
                // below may raise it.
                stats[ri].hits++;
                stats[ri].kbHit += kb;
                if (shared) statsLock.unlock(cpEval, tt);
                UInt32 klass = ruleClass(ri);
                if (t == MigrateRuleType) {
                    // A replica count of 0 in the attributes falls back on a flag bit, giving 2 or
                    // 1. A rule that asks for no count keeps the current one, so wanted and
                    // current come out equal.
                    unsigned curD = a->ia_repl_data ? a->ia_repl_data : ((a->ia_flags & 0x400) ? 2 : 1);
                    unsigned curM = a->ia_repl_meta ? a->ia_repl_meta : ((a->ia_flags & 0x200) ? 2 : 1);
                    unsigned wantD = r->dataReplicas() >= 1 ? static_cast<unsigned>(r->dataReplicas()) : curD;
                    unsigned wantM = r->metadataReplicas() >= 1 ? static_cast<unsigned>(r->metadataReplicas()) : curM;
                    unsigned curC = (a->ia_winflags & VORQ_WINFLAG_COMPRESSED) ? 1 : 0;
                    unsigned wantC = curC;
                    // Without a COMPRESS clause the present state is kept. The words no and false,
                    // in upper or lower case, ask for none, and other values ask for compression.
                    if (!r->compress().isEmpty())
                        wantC = (strcasecmp(r->compress().c_str(), "no") == 0 ||
                                 strcasecmp(r->compress().c_str(), "false") == 0)
                                    ? 0
                                    : 1;
                    // Packs three-bit counts from bit 28 upwards and the two compression bits at
                    // 46 and 47, above the 24 attribute bits. A wanted data count of 2 becomes 2
                    // << 31, which needs the 64-bit cast ahead of the shift.
                    flagsW |= (UInt64(wantM & 7) << 28) | (UInt64(wantD & 7) << 31) | (UInt64(curM & 7) << 34) |
                              (UInt64(curD & 7) << 37) | (UInt64(a->ia_maxrepl_meta & 7) << 40) |
                              (UInt64(a->ia_maxrepl_data & 7) << 43) | (UInt64(wantC) << 46) | (UInt64(curC) << 47);
                    if (r->candidateKind == PDRK_RECALL) {
                        // For a recall the size counted is the file's length times its data
                        // replicas, when the object now takes no more than that. A length of 10
                        // MiB with 64 KB in use and one replica becomes 10240 KB, if the stub size
                        // is below 10240.
                        UInt64 S = static_cast<UInt64>(a->ia_size / 1024);
                        if (S > migrate_stubsize && kb <= S * curD) {
                            kb = S * curD;
                            flagsW |= PDRF_STUB_RECALL;
                        }
                    }
                }
                // With a low threshold and no weight expression the size becomes the weight, after
                // the recall step has settled it.
                if (!wv && r->threshLow() != -1) weight = static_cast<double>(kb);
                if (dispFlags & 0x4) {
                    // Display bit 0x4 shows rule hits; exclusions need bit 0x8 as well.
                    bool showIt = true;
                    fmt_rule(text, ri, false);
                    if (t == ExcludeRuleType) {
                        showIt = (dispFlags & 0x8) != 0;
                    } else if (t == MigrateRuleType || t == DeleteRuleType || t == ListRuleType ||
                               t == EncryptChangeRuleType) {
                        if ((t == ListRuleType || t == EncryptChangeRuleType) && excl) showIt = (dispFlags & 0x8) != 0;
                        text.appendf(" WEIGHT(%f)", weight);
                        if (!show.isEmpty()) text.appendf(" SHOW(%s %s)", r->showLabel().c_str(), show.c_str());
                        if (sizeGiven) text.appendf(" SIZE(%llu)", static_cast<unsigned long long>(kb));
                    }
                    if (showIt && text.length() > 2) {
                        if (cutDisplayText(text)) reportCut(ri, 2);
                        display(nullptr, P.c_str(), ctx, a, text.c_str(), ino);
                    }
                }
                if (!excl || writeAll) {
                    // With hash 0xa1b2, rule 3 is stored as 0xa1b1, and a second exclusive or in
                    // reEval gives 3 again. Under another policy's hash the result can fall
                    // outside the rule range, which reEval detects.
                    int rix = static_cast<int>(static_cast<UInt32>(ri) ^ hash);
                    if (archWriter) {
                        if (!excl) {
                            int ar = archWriter->record(*a, recPath, rix, kb, pool, weight, show.c_str());
                            if (ar) {
                                if (debugg) fprintf(sidbug, "~ writeArch error %d %d\n", ar, errno);
                                chk_fatal(ar, false);
                                set_warn(ar);
                            }
                        }
                    } else if (writer) {
                        // writeA starts a record and writeB ends it, with true when another one
                        // follows. writeLock is taken at the object's first record and kept until
                        // the last writeB, so the records of one object stay together.
                        if (written)
                            writer->writeB(lastRc, true);
                        else if (shared)
                            writeLock.lock(cpEval, tt);
                        PDRal rec;
                        rec.inode = ino;
                        rec.generation = gen;
                        rec.klass = klass;
                        rec.kb = kb;
                        rec.rule = static_cast<UInt32>(rix);
                        rec.weight = weight;
                        rec.poolId = static_cast<UInt32>(poolIdV);
                        rec.flags = flagsW;
                        rec.path = recPath;
                        rec.poolName = pool;
                        rec.show = show.c_str();
                        lastRc = writer->writeA(rec);
                        // Raised even after a failed writeA, since the closing writeB and the
                        // unlock after the loop depend on it.
                        written++;
                        if (lastRc) {
                            set_warn(lastRc);
                            fprintf(siderr, CATMSG(27, 277), lastRc, ino, P.c_str());
                            impact(IMPACT_PDRS_LOST, 1);
                        }
                    }
                }
            } else if (failed && (dispFlags & 0x5)) {
                if (text.length() > 2) {
                    cutDisplayText(text);
                    display("[W] ", P.c_str(), ctx, a, text.c_str(), ino);
                }
            }
        }
        if (written && writer) {
            writer->writeB(lastRc, false);
            if (shared) writeLock.unlock(cpEval, tt);
        }
        // An excluding rule counts as a match here. Objects without attributes do not reach this
        // count.
        if (!matchedAny) {
            if (shared) statsLock.lock(cpEval, tt);
            noRule++;
            if (shared) statsLock.unlock(cpEval, tt);
        }
    }
    if (!matchedAny && (dispFlags & 0x20)) display(nullptr, P.c_str(), ctx, a, "NO RULE APPLIES", ino);
    if (writeAll && writer && !written) {
        PDRal rec;
        rec.inode = ino;
        rec.generation = gen;
        rec.klass = 0;
        rec.kb = a ? kb : 0;
        // -1 marks an object with attributes but no record from a rule, and -2 one without
        // attributes; both are mixed with the hash like a rule number.
        rec.rule = static_cast<UInt32>((a ? -1 : -2) ^ static_cast<int>(hash));
        rec.weight = HUGE_VAL;
        rec.poolId = a ? static_cast<UInt32>(poolIdV) : 0;
        rec.flags = a ? flagsW : 0;
        rec.path = recPath;
        rec.poolName = a ? pool : "";
        rec.show = "";
        if (shared) writeLock.lock(cpEval, tt);
        int wr = writer->write(rec);
        if (shared) writeLock.unlock(cpEval, tt);
        if (wr) {
            set_warn(wr);
            fprintf(siderr, CATMSG(27, 277), wr, ino, P.c_str());
            impact(IMPACT_PDRS_LOST, 1);
        }
    }
    return 0;
}

// Answers 0 when the same rule still applies, 17 when it does not, 2 when the path now leads to
// another object and 33 when the record's rule number is out of range. Other values come from
// reading the attributes or from the evaluation.
int MigPolicyMTDR::reEval(PDRal& record, const char* path, TACS* ctx) {
    static CodePlace cpEval("MigPolicyMTDR::reEval");
    ThreadThing* tt = ctx ? ctx->tt : nullptr;
    const char* s = strrchr(path, '/');
    const char* NAME = s ? s + 1 : path;
    unsigned long long ino = 0, gen = 0;
    unsigned short type = 0;
    const vorq_iattr64* a = nullptr;
    const char* xbuf = nullptr;
    unsigned xlen = 0;
    bool wantX = ctx && ctx->withXattrs;
    int rc = get_attrs(ino, gen, type, path, ctx, a, wantX ? &xbuf : nullptr, wantX ? &xlen : nullptr);
    if (rc) return rc;
    // A path can be reused for a new file, so inode and generation must both agree. A 0 in the
    // record switches that comparison off.
    if ((record.inode && record.inode != ino) || (record.generation && record.generation != gen)) return 2;
    // The markers for objects without a rule come out as -1 or -2 and fail the range test too.
    int ri = static_cast<int>(record.rule ^ hash);
    if (ri < 0 || ri >= nRules) {
        fputs(CATMSG(27, 639), siderr);
        WorkFile err(static_cast<FILE*>(siderr), "_FILE_", false);
        PDRFileListWriter w(root_.c_str(), err);
        w.write(record);
        w.flush();
        return 33;
    }
    char pool[256], fset[256];
    objectNames(ctx, *a, pool, fset);
    pcMigrateRule* r = rule(ri);
    const ccListVector<pcRulesList*>& lists = pkg.rules().ruleLists();
    // Without a valid list the rule cannot be tried, and the answer is the same as for a rule that
    // no longer applies.
    if (r->listIndex < 0 || r->listIndex >= lists.count()) return 17;
    if (shared) evalLock.lock(cpEval, tt);
    xam->scan = ctx ? ctx->iscan : nullptr;
    xam->iattr = *a;
    xam->xattrBuf = xbuf;
    xam->xattrLen = xlen;
    xam->fullPath = path;
    xam->poolName = pool;
    xam->newObject();
    // The pool id is not needed here, so the callback gets a throwaway variable.
    Int32 scratch = 0;
    callback.quotaIdTarget = &scratch;
    // The path does not show whether the record came from a "." entry, so the flag is taken from
    // the record.
    callback.flag = (record.flags & PDRF_DIR_SELF) != 0;
    double occ = poolOccupancy(pool);
    pkg.clearMsgBufs();
    int found = -1;
    // Just the rule's own list is tried, since another list could choose a different rule. Null is
    // passed for weight, show and size, which play no part in the answer.
    int frc = pkg.findMLRule(*lists[r->listIndex], found, evalTime, NAME, path, fset, pool, *a, nullptr, occ, nullptr,
                             nullptr, &callback);
    fcString text;
    if (frc && *pkg.errMsgBuf()) text = pkg.errMsgBuf();
    if (shared) evalLock.unlock(cpEval, tt);
    if (text.length() > 2 && (dispFlags & 0x4)) fprintf(sidout, "%s\t %s\n", path, text.c_str());
    if (frc) return frc;
    // Another rule of the list may match now, and that also counts as no longer applying.
    return found == ri ? 0 : 17;
}

void MigPolicyMTDR::reEvalSkipMsg(int code, const PDRal& record, const char* path) {
    // The code is raised even when the display flags keep the message silent.
    set_warn2(code);
    if (!((dispFlags & 0x42) || debugg)) return;
    int ri = static_cast<int>(record.rule ^ hash);
    const char* name = "_unknown_";
    // -1, the marker for no rule, is printed as it is; other numbers outside the range are shown
    // as -2. The name stays _unknown_ for both.
    if (ri < -1 || ri >= nRules)
        ri = -2;
    else if (ri >= 0)
        name = rule(ri)->ruleNameText();
    fprintf(sidout, CATMSG(27, 364), code, name, ri, path ? path : "", static_cast<unsigned long long>(record.inode),
            static_cast<unsigned long long>(record.generation));
}

// ---- rule texts and the summary ----

int MigPolicyMTDR::fmt_rule(fcString& text, int i, bool full) {
    // Appends to text and answers its new length; an unknown rule leaves text as it was. visit
    // asks for the short form and the summary for the full one, where a clause written as (.) is
    // named without its expression.
    pcMigrateRule* r = rule(i);
    if (!r) return text.length();
    text.appendf("RULE '%s'", r->ruleNameText());
    if (full && r->whenQuery()) text += " WHEN(.)";
    auto fromPool = [&]() {
        if (!r->fromPool().isEmpty()) text.appendf(" FROM POOL '%s'", r->fromPool().c_str());
    };
    auto threshWeightShow = [&](bool thresh) {
        // The short form leaves these clauses out; visit adds the computed weight and show values
        // itself.
        if (!full) return;
        if (thresh) fmt_threshthing(text, " THRESHOLD", r->threshHigh(), r->threshLow(), r->threshPremigrate(), -1.0);
        if (r->weightQuery()) text += " WEIGHT(.)";
        if (r->showQuery()) text += " SHOW(.)";
    };
    auto dirsPlus = [&]() {
        if (r->directoriesPlus()) text += " DIRECTORIES_PLUS";
    };
    switch (r->ruleType()) {
    case MigrateRuleType:
        text += " MIGRATE";
        fromPool();
        threshWeightShow(true);
        if (!r->targetName().isEmpty()) text.appendf(" TO POOL '%s'", r->targetName().c_str());
        if (full) fmt_threshthing(text, " LIMIT", r->limit(), -1.0, -1.0, -1.0);
        fmt_replthing(text, " REPLICATE", r->dataReplicas(), r->metadataReplicas(), -1);
        if (!r->compress().isEmpty()) text.appendf(" COMPRESS('%s')", r->compress().c_str());
        break;
    case DeleteRuleType:
        text += " DELETE";
        dirsPlus();
        fromPool();
        threshWeightShow(true);
        break;
    case ExcludeRuleType:
        text += " EXCLUDE";
        dirsPlus();
        fromPool();
        break;
    case ListRuleType:
        text.appendf(" LIST '%s'", r->targetName().c_str());
        if (r->excludeFlag()) text += " EXCLUDE";
        dirsPlus();
        fromPool();
        threshWeightShow(true);
        break;
    case EncryptChangeRuleType:
        text += " CHANGE ENCRYPTION KEYS";
        if (r->excludeFlag()) text += " EXCLUDE";
        if (!r->fromKey().isEmpty()) text.appendf(" FROM KEY '%s'", r->fromKey().c_str());
        if (!r->targetName().isEmpty()) text.appendf(" TO KEY '%s'", r->targetName().c_str());
        dirsPlus();
        fromPool();
        threshWeightShow(false);
        break;
    default: text += " UNKNOWN_RULE_TYPE"; break;
    }
    if (full) {
        if (r->filesets() && r->filesets()->count() > 0) text += " FOR FILESET(.)";
        if (r->actionQuery()) text += " ACTION(.)";
        if (r->whereQuery()) text += " WHERE(.)";
    }
    return text.length();
}

void MigPolicyMTDR::stats_printf(FILE* out, PoolMap& pools) {
    // stats is null when the rules failed to load. The figures are read without statsLock, so
    // evaluation should have ended before this runs.
    if (!stats) return;
    fputs(CATMSG(27, 283), out);
    UInt64 migC = 0, migCh = 0, migKB = 0, delC = 0, delCh = 0, delKB = 0, lstC = 0, lstCh = 0, lstKB = 0, encC = 0,
           encCh = 0, encKB = 0, ill = 0, preC = 0, preKB = 0, coC = 0, coKB = 0;
    for (int i = 0; i < nRules; i++) {
        const RuleStats& s = stats[i];
        fcString t;
        fmt_rule(t, i, true);
        fprintf(out, "  %4d\t%11llu\t%11llu\t%11llu\t%11llu\t%11llu\t%s\n", i, (unsigned long long)s.hits,
                (unsigned long long)s.kbHit, (unsigned long long)s.chosen, (unsigned long long)s.kbChosen,
                (unsigned long long)s.kbIll, t.c_str());
        if (s.premig)
            fprintf(out, "  + \t  + \t + \t%llu\t%llu\t%llu\t(PREMIGRATE)\n", (unsigned long long)s.premig,
                    (unsigned long long)s.kbPremig, (unsigned long long)s.kbPremigIll);
        if (s.comanaged)
            fprintf(out, "  + \t  + \t + \t%llu\t%llu\t%llu\t(ALREADY CO-MANAGED)\n", (unsigned long long)s.comanaged,
                    (unsigned long long)s.kbComanaged, (unsigned long long)s.kbComanagedIll);
        pcMigrateRule* r = rule(i);
        int t2 = r->ruleType();
        // Excluding rules stay out of the totals by type, and their kbIll is not added. The
        // premigrated and co-managed figures are added whatever the rule's type.
        bool counted = true;
        if (t2 == MigrateRuleType) {
            migC += s.hits;
            migCh += s.chosen;
            migKB += s.kbChosen;
        } else if (t2 == DeleteRuleType) {
            delC += s.hits;
            delCh += s.chosen;
            delKB += s.kbChosen;
        } else if (t2 == ListRuleType && !r->excludeFlag()) {
            lstC += s.hits;
            lstCh += s.chosen;
            lstKB += s.kbChosen;
        } else if (t2 == EncryptChangeRuleType && !r->excludeFlag()) {
            encC += s.hits;
            encCh += s.chosen;
            encKB += s.kbChosen;
        } else {
            counted = false;
        }
        if (counted) ill += s.kbIll;
        preC += s.premig;
        preKB += s.kbPremig;
        ill += s.kbPremigIll;
        coC += s.comanaged;
        coKB += s.kbComanaged;
        ill += s.kbComanagedIll;
    }
    fprintf(out, CATMSG(27, 331), (unsigned long long)noRule);
    if (migC || delC || lstC || encC || preC || coC || ill) {
        fputs(CATMSG(27, 584), out);
        if (migC) fprintf(out, CATMSG(27, 585), (long long)migKB, (unsigned long long)migCh, (unsigned long long)migC);
        if (preC) fprintf(out, CATMSG(27, 586), (long long)preKB, (unsigned long long)preC);
        if (coC) fprintf(out, CATMSG(27, 587), (long long)coKB, (unsigned long long)coC);
        if (delC) fprintf(out, CATMSG(27, 588), (long long)delKB, (unsigned long long)delCh, (unsigned long long)delC);
        if (lstC) fprintf(out, CATMSG(27, 589), (long long)lstKB, (unsigned long long)lstCh, (unsigned long long)lstC);
        if (encC) fprintf(out, CATMSG(27, 590), (long long)encKB, (unsigned long long)encCh, (unsigned long long)encC);
        if (ill) fprintf(out, CATMSG(27, 591), (long long)ill);
    }
    // Group ids run from firstGroupId up to, but not including, firstListId, so equal bounds mean
    // there is no group table to print.
    if (firstListId > firstGroupId) {
        fputs(CATMSG(27, 681), out);
        for (int id = firstGroupId; id < firstListId; id++) {
            XPool* x = xpool(id);
            if (!x || x->type() != 1) continue;
            auto* g = static_cast<GroupPool*>(x);
            for (int m = 0; m < g->count(); m++) {
                const GrpPoolE* e = (*g)[m];
                fprintf(out, " %10s\t%10s\t%11llu\t%11llu\t%11llu\t%11llu\n", g->name.c_str(), e->name,
                        (unsigned long long)e->filesOut, (unsigned long long)e->kbOut, (unsigned long long)e->filesIn,
                        (unsigned long long)e->kbIn);
            }
        }
    }
    // Printed through the format routine: its "%%" shows one "%".
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-security"
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    fprintf(out, CATMSG(27, 592));
#pragma GCC diagnostic pop
    printPoolMap(pools, out);
    if (ill) fputs(CATMSG(27, 291), out);
}

int MigPolicyMTDR::testEXECs() {
    int worst = 0;
    for (int id = 1; id < xpTable.count(); id++) {
        XPool* x = xpool(id);
        // The id must equal the table index, because rules store the id and their pool entry is
        // fetched by it. A mismatch ends the process. The loop starts at 1 to pass over the dummy.
        if (!x || x->ix != id) {
            fputs("[X] xp->ix != i ... ABORTING\n", siderr);
            impact(IMPACT_SERIOUS, 1);
            xsig_exit(14);
        }
        if (x->exec.isEmpty()) continue;
        int c = CmdCtx::invoke(x->exec.c_str(), "TEST", x->opts.c_str(), root_.c_str());
        if (c) {
            set_warn2(c);
            fprintf(siderr, CATMSG(27, 350), x->exec.c_str(), x->name.c_str(), c);
            // Results are compared without their sign, so -5 and 3 give 5. A failing command does
            // not stop the loop, and the remaining ones are still tested.
            int a = c < 0 ? -c : c;
            if (a > worst) worst = a;
        }
    }
    return worst;
}
