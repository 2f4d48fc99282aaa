// wqdev verbs of the distributed walk and the inode-scan bunch server, with
// forked helpers over socketpairs (the harness under tests/util/scan):
//   dwalk ROOT --shared DIR --helpers N [-n T] [-A B] [-K] [--no-recovery]
//         [--kill H:AFTER] [-z SECS] [--real-proto]
//   ckpt verify [--trim] PREFIX CID cpA|cpB
//   iscan-serve ROOT -P FILE [POLICY...] --helpers N [--chunk C] [--ipb I]
//         [--no-align] [--kill H:AFTER] LIST OUT
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "classes/basic/runctx.h"
#include "tasking/lockthing.h"
#include "tests/tools/wqdev/verbcommon.h"
#include "tests/util/scan/harness/dscanharness.h"
#include "tests/util/scan/harness/iscanharness.h"
#include "util/cand/pdrfilelist.h"
#include "util/cand/simplelist.h"
#include "util/run/runsettings.h"
#include "util/scan/agentstate.h"
#include "util/scan/dirscan.h"
#include "util/scan/migpolicy.h"
#include "util/scan/mtdr.h"

// Plays a distributed scan on one machine: a verb parses its options into globals and locals,
// forks its helpers over one socketpair apiece, and then acts as the master over the parent ends.
// The vector that forkHelpers fills is the state shared by the harness, the shutdown loops and
// reapHelpers. Option globals are set before the fork so that helpers inherit them, and the master
// builds its own visitor only after it. The checkpoint verb stands apart: it forks nothing and
// prints what one DirScan check reports. Results go to standard output, and the helpers are reaped
// before the final code is given.
MigPolicyMTDR* wqdevPolicyVisitor(int argc, char** argv, int i, const char*& root, std::vector<const char*>& operands);

namespace {

using wqdevcommon::finish;
using wqdevcommon::inum;
using wqdevcommon::usage;

// "H:AFTER".
void killSpec(const char* t, long& helper, long& after) {
    // "2:100" gives helper 2 and after 100. A null text or one without a colon ends in usage.
    const char* colon = t ? strchr(t, ':') : nullptr;
    if (!colon) usage("--kill H:AFTER");
    std::string h(t, static_cast<size_t>(colon - t));
    helper = static_cast<long>(inum(h.c_str(), "--kill H:AFTER"));
    after = static_cast<long>(inum(colon + 1, "--kill H:AFTER"));
    // AFTER may be 0 but not negative, because -1 is what the callers pass for a helper that is
    // not to be killed.
    if (helper < 1 || after < 0) usage("--kill H:AFTER (H from 1, AFTER from 0)");
}

// These outlive sharedPrefixes, so the c_str() pointers given to usePRQname and usePILname stay
// valid afterwards. Changing either string later could invalidate its pointer.
std::string prqPrefix, pilPrefix;

// Forks n helpers, each over its own socketpair; body(fd, cid) is the
// helper's work and its result the helper's exit status.
template <class Body>
bool forkHelpers(int n, std::vector<HarnessHelper>& helpers, Body body) {
    // Text still buffered at the fork would be copied into the child and written again by the
    // child's own flush.
    fflush(stdout);
    fflush(stderr);
    // Numbering starts at 1, so the helper at index k of the vector has cid k + 1.
    for (int h = 1; h <= n; h++) {
        int sv[2];
        // Close-on-exec keeps the sockets out of programs started later; an inherited copy would
        // hold a connection open and hide its end of file.
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
            fprintf(stderr, "wqdev: socketpair: %s\n", strerror(errno));
            // Helpers already started stay in the vector, so after false the caller must still
            // call reapHelpers.
            return false;
        }
        pid_t pid = fork();
        if (pid < 0) {
            fprintf(stderr, "wqdev: fork: %s\n", strerror(errno));
            return false;
        }
        if (pid == 0) {
            close(sv[0]);
            // The child inherited the parent's ends for the earlier helpers. If helper 2 kept the
            // one for helper 1, the parent's close would not give helper 1 an end of file.
            for (const HarnessHelper& o : helpers) close(o.fd);
            int rc = body(sv[1], static_cast<unsigned>(h));
            fflush(stdout);
            fflush(stderr);
            // _exit skips the exit handlers and static destructors inherited from the parent, and
            // stdio's flush with them, hence the two flushes before it.
            _exit(rc & 0xff);
        }
        // With the parent's copy gone, the death of the helper shows as end of file on sv[0].
        close(sv[1]);
        HarnessHelper hh;
        hh.cid = static_cast<unsigned>(h);
        hh.fd = sv[0];
        hh.pid = pid;
        helpers.push_back(hh);
    }
    return true;
}

