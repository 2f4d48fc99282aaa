// Candidate partitions: names, files, the statistics filling and the
// statistics line.
#include "util/cand/pdrpartition.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>

#include "classes/basic/runctx.h"
#include "util/cand/pathnameseq.h"
#include "util/cand/pdr.h"
#include "util/run/runsettings.h"
#include "util/workfile.h"

namespace {
// Holds the names, files and statistics of a candidate partition, which is either one file or a
// numbered series. collect_stats() takes the records one at a time, feeding a sample of weights
// and the totals of a set chosen by rule and pool. The stream form of write() turns these into one
// line of text, and the named form puts that line in a temporary file and renames it when
// complete. Files are deleted only while the partition owns them and keepWorkFiles is off. This
// counter is shared by all partitions and numbers the names they make for themselves.
std::atomic<unsigned long> partition_counter{0};

// Replication counts of a record's flags: current data (bits 37-39) and
// wanted data (bits 31-33).
unsigned currentDataReplicas(UInt64 flags) { return static_cast<unsigned>((flags >> 37) & 7); }
unsigned wantedDataReplicas(UInt64 flags) { return static_cast<unsigned>((flags >> 31) & 7); }

constexpr UInt64 illPlacedMask = 0x3001100ULL;
constexpr UInt64 coManagedFlag = 0x80ULL;
constexpr UInt64 stubInodeFlag = 0x100000ULL;
}  // namespace

PdrPolicyInfo::~PdrPolicyInfo() = default;

unsigned long PdrPartition::nextPartitionNumber() { return ++partition_counter; }

// Returns the counter as it was before the addition, while nextPartitionNumber() returns it after.
// At 7, reserving 3 returns 7 and leaves 10, so the next single number is 11.
unsigned long PdrPartition::reservePartitionNumbers(unsigned long n) { return partition_counter.fetch_add(n); }

PdrPartition::PdrPartition(PdrPolicyInfo* visitor, const char* namePrefix, unsigned sampleSize, bool owns,
                           const char* givenName)
    : dc(-4),
      isClassPtn(false),
      isListClass(false),
      numbered(false),
      firstNum(0),
      fileCount(0),
      step(1),
      removeStats(false),
      seq(nullptr),
      sample(static_cast<int>(sampleSize)),
      prefix(namePrefix ? namePrefix : ""),
      ownsFiles(owns),
      mtdr(visitor),
      fsName(visitor ? visitor->fsName() : nullptr),
      counter(nullptr),
      lastKey{-3, 0},
      lastSet(nullptr),
      prevKey{-3, 0},
      prevSet(nullptr) {
    // A given name is used as it is and takes no number. Otherwise prefix "p." with the counter at
    // 4 gives "p.5".
    if (givenName) {
        name = givenName;
    } else {
        name = prefix;
        name.appendf("%lu", nextPartitionNumber());
    }
}

// Takes over the visitor, prefix, sample size, file system name and counter, but not the other's
// sets or sampled values. fsName is set again because the first constructor derived it from the
// visitor.
PdrPartition::PdrPartition(PdrPartition& other, bool owns, const char* givenName)
    : PdrPartition(other.mtdr, other.prefix, static_cast<unsigned>(other.sample.nk), owns, givenName) {
    fsName = other.fsName;
    counter = other.counter;
}

PdrPartition::~PdrPartition() {
    if (ownsFiles && !keepWorkFiles && !name.isEmpty()) removeFiles();
    delete seq;
    seq = nullptr;
    remove();
}

void PdrPartition::removeFiles() {
    if (debugv) fprintf(sidbug, "~ PtnUnlink: %s\n", diagName());
    if (numbered) {
        PathnameSeq data(name.c_str(), suffix.c_str(), firstNum, fileCount, step);
        data.unlink_all();
    } else {
        ::unlink(name.c_str());
    }
    // Set by write() only when it made the statistics name itself, so a name given by the caller
    // is not deleted here.
    if (!removeStats) return;
    if (numbered) {
        fcString statSuffix(suffix);
        if (!statSuffix.isEmpty()) statSuffix += '.';
        // Suffix "a" becomes "a.stat" and an empty suffix becomes "stat", the same rule as in
        // statNameAt().
        statSuffix += "stat";
        PathnameSeq stats(name.c_str(), statSuffix.c_str(), firstNum, fileCount, step);
        stats.unlink_all();
    } else {
        fcString s(name);
        s += ".stat";
        ::unlink(s.c_str());
    }
}

