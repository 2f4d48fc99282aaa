// Base behaviour of the record stream interfaces.
#include "util/cand/pdrstream.h"

#include <cerrno>

#include "classes/basic/runctx.h"

namespace {
// Built on first use, so it does not depend on static initialisation order. The lock, broadcast
// and unlock calls of GXRGenShared all pass this one object.
CodePlace& sharedReadPlace() {
    static CodePlace cp("gxrRdrShare");
    return cp;
}
}  // namespace

GXRGenerator::~GXRGenerator() {
    if (debugz) fprintf(sidbug, "~ %s.%s ~GXRGenerator()\n", "GXRGenerator", wf_name.c_str());
}

int GXRGenerator::cleanup() {
    if (debugz) fprintf(sidbug, "~ %s.%s GXRGenerator::cleanup()\n", className(), instanceName());
    return WorkFile::cleanup();
}

// Accepts '(', an optional '-', one to ten digits and ')', so "(-12)" gives -12. The slot is -1
// after every failure, but "(-1)" gives -1 as well, so callers must look at the return code and
// not at the slot.
int GXRReader::readSlot(int& slot, int serviceIndex) {
    slot = -1;
    if (!wf_stream) return sticky_error ? sticky_error : 42;
    int c = getc(wf_stream);
    if (c == EOF) return 42;
    if (c == '(') {
        long v = 0;
        int neg = 0, digits = 0;
        int d = getc(wf_stream);
        if (d == '-') {
            neg = 1;
            d = getc(wf_stream);
        }
        // Ten digits are as many as 2147483647 has. With an eleventh, d is a digit and not ')',
        // and the slot is refused below.
        while (d >= '0' && d <= '9' && digits < 10) {
            v = v * 10 + (d - '0');
            digits++;
            d = getc(wf_stream);
        }
        // The size is checked before the sign is applied, so "(2147483648)" and "(-2147483648)"
        // are both refused. "()" fails for want of a digit.
        if (digits && d == ')' && v <= 0x7fffffffL) {
            slot = static_cast<int>(neg ? -v : v);
            if (debugx) fprintf(sidbug, "~  got corr=%d\n", slot);
            return 0;
        }
        if (d != EOF) ungetc(d, wf_stream);
        return corruption(serviceIndex);
    }
    if (c == '!') {
        int e = getc(wf_stream);
        // getc() answers 0 to 255. Where char is signed, an end byte above 127 would never compare
        // equal without the cast.
        if (e != EOF && (e == static_cast<unsigned char>(wf_eor) || e == static_cast<unsigned char>(wf_altEor)))
            return 42;
        if (e != EOF) ungetc(e, wf_stream);
        return corruption(serviceIndex);
    }
    ungetc(c, wf_stream);
    return corruption(serviceIndex);
}

int GXRReader::readCorr(int& slot) { return readSlot(slot, 19014); }

GXRExecutor::~GXRExecutor() = default;

// Only counts the record. The qualified call bypasses virtual dispatch, so a GXRWriter's
// recordsWritten is not raised from here.
int GXRExecutor::write(const GXR&) {
    StatCounter::stat_bump();
    done++;
    return 0;
}

// Adds to the caller's totals and then zeroes its own, so a second call does not count the same
// records twice.
int GXRExecutor::error_collection(int& d, int& f, int& s) {
    d += done;
    f += failed;
    s += skipped;
    done = failed = skipped = 0;
    return 1;
}

// Failed and skipped records are one figure here: done 5, failed 1 and skipped 2 add 5 and 3.
int GXRExecutor::error_collection(int& d, int& notDone) {
    d += done;
    notDone += failed + skipped;
    done = failed = skipped = 0;
    return 1;
}

int GXRWriter::writeCorr(int slot) {
    // Cleared so that an old errno is not reported. A missing stream, or a failure that sets no
    // errno, becomes EIO.
    errno = 0;
    if (!wf_stream || fprintf(wf_stream, "(%d)", slot) < 0) return errno ? errno : EIO;
    return 0;
}

// readSlot() answers 42 when it meets '!' followed by an end-of-record byte.
int GXRWriter::writeEOS() {
    int rc = WorkFile::fputs("!", false);
    if (rc) return rc;
    return writeEOR(0, false, false);
}

// Both pointers are borrowed: nothing here deletes them, so the source and the condition must
// outlive this object.
GXRGenShared::GXRGenShared(GXRGenerator* source, CondyThing* c)
    : StatCounter(PDR_STAT_MSG), src(source), cond(c), finalRc(0), errorCount(0) {}