void reapHelpers(std::vector<HarnessHelper>& helpers) {
    for (HarnessHelper& h : helpers) {
        // The close comes before the wait: a helper blocked in a read then sees end of file and
        // can finish, where waiting first could hang. The -1 keeps a second call from closing the
        // number again.
        if (h.fd >= 0) close(h.fd);
        h.fd = -1;
        int st = 0;
        // Only an interrupted wait is repeated. The exit status is not looked at.
        while (waitpid(h.pid, &st, 0) < 0 && errno == EINTR) {
        }
    }
}

// The shared directory's qz_tmp and the two name prefixes in it.
void sharedPrefixes(const char* dir) {
    // An existing qz_tmp is accepted, so one directory can serve several runs. For "/s" the
    // prefixes become "/s/qz_tmp/PRQ." and "/s/qz_tmp/PIL.".
    std::string qz = std::string(dir) + "/qz_tmp";
    if (mkdir(qz.c_str(), 0700) != 0 && errno != EEXIST) {
        fprintf(stderr, "wqdev: cannot make %s: %s\n", qz.c_str(), strerror(errno));
        exit(1);
    }
    prqPrefix = qz + "/PRQ.";
    pilPrefix = qz + "/PIL.";
    usePRQname = prqPrefix.c_str();
    usePILname = pilPrefix.c_str();
}

int verbDwalk(int argc, char** argv, int i) {
    const char* root = nullptr;
    const char* shared = nullptr;
    long helpersN = -1, killHelper = -1, killAfter = -1;
    int buckets = 4;
    bool byNumber = false;
    // Set here and not only under -z, so a periSecs given earlier with --set is replaced. The same
    // holds for the bucket count and iScanByNumber below.
    periSecs = 15;
    for (; i < argc; i++) {
        std::string a = argv[i];
        // Steps i onto the value, and the loop's own increment then moves past it.
        auto val = [&]() -> const char* {
            if (i + 1 >= argc) usage("option needs a value");
            return argv[++i];
        };
        if (a == "--shared") {
            shared = val();
        } else if (a == "--helpers") {
            helpersN = static_cast<long>(inum(val(), "--helpers N"));
        } else if (a == "-n") {
            nThreads = static_cast<Int32>(inum(val(), "-n T"));
            if (nThreads < 1) usage("-n T: at least 1");
        } else if (a == "-A") {
            buckets = static_cast<int>(inum(val(), "-A B"));
        } else if (a == "-K") {
            byNumber = true;
        } else if (a == "--no-recovery") {
            qRecovery = false;
        } else if (a == "--real-proto") {
            harness_real_proto = true;
        } else if (a == "--kill") {
            killSpec(val(), killHelper, killAfter);
        } else if (a == "-z") {
            periSecs = static_cast<Int32>(inum(val(), "-z SECS"));
            if (periSecs < 1) usage("-z SECS: at least 1");
        } else if (a[0] == '-') {
            usage("dwalk: unknown option");
        } else if (!root) {
            root = argv[i];
        } else {
            usage("dwalk: one ROOT");
        }
    }
    // helpersN starts at -1, so leaving out --helpers fails here, while an explicit 0 is allowed
    // and forks nothing.
    if (!root || !shared || helpersN < 0 || helpersN > 64 || buckets < 1 || buckets > 4096)
        usage("dwalk ROOT --shared DIR --helpers N (0 to 64) [-n T] [-A B (1 to 4096)] [-K] [--no-recovery] "
              "[--kill H:AFTER] [-z SECS] [--real-proto]");
    // Checked after the loop because --kill may stand before --helpers. Without --kill the value
    // is -1 and passes.
    if (killHelper > helpersN) usage("--kill H: no such helper");
    sharedPrefixes(shared);
    iscanMBuckets = buckets;
    iScanByNumber = byNumber;
    verbflags |= 1;
    // A write to a helper that has died then fails with EPIPE instead of killing the process. The
    // children inherit the setting.
    signal(SIGPIPE, SIG_IGN);

    // Taken before the fork, so master and helpers use the same run number.
    unsigned run = static_cast<unsigned>(getpid());

    std::vector<HarnessHelper> helpers;
    helpers.reserve(static_cast<size_t>(helpersN));
    bool forked = forkHelpers(static_cast<int>(helpersN), helpers, [&](int fd, unsigned cid) {
        // With --kill 2:100, helper 2 gets 100 and the others get -1.
        long after = static_cast<long>(cid) == killHelper ? killAfter : -1;
        return harness_helper_walk(fd, run, cid, root, after);
    });
    if (!forked) {
        reapHelpers(helpers);
        return finish(EIO);
    }
    // The file system is asked only now: the helpers are forked before the
    // first call into its library.
    SimpleMTDR v(root);
    struct stat st;
    // Cleared so that an EINVAL left from an earlier call cannot start the fallback to plain stat.
    // If both calls fail, rootDev is left alone and the walk still starts.
    errno = 0;
    int r = vorq_stat(root, &st);
    if (r != 0 && errno == EINVAL) r = stat(root, &st);
    if (r == 0) v.rootDev = static_cast<unsigned long long>(st.st_dev);
    ThreadThing self("wqdev.dwalk", 0);
    int rc;
    {
        // The inner block destroys the service and the scan before reapHelpers closes the
        // descriptors they were given.
        HarnessService service(helpers, run);
        DirScan ds;
        rc = ds.dirWalkMaster(self, &service, run, 0, &v, nullptr);
        // SHUT_WR ends only the sending direction, so what the helpers still send can be read
        // during join.
        if (service.dirScan) {
            // A start-path error returns before the end lines: close the
            // connections so that the helpers end too.
            for (HarnessHelper& h : helpers) shutdown(h.fd, SHUT_WR);
        }
        service.join(self);
        fflush(sidout);
        std::vector<AgentState*> agents;
        // With no master object the vector stays empty and no agent lines are printed. The
        // pointers are used only while ds is alive.
        if (ds.master) agents = ds.master->agents;
        // Ordering by client id makes the output independent of the order in which agents were
        // added; only the local copy is sorted.
        std::sort(agents.begin(), agents.end(),
                  [](const AgentState* a, const AgentState* b) { return a->clientId < b->clientId; });
        for (AgentState* a : agents)
            printf("agent %u dirs=%llu files=%llu other=%llu errors=%llu lost=%d\n", a->clientId, a->directories,
                   a->files, a->others, a->errors, a->lost ? 1 : 0);
        for (const HarnessHelper& h : helpers)
            if (h.lost)
                printf("recovered %u unacked=%lu logged=%llu rc=%d\n", h.cid, h.unacked, h.logged, h.recoveryRc);
        fflush(stdout);
    }
    reapHelpers(helpers);
    return finish(rc);
}