int PdrPartition::cleanup() {
    if (!ownsFiles || keepWorkFiles) return 0;
    if (debugz) fprintf(sidbug, "~ Ptn cleanup: %s\n wild=%x", name.c_str(), numbered ? 1u : 0u);
    // A numbered partition's files are the pieces' own; they stay.
    if (numbered) return 0;
    if (!name.isEmpty()) ::unlink(name.c_str());
    if (!statName.isEmpty()) ::unlink(statName.c_str());
    // Giving up ownership keeps the destructor from unlinking the name again, when another file
    // may already have it.
    ownsFiles = false;
    return 0;
}

void PdrPartition::setNumbered(const char* sfx, int first, int count, int stp) {
    numbered = true;
    suffix = sfx ? sfx : "";
    firstNum = first;
    fileCount = count;
    step = stp;
    // The cached diagnostic name and the sequence were built from the old naming, so both are
    // dropped and made again on demand.
    diagNameCache = "";
    delete seq;
    seq = nullptr;
}

// Makes a new sequence on each call, which the caller must delete; the argument has no effect.
StringSeq* PdrPartition::get_StringSeq(bool) const {
    if (numbered) return new PathnameSeq(name.c_str(), suffix.c_str(), firstNum, fileCount, step);
    return new StringSeq(name.c_str());
}

// Unlike the form with an argument, this one keeps its sequence in the partition and hands out the
// same object again after closing it. setNumbered() and the destructor delete it, so the caller
// must not.
StringSeq* PdrPartition::get_StringSeq() {
    if (seq)
        seq->close();
    else
        seq = get_StringSeq(true);
    return seq;
}

const char* PdrPartition::diagName() const {
    // An empty cache means not made yet, which is why setNumbered() empties it.
    if (diagNameCache.isEmpty()) {
        if (numbered)
            PathnameSeq(name.c_str(), suffix.c_str(), firstNum, fileCount, step).diagName(diagNameCache);
        else
            diagNameCache = name;
    }
    return diagNameCache.c_str();
}

// The index counts only for a numbered partition; a single file has one statistics name whatever i
// is.
void PdrPartition::statNameAt(int i, fcString& out) const {
    if (!numbered) {
        out = name;
        out += ".stat";
        return;
    }
    fcString statSuffix(suffix);
    if (!statSuffix.isEmpty()) statSuffix += '.';
    statSuffix += "stat";
    PathnameSeq(name.c_str(), statSuffix.c_str(), firstNum, fileCount, step).nameAt(i, out);
}

// Remembers the two latest keys, so records alternating between two sets skip the search. A hit on
// the older key does not swap them; a miss moves last to previous before the new key overwrites
// it.
PdrSet& PdrPartition::findSet(const iRuleIresource& key) {
    if (lastSet && lastKey == key) return *lastSet;
    if (prevSet && prevKey == key) return *prevSet;
    prevKey = lastKey;
    prevSet = lastSet;
    lastKey = key;
    lastSet = &sets[key];
    return *lastSet;
}

// The cached pointers refer to entries of sets, so this must run before such entries are removed.
void PdrPartition::clearSetCache() {
    lastSet = prevSet = nullptr;
    lastKey = prevKey = iRuleIresource{-3, 0};
}

void PdrPartition::collect_stats(PDRal& r) {
    sample.offer(r.weight);

    // Without a visitor every rule becomes -2, and the records are then told apart by pool alone.
    iRuleIresource key{mtdr ? mtdr->decodeRule(r.rule) : -2, r.poolId};
    PdrSet& set = findSet(key);
    // A rule of -3 marks a set just made by findSet(). The stub size is fixed by its first record,
    // so a later change of the setting does not affect this set.
    if (set.iRule == -3) {
        set.iRule = key.iRule;
        set.rsrcId = key.rsrcId;
        set.stubsz = static_cast<UInt32>(migrate_stubsize);
    }

    UInt64 kb = r.kb;
    // Both counts range from 0 to 7 and scale the size from c copies to t. With kb 301, c 2 and t
    // 3, kb_to grows by 301 / 2 * 3 = 450, since dividing first drops the remainder.
    unsigned c = currentDataReplicas(r.flags);
    unsigned t = wantedDataReplicas(r.flags);
    UInt32 stubKb = set.stubsz * c;
    set.npdrs++;
    set.kb_allocated += kb;
    // A record flagged for stub recall counts only its stub copies as the source amount, not its
    // full allocation.
    set.kb_from += (r.flags & PDRF_STUB_RECALL) ? stubKb : kb;
    // Without a current count (a record not of a MIGRATE rule) there is
    // nothing to scale by.
    set.kb_to += (c != t && c != 0) ? (kb / c) * t : kb;
    if (r.flags & illPlacedMask) set.kb_ill += kb;
    if (r.flags & coManagedFlag) {
        set.kb_cmg += kb;
        set.n_cmg++;
    }
    // Counts a stub only while its allocation is no more than the stub copies need: with stubsz 16
    // and c 2, kb 32 counts and 33 does not.
    if ((r.flags & stubInodeFlag) && kb <= stubKb) set.n_rmg++;
}

