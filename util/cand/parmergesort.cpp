// The job tree of the parallel merge sort and the sort job's slip side.
#include "util/cand/parmergesort.h"

#include <cerrno>

#include "classes/basic/runctx.h"
#include "pc/pcrulesexp.h"
#include "util/run/runsettings.h"
#include "util/run/runutil.h"
#include "util/workfile.h"

namespace {
// Builds a job tree from the leaves up while its jobs may already be running. The root lists each
// leaf before posting it, then replaces jobs at the front of the list by a merge job that becomes
// their parent and joins the end. The last child to report starts the parent or, after a failure,
// completes it with the worst code. The lock of a job covers its done flag, parent and child
// counts, so a result may come before or after the parent is attached.
CodePlace& callbackPlace() {
    static CodePlace cp("VQST.callback");
    return cp;
}
CodePlace& waitPlace() {
    static CodePlace cp("wait_for_job");
    return cp;
}
CodePlace& treePlace() {
    static CodePlace cp("VQST.tree");
    return cp;
}
}  // namespace

// ---- job tree ----

VQSTJob::VQSTJob()
    : CondyThing("CT"), j_worstChild(0), j_master(nullptr), j_parent(nullptr), j_childrenDone(0),
      j_childrenExpected(-1), j_done(0) {}

VQSTJob::~VQSTJob() = default;

void VQSTJob::set_name(const char* name) {
    VQBSlip::set_name(name);
    lt_name = bs_name.c_str();
}

// Done is set and the parent read under one lock, and set_parent does the reverse under the same
// lock. So exactly one of them reports to the parent: callback if the parent was attached first,
// set_parent if the job finished first.
int VQSTJob::callback(ThreadThing& thread) {
    lock(callbackPlace(), &thread);
    j_done = 1;
    VQSTJob* parent = j_parent;
    broadcast(callbackPlace(), &thread);
    unlock(callbackPlace(), &thread);
    // Without a parent the root owns this job and may delete it as soon as
    // the lock is free: nothing here touches it any more.
    if (parent) notify_parent(thread);
    return 0;
}

// The expected count is -1 until start_when_children_done sets it, so no child takes itself for
// the last before that. The parent is started after its lock is released, because starting it may
// run its callback, which takes that lock again.
void VQSTJob::notify_parent(ThreadThing& thread) {
    VQSTJob* p = j_parent;
    p->lock(treePlace(), &thread);
    if (bs_rc > p->j_worstChild) p->j_worstChild = bs_rc;
    p->j_childrenDone++;
    bool last = p->j_childrenDone == p->j_childrenExpected;
    p->unlock(treePlace(), &thread);
    if (last) p->do_the_auto_start(thread);
    delete this;
}

// After a child's failure the inputs are not complete, so the job is not posted and its callback
// carries the code upwards. A refused post ends the same way, or a waiter would never wake. The
// job may be gone after callback, so nothing touches it then.
void VQSTJob::do_the_auto_start(ThreadThing& thread) {
    if (j_worstChild > 0) {
        bs_rc = j_worstChild;
        callback(thread);
        return;
    }
    if (int rc = j_master->post_bs(thread, this)) {
        bs_rc = rc;
        callback(thread);
    }
}

void VQSTJob::set_parent(ThreadThing& thread, VQSTJob* parent) {
    lock(treePlace(), &thread);
    j_parent = parent;
    bool done = j_done;
    unlock(treePlace(), &thread);
    if (done) notify_parent(thread);
}

// The count is set and compared under the lock that guards the children's reports. If the last
// child came first, this call starts the job; otherwise that child does.
void VQSTJob::start_when_children_done(ThreadThing& thread, int count) {
    lock(treePlace(), &thread);
    j_childrenExpected = count;
    bool go = j_childrenDone == count;
    unlock(treePlace(), &thread);
    if (go) do_the_auto_start(thread);
}

// Done is tested again after each wake-up, and a job that finished before the call returns its
// code at once.
int VQSTJob::wait_for_job(ThreadThing& thread) {
    lock(waitPlace(), &thread);
    while (!j_done) wait(waitPlace(), &thread, "job tree");
    int rc = bs_rc;
    unlock(waitPlace(), &thread);
    return rc;
}

// ---- sort jobs ----

PMSJob PMSJob::m_bsProto;

PMSJob::PMSJob() : p_merge(false), p_nextOut(0), p_jobCount(0), p_mergeJobs(0), p_leafJobs(0) {
    set_name("PMSJob");
    bs_rc = -1;
}

namespace {
void copySeq(PathnameSeq& to, const PathnameSeq& from) {
    to.prefix = from.prefix;
    to.suffix = from.suffix;
    to.first = from.first;
    to.ps_count = from.ps_count;
    to.step = from.step;
    // The copy starts at its first name, wherever the source's own position stands.
    to.index = 0;
}
}  // namespace

