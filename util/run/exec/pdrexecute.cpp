// Execution of chosen candidates on local threads.
#include "util/run/exec/pdrexecute.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <memory>

#include "classes/basic/catmsg.h"
#include "classes/basic/runcodes.h"
#include "classes/basic/runctx.h"
#include "tasking/lockthing_util.h"
#include "util/cand/pdrbrx.h"
#include "util/cand/pdrbunched.h"
#include "util/cand/pdrdisplay.h"
#include "util/cand/pdrexec.h"
#include "util/run/exec/dynarecords.h"
#include "util/run/laundry.h"
#include "util/run/runsettings.h"
#include "util/run/runutil.h"
#include "util/run/xservice.h"
#include "util/scan/inode2dir.h"
#include "util/scan/migpolicy.h"
#include "util/workfile.h"

// Runs the files chosen by a policy in bunches. pdrExecuteListsVec wraps the reader of each list
// in a PDRReaderBRX and calls pdrExecute, which hands the bunches to helpers through the service
// or to a local pdrExecuteMulti group. Each thread of the group builds its own executor and record
// in threadBody and loops in runBunches. The threads share the source, whose lock keeps a bunch
// with one thread and guards errorCount, and the group's own lock, which guards started, total and
// reportedResult.
PdrRecordModule* pdrRecordModule = nullptr;

pdrRequestReport::~pdrRequestReport() = default;
int pdrRequestReport::request(int, int, int, int, int) { return 0; }
PdrRecordModule::~PdrRecordModule() = default;

namespace {
CodePlace& readPlace() {
    static CodePlace cp("pdrExec1");
    return cp;
}
CodePlace& endPlace() {
    static CodePlace cp("pdrExec2");
    return cp;
}
CodePlace& totalPlace() {
    static CodePlace cp("pdrExec3");
    return cp;
}

// On Linux 32 is EPIPE and 104 is ECONNRESET: the requester has gone away, and runBunches ends
// quietly with result 0.
bool connectionGone(int rc) { return rc == 32 || rc == 104; }

time_stamp_t execStamp;
}  // namespace

pdrExecuteMulti::pdrExecuteMulti()
    : fsPath(nullptr),
      filePrefix(nullptr),
      source(nullptr),
      resolver(nullptr),
      immediateMove(false),
      report(nullptr),
      execute(true),
      visitor(nullptr),
      total(0),
      started(0) {}

pdrExecuteMulti::~pdrExecuteMulti() = default;

// Fills in the shared fields before run, because the threads read them as soon as they start, and
// resets the counters so that the same group can run again. The closing request with -1 goes out
// once, after the wait for the threads. The answer is 0 whatever the threads met; their failures
// show in the warning code and in the source's errorCount.
int pdrExecuteMulti::pdrExecute(ThreadThing& thing, MigPolicyMTDR* v, const char* path, const char* prefix,
                                GXRGenShared& src, Inode2DirPathname& paths, bool moveNow, int threads,
                                pdrRequestReport* channel, bool exec) {
    visitor = v;
    fsPath = path;
    filePrefix = prefix;
    source = &src;
    resolver = &paths;
    immediateMove = moveNow;
    report = channel;
    execute = exec;
    total = 0;
    started = 0;
    reportedResult = 0;
    n = threads > 0 ? threads : 1;
    delete[] ids;
    ids = nullptr;
    run();
    wait(thing);
    if (report) report->request(-1, 0, 0, 0, -1);
    if (statThreads) fprintf(sidbug, "~ Group total for threads:\t%llu\n", static_cast<unsigned long long>(total));
    return 0;
}

