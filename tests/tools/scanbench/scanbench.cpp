// scanbench: benchmark (not a test) of the directory walk and the per-file
// evaluation. Runs walk plus evaluation as wqdev policy eval does and prints
//   files=F entries=E wall=S user=S sys=S
// (CPU of the process and its children, the sort included).
//   scanbench ROOT -P FILE [-n N] [--mode list|buckets|one-pass] [-A N] [--out DIR]
// list: walk, sort, sorted-list inode scan; buckets: walk into A buckets by
// inode number, then N workers that each sort a bucket's list and scan it
// with their own visitor copy and candidate writer; one-pass: the walk's
// readers evaluate through one shared visitor.
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "classes/basic/runctx.h"
#include "pc/pcrulesexp.h"
#include "tasking/lockthing.h"
#include "util/cand/pdrfilelist.h"
#include "util/cand/simplelist.h"
#include "util/run/runsettings.h"
#include "util/run/runutil.h"
#include "util/scan/dirscan.h"
#include "util/scan/listmtdr.h"
#include "util/scan/migpolicy.h"
#include "util/scan/poolmodel.h"

namespace {

// Measures one run of a directory walk followed by policy evaluation of what it found. main does
// the setup first (options, m4 expansion of the policy, pool map, stat of the root) and starts the
// wall clock only after that. List and one-pass modes share one visitor and at most one candidate
// writer, while bucket mode gives each thread a visitor of its own and adds up the counts at the
// end. Work files are named with the process id, so parallel runs in one directory stay apart.
// Walk, sort and scan pass one return code along, and a non-zero code skips the steps that depend
// on it.
[[noreturn]] void usage(const char* why) {
    fprintf(stderr, "scanbench: %s\nusage: scanbench ROOT -P FILE [-n N] [--mode list|buckets|one-pass] [-A N] [--out DIR]\n",
            why);
    exit(2);
}

// The monotonic clock has no fixed origin, so only the difference of two calls means anything. In
// return, a change of the system time during a run cannot distort it.
double now() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Seconds as a fraction: 2 s and 500000 us give 2.5.
double tv(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

struct Opts {
    const char* root = nullptr;
    const char* policy = nullptr;
    std::string mode = "list";
    int buckets = 0;
    std::string out;
};

// Everything the visitor counted, not just files: 5 files, 2 directories and 1 other give 8.
unsigned long long entriesOf(MTDR& v) { return v.files + v.directories + v.others; }

}  // namespace

int main(int argc, char** argv) {
    build_escape_specs_from_env();
    Opts o;
    // The default is the number of processors online; -n replaces it below.
    nThreads = static_cast<Int32>(sysconf(_SC_NPROCESSORS_ONLN));
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        // Takes the option's value and moves i past it, so the loop does not see the value as an
        // argument of its own. An option at the end of the line leaves through usage().
        auto val = [&]() -> const char* {
            if (i + 1 >= argc) usage("option needs a value");
            return argv[++i];
        };
        if (a == "-P")
            o.policy = val();
        else if (a == "-n")
            nThreads = atoi(val());
        else if (a == "--mode")
            o.mode = val();
        else if (a == "-A")
            o.buckets = atoi(val());
        else if (a == "--out")
            o.out = val();
        else if (a[0] == '-')
            usage("unknown option");
        else if (!o.root)
            o.root = argv[i];
        else
            usage("one ROOT");
    }
    if (!o.root || !o.policy) usage("ROOT and -P FILE are needed");
    if (nThreads < 1) usage("-n N: at least 1");
    if (o.mode != "list" && o.mode != "buckets" && o.mode != "one-pass") usage("--mode list|buckets|one-pass");
    // Without -A, or with a value below 1, there are four buckets per thread: 8 threads give 32.
    // Having more buckets than threads lets a thread that drew small ones take further work.
    if (o.buckets < 1) o.buckets = nThreads * 4;
    // An unset and an empty TMPDIR both fall back to /tmp. Sort and list files go there even with
    // --out, which moves only the candidate lists.
    const char* td = getenv("TMPDIR");
    std::string tmp = td && *td ? td : "/tmp";
    std::string work = o.out.empty() ? tmp : o.out;
    std::string tag = std::to_string(getpid());
    useQSpillName = (tmp + "/qzPolicy.qspill." + tag).c_str();
    // The policy through m4 as the run control expands it.
    fcString raw, text, err;
    // A non-zero result is used as an errno value for the message.
    if (int e = raw.appendFromFile(o.policy)) {
        fprintf(stderr, "scanbench: cannot read %s: %s\n", o.policy, strerror(e));
        return 1;
    }
    if (unsigned rc = pcRulesExp::m4Munge(raw.c_str(), raw.length(), text, err, nullptr)) {
        fputs(err.c_str(), stderr);
        fprintf(stderr, "scanbench: m4 failed (%u)\n", rc);
        return 1;
    }
    PoolMap pools;
    populatePoolMap(pools, o.root);
    struct stat st;
    // Cleared first, so that an EINVAL seen after the call comes from vorq_stat and not from
    // earlier code. Only that error leads to the plain stat; others, such as a missing root, are
    // reported at once.
    errno = 0;
    int r = vorq_stat(o.root, &st);
    if (r != 0 && errno == EINVAL) r = stat(o.root, &st);
    if (r != 0) {
        fprintf(stderr, "scanbench: %s: %s\n", o.root, strerror(errno));
        return 1;
    }
    // Taken once and given to every visitor, so all threads judge file ages against the same
    // moment, however long the run lasts.
    const long evalTime = static_cast<long>(time(nullptr));
    double t0 = now();
    ThreadThing self("scanbench", 0);
    unsigned long long files = 0, entries = 0;
    int rc = 0;
    if (o.mode == "list" || o.mode == "one-pass") {
        bool onePass = o.mode == "one-pass";
        // Stays null without --out; the policy is then evaluated with no candidate list written.
        PDRFileListWriter* w = nullptr;
        if (!o.out.empty()) w = new PDRFileListWriter(o.root, (work + "/cand.list").c_str(), escbadsubList, false, true, "w", false);
        // Only in one-pass mode with several threads do walk readers reach the writer at the same
        // time. The visitor's last argument below follows the same condition, so the two must
        // change together.
        if (w && onePass && nThreads > 1) w->set_sharing(true);
        MigPolicyMTDR v(o.root, text.c_str(), o.policy, evalTime, pools, 0, w, false, true, onePass && nThreads > 1);
        v.rootDev = static_cast<unsigned long long>(st.st_dev);
        // Errors found while the visitor was built end the run here, before any walking.
        if ((rc = v.errors()) != 0) return rc;
        if (onePass) {
            DirScan ds;
            rc = ds.dirInodeWalk(self, &v);
        } else {
            std::string list = tmp + "/qzPolicy.inodelist." + tag;
            {
                // This visitor only records what the walk finds; the policy visitor v sees nothing
                // until the sorted list is read back. The block ends its life before the sort
                // opens the same file.
                SimpFileListMTDR lw(o.root, list.c_str(), "w", false, true, nThreads > 1);
                lw.rootDev = v.rootDev;
                DirScan ds;
                rc = ds.dirInodeWalk(self, &lw);
                // The list has to be closed before sort_file reads it, and the walk's code is
                // passed in so the close knows how the walk went.
                lw.close(rc);
            }
            if (!rc) rc = sort_file(list.c_str(), sort_cmd.c_str(), "", tmp.c_str());
            if (!rc) {
                SimpFileListReader rd(list.c_str(), escbadsubSort, true, false);
                rc = v.inodeScanVisit(self, rd);
            }
            // Removed on failure too, so no list is left in the temporary directory.
            unlink(list.c_str());
        }
        v.close(rc);
        // The counts are read after the close, when the scan is over.
        files = v.files;
        entries = entriesOf(v);
        delete w;
    } else {
        // Set before SAMFactory and the walk, so that both run with it.
        iScanByNumber = true;
        std::string prefix = tmp + "/qzPolicy.pwl." + tag + ".";
        {
            // One visitor spreads the entries over o.buckets files that share this prefix. The
            // workers rebuild the same names with fab_pilname, so prefix and bucket numbers must
            // agree in both places.
            MTDR* bw = DirScan::SAMFactory(o.root, prefix.c_str(), nThreads > 1, escbadsubSort,
                                           static_cast<unsigned>(o.buckets), static_cast<unsigned>(iscanLBits), 0, 0);
            bw->rootDev = static_cast<unsigned long long>(st.st_dev);
            DirScan ds;
            rc = ds.dirInodeWalk(self, bw);
            // Closed and deleted before a worker starts, since the workers sort and read these
            // files.
            bw->close(rc);
            delete bw;
        }
        // Shared by the workers: next hands out buckets, the sums collect counts and worst keeps a
        // failure code for the end.
        std::atomic<int> next{0};
        std::atomic<unsigned long long> fsum{0}, esum{0};
        std::atomic<int> worst{0};
        auto worker = [&](int index) {
            ThreadThing tt("scanbench-worker", index);
            // A bucket slip's copy: file name "-", warnings off, no writer.
            PoolMap mine = pools;
            MigPolicyMTDR v(o.root, text.c_str(), "-", evalTime, mine, 0, nullptr, false, false, false);
            for (;;) {
                // Each call yields a different number, so no bucket is scanned twice. With 3
                // buckets and 2 workers the numbers 0, 1 and 2 are worked on, and the 3 and 4
                // drawn afterwards end the two loops.
                int b = next.fetch_add(1);
                if (b >= o.buckets) break;
                fcString name;
                fab_pilname(name, prefix.c_str(), 0, static_cast<unsigned>(b), 0, nullptr);
                PDRFileListWriter* w = nullptr;
                if (!o.out.empty())
                    w = new PDRFileListWriter(o.root, (work + "/cand." + std::to_string(b)).c_str(), escbadsubList,
                                              false, true, "w", false);
                // The visitor lives across buckets, so its counts build up, but the writer changes
                // with each bucket. It is reset to null below because the object has been deleted
                // by then.
                v.writer = w;
                int e = sort_file(name.c_str(), sort_cmd.c_str(), "", tmp.c_str());
                if (!e) {
                    SimpFileListReader rd(name.c_str(), escbadsubSort, true, false);
                    e = v.inodeScanVisit(tt, static_cast<unsigned>(b), static_cast<unsigned>(o.buckets), &rd);
                }
                if (w) {
                    w->close();
                    delete w;
                }
                v.writer = nullptr;
                unlink(name.c_str());
                // A failed bucket does not stop the worker; it goes on with the next one and the
                // code is kept for the exit status.
                if (e > worst) worst = e;
            }
            // Added once per worker after its last bucket. Adding inside the loop would count
            // earlier buckets again, as v.files is a running total.
            fsum += v.files;
            esum += entriesOf(v);
        };
        std::vector<std::thread> ts;
        for (int k = 0; k < nThreads; k++) ts.emplace_back(worker, k);
        // The sums and worst are complete only after all workers have ended.
        for (auto& t : ts) t.join();
        files = fsum;
        entries = esum;
        // An error of the walk takes precedence over one from a bucket.
        if (!rc) rc = worst;
    }
    double wall = now() - t0;
    rusage self_, kids;
    getrusage(RUSAGE_SELF, &self_);
    // Covers only children that have ended and been waited for. Both CPU figures run from process
    // start and so include the setup, which the wall time leaves out.
    getrusage(RUSAGE_CHILDREN, &kids);
    printf("files=%llu entries=%llu wall=%.3f user=%.3f sys=%.3f\n", files, entries, wall,
           tv(self_.ru_utime) + tv(kids.ru_utime), tv(self_.ru_stime) + tv(kids.ru_stime));
    // Any failure code becomes exit status 1; the result line is printed either way.
    return rc ? 1 : 0;
}
