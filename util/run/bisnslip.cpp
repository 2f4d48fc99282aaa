// Bucket slips of the bucketed inode scan: the helper's scan of one bucket
// and the master's completion of it.
#include "util/run/bisnslip.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "classes/basic/catmsg.h"
#include "classes/basic/runcodes.h"
#include "classes/basic/runctx.h"
#include "pc/pcrulesexp.h"
#include "util/cand/pdrfilelist.h"
#include "util/cand/pdrmgwriter.h"
#include "util/cand/simplelist.h"
#include "util/run/driver/archrecords.h"
#include "util/run/driver/dravoarch.h"
#include "util/run/runopts.h"
#include "util/run/runsettings.h"
#include "util/run/runutil.h"
#include "util/run/vqbsmaster.h"
#include "util/run/vqbsproto.h"
#include "util/scan/migpolicyinfo.h"
#include "util/workfile.h"

namespace {

CodePlace& protoPlace() {
    static CodePlace cp("BISnProto");
    return cp;
}
CodePlace& cbPlace() {
    static CodePlace cp("BISnSlip:cb");
    return cp;
}

// Joins the results of several steps so that a later success does not hide an error: 0 and 28 give
// 28, in either order.
int larger(int a, int b) { return a > b ? a : b; }

// The first directory that is set wins: useTmpDir, then localTmpDir, then /tmp.
const char* sortTmpDir() {
    if (useTmpDir && *useTmpDir) return useTmpDir;
    return localTmpDir.isEmpty() ? "/tmp" : localTmpDir.c_str();
}

}  // namespace

// ---- file names ----

BucketFileNames BucketFileNames::ofRun() {
    BucketFileNames n;
    n.pil = pilPrefix;
    n.pilMerr = pilmerrPrefix;
    n.ptm = ptmPrefix;
    n.pwl = pwlPrefix;
    return n;
}

// Returned without the "*", because iscan_bucket quotes this text for the shell; a star inside the
// quotes would no longer be expanded.
fcString BucketFileNames::pattern(unsigned k) const {
    fcString s;
    fab_pilname(s, pil.c_str(), 0, k, 0xffffffffu, nullptr);
    s += '.';
    return s;
}

fcString BucketFileNames::errFile(unsigned k) const {
    fcString s;
    return fab_pilname(s, pilMerr.c_str(), 0, k, 0xffffffffu, nullptr);
}

// The helper's index is part of the name, so two helpers trying the same bucket do not write into
// one file.
fcString BucketFileNames::temp(unsigned k, unsigned helper) const {
    fcString s;
    return fab_pilname(s, ptm.c_str(), 0, k, helper, nullptr);
}

// The name does not depend on the helper: whichever try succeeds puts its list here, where the
// final sort expects it.
fcString BucketFileNames::list(unsigned k) const {
    fcString s;
    return fab_pilname(s, pwl.c_str(), 0, k, 0xffffffffu, nullptr);
}

// ---- the protocol object ----

BISnSlip* BISnProto::m_bisnSlipProto = nullptr;

// The static initialiser runs once even when several threads arrive together.
BISnSlip& BISnProto::slipProto() {
    // Made once, never destroyed: helpers make slips from it to the end.
    static BISnSlip* p = [] {
        // m_bisnSlipProto is still null while this constructor runs, so the prototype starts
        // without a protocol object. Slips made later with a null pointer take whatever protocol
        // object the prototype then holds.
        BISnSlip* s = new BISnSlip(nullptr);
        m_bisnSlipProto = s;
        return s;
    }();
    return *p;
}

void BISnProto::registr(VQBSFactoryRegistrar& reg) { reg.registr("BISnProto", &slipProto()); }

// A helper index of -1 and an id of 0xFFFFFFFF both mean "not set". Without a visitor the rule
// count is 0 until the owner sets it.
BISnProto::BISnProto(MigPolicyMTDR* v)
    : CondyThing("CT"), completed(0), connection(nullptr), visitor(v), totals(0xFFFFFFFFu),
      ruleCount(v ? v->nRules : 0), names(BucketFileNames::ofRun()), helperIndex(-1), failedBuckets(0),
      poster(nullptr) {}

BISnProto::~BISnProto() = default;

void BISnProto::set_connection(VQBSProtoReader* c) { connection = c; }

void BISnProto::set_helper_index(int index) { helperIndex = index; }

