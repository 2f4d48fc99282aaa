// The simple record lists and their readers:
// - inode-name list "%016llx:%llx:%d!name:%d!dir" (SimpFileListReader, written
//   by SimpFileListWriter);
// - -i inode list "ino:gen:len!path[;len!extra]" ended by NUL or newline
//   (OneFileListReader);
// - spill record "%llx:%llx:%x:%d!path\n" (QueueSpillFileReader);
// - plain path list, one path per line (TrivFileListReader, also a name
//   sequence).
// Results: 0, 42 at the end, 38 not supported, 71 corrupt, else an error.
#pragma once

#include "tasking/lockthing.h"
#include "util/run/statcounter.h"
#include "util/scan/inode2dir.h"
#include "util/stringvctrseq.h"
#include "util/workfile.h"

class Inode2NameDBReader : public Inode2DirPathname, public virtual Cleanable2, public virtual CondyThing {
public:
    Inode2NameDBReader();
    ~Inode2NameDBReader() override;

    virtual const char* strerror() = 0;
    virtual fcRC final_rc() = 0;
    virtual fcRC final_rc_advice() = 0;
    virtual fcRC setCursor(unsigned long long, unsigned long long) { return 38; }
    virtual fcRC readNext(unsigned long long& ino, unsigned long long& gen, unsigned long long& a,
                          unsigned long long& b, fcString* name, unsigned short* type);
    virtual fcRC readNext(unsigned long long& ino, unsigned long long& gen, unsigned long long& a,
                          unsigned long long& b, fcString* name, fcString* dir, unsigned short* type);
    virtual fcRC readNext(unsigned long long& ino, unsigned long long& gen, fcString* name, fcString* dir,
                          unsigned short* type);
    virtual fcRC pushBack(unsigned long long ino, unsigned long long gen, unsigned long long a,
                          unsigned long long b, fcString* name, fcString* dir, unsigned short* type);
    virtual fcRC pushBack(unsigned long long ino, unsigned long long gen, fcString* name, fcString* dir,
                          unsigned short* type);
    virtual unsigned numFiles() { return 0xffffffffu; }

protected:
    // The pending record into the fields asked for; false when none.
    bool takePending(unsigned long long& ino, unsigned long long& gen, unsigned long long* a,
                     unsigned long long* b, fcString* name, fcString* dir, unsigned short* type);

    bool pending;
    unsigned long long pIno, pGen, pA, pB;
    fcString pName, pDir;
    unsigned short pType;
};

class SimpFileListReader : public Inode2NameDBReader, public virtual WorkFile, public virtual StatCounter {
public:
    SimpFileListReader(const char* path, const char* escapeSpec, bool exitOnError, bool fromCommand);
    ~SimpFileListReader() override;

    const char* className() const override { return "SimpFileListReader"; }
    const char* instanceName() const override { return wf_name.c_str(); }
    const char* type() const override { return className(); }
    const char* strerror() override { return WorkFile::strerror(); }
    const char* strerror(int e) override { return WorkFile::strerror(e); }
    fcRC final_rc() override;
    // Without the reader's lock: the run's phase control asks it while
    // serving threads read the list.
    fcRC final_rc_advice() override { return __atomic_load_n(&sticky, __ATOMIC_ACQUIRE); }
    fcRC setCursor(unsigned long long a, unsigned long long b) override;
    using Inode2NameDBReader::readNext;
    fcRC readNext(unsigned long long& ino, unsigned long long& gen, fcString* name, fcString* dir,
                  unsigned short* type) override;

    // The sticky result; written atomically, for final_rc_advice.
    int sticky;

protected:
    SimpFileListReader();  // opened by the derived reader
    // The rest of a line after its head: a byte rule (blank line, "#" pad,
    // "!" end) when nothing was scanned. 1 to go on, else the answer.
    int byteRule(int serviceIndex, bool eitherEnd);
    int fail(int rc) {
        __atomic_store_n(&sticky, rc, __ATOMIC_RELEASE);
        return rc;
    }
    // len bytes (limit) into out (when wanted); escaped undone when allowed.
    // 0, or the corruption of serviceIndex.
    int readText(long len, long limit, bool mayEscape, fcString* out, int serviceIndex);
    char* scratch;
};

class OneFileListReader : public SimpFileListReader {
public:
    OneFileListReader(const char* path, const char* escapeSpec, bool exitOnError, bool fromCommand);
    const char* className() const override { return "OneFileListReader"; }
    using Inode2NameDBReader::readNext;
    fcRC readNext(unsigned long long& ino, unsigned long long& gen, fcString* name, fcString* dir,
                  unsigned short* type) override;
    // The record head: 4 when complete, else the scan's count (-1 at the end).
    virtual int rec_scan(unsigned long long& ino, unsigned long long& gen, int& length, unsigned short* type);

protected:
    OneFileListReader() = default;
};

class QueueSpillFileReader : public OneFileListReader {
public:
    QueueSpillFileReader(const char* path, bool exitOnError, bool fromCommand);
    const char* className() const override { return "QueueSpillFileReader"; }
    int rec_scan(unsigned long long& ino, unsigned long long& gen, int& length, unsigned short* type) override;
};

class TrivFileListReader : public SimpFileListReader, public StringSeq {
public:
    TrivFileListReader(const char* path, const char* escapeSpec, bool exitOnError, bool fromCommand);
    const char* className() const override { return "TrivFileListReader"; }
    using Inode2NameDBReader::readNext;
    fcRC readNext(unsigned long long& ino, unsigned long long& gen, fcString* name, fcString* dir,
                  unsigned short* type) override;
    int next() override;
    const char* ptr() override { return c_str(); }
    int close() override;
    int close(ThreadThing* tt) override { return WorkFile::close(tt); }
    int count() const override { return -1; }
    StringSeq* clone() const override;

private:
    bool fromCmd;
};

class SimpFileListWriter : public virtual WorkFile, public virtual StatCounter {
public:
    SimpFileListWriter(const char* path, const char* escapeSpec, bool exitOnError, const char* mode,
                       bool autoRemove);
    const char* className() const override { return "SimpFileListWriter"; }
    unsigned long stat_value() override { return recordsWritten; }
    // One inode-name record; texts escaped when they need it.
    int write(unsigned long long ino, unsigned long long gen, const char* name, const char* dir);

private:
    fcString nameEsc;
    fcString dirEsc;
};

// Splits a path at its last "/" into directory and name when both are
// wanted; one wanted receives the whole path.
void split_list_path(const char* path, int len, fcString* name, fcString* dir);
