// Deciding a candidate partition for the approximate choice: the decision of
// its sets against a pool map (applied wholly or not at all), the rule
// statistics of a decision, and the two filters that split a partition's
// records by their sets' decisions or by the exact choice.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "classes/basic/catmsg.h"
#include "classes/basic/runcodes.h"
#include "classes/basic/runctx.h"
#include "pc/pcrulesexp.h"
#include "util/cand/pdr.h"
#include "util/cand/pdrfilelist.h"
#include "util/cand/pdrpartition.h"
#include "util/cand/pdrscan.h"
#include "util/run/runsettings.h"
#include "util/run/runutil.h"
#include "util/scan/migpolicy.h"
#include "util/scan/poolmodel.h"
#include "util/stringvctrseq.h"

namespace {

// Decides a partition's sets against a pool map and, where the sets disagree or cannot be decided
// whole, copies its records into a chosen and a premigration partition. The decision stays behind
// in the partition's and the sets' dc fields, which the statistics and the set filter read, so the
// decision must run before both. The record filter ignores dc: it puts the records in weight order
// where needed and lets pdrScan choose them one by one against the map. This counter numbers the
// sort error files and, being atomic, gives concurrent sorts different numbers.
std::atomic<unsigned long> sorting_counter{0};

const char* rootOf(PdrPolicyInfo* info) { return info ? info->rootPath() : nullptr; }

// A writer of a filter's output partition. Its name is predictable (prefix
// and counter): an existing file or a link planted under it is never opened.
std::unique_ptr<PDRFileListWriter> filterWriter(PdrPartition& p) {
    return std::make_unique<PDRFileListWriter>(rootOf(p.mtdr), p.name.c_str(), escbadsubSort, false, true, "wx",
                                               false);
}

// The error file of a partition's sort: the run's prefix, else one in the
// temporary directory, and the next sort number. Made empty here, exclusively,
// before the shell writes to it.
int makeSortErrFile(fcString& name) {
    // A prefix from the run is followed directly by the sort number. Otherwise, with TMPDIR unset
    // or empty and process 1234, the first sort gets /tmp/qzPolicy.ptn-merr.1234.1.
    if (usePtnmerr) {
        name = usePtnmerr;
    } else {
        const char* t = getenv("TMPDIR");
        name = t && *t ? t : "/tmp";
        name.appendf("/qzPolicy.ptn-merr.%ld.", static_cast<long>(getpid()));
    }
    name.appendf("%lu", ++sorting_counter);
    // O_EXCL makes the open fail when the name already exists, even as a symbolic link, and mode
    // 0600 keeps the sort's messages to the owner.
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        // The caller takes 0 as success, so an errno of 0 is replaced by EIO. It is saved before
        // fprintf, which may change errno.
        int e = errno ? errno : EIO;
        fprintf(siderr, "[E] Error opening work file %s: %s\n", name.c_str(), strerror(e));
        return e;
    }
    ::close(fd);
    return 0;
}

}  // namespace

// ---- the decision ----

const char* PdrPartition::decisionWord(int code) {
    // There is no word for 5: a set can be comanaged, but decide folds that into 4 or -1 for the
    // partition. For an unlisted code the caller gets null and prints its own default text.
    switch (code) {
        case 0: return "split";
        case 1: return "all";
        case 2: return "premig_split";
        case 3: return "premig_all";
        case 4: return "partial";
        case 6: return "complex";
        case 7: return "complex_split";
        case -1: return "skip";
        case -2: return "err";
        case -3: return "nccy";
        default: return nullptr;
    }
}