UInt32 BISnProto::stat_id() const {
    // The connection's index once its service has set it.
    int i = connection && connection->pr_helperIndex >= 0 ? connection->pr_helperIndex : helperIndex;
    return i < 0 ? 0xFFFFFFFFu : static_cast<UInt32>(i);
}

void BISnProto::set_poster(VQBSMasterState* state) { poster = state; }

// 0 means the slip was handed over, even when post_bs reports an error, which goes only to the
// debug stream. 22 means there is no poster and the slip still belongs to the caller; callback
// relies on this difference to decide whether it may still use the slip.
int BISnProto::post_again(ThreadThing& thread, VQBSlip* slip) {
    if (!poster) return 22;
    // Read before posting: once posted the slip may be answered and freed.
    const UInt64 bucket = slip->bs_bucket;
    int rc = poster->post_bs(thread, slip);
    if (rc && debugg)
        fprintf(sidbug, "~ BISnSLip: bucket %llu posted with error %d\n", static_cast<unsigned long long>(bucket),
                rc);
    return 0;
}

unsigned BISnProto::failed_buckets() {
    lock(protoPlace(), nullptr);
    unsigned n = failedBuckets;
    unlock(protoPlace(), nullptr);
    return n;
}

// One try at a bucket: build the sort command, open the output, feed the sorted records through
// the visitor copy, close the output, then fill the slip's statistics. Errors are carried along in
// rc instead of returned at once, so that an opened output is closed and the clone's borrowed
// pointers are cleared.
int BISnProto::iscan_bucket(ThreadThing& thread, BISnSlip& slip, VQBSpolicyClone* clone) {
    if (slip.bs_bucket == 0) return 0;
    if (!clone) return 22;
    if (int e = clone->errors()) return e;
    // Bucket 1 has file number 0. Bucket 0 returned above, so this cannot wrap around.
    const unsigned k = static_cast<unsigned>(slip.bs_bucket - 1);
    const UInt32 h = stat_id();

    // The sort of every agent's list of this bucket. Only the final "*" is
    // left to the shell; the options were checked when they were read and
    // are checked again here because they go into the line unquoted.
    fcString files;
    // Quoted before the star is added, so blanks or shell characters in the prefix keep their
    // plain meaning.
    pcRulesExp::appendShellQuoted(files, names.pattern(k).c_str());
    files += '*';
    const fcString errFile = names.errFile(k);
    const char* opts = sort_wghtd_opts.c_str();
    if (!sortOptsAllowed(opts)) {
        if (debugg) fprintf(sidbug, "~ BISnSLip: sort options dropped: %s\n", opts);
        opts = nullptr;
    } else if (!*opts) {
        opts = nullptr;
    }
    fcString line;
    merge_files_str(line, sort_cmd.c_str(), files.c_str(), sortTmpDir(), opts, errFile.c_str(), nullptr, false, true);

    // The output of the visitor copy.
    const fcString temp = names.temp(k, h);
    const fcString list = names.list(k);
    int rc = 0;
    DravoArchive* arch = nullptr;
    std::unique_ptr<ArchiveRecords> records;
    std::unique_ptr<PDRWriterAB> writer;
    std::unique_ptr<MigPolicyInfo> info;
    // Says that an output is open. The sort is not started without it, whatever the reason.
    bool ready = false;
    // There are three outputs: an archive, the final list written directly (fastChoice), or a
    // temporary list that is renamed at the end.
    if (xArchiving) {
        arch = runArchiveMaker ? runArchiveMaker() : nullptr;
        if (!arch) {
            rc = 2;
        } else {
            rc = archiveResult("openArch", arch->open(runModuleItems, k, clone->root(), clone, siderr,
                                                      clone->evalTime,
                                                      sharedTmpDir.isEmpty() ? nullptr : sharedTmpDir.c_str()));
            if (rc == 0) {
                records.reset(new ArchiveRecords(*arch));
                // The clone only borrows this pointer. It outlives this call as the thread's
                // resource, so the pointer is cleared again before records is destroyed.
                clone->archWriter = records.get();
                ready = true;
            }
        }
    } else if (fastChoice != 0) {
        info.reset(new MigPolicyInfo(*clone, useFSname.c_str()));
        // This writer goes straight to the final name, so no rename follows for it.
        auto* mg = new PDRmgWriter(list.c_str(), escbadsubSort, false, false, false, clone->root(), "w", info.get(),
                                   h);
        std::vector<unsigned> classes;
        info->classList(classes);
        // The classes are added before the writer is given to the clone, so they are known before
        // the first candidate is written.
        mg->addClasses(classes);
        writer.reset(mg);
    } else {
        writer.reset(new PDRFileListWriter(clone->root(), temp.c_str(), escbadsubSort, false, false, "w", false));
    }
    if (writer) {
        auto* wf = dynamic_cast<WorkFile*>(writer.get());
        // The constructor cannot return an error, so a failed open shows only here.
        rc = wf ? wf->errors() : 0;
        ready = rc == 0;
        clone->writer = writer.get();
    }

    // The sort starts only when there is somewhere to write: a reader closed
    // unread would fail the sort with a broken pipe.
    clone->clear_bucket_counts();
    // Stays 0 when nothing is opened or read, so the statistics of such a try report no records.
    UInt64 read = 0;
    if (ready) {
        SimpFileListReader reader(line.c_str(), escbadsubSort, false, true);
        if (!reader.stream()) {
            // A missing stream without an error code still has to count as a failure, hence EIO.
            rc = reader.errors() ? reader.errors() : EIO;
        } else {
            // With iScanByNumber the visitor is also given the bucket's number and the bucket
            // count, taken as at least 1; otherwise the reader alone drives the scan.
            rc = iScanByNumber ? clone->inodeScanVisit(thread, k,
                                                       static_cast<unsigned>(iscanMBuckets > 0 ? iscanMBuckets : 1),
                                                       &reader)
                               : clone->inodeScanVisit(thread, reader);
            read = reader.stat_value();
            // Closed after a failed scan too. The close may bring an error the reading did not
            // show, and then the try has failed even though the scan returned 0.
            rc = larger(rc, reader.close());
        }
    }
    if (rc != 0) {
        set_warn(rc);
        fcString text;
        // The error file is read for any failure up to this point, but the message appears only
        // when the file has text in it.
        if (read_small_text(errFile.c_str(), text) && !text.isEmpty())
            fprintf(siderr, CATMSG(27, 379), line.c_str(), text.c_str());
    }

    UInt64 written = 0;
    if (xArchiving) {
        if (arch) {
            clone->archWriter = nullptr;
            // The archive is told the result so far, and an error from closing it fails the try as
            // well.
            rc = larger(rc, archiveResult("closeArch", arch->close(rc)));
            UInt64 scanned = 0;
            arch->counts(&written, &scanned);
            if (rc == 0) {
                // The bucket's mark for the final step.
                WorkFile mark(list.c_str(), "w", false, false);
                // The mark is made only when scan and close both succeeded. If it cannot be
                // written, the bucket has failed and will be tried again.
                rc = mark.errors();
                if (rc == 0) rc = mark.close();
            }
            arch->reset();
        }
    } else if (writer) {
        // Both steps run even if the first fails, and the larger code is kept: sync 0 and close 28
        // (ENOSPC on Linux) give 28.
        int s = writer->sync();
        int c = writer->close();
        rc = larger(rc, larger(s, c));
        // Read before the writer is destroyed below.
        written = writer->get_count_writes();
        // The list gets its final name only after everything was written and closed without error,
        // so a half-written list never appears there. A failed try leaves its temporary file,
        // which do_buckets removes by its prefix.
        if (fastChoice == 0 && rc == 0 && ::rename(temp.c_str(), list.c_str()) != 0) rc = errno ? errno : EIO;
        clone->writer = nullptr;
        // Destroyed here and not at the end of the function: info is declared after writer, so it
        // would go first, while the writer was given a pointer to it.
        writer.reset();
    }

    // The bucket's statistics, and the helper's running totals after it.
    slip.bucketStat.id = h;
    // Filled in for a failed try too. The counts cover this bucket alone, because the clone's
    // counters were cleared before the scan.
    slip.bucketStat.buckets = 1;
    slip.bucketStat.flrs = read;
    slip.bucketStat.pdrs = written;
    slip.bucketStat.noRule = clone->noRule;
    slip.bucketStat.errors = clone->skipped;
    totals.stat_bump(slip.bucketStat);
    // helperStat carries the helper's running sum, bucketStat only this bucket. After buckets of
    // 100 and 50 records on a single thread, the second slip reports 50 and 150.
    slip.helperStat.copy_counts(totals);
    slip.helperStat.id = h;
    // Starts from zeros each time, so a slip that is tried again does not keep the hits of its
    // earlier try.
    slip.ruleHits.assign(static_cast<size_t>(clone->nRules > 0 ? clone->nRules : 0), RuleHits());
    for (int i = 0; i < clone->nRules; i++) {
        slip.ruleHits[i].hits = clone->stats[i].hits;
        slip.ruleHits[i].kbHit = clone->stats[i].kbHit;
    }
    return rc;
}

