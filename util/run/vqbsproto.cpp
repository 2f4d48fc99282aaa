// Slip lines: statistics, the writer and the reader of one connection.
#include "util/run/vqbsproto.h"

#include <cerrno>

#include "classes/basic/runctx.h"
#include "tasking/lockthing_util.h"
#include "util/run/numfield.h"
#include "util/run/vqbslip.h"
#include "util/run/xsproto.h"

// ---- statistics ----

VQBSStat::VQBSStat(UInt32 id) : st_id(id), st_bucks(0), st_errors(0), st_lock("MU") {}

VQBSStat::~VQBSStat() = default;

const char* VQBSStat::className() const { return "VQBSStat"; }

// Takes st_lock because count() and dump() may run on other threads; the caller's text is read,
// never changed.
void VQBSStat::stat_str_combine(fcString& more) {
    st_lock.lock(CodePlace::unknownCP, nullptr);
    st_text += more.c_str();
    st_lock.unlock(CodePlace::unknownCP, nullptr);
}

// The lock is held through the whole print, so the id, both counts and the text belong to one
// moment.
void VQBSStat::dump(FILE* f, bool) {
    st_lock.lock(CodePlace::unknownCP, nullptr);
    fprintf(f, "%s id:%u bucks:%llu errors:%llu %s\n", "", static_cast<unsigned>(st_id),
            static_cast<unsigned long long>(st_bucks), static_cast<unsigned long long>(st_errors),
            st_text.c_str());
    st_lock.unlock(CodePlace::unknownCP, nullptr);
}

int VQBSStat::write_ext(WorkFile&) { return 0; }
int VQBSStat::read_ext(WorkFile&) { return 0; }

// A failed slip counts in both fields: codes 0, 5, 0 add three to st_bucks and one to st_errors.
void VQBSStat::count(int rc) {
    st_lock.lock(CodePlace::unknownCP, nullptr);
    st_bucks++;
    if (rc != 0) st_errors++;
    st_lock.unlock(CodePlace::unknownCP, nullptr);
}

// ---- writer ----

VQBSProtoWriter::VQBSProtoWriter() : pw_lock("VQBSProtoWriter"), pw_helperIndex(-1) {}

// WorkFile is a virtual base, so this initializer takes effect only when the writer is the
// complete object; a class derived from it must name the shared stream itself.
VQBSProtoWriter::VQBSProtoWriter(WorkFile& shared)
    : WorkFile(shared), pw_lock("VQBSProtoWriter"), pw_helperIndex(-1) {}

VQBSProtoWriter::~VQBSProtoWriter() { Cleanable2::remove(); }

const char* VQBSProtoWriter::className() const { return "VQBSProtoWriter"; }

// The caller holds pw_lock, which also guards recordsWritten. A line whose body or end failed is
// not counted.
int VQBSProtoWriter::endLine(int n) {
    int e = writeEOR(n, false, false);
    if (e == 0) recordsWritten++;
    return e;
}

int VQBSProtoWriter::write_start() {
    static CodePlace cp("VQBSProtoWriter.start");
    pw_lock.lock(cp, nullptr);
    int e = 0;
    errno = 0;
    // With no stream errno is still 0 from above, so the result is EIO. This line flushes itself
    // and bypasses endLine, so it is not counted either.
    if (!wf_stream || fputs("U:\n", wf_stream) == EOF || fflush(wf_stream) != 0) e = errno ? errno : EIO;
    pw_lock.unlock(cp, nullptr);
    return e;
}

// The lock spans head, parameters and end of record, so that lines of other threads cannot land in
// between. Bucket 7 of type "abc" starts "b:7:3!abc:".
int VQBSProtoWriter::write_buck(VQBSlip& slip) {
    static CodePlace cp("VQBSProtoWriter.buck");
    pw_lock.lock(cp, nullptr);
    errno = 0;
    int n = wf_stream ? fprintf(wf_stream, "b:%llu:%d!%s:", static_cast<unsigned long long>(slip.bs_bucket),
                                slip.bs_name.length(), slip.bs_name.c_str())
                      : -1;
    // A failed head skips the parameters and carries its negative n into endLine.
    if (n >= 0) n = slip.write_req_parms(*this);
    int e = endLine(n);
    pw_lock.unlock(cp, nullptr);
    return e;
}