// Asks the sets in order, each seeing the map as the sets before it left it, and merges their
// codes into one. Sets coded 1 and 1 give 1, 3 and 3 give 3, and 1 with 3, or 1 with -1, gives 4.
// The first set that cannot be decided whole ends the walk with its own code.
int PdrPartition::decide(PoolMap& map, bool) {
    if (sample.nu == 0) sample.make_distinct();
    dc = -1;
    MigPolicyMTDR* v = mtdr ? mtdr->evalVisitor() : nullptr;
    if (sets.empty()) return dc;
    // The copy is taken before the first set runs, since the sets change the caller's map
    // directly.
    PoolMap saved(map);
    bool chosen = false, premig = false, comanaged = false, skipped = false;
    for (auto it = sets.begin(); it != sets.end(); sets.next(it)) {
        PdrSet& s = it->second;
        // Without a visitor no rule can be evaluated, so the first set is marked -2 and that
        // becomes the partition's code.
        int code = v ? s.decide(map, v->pkg) : (s.dc = -2);
        switch (code) {
            case 1: chosen = true; break;
            case 3: premig = true; break;
            case 5: comanaged = true; break;
            case -1: skipped = true; break;
            case -3:
            case -2:
            case 0:
            case 2:
            case 6:
            case 7:
                // Not decidable whole: what the sets before applied is undone.
                if (chosen || premig || comanaged) map = saved;
                return dc = code;
            default:
                break;
        }
    }
    // Nothing was chosen or premigrated, so there is no record to output. Comanaged sets alone
    // also end here, and their effect on the map is kept.
    if (!chosen && !premig) return dc = -1;
    if (!premig && !skipped && !comanaged) return dc = 1;
    if (!chosen && !skipped && !comanaged) return dc = 3;
    return dc = 4;
}

// Adds each set's totals to its rule's counters according to the set's dc, so it works for a mixed
// partition (code 4) as well as for a uniform one.
int PdrPartition::addStats(RuleStats* stats, bool hits) {
    if (!stats) return 0;
    int nRules = mtdr ? mtdr->ruleCount() : 0;
    for (const auto& entry : sets) {
        const PdrSet& s = entry.second;
        // The index goes straight into the stats array. Without an mtdr the rule count is 0, and
        // every set is passed over.
        if (s.iRule < 0 || s.iRule >= nRules) continue;
        RuleStats& r = stats[s.iRule];
        // Hits count the records a rule matched, whatever was decided about them, so a skipped set
        // adds to hits and to nothing else.
        if (hits) {
            r.hits += s.npdrs;
            r.kbHit += s.kb_allocated;
        }
        switch (s.dc) {
            case 1:
                r.chosen += s.npdrs;
                r.kbChosen += s.kb_allocated;
                r.kbIll += s.kb_ill;
                break;
            case 3:
                r.premig += s.npdrs;
                r.kbPremig += s.kb_allocated;
                r.kbPremigIll += s.kb_ill;
                break;
            case 5:
                r.comanaged += s.npdrs;
                r.kbComanaged += s.kb_allocated;
                r.kbComanagedIll += s.kb_ill;
                break;
            default:
                break;
        }
    }
    return 0;
}

// ---- the filters ----

int PdrPartition::filter_by_PdrSets(PdrPartition& chosen, PdrPartition& premig) {
    // Needs the set codes left by decide, whose map changes already cover these records, so no map
    // is passed. A record's set is found by its decoded rule and pool. Code 1 goes to chosen, 3 to
    // premig, and records of other sets are dropped.
    if (debugg)
        fprintf(sidbug, "~ Ptn:filter_by_PdrSets %llu %s\n", static_cast<unsigned long long>(sample.ns), diagName());
    std::unique_ptr<StringSeq> files(get_StringSeq(true));
    PDRMultiFileReader reader(files.get(), escbadsubSort, true);
    auto cw = filterWriter(chosen);
    auto pw = filterWriter(premig);
    int result = cw->errors();
    if (!result) result = pw->errors();
    int readRc = 0;
    PDRal r;
    while (!result && (readRc = reader.read_buf(r)) == 0) {
        iRuleIresource key{mtdr ? mtdr->decodeRule(r.rule) : -2, r.poolId};
        int code = findSet(key).dc;
        if (code == 1) result = cw->write(r);
        else if (code == 3) result = pw->write(r);
    }
    reader.close();
    // The new partitions get their record counts from the writers, because the caller adds up
    // sample.ns.
    chosen.sample.ns = cw->get_count_writes();
    premig.sample.ns = pw->get_count_writes();
    int c1 = cw->close(), c2 = pw->close();
    if (debugg) {
        fprintf(sidbug, "~ Ptn:f_b_P:newptn %llu %s\n", static_cast<unsigned long long>(chosen.sample.ns),
                chosen.diagName());
        fprintf(sidbug, "~ Ptn:f_b_P:preptn %llu %s\n", static_cast<unsigned long long>(premig.sample.ns),
                premig.diagName());
    }
    // A write or open error comes first, then a read error, then a close error. A read code of 42
    // is the normal end of the input.
    if (result) return result;
    if (readRc != 42 && readRc != 0) return readRc;
    return c1 ? c1 : c2;
}

