// wqdev policy verbs: the pool map, the evaluation visitor's binding, the
// per-file evaluation over a walked and scanned tree, the test display of a
// candidate list and the re-evaluation of its records.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "classes/basic/runcodes.h"
#include "classes/basic/runctx.h"
#include "pc/pcrulesexp.h"
#include "tasking/lockthing.h"
#include "tests/tools/wqdev/verbcommon.h"
#include "util/cand/pdrbrx.h"
#include "util/cand/pdrbunched.h"
#include "util/cand/pdrdisplay.h"
#include "util/cand/pdrexec.h"
#include "util/cand/pdrfilelist.h"
#include "util/cand/pdrmgwriter.h"
#include "util/cand/simplelist.h"
#include "util/run/runsettings.h"
#include "util/run/runutil.h"
#include "util/scan/dirscan.h"
#include "util/scan/listmtdr.h"
#include "tests/tools/wqdev/slipmaster.h"
#include "util/cand/acpdrscan.h"
#include "util/cand/grppool.h"
#include "util/cand/pdrpartition.h"
#include "util/cand/splitbw.h"
#include "util/stringvctrseq.h"
#include "util/cand/pdrscan.h"
#include "util/scan/migpolicy.h"
#include "util/scan/migpolicyinfo.h"
#include "util/scan/poolmodel.h"