int PdrPartition::write(WorkFile& f) {
    fcString line;
    // Strings are preceded by their length and "!", so their own characters cannot be taken for
    // separators. A single file "abc" with dc -4 starts as PdrPartition[-4:3!abc:.Sample[ on the
    // line.
    line.appendf("PdrPartition[%d:%d!", dc, name.length());
    if (int rc = f.fputs(line.c_str(), false)) return rc;
    if (int rc = f.fputs(name.c_str(), false)) return rc;
    line = ":";
    // A series with first 0, count 4, step 2 and suffix "x" gives 0[..4*2].1!x: here, while a
    // single file gives only a dot.
    if (numbered)
        line.appendf("%d[..%d*%d].%d!%s:", firstNum, fileCount, step, suffix.length(), suffix.c_str());
    else
        line += ".";
    line.appendf("Sample[%llu:%d:%d:%d:%llu:%.12g:%.12g:%.12g:", static_cast<unsigned long long>(sample.ns), sample.nn,
                 sample.nk, sample.vcd, static_cast<unsigned long long>(sample.w_N), sample.w_sum, sample.w_min,
                 sample.w_max);
    if (int rc = f.fputs(line.c_str(), false)) return rc;
    if (int rc = Sample::write_da(f, sample.values.get(), sample.nv)) return rc;
    // The distinct list always ends in its end mark, made or not.
    sample.distinct[sample.nu] = -INFINITY;
    // The count of nu + 1 takes the end mark along, so distinct needs room for one value beyond
    // those in use.
    if (int rc = Sample::write_da(f, sample.distinct.get(), sample.nu + 1)) return rc;
    line = "]";
    // The number of sets comes before the brace, so it is known before the first set is read.
    line.appendf("%d{", static_cast<int>(sets.size()));
    if (int rc = f.fputs(line.c_str(), false)) return rc;
    for (const auto& entry : sets) {
        const PdrSet& s = entry.second;
        line = "";
        line.appendf("PdrSet[%d:%u:%d:%u:%llu:%llu:%llu:", s.iRule, s.rsrcId, s.dc, s.stubsz,
                     static_cast<unsigned long long>(s.npdrs), static_cast<unsigned long long>(s.n_cmg),
                     static_cast<unsigned long long>(s.n_rmg));
        line.appendf("%llu:%llu:%llu:%llu:%llu]", static_cast<unsigned long long>(s.kb_allocated),
                     static_cast<unsigned long long>(s.kb_from), static_cast<unsigned long long>(s.kb_to),
                     static_cast<unsigned long long>(s.kb_ill), static_cast<unsigned long long>(s.kb_cmg));
        if (int rc = f.fputs(line.c_str(), false)) return rc;
    }
    return f.fputs("}]\n", false);
}

int PdrPartition::write(const char* givenStatName, unsigned tag, bool exitOnError) {
    if (givenStatName) {
        statName = givenStatName;
    } else {
        statName = name;
        statName += ".stat";
        removeStats = true;
    }
    fcString temporary(statName);
    // The tag keeps writers with different tags apart: "p.5.stat" with tag 3 is written as
    // "p.5.stat.tc3".
    temporary.appendf(".tc%u", tag);
    // The temporary file goes at clean-up unless it got its final name. Its
    // name is predictable: an existing file or a link under it is refused.
    WorkFile f(temporary.c_str(), "wx", true, exitOnError);
    int rc = f.errors();
    if (rc == 0) rc = write(f);
    if (rc == 0) rc = f.sync(true);
    // Closed even after a failure, but an earlier code wins over the one from the close.
    int closeRc = f.close();
    if (rc == 0) rc = closeRc;
    // Renamed only after the write, sync and close all gave 0, so a statistics file under its
    // final name is complete. After a failure the automatic removal stays on for the temporary
    // file.
    if (rc == 0) rc = f.rename(statName.c_str());
    if (rc == 0) f.setAutoRemove(false);
    return rc;
}
