// The master's side of the bucketed inode scan.
#include "util/run/bismaster.h"

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "classes/basic/catmsg.h"
#include "classes/basic/runctx.h"
#include "pc/pcrulesexp.h"
#include "util/run/runopts.h"
#include "util/run/runsettings.h"
#include "util/run/runutil.h"

namespace {
CodePlace& waitPlace() {
    static CodePlace cp("BISnProto");
    return cp;
}
}  // namespace

// The protocol part gets no visitor and so starts with a rule count of 0; the count is set here,
// because read_result uses it to bound the hit vector a helper may send. The object is its own
// poster, so retries go out through the same master as first tries.
BISMaster::BISMaster(int rules, bool served) : BISnProto(nullptr), VQBSMasterState(served) {
    ruleCount = rules < 0 ? 0 : rules;
    set_poster(this);
}

BISMaster::~BISMaster() = default;

// Buckets are numbered from 1 because iscan_bucket treats 0 as nothing to do; the file names use
// the number less one.
int BISMaster::do_buckets(ThreadThing& thread, void*, unsigned M) {
    for (unsigned b = 1; b <= M; b++) {
        wait_idle_request(thread);
        BISnSlip* slip = new BISnSlip(this);
        // The slip is handed over here and not touched again; its callback deletes it once the
        // bucket is finished.
        post_again(thread, slip);
    }
    // complete() raises the count under this same lock and then signals, so no wake-up is lost
    // between the test and the wait. A retried try does not count: with M = 3 and one bucket
    // succeeding at its third try, the count still ends at 3.
    BISnProto::lock(waitPlace(), &thread);
    while (completed < M) BISnProto::wait(waitPlace(), &thread, "COND_WAIT");
    BISnProto::unlock(waitPlace(), &thread);
    // Every bucket is back: what is left of the temporary lists are the
    // tries that failed or whose helper was lost, which nothing reads.
    if (!keepWorkFiles && !names.ptm.isEmpty()) remove_files(names.ptm.c_str());
    // Comes last because retries are posted from callbacks before their bucket counts as
    // completed. With all M back, no slip can still need posting.
    post_fini(thread);
    return 0;
}

unsigned long BISMaster::stat_value() {
    totals.mu.lock(CodePlace::unknownCP, nullptr);
    unsigned long v = static_cast<unsigned long>(totals.flrs);
    totals.mu.unlock(CodePlace::unknownCP, nullptr);
    return v;
}

// Adds to the visitor and does not replace, so a second call would count the same hits twice. hits
// is only as long as the longest vector reported: with 3 entries and 5 rules, the last two rules
// stay as they were.
void BISMaster::add_hits_to(MigPolicyMTDR& v) {
    BISnProto::lock(CodePlace::unknownCP, nullptr);
    size_t n = hits.size() < static_cast<size_t>(v.nRules > 0 ? v.nRules : 0) ? hits.size()
                                                                              : static_cast<size_t>(v.nRules);
    for (size_t i = 0; i < n; i++) {
        v.stats[i].hits += hits[i].hits;
        v.stats[i].kbHit += hits[i].kbHit;
    }
    BISnProto::unlock(CodePlace::unknownCP, nullptr);
}

// All four counts are read under one lock, so the line shows them as of one moment.
void BISMaster::print_summary(FILE* f) {
    totals.mu.lock(CodePlace::unknownCP, nullptr);
    fprintf(f, CATMSG(27, 378), static_cast<unsigned long long>(totals.flrs),
            static_cast<unsigned long long>(totals.pdrs), static_cast<unsigned long long>(totals.noRule),
            static_cast<unsigned long long>(totals.errors));
    totals.mu.unlock(CodePlace::unknownCP, nullptr);
}

bool BISMaster::scan_incomplete() { return failed_buckets() > 0; }

void BISMaster::report_phase(MigPolicyMTDR& v) {
    add_hits_to(v);
    if (statThreads || (debugNum & 0x04)) dump_stats(sidbug);
    if ((xArchiving || debugg) && (verbflags & 1)) print_summary(siderr);
}

int BISMaster::remove_files(const char* prefix) {
    if (!prefix || !*prefix) return 0;
    const char* slash = strrchr(prefix, '/');
    fcString dir = slash ? fcString() : fcString(".");
    // A slash in first place would leave an empty directory name, so at least one character is
    // kept: "/x" gives "/", while "/a/PIL." gives "/a" and the base "PIL.". Without a slash the
    // current directory is searched.
    if (slash) dir.set(prefix, static_cast<int>(slash - prefix) > 0 ? static_cast<int>(slash - prefix) : 1);
    const char* base = slash ? slash + 1 : prefix;
    const size_t baseLen = strlen(base);
    DIR* d = opendir(dir.c_str());
    // A directory that does not exist holds nothing to remove, so that counts as success.
    if (!d) return errno == ENOENT ? 0 : errno;
    int rc = 0;
    while (struct dirent* e = readdir(d)) {
        if (strncmp(e->d_name, base, baseLen) != 0 || !strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
        fcString path(dir);
        path += '/';
        path += e->d_name;
        // A failed removal does not stop the loop, and the first error is the one returned. ENOENT
        // is passed over, since the file is gone anyway.
        if (::unlink(path.c_str()) != 0 && errno != ENOENT && rc == 0) rc = errno;
    }
    closedir(d);
    return rc;
}

// Each list is named, so each must exist; complete() makes an empty one for a bucket that failed
// for good.
fcString& BISMaster::final_sort_line(fcString& out, unsigned M, bool merge, const char* errFile) {
    fcString files;
    for (unsigned k = 0; k < M; k++) {
        if (k) files += ' ';
        pcRulesExp::appendShellQuoted(files, names.list(k).c_str());
    }
    const char* opts = sort_wghtd_opts.c_str();
    // The options enter the shell line unquoted, so they are checked here again. Empty or refused
    // ones are left out.
    if (!*opts || !sortOptsAllowed(opts)) opts = nullptr;
    const char* tmp = localTmpDir.isEmpty() ? "/tmp" : localTmpDir.c_str();
    out = "";
    return merge_files_str(out, sort_cmd.c_str(), files.c_str(), tmp, opts, errFile, nullptr, merge, false);
}
