// The combined record streams of one helper connection. Every record stream
// of a run (inode-name records, candidate lines, directory-scan lines) shares
// one command connection, so each end keeps one writer and one reader whose
// bases are the specialised writers and readers over one virtual WorkFile:
// the phases of the run use whichever base they need, one at a time.
// The master reads a helper's connection through ComboListReaderServ, the
// helper its master's through ComboListReaderClient; both ends write
// through ComboListWriter.
#pragma once

#include "util/cand/pdrfilelist.h"
#include "util/cand/simplelist.h"
#include "util/run/dirscanprotowriter.h"
#include "util/run/dirscanslaverecvr.h"

class ComboListWriter : public SimpFileListWriter, public PDRFileListWriter, public DirScanProtoWriter {
public:
    // Over fd (duplicated; the caller keeps its descriptor), named for
    // messages; spec is the escape spec and end of record of its lines.
    ComboListWriter(int fd, const char* name, const char* spec);
    // The work service's form: the pipe escape spec, the two end-of-record
    // characters, flushing every record when autoFlush, ending the process
    // on an error when errorsFatal. A non-empty fsPath has its snapshot id
    // recorded for the candidate lines; a failure is the stream's error.
    ComboListWriter(const char* fsPath, int fd, const char* name, char eor, char altEor, bool autoFlush,
                    bool errorsFatal);
    ~ComboListWriter() override;

    const char* className() const override { return "ComboListWriter"; }
    const char* instanceName() const override { return wf_name.c_str(); }
    const char* type() const override { return "ComboListWriter"; }
    // Candidate and inode-name records written (one counter for both).
    unsigned long stat_value() override { return recordsWritten; }
    int flush() override { return WorkFile::flush(); }
    int close(ThreadThing* tt) override { return WorkFile::close(tt); }
    int close() override { return WorkFile::close(nullptr); }
    const char* get_filename() const override { return wf_name.c_str(); }
    int rename(const char* to) override { return WorkFile::rename(to); }
    int sync(bool flushFirst) override { return WorkFile::sync(flushFirst); }

private:
    void linkProtoOutput();
};

// Reads inode-name records and candidate lines (with bunch headers) from
// one connection, over a duplicate of its descriptor.
class ComboListReader : public SimpFileListReader, public PDRFileListReader {
public:
    ComboListReader(int fd, const char* name, char eor, char altEor, bool errorsFatal);
    ~ComboListReader() override;

    const char* className() const override { return "ComboListReader"; }
    const char* instanceName() const override { return wf_name.c_str(); }
    const char* type() const override { return "ComboListReader"; }
    const char* strerror() override { return WorkFile::strerror(); }
    const char* strerror(int e) override { return WorkFile::strerror(e); }
    int close() override { return WorkFile::close(nullptr); }
    int close(ThreadThing* tt) override { return WorkFile::close(tt); }
    int cleanup() override { return GXRGenerator::cleanup(); }
};

// The master's reader of one helper connection.
class ComboListReaderServ : public ComboListReader {
public:
    ComboListReaderServ(int fd, const char* name, char eor = '\n', char altEor = '\r', bool errorsFatal = false)
        : WorkFile(), ComboListReader(fd, name, eor, altEor, errorsFatal) {}
    const char* className() const override { return "ComboListReaderServ"; }
    const char* type() const override { return "ComboListReaderServ"; }
};

// The helper's reader of its master connection. In the execution phase it is
// the record source of the helper's execution threads: readCorr gives the
// slot of the next bunch (42 at the end marker or the end of input, 71 for a
// corrupt stream) and read its records. Its lock is recursive: a thread
// reads a whole bunch under one hold of it and each read takes it again.
class ComboListReaderClient : public ComboListReader, public DirScanSlaveRecvr {
public:
    ComboListReaderClient(int fd, const char* name, char eor = '\n', char altEor = '\r', bool errorsFatal = false)
        : WorkFile(), ComboListReader(fd, name, eor, altEor, errorsFatal) {
        static_cast<MutexThing&>(static_cast<CondyThing&>(*this)).init(true);
    }
    const char* className() const override { return "ComboListReaderClient"; }
    const char* type() const override { return "ComboListReaderClient"; }
    // Records and directory-scan lines are both read through read().
    using ComboListReader::read;
    using DirScanProtoReader::read;
};