// Called once for each bucket, after its last try, so the bucket totals and hits of retried tries
// are not added. The empty list is made before the count is raised: as soon as the count reaches
// M, do_buckets may return and the lists be used.
void BISnProto::complete(ThreadThing& thread, BISnSlip& slip, bool failedForGood) {
    if (failedForGood) {
        // The final merge runs over every bucket's list: a bucket that failed
        // for good leaves an empty one. Made exclusively; one that is there
        // already stays.
        const fcString list = names.list(static_cast<unsigned>(slip.bs_bucket - 1));
        int fd = ::open(list.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
        } else if (errno != EEXIST) {
            // Saved before printing, which may change errno.
            int e = errno;
            fprintf(siderr, CATMSG(27, 312), list.c_str(), strerror(e));
            set_warn(e);
        }
    }
    lock(cbPlace(), &thread);
    completed++;
    if (failedForGood) failedBuckets++;
    totals.stat_bump(slip.bucketStat);
    // Grows to the longest vector seen and never shrinks, so sums already collected stay when a
    // shorter one arrives.
    if (hits.size() < slip.ruleHits.size()) hits.resize(slip.ruleHits.size());
    for (size_t i = 0; i < slip.ruleHits.size(); i++) {
        hits[i].hits += slip.ruleHits[i].hits;
        hits[i].kbHit += slip.ruleHits[i].kbHit;
    }
    // A helper's running totals only grow; its worker threads' reports may
    // arrive out of that order, so an older record does not replace a newer.
    std::unique_ptr<BISStat>& entry = perHelper[slip.helperStat.id];
    // A helper's entry is made at its first report. If the entry shows 7 buckets and a report with
    // 5 arrives late, the 5 is dropped.
    if (!entry) entry.reset(new BISStat(slip.helperStat.id));
    if (slip.helperStat.buckets >= entry->buckets) entry->copy_counts(slip.helperStat);
    // Signalled with the lock still held; a failure is printed only after the unlock, so the
    // output does not delay other callbacks.
    int rc = signal(cbPlace(), &thread);
    unlock(cbPlace(), &thread);
    if (rc) fprintf(siderr, CATMSG(27, 179), strerror(rc));
}

