// The policy run driver: everything main does after the start steps, in the
// main thread, holding no lock across a step. Failures return their code at
// once; the snapshot checks, a failed choice and the phases end through the
// exit sequence.
#include "util/run/driver/rundriver.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "classes/basic/catmsg.h"
#include "classes/basic/ownfile.h"
#include "classes/basic/runcodes.h"
#include "classes/basic/runctx.h"
#include "classes/basic/trace.h"
#include "classes/basic/tracesetup.h"
#include "pc/lweKafka.h"
#include "pc/pcrule.h"
#include "pc/pcrulesexp.h"
#include "pc/pctffile.h"
#include "platform/libvorq/include/vorq.h"
#include "tasking/lockthing.h"
#include "util/cand/parmergesort.h"
#include "util/cand/pdrfilelist.h"
#include "util/cand/splitbw.h"
#include "util/run/bisnslip.h"
#include "util/run/laundry.h"
#include "util/run/driver/dravoarch.h"
#include "util/run/driver/runservice.h"
#include "util/run/runenv.h"
#include "util/run/runglobals.h"
#include "util/run/runlocate.h"
#include "util/run/runmodule.h"
#include "util/run/runsignals.h"
#include "util/run/runsettings.h"
#include "util/run/runstart.h"
#include "util/run/runutil.h"
#include "util/run/statcounter.h"
#include "util/run/vqbslip.h"
#include "util/run/vqbsmaster.h"
#include "util/run/xservice.h"
#include "util/scan/listmtdr.h"
#include "util/scan/migpolicy.h"
#include "util/scan/mtdr.h"
#include "util/xam/xtable.h"

namespace {

constexpr UInt32 kTraceStart = 812674051;

// A work file of the driver's own (the expanded policy and its ".pre-m4"
// copy), removed at clean-up unless the work files are kept.
class RemoveAtExit : public Cleanable2 {
public:
    RemoveAtExit(const char* p, bool directory) : path(p), isDir(directory) {}
    int cleanup() override {
        if (keepWorkFiles || done) return 0;
        done = true;
        // A device at the name (given for a work file) is never removed.
        struct stat st;
        if (!isDir && lstat(path.c_str(), &st) == 0 && (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))) return 0;
        int r = isDir ? ::rmdir(path.c_str()) : ::unlink(path.c_str());
        return r == 0 || errno == ENOENT ? 0 : errno;
    }
    const char* className() const override { return "RemoveAtExit"; }
    const char* instanceName() const override { return path.c_str(); }

private:
    fcString path;
    bool isDir;
    bool done = false;
};

// Phase boundary: a pause with test switch h, else the consistency check
// of every thread record.
void boundary(const char* label) {
    if (phasePause)
        dbgPause(label);
    else
        ThreadThing::checkhdr(label);
}

// One failure of the set-up: its message is printed by the caller; one
// class-17 event and the warning raised to the code, which ends the run.
int setupFailure(int code) {
    impact(IMPACT_SERIOUS, 1);
    set_warn(code);
    return code;
}

// Finds the file system of the path: its names, root inode, device and
// inode geometry (step 14). 0, or the location's code (already recorded as
// the fatal code, with its message).
int locateRun(RunSetup& run, unsigned long& maxChunk) {
    fcString arg(pathArg);
    int ipb = iscanIPB > 0 ? iscanIPB : 0;
    unsigned long mask = static_cast<unsigned long>(inodeNumMask);
    int rc = locate_vorq_path_or_device(run.path, run.fsName, run.snapName, run.rootInode, arg.c_str(),
                                        useSnapName.isEmpty() ? nullptr : useSnapName.c_str(), true, &run.device,
                                        &ipb, &maxChunk, &mask);
    if (rc) return rc;
    iscanIPB = ipb > 0 ? ipb : 512;
    inodeNumMask = mask;
    return 0;
}

// The longest policy text read: far more than any set of rules, and a
// bound on what a device or an endless stream given as the policy may cost.
constexpr long long MaxPolicyText = 64LL << 20;

