// The phases of a one-node run: the execution of prepared lists, or the
// directory walk, the inode-list sort, the inode scan with rule evaluation,
// the candidate sort, the exact choice and the execution of the choice.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "classes/basic/catmsg.h"
#include "classes/basic/runcodes.h"
#include "classes/basic/runctx.h"
#include "classes/basic/trace.h"
#include "pc/pcrulesexp.h"
#include "tasking/lockthing.h"
#include "tasking/lockthing_util.h"
#include "util/cand/acpdrscan.h"
#include "util/cand/pdrpartition.h"
#include "util/cand/splitbw.h"
#include "util/scan/migpolicyinfo.h"
#include "util/stringvctrseq.h"
#include "util/cand/grppool.h"
#include "util/cand/parmergesort.h"
#include "util/cand/pathnameseq.h"
#include "util/cand/pdrbrx.h"
#include "util/cand/pdrbunched.h"
#include "util/cand/pdrdisplay.h"
#include "util/cand/pdrfilelist.h"
#include "util/cand/pdrscan.h"
#include "util/cand/simplelist.h"
#include "util/run/driver/archrecords.h"
#include "util/run/driver/dravoarch.h"
#include "util/run/driver/rundriver.h"
#include "util/run/driver/runservice.h"
#include "util/run/bismaster.h"
#include "util/run/dirscanmaster.h"
#include "util/run/exec/dynarecords.h"
#include "util/run/exec/pdrexecute.h"
#include "util/run/laundry.h"
#include "util/run/runopts.h"
#include "util/run/runsettings.h"
#include "util/run/runutil.h"
#include "util/run/statcounter.h"
#include "util/run/xservice.h"
#include "util/scan/dirscan.h"
#include "util/scan/inode2dir.h"
#include "util/scan/listmtdr.h"
#include "util/scan/migpolicy.h"
#include "util/scan/mtdr.h"

DravoArchive* (*runArchiveMaker)() = nullptr;
char** runModuleItems = nullptr;

int archiveResult(const char* what, int result) {
    if (result == 0) return 0;
    int e = errno;
    if (debugg) fprintf(sidbug, "~ %s error %d %d\n", what, result, e);
    if (result < 0) result = e ? e : 22;
    chk_fatal(result, false);
    set_warn(result);
    return result;
}

