// WorkFile: the record stream of the policy engine over a file, a command's
// pipe or a duplicated socket descriptor. It adds what every record stream
// shares: a name for messages, an end-of-record character and an alternate
// one, an escape spec that keeps the end-of-record character out of texts,
// padding to 512-byte blocks, checkpoint records with a running checksum, a
// sticky error with one reporting policy (message and warning code, or message
// and exit), record counters and removal of temporary files at clean-up.
// A program never holds a second class of this name.
#pragma once

#include <cstdio>

#include "pc/fc/fcstring.h"
#include "tasking/cleanable.h"

class MutexThing;
class ThreadThing;

// Padding block size of record files.
constexpr UInt64 PAD_BLKSIZ = 512;

// Escape specs: byte 0 the escape character, byte 1 the byte that must not
// appear inside a text (NUL: no escaping), byte 2 the letter standing for
// byte 1 behind an escape character; byte 3 is a NUL.
extern char escbadsubSort[4];
extern char escbadsubList[4];
extern char escbadsubPipe[4];
extern char escbadsubNone[4];

class WorkFile : public virtual Cleanable2 {
public:
    // Nothing open, empty name.
    WorkFile();
    // Both end-of-record characters NUL, spec escbadsubPipe; then reopen.
    WorkFile(const char* path, const char* mode, bool autoRemove, bool exitOnError);
    // Wraps an open stream that stays its owner's: newline and carriage
    // return as end-of-record characters.
    WorkFile(FILE* stream, const char* name, bool exitOnError);
    // A second object over the same stream (shared: never closed by it).
    WorkFile(WorkFile& other);
    ~WorkFile() override;
    WorkFile& operator=(const WorkFile&) = delete;

    const char* className() const override;
    const char* instanceName() const override;
    virtual const char* get_filename() const { return wf_name.c_str(); }
    virtual int errors() const { return sticky_error; }
    // The text of the sticky error: message 27/506 for 12, else the C
    // library's text in this object's own buffer.
    virtual const char* strerror();
    virtual const char* strerror(int e);
    void doNotWash() override { wf_autoRemove = false; }
    // Removes an auto-remove file unless work files are kept.
    int cleanup() override;
    virtual int truncate(long length);
    virtual int flush();
    virtual int sync(bool flushFirst);
    virtual int rename(const char* to);
    virtual int shutdown(int how, ThreadThing* tt);
    virtual int close(ThreadThing* tt);
    int close() { return close(nullptr); }
    const char* type() const override;
    // Closes what was open, runs the clean-up, takes the name and flags and
    // clears the sticky error and counters; a null mode opens nothing. A mode
    // beginning with '|' runs the name as a shell command; "wx" creates a new
    // file (O_EXCL, mode 0600; an existing name or a symbolic link fails);
    // "rf" reads a regular file only, opened without blocking (a FIFO,
    // device or directory at the name is refused with EINVAL).
    virtual int reopen(const char* path, const char* mode, bool autoRemove, bool exitOnError);
    // Opens fdopen(dup(fd)); the caller keeps its descriptor.
    virtual int reopen(int fd, const char* name, const char* mode, bool exitOnError);
    virtual int writeEOR(int prior, bool quiet, bool alternate);
    // eor -2 accepts either end-of-record character.
    virtual int readEOR(int serviceIndex, int eor);
    virtual int fputs(const char* text, bool quiet);
    virtual char* fgets(char* buffer, int size);
    virtual bool feof();
    virtual int getPos(long& position);
    virtual int setPos(long position);
    virtual int pad(long* position);
    virtual int skip_pad();
    virtual int write_cpr(char type, long a, long b, fcString& text, unsigned long& checksum);
    virtual int write_cpv(char type, unsigned long value);
    virtual int pad_and_flsh_and_cpr(WorkFile* checkpointFile, unsigned long& checksum, long value,
                                     char type);
    // 0 with a record, 42 at the end, 33 for a "V" record whose value is not
    // the checksum, 71 for a corrupt record, else errno.
    virtual int read_cprv(char& type, long& a, long& b, fcString& text, unsigned long& checksum);
    virtual int print_error(int e);
    virtual int print_error_reading(int e);
    // A connection whose read met the end of input or an error before the
    // peer's end line: a read error is reported with the system's reason,
    // and either way `code` is recorded as a warning (never an exit) and
    // answered, so that every way of losing the peer gives the same code.
    int connection_lost(int code);
    virtual int print_error_closing(int e);
    virtual int print_error_misc(int e, const char* operation);
    virtual void handle_error(int e);
    virtual int corruption(int serviceIndex);
    virtual int fscan_check(int& count, int expected, int serviceIndex);
    virtual int fscan_check(int& count, int expected, char eor, int serviceIndex);
    // Reads "%d!" and that many bytes (a negative length: escaped bytes, left
    // escaped); eor not NUL: then one end-of-record byte. 0 or the error.
    virtual int fread_str(int& count, fcString& text, char eor, int serviceIndex);
    virtual void set_warnC(int code);