// Prefers the module's executor, then one that writes to a display when execute is off or
// multiExecTest is set, else the one that acts. A non-null display belongs to the caller, who
// deletes it after the executor that writes through it.
GXRExecutor* pdrExecuteMulti::makeExecutor(ThreadThing& self, GXRExecutor*& display, MigPolicyMTDR*& own) {
    display = nullptr;
    own = nullptr;
    if (pdrRecordModule) return pdrRecordModule->makeExecutor(fsPath, *this);
    if (!execute || multiExecTest) {
        PDRWriterDisplay* d = new PDRWriterDisplay(fsPath, *resolver, stdout, visitor);
        display = d;
        return new PDRWriterTestBunch(fsPath, *resolver, d);
    }
    TACS* ctx = nullptr;
    MigPolicyMTDR* target = visitor;
    if (xReEval && visitor) {
        // A private visitor per thread: evaluation state is not shared.
        own = new MigPolicyMTDR(fsPath, visitor->policyText, "-", visitor->evalTime, visitor->poolMap,
                                visitor->dispFlags, nullptr, false, false, false);
        if (own->errors() == 0) {
            own->rootDev = visitor->rootDev;
            ctx = new TACS(own, self);
            own->inodeScan_setup(*ctx);
            target = own;
        } else {
            delete own;
            own = nullptr;
        }
    }
    // With a context the writer owns the private visitor and the context.
    PDRWriterExecBunchFilelist* w =
        new PDRWriterExecBunchFilelist(fsPath, *resolver, filePrefix, target, ctx, immediateMove);
    // The writer now owns the private visitor, so own is cleared to keep threadBody from deleting
    // it a second time.
    if (ctx) own = nullptr;
    return w;
}

// Takes one bunch per pass until the source ends, a read fails or the requester stops it. The
// source lock is held from a bunch's first read to its last, so another thread cannot take records
// from its middle. It is released before the last record is written, so that bunches can finish
// side by side; writes of earlier records happen under the lock and hold up the other readers.
int pdrExecuteMulti::runBunches(ThreadThing& self, GXRExecutor& executor, GXR& record) {
    int ok = 0, errors = 0, skipped = 0, slot = -1;
    int result = 0;
    bool endedOnRead = false;
    CondyThing* lock = source->cond;
    for (;;) {
        if (report) {
            // Delivers the counts of the bunch just finished and asks for the next, before the
            // source lock is taken, so a slow answer does not hold up the other threads.
            int q = report->request(1, ok, errors, skipped, slot);
            if (q) {
                result = connectionGone(q) ? 0 : q;
                break;
            }
        }
        lock->lock(readPlace(), &self, "read");
        // errorCount is shared, so the previous bunch is added under the source lock and the
        // locals are cleared; what is left when the loop ends is added once after it.
        if (errors + skipped) source->errorCount += static_cast<UInt64>(errors + skipped);
        ok = errors = skipped = 0;
        bool bunchCounted = false;
        int rc = 0;
        if (report) rc = source->readCorr(slot);
        while (rc == 0) {
            rc = source->read(self, record);
            if (rc) break;
            bool last = !record.more_in_bunch();
            if (last) {
                // From here the pass must not touch the source. It leaves the inner loop with rc
                // 0, which tells the code below that the lock is already released.
                lock->unlock(readPlace(), &self);
                lockrec::put(self.state, "Executing_Policy_Decision_on_file");
            }
            int w = executor.write(record);
            if (!executor.error_collection(ok, errors, skipped)) {
                // Without counts from the executor, a failure anywhere in a
                // bunch makes the whole bunch count as failed.
                if (w) {
                    // After two good records a failure gives errors = 0 + 2 + 1 = 3 and ok = 0; a
                    // fourth record that succeeds still raises errors to 4.
                    errors += ok + 1;
                    ok = 0;
                } else if (errors) {
                    errors++;
                } else {
                    ok++;
                }
            }
            if (errors) {
                set_warn(9);
                // One count for the bunch, however many of its records failed
                // and whether a record or the bunch's script failed.
                if (!bunchCounted) impact(IMPACT_BUNCH_ERRORS, 1);
                bunchCounted = true;
            }
            if (skipped) set_warn2(9);
            if (last) break;
        }
        if (rc == 0) continue;
        // The loop ended on a read result, with the source lock held.
        lock->unlock(endPlace(), &self);
        endedOnRead = true;
        // 42 is the normal end of the source and becomes 0.
        result = rc == 42 ? 0 : rc;
        break;
    }
    // Counts remain here only if the end of reading cut a bunch short, since whole bunches were
    // delivered by the request at the top of the loop and then cleared.
    if (endedOnRead && report && ok + errors + skipped > 0) {
        int q = report->request(0, ok, errors, skipped, slot);
        result = connectionGone(q) ? 0 : q;
    }
    lock->lock(endPlace(), &self, "count");
    source->errorCount += static_cast<UInt64>(errors + skipped);
    lock->unlock(endPlace(), &self);
    if (result) {
        set_warn(result);
        // A source that breaks ends every thread with the same result: the
        // group reports it once, not once per thread.
        this->lock(totalPlace(), &self, "reported");
        // A repeat of the last reported code stays silent: threads ending with 5, 5 and 71 in that
        // order give two messages.
        bool first = reportedResult != result;
        reportedResult = result;
        this->unlock(totalPlace(), &self);
        if (first) {
            fprintf(siderr, CATMSG(27, 322), result);
            impact(IMPACT_MANY_PDRS_LOST, 1);
        }
    }
    return result;
}