// Sums the helpers' own totals, which also count tries that failed. A bucket that needed two tries
// can count as 2 here, while the master's totals count it once.
void BISnProto::dump_stats(FILE* f) {
    lock(protoPlace(), nullptr);
    BISStat sum(0xFFFFFFFFu);
    auto line = [f](const char* prefix, BISStat& s) {
        fprintf(f, "%sid:%u buckets:%llu FLRs:%llu PDRs:%llu NoAppRules:%llu errors:%llu\n", prefix,
                static_cast<unsigned>(s.id), static_cast<unsigned long long>(s.buckets),
                static_cast<unsigned long long>(s.flrs), static_cast<unsigned long long>(s.pdrs),
                static_cast<unsigned long long>(s.noRule), static_cast<unsigned long long>(s.errors));
    };
    for (auto& e : perHelper) {
        line("~ ", *e.second);
        sum.stat_bump(*e.second);
    }
    line("~  Totals:: ", sum);
    unlock(protoPlace(), nullptr);
}

// ---- the slip ----

BISnSlip::BISnSlip(BISnProto* p) : tries(0), proto(p ? p : (BISnProto::m_bisnSlipProto ? BISnProto::m_bisnSlipProto->proto : nullptr)) {
    // The same name under which registr enters the prototype.
    set_name("BISnProto");
    // Not 0, so a slip that comes back without having been run is treated by callback as failed.
    bs_rc = -1;
    bs_repost = 1;
    UInt32 id = proto ? proto->stat_id() : 0xFFFFFFFFu;
    bucketStat.id = id;
    helperStat.id = id;
}

BISnSlip::~BISnSlip() = default;

// Passes on its own protocol object, so a helper's slips share one set of totals and one visitor.
VQBSlip* BISnSlip::newVQBSlip() { return new BISnSlip(proto); }

// The bucket slip adds no parameters of its own to a request. This and read_req_parms must stay
// matched, or the two ends would lose their place in the stream.
int BISnSlip::write_req_parms(WorkFile&) { return 0; }

int BISnSlip::read_req_parms(WorkFile&) { return 0; }