PMSJob::PMSJob(const PathnameSeq& in, const PathnameSeq& out, bool merge) : PMSJob() {
    copySeq(p_in, in);
    copySeq(p_out, out);
    p_merge = merge;
    p_nextOut = out.first;
}

PMSJob::~PMSJob() {
    // A job still listed leaves the list; its neighbours join.
    if (prev) DoublyLinked::remove();
}

VQBSlip* PMSJob::newVQBSlip() { return new PMSJob(); }

int PMSJob::write_req_parms(WorkFile& file) {
    if (!file.stream()) return file.print_error(EBADF);
    errno = 0;
    if (fprintf(file.stream(), "%x,", p_merge ? 1u : 0u) < 0) return file.print_error(errno ? errno : EIO);
    if (int rc = p_in.write_name(file)) return rc;
    return p_out.write_name(file);
}

int PMSJob::read_req_parms(WorkFile& file) {
    unsigned m = 0;
    int count = -1;
    if (file.stream()) {
        count = fscanf(file.stream(), "%x", &m);
        // A missing comma becomes a count of 0, so the check below rejects it like a missing
        // number.
        if (count == 1 && getc(file.stream()) != ',') count = 0;
    }
    if (int rc = file.fscan_check(count, 1, 7760)) return rc;
    p_merge = m != 0;
    if (int rc = p_in.read_name(file)) return rc;
    return p_out.read_name(file);
}

// Built once and kept, because execute lends the pointer to the thread while the job runs. Three
// inputs with step 1 show as [..3*1].
const char* PMSJob::diagName() {
    if (!p_diagName.isEmpty()) return p_diagName.c_str();
    fcString n;
    p_in.nameAt(0, n);
    p_diagName = n;
    p_diagName.appendf("[..%d*%d]", p_in.ps_count, p_in.step);
    p_out.nameAt(0, n);
    p_diagName += n;
    p_diagName.appendf("[..%d*%d]", p_out.ps_count, p_out.step);
    p_diagName += p_merge ? ".merge" : ".sort";
    return p_diagName.c_str();
}

void PMSJob::execute(ThreadThing& thread, VQBSthreadResource*&) {
    const char* oldActivity = thread.activity;
    thread.activity = diagName();
    // Every path becomes one single-quoted word; the sort command and its
    // options are the administrator's and go in as they stand.
    fcString files;
    for (int i = 0; i < p_in.ps_count; i++) {
        fcString n;
        p_in.nameAt(i, n);
        if (i) files += ' ';
        pcRulesExp::appendShellQuoted(files, n.c_str());
    }
    fcString outName, errName;
    p_out.nameAt(0, outName);
    if (usePWLmerr)
        fab_pilname(errName, usePWLmerr, 0, static_cast<unsigned>(p_out.first), 0xffffffffu, nullptr);
    else
        (errName = outName) += ".merr";
    fcString line;
    merge_files_str(line, sort_cmd.c_str(), files.c_str(), useTmpDir, sort_wghtd_opts.c_str(),
                    errName.c_str(), outName.c_str(), p_merge, false);
    int rc = run_sort_line(line.c_str(), errName.c_str());
    // Codes are made positive because the tree keeps the largest one, starting from 0: a -5 would
    // pass for success.
    bs_rc = rc < 0 ? -rc : rc;
    thread.activity = oldActivity;
}

PMSJob* PMSJob::take_first() {
    PMSJob* j = p_jobs.removeFirst();
    if (j) p_jobCount--;
    return j;
}

// first and last are positions in the input sequence: with p_in.first 10 and step 2, positions 3
// to 5 give file number 16 and count 3. Outputs are numbered in list order, which the merge step
// relies on. A refused post is kept in the job and comes out when the job is waited for, not
// through the return value.
int PMSJob::make_base_job(ThreadThing& thread, int first, int last, bool merge) {
    PathnameSeq in(p_in.prefix.c_str(), p_in.suffix.c_str(), p_in.first + first * p_in.step,
                   last - first + 1, p_in.step);
    PathnameSeq out(p_out.prefix.c_str(), p_out.suffix.c_str(), p_nextOut, 1, p_out.step);
    p_nextOut += p_out.step;
    PMSJob* job = new PMSJob(in, out, merge);
    job->setMasterState(j_master);
    // Listed before it is posted: it belongs to this root until the root has
    // waited for it, whatever happens after.
    p_jobs.addLast(job);
    p_jobCount++;
    p_leafJobs++;
    if (int rc = j_master->post_bs(thread, job)) {
        job->bs_rc = rc;
        job->callback(thread);
    }
    return 0;
}