void* pdrExecuteMulti::threadBody() {
    // No ThreadThing exists yet, because it is built with the number drawn here, so the lock is
    // taken without one. The first thread gets 1.
    lock(totalPlace(), nullptr, "number");
    int number = ++started;
    unlock(totalPlace(), nullptr);
    ThreadThing* self = new ThreadThing("pdrExec", number);
    GXRExecutor* display = nullptr;
    MigPolicyMTDR* own = nullptr;
    std::unique_ptr<GXRExecutor> executor(makeExecutor(*self, display, own));
    std::unique_ptr<GXR> record(pdrRecordModule ? pdrRecordModule->makeRecord() : new PDR());
    UInt64 progress = 0;
    if (executor && record) {
        runBunches(*self, *executor, *record);
        progress = executor->stat_value();
    } else {
        // The module's maker failed (reported by it): this thread executes
        // nothing, and the run ends with the maker's warning code.
        set_warn(12);
    }
    if (statThreads)
        fprintf(sidbug, "~ Thread %s[%u]:\t%llu\n", "class_Threads", static_cast<unsigned>(number),
                static_cast<unsigned long long>(progress));
    lock(totalPlace(), self, "total");
    total += progress;
    unlock(totalPlace(), self);
    // The executor goes before the display it writes through, and self goes last because the
    // executor's context was built on it.
    record.reset();
    executor.reset();
    delete display;
    delete own;
    delete self;
    return nullptr;
}

int pdrExecute(ThreadThing& thing, PDRReaderBRX& brx, XService* service, const char* fsPath, const char* filePrefix,
               MigPolicyMTDR* visitor, Inode2DirPathname& resolver) {
    ThreadThing::printTTs(nullptr, "pdrExecute");  // checks every thread record
    if (timeStamps) time_stamp_msg("pdrExecute begins", &execStamp, "pdrExecute");
    const char* before = lockrec::get(thing.activity);
    lockrec::put(thing.activity, "executing Policy Decision Records");
    if (service) {
        // The helpers pull the bunches through their connections' serving
        // threads; a round ends when the last of them has left it. Losing
        // every helper while waiting ends the run there.
        service->postPDRx(thing, &brx);
        service->wait_until_PDRx_done(thing);
        if (brx.final_rc_advice() != 42) service->settleFailedPhase(thing, "wait_until_PDRx_done");
        // The advice is asked for again, so that a phase which settleFailedPhase brought to 42 is
        // not reported as lost.
        if (brx.final_rc_advice() != 42) {
            set_warn(71);
            fprintf(siderr, "%s", CATMSG(27, 349));
            impact(IMPACT_MANY_PDRS_LOST, 1);
        }
    } else {
        UInt64 readBefore = brx.get_count_reads();
        pdrExecuteMulti group;
        // A run that does not act (test, prepare) only shows what a list
        // would do: prepared lists given with -r change nothing then.
        group.pdrExecute(thing, visitor, fsPath, filePrefix, brx, resolver, moveImm, xThreads, nullptr, act);
        // Only what this round read is added: a read count of 100 before and 350 after adds 250.
        // Failures are not subtracted, as errorCount keeps them apart.
        brx.bump_count_cleared(static_cast<unsigned long>(brx.get_count_reads() - readBefore));
    }
    lockrec::put(thing.activity, before);
    if (timeStamps) time_stamp_msg("pdrExecute done", &execStamp, "pdrExecute");
    return 0;
}

WorkFile* openExecList(const char* path) {
    WorkFile* file = new WorkFile(path, "rf", false, true);
    file->setSpecAndEOR(escbadsubSort);
    file->setExitOnError(false);
    laundry += file;
    return file;
}