// Chooses record by record: pdrScan reads the partition's records, charges them to the map and
// writes to the two outputs. The rule statistics are left to pdrScan, so the caller must not add
// them again through addStats.
int PdrPartition::filter_by_pdrscan(PdrPartition& chosen, PdrPartition& premig, PoolMap& map, bool hits) {
    if (debugg)
        fprintf(sidbug, "~ Ptn:filter_by_pdrscan %llu %s\n", static_cast<unsigned long long>(sample.ns), diagName());
    MigPolicyMTDR* v = mtdr ? mtdr->evalVisitor() : nullptr;
    if (!v) {
        service_check("acpdrscan/filter_by_pdrscan");
        return 22;
    }
    std::unique_ptr<StringSeq> files(get_StringSeq(true));
    // When the lowest and highest weight are equal, any order is a weight order, and the files are
    // read directly without a sort.
    bool sorted = !(sample.w_min == sample.w_max);
    fcString errName, line;
    std::unique_ptr<PDRFileListReader> reader;
    if (sorted) {
        if (int rc = makeSortErrFile(errName)) return rc;
        fcString quoted;
        bool first = true;
        while (files->next() == 0) {
            if (!first) quoted += ' ';
            first = false;
            // The names become part of a shell command, so each is quoted. A blank or a shell
            // character in a name would otherwise change the command.
            pcRulesExp::appendShellQuoted(quoted, files->ptr());
        }
        files->close();
        merge_files_str(line, sort_cmd.c_str(), quoted.c_str(), useTmpDir, sort_wghtd_opts.c_str(), errName.c_str(),
                        nullptr, false, false);
        reader = std::make_unique<PDRFileListReader>(line.c_str(), escbadsubSort, true, true);
    } else {
        reader = std::make_unique<PDRMultiFileReader>(files.get(), escbadsubSort, true);
    }
    auto cw = filterWriter(chosen);
    auto pw = filterWriter(premig);
    int rc = cw->errors();
    if (!rc) rc = pw->errors();
    // If either writer failed to open, the scan is left out, but the closing and the removal of
    // the error file below still take place.
    if (!rc) rc = pdrScan(rootOf(mtdr), *reader, cw.get(), *v, map, nullptr, hits, pw.get());
    // The count of reads is taken before the close and serves both the progress counter and the
    // debug line.
    UInt64 read = reader->get_count_reads();
    // A sort that failed leaves a short list: its status is the choice's error.
    int closeRc = reader->close();
    if (!rc && closeRc) {
        fprintf(siderr, CATMSG(27, 305), closeRc);
        impact(IMPACT_MANY_PDRS_LOST, 1);
        set_warn(closeRc);
        rc = closeRc;
    }
    if (counter) counter->stat_bump(static_cast<unsigned long>(read));
    chosen.sample.ns = cw->get_count_writes();
    premig.sample.ns = pw->get_count_writes();
    int c1 = cw->close(), c2 = pw->close();
    if (!rc) rc = c1 ? c1 : c2;
    if (debugg) {
        fprintf(sidbug, "~ Ptn:f_b_p:rdr %llu %s\n", static_cast<unsigned long long>(read), reader->instanceName());
        fprintf(sidbug, "~ Ptn:f_b_p:newptn %llu %s\n", static_cast<unsigned long long>(chosen.sample.ns),
                chosen.diagName());
        fprintf(sidbug, "~ Ptn:f_b_p:preptn %llu %s\n", static_cast<unsigned long long>(premig.sample.ns),
                premig.diagName());
    }
    if (sorted) {
        fcString errText;
        // The sort's own messages are shown if the choice failed for whatever reason and the file
        // has text. This must come before the unlink.
        if (rc && read_small_text(errName.c_str(), errText) && !errText.isEmpty()) {
            fprintf(siderr, CATMSG(27, 379), line.c_str(), errText.c_str());
            impact(IMPACT_MANY_PDRS_LOST, 1);
        }
        if (!keepWorkFiles) ::unlink(errName.c_str());
    }
    return rc;
}