int VQBSProtoWriter::write_rqrpt(VQBSlip* slip) {
    static CodePlace cp("VQBSProtoWriter.rqrpt");
    pw_lock.lock(cp, nullptr);
    errno = 0;
    int n = -1;
    if (wf_stream) {
        if (slip) {
            n = fprintf(wf_stream, "q:%llu:%d:", static_cast<unsigned long long>(slip->bs_bucket), slip->bs_rc);
            if (n >= 0) n = slip->write_result(*this);
        } else {
            // fputs promises only a non-negative value, so the length of the text, 9, is supplied
            // by hand.
            n = fputs("q:0:-1:0!", wf_stream) == EOF ? -1 : 9;
        }
    }
    int e = endLine(n);
    pw_lock.unlock(cp, nullptr);
    return e;
}

int VQBSProtoWriter::write_stat(UInt64 bucks, UInt64 errors) {
    static CodePlace cp("VQBSProtoWriter.stat");
    pw_lock.lock(cp, nullptr);
    errno = 0;
    int n = wf_stream ? fprintf(wf_stream, "s:%llu:%llu:", static_cast<unsigned long long>(bucks),
                                static_cast<unsigned long long>(errors))
                      : -1;
    int e = endLine(n);
    pw_lock.unlock(cp, nullptr);
    return e;
}

int VQBSProtoWriter::write_fini() {
    static CodePlace cp("VQBSProtoWriter.fini");
    pw_lock.lock(cp, nullptr);
    int e = 32;
    if (wf_stream) {
        errno = 0;
        e = endLine(fputs("f:", wf_stream) == EOF ? -1 : 2);
    }
    pw_lock.unlock(cp, nullptr);
    return e;
}

// ---- reader ----

namespace {

// Decimal digits (after a '-' when negative is allowed) up to the
// terminator, which is consumed (see readNumField).
bool readNumber(FILE* f, bool negative, unsigned long long& magnitude, bool& minus, char terminator) {
    return readNumField(f, 10, negative, ~0ull, terminator, magnitude, minus);
}

}  // namespace

// The default index -1 converts to 0xFFFFFFFF, the same id a total carries.
VQBSProtoReader::VQBSProtoReader(int helperIndex)
    : VQBSStat(static_cast<UInt32>(helperIndex)),
      pr_cond("VQBSProtoReader"),
      pr_helperIndex(helperIndex),
      pr_writer(nullptr),
      pr_status(0),
      pr_thread(),
      pr_finiReceived(false),
      pr_finiSent(false),
      pr_begun(false),
      pr_ended(false) {}

VQBSProtoReader::~VQBSProtoReader() { Cleanable2::remove(); }

const char* VQBSProtoReader::className() const { return "VQBSProtoReader"; }

// Overwrites whatever status stood before and wakes nobody: a thread waiting on the condition
// needs a separate signal.
void VQBSProtoReader::setStatus(int rc) {
    static CodePlace cp("VQBSProtoReader.status");
    lock(cp, nullptr);
    pr_status = rc;
    unlock(cp, nullptr);
}

int VQBSProtoReader::failed(int rc) {
    setStatus(rc);
    return rc;
}

int VQBSProtoReader::failedRead(int rc) { return failed(rc); }

