// Candidate list writer and readers over record files, pipes and sockets:
// PDRFileListWriter writes candidate lines and the file-list lines of
// external scripts; PDRFileListReader reads whole lines (read_buf, texts
// parsed on demand) or field by field (read); PDRMultiFileReader reads a
// sequence of lists as one stream.
#pragma once

#include "pc/fc/encoders.h"
#include "util/cand/pdrstream.h"
#include "util/stringvctrseq.h"

class PDRFileListWriter : public PDRWriterAB, public virtual WorkFile, public virtual GXRWriter {
public:
    // A null mode names the file without opening it. A non-empty root path is
    // checked (its snapshot id recorded); a failure is the file's error.
    PDRFileListWriter(const char* rootPath, const char* path, const char* spec, bool flushEachRecord,
                      bool exitOnError, const char* mode, bool autoRemove);
    // A writer over an existing stream (a shared copy of it).
    PDRFileListWriter(const char* rootPath, WorkFile& stream);
    ~PDRFileListWriter() override;

    const char* className() const override { return "PDRFileListWriter"; }
    const char* instanceName() const override { return wf_name.c_str(); }
    const char* type() const override { return "PDRFileListWriter"; }
    int write(const GXR& record) override { return PDRWriter::write(record); }
    int write(const PDR& record) override { return PDRWriter::write(record); }
    int write(PDRal& record) override;
    int flush() override { return WorkFile::flush(); }
    int close() override { return close(nullptr); }
    // After reopenWhole, the list takes its name here when it is whole.
    int close(ThreadThing* tt) override;
    unsigned long stat_value() override { return recordsWritten; }
    unsigned long stat_bump() override { return ++recordsWritten; }
    UInt64 get_count_writes() override { return recordsWritten; }
    int rename(const char* to) override { return WorkFile::rename(to); }
    const char* get_filename() const override { return wf_name.c_str(); }
    int writeA(PDRal& record) override;
    int writeB(int result, bool more) override;
    int sync() override { return WorkFile::sync(true); }
    int sync(bool flushFirst) override { return WorkFile::sync(flushFirst); }

    // The file-list line of an external script; 71 (and nothing written) for
    // a record whose texts are corrupt.
    int fprintFilelist(PDRal& record, const char* text);
    // The path encoder of the external pool; wholeRecord: write the full
    // candidate line instead of the file-list line ("prepare").
    void setEncoder(Encoder* e, bool wholeRecord) {
        encoder = e;
        encoderWholeRecord = wholeRecord;
    }

    // Opens a list that takes the name only once it is whole: it is written
    // under a dot name beside it (which a directory of lists skips), removed
    // by the clean-up of an exit, and renamed by close() when every write and
    // the close went well; a list that failed is removed instead. A device
    // at the name is refused. 0 or the errno (said).
    int reopenWhole(const char* name);

    UInt64 snapId;
    fcString pathEsc;
    fcString showEsc;
    Encoder* encoder;
    bool encoderWholeRecord;

private:
    void checkRoot(const char* rootPath);
    int takeWholeName(int closeResult);
    fcString lineBuf;
    fcString wholeName;  // the name a list opened by reopenWhole takes
};

class PDRFileListReader : public PDRReader, public virtual WorkFile, public virtual GXRReader {
public:
    PDRFileListReader(const char* path, const char* spec, bool exitOnError, bool pipe);
    // A reader over an existing stream (a connection): a shared copy of it,
    // with its end-of-record characters and spec.
    explicit PDRFileListReader(WorkFile& stream);
    ~PDRFileListReader() override;

    const char* className() const override { return "PDRFileListReader"; }
    const char* instanceName() const override { return wf_name.c_str(); }
    const char* type() const override { return "PDRFileListReader"; }
    int read(GXR& record) override { return PDRReader::read(record); }
    int read(PDR& record) override { return PDRReader::read(record); }
    int reset_error_code() override;
    int close() override { return WorkFile::close(nullptr); }
    int close(ThreadThing* tt) override { return WorkFile::close(tt); }
    // The field reader.
    int read(PDRal& record) override;
    int readCorr(int& slot) override { return readSlot(slot, 14); }
    int getPos(long& p) override { return WorkFile::getPos(p); }
    int setPos(long p) override { return WorkFile::setPos(p); }
    unsigned long stat_value() override { return PDRReader::stat_value(); }
    unsigned long stat_set_value(unsigned long v) override { return PDRReader::stat_set_value(v); }
    unsigned long stat_bump() override { return PDRReader::stat_bump(); }
    UInt64 get_count_reads() override { return PDRReader::stat_value(); }
    UInt64 get_count_errors() override { return errorCount; }
    // The line reader: the texts stay unparsed until asked for.
    virtual int read_buf(PDRal& record);
    UInt64 count_err(int n) override { return errorCount += n; }

protected:
    PDRFileListReader();  // for the multi-file reader: nothing opened
    int openedState() const;
    char* buf;
};

class PDRMultiFileReader : public PDRFileListReader {
public:
    PDRMultiFileReader(StringSeq* files, char* spec, bool exitOnError);
    ~PDRMultiFileReader() override;

    const char* className() const override { return "PDRMultiFileReader"; }
    const char* instanceName() const override { return wf_name.c_str(); }
    int read(GXR&) override { return 38; }
    int read(PDR& record) override;
    int close() override;
    int read(PDRal& record) override;
    int readCorr(int& slot) override;
    int getPos(long&) override { return 38; }
    int read_buf(PDRal& record) override;

private:
    // After the current file ended: 0 when the next one is open.
    int advance();
    StringSeq* seq;
    const char* mfSpec;
};