// Looks at only the last byte of each list, which must be one of the two record ends: a file of
// 120 bytes is read at offset 119. An empty list passes, and the first bad list ends the check.
int refuseCutLists(const std::vector<fcString>& lists) {
    for (const fcString& name : lists) {
        WorkFile f;
        f.setSpecAndEOR(escbadsubSort);
        if (int e = f.reopen(name.c_str(), "rf", false, false)) return e;
        int fd = fileno(f.stream());
        struct stat st;
        char last = 0;
        if (fstat(fd, &st) != 0 || (st.st_size > 0 && pread(fd, &last, 1, st.st_size - 1) != 1)) {
            // EIO stands in when errno is 0, since a pread that finds no byte sets none.
            int e = errno ? errno : EIO;
            return f.print_error_reading(e);
        }
        if (st.st_size == 0 || last == f.eor() || last == f.altEor()) continue;
        fprintf(siderr, "[E] The list %s ends inside a record (%lld bytes): it was not written whole.\n", name.c_str(),
                static_cast<long long>(st.st_size));
        set_warn(71);
        impact(IMPACT_SERIOUS, 1);
        return 71;
    }
    return 0;
}

// The file's own error comes before the reader's, and reader may be null. Without an error the
// caller goes on; otherwise the run ends here with the code from chk_fatal.
void endOnListError(WorkFile& file, GXRGenerator* reader) {
    int e = file.errors();
    if (e == 0 && reader) e = reader->errors();
    if (e == 0) return;
    int code = chk_fatal(e, true);
    if (debugg) fprintf(sidbug, "~ Exiting on an error of list %s (%d)\n", file.get_filename(), code);
    xsig_exit(code);
}

// Answers 0, or 12 when the reader of a list could not be made; such a list is skipped and the
// rest still run. pdrExecute itself answers 0, so files that failed show in the counts, not in the
// answer.
int pdrExecuteListsVec(const std::vector<fcString>& lists, ThreadThing& thing, XService* service, const char* fsPath,
                       const char* filePrefix, MigPolicyMTDR* visitor, bool verbose, UInt64* processed,
                       UInt64* skippedOrFailed) {
    bool tell = (verbose && (verbflags & 1)) || debugg;
    UInt64 allDone = 0, allFailed = 0;
    int largest = 0;
    Inode2DirPathname resolver;
    for (const fcString& list : lists) {
        if (tell) fprintf(sidout, CATMSG(27, 365), list.c_str());
        // An error on the list ends the run.
        std::unique_ptr<WorkFile> file(openExecList(list.c_str()));
        std::unique_ptr<GXRGenerator> reader(makeExecListReader(*file, visitor, fsPath));
        if (!reader) {
            if (largest < 12) largest = 12;
            continue;
        }
        fcString msg(CATMSG(27, 382));
        msg += list;
        msg += CATMSG(27, 383);
        reader->stat_set_vm(0, msg.c_str());
        setul_stat(reader.get(), false);
        int rc;
        UInt64 cleared, failed;
        {
            PDRReaderBRX brx(*reader, true);
            rc = pdrExecute(thing, brx, service, fsPath, filePrefix, visitor, resolver);
            finul_stat(false);
            // The counts are copied out because brx ends with this block, before the reader it was
            // built on is released.
            cleared = brx.get_count_cleared();
            failed = brx.get_count_errors();
        }
        endOnListError(*file, reader.get());
        if (tell) fprintf(sidout, CATMSG(27, 366), static_cast<unsigned long long>(cleared),
                          static_cast<unsigned long long>(failed), list.c_str());
        reader.reset();
        file.reset();
        allDone += cleared;
        allFailed += failed;
        if (rc > largest) largest = rc;
    }
    // The grand total does not depend on verbose, unlike the lines for each list.
    if (verbflags & 1)
        fprintf(sidout, CATMSG(27, 289), static_cast<unsigned long long>(allDone),
                static_cast<unsigned long long>(allFailed));
    // Adds to the caller's totals, so they must be initialised beforehand; a null pointer skips
    // that total.
    if (processed) *processed += allDone;
    if (skippedOrFailed) *skippedOrFailed += allFailed;
    return largest;
}