GXRGenShared::~GXRGenShared() = default;

int GXRGenShared::read(ThreadThing& thread, GXR& record) {
    cond->lock(sharedReadPlace(), &thread, "gxrRdrShare");
    int rc = finalRc;
    // Tested under the lock. Once one thread has met the end or an error, the others get the same
    // code and the source is not read again.
    if (rc == 0) {
        rc = src->read(record);
        if (rc) {
            finalRc = rc;
            // Wakes threads waiting on the condition, so that they can see the final code.
            cond->broadcast(sharedReadPlace(), &thread);
        }
    }
    cond->unlock(sharedReadPlace(), &thread);
    return rc;
}

int GXRGenShared::readCorr(int& slot) {
    if (finalRc) {
        slot = -1;
        return finalRc;
    }
    int rc = src->readCorr(slot);
    // The code goes into the same finalRc that read() tests, so any failure here ends the record
    // reads too, even the 38 of a source without slots.
    if (rc) {
        finalRc = rc;
        cond->broadcast(sharedReadPlace(), nullptr);
    }
    return rc;
}

int GXRGenShared::final_rc() {
    cond->lock(sharedReadPlace(), nullptr, "gxrRdrShare");
    int rc = finalRc;
    cond->unlock(sharedReadPlace(), nullptr);
    return rc;
}

int GXRGenShared::getPos(long& pos) {
    cond->lock(sharedReadPlace(), nullptr, "gxrRdrShare");
    int rc = src->getPos(pos);
    cond->unlock(sharedReadPlace(), nullptr);
    return rc;
}

int GXRGenShared::setPos(long pos) {
    cond->lock(sharedReadPlace(), nullptr, "gxrRdrShare");
    // Forgets the kept end, so that the next read() goes to the source again.
    finalRc = 0;
    int rc = src->setPos(pos);
    cond->unlock(sharedReadPlace(), nullptr);
    return rc;
}

PDRReader::~PDRReader() = default;

// The cast is not checked: the caller must pass a record that really is a PDR.
int PDRReader::read(GXR& record) { return read(static_cast<PDR&>(record)); }

// Reads into a temporary, so the caller's record is left unchanged when the read fails.
int PDRReader::read(PDR& record) {
    PDRal v;
    int rc = read(v);
    if (rc == 0) record.set(v);
    return rc;
}

void PDRReader::count() {
    // A relaxed add is enough, since the number orders no other data. With a counter set, pr_reads
    // stays as it is.
    if (pr_counter)
        pr_counter->stat_bump();
    else
        __atomic_add_fetch(&pr_reads, 1, __ATOMIC_RELAXED);
}

void PDRReader::count(int n) {
    if (pr_counter)
        pr_counter->stat_bump(static_cast<unsigned long>(n));
    else
        __atomic_add_fetch(&pr_reads, static_cast<UInt64>(n), __ATOMIC_RELAXED);
}

// The monitor thread prints the count while the reading thread bumps it.
unsigned long PDRReader::stat_value() {
    return pr_counter ? pr_counter->stat_value() : __atomic_load_n(&pr_reads, __ATOMIC_RELAXED);
}

unsigned long PDRReader::stat_set_value(unsigned long v) {
    if (pr_counter) return pr_counter->stat_set_value(v);
    __atomic_store_n(&pr_reads, static_cast<UInt64>(v), __ATOMIC_RELAXED);
    return v;
}

PDRWriter::~PDRWriter() = default;

int PDRWriter::write(const GXR& record) { return write(static_cast<const PDR&>(record)); }

// Converts to PDRal and dispatches again, so a derived writer needs to override just the PDRal
// form to serve all three.
int PDRWriter::write(const PDR& record) {
    PDRal v(record);
    return write(v);
}

int PDRWriter::write(PDRal&) { return 38; }

// With root "/r", "a/b" gives "/r/a/b" and "." gives "/r". An absolute path comes back as the
// caller's own pointer and leaves pathBuf alone.
const char* PDRWriterXHelper::get_filepathname(const char* path) {
    if (path && path[0] == '/') return path;
    pathBuf = rootPath ? rootPath : "";
    if (!path || !*path || (path[0] == '.' && path[1] == '\0')) return pathBuf.c_str();
    pathBuf += '/';
    pathBuf += path;
    return pathBuf.c_str();
}

HookFun::~HookFun() = default;