int PMSJob::wait_listed(ThreadThing& thread) {
    int worst = 0;
    while (PMSJob* j = take_first()) {
        int rc = j->wait_for_job(thread);
        if (rc > worst) worst = rc;
        delete j;
    }
    return worst;
}

int PMSJob::merge_sort_main(ThreadThing& thread, VQBSMasterState* master, int fanIn) {
    setMasterState(master);
    p_nextOut = p_out.first;
    Int64 limit = max_sort_bytes;
    int maxFiles = max_merge_files < 2 ? 2 : max_merge_files;
    int n = p_in.ps_count;
    // Step 2: leaf jobs, each of one large file or of a group of small ones.
    int a = 0;
    // a is the first input of the open group and b its size so far. With a limit of 100 and sizes
    // 40, 50 and 30, the third would make 120, so inputs 0 and 1 become a job and input 2 opens
    // the next group. When merging, each file counts as 1.
    Int64 b = 0;
    for (int k = 0; k < n; k++) {
        Int64 size = 1;
        if (!p_merge) {
            fcString name;
            p_in.nameAt(k, name);
            errno = 0;
            size = stat_file_size(name.c_str());
            if (size < 0) {
                int e = errno ? errno : ENOENT;
                WorkFile report;
                report.reopen(name.c_str(), nullptr, false, false);
                report.print_error_misc(e, "stat");
                // Jobs already posted still run: wait for them before the
                // error goes back, so none is left working unowned.
                wait_listed(thread);
                bs_rc = e;
                return e;
            }
        }
        if (size >= limit) {
            if (a < k) make_base_job(thread, a, k - 1, p_merge);
            make_base_job(thread, k, k, p_merge);
            a = k + 1;
            b = 0;
            continue;
        }
        b += size;
        if (b > limit || k - a >= maxFiles) {
            if (a < k) make_base_job(thread, a, k - 1, p_merge);
            a = k;
            b = size;
        }
        if (k == n - 1) make_base_job(thread, a, k, p_merge);
    }
    // Step 4: merge jobs over the front of the list until at most fanIn remain.
    if (fanIn <= 0) fanIn = 1;
    // Jobs leave at the front and join at the end, so the listed outputs stay one step apart and a
    // single sequence can name k of them. k is at least 2, so each round shortens the list. With
    // outputs 0 to 4, three files per merge and fanIn 1, 0 to 2 merge into 5, then 3 to 5 into 6.
    while (p_jobCount > fanIn) {
        int k = p_jobCount < maxFiles ? p_jobCount : maxFiles;
        PMSJob* front = p_jobs.first();
        PathnameSeq in(p_out.prefix.c_str(), p_out.suffix.c_str(), front->p_out.first, k, p_out.step);
        PathnameSeq out(p_out.prefix.c_str(), p_out.suffix.c_str(), p_nextOut, 1, p_out.step);
        p_nextOut += p_out.step;
        PMSJob* m = new PMSJob(in, out, true);
        m->setMasterState(j_master);
        m->start_when_children_done(thread, k);
        // A child may delete itself inside set_parent, so it is off the list by then. The merge
        // job may even finish before it is listed, but without a parent it stays until the root
        // deletes it.
        for (int i = 0; i < k; i++) take_first()->set_parent(thread, m);
        p_jobs.addLast(m);
        p_jobCount++;
        p_mergeJobs++;
    }
    // Step 5: the remaining outputs are the root's answer.
    PMSJob* front = p_jobs.first();
    // Taken before the wait, which empties the list and its count. In the example above the answer
    // is first 6, count 1.
    p_out.first = front ? front->p_out.first : p_out.first;
    p_out.ps_count = p_jobCount;
    // Step 6: wait for the top jobs.
    int worst = wait_listed(thread);
    bs_rc = worst;
    return worst;
}

// The root is never posted; it and the local state may live on the stack because merge_sort_main
// waits for its listed jobs before it returns.
int par_merge_sort(ThreadThing& thread, VQBSMasterState* master, PathnameSeq& in, PathnameSeq& out,
                   int fanIn, bool merge, UInt64* leafJobs, UInt64* mergeJobs) {
    // Without a slip service every job runs on this thread.
    VQBSMasterState local;
    PMSJob root(in, out, merge);
    int rc = root.merge_sort_main(thread, master ? master : &local, fanIn);
    out.first = root.p_out.first;
    out.ps_count = root.p_out.ps_count;
    out.index = 0;
    if (leafJobs) *leafJobs = root.p_leafJobs;
    if (mergeJobs) *mergeJobs = root.p_mergeJobs;
    return rc;
}
