// Record stream interfaces: sources (GXRGenerator, GXRReader, GXRGenShared,
// PDRReader) and sinks (GXRExecutor, GXRWriter, PDRWriter, PDRWriterXHelper,
// PDRWriterAB). Answers: 0, 38 not supported, 42 end of records, 71 corrupt
// record, else an error number. Locks, counters and the clean-up membership
// are virtual bases, so an object that is several of these holds one each.
#pragma once

#include "tasking/lockthing.h"
#include "util/cand/pdr.h"
#include "util/run/statcounter.h"
#include "util/workfile.h"

// The conversions are positional: the count is the first argument, as unsigned long long, and the
// text the second, although the text is printed first.
#define PDR_STAT_MSG "!+! %2$s stat_counter=%1$llu\n"

// The StatCounter calls are turned to recordsRead, so the statistic and get_count_reads() are one
// number. A source has to supply read(); slots are optional.
class GXRGenerator : public virtual WorkFile, public virtual CondyThing, public virtual StatCounter {
public:
    // StatCounter is a virtual base and this class is abstract, so the most derived class
    // constructs StatCounter and this initialiser is passed over.
    GXRGenerator() : StatCounter(PDR_STAT_MSG) {}
    ~GXRGenerator() override;
    const char* className() const override { return "GXRGenerator"; }
    const char* instanceName() const override { return wf_name.c_str(); }
    const char* type() const override { return "GXRGenerator"; }
    virtual int read(GXR& record) = 0;
    unsigned long stat_value() override { return recordsRead; }
    unsigned long stat_set_value(unsigned long v) override { return recordsRead = v; }
    unsigned long stat_bump() override { return ++recordsRead; }
    // Answers the new total, so count_err(0) reads it without changing it.
    virtual UInt64 count_err(int n) { return errorCount += n; }
    virtual UInt64 get_count_reads() { return recordsRead; }
    virtual UInt64 get_count_errors() { return errorCount; }
    int cleanup() override;
    // Default for sources without slots. A source that has them overrides this, as GXRReader does.
    virtual int readCorr(int& slot) {
        slot = -1;
        return 38;
    }
};

class GXRReader : public virtual GXRGenerator {
public:
    const char* className() const override { return "GXRReader"; }
    // "(%d)": 0 with the slot; 42 at the end or at "!" and an end-of-record
    // byte; else corruption(19014).
    int readCorr(int& slot) override;

protected:
    // The slot reader shared with the candidate readers (their index).
    int readSlot(int& slot, int serviceIndex);
};

// Sink that keeps three tallies for its caller to collect. The write() here raises done alone;
// failed and skipped are left to derived classes.
class GXRExecutor : public virtual Cleanable2, public virtual MutexThing, public virtual StatCounter {
public:
    GXRExecutor() : MutexThing(false, "MU"), StatCounter(PDR_STAT_MSG), failed(0), done(0), skipped(0) {}
    ~GXRExecutor() override;
    const char* className() const override { return "GXRExecutor"; }
    const char* type() const override { return "GXRExecutor"; }
    virtual int write(const GXR& record);
    virtual int error_collection(int& d, int& f, int& s);
    virtual int error_collection(int& d, int& notDone);

    // These three count since the last error_collection(), which empties them.
    UInt32 failed;
    UInt32 done;
    UInt32 skipped;
};

// Here the statistic is recordsWritten, and the collection calls are switched off.
class GXRWriter : public virtual GXRExecutor, public virtual WorkFile {
public:
    const char* className() const override { return "GXRWriter"; }
    const char* instanceName() const override { return wf_name.c_str(); }
    const char* type() const override { return "GXRWriter"; }
    unsigned long stat_value() override { return recordsWritten; }
    unsigned long stat_bump() override { return ++recordsWritten; }
    // Leaves the caller's totals and the tallies untouched and answers 0, where GXRExecutor
    // answers 1.
    int error_collection(int&, int&, int&) override { return 0; }
    int error_collection(int&, int&) override { return 0; }
    virtual int writeCorr(int slot);
    virtual int writeEOS();
};

// A source shared by threads: reads are serialised on the condition, and
// the end of the source is seen by every thread.
class GXRGenShared : public StatCounter, public virtual Cleanable2 {
public:
    GXRGenShared(GXRGenerator* source, CondyThing* cond);
    ~GXRGenShared() override;
    const char* className() const override { return "GXRGenShared"; }
    virtual int read(ThreadThing& thread, GXR& record);
    virtual UInt64 get_count_errors() { return errorCount; }
    virtual UInt64 get_count_reads() { return src->get_count_reads(); }
    // The caller holds the condition's lock.
    virtual int readCorr(int& slot);
    // Takes the lock itself, unlike readCorr().
    virtual int final_rc();
    int getPos(long& pos);
    int setPos(long pos);
    // The source's own figure, so reads are not counted a second time here.
    unsigned long stat_value() override { return src->stat_value(); }