namespace {

constexpr UInt32 kTraceEnd = 812674052;

const char* sharedDirOrNull() { return sharedTmpDir.isEmpty() ? nullptr : sharedTmpDir.c_str(); }

// The local inode scan of archive mode: a fresh archive object opened on
// bucket 0 takes the visitor's records; the phase result is the larger of
// the scan's and the close's.
int archiveScan(RunSetup& run, SimpFileListReader& reader) {
    DravoArchive* arch = runArchiveMaker ? runArchiveMaker() : nullptr;
    if (!arch) return 2;
    int rc = archiveResult("openArch", arch->open(runModuleItems, 0, run.path.c_str(), run.policy, siderr,
                                                 run.evalTime, sharedDirOrNull()));
    if (rc) return rc;
    ArchiveRecords records(*arch);
    run.policy->archWriter = &records;
    rc = iScanByNumber ? run.visitor->inodeScanVisit(*run.mainThread, 0, 1, &reader)
                       : run.visitor->inodeScanVisit(*run.mainThread, reader);
    run.policy->archWriter = nullptr;
    int closeRc = archiveResult("closeArch", arch->close(rc));
    if (verbflags & 1) {
        UInt64 written = 0, scanned = 0;
        arch->counts(&written, &scanned);
        fprintf(siderr, CATMSG(27, 378), static_cast<unsigned long long>(reader.stat_value() + scanned),
                static_cast<unsigned long long>(written), static_cast<unsigned long long>(run.policy->noRule),
                static_cast<unsigned long long>(run.policy->errors()));
    }
    arch->reset();
    return rc > closeRc ? rc : closeRc;
}

time_stamp_t& phaseStamp() {
    static time_stamp_t s;
    return s;
}

void stamp(const char* text, const char* tag) {
    if (timeStamps) time_stamp_msg(text, &phaseStamp(), tag);
}

// A long phase: its code place and activity on the main thread record
// while it runs, and the pause or thread check before it.
class PhaseMark {
public:
    PhaseMark(ThreadThing& t, const char* place, const char* activity, const char* label)
        : thing(t), before(lockrec::get(t.activity)) {
        if (label) {
            if (phasePause)
                dbgPause(label);
            else
                ThreadThing::checkhdr(label);
        }
        (void)place;
        if (activity) lockrec::put(thing.activity, activity);
    }
    ~PhaseMark() { lockrec::put(thing.activity, before); }

private:
    ThreadThing& thing;
    const char* before;
};

// One list opened for execution: the work file (an error ends the run
// once the execution has stopped), its bunching reader and the shared-bunch
// reader over it.
struct ExecList {
    std::unique_ptr<WorkFile> file;
    std::unique_ptr<GXRGenerator> reader;
    std::unique_ptr<PDRReaderBRX> brx;
    // reader and brx stay null when the module's reader maker fails.
    ExecList(const char* path, MigPolicyMTDR* visitor, const char* fsPath) {
        file.reset(openExecList(path));
        reader.reset(makeExecListReader(*file, visitor, fsPath));
        if (reader) brx.reset(new PDRReaderBRX(*reader, true));
    }
};

// -r with -q: every list through one round-robin reader.
int executeRoundRobin(RunSetup& run) {
    if (verbflags & 1) fputs(CATMSG(27, 367), sidout);
    PDRReaderMMX rr;
    std::vector<std::unique_ptr<ExecList>> lists;
    for (const fcString& name : run.lists) {
        if (verbflags & 1) fprintf(sidout, CATMSG(27, 365), name.c_str());
        lists.emplace_back(new ExecList(name.c_str(), run.policy, run.path.c_str()));
        if (!lists.back()->brx) return 12;
        rr.append(lists.back()->brx.get());
    }
    rr.stat_set_vm(0, CATMSG(27, 384));
    setul_stat(&rr, false);
    Inode2DirPathname noPaths;
    int rc = pdrExecute(*run.mainThread, rr, run.service, run.path.c_str(), ixPrefix.c_str(), run.policy, noPaths);
    finul_stat(false);
    for (auto& list : lists) endOnListError(*list->file, list->reader.get());
    if (verbflags & 1)
        fprintf(sidout, CATMSG(27, 368), static_cast<unsigned long long>(rr.get_count_cleared()),
                static_cast<unsigned long long>(rr.get_count_errors()));
    return rc;
}

int executeLists(RunSetup& run) {
    // With -r and -l the module's record factory reads and executes them.
    if (!dynaSpec.isEmpty() && dyna_use_record_module()) return 22;
    if (int rc = refuseCutLists(run.lists)) return rc;
    if (execRoundRobin && !run.lists.empty()) return executeRoundRobin(run);
    return pdrExecuteListsVec(run.lists, *run.mainThread, run.service, run.path.c_str(), ixPrefix.c_str(), run.policy,
                              true);
}

// The sort of a list file in place; 0, or its code after 27/319.
int sortList(const char* file, const char* opts) {
    const char* tmp = localTmpDir.isEmpty() ? "/tmp" : localTmpDir.c_str();
    int rc = sort_file(file, sort_cmd.c_str(), opts, tmp);
    if (rc) {
        fprintf(siderr, CATMSG(27, 319), rc, file, sort_cmd.c_str(), opts, tmp);
        impact(IMPACT_DIRSCAN, 1);
        set_warn(rc);
    }
    return rc;
}

// The local directory walk into the sorted inode-name list.
int walkToInodeList(RunSetup& run) {
    std::unique_ptr<SimpFileListMTDR> lister(new SimpFileListMTDR(
        run.path.c_str(), inodelistName.c_str(), "w", !keepWorkFiles && !reuseInodeList, true, nThreads > 1));
    laundry += lister.get();
    if (int e = lister->WorkFile::errors()) return e;
    lister->stat_set_vm(0, CATMSG(27, 380));
    lister->rootDev = run.device;
    lister->pathList = inputPathlist.isEmpty() ? nullptr : inputPathlist.c_str();
    setul_stat(lister.get(), false);
    int rc;
    {
        PhaseMark m(*run.mainThread, "dirInodeWalk", "reading directories", nullptr);
        stamp("dirInodeWalk begins", "dirInodeWalk");
        DirScan ds;
        rc = ds.dirInodeWalk(*run.mainThread, lister.get());
        if (rc == 42) rc = 0;
        int c = lister->close(rc);
        if (!rc) rc = c;
        stamp("dirInodeWalk done", "dirInodeWalk");
    }
    finul_stat(false);
    if (verbflags & 1) {
        fflush(sidout);
        lister->count_printf(sidout, "Directories", false);
    }
    if (rc) {
        fprintf(siderr, CATMSG(27, 303), rc);
        impact(IMPACT_DIRSCAN, 1);
        set_warn(rc);
        return rc;
    }
    simpStatCounter.stat_set_vm(lister->stat_value(), CATMSG(27, 381));
    setul_stat(&simpStatCounter, false);
    {
        PhaseMark m(*run.mainThread, "inodeSort", "sorting inode list", "inode sort");
        stamp("inode sort begins", "inodeSort");
        rc = sortList(inodelistName.c_str(), "");
    }
    finul_stat(false);
    // The sorted list is the scan's input; it goes with the run's work files.
    if (!reuseInodeList) registerRemoveAtExit(inodelistName.c_str());
    lister->setAutoRemove(false);
    return rc;
}

// With helpers: the inode scan posted with the list reader and the
// candidate writer, and waited for. An incomplete phase records warning 71
// and marks the run, whose choice then is not executed.
int offloadInodeScan(RunSetup& run, SimpFileListReader& reader) {
    if (debugNum & 0x80) fputs("~ offload inodescan...\n", sidbug);
    PhaseMark m(*run.mainThread, "inodeScanM", "scanning inodes and evaluating policy rules", "inodeScan");
    stamp("inodeScan begins", "inodeScan");
    setul_stat(&reader, false);
    run.service->postIscan(*run.mainThread, &reader, run.candWriter);
    bool complete = run.service->wait_until_Iscan_done(*run.mainThread);
    // Records served to a helper that was lost are not scanned again.
    if (auto* rs = dynamic_cast<RunXService*>(run.service)) complete = complete && !rs->inodeScanLost(*run.mainThread);
    if (!complete) run.service->settleFailedPhase(*run.mainThread, "wait_until_Iscan_done");
    if (!complete) {
        set_warn(71);
        fputs(CATMSG(27, 348), siderr);
        impact(IMPACT_MANY_PDRS_LOST, 1);
        run.scanIncomplete = true;
    }
    finul_stat(false);
    stamp("inodeScan done", "inodeScan");
    return 0;
}

// The inode scan over the list reader (steps 6 to 12).
int inodeScan(RunSetup& run, SimpFileListReader& reader) {
    reader.stat_set_vm(0, CATMSG(27, 386));
    if (run.service) return offloadInodeScan(run, reader);
    int rc;
    DravoArchive* master = nullptr;
    if (xArchiving && run.policy) {
        // The master's archive object: begin before the scan, finish after it.
        master = runArchiveMaker ? runArchiveMaker() : nullptr;
        if (master)
            archiveResult("beginArch", master->begin(runModuleItems, static_cast<unsigned>(iscanMBuckets),
                                                     run.path.c_str(), run.policy, siderr, run.evalTime,
                                                     sharedDirOrNull()));
    }
    {
        PhaseMark m(*run.mainThread, "inodeScanM", "scanning inodes and evaluating policy rules", "inodeScan");
        stamp("inodeScan begins", "inodeScan");
        setul_stat(&reader, false);
        if (xArchiving && run.policy) {
            rc = archiveScan(run, reader);
        } else if (iScanByNumber) {
            rc = run.visitor->inodeScanVisit(*run.mainThread, 0, 1, &reader);
        } else {
            rc = run.visitor->inodeScanVisit(*run.mainThread, reader);
        }
        if (verbflags & 1) {
            fflush(sidout);
            run.visitor->count_printf(sidout, "Inodes", false);
        }
        finul_stat(false);
        stamp("inodeScan done", "inodeScan");
    }
    if (master) archiveResult("finishArch", master->finish());
    return rc;
}

// A run with helpers and a shared directory, walking itself: the walk and
// the inode scan are spread over every node, bucket by bucket.
bool bucketedRun(const RunSetup& run) {
    return run.service && !sharedTmpDir.isEmpty() && !run.haveInputList && !dbOnePass && run.policy;
}

// The distributed walk into the per-bucket path lists; the walk's queue
// logs go afterwards unless the work files are kept.
int bucketedWalk(RunSetup& run) {
    int rc;
    {
        PhaseMark m(*run.mainThread, "dirInodeWalk", "reading directories", nullptr);
        stamp("dirInodeWalk begins", "dirInodeWalk");
        // The walk's master stays posted to the work service, whose serving
        // threads may look at it until the run ends: it is never freed.
        DirScan* ds = new DirScan;
        rc = ds->dirWalkMaster(*run.mainThread, run.service, static_cast<unsigned>(getpid()), 0, run.visitor,
                               nullptr);
        if (rc == 42) rc = 0;
        stamp("dirInodeWalk done", "dirInodeWalk");
    }
    if (rc) {
        fprintf(siderr, CATMSG(27, 303), rc);
        impact(IMPACT_DIRSCAN, 1);
        set_warn(rc);
        return rc;
    }
    if (!keepWorkFiles && usePRQname) BISMaster::remove_files(usePRQname);
    return 0;
}

// The bucketed inode scan on the helpers: one bucket slip per bucket, the
// rule hits and statistics into the visitor, the path lists removed.
int bucketedScan(RunSetup& run, BISMaster& bis) {
    ThreadThing& self = *run.mainThread;
    if (debugNum & 0x80) fputs("~ offload inodescan...\n", sidbug);
    int rc;
    {
        PhaseMark m(self, "inodeScanM", "scanning inodes and evaluating policy rules", "inodeScan");
        stamp("inodeScan begins", "inodeScan");
        bis.stat_set_vm(0, CATMSG(27, 385));
        setul_stat(&bis, false);
        run.service->postBIScan(self, &bis);
        rc = bis.do_buckets(self, nullptr, static_cast<unsigned>(iscanMBuckets));
        bool complete = run.service->wait_until_Iscan_done(self);
        if (!complete) {
            set_warn(71);
            fputs(CATMSG(27, 348), siderr);
            impact(IMPACT_MANY_PDRS_LOST, 1);
        }
        // A bucket that failed for good leaves the choice short of its files.
        if (!complete || bis.scan_incomplete()) run.scanIncomplete = true;
        finul_stat(false);
        bis.report_phase(*run.policy);
        stamp("inodeScan done", "inodeScan");
    }
    if (!keepWorkFiles && usePILname) {
        int d = BISMaster::remove_files(usePILname);
        if (!rc) rc = d;
        // The buckets' sort error files, read already by the failed tries.
        BISMaster::remove_files(pilmerrPrefix.c_str());
    }
    return rc;
}

// The name of bucket k's candidate list in the shared directory.
fcString bucketListName(unsigned k) {
    fcString name(pwlPrefix);
    char num[16];
    snprintf(num, sizeof num, "%u", k);
    name += num;
    return name;
}

// Buckets mode of a bucketed run: every bucket's list under the file-list
// prefix, "bckt" and its bucket number.
int renameBucketLists(unsigned M) {
    for (unsigned k = 0; k < M; k++) {
        fcString to(filelistPrefix);
        append_slash_or_dot(to);
        char num[24];
        snprintf(num, sizeof num, "bckt.%u", k);
        to += num;
        if (int rc = mv_file(bucketListName(k).c_str(), to.c_str(), mvCmd.c_str())) return rc;
    }
    return 0;
}

// The slip master of the choice phase, posted for the helpers' slip
// services; it stays posted until the run ends, so it is never freed.
VQBSMasterState* postSlipMaster(RunSetup& run) {
    VQBSMasterState* sm = new VQBSMasterState(true);
    sm->reset();
    laundry += sm;
    run.service->postVQBS(*run.mainThread, sm);
    return sm;
}

// The buckets' candidate lists and the statistical choice's partition
// lists in the shared directory.
void removeChoiceLists() {
    BISMaster::remove_files(pwlPrefix.c_str());
    if (!sharedTmpDir.isEmpty()) BISMaster::remove_files(ptnlistName.c_str());
}

// The statistical choice of a bucketed run over every bucket's per-class
// lists, its splits sent to the helpers through the slip master. Without a
// chosen writer it keeps the lists holding the chosen records and names
// them in names. 0, or its code.
int statisticalChoice(RunSetup& run, VQBSMasterState* sm, PDRWriterXHelper* chosen, StringVctrSeq& names,
                      unsigned M) {
    MigPolicyMTDR& v = *run.policy;
    MigPolicyInfo info(v, run.fsName.c_str());
    unsigned sample = static_cast<unsigned>(split_SAMPL < 0 ? 0 : split_SAMPL);
    // The model partition the master's splits are made from, as on a helper.
    PdrPartition proto(&info, "//protoPdrPartition", sample, false, nullptr);
    Split_mstr::m_protoPtn = &proto;
    StatCounter counter(CATMSG(27, 397));
    setul_stat(&counter, false);
    int rc = acPdrScan(*run.mainThread, sm, chosen, names, v, run.choicePools, filelistPrefix.c_str(),
                       pwlPrefix.c_str(), M, "stat", ptnlistName.c_str(), sample, &counter, false);
    finul_stat(false);
    Split_mstr::m_protoPtn = nullptr;
    return rc == 42 ? 0 : rc;
}

// The end of the slip phase: the end posted to every helper and waited for.
void endSlipPhase(RunSetup& run, VQBSMasterState*& sm) {
    if (!sm) return;
    sm->post_fini(*run.mainThread);
    run.service->wait_until_VQBS_done(*run.mainThread);
    sm = nullptr;
}

// Ends a posted slip phase on every way out of the choice.
struct SlipPhaseGuard {
    RunSetup& run;
    VQBSMasterState*& sm;
    ~SlipPhaseGuard() { endSlipPhase(run, sm); }
};

// The parallel sort of a bucketed run: the helpers sort the buckets' lists
// into at most max_merge_files sorted lists, which the final step merges.
// 0, or the sort's code.
int parallelBucketSort(RunSetup& run, VQBSMasterState* sm, unsigned M, fcString& finalCommand) {
    PathnameSeq in(pwlPrefix.c_str(), "", 0, static_cast<int>(M), 1);
    // Named under the buckets' prefix, so that they go with the lists.
    fcString outPrefix(pwlPrefix);
    outPrefix += "s.";
    PathnameSeq out(outPrefix.c_str(), "", 0, 0, 1);
    int rc = par_merge_sort(*run.mainThread, sm, in, out, max_merge_files, false);
    if (rc) return rc;
    fcString files;
    while (out.next() == 0) {
        if (!files.isEmpty()) files += ' ';
        pcRulesExp::appendShellQuoted(files, out.ptr());
    }
    const char* opts = sort_wghtd_opts.c_str();
    if (!*opts || !sortOptsAllowed(opts)) opts = nullptr;
    const char* tmp = localTmpDir.isEmpty() ? "/tmp" : localTmpDir.c_str();
    finalCommand = "";
    merge_files_str(finalCommand, sort_cmd.c_str(), files.c_str(), tmp, opts, usePWLmerr, nullptr, true, false);
    return 0;
}

// The merge command's error text after a failed choice, when there is any.
void reportMergeErrors(const char* command) {
    if (!usePWLmerr) return;
    fcString text;
    if (text.appendFromFile(usePWLmerr) != 0 || text.isEmpty()) return;
    fprintf(siderr, CATMSG(27, 379), command, text.c_str());
}

// Steps 13 to 21: the candidate sort, the choice and its execution.
int chooseAndExecute(RunSetup& run, Inode2DirPathname& paths, BISMaster* bis = nullptr) {
    MigPolicyMTDR& v = *run.policy;
    if (run.candWriter) {
        if (int c = run.candWriter->close()) return c;
    }
    const unsigned M = static_cast<unsigned>(iscanMBuckets);
    fcString finalCommand;
    VQBSMasterState* slips = nullptr;
    SlipPhaseGuard slipEnd{run, slips};
    bool statistical = false;
    if (bis) {
        v.noRule = bis->totals.noRule;
        if (xBuckets) return renameBucketLists(M);
        if (fastChoice != 0) {
            // The statistical choice sends its splits to the helpers.
            slips = postSlipMaster(run);
            statistical = true;
        } else if (parallelPdrSort) {
            slips = postSlipMaster(run);
            if (int rc = parallelBucketSort(run, slips, M, finalCommand)) {
                impact(IMPACT_SERIOUS, 1);
                set_fatal(rc);
                return rc;
            }
        } else {
            // The final step sorts every bucket's list at once.
            bis->final_sort_line(finalCommand, M, false, usePWLmerr);
        }
    } else if (xBuckets) {
        fcString to(filelistPrefix);
        append_slash_or_dot(to);
        to += "bckt.0";
        return mv_file(wghtdlistName.c_str(), to.c_str(), mvCmd.c_str());
    }
    auto* wl = static_cast<PDRFileListWriter*>(run.candWriter);
    if (!bis && !skipPdrSort) {
        simpStatCounter.stat_set_vm(static_cast<unsigned long>(wl->get_count_writes()), CATMSG(27, 387));
        setul_stat(&simpStatCounter, false);
        int rc;
        {
            PhaseMark m(*run.mainThread, "pdrSort", "sorting Policy Decision Records", "pdrList sort");
            stamp("pdrList sort begins", "pdrSort");
            rc = sortList(wghtdlistName.c_str(), sort_wghtd_opts.c_str());
        }
        finul_stat(false);
        if (rc) return rc;
    }
    // The output writers: list files when the choice is kept, else the
    // display of the chosen candidates.
    bool toFiles = act || xPDRwriting || xDeferToFilelist;
    // The chosen lists are work files of the run, also when the choice is
    // not executed (debug bit 0x20 keeps them for a later run with -r).
    bool removeLists = !keepWorkFiles;
    std::unique_ptr<PDRFileListWriter> chosen, pre;
    std::unique_ptr<PDRWriterDisplay> shown, shownPre;
    PDRWriterXHelper* out;
    PDRWriterXHelper* preOut;
    if (toFiles) {
        chosen.reset(new PDRFileListWriter(run.path.c_str(), chosnlistName.c_str(), escbadsubSort, false, true, "w",
                                           removeLists));
        pre.reset(new PDRFileListWriter(run.path.c_str(), chosnPreName.c_str(), escbadsubSort, false, true, "w",
                                        removeLists));
        laundry += chosen.get();
        laundry += pre.get();
        if (int e = chosen->WorkFile::errors()) return e;
        if (int e = pre->WorkFile::errors()) return e;
        out = chosen.get();
        preOut = pre.get();
    } else {
        shown.reset(new PDRWriterDisplay(run.path.c_str(), paths, sidout, &v));
        shownPre.reset(new PDRWriterDisplay(run.path.c_str(), paths, sidout, &v));
        out = shown.get();
        preOut = shownPre.get();
    }
    // Lists the statistical choice wrote itself, for the execution.
    StringVctrSeq ownLists;
    bool wroteOwnLists = false;
    int rc;
    if (statistical) {
        PhaseMark m(*run.mainThread, "pdrScan", "scanning and choosing Policy Decision Records", "pdrScan");
        stamp("pdrScan begins", "pdrScan");
        PDRWriterXHelper* acOut = (xPDRwriting || xDeferToFilelist || (!act && (verbflags & 2))) ? out : nullptr;
        wroteOwnLists = !acOut;
        rc = statisticalChoice(run, slips, acOut, ownLists, M);
        int oc = out->close();
        int pc = preOut->close();
        stamp("pdrScan done", "pdrScan");
        if (!rc && oc) rc = oc;
        if (!rc && pc) rc = pc;
    }
    std::unique_ptr<PDRFileListReader> reader;
    if (!statistical) {
        reader.reset(bis ? new PDRFileListReader(finalCommand.c_str(), escbadsubSort, false, true)
                         : new PDRFileListReader(wghtdlistName.c_str(), escbadsubSort, false, false));
        laundry += reader.get();
        reader->stat_set_vm(0, bis ? CATMSG(27, 388) : CATMSG(27, 389));
    }
    if (!statistical) {
        PhaseMark m(*run.mainThread, "pdrScan", "scanning and choosing Policy Decision Records", "pdrScan");
        stamp("pdrScan begins", "pdrScan");
        setul_stat(reader.get(), false);
        rc = reader->errors();
        if (!rc) {
            rc = pdrScan(run.path.c_str(), *reader, out, v, run.choicePools, filelistPrefix.c_str(), false, preOut);
            if (rc == 42) rc = 0;
            out->flush();
            preOut->flush();
            int g = migrate_for_group_pools(v, run.choicePools, out, filelistPrefix.c_str());
            if (g > rc) rc = g;
        }
        int oc = out->close();
        int pc = preOut->close();
        finul_stat(false);
        stamp("pdrScan done", "pdrScan");
        reader->reset_error_code();
        int c = reader->close();
        if (c > rc) rc = c;
        if (!rc && oc) rc = oc;
        if (!rc && pc) rc = pc;
    }
    endSlipPhase(run, slips);
    // The statistical choice's own lists are the buckets' files themselves:
    // they stay until they are executed.
    if (bis && !wroteOwnLists && !keepWorkFiles) removeChoiceLists();
    if (rc && bis) reportMergeErrors(finalCommand.c_str());
    if (bis && !keepWorkFiles) BISMaster::remove_files(pwlmerrPrefix.c_str());
    if (rc) {
        if (debugg) fprintf(sidbug, "~ Fatal error %d during pdrScan.\n", rc);
        impact(IMPACT_SERIOUS, 1);
        set_fatal(rc);
        return rc;
    }
    if (verbflags & 1) {
        fflush(sidout);
        v.stats_printf(sidout, run.choicePools);
    }
    if (!act) return 0;
    if (run.scanIncomplete) {
        // A choice from part of the files is not acted on.
        fputs(CATMSG(27, 349), siderr);
        set_warn(71);
        return 0;
    }
    // Execution of the choice.
    if (wroteOwnLists) {
        std::vector<fcString> lists;
        for (int k = 0; k < ownLists.count(); k++)
            if (ownLists[k]) lists.emplace_back(ownLists[k]);
        rc = pdrExecuteListsVec(lists, *run.mainThread, run.service, run.path.c_str(), ixPrefix.c_str(), &v, false);
        if (!keepWorkFiles) removeChoiceLists();
        return rc;
    }
    if (pre && pre->get_count_writes() > 0) {
        std::vector<fcString> both{chosnlistName, chosnPreName};
        return pdrExecuteListsVec(both, *run.mainThread, run.service, run.path.c_str(), ixPrefix.c_str(), &v, false);
    }
    ExecList list(chosnlistName.c_str(), &v, run.path.c_str());
    if (!list.brx) return 12;
    list.brx->stat_set_vm(0, CATMSG(27, 391));
    setul_stat(list.brx.get(), false);
    rc = pdrExecute(*run.mainThread, *list.brx, run.service, run.path.c_str(), ixPrefix.c_str(), &v, paths);
    finul_stat(false);
    endOnListError(*list.file, list.reader.get());
    if (verbflags & 1)
        fprintf(sidout, CATMSG(27, 289), static_cast<unsigned long long>(list.brx->get_count_cleared()),
                static_cast<unsigned long long>(list.brx->get_count_errors()));
    return rc;
}

int scanRun(RunSetup& run) {
    run.visitor->rootDev = run.device;
    run.visitor->pathList = inputPathlist.isEmpty() ? nullptr : inputPathlist.c_str();
    int rc = 0;
    std::unique_ptr<SimpFileListReader> reader;
    Inode2DirPathname noPaths;
    BISMaster* bis = nullptr;
    if (dbOnePass) {
        stamp("dirInodeWalk(onepass) begins", "dirInodeWalk");
        DirScan ds;
        rc = ds.dirInodeWalk(*run.mainThread, run.visitor);
        if (rc == 42) rc = 0;
        stamp("dirInodeWalk(onepass) done", "dirInodeWalk");
        if (verbflags & 1) {
            fflush(sidout);
            run.visitor->count_printf(sidout, "Directories", false);
        }
    } else if (bucketedRun(run)) {
        // The bucketed master stays posted to the work service until the
        // run ends: it is never freed.
        bis = new BISMaster(run.policy->nRules, true);
        laundry += bis;
        rc = bucketedWalk(run);
        if (!rc) rc = bucketedScan(run, *bis);
    } else {
        // Helpers without a shared directory walk nothing: the closed
        // placeholder takes them past the directory phase.
        static DirScanMaster placeholder(true);
        if (run.service) run.service->postDirScan(*run.mainThread, &placeholder);
        if (!run.haveInputList && (rc = walkToInodeList(run))) return rc;
        if (!inputFilelist.isEmpty())
            reader.reset(new OneFileListReader(inputFilelist.c_str(), nullptr, true, false));
        else
            reader.reset(new SimpFileListReader(inodelistName.c_str(), escbadsubSort, true, false));
        laundry += reader.get();
        rc = inodeScan(run, *reader);
    }
    int c = run.visitor->close(rc);
    if (!rc) rc = c;
    if (rc) chk_fatal(rc, false);
    if (rc == 0 && run.policy && !xArchiving && !lsLong && !lsShort)
        rc = chooseAndExecute(run, reader ? static_cast<Inode2DirPathname&>(*reader) : noPaths, bis);
    return rc;
}

}  // namespace

int runPhases(RunSetup& run) {
    int rc;
    // -r naming only an empty directory executes nothing: it never turns
    // into a scan run acting on the whole file system.
    if (!run.lists.empty() || !execFilelists.empty())
        rc = executeLists(run);
    else
        rc = scanRun(run);
    // With helpers: done, and the wait until every helper has finished.
    endWorkService(run);
    if (runAsRoot && traceAbove(61, 3)) _DTrace0(kTraceEnd);
    return rc;
}