// Blocks in getc without holding the condition, so other threads can use the receiver's state
// meanwhile. Apart from "f:", a handler's error is only returned; it ends read_loop only if the
// handler also sets the status, as failedRead does.
int VQBSProtoReader::read(ThreadThing& thread) {
    static CodePlace cp("VQBSProtoReader");
    FILE* f = wf_stream;
    if (!f) return failed(EBADF);
    lockrec::put(thread.waitingPlace, &cp);
    lockrec::put(thread.state, "fgetc");
    errno = 0;
    int c = getc(f);
    lockrec::put(thread.state, static_cast<const char*>(nullptr));
    lockrec::put(thread.waitingPlace, static_cast<CodePlace*>(nullptr));
    if (debugx)
        fprintf(sidbug, "~ vqbsProtoRead(%c)%d\n", c == EOF ? '?' : c, pr_helperIndex);
    if (c == EOF) {
        // The peer went away before its end line: a lost connection, one
        // code for a reset and for the end of input alike.
        return failed(connection_lost(XS_CONN_LOST));
    }
    // Counts a line once its first character has arrived, even if the rest does not parse.
    recordsRead++;
    unsigned long long a = 0, b = 0;
    bool minus = false;
    switch (c) {
    case 'b': {
        if (getc(f) != ':' || !readNumber(f, false, a, minus, ':')) return failed(corruption(6802));
        fcString type;
        int count = 0;
        if (int rc = fread_str(count, type, ':', 6803)) return failed(rc);
        return recv_buck(thread, static_cast<unsigned long>(a), type);
    }
    case 'f': {
        int d = getc(f);
        if (d != ':') {
            if (d != EOF) ungetc(d, f);
            return failed(corruption(6821));
        }
        // Here the end of record is read before the handler runs; the other lines leave theirs to
        // the handler.
        if (int rc = readEOR(6822, -2)) return failed(rc);
        int rc = recv_fini(thread);
        static CodePlace fcp("VQBSProtoReader.fini");
        lock(fcp, nullptr);
        // An earlier status wins. Otherwise a handler result of 0 becomes 42, which stops
        // read_loop, and an error such as 32 is kept as it is.
        if (pr_status == 0) pr_status = rc ? rc : 42;
        unlock(fcp, nullptr);
        return rc;
    }
    case 'q': {
        // The limits are those of a 32-bit int: -2147483648 passes, 2147483648 is refused. A plain
        // request "q:0:-1:" yields bucket 0, magnitude 1 and minus set, so rc is -1.
        if (getc(f) != ':' || !readNumber(f, false, a, minus, ':') || !readNumber(f, true, b, minus, ':') ||
            b > (minus ? 2147483648ull : 2147483647ull))
            return failed(corruption(6815));
        long long rc = minus ? -static_cast<long long>(b) : static_cast<long long>(b);
        return recv_rqrpt(thread, static_cast<unsigned long>(a), static_cast<int>(rc));
    }
    case 's': {
        if (getc(f) != ':' || !readNumber(f, false, a, minus, ':') || !readNumber(f, false, b, minus, ':'))
            return failed(corruption(6811));
        return recv_stat(thread, static_cast<unsigned long>(a), static_cast<unsigned long>(b));
    }
    default:
        ungetc(c, f);
        return failed(corruption(6825));
    }
}

int VQBSProtoReader::read_loop() {
    ThreadThing tt("VQBSProtoReader_loop", pr_helperIndex);
    static CodePlace cp("VQBSProtoReader.loop");
    auto status = [&] {
        lock(cp, &tt);
        int s = pr_status;
        unlock(cp, &tt);
        return s;
    };
    // Stays 0 when the status was set before the first read. After a regular end it is the result
    // of recv_fini, not the 42 in pr_status.
    int rc = 0;
    while (status() == 0) rc = read(tt);
    return rc;
}

// The argument must have been converted from a VQBSProtoReader pointer: with several bases, a
// derived object's own address may differ. The loop's result is dropped, so the outcome is found
// in pr_status.
void* VQBSProtoReader::read_loop_thread(void* reader) {
    static_cast<VQBSProtoReader*>(reader)->read_loop();
    return nullptr;
}