    // Escapes text when it holds byte 1 of spec (or, with always, byte 0):
    // answers the escaped length, or 0 with out pointing at text itself.
    static int escapeIfReq(const char*& out, fcString& buffer, const char* text, const char* spec,
                           bool always);
    // Undoes the escapes in place over length bytes (text[length] becomes
    // NUL); answers the new length.
    static int escapeUndo(char* text, int length, const char* spec);

    FILE* stream() const { return wf_stream; }
    bool isPipe() const { return wf_pipe; }
    void setQuietOpen(bool q) { wf_quietOpen = q; }
    void setSecondWarning(bool w) { wf_secondWarning = w; }
    bool secondWarning() const { return wf_secondWarning; }
    void setLock(MutexThing* lock) { wf_lock = lock; }
    MutexThing* ownerLock() const { return wf_lock; }
    void setSpec(const char* spec) { wf_spec = spec ? spec : escbadsubPipe; }
    const char* spec() const { return wf_spec; }
    void setEOR(char eor, char alt) {
        wf_eor = eor;
        wf_altEor = alt;
    }
    // Both end-of-record characters become byte 1 of the escape set.
    void setSpecAndEOR(const char* spec) {
        setSpec(spec);
        wf_eor = wf_altEor = wf_spec[1];
    }
    char eor() const { return wf_eor; }
    char altEor() const { return wf_altEor; }
    void setFlushEachRecord(bool f) { wf_flushEach = f; }
    void setDirty() { wf_dirty = true; }
    bool exitOnError() const { return wf_exitOnError; }
    // From now on an error ends the process (or no longer does).
    void setExitOnError(bool e) { wf_exitOnError = e; }
    bool autoRemove() const { return wf_autoRemove; }
    void setAutoRemove(bool a) { wf_autoRemove = a; }
    long checkpointPosition() const { return wf_cpPosition; }

    // The sticky error: error of the last failing operation, 0 when none; a
    // caller may set it directly to have strerror render another number.
    int sticky_error;
    UInt64 recordsWritten;
    UInt64 recordsRead;
    UInt64 errorCount;

protected:
    void init();
    void closeStreamAtDestruction();

    fcString wf_name;
    FILE* wf_stream;
    bool wf_pipe;
    bool wf_autoRemove;
    bool wf_exitOnError;
    bool wf_secondWarning;
    bool wf_quietOpen;
    MutexThing* wf_lock;
    UInt64 wf_blockSize;
    char wf_eor;
    char wf_altEor;
    const char* wf_spec;
    bool wf_flushEach;
    bool wf_dirty;
    bool wf_needsSync;
    long wf_cpPosition;
    bool wf_shared;
    UInt32 wf_strLimit;
    char wf_errText[256];
    char* wf_strBuf;
    UInt32 wf_strBufSize;
};

// Adds bytes to the two 32-bit running sums kept in sum (low half A, high
// half B), in blocks of blockWords 4-byte big-endian words.
void checksum_accum(unsigned long& sum, const char* bytes, int length, int blockWords);

// Bounded decimal scan of "[-]digits" at text (at most end): stores the value
// and answers the bytes used, or 0 when no digit is there or the value is
// beyond limit in either direction (never overflows).
int scan_bounded_int(const char* text, const char* end, long limit, long& value);

// "%d!" read from a stream without overflow: optional blanks and sign, at
// most 10 digits, then "!". 1 with the value; 0 for a mismatch (the byte that
// did not match is pushed back); -1 at the end before anything matched.
int scan_len_bang(FILE* f, long& value);
