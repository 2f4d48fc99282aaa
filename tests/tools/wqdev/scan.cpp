// wqdev scan verbs: the directory walk, the listings and the inode scans
// over a tree served by the file system's stand-in.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "classes/basic/runctx.h"
#include "tasking/lockthing.h"
#include "tests/tools/wqdev/verbcommon.h"
#include "util/cand/simplelist.h"
#include "util/run/runsettings.h"
#include "util/run/runutil.h"
#include "util/scan/dirscan.h"
#include "util/scan/listmtdr.h"
#include "util/scan/mtdr.h"

// Declared here because scanBscan hands the eval visitor over to it.
int policyVerb(const std::string& verb, int argc, char** argv, int i);

namespace {

using wqdevcommon::finish;
using wqdevcommon::inum;
using wqdevcommon::tmpDir;
using wqdevcommon::usage;

// The options the walking verbs share.
struct WalkOpts {
    // The pointers that take and scanWalk store here point into argv; nothing is copied, so
    // nothing needs freeing.
    const char* root = nullptr;
    const char* pathList = nullptr;
    const char* simple = nullptr;
    const char* inodelist = nullptr;
    const char* buckets = nullptr;
    bool wantSimple = false;
    int nBuckets = 0;
    unsigned client = 0;
    // Answers true when argv[i] (and its value) was taken.
    bool take(int argc, char** argv, int& i) {
        // Only -F lands in this struct; -n, -H and -J change run-wide settings at once, so they
        // also hold for the scan that follows the walk in scanFindls.
        std::string a = argv[i];
        // Moves i, which is the caller's loop index by reference, so the loop does not see the
        // value again as an argument.
        auto val = [&]() -> const char* {
            if (i + 1 >= argc) usage("option needs a value");
            return argv[++i];
        };
        if (a == "-n") {
            nThreads = static_cast<Int32>(inum(val(), "-n N"));
            if (nThreads < 1) usage("-n N: at least 1");
        } else if (a == "-H") {
            useMaxdepth = static_cast<Int32>(inum(val(), "-H DEPTH"));
        } else if (a == "-J") {
            std::string j = val();
            // Each -J only switches a flag on, so giving both forms sets both flags.
            if (j == "fileset")
                stayinFileset = true;
            else if (j == "inode-space")
                stayinInodeSpace = true;
            else
                usage("-J fileset|inode-space");
        } else if (a == "-F") {
            pathList = val();
        } else {
            return false;
        }
        return true;
    }
};

// The root's device and the spill-file name, as the run control sets them.
void prepare(MTDR* v, const char* root) {
    struct stat st;
    errno = 0;
    int r = vorq_stat(root, &st);
    // Plain stat is tried only when vorq_stat fails with EINVAL. After any other failure, or if
    // both fail, rootDev keeps its value and the caller carries on.
    if (r != 0 && errno == EINVAL) r = stat(root, &st);
    if (r == 0) v->rootDev = static_cast<unsigned long long>(st.st_dev);
    // A name that is already set is kept, so the second prepare call in a findls run reuses the
    // first one's name. The process id keeps concurrent runs apart.
    if (useQSpillName.isEmpty()) {
        std::string s = tmpDir() + "/qzPolicy.qspill." + std::to_string(getpid());
        useQSpillName = s.c_str();
    }
}

// Runs one walk from preparation to the printed count. The caller keeps ownership of v and can
// still query it afterwards, as scanWalk does with errors().
int walkWith(MTDR* v, const WalkOpts& o) {
    prepare(v, o.root);
    v->pathList = o.pathList;
    ThreadThing self("wqdev", 0);
    DirScan ds;
    int rc = ds.dirInodeWalk(self, v);
    // close is called even when the walk failed and is told the walk's result; its own code is
    // used only if the walk returned 0.
    int c = v->close(rc);
    if (!rc) rc = c;
    // The listing in sidout is flushed before the count is printed, so the count follows it when
    // both go to the same place.
    fflush(sidout);
    v->count_printf(stdout, "Directories", false);
    return rc;
}

// Parses the options, builds one of three visitors and lets walkWith drive it. Settings are
// complete before the visitor is made, since nThreads and the bucket count are passed to its
// constructor or factory.
int scanWalk(int argc, char** argv, int i) {
    WalkOpts o;
    bool byNumber = false;
    for (; i < argc; i++) {
        std::string a = argv[i];
        // The shared options go first; take has already moved i past any value, so the loop simply
        // continues.
        if (o.take(argc, argv, i)) continue;
        if (a == "--simple") {
            o.wantSimple = true;
        } else if (a == "--inodelist" && i + 1 < argc) {
            o.inodelist = argv[++i];
        } else if (a == "--buckets" && i + 1 < argc) {
            o.buckets = argv[++i];
        } else if (a == "-A" && i + 1 < argc) {
            o.nBuckets = static_cast<int>(inum(argv[++i], "-A N"));
        } else if (a == "-K") {
            byNumber = true;
        } else if (a == "--client" && i + 1 < argc) {
            o.client = static_cast<unsigned>(inum(argv[++i], "--client C"));
        } else if (a[0] == '-') {
            // An option such as --buckets given last, without its value, also ends up here.
            usage("walk: unknown option");
        } else if (!o.root) {
            o.root = argv[i];
        } else {
            usage("walk: one ROOT");
        }
    }
    if (!o.root) usage("walk ROOT ...");
    // Counts the output kinds asked for: --simple with --buckets P gives 2 and no kind gives 0,
    // and both are refused because only one visitor is built.
    int kinds = (o.wantSimple ? 1 : 0) + (o.inodelist ? 1 : 0) + (o.buckets ? 1 : 0);
    if (kinds != 1) usage("walk: one of --simple, --inodelist FILE, --buckets PREFIX");
    if (o.buckets && o.nBuckets < 1) usage("walk --buckets PREFIX -A N");
    iScanByNumber = byNumber;
    MTDR* v = nullptr;
    if (o.wantSimple) {
        v = new SimpleMTDR(o.root);
    } else if (o.inodelist) {
        v = new SimpFileListMTDR(o.root, o.inodelist, "w", false, true, nThreads > 1);
    } else {
        // Set before the factory call, so that the run-wide setting and the count passed as an
        // argument agree.
        iscanMBuckets = o.nBuckets;
        v = DirScan::SAMFactory(o.root, o.buckets, nThreads > 1, escbadsubSort, static_cast<unsigned>(o.nBuckets),
                                static_cast<unsigned>(iscanLBits), 0, o.client);
    }
    int rc = walkWith(v, o);
    // Asked after walkWith has closed the visitor and before it is deleted, so an error it
    // recorded still reaches the result of a walk that returned 0.
    if (!rc) rc = v->errors();
    delete v;
    return finish(rc);
}

// Walks ROOT into a sorted inode-name list; its name in list.
int walkToSortedList(const WalkOpts& o, std::string& list) {
    // Assigned before anything can fail, so the caller has a name to unlink whatever the outcome.
    list = tmpDir() + "/qzPolicy.inodelist." + std::to_string(getpid());
    SimpFileListMTDR w(o.root, list.c_str(), "w", !keepWorkFiles, true, nThreads > 1);
    prepare(&w, o.root);
    w.pathList = o.pathList;
    ThreadThing self("wqdev", 0);
    DirScan ds;
    int rc = ds.dirInodeWalk(self, &w);
    // The list must be closed before sort_file opens it by name, otherwise entries still buffered
    // could be missing from the sorted result.
    int c = w.close(rc);
    if (!rc) rc = c;
    if (rc) return rc;
    rc = sort_file(list.c_str(), sort_cmd.c_str(), "", tmpDir().c_str());
    // w is destroyed on return, while the caller has yet to read the list; from here on the caller
    // is responsible for removing it. The early return above leaves the setting as constructed.
    w.setAutoRemove(false);
    return rc;
}

// Works in two passes: the walk writes a sorted list, then a second visitor is driven over that
// list by inodeScanVisit. The second pass is skipped if the walk or the sort fails.
int scanFindls(int argc, char** argv, int i) {
    WalkOpts o;
    for (; i < argc; i++) {
        if (o.take(argc, argv, i)) continue;
        if (argv[i][0] == '-') usage("findls: unknown option");
        if (o.root) usage("findls: one ROOT");
        o.root = argv[i];
    }
    if (!o.root) usage("findls ROOT [-n N] [-H DEPTH] [-F LIST]");
    std::string list;
    int rc = walkToSortedList(o, list);
    if (rc == 0) {
        FindlsMTDR v(o.root);
        // This is a different visitor from the one used in the walk, so it needs its own rootDev.
        prepare(&v, o.root);
        SimpFileListReader r(list.c_str(), escbadsubSort, true, false);
        ThreadThing self("wqdev", 0);
        rc = v.inodeScanVisit(self, r);
        fflush(sidout);
        v.count_printf(stdout, "Inodes", false);
    }
    // Runs after failures too, and the result of unlink is ignored because the list may already be
    // gone.
    if (!keepWorkFiles) unlink(list.c_str());
    return finish(rc);
}

// Prints what a bucketed scan hands over: the inode of the context's
// attributes, the name and the directory path.
class AttrsPrinter : public SimpleMTDR {
public:
    using SimpleMTDR::SimpleMTDR;
    int visit(unsigned long long ino, unsigned long long gen, unsigned short type, const char* name,
              const char* dirpath, TACS* ctx) override {
        // An inode number of 0 means that the caller passed none, so both numbers come from the
        // attributes if there are any; otherwise the 0 is printed.
        if (ino == 0 && ctx && ctx->attrs) {
            ino = ctx->attrs->ia_inode;
            gen = ctx->attrs->ia_gen;
        }
        // Overriding visit replaces the base version, so the entry is counted here for the summary
        // that count_printf prints later.
        countType(type);
        // Null names are replaced because passing null to %s is undefined. The attrs field says
        // "zero" for a missing context, missing attributes and a mode of 0 alike.
        fprintf(sidout, "ino=%llu gen=%llx name=%s dir=%s attrs=%s\n", ino, gen, name ? name : "(null)",
                dirpath ? dirpath : "(null)", ctx && ctx->attrs && ctx->attrs->ia_mode ? "yes" : "zero");
        return 0;
    }
};

int scanBscan(int argc, char** argv, int i) {
    // Looks ahead over all the arguments before parsing any, so policyVerb receives them untouched
    // from the original i and its options are not refused by the loop below.
    for (int k = i; k + 1 < argc; k++)
        if (strcmp(argv[k], "--visitor") == 0 && strcmp(argv[k + 1], "eval") == 0) return policyVerb("bscan", argc, argv, i);
    const char* root = nullptr;
    const char* listPath = nullptr;
    // -1 marks a value that was not given; 0 could not, since bucket 0 is valid.
    long long bucket = -1, stride = -1;
    std::string visitor = "attrs";
    for (; i < argc; i++) {
        std::string a = argv[i];
        auto val = [&]() -> const char* {
            if (i + 1 >= argc) usage("option needs a value");
            return argv[++i];
        };
        if (a == "--bucket")
            bucket = inum(val(), "--bucket B");
        else if (a == "--stride")
            stride = inum(val(), "--stride S");
        else if (a == "--list")
            listPath = val();
        else if (a == "-V")
            orphSet = static_cast<Int32>(inum(val(), "-V N"));
        else if (a == "--visitor")
            visitor = val();
        else if (a == "-J") {
            std::string j = val();
            if (j == "fileset")
                stayinFileset = true;
            else if (j == "inode-space")
                stayinInodeSpace = true;
            else
                usage("-J fileset|inode-space");
        } else if (a[0] == '-')
            usage("bscan: unknown option");
        else if (!root)
            root = argv[i];
        else
            usage("bscan: one ROOT");
    }
    // The smallest accepted pair is bucket 0 with stride 1. Both are checked before the casts to
    // unsigned below, where a negative number would turn into a huge one.
    if (!root || bucket < 0 || stride < 1) usage("bscan ROOT --bucket B --stride S [--list FILE] [-V N]");
    MTDR* v = nullptr;
    if (visitor == "simple")
        v = new SimpleMTDR(root);
    else if (visitor == "findls")
        v = new FindlsMTDR(root);
    else if (visitor == "attrs")
        v = new AttrsPrinter(root);
    else
        usage("bscan --visitor simple|findls|attrs|eval");
    prepare(v, root);
    // Without --list the reader stays null and is passed on as such; deleting it later is then a
    // no-op.
    SimpFileListReader* r = listPath ? new SimpFileListReader(listPath, escbadsubSort, true, false) : nullptr;
    ThreadThing self("wqdev", 0);
    int rc = v->inodeScanVisit(self, static_cast<unsigned>(bucket), static_cast<unsigned>(stride), r);
    fflush(sidout);
    // The counts live in the visitor, so they are printed before it is deleted, and also when the
    // scan failed.
    v->count_printf(stdout, "Inodes", false);
    delete r;
    delete v;
    return finish(rc);
}

}  // namespace

int scanVerb(const std::string& verb, int argc, char** argv, int i) {
    if (verb == "walk") return scanWalk(argc, argv, i);
    if (verb == "findls") return scanFindls(argc, argv, i);
    if (verb == "bscan") return scanBscan(argc, argv, i);
    usage("unknown verb");
}