namespace {

using wqdevcommon::finish;
using wqdevcommon::inum;
using wqdevcommon::tmpDir;
using wqdevcommon::usage;

// The options every policy verb takes, and the walk options of eval.
struct PolicyOpts {
    const char* root = nullptr;
    const char* policy = nullptr;
    int level = 1;
    bool noM4 = false;
    // The zero here is no marker. haveNow tells an explicit --now 0 from no --now at all, and
    // build takes the clock when haveNow is false.
    long now = 0;
    bool haveNow = false;
    const char* pathList = nullptr;
    // Operands after ROOT in command-line order. Each verb checks the count itself. The pointers
    // lead into argv, so nothing here owns them.
    std::vector<const char*> pos;
    // Answers true when argv[i] (and its value) was a policy or walk option.
    bool take(int argc, char** argv, int& i) {
        // The index is taken by reference, and val moves it onto the option's value, so the loop
        // in parse steps past both. With -L at index 4 and 3 at index 5, val leaves i at 5 and
        // parse goes on at 6.
        std::string a = argv[i];
        auto val = [&]() -> const char* {
            if (i + 1 >= argc) usage("option needs a value");
            return argv[++i];
        };
        if (a == "-P") {
            policy = val();
        } else if (a == "-L") {
            level = static_cast<int>(inum(val(), "-L N"));
        } else if (a == "--irule0") {
            // This option sets a process-wide variable, as do --test-mode, -n and -H below. Their
            // effect is not tied to this object and reaches code that never sees a PolicyOpts.
            policyHashZero = true;
        } else if (a == "--no-m4") {
            noM4 = true;
        } else if (a == "--now") {
            now = static_cast<long>(inum(val(), "--now SECS"));
            haveNow = true;
        } else if (a == "--test-mode") {
            testProcessingMode = true;
        } else if (a == "-n") {
            nThreads = static_cast<Int32>(inum(val(), "-n N"));
            if (nThreads < 1) usage("-n N: at least 1");
        } else if (a == "-H") {
            useMaxdepth = static_cast<Int32>(inum(val(), "-H DEPTH"));
        } else if (a == "-F") {
            pathList = val();
        } else {
            return false;
        }
        return true;
    }
    // Tries each argument as a policy option first, then as one of the verb's own flags, then as
    // an operand. Flags are matched whole and carry no value, so a verb whose options take values
    // must pull them out of argv before calling this. Every matched flag is appended to seen, for
    // has to look up later.
    void parse(int argc, char** argv, int i, const std::vector<std::string>& flags, std::vector<std::string>* seen) {
        for (; i < argc; i++) {
            if (take(argc, argv, i)) continue;
            std::string a = argv[i];
            bool known = false;
            for (const std::string& f : flags)
                if (a == f) known = true;
            if (known) {
                seen->push_back(a);
                continue;
            }
            // The size test lets a lone "-" through as an operand; longer arguments starting with
            // a dash that nothing above claimed are refused.
            if (a.size() > 1 && a[0] == '-') usage("unknown option");
            // The first operand becomes ROOT wherever it stands among the options, and the later
            // ones go to pos. For "-P f /r list", root is /r and pos holds list.
            if (!root)
                root = argv[i];
            else
                pos.push_back(argv[i]);
        }
        // The verbs use root without testing it, so they rely on this check and on usage not
        // coming back.
        if (!root) usage("ROOT missing");
    }
    // The display flags of the level.
    UInt32 displayFlags() const {
        // The levels add up, each keeping the bits of those below. Level 1 gives 0x81, level 2
        // gives 0xc3, level 3 gives 0xc7, level 4 gives 0x1cf, and level 6 and above give 0x1ff.
        // Zero or a negative level gives no flags.
        UInt32 f = 0;
        if (level >= 1) f |= 0x1 | 0x80;
        if (level >= 2) f |= 0x2 | 0x40;
        if (level >= 3) f |= 0x4;
        if (level >= 4) f |= 0x8 | 0x100;
        if (level >= 5) f |= 0x10;
        if (level >= 6) f |= 0x20;
        return f;
    }
};

bool has(const std::vector<std::string>& seen, const char* f) {
    for (const std::string& s : seen)
        if (s == f) return true;
    return false;
}

// The policy text, through m4 unless --no-m4.
bool policyText(const PolicyOpts& o, fcString& out) {
    // Leaves the text in out and answers true, or prints the reason to stderr and answers false. A
    // missing -P ends in usage, so it is never reported as a failed load.
    if (!o.policy) usage("-P FILE missing");
    fcString raw;
    if (int e = raw.appendFromFile(o.policy)) {
        fprintf(stderr, "wqdev: cannot read %s: %s\n", o.policy, strerror(e));
        return false;
    }
    if (o.noM4) {
        out = raw;
        return true;
    }
    fcString err;
    unsigned rc = pcRulesExp::m4Munge(raw.c_str(), raw.length(), out, err, nullptr);
    // The m4 messages are shown even when the expansion succeeds, so warnings are not lost. The
    // return code alone decides whether the text is usable.
    fputs(err.c_str(), stderr);
    if (rc) {
        fprintf(stderr, "[E:%u] Error macro expanding policy text.\n", rc);
        return false;
    }
    return true;
}

void settingsFromLevel(const PolicyOpts& o) {
    // Bits are only added to the global verbflags, so anything set earlier stays. Level 3 sets the
    // same bits as level 2 (0x43), and level 4 and above set 0x143.
    if (o.level >= 1) verbflags |= 0x1;
    if (o.level >= 2) verbflags |= 0x2 | 0x40;
    if (o.level >= 4) verbflags |= 0x100;
}

// Holds what the visitor is built from together with the visitor itself. The destructor body runs
// before the members are destroyed, so v is deleted while pools and text still exist. It is handed
// around by reference, since a copy would delete the same visitor twice.
struct Built {
    PoolMap pools;
    fcString text;
    MigPolicyMTDR* v = nullptr;
    ~Built() { delete v; }
};

// Fills the pool map and builds the master's visitor (warnings on).
bool build(const PolicyOpts& o, Built& b, PDRWriterAB* writer, bool writeAll, bool sharedFlag) {
    // Answers false when the policy text cannot be read or expanded. A policy that loads but does
    // not bind still answers true, so every caller has to look at v->errors() before using the
    // visitor.
    settingsFromLevel(o);
    if (!policyText(o, b.text)) return false;
    populatePoolMap(b.pools, o.root);
    // An explicit --now fixes the evaluation time, which makes runs repeatable; otherwise the
    // current second is taken.
    long now = o.haveNow ? o.now : static_cast<long>(time(nullptr));
    b.v = new MigPolicyMTDR(o.root, b.text.c_str(), o.policy, now, b.pools, o.displayFlags(), writer, writeAll, true,
                            sharedFlag);
    struct stat st;
    // Clearing errno first makes sure that the EINVAL tested below comes from this call and not
    // from an earlier one. That error alone leads to the plain stat; any other failure leaves
    // rootDev as the constructor set it.
    errno = 0;
    int r = vorq_stat(o.root, &st);
    if (r != 0 && errno == EINVAL) r = stat(o.root, &st);
    if (r == 0) b.v->rootDev = static_cast<unsigned long long>(st.st_dev);
    // A name that is already set is kept. The default carries the process id, so that two runs
    // sharing a temporary directory do not write to the same spill file.
    if (useQSpillName.isEmpty()) {
        std::string s = tmpDir() + "/qzPolicy.qspill." + std::to_string(getpid());
        useQSpillName = s.c_str();
    }
    return true;
}

int verbPools(int argc, char** argv, int i) {
    // Takes no policy options, so ROOT must be the one remaining argument. The map is printed even
    // when filling it returned an error, and that error becomes the verb's result.
    if (argc - i != 1) usage("pools ROOT");
    PoolMap m;
    int rc = populatePoolMap(m, argv[i]);
    printPoolMap(m, stdout);
    return finish(rc);
}

int verbBind(int argc, char** argv, int i) {
    PolicyOpts o;
    std::vector<std::string> seen;
    o.parse(argc, argv, i, {"--test-execs"}, &seen);
    Built b;
    if (!build(o, b, nullptr, false, false)) return finish(1);
    MigPolicyMTDR& v = *b.v;
    // sidout and stdout are buffered separately. Flushing here puts the visitor's own messages
    // ahead of the lines printed below when both go to the same place.
    fflush(sidout);
    if (v.errors() == 0) {
        printf("classes=");
        // The separator is empty for the first class, so classes 0xa and 0x1f print as
        // classes=000a,001f.
        for (int k = 0; k < v.classCount(); k++) printf("%s%04x", k ? "," : "", v.classAt(k));
        printf("\nhash=%06x\nsignature=%s\n", v.hash, v.signature.c_str());
        for (int r = 0; r < v.nRules; r++)
            printf("rule %d type %d kind %d index %d class %04x\n", r, v.ruleType(r), v.ruleKind(r),
                   v.rulePoolIndex(r), v.ruleClass(r));
        for (int id = 0; id < v.xpTable.count(); id++) {
            XPool* x = v.xpool(id);
            printf("xpool %d %d %s\n", x->ix, x->type(), x->name.c_str());
        }
    }
    int rc = v.errors();
    // The EXEC test is run only for a policy that bound without errors, and its answer then
    // replaces the zero in rc.
    if (rc == 0 && has(seen, "--test-execs")) rc = v.testEXECs();
    return finish(rc);
}

// Walks and scans ROOT through the visitor (or, one-pass, walks straight
// into it).
int evalWith(const PolicyOpts& o, MigPolicyMTDR& v, bool onePass) {
    // There are two ways to feed the visitor. One-pass hands it to the directory walk directly.
    // Otherwise the walk writes a list file, the file is sorted, and the visitor scans the inodes
    // by reading it back. After a failure the later steps of the second way are skipped, apart
    // from closing the list and removing it.
    ThreadThing self("wqdev", 0);
    v.pathList = o.pathList;
    if (onePass) {
        DirScan ds;
        int rc = ds.dirInodeWalk(self, &v);
        return rc;
    }
    std::string list = tmpDir() + "/qzPolicy.inodelist." + std::to_string(getpid());
    int rc;
    {
        // During this walk the list writer is the visitor, not v, so it needs its own copy of the
        // root device and the path list. The last argument tells it whether more than one thread
        // will be writing.
        SimpFileListMTDR w(o.root, list.c_str(), "w", false, true, nThreads > 1);
        w.rootDev = v.rootDev;
        w.pathList = o.pathList;
        DirScan ds;
        rc = ds.dirInodeWalk(self, &w);
        // The writer is closed even after a failed walk and is told the walk's code. Its own error
        // counts only if the walk succeeded, so the first failure is the one reported.
        int c = w.close(rc);
        if (!rc) rc = c;
    }
    // The reader below opens the same name, so the list must be closed before this and the sorted
    // result must end up in that file.
    if (!rc) rc = sort_file(list.c_str(), sort_cmd.c_str(), "", tmpDir().c_str());
    if (!rc) {
        SimpFileListReader r(list.c_str(), escbadsubSort, true, false);
        rc = v.inodeScanVisit(self, r);
    }
    // Also reached after a failed walk, sort or scan, so the list does not pile up in the
    // temporary directory unless work files are to be kept.
    if (!keepWorkFiles) unlink(list.c_str());
    return rc;
}

int verbEval(int argc, char** argv, int i) {
    PolicyOpts o;
    std::vector<std::string> seen;
    const char* outFile = nullptr;
    std::vector<char*> rest;
    // --out takes a value, which PolicyOpts::parse cannot handle for a verb's own option, so the
    // pair is removed first and the rest is parsed from a new array.
    for (int k = i; k < argc; k++) {
        if (strcmp(argv[k], "--out") == 0) {
            if (k + 1 >= argc) usage("--out FILE");
            outFile = argv[++k];
        } else {
            rest.push_back(argv[k]);
        }
    }
    // argv[0] is put back in front so that the new array has the usual shape and parsing can start
    // at index 1.
    rest.insert(rest.begin(), argv[0]);
    o.parse(static_cast<int>(rest.size()), rest.data(), 1, {"--one-pass", "--write-all", "--summary"}, &seen);
    bool onePass = has(seen, "--one-pass");
    PDRFileListWriter* w = nullptr;
    // The writer has to exist before build, because the visitor receives it in its constructor.
    // The visitor does not delete it, so each way out of this function does.
    if (outFile) w = new PDRFileListWriter(o.root, outFile, escbadsubList, false, true, "w", false);
    Built b;
    if (!build(o, b, w, has(seen, "--write-all"), onePass && nThreads > 1)) {
        delete w;
        return finish(1);
    }
    int rc = b.v->errors();
    if (rc == 0) {
        rc = evalWith(o, *b.v, onePass);
        // The visitor is closed with the scan's code before the counts are printed. An error from
        // closing is reported only when the scan itself had none.
        int c = b.v->close(rc);
        if (!rc) rc = c;
        fflush(sidout);
        if (has(seen, "--summary")) {
            b.v->count_printf(stdout, onePass ? "Directories" : "Inodes", false);
            b.v->stats_printf(stdout, b.pools);
        }
    }
    // The visitor goes before the writer it was given. Setting the pointer to null keeps the
    // destructor of b from deleting it a second time.
    delete b.v;
    b.v = nullptr;
    delete w;
    return finish(rc);
}

int verbDisplay(int argc, char** argv, int i) {
    PolicyOpts o;
    std::vector<std::string> seen;
    o.parse(argc, argv, i, {}, &seen);
    if (o.pos.size() != 1) usage("display ROOT -P FILE LIST");
    Built b;
    if (!build(o, b, nullptr, false, false)) return finish(1);
    int rc = b.v->errors();
    if (rc == 0) {
        // Records pass from the list reader to the bunching writer, which hands them to the
        // display writer. The objects are declared in that dependency order, so bunch is destroyed
        // before the disp and resolver it points to.
        Inode2DirPathname resolver;
        PDRWriterDisplay disp(o.root, resolver, stdout, b.v);
        PDRWriterTestBunch bunch(o.root, resolver, &disp);
        PDRFileListReader r(o.pos[0], escbadsubList, false, false);
        for (;;) {
            PDRal rec;
            int e = r.read(rec);
            // A read code of 42 is the normal end of the list and leaves rc alone; any other
            // nonzero code is an error and ends the loop.
            if (e == 42) break;
            if (e) {
                rc = e;
                break;
            }
            // A failed write is remembered but does not stop the loop, so the remaining records
            // are still shown. If several writes fail, the last code is kept.
            if (int w = bunch.write(rec)) rc = w;
        }
        int c = bunch.close();
        if (!rc) rc = c;
    }
    return finish(rc);
}

int verbReeval(int argc, char** argv, int i) {
    PolicyOpts o;
    std::vector<std::string> seen;
    o.parse(argc, argv, i, {}, &seen);
    if (o.pos.size() != 1) usage("reeval ROOT -P FILE LIST");
    Built b;
    if (!build(o, b, nullptr, false, false)) return finish(1);
    int rc = b.v->errors();
    if (rc == 0) {
        ThreadThing self("wqdev", 0);
        TACS ctx(b.v, self);
        // The context has to be set up before reEval uses it. When setup fails the loop is not
        // entered, but the cleanup after it still runs.
        rc = b.v->inodeScan_setup(ctx);
        PDRFileListReader r(o.pos[0], escbadsubList, false, false);
        while (rc == 0) {
            PDRal rec;
            int e = r.read(rec);
            if (e == 42) break;
            if (e) {
                rc = e;
                break;
            }
            fcString path;
            // Builds the full path from the record's path. With root /r, "a/b" becomes /r/a/b, "."
            // becomes /r itself, an absolute path stays as it is, and a missing path is treated as
            // empty and gives "/r/".
            const char* p = rec.path ? rec.path : "";
            if (*p == '/') {
                path = p;
            } else {
                path = o.root;
                if (strcmp(p, ".") != 0) {
                    path += '/';
                    path += p;
                }
            }
            // The code is the answer for this one record: it is printed, and a nonzero one is
            // explained by reEvalSkipMsg. It does not touch rc, so the verb's result tells of
            // setup and reading, not of records that no longer qualify.
            int code = b.v->reEval(rec, path.c_str(), &ctx);
            // Flushing sidout before the printf and stdout after it keeps each record's messages
            // next to its code line.
            fflush(sidout);
            printf("code=%d path=%s\n", code, path.c_str());
            if (code) b.v->reEvalSkipMsg(code, rec, path.c_str());
            fflush(stdout);
        }
        b.v->inodeScan_cleanup(ctx, 0);
    }
    return finish(rc);
}

// The bucketed inode scan through the evaluation visitor (scan bscan
// --visitor eval): candidate lines to --out FILE, display lines on standard
// output, then the "Inodes" scan line.
int verbBscanEval(int argc, char** argv, int i) {
    // Minus one means not given. Bucket 0 is a valid bucket, while the stride must be at least 1,
    // which is why the two are tested differently after parsing.
    long long bucket = -1, stride = -1;
    const char* listPath = nullptr;
    const char* outFile = nullptr;
    std::vector<char*> rest{argv[0]};
    for (int k = i; k < argc; k++) {
        std::string a = argv[k];
        auto val = [&]() -> char* {
            if (k + 1 >= argc) usage("option needs a value");
            return argv[++k];
        };
        // These options take values, so they are removed here before PolicyOpts sees the rest. The
        // value of --visitor is consumed and dropped, as the caller has already chosen this verb
        // by it.
        if (a == "--bucket")
            bucket = inum(val(), "--bucket B");
        else if (a == "--stride")
            stride = inum(val(), "--stride S");
        else if (a == "--list")
            listPath = val();
        else if (a == "-V")
            orphSet = static_cast<Int32>(inum(val(), "-V N"));
        else if (a == "--out")
            outFile = val();
        else if (a == "--visitor")
            val();
        else
            rest.push_back(argv[k]);
    }
    PolicyOpts o;
    std::vector<std::string> seen;
    o.parse(static_cast<int>(rest.size()), rest.data(), 1, {}, &seen);
    if (bucket < 0 || stride < 1) usage("bscan ROOT --bucket B --stride S --visitor eval -P FILE");
    PDRFileListWriter* w = nullptr;
    if (outFile) w = new PDRFileListWriter(o.root, outFile, escbadsubList, false, true, "w", false);
    Built b;
    if (!build(o, b, w, false, false)) {
        delete w;
        return finish(1);
    }
    int rc = b.v->errors();
    if (rc == 0) {
        // Without --list the reader is null and the scan gets just the bucket and the stride.
        SimpFileListReader* r = listPath ? new SimpFileListReader(listPath, escbadsubSort, true, false) : nullptr;
        ThreadThing self("wqdev", 0);
        rc = b.v->inodeScanVisit(self, static_cast<unsigned>(bucket), static_cast<unsigned>(stride), r);
        int c = b.v->close(rc);
        if (!rc) rc = c;
        fflush(sidout);
        b.v->count_printf(stdout, "Inodes", false);
        delete r;
    }
    // Same order as in verbEval: visitor first, then the writer it holds, with the pointer cleared
    // for the destructor of b.
    delete b.v;
    b.v = nullptr;
    delete w;
    return finish(rc);
}


// ---- execution ----

// Takes "--NAME VALUE" and flag options out of argv; the rest goes on to the
// policy options.
struct ExecOpts {
    long long bunch = 100;
    bool equalWeight = false;
    long long threads = 1;
    const char* prefix = nullptr;
    bool reeval = false;
    bool test = false;
    const char* execLog = nullptr;
    long long execRc = 0;
    long long tag = 0;
    std::vector<char*> rest;
    void parse(int argc, char** argv, int i) {
        // rest starts with argv[0], so the verbs can hand it to PolicyOpts::parse with a start
        // index of 1.
        rest.push_back(argv[0]);
        for (int k = i; k < argc; k++) {
            std::string a = argv[k];
            auto val = [&]() -> char* {
                if (k + 1 >= argc) usage("option needs a value");
                return argv[++k];
            };
            if (a == "--bunch") {
                bunch = inum(val(), "--bunch N");
                if (bunch < 1) usage("--bunch N: at least 1");
            } else if (a == "--equal-weight") {
                equalWeight = true;
            } else if (a == "--threads") {
                threads = inum(val(), "--threads M");
                // The count is used directly as the number of threads that verbExec starts, so it
                // is bounded here.
                if (threads < 1 || threads > 64) usage("--threads M: 1 to 64");
            } else if (a == "--prefix") {
                prefix = val();
            } else if (a == "--reeval") {
                reeval = true;
            } else if (a == "--test") {
                test = true;
            } else if (a == "--exec-log") {
                execLog = val();
            } else if (a == "--exec-rc") {
                execRc = inum(val(), "--exec-rc CODE");
            } else if (a == "--tag") {
                tag = inum(val(), "--tag T");
            } else {
                rest.push_back(argv[k]);
            }
        }
    }
};

// A list opened for the bunching reader.
struct BunchedList {
    // The order of the members matters: reader is constructed from file, and members are
    // initialized in the order of declaration, not in that of the initializer list.
    WorkFile file;
    PDRFileReaderBunched reader;
    BunchedList(const char* path, const ExecOpts& e, MigPolicyMTDR* v)
        : file(path, "r", false, false), reader(prepared(file)) {
        // The bunch size, weighting and visitor are set once here, before any read. Opening errors
        // are not reported by the constructor, so callers test file.errors() before reading.
        reader.set_bunch_params(true, static_cast<unsigned long>(e.bunch), e.equalWeight, v);
    }
    static WorkFile& prepared(WorkFile& f) {
        // Runs inside the initializer list, so the escape and record-end settings are in place
        // before the reader is given the file.
        f.setSpecAndEOR(escbadsubList);
        return f;
    }
};

int verbBunch(int argc, char** argv, int i) {
    ExecOpts e;
    e.parse(argc, argv, i);
    PolicyOpts o;
    std::vector<std::string> seen;
    o.parse(static_cast<int>(e.rest.size()), e.rest.data(), 1, {}, &seen);
    if (o.pos.size() != 1) usage("bunch ROOT -P FILE [--bunch N] [--equal-weight] LIST");
    Built b;
    if (!build(o, b, nullptr, false, false)) return finish(1);
    int rc = b.v->errors();
    if (rc) return finish(rc);
    BunchedList list(o.pos[0], e, b.v);
    if (list.file.errors()) return finish(list.file.errors());
    // k numbers the bunches, while n and kb cover just the current one and restart after each
    // line.
    unsigned long long k = 0, n = 0, kb = 0;
    for (;;) {
        PDR r;
        int c = list.reader.read(r);
        if (c == 42) break;
        if (c) {
            rc = c;
            break;
        }
        n++;
        kb += r.kb;
        // A record with inBunch unset is the last of its bunch. For records marked 1, 1, 0, 1 the
        // verb prints bunch 1 with three records, then one unended record. The class printed is
        // that of the closing record.
        if (!r.inBunch) {
            printf("bunch=%llu records=%llu kb=%llu class=%04x\n", ++k, n, kb, r.klass);
            n = kb = 0;
        }
    }
    if (n) printf("unended records=%llu kb=%llu\n", n, kb);
    return finish(rc);
}

// The executor of the exec verb: one line per call to the log, one answer.
class RecordingExecutor : public MigExecutor {
public:
    // The log is opened for appending, so lines from several runs collect in one file. Without a
    // path nothing is logged and the calls still answer the fixed code.
    RecordingExecutor(const char* logPath, int code) : log(logPath ? fopen(logPath, "a") : nullptr), rc(code) {}
    ~RecordingExecutor() override {
        if (log) fclose(log);
    }
    int migrate(const char* path, const char* toPool, unsigned long flags, bool moveNow, int ruleIndex) override {
        line("migrate %s %s %lx %d %d\n", path, toPool, flags, moveNow ? 1 : 0, ruleIndex);
        return rc;
    }
    int remove(const char* path, unsigned long flags) override {
        line("delete %s %lx\n", path, flags);
        return rc;
    }
    int encryptChange(const char* path, const char* fromKey, const char* toKey) override {
        line("encrypt %s %s %s\n", path, fromKey, toKey);
        return rc;
    }
    // False also when no log was asked for, so the caller combines it with a test of the path.
    bool opened() const { return log != nullptr; }

private:
    template <typename... A>
    void line(const char* fmt, A... a) {
        // One executor serves all execution threads. The lock keeps their lines whole, and the
        // flush after each line leaves the log readable up to the last call even if the process
        // dies.
        std::lock_guard<std::mutex> g(lk);
        if (!log) return;
        fprintf(log, fmt, a...);
        fflush(log);
    }
    FILE* log;
    int rc;
    std::mutex lk;
};

// Shared by the execution threads. Each adds its own sums once, under the lock, when it has
// finished; the plain reads in verbExec come after the join.
struct ExecTotals {
    std::mutex lk;
    int done = 0, failed = 0, skipped = 0;
    UInt64 records = 0;
};

// One execution thread: bunch by bunch from the shared reader into its own
// writer, collecting the writer's counts after every record.
void execThread(int index, const PolicyOpts& o, const ExecOpts& e, const std::string& prefix, Built& b,
                PDRReaderBRX* one, PDRReaderMMX* rr, ExecTotals& totals) {
    // Records come from rr when it is set and from one otherwise. Totals are kept in locals while
    // running, so threads do not contend for the shared lock on each record.
    ThreadThing self("pdrExecute", index);
    Inode2DirPathname resolver;
    MigPolicyMTDR* v = b.v;
    TACS* ctx = nullptr;
    // Re-evaluation gets a visitor and context of its own in each thread, built from the same
    // policy text and pools but with no display flags, no writer and warnings off. A test run
    // skips this, as it uses the shared visitor for display.
    if (e.reeval && !e.test) {
        long now = o.haveNow ? o.now : static_cast<long>(time(nullptr));
        v = new MigPolicyMTDR(o.root, b.text.c_str(), o.policy, now, b.pools, 0, nullptr, false, false, false);
        // The constructor is not given the root device, so it is copied from the visitor that
        // build prepared.
        v->rootDev = b.v->rootDev;
        ctx = new TACS(v, self);
        v->inodeScan_setup(*ctx);
    }
    // disp is declared before writer because the test writer holds a plain pointer to it;
    // destruction in reverse order removes the writer first.
    std::unique_ptr<PDRWriterDisplay> disp;
    std::unique_ptr<PDRWriterXHelper> writer;
    if (e.test) {
        disp.reset(new PDRWriterDisplay(o.root, resolver, stdout, b.v));
        writer.reset(new PDRWriterTestBunch(o.root, resolver, disp.get()));
    } else {
        writer.reset(new PDRWriterExecBunchFilelist(o.root, resolver, prefix.c_str(), v, ctx, true));
    }
    int d = 0, f = 0, s = 0;
    UInt64 n = 0;
    // Minus one means that this thread holds no bunch. beginBRX fills the slot, and it goes back
    // to -1 when the bunch has been read to its end or is given up.
    int slot = -1;
    for (;;) {
        PDR r;
        int rc;
        if (rr) {
            rc = rr->read(self, r);
        } else {
            // A new bunch is begun only when none is held. A nonzero answer, the end of the list
            // included, leaves the loop here.
            if (slot == -1 && (rc = one->beginBRX(self, slot, nullptr)) != 0) break;
            rc = one->readBRX(self, slot, r);
            // Code 11 drops the slot without clearing it and goes round again for another bunch,
            // so it ends neither the thread nor the list.
            if (rc == 11) {
                slot = -1;
                continue;
            }
            if (rc == 0 && !r.inBunch) {
                one->clearBRX(self, slot, &self);
                slot = -1;
            }
        }
        // The code itself is not passed back. verbExec asks the reader for its final code once all
        // threads have joined.
        if (rc) break;
        n++;
        writer->write(static_cast<const PDR&>(r));
        // The writer's outcome is taken from these counts after every record. They start at zero
        // each time because they are added to the thread's sums below.
        int d1 = 0, f1 = 0, s1 = 0;
        writer->error_collection(d1, f1, s1);
        if (f1) {
            set_warn(9);
            impact(IMPACT_BUNCH_ERRORS, 1);
        }
        if (s1) set_warn2(9);
        d += d1;
        f += f1;
        s += s1;
    }
    // Closing is done before the lock is taken, so a slow final bunch does not hold up the other
    // threads.
    writer->close();
    std::lock_guard<std::mutex> g(totals.lk);
    totals.done += d;
    totals.failed += f;
    totals.skipped += s;
    totals.records += n;
}

int verbExec(int argc, char** argv, int i) {
    ExecOpts e;
    e.parse(argc, argv, i);
    PolicyOpts o;
    std::vector<std::string> seen;
    o.parse(static_cast<int>(e.rest.size()), e.rest.data(), 1, {}, &seen);
    if (o.pos.empty()) usage("exec ROOT -P FILE [--bunch N] [--equal-weight] [--threads M] ... LIST...");
    Built b;
    if (!build(o, b, nullptr, false, false)) return finish(1);
    if (int rc = b.v->errors()) return finish(rc);
    RecordingExecutor rec(e.execLog, static_cast<int>(e.execRc));
    if (e.execLog && !rec.opened()) {
        fprintf(stderr, "wqdev: cannot open %s: %s\n", e.execLog, strerror(errno));
        return finish(errno);
    }
    // The executor is a static pointer to a local object. It is set before the threads start and
    // cleared after they have joined, so no thread sees it change.
    MigPolicyMTDR::executor = &rec;
    std::string prefix;
    // The prefix comes from the option, then from the QZ_IX_FILE environment variable, then from a
    // temporary name with the process id.
    if (e.prefix)
        prefix = e.prefix;
    else if (const char* env = getenv("QZ_IX_FILE"))
        prefix = env;
    else
        prefix = tmpDir() + "/qzPolicy.ix." + std::to_string(getpid());
    // The lists are held by pointer so that their addresses stay fixed while the vector grows;
    // each entry of brx refers to the reader inside one. Being declared later, brx is destroyed
    // first.
    std::vector<std::unique_ptr<BunchedList>> lists;
    std::vector<std::unique_ptr<PDRReaderBRX>> brx;
    for (const char* p : o.pos) {
        lists.emplace_back(new BunchedList(p, e, b.v));
        if (int err = lists.back()->file.errors()) return finish(err);
        brx.emplace_back(new PDRReaderBRX(lists.back()->reader, true));
    }
    std::unique_ptr<PDRReaderMMX> rr;
    // A single list is read straight through brx[0]. With two or more, every reader is appended to
    // the merging one, and the threads then leave brx[0] alone.
    if (brx.size() > 1) {
        rr.reset(new PDRReaderMMX());
        for (auto& x : brx) rr->append(x.get());
    }
    ExecTotals totals;
    std::vector<std::thread> threads;
    // std::thread copies its arguments, so the shared objects are wrapped as references. They are
    // locals of this function and stay valid because all threads are joined before it returns.
    for (int t = 0; t < e.threads; t++)
        threads.emplace_back(execThread, t, std::cref(o), std::cref(e), std::cref(prefix), std::ref(b), brx[0].get(),
                             rr.get(), std::ref(totals));
    for (std::thread& t : threads) t.join();
    MigPolicyMTDR::executor = nullptr;
    int final = rr ? rr->final_rc() : brx[0]->final_rc();
    UInt64 cleared = rr ? rr->get_count_cleared() : brx[0]->get_count_cleared();
    fflush(sidout);
    fflush(stderr);
    printf("done=%d failed=%d skipped=%d cleared=%llu final=%d\n", totals.done, totals.failed, totals.skipped,
           static_cast<unsigned long long>(cleared), final);
    // 42 is the end of the list and counts as success. The failed count is printed but does not
    // alter the code passed on here.
    return finish(final == 42 ? 0 : final);
}

// The class-split writer over the visitor's class list.
int verbMgwrite(int argc, char** argv, int i) {
    ExecOpts e;
    e.parse(argc, argv, i);
    PolicyOpts o;
    std::vector<std::string> seen;
    o.parse(static_cast<int>(e.rest.size()), e.rest.data(), 1, {}, &seen);
    if (o.pos.empty() || o.pos.size() > 2) usage("mgwrite ROOT -P FILE [--tag T] BASE [FILE]");
    Built b;
    if (!build(o, b, nullptr, false, false)) return finish(1);
    if (int rc = b.v->errors()) return finish(rc);
    // Only the tag and the leftover arguments are used from ExecOpts in this verb; the class list
    // comes from the bound visitor through info.
    MigPolicyInfo info(*b.v, "");
    int rc = 0, closeRc = 0;
    {
        PDRmgWriter mg(o.pos[0], escbadsubList, false, false, false, o.root, "w", &info,
                       static_cast<unsigned>(e.tag));
        std::vector<unsigned> classes;
        info.classList(classes);
        // The classes are registered with the writer before the first record is written.
        mg.addClasses(classes);
        // With BASE alone the records are read from standard input, so the verb can stand at the
        // end of a pipe.
        PDRFileListReader r(o.pos.size() > 1 ? o.pos[1] : "/dev/stdin", escbadsubList, false, false);
        if (r.errors()) rc = r.errors();
        while (rc == 0) {
            PDRal rec;
            int c = r.read(rec);
            if (c == 42) break;
            if (c) {
                rc = c;
                break;
            }
            // Unlike the display verb, the first failed write ends the loop here.
            if (int w = mg.write(rec)) rc = w;
        }
        closeRc = mg.close();
    }
    // An error from closing the writer takes precedence over an earlier read or write error.
    return finish(closeRc ? closeRc : rc);
}

// Takes "--NAME VALUE" options of the listed names out of argv[i..]; the
// rest (with argv[0] in front) is left for PolicyOpts.
std::vector<char*> takeValued(int argc, char** argv, int i, const std::vector<std::string>& names,
                              std::vector<std::pair<std::string, const char*>>& got) {
    // Names are matched whole, and the value is whatever argument follows, even one that starts
    // with a dash. Repeats are all kept in got, in order, and the stored values point into argv.
    std::vector<char*> rest;
    rest.push_back(argv[0]);
    for (int k = i; k < argc; k++) {
        std::string a = argv[k];
        bool valued = false;
        for (const std::string& n : names)
            if (a == n) valued = true;
        if (valued) {
            if (k + 1 >= argc) usage("option needs a value");
            got.emplace_back(a, argv[++k]);
        } else {
            rest.push_back(argv[k]);
        }
    }
    return rest;
}

// The scan goes on after a match, so the last occurrence wins: --prefix a --prefix b gives b. Null
// means that the option was not given.
const char* valueOf(const std::vector<std::pair<std::string, const char*>>& got, const char* name) {
    const char* v = nullptr;
    for (const auto& g : got)
        if (g.first == name) v = g.second;
    return v;
}

void processingMode(const char* mode) {
    // Without --mode the two global switches keep their values.
    if (!mode) return;
    if (strcmp(mode, "prepare") == 0) xPDRwriting = true;
    else if (strcmp(mode, "defer") == 0) xDeferToFilelist = true;
    else usage("--mode prepare|defer");
}

// choose ROOT -P POLICY [--prefix P] [--mode prepare|defer] [--pre FILE]
// [--hits] [--summary] SORTED OUT: the exact choice over a sorted list.
int verbChoose(int argc, char** argv, int i) {
    std::vector<std::pair<std::string, const char*>> got;
    std::vector<char*> rest = takeValued(argc, argv, i, {"--prefix", "--mode", "--pre"}, got);
    const char* prefix = valueOf(got, "--prefix");
    const char* preFile = valueOf(got, "--pre");
    PolicyOpts o;
    std::vector<std::string> seen;
    o.parse(static_cast<int>(rest.size()), rest.data(), 1, {"--hits", "--summary"}, &seen);
    if (o.pos.size() != 2) usage("choose ROOT -P POLICY [...] SORTED OUT");
    // Must come before the output writer is made, because the mode sets xPDRwriting and that picks
    // the escape set of OUT.
    processingMode(valueOf(got, "--mode"));
    Built b;
    if (!build(o, b, nullptr, false, false)) return finish(1);
    int rc = b.v->errors();
    if (rc) return finish(rc);
    PDRFileListWriter out(o.root, o.pos[1], xPDRwriting ? escbadsubSort : escbadsubList, false, false, "w", false);
    if (out.errors()) return finish(out.errors());
    // A plain pointer, so the early returns below and the normal end each delete it. It stays null
    // without --pre, and deleting null does nothing.
    PDRFileListWriter* pre = nullptr;
    if (preFile) {
        pre = new PDRFileListWriter(o.root, preFile, escbadsubList, false, false, "w", false);
        if (pre->errors()) {
            int e = pre->errors();
            delete pre;
            return finish(e);
        }
    }
    PDRFileListReader r(o.pos[0], escbadsubList, false, false);
    if (r.errors()) {
        delete pre;
        return finish(r.errors());
    }
    rc = pdrScan(o.root, r, &out, *b.v, b.pools, prefix, has(seen, "--hits"), pre);
    int c = r.close();
    // The scan, the closing of the reader and the group pool step are merged by keeping the
    // largest code: 1 from the scan and 3 from the group pools give 3.
    if (c > rc) rc = c;
    out.flush();
    if (pre) pre->flush();
    // This step still receives the output writer, so OUT is flushed here but not closed until
    // afterwards. The group pool lists are removed once it has finished.
    int sp = migrate_for_group_pools(*b.v, b.pools, &out, prefix);
    if (sp > rc) rc = sp;
    remove_group_pool_lists(*b.v);
    int oc = out.close();
    if (pre) {
        int pc = pre->close();
        if (!oc) oc = pc;
        delete pre;
    }
    fflush(sidout);
    if (has(seen, "--summary")) b.v->stats_printf(stdout, b.pools);
    // Errors from closing OUT or the --pre file count only when everything before them returned
    // zero.
    if (!rc) rc = oc;
    return finish(rc);
}


// ptn decide ROOT -P POLICY [--sample N] STATFILE: one partition's decision
// against the stand-in's pool map, its sets' codes and the map afterwards.
int verbPtnDecide(int argc, char** argv, int i) {
    std::vector<std::pair<std::string, const char*>> got;
    std::vector<char*> rest = takeValued(argc, argv, i, {"--sample"}, got);
    PolicyOpts o;
    std::vector<std::string> seen;
    o.parse(static_cast<int>(rest.size()), rest.data(), 1, {}, &seen);
    if (o.pos.size() != 1) usage("ptn decide ROOT -P POLICY [--sample N] STATFILE");
    // A negative configured sample size counts as 0, and --sample replaces it. The range check
    // covers both sources and makes the later cast to unsigned keep the value.
    long long sample = split_SAMPL < 0 ? 0 : split_SAMPL;
    if (const char* n = valueOf(got, "--sample")) sample = inum(n, "--sample N");
    if (sample < 0 || sample > 1000000) usage("--sample N (0 to 1000000)");
    Built b;
    if (!build(o, b, nullptr, false, false)) return finish(1);
    if (int rc = b.v->errors()) return finish(rc);
    MigPolicyInfo info(*b.v, "");
    PdrPartition p(&info, "//wqdev", static_cast<unsigned>(sample), false, "//decide");
    int rc = p.read(o.pos[0], false);
    if (rc) return finish(rc);
    // The decision is output, not a failure: it is printed and the verb still ends with 0. The
    // same map that decide worked on is printed last.
    int dc = p.decide(b.pools, false);
    fflush(sidout);
    // Codes that have no word of their own give null and are shown as DEFAULT.
    const char* word = PdrPartition::decisionWord(dc);
    printf("dc=%d %s\n", dc, word ? word : "DEFAULT");
    for (const auto& e : p.sets) printf("set %d %u %d\n", e.first.iRule, e.first.rsrcId, e.second.dc);
    printPoolMap(b.pools, stdout);
    return finish(0);
}

// fastchoose ROOT -P POLICY --base B --buckets N --ptn-prefix P [--out FILE]
// [--workers N] [--prefix P] [--mode prepare|defer] [--summary]: the
// approximate choice over the bucket files B<bucket>.<class hex>.
int verbFastchoose(int argc, char** argv, int i) {
    std::vector<std::pair<std::string, const char*>> got;
    std::vector<char*> rest =
        takeValued(argc, argv, i, {"--base", "--buckets", "--ptn-prefix", "--out", "--workers", "--prefix", "--mode"},
                   got);
    PolicyOpts o;
    std::vector<std::string> seen;
    o.parse(static_cast<int>(rest.size()), rest.data(), 1, {"--summary"}, &seen);
    const char* base = valueOf(got, "--base");
    const char* buckets = valueOf(got, "--buckets");
    const char* ptnPrefix = valueOf(got, "--ptn-prefix");
    // Apart from ROOT this verb takes everything by named option, so a stray operand is refused
    // along with a missing required option.
    if (!base || !buckets || !ptnPrefix || !o.pos.empty())
        usage("fastchoose ROOT -P POLICY --base B --buckets N --ptn-prefix P [--out FILE] [--workers N] [--summary]");
    long long nb = inum(buckets, "--buckets N");
    if (nb < 0 || nb > 0x7fffffff) usage("--buckets N (0 and above)");
    long long workers = 0;
    if (const char* w = valueOf(got, "--workers")) workers = inum(w, "--workers N");
    if (workers < 0 || workers > 256) usage("--workers N (0 to 256)");
    // As in verbChoose, the mode has to be set before the writer's escape set is chosen.
    processingMode(valueOf(got, "--mode"));
    const char* outFile = valueOf(got, "--out");
    Built b;
    if (!build(o, b, nullptr, false, false)) return finish(1);
    if (int rc = b.v->errors()) return finish(rc);
    std::unique_ptr<PDRFileListWriter> out;
    if (outFile) {
        out = std::make_unique<PDRFileListWriter>(o.root, outFile, xPDRwriting ? escbadsubSort : escbadsubList, false,
                                                  false, "w", false);
        if (int e = out->errors()) return finish(e);
    }
    MigPolicyInfo info(*b.v, "");
    unsigned sample = static_cast<unsigned>(split_SAMPL < 0 ? 0 : split_SAMPL);
    // The receivers' model partition and slip types, as a helper has them.
    PdrPartition proto(&info, "//protoPdrPartition", sample, false, nullptr);
    // The static pointer leads to a local, so it is set before the run and cleared after it. The
    // types are registered before withMaster starts any workers.
    Split_mstr::m_protoPtn = &proto;
    Split_mstr::registr(globalVQBSRegistrar);
    VqbsTester::registr(globalVQBSRegistrar);
    ThreadThing thread("wqdev.fastchoose");
    StringVctrSeq names;
    // Captures by reference and is called only within this function, so the captured locals are
    // still alive. The master is null when the choice runs without workers.
    auto run = [&](VQBSMasterState* master) {
        return acPdrScan(thread, master, out.get(), names, *b.v, b.pools, valueOf(got, "--prefix"), base,
                         static_cast<unsigned>(nb), "stat", ptnPrefix, sample, nullptr, false);
    };
    int rc = workers ? wqdevcommon::withMaster(static_cast<int>(workers),
                                               [&](VQBSMasterState& m) { return run(&m); })
                     : run(nullptr);
    Split_mstr::m_protoPtn = nullptr;
    int oc = out ? out->close() : 0;
    fflush(sidout);
    fflush(siderr);
    // Without --out there is no writer, and the names collected during the run are printed
    // instead, one per line.
    if (!out)
        for (int k = 0; k < names.count(); k++) printf("%s\n", names[k]);
    if (has(seen, "--summary")) b.v->stats_printf(stdout, b.pools);
    return finish(rc ? rc : oc);
}
}  // namespace