int verbCkptVerify(int argc, char** argv, int i) {
    bool trim = false;
    // --trim is recognised only as the first argument; elsewhere it counts as an operand.
    if (i < argc && strcmp(argv[i], "--trim") == 0) {
        trim = true;
        i++;
    }
    if (argc - i != 3) usage("ckpt verify [--trim] PREFIX CID cpA|cpB");
    std::string which = argv[i + 2];
    if (which != "cpA" && which != "cpB") usage("ckpt verify: cpA or cpB");
    long long cid = inum(argv[i + 1], "CID");
    // The limit is the largest 32-bit int, so the cast below loses nothing.
    if (cid < 0 || cid > 0x7fffffff) usage("CID");
    // A value the call leaves untouched prints as ffffffffffffffff.
    long pos = -1, end = -1;
    int rc = DirScan::checkpoint_verify_trims(argv[i], 0, static_cast<int>(cid), which.c_str(), &pos, &end, trim);
    printf("pos=%llx end=%llx\n", static_cast<unsigned long long>(pos), static_cast<unsigned long long>(end));
    printf("rc=%d\n", rc);
    fflush(stdout);
    return rc == 0 ? 0 : 1;
}

int verbIscanServe(int argc, char** argv, int i) {
    long helpersN = -1, killHelper = -1, killAfter = -1;
    long long chunk = 16384, ipb = 512;
    bool noAlign = false;
    // argv[0] is kept so that the policy arguments start at index 1, as in a normal argument
    // vector. Options not known here are passed on for wqdevPolicyVisitor to judge.
    std::vector<char*> rest{argv[0]};
    for (; i < argc; i++) {
        std::string a = argv[i];
        auto val = [&]() -> const char* {
            if (i + 1 >= argc) usage("option needs a value");
            return argv[++i];
        };
        if (a == "--helpers")
            helpersN = static_cast<long>(inum(val(), "--helpers N"));
        else if (a == "--chunk")
            chunk = inum(val(), "--chunk C");
        else if (a == "--ipb")
            ipb = inum(val(), "--ipb I");
        else if (a == "--no-align")
            noAlign = true;
        else if (a == "--kill")
            killSpec(val(), killHelper, killAfter);
        else
            rest.push_back(argv[i]);
    }
    if (helpersN < 1 || helpersN > 64 || chunk < 1 || chunk > 1000000 || ipb < 0 || ipb > 1000000)
        usage("iscan-serve ROOT -P FILE [POLICY...] --helpers N (1 to 64) [--chunk C] [--ipb I] [--no-align] "
              "[--kill H:AFTER] LIST OUT");
    if (killHelper > helpersN) usage("--kill H: no such helper");
    // These three replace values given with --set, even when the options are absent, and must be
    // in place before the fork for the helpers to see them.
    iscanChunk = chunk;
    iscanIPB = static_cast<Int32>(ipb);
    chunkXXIPB = noAlign;
    signal(SIGPIPE, SIG_IGN);

    // The helpers are forked before the first call into the file system's
    // library and build their own visitors, quietly: the master reports
    // what is wrong with the policy or the operands.
    const char* root = nullptr;
    // Captured by reference, but each child fills its own copy after the fork; the parent's stays
    // empty until its own call below.
    std::vector<const char*> ops;
    std::vector<HarnessHelper> helpers;
    helpers.reserve(static_cast<size_t>(helpersN));
    bool forked = forkHelpers(static_cast<int>(helpersN), helpers, [&](int fd, unsigned cid) {
        // Standard error is saved and put back once the visitor is built. Standard output stays on
        // /dev/null, so a helper's prints cannot mix with the master's result lines.
        int keepErr = dup(2);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        MigPolicyMTDR* hv = wqdevPolicyVisitor(static_cast<int>(rest.size()), rest.data(), 1, root, ops);
        fflush(stderr);
        dup2(keepErr, 2);
        if (!hv || ops.size() != 2) return 1;
        return harness_iscan_helper(fd, hv, static_cast<long>(cid) == killHelper ? killAfter : -1);
    });
    MigPolicyMTDR* v = forked ? wqdevPolicyVisitor(static_cast<int>(rest.size()), rest.data(), 1, root, ops) : nullptr;
    if (forked && v && ops.size() != 2) usage("iscan-serve ... LIST OUT");
    int rc = 0;
    if (!v) {
        // A visitor that could not be built gives 1, a failed fork EIO. In both cases reapHelpers
        // closes the sockets, which lets the helpers end.
        rc = forked ? 1 : EIO;
    } else {
        SimpFileListReader list(ops[0], escbadsubSort, false, false);
        PDRFileListWriter out(root, ops[1], escbadsubList, false, true, "w", false);
        if (list.sticky) {
            // Nothing can be served from a list that did not open, so both directions are shut and
            // the helpers see the end at once.
            rc = list.sticky;
            for (HarnessHelper& h : helpers) shutdown(h.fd, SHUT_RDWR);
        } else {
            std::vector<IscanServed> served = harness_iscan_serve(helpers, list, out, v);
            // served runs parallel to helpers: entry k belongs to helpers[k]. The largest code
            // wins, so 0, 5 and 2 give 5.
            for (size_t k = 0; k < served.size(); k++) {
                printf("helper %u FLRs=%llu PDRs=%llu pdrs=%llu\n", helpers[k].cid, served[k].sent, served[k].done,
                       served[k].received);
                if (served[k].rc > rc) rc = served[k].rc;
            }
        }
        // The qualified name selects the base class's close. Its error counts only when nothing
        // failed before.
        int c = out.WorkFile::close(nullptr);
        if (!rc) rc = c;
    }
    fflush(stdout);
    reapHelpers(helpers);
    return finish(rc);
}

}  // namespace

int wqdevIscanServeVerb(int argc, char** argv, int i) { return verbIscanServe(argc, argv, i); }

int wqdevDwalkVerb(int argc, char** argv, int i) { return verbDwalk(argc, argv, i); }

int wqdevCkptVerb(const std::string& verb, int argc, char** argv, int i) {
    if (verb == "verify") return verbCkptVerify(argc, argv, i);
    usage("unknown ckpt verb");
}
