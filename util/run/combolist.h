// The combined record streams of one helper connection. Every record stream
// of a run (inode-name records, candidate lines, directory-scan lines,
// bucket-slip lines) shares one command connection, so each end keeps one
// writer and one reader whose bases are the specialised writers and readers
// over one virtual WorkFile: the phases of the run use whichever base they
// need, one at a time, and no base holds a stream of its own.
// The master reads a helper's connection through ComboListReaderServ, the
// helper its master's through ComboListReaderClient; both ends write
// through ComboListWriter.
//
// The directory-scan and bucket-slip parts share operation names (both
// write and read "f:" and "s:" lines, both read one line with read): a
// caller names the part it means, either by passing the object as that
// part (a DirScanProtoWriter&, a VQBSMasterRecvr&, ...) or with a qualified
// call such as w.VQBSProtoWriter::write_fini(). Each part keeps its own
// line lock; the phases never overlap on one connection.
#pragma once

#include "util/cand/pdrfilelist.h"
#include "util/cand/simplelist.h"
#include "util/run/dirscanprotoreader.h"
#include "util/run/dirscanprotowriter.h"
#include "util/run/vqbsmaster.h"
#include "util/run/vqbsproto.h"

class ComboListWriter : public SimpFileListWriter,
                        public PDRFileListWriter,
                        public DirScanProtoWriter,
                        public VQBSProtoWriter {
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

    // The parts, for the phase that writes their lines.
    DirScanProtoWriter& dirScanPart() { return *this; }
    VQBSProtoWriter& slipPart() { return *this; }

private:
    void linkProtoOutput();
};

// Reads inode-name records and candidate lines (with bunch headers) from
// one connection, over a duplicate of its descriptor.
class ComboListReader : public SimpFileListReader, public PDRFileListReader {
public:
    ComboListReader(int fd, const char* name, char eor, char altEor, bool errorsFatal);
    // Nothing open: its owner opens it over the connection (reopen) and
    // sets the framing.
    ComboListReader();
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

// Both readers below hold two conditions: the record lock, the CondyThing
// base that the record bases share (and the execution threads serialise
// on), and the slip part's own (the pr_cond member of its VQBSProtoReader
// part), which guards only the slip service's state.

// The master's reader of one helper connection: candidate and inode-name
// records, and the helper's directory-scan and bucket-slip lines.
class ComboListReaderServ : public ComboListReader, public DirScanMasterRecvr, public VQBSMasterRecvr {
public:
    ComboListReaderServ(int fd, const char* name, char eor = '\n', char altEor = '\r', bool errorsFatal = false)
        : WorkFile(), ComboListReader(fd, name, eor, altEor, errorsFatal) {}
    // Nothing open (see ComboListReader()).
    ComboListReaderServ() : WorkFile() {}
    const char* className() const override { return "ComboListReaderServ"; }
    const char* instanceName() const override { return wf_name.c_str(); }
    const char* type() const override { return "ComboListReaderServ"; }
    // read() reads records; the parts read their lines through themselves.
    using ComboListReader::read;

    // The directory-scan part, ready for a phase: the regular end of an
    // earlier phase on this connection is forgotten.
    DirScanMasterRecvr& dirScanPart();
    // The bucket-slip part (each slip phase's serving prepares it).
    VQBSMasterRecvr& slipPart() { return *this; }
    // A read error on a helper connection, in any phase, is the loss of the
    // helper: the message names the system's reason, the code recorded and
    // answered is the lost connection's (XS_CONN_LOST), as at end of input.
    int print_error_reading(int e) override;
};

// The helper's reader of its master connection. In the execution phase it is
// the record source of the helper's execution threads: readCorr gives the
// slot of the next bunch (42 at the end marker or the end of input, 71 for a
// corrupt stream) and read its records. Its lock is recursive: a thread
// reads a whole bunch under one hold of it and each read takes it again.
// The directory-scan and bucket-slip parts read the master's lines of their
// phases from the same stream.
class ComboListReaderClient : public ComboListReader, public DirScanSlaveRecvr, public VQBSSlaveRecvr {
public:
    ComboListReaderClient(int fd, const char* name, char eor = '\n', char altEor = '\r', bool errorsFatal = false)
        : WorkFile(), ComboListReader(fd, name, eor, altEor, errorsFatal) {
        static_cast<MutexThing&>(static_cast<CondyThing&>(*this)).init(true);
    }
    const char* className() const override { return "ComboListReaderClient"; }
    const char* instanceName() const override { return wf_name.c_str(); }
    const char* type() const override { return "ComboListReaderClient"; }
    // Records and directory-scan lines are both read through read(); the
    // slip part reads its lines through itself.
    using ComboListReader::read;
    using DirScanProtoReader::read;

    // The directory-scan part, ready for a phase (see ComboListReaderServ).
    DirScanSlaveRecvr& dirScanPart();
    // The bucket-slip part (the helper's slip service prepares it).
    VQBSSlaveRecvr& slipPart() { return *this; }
};