// For the other verb files: the policy options and operands from argv[i]
// on, the pool map and the master's visitor (no candidate writer), kept
// until exit; null when the policy does not load (its errors printed).
MigPolicyMTDR* wqdevPolicyVisitor(int argc, char** argv, int i, const char*& root, std::vector<const char*>& operands) {
    // Both objects are static because the visitor, the root and the operands are used after this
    // returns. Call it once per process: ROOT from a first call would remain in o, and a second
    // ROOT would land among the operands.
    static PolicyOpts o;
    static Built b;
    std::vector<std::string> seen;
    o.parse(argc, argv, i, {}, &seen);
    if (!build(o, b, nullptr, false, false) || b.v->errors()) return nullptr;
    root = o.root;
    operands = o.pos;
    return b.v;
}

int policyVerb(const std::string& verb, int argc, char** argv, int i) {
    if (verb == "pools") return verbPools(argc, argv, i);
    if (verb == "bind") return verbBind(argc, argv, i);
    if (verb == "eval") return verbEval(argc, argv, i);
    if (verb == "display") return verbDisplay(argc, argv, i);
    if (verb == "reeval") return verbReeval(argc, argv, i);
    if (verb == "bscan") return verbBscanEval(argc, argv, i);
    if (verb == "bunch") return verbBunch(argc, argv, i);
    if (verb == "exec") return verbExec(argc, argv, i);
    if (verb == "mgwrite") return verbMgwrite(argc, argv, i);
    if (verb == "choose") return verbChoose(argc, argv, i);
    if (verb == "fastchoose") return verbFastchoose(argc, argv, i);
    if (verb == "decide") return verbPtnDecide(argc, argv, i);
    // Relied on not to return, as there is no value to give back for an unknown verb.
    usage("unknown verb");
}

// For verbs of other files: parses the policy options from argv[i..], builds
// the visitor over the stand-in's pool map and runs body with it, the root
// and the remaining arguments; answers what body answers (1 when the policy
// does not build, its errors() when it does not bind).
int wqdevWithVisitor(int argc, char** argv, int i,
                     int (*body)(MigPolicyMTDR& v, const char* root, const std::vector<const char*>& args, void* ctx),
                     void* ctx) {
    // The visitor, the options and the pool map live just for the duration of body, which must not
    // keep references to the visitor or to the argument vector. The strings themselves belong to
    // argv.
    PolicyOpts o;
    std::vector<std::string> seen;
    o.parse(argc, argv, i, {}, &seen);
    Built b;
    if (!build(o, b, nullptr, false, false)) return 1;
    if (int rc = b.v->errors()) return rc;
    return body(*b.v, o.root, o.pos, ctx);
}
