// The decision of a whole candidate set under its rule's thresholds and LIMIT.
#include <cstring>

#include "classes/basic/catmsg.h"
#include "classes/basic/runctx.h"
#include "pc/pcrules.h"
#include "util/cand/pdr.h"
#include "util/cand/pdrset.h"
#include "util/run/runsettings.h"
#include "util/scan/poolmodel.h"

namespace {

// A total of 0 gives 0 percent, so a pool without capacity counts as empty and no division by zero
// happens.
double pctOf(double num, Int64 total) { return total ? num * 100.0 / static_cast<double>(total) : 0.0; }
double floor0(double x) { return x < 0 ? 0 : x; }

}  // namespace

// Sets taken here change the pool's figures, so the order in which sets are decided matters: later
// ones see the occupancy left by earlier ones.
int PdrSet::decide(PoolMap& pools, pcPolicyMig& policy) {
    const auto& rules = policy.rules().numberedRules();
    int nRules = rules.count();
    if (iRule == -1) return dc = -1;
    if (iRule < 0 || iRule >= nRules) {
        if (debugg) fprintf(sidout, "~ pdrset decide: bad iRule=%d \n", iRule);
        return dc = -2;
    }
    pcMigrateRule* ru = rules[iRule];
    ruleType = ru->ruleType();
    kind = ru->candidateKind;
    double low = ru->threshLow() >= 0 ? ru->threshLow() : 0;
    double pre = ru->threshPremigrate() != -1 ? ru->threshPremigrate() : low;
    double slop = split_SLOP;
    // Answer for a set of several records that would fall below low: none if occupancy is already
    // within slop of low, otherwise undecided, as only part of it is needed.
    auto U = [&](double x) { return (low >= x - slop && low > 0) ? -1 : 0; };
    if (ruleType == EncryptChangeRuleType) return dc = 1;
    if (kb_from == 0 && low > 0) return dc = -1;
    if (kind == PDRK_XGROUPPOOL) return dc = 7;
    PBUR fsWide;
    auto it = pools.byId.find(rsrcId);
    PBUR& P = it == pools.byId.end() ? fsWide : *it->second;
    double from = static_cast<double>(kb_from);
    // A single record can't be divided, so it is taken even when it carries the pool below low.
    bool many = npdrs > 1;
    if (ruleType == ListRuleType) {
        if (ru->occupancyType >= 0) return dc = 6;
        double q = floor0(pctOf(static_cast<double>(P.occupiedKB), P.totalKB));
        if (low >= q && low > 0) return dc = -1;
        double a = floor0(pctOf(static_cast<double>(P.occupiedKB) - from, P.totalKB));
        // With 900 of 1000 KB occupied and low 80, a set of 200 KB would end at 70 and stays
        // undecided, given a slop under 10; one of 50 KB ends at 85 and is taken whole.
        if (low - slop > a && many) return dc = U(q);
        P.occupiedKB -= static_cast<Int64>(kb_from);
        return dc = 1;
    }
    double occ = floor0(pctOf(static_cast<double>(P.occupiedKB - P.x3), P.totalKB));
    double a = floor0(pctOf(static_cast<double>(P.occupiedKB - P.x3) - from, P.totalKB));
    auto limitOf = [&]() { return ru->limit() == -1 ? 99.0 : ru->limit(); };
    // The flag sits on the rule, so the message comes once per rule, not once per set.
    auto limitMsg = [&](double L) {
        if ((verbflags & 0x100) && !ru->limitReported) {
            ru->limitReported = true;
            fprintf(sidout, CATMSG(27, 666), L, ru->ruleNameText(), iRule);
        }
    };
    if (ruleType == MigrateRuleType && kind == PDRK_INTRAVORQ) {
        if (low >= occ && low > 0) return dc = -1;
        const char* to = ru->targetName().isEmpty() ? P.name.c_str() : ru->targetName().c_str();
        bool same = strcmp(to, P.name.c_str()) == 0;
        PBUR& T = pools[to];
        if (T.totalKB == 0) return dc = -1;
        double L = limitOf();
        if (pctOf(static_cast<double>(T.occupiedKB), T.totalKB) + slop > L) {
            limitMsg(L);
            return dc = -1;
        }
        // Within one pool the records leave and come back, so only the change in size counts: 500
        // KB occupied, 100 from and 40 to give 440; in another pool it would be 540.
        Int64 t = T.occupiedKB - (same ? static_cast<Int64>(kb_from) : 0) + static_cast<Int64>(kb_to);
        // Part of a larger set may still fit under the limit, but a single record that exceeds it
        // can't be placed.
        if (pctOf(static_cast<double>(t), T.totalKB) > L) return dc = many ? 0 : -1;
        if (low - slop > a && many) return dc = U(occ);
        P.occupiedKB -= static_cast<Int64>(kb_from);
        // This assignment must follow the subtraction: when P and T are the same entry, t already
        // contains it, and the reverse order would subtract kb_from twice.
        T.occupiedKB = t;
        return dc = 1;
    }
    if (ruleType == DeleteRuleType) {
        if (low >= occ && low > 0) return dc = -1;
        if (low - slop > a && many) return dc = U(occ);
        P.occupiedKB -= static_cast<Int64>(kb_from);
        return dc = 1;
    }
    if (kind == PDRK_RECALL) {
        PBUR& T = pools[ru->targetName().c_str()];
        if (T.totalKB == 0) return dc = -1;
        double L = limitOf();
        if (pctOf(static_cast<double>(T.occupiedKB), T.totalKB) + slop > L) {
            limitMsg(L);
            return dc = -1;
        }
        Int64 t = T.occupiedKB + static_cast<Int64>(kb_to);
        if (pctOf(static_cast<double>(t), T.totalKB) > L) return dc = many ? 0 : -1;
        T.occupiedKB = t;
        return dc = 1;
    }
    if (kind == PDRK_MIGRATE) {
        if (occ > low || low <= 0) {
            if (low - slop > a && many) return dc = U(occ);
            if (n_rmg != 0) return dc = n_rmg == npdrs ? 5 : 0;
            P.occupiedKB -= static_cast<Int64>(kb_from);
            return dc = 1;
        }
        // Premigrating leaves occupiedKB alone and raises x1 instead. With 700 of 1000 KB
        // occupied, x1 0, low 80 and premigrate 60, a set of 50 KB is measured at 70, taken, and
        // the next one is measured at 65.
        double pm = pctOf(static_cast<double>(P.occupiedKB - P.x1), P.totalKB);
        if (pre >= pm) return dc = -1;
        Int64 diff = P.occupiedKB - P.x1 - static_cast<Int64>(kb_from);
        double b = diff < 0 ? 1e300 : pctOf(static_cast<double>(diff), P.totalKB);
        if (pre - slop > b && many) return dc = (pre >= pm - slop) ? -1 : 2;
        int code = n_cmg != 0 ? (n_cmg == npdrs ? 5 : 2) : 3;
        if (code == 3 || code == 5) P.x1 += static_cast<Int64>(kb_from);
        return dc = code;
    }
    return dc = -3;
}
