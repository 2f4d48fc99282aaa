// Weight-split slips on both sides.
#include "util/cand/splitbw.h"

#include <cerrno>
#include <cstdlib>

#include "classes/basic/runctx.h"
#include "util/workfile.h"

namespace {
// Carries one share of a weight split to a receiver and signals when it has run. The sender fills
// a slip, renders it with prepare_request and later sleeps in wait_done; the receiver's slip comes
// from newVQBSlip, rebuilds the partition in read_req_parms and splits the files in execute. The
// request holds partition, piece count, input names and output names, and must be read in that
// order.
CodePlace& cbPlace() {
    static CodePlace cp("Split_bw_bs:cb");
    return cp;
}
CodePlace& waitPlace() {
    static CodePlace cp("split_bw_par");
    return cp;
}
}  // namespace

PdrPartition* Split_mstr::m_protoPtn = nullptr;

void Split_mstr::registr(VQBSFactoryRegistrar& reg) {
    static Split_bw_bs* proto = new Split_bw_bs();
    reg.registr("split_bw", proto);
}

Split_bw_bs::Split_bw_bs()
    : CondyThing("split_bw"), pieceCount(0), partition(nullptr), ownsPartition(false), input("", "", 0, 1, 1),
      output("", "", 0, 1, 1), prototype(nullptr), done(0) {
    set_name("split_bw");
    bs_rc = 0;
}

Split_bw_bs::~Split_bw_bs() {
    if (ownsPartition) delete partition;
}

// lt_name points into the text of bs_name, so it is taken again after each rename; the old pointer
// could dangle.
void Split_bw_bs::set_name(const char* name) {
    VQBSlip::set_name(name);
    lt_name = bs_name.c_str();
}

// The model is picked up here, so m_protoPtn must be set before; with null, read_req_parms answers
// corruption 6760.
VQBSlip* Split_bw_bs::newVQBSlip() {
    Split_bw_bs* s = new Split_bw_bs();
    s->prototype = Split_mstr::m_protoPtn;
    return s;
}

int Split_bw_bs::write_request(WorkFile& file) {
    if (!partition) return file.print_error(EINVAL);
    // The kept weights stay home: only the boundaries travel.
    Int32 nv = partition->sample.nv;
    partition->sample.nv = 0;
    int rc = partition->write(file);
    // nv is put back before rc is looked at, so a failed write keeps the weights too.
    partition->sample.nv = nv;
    if (rc) return rc;
    if (!file.stream()) return file.print_error(EBADF);
    errno = 0;
    if (fprintf(file.stream(), "%u,", pieceCount) < 0) return file.print_error(errno ? errno : EIO);
    if (int r = input.write_name(file)) return r;
    return output.write_name(file);
}

int Split_bw_bs::prepare_request() {
    char* buf = nullptr;
    size_t len = 0;
    FILE* mem = open_memstream(&buf, &len);
    if (!mem) return errno ? errno : ENOMEM;
    int rc;
    {
        WorkFile w(mem, "split_bw request", false);
        rc = write_request(w);
    }
    // The close comes before buf and len are used: a memory stream settles them only when flushed
    // or closed.
    fclose(mem);
    if (rc == 0) bs_request.set(buf, static_cast<int>(len));
    free(buf);
    return rc;
}

int Split_bw_bs::write_req_parms(WorkFile& file) {
    // Slips of one split share their partition and are written on several
    // threads at once: the text made beforehand is all they touch.
    if (bs_request.isEmpty()) return write_request(file);
    if (!file.stream()) return file.print_error(EBADF);
    errno = 0;
    if (fwrite(bs_request.c_str(), 1, static_cast<size_t>(bs_request.length()), file.stream()) !=
        static_cast<size_t>(bs_request.length()))
        return file.print_error(errno ? errno : EIO);
    file.setDirty();
    return 0;
}

int Split_bw_bs::read_req_parms(WorkFile& file) {
    if (!prototype) return file.corruption(6760);
    if (ownsPartition) delete partition;
    partition = new PdrPartition(*prototype, false, "//split_bw");
    ownsPartition = true;
    if (int rc = partition->read(file)) return rc;
    unsigned n = 0;
    int count = file.stream() ? fscanf(file.stream(), "%u", &n) : -1;
    // 42 means the end of the input, which is no normal end in the middle of a request, so it
    // becomes corruption.
    if (int rc = file.fscan_check(count, 1, ',', 6760)) return rc == 42 ? file.corruption(6760) : rc;
    // A piece count the boundaries cannot make is a corrupt request.
    if (n < 1 || n > static_cast<unsigned>(partition->sample.nk) + 1) return file.corruption(6760);
    pieceCount = n;
    if (int rc = input.read_name(file)) return rc;
    return output.read_name(file);
}

void Split_bw_bs::dump(FILE* f, bool) {
    fprintf(f, "Buck:%llu %s %d %x%c", static_cast<unsigned long long>(bs_bucket), bs_name.c_str(), bs_rc,
            static_cast<unsigned>(bs_repost), ':');
    WorkFile d(f, "_DUMP_", false);
    // writeEOR reports its own failure.
    if (write_req_parms(d) == 0) d.writeEOR(0, false, false);
    fflush(f);
}

void Split_bw_bs::execute(ThreadThing& thread, VQBSthreadResource*&) {
    const char* oldActivity = thread.activity;
    thread.activity = partition ? partition->diagName() : "split_bw";
    int rc = partition ? partition->split_by_weights(nullptr, pieceCount, &input, &output,
                                                     static_cast<unsigned>(bs_helperIndex))
                       : EINVAL;
    bs_rc = rc;
    thread.activity = oldActivity;
}

int Split_bw_bs::callback(ThreadThing& thread) {
    lock(cbPlace(), &thread);
    // Set under the lock, so a waiter that has just seen 0 cannot miss the broadcast.
    done = 1;
    broadcast(cbPlace(), &thread);
    unlock(cbPlace(), &thread);
    return 0;
}

// The loop tests done first: a callback that ran earlier lets this return at once, and a stray
// wakeup sleeps again.
void Split_bw_bs::wait_done(ThreadThing& thread) {
    lock(waitPlace(), &thread);
    while (!done) wait(waitPlace(), &thread, "COND_WAIT");
    unlock(waitPlace(), &thread);
}