// Reads fd to its end into out, refusing (22) more than MaxPolicyText bytes.
int readPolicyText(int fd, const char* file, fcString& out) {
    char buf[8192];
    long long total = 0;
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno ? errno : EIO;
        if (n == 0) return 0;
        total += n;
        if (total > MaxPolicyText) {
            fprintf(siderr, "[E] The policy text %s is longer than %lld bytes (64 MB).\n", file, MaxPolicyText);
            return EINVAL;
        }
        out.append(buf, static_cast<int>(n));
    }
}

// The policy file's text (the preamble first), "-" for standard input. A
// named policy must be a regular file.
int readPolicyFile(const char* file, const char* preamble, fcString& out) {
    out = preamble ? preamble : "";
    if (strcmp(file, "-") == 0) return readPolicyText(STDIN_FILENO, "on standard input", out);
    int fd = open(file, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return errno;
    struct stat st;
    int rc = fstat(fd, &st) != 0 ? errno : 0;
    if (rc == 0 && !S_ISREG(st.st_mode)) {
        fprintf(siderr, "[E] The policy text %s is not a regular file.\n", file);
        rc = EINVAL;
    }
    fcString text;
    if (rc == 0) rc = readPolicyText(fd, file, text);
    close(fd);
    if (rc == 0) out += text;
    return rc;
}

// Steps 19 to 22: the policy text through m4 into the expanded-policy file,
// read back.
int expandPolicy(RunSetup& run) {
    // --irule0: rule indexes of prepared records carry no policy hash.
    policyHashZero = iRule0;
    const char* cmd = nullptr;
    const char* preamble = nullptr;
    const char* opts = nullptr;
    const char* tmpl = nullptr;
    pcRulesExp::environ_4m4(cmd, preamble, opts, tmpl);
    const char* file = policyFile.isEmpty() ? "-" : policyFile.c_str();
    fcString input;
    if (int rc = readPolicyFile(file, preamble, input)) {
        fprintf(siderr, CATMSG(27, 330), rc, file);
        return setupFailure(rc);
    }
    if (debugg) {
        FILE* f = fopenOwnFile(prem4Name.c_str(), OwnFile::Replace, 0600);
        if (f) {
            fwrite(input.c_str(), 1, static_cast<size_t>(input.length()), f);
            fclose(f);
        }
        registerRemoveAtExit(prem4Name.c_str());
    }
    registerRemoveAtExit(mxpolicyName.c_str());
    fcString options(opts ? opts : "");
    options += " ";
    options += m4Defines;
    fcString quoted;
    pcRulesExp::appendShellQuoted(quoted, mxpolicyName.c_str());
    fflush(siderr);
    unsigned m4rc = pcRulesExp::popen_4m4(cmd, options.c_str(), input, quoted.c_str(), siderr, nullptr, nullptr);
    if (m4rc) {
        fprintf(siderr, CATMSG(27, 339), static_cast<int>(m4rc));
        return setupFailure(static_cast<int>(m4rc));
    }
    run.policyText = "";
    if (int rc = run.policyText.appendFromFile(mxpolicyName.c_str())) {
        fprintf(siderr, CATMSG(27, 330), rc, mxpolicyName.c_str());
        return setupFailure(rc);
    }
    return 0;
}

// Step 24: the inode-scan chunk and its bit count.
void chunkGeometry(unsigned long maxChunk) {
    unsigned bits = 0;
    iscanChunk = static_cast<Int64>(scanChunk(iscanChunk, iscanIPB, maxChunk, !sharedTmpDir.isEmpty(),
                                              !nodeList.isEmpty(), &bits));
    iscanLBits = static_cast<Int32>(bits);
    if (debugNum & 0x40)
        fprintf(sidbug, "~ iscanLBits set to %u. (IPB=%u,maxIChunk=%llu)\n", bits, static_cast<unsigned>(iscanIPB),
                static_cast<unsigned long long>(maxChunk));
}

// Step 25: the automatic bucket count from the used inodes and the depth of
// the path below the file system's root.
void bucketCount(RunSetup& run) {
    if (iscanMBuckets >= 1) return;
    unsigned long long total = static_cast<unsigned long long>(run.pools.totals.f_files);
    unsigned long long freeInodes = static_cast<unsigned long long>(run.pools.totals.f_ffree);
    unsigned levels = 0;
    if (run.rootInode != 3) {
        fcString up(run.path);
        for (int k = 0; k < 64; k++) {
            up += "/..";
            struct stat st;
            if (vorq_stat(up.c_str(), &st) != 0) break;
            levels++;
            if (st.st_ino == 3) break;
        }
    }
    unsigned n = autoBucketCount(total > freeInodes ? total - freeInodes : 0, levels);
    iscanMBuckets = static_cast<Int32>(n);
    if (debugg && !sharedTmpDir.isEmpty() && !nodeList.isEmpty()) fprintf(sidbug, "~ iscanMBuckets set to %u\n", n);
}

// Step 36: snapshots take MIGRATE rules only. 0 to go on, else the code
// for the exit sequence (the message printed).
int snapshotChecks(RunSetup& run) {
    MigPolicyMTDR& v = *run.policy;
    bool migrate = false, other = false, deletes = false;
    for (int r = 0; r < v.ruleCount(); r++) {
        int t = v.ruleType(r);
        if (t == MigrateRuleType)
            migrate = true;
        else
            other = true;
        if (t == DeleteRuleType || t == ExcludeRuleType) deletes = true;
    }
    if (deletes || (migrate && other)) {
        if (deletes)
            fprintf(siderr, CATMSG(27, 677), run.snapName.c_str(), run.path.c_str());
        else
            fprintf(siderr, CATMSG(27, 678), run.snapName.c_str(), run.path.c_str());
        impact(IMPACT_SERIOUS, 1);
        set_fatal(33);
        return 33;
    }
    if (!migrate) return 0;
    int notSupported = 0;
    int probe = get_snapshot_migration_support(run.path.c_str(), &notSupported);
    if (probe) notSupported = 0;
    if (notSupported) {
        if (notSupported & 1)
            fprintf(siderr, CATMSG(27, 679), run.fsName.c_str());
        else
            fprintf(siderr, CATMSG(27, 680), run.snapName.c_str());
        return setupFailure(38);
    }
    snapDataMigration = true;
    return 0;
}

// Step 37: a COMPRESS clause needs compression support. 0, or 38.
int compressionCheck(RunSetup& run) {
    MigPolicyMTDR& v = *run.policy;
    for (int r = 0; r < v.ruleCount(); r++) {
        const char* c = v.ruleCompress(r);
        if (!c || !*c) continue;
        int notSupported = 0;
        if (int probe = get_compression_support(run.path.c_str(), &notSupported)) {
            set_warn(probe);
            notSupported = 0;
        }
        if (notSupported) {
            fprintf(siderr, CATMSG(27, 663), run.path.c_str());
            return 38;
        }
        break;
    }
    return 0;
}

// Step 34: the visitor and its candidate writer.
void buildVisitor(RunSetup& run) {
    if (lsLong) {
        run.visitor = new FindlsMTDR(run.path.c_str());
        return;
    }
    if (lsShort) {
        run.visitor = new SimpleMTDR(run.path.c_str());
        return;
    }
    if (!xArchiving) {
        PDRFileListWriter* w =
            new PDRFileListWriter(run.path.c_str(), wghtdlistName.c_str(), escbadsubSort, false, true, "w", !keepWorkFiles);
        laundry += w;
        run.candWriter = w;
    }
    bool shared = nThreads >= 2 && dbOnePass;
    run.policy = new MigPolicyMTDR(run.path.c_str(), run.policyText.c_str(), policyFile.c_str(), run.evalTime,
                                   run.pools, verbflags, run.candWriter, false, true, shared);
    run.visitor = run.policy;
    if (verbflags & 0x80) fputs(run.policyText.c_str(), sidout);
}

// Step 41: the summary counter, the stamps, the boundary and the final code.
int exitSequence(int phaseResult, XService* service = nullptr, ThreadThing* self = nullptr) {
    // A phase that failed without recording its code still fails the run.
    if (phaseResult > 0) set_warn(phaseResult);
    if (service && self) service->post_done(*self);
    simpStatCounter.stat_set_vm(static_cast<unsigned long>(phaseResult < 0 ? 0 : phaseResult),
                                "[I]%2$s Exiting. RC=%1$llu. %3$s \n");
    setul_stat(&simpStatCounter, true);
    if (timeStamps) {
        time_stamp_msg("exit", nullptr, "exit");
        time_stamp_msg("total", &runTimeStamp, "!!");
    }
    boundary("exiting main");
    if (debugNum & 0x04) {
        ThreadThing::printTTs(sidbug, "~ ");
        CodePlace::printCPs(sidbug, false, "~ ");
    }
    fflush(sidbug);
    fflush(sidout);
    return get_final_rc(false);
}

// The set-up's end: the exit handler cleans the run's list.
int finish(int rc) { return rc; }

}  // namespace