    GXRGenerator* src;
    CondyThing* cond;
    // 0 while the source may still give records, then the first non-zero code of read() or
    // readCorr(), kept until setPos().
    int finalRc;
    UInt64 errorCount;
};

// The GXR form of read() calls the PDR form, which calls the PDRal form, the one a reader has to
// supply. Position and slot calls answer 38 unless overridden.
class PDRReader : public virtual Cleanable2, public virtual CondyThing, public virtual StatCounter {
public:
    PDRReader() : StatCounter(PDR_STAT_MSG), pr_reads(0), pr_errors(0), pr_counter(nullptr) {}
    ~PDRReader() override;
    const char* className() const override { return "PDRReader"; }
    const char* type() const override { return "PDRReader"; }
    virtual int read(GXR& record);
    virtual int read(PDR& record);
    virtual int reset_error_code() { return 0; }
    virtual int close() { return 0; }
    // Overriding this one hides the other read() overloads in the derived class, so callers there
    // need a PDRReader reference or a using declaration.
    virtual int read(PDRal& record) = 0;
    virtual int readCorr(int& slot) {
        slot = -1;
        return 38;
    }
    virtual int getPos(long&) { return 38; }
    virtual int setPos(long) { return 38; }
    // The counter is borrowed and must outlive its use. Counts already in pr_reads are not carried
    // over, and null returns to pr_reads. Passing the reader itself would make count() and
    // stat_bump() call each other without end.
    virtual void set_StatCounter(StatCounter* c) { pr_counter = c; }
    virtual void count();
    virtual void count(int n);
    unsigned long stat_value() override;
    unsigned long stat_set_value(unsigned long v) override;
    // The add and the load are two steps, so the answer may include bumps that other threads made
    // in between.
    unsigned long stat_bump() override {
        count();
        return stat_value();
    }
    virtual UInt64 get_count_reads() { return stat_value(); }
    virtual UInt64 get_count_errors() { return pr_errors; }

    // Touched with atomic operations by the counting calls, and used just while pr_counter is
    // null.
    UInt64 pr_reads;
    UInt64 pr_errors;
    StatCounter* pr_counter;
};

// Sink side of PDRReader, with the same chain of overloads. GXRExecutor brings the tallies, and
// its bases are the same virtual objects as those listed here.
class PDRWriter : public virtual Cleanable2,
                  public virtual MutexThing,
                  public virtual StatCounter,
                  public virtual GXRExecutor {
public:
    PDRWriter() : MutexThing(false, "MU"), StatCounter(PDR_STAT_MSG), pw_writes(0), pw_errors(0), pw_sharing(false) {}
    ~PDRWriter() override;
    const char* className() const override { return "PDRWriter"; }
    const char* type() const override { return "PDRWriter"; }
    int write(const GXR& record) override;
    virtual int write(const PDR& record);
    virtual int write(PDRal& record);
    // The base holds nothing back, so flush(), close() and sync() succeed at once. rename()
    // answers 38, as there is no file here to rename.
    virtual int flush() { return 0; }
    virtual int close() { return 0; }
    unsigned long stat_value() override { return pw_writes; }
    unsigned long stat_bump() override { return ++pw_writes; }
    virtual UInt64 get_count_writes() { return pw_writes; }
    virtual UInt64 get_count_errors() { return pw_errors; }
    // Only remembered here; no method of this class acts on it.
    virtual void set_sharing(bool s) { pw_sharing = s; }
    virtual int sync() { return 0; }
    virtual int rename(const char*) { return 38; }

    UInt64 pw_writes;
    UInt64 pw_errors;
    bool pw_sharing;
};

class PDRWriterXHelper : public PDRWriter {
public:
    // The pointer is kept and not the text, so the caller's string must live as long as the
    // writer. Inside the parentheses rootPath is the parameter, before them the member.
    explicit PDRWriterXHelper(const char* rootPath = nullptr) : rootPath(rootPath), aux(nullptr) {}
    virtual const char* get_filename() const { return "PDRWriterXHelper"; }
    // Absolute paths unchanged; null, empty or "." the root path; else root
    // path, "/" and the path (valid until the next call).
    virtual const char* get_filepathname(const char* path);

    const char* rootPath;
    void* aux;
    fcString pathBuf;
};

// Adds two more write calls, which answer 38 until a derived writer supplies them, and a
// statistics hook that does nothing.
class PDRWriterAB : public PDRWriterXHelper {
public:
    explicit PDRWriterAB(const char* rootPath) : PDRWriterXHelper(rootPath) {}
    virtual int writeA(PDRal&) { return 38; }
    virtual int writeB(int, bool) { return 38; }
    virtual void collect_stats(PDRal&) {}
};

// Base for a callback. The virtual destructor lets an owner delete a derived hook through this
// type, and hookfun() may be left as it is.
class HookFun {
public:
    virtual ~HookFun();
    virtual void hookfun() {}
};