int BISnSlip::write_result(WorkFile& file) {
    int n = write_bucket_result(file.stream(), bucketStat, helperStat, ruleHits);
    // The result was written to the underlying stream directly, so the WorkFile has to be told
    // that there is output waiting.
    if (n >= 0) file.setDirty();
    return n;
}

int BISnSlip::read_result(WorkFile& file) {
    // The rule count limits how long a hit vector is accepted; without a protocol object the limit
    // is 0.
    return read_bucket_result(file, bucketStat, helperStat, ruleHits, proto ? proto->ruleCount : 0);
}

// Runs one try on a worker thread. resource belongs to that thread and comes back with the next
// slip, so the visitor copy is built once and used for many buckets.
void BISnSlip::execute(ThreadThing& thread, VQBSthreadResource*& resource) {
    if (debugv) fprintf(sidbug, "~ BISnSLip:execute(%lld)\n", static_cast<long long>(bs_bucket));
    if (!proto || !proto->visitor) {
        bs_rc = 22;
        return;
    }
    VQBSpolicyClone* clone = nullptr;
    // The type name is compared before the cast, because the resource may have been left by a
    // different kind of slip.
    if (resource && strcmp(resource->resourceType(), "VQBSpolicyClone") == 0) {
        clone = static_cast<VQBSpolicyClone*>(resource);
        // A copy of another visitor (an earlier phase's) is not reused.
        if (clone->source != proto->visitor) clone = nullptr;
    }
    if (!clone) {
        if (debugv) fprintf(sidbug, "~ new VQBSpolicyClone bucknum=%lld\n", static_cast<long long>(bs_bucket));
        delete resource;
        // Cleared before the new copy is made, so that the thread never holds a pointer to the
        // deleted one, even if the construction throws.
        resource = nullptr;
        clone = new VQBSpolicyClone(*proto->visitor);
        resource = clone;
    }
    bs_rc = proto->iscan_bucket(thread, *this, clone);
}

// Ends in one of two ways: the slip is posted again and belongs to the dispatch, or the bucket is
// completed and the slip deletes itself.
int BISnSlip::callback(ThreadThing& thread) {
    BISnProto* p = proto;
    if (!p) {
        delete this;
        return 0;
    }
    bool failedForGood = false;
    if (bs_rc != 0) {
        // Failures 1 and 2 lead to another try, the third ends the bucket. A bucket is thus run at
        // most three times.
        tries++;
        if (debugg)
            fprintf(sidbug, "~ BISnSLip:cb(%lld) bc=%d retry=%d\n", static_cast<long long>(bs_bucket), bs_rc, tries);
        if (tries < 3) {
            set_warn2(bs_rc);
            // The same bucket again, to the next idle request. Once taken
            // the slip is the dispatch's: it is not touched after.
            if (p->post_again(thread, this) == 0) return 0;
            // Not taken: it is failed for good here.
        }
        set_warn(bs_rc);
        fprintf(siderr, CATMSG(27, 464), bs_rc, static_cast<long long>(bs_bucket));
        impact(IMPACT_ISCAN_POLICY, 1);
        impact(IMPACT_HELPER_NONRECOVERABLE, 1);
        failedForGood = true;
    }
    // complete() still reads the slip's statistics and bucket number, so the deletion has to come
    // after it.
    p->complete(thread, *this, failedForGood);
    delete this;
    return 0;
}

// ---- the per-thread visitor copy ----

VQBSpolicyClone::VQBSpolicyClone(MigPolicyMTDR& v)
    // Only candidates go into a bucket's list: no write-all records, which
    // a helper's own visitor writes for the unbucketed scan.
    : MigPolicyMTDR(v.root(), v.policyText, "-", v.evalTime, v.poolMap, v.dispFlags, nullptr, false, false, false),
      source(&v) {
    // The root's identity is not among the arguments of the base constructor, so it is copied by
    // hand.
    rootDev = v.rootDev;
    rootIno = v.rootIno;
    rootGen = v.rootGen;
}

VQBSpolicyClone::~VQBSpolicyClone() = default;

// execute compares this text exactly. If the two differed, each bucket would build a new copy.
const char* VQBSpolicyClone::resourceType() const { return "VQBSpolicyClone"; }

// Needed before each bucket because the copy is reused. Without it a slip would report the hits of
// earlier buckets again, and the master, which adds up all slips, would count them more than once.
void VQBSpolicyClone::clear_bucket_counts() {
    for (int i = 0; i < nRules; i++) {
        stats[i].hits = 0;
        stats[i].kbHit = 0;
    }
    noRule = 0;
    skipped = 0;
}