RunSetup::~RunSetup() { delete candWriter; }


unsigned long long scanChunk(long long setting, int inodesPerBlock, unsigned long maxChunk, bool sharedDir,
                             bool helpers, unsigned* bits) {
    long long chunk = setting;
    if (chunk < 0) chunk = static_cast<long long>(inodesPerBlock) * -chunk;
    if (maxChunk && chunk > static_cast<long long>(maxChunk)) chunk = static_cast<long long>(maxChunk);
    if (chunk <= 0) chunk = 16384;
    if (chunk > 16384) chunk = (sharedDir || !helpers) ? std::min<long long>(chunk, 131072) : 16384;
    unsigned b = 0;
    for (long long c = chunk; c > 1; c >>= 1) b++;
    if (bits) *bits = b;
    return static_cast<unsigned long long>(chunk);
}

unsigned autoBucketCount(unsigned long long usedInodes, unsigned levelsBelowRoot) {
    unsigned long long n = usedInodes / 1000000;
    for (unsigned k = 0; k < levelsBelowRoot && n; k++) n /= 4;
    return static_cast<unsigned>(std::clamp<unsigned long long>(n, 7, 4096));
}

int writeMarkerFile() {
    // Made fresh: whatever was planted at the name (a link to another file,
    // a FIFO that would block the open) is removed, never written through.
    int fd = openOwnFile(markerFile.c_str(), OwnFile::Replace, 0600);
    if (fd < 0) {
        int e = errno;
        fprintf(siderr, CATMSG(27, 312), markerFile.c_str(), strerror(e));
        return e;
    }
    fcString text = runDirName;
    text += '\n';
    ssize_t n = write(fd, text.c_str(), static_cast<size_t>(text.length()));
    int e = n == text.length() ? 0 : (n < 0 ? errno : EIO);
    if (close(fd) != 0 && e == 0) e = errno;
    if (e) fprintf(siderr, CATMSG(27, 314), markerFile.c_str(), strerror(e));
    return e;
}

int registerRemoveAtExit(const char* path, bool directory) {
    // Never destroyed: an exit from another thread destroys the statics made
    // after the exit handler's registration before the handler runs, which
    // would take these out of the clean-up list and leave their files.
    static auto* kept = new std::vector<std::unique_ptr<RemoveAtExit>>;
    kept->emplace_back(new RemoveAtExit(path, directory));
    laundry += kept->back().get();
    return 0;
}

int expandListArguments(const std::vector<fcString>& args, std::vector<fcString>& out) {
    for (const fcString& a : args) {
        struct stat st;
        if (stat(a.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            out.push_back(a);
            continue;
        }
        DIR* d = opendir(a.c_str());
        if (!d) {
            int e = errno;
            fprintf(siderr, CATMSG(27, 312), a.c_str(), strerror(e));
            return e;
        }
        std::vector<fcString> names;
        while (struct dirent* de = readdir(d)) {
            if (de->d_name[0] == '.') continue;
            fcString full(a);
            full += "/";
            full += de->d_name;
            struct stat fs;
            if (stat(full.c_str(), &fs) == 0 && S_ISREG(fs.st_mode)) names.push_back(full);
        }
        closedir(d);
        std::sort(names.begin(), names.end(),
                  [](const fcString& x, const fcString& y) { return strcmp(x.c_str(), y.c_str()) < 0; });
        out.insert(out.end(), names.begin(), names.end());
    }
    return 0;
}

void registerRunSlipTypes(VQBSFactoryRegistrar& reg) {
    VqbsTester::registr(reg);
    Split_mstr::registr(reg);
    BISnProto::registr(reg);
    reg.registr(PMSJob::m_bsProto.type(), &PMSJob::m_bsProto);
}

int runPolicyDriver() {
    RunSetup run;
    run.mainThread = &runMainThread();
    run.evalTime = runStartSeconds;

    // Trace set-up: the start record when the kernel's mode turns tracing on.
    if (runAsRoot) {
        setupKernelTrace(61);
        if (traceAbove(61, 3)) _DTrace0(kTraceStart);
    }
    // Compatibility with old nodes, before any policy is compiled.
    if (runAsRoot) {
        fcString level;
        if (pcRulesExp::getqzconfig("minReleaseLevel", level, nullptr) == 0 && !level.isEmpty() &&
            atol(level.c_str()) <= 1319)
            pcFileIterator::s_mics_hack = true;
    }
    // The record and archive module of -l (with -r its record factory now).
    if (!dynaSpec.isEmpty()) {
        if (dyna_load_module(dynaSpec.c_str(), run.evalTime, sharedTmpDir.isEmpty() ? nullptr : sharedTmpDir.c_str()))
            return finish(22);
        if (!execFilelists.empty() && !dynaGXRFactories()) return finish(22);
        runModuleItems = vectorize_commas(dynaSpec.c_str());
        runArchiveMaker = dynaDravoArchFactory;
    }
    registerRunSlipTypes(globalVQBSRegistrar);
    vorq_lib_init(0);
    // The event publisher, flushed at exit with the other clean-ups.
    LweKafka::classInit(&kafkaSXLock);
    if (LweKafka* lwe = LweKafka::getInstance()) laundry += lwe;
    // The external table of the policy's table functions.
    if (!xtableFile.isEmpty()) {
        if (int e = xtable_load(xtableFile.c_str())) return finish(setupFailure(e));
    }

    if (slavemode) {
        // Helper mode: a process group of its own, so that a "k" command
        // reaches only this helper and its scripts; then the helper side
        // serves the master until it is told to end.
        setpgid(0, 0);
        __atomic_store_n(&isHelperProcess, true, __ATOMIC_RELEASE);
        // The master's prepared records may carry no policy hash (--irule0,
        // passed on as -h): the helper's evaluator must read them alike.
        policyHashZero = iRule0;
        if (timeStamps) time_stamp_msg("Client execution begins", nullptr, "client");
        runStartMonitor();
        int helperRc = XService::client(masterHost.c_str(), portLow, act, ixPrefix.c_str(), runSecret.c_str(),
                                        enableIPv6, XService::commandRevision);
        return finish(exitSequence(helperRc));
    }

    // Master set-up.
    // A location failure has recorded its fatal code, which is the exit code.
    unsigned long maxChunk = 0;
    int rc = locateRun(run, maxChunk);
    if (rc) return finish(22);
    setQos(run.path.c_str(), true);
    if (!useSnapName.isEmpty() && useSnapName.compare(run.snapName) != 0) {
        fprintf(siderr, CATMSG(27, 351), useSnapName.c_str(), run.path.c_str());
        set_warn2(33);
    }
    useFSname = run.fsName;
    useSnapName = run.snapName;
    if (!sharedTmpDir.isEmpty()) {
        for (const fcString* d : {&runDirPath, &sharedSubDir}) {
            if (mkdir(d->c_str(), 0700) != 0 && errno != EEXIST) {
                int e = errno;
                fprintf(siderr, CATMSG(27, 271), d->c_str(), strerror(e));
                return finish(setupFailure(e));
            }
        }
        // The marker by which helpers know they see this run's directory.
        if (int e = writeMarkerFile()) return finish(setupFailure(e));
        // The run's shared directories go at the end, the marker and the
        // sub-directory first (the list is cleaned oldest first).
        registerRemoveAtExit(markerFile.c_str());
        registerRemoveAtExit(sharedSubDir.c_str(), true);
        registerRemoveAtExit(runDirPath.c_str(), true);
    }
    readRunNames();
    if (!inputFilelist.isEmpty()) run.haveInputList = true;
    if (reuseInodeList) {
        struct stat st;
        if (stat(inodelistName.c_str(), &st) == 0 && S_ISREG(st.st_mode)) run.haveInputList = true;
    }
    if (!effDateText.isEmpty() && parse_date_time_text(effDateText.c_str(), run.evalTime) != 0) {
        fprintf(siderr, CATMSG(27, 296), effDateText.c_str());
        set_warn(22);
        impact(IMPACT_SERIOUS, 1);
        return finish(22);
    }
    if ((rc = expandPolicy(run))) return finish(rc);

    // Pools and scan geometry.
    int poolRc = populatePoolMap(run.pools, run.path.c_str());
    auto sys = run.pools.find("system");
    if (poolRc || sys == run.pools.end() || sys->second.blockKB == 0) {
        fputs(CATMSG(27, 354), siderr);
        impact(IMPACT_SERIOUS, 1);
        if (poolRc) set_warn(poolRc);
        // Without a failure code the serious event's class gives 125.
        return finish(poolRc ? poolRc : 125);
    }
    chunkGeometry(maxChunk);
    bucketCount(run);
    parallelPdrSort = iscanMBuckets >= max_merge_files && fastChoice == 0 && !skipPdrSort && !nodeList.isEmpty();
    if (iScanByNumber && !nodeList.isEmpty() && sharedTmpDir.isEmpty()) {
        fputs("When using --iscan-by-number and -N <node-list> you must also specify -g <shared-temp-directory>.\n",
              siderr);
        return finish(22);
    }
    if (!nodeList.isEmpty()) {
        // Listing runs have no helper side: such a run ends here.
        if (lsLong || lsShort) {
            service_check("helpers");
            return finish(14);
        }
        if ((rc = startWorkService(run))) return finish(setupFailure(rc));
    }

    runStartMonitor();
    if (verbflags & 1) {
        fprintf(sidout, CATMSG(27, 290), 0);  // the text's "%%" needs the format pass
        printPoolMap(run.pools, sidout);
        unsigned long long total = static_cast<unsigned long long>(run.pools.totals.f_files);
        unsigned long long freeInodes = static_cast<unsigned long long>(run.pools.totals.f_ffree);
        unsigned long long used = total > freeInodes ? total - freeInodes : 0;
        fprintf(sidout, CATMSG(27, 392), used, total, total ? 100.0 * static_cast<double>(used) / total : 0.0);
    }
    buildVisitor(run);
    std::unique_ptr<MTDR> visitorOwner(run.visitor);
    if (run.policy) {
        if (int errs = run.policy->errors()) {
            fflush(sidout);
            return finish(errs > 0 && errs <= 126 ? errs : 22);
        }
        run.policy->rootDev = run.device;
    }
    int phaseResult = 0;
    bool toExit = false;
    if (run.policy && !run.snapName.isEmpty()) {
        int s = snapshotChecks(run);
        if (s == 33) {
            phaseResult = 33;
            toExit = true;
        } else if (s) {
            return finish(s);
        }
    }
    if (!toExit && run.policy) {
        if (int c = compressionCheck(run)) return finish(c);
        if (run.policy->testEXECs()) return finish(109);
        if (procMode == procTestExternalExecs) return finish(get_final_rc(false));
    }
    if (!toExit) {
        // The helpers take the compiled policy from here.
        if (run.service && run.policy) run.service->postPolicy(*run.mainThread, run.policy);
        boundary("Initialization done");
        if ((rc = expandListArguments(execFilelists, run.lists))) {
            set_fatal(rc);
            return finish(rc);
        }
        phaseResult = runPhases(run);
    }
    int final = exitSequence(phaseResult, run.service, run.mainThread);
    return finish(final);
}
