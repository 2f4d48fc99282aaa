// ComboListWriter: the writer over one helper connection. It writes
// inode-name records, candidate lines and directory-scan protocol lines
// through one stream (a duplicate of the connection's descriptor). Header
// only: its bodies are those of the record writers it combines.
#pragma once

#include "util/cand/pdrfilelist.h"
#include "util/cand/simplelist.h"
#include "util/run/dirscanprotowriter.h"

class ComboListWriter : public SimpFileListWriter, public PDRFileListWriter, public DirScanProtoWriter {
public:
    // Over fd (duplicated; the caller keeps its descriptor), named for
    // messages; spec is the escape spec and end of record of its lines.
    ComboListWriter(int fd, const char* name, const char* spec)
        : WorkFile(), StatCounter(), SimpFileListWriter(name, spec, false, nullptr, false),
          PDRFileListWriter("", name, spec, false, false, nullptr, false) {
        WorkFile::reopen(fd, name, "w", false);
        setSpecAndEOR(spec);
        out = stream();
        eorChar = eor();
    }

    const char* className() const override { return "ComboListWriter"; }
    const char* instanceName() const override { return wf_name.c_str(); }
    const char* type() const override { return "ComboListWriter"; }
    unsigned long stat_value() override { return recordsWritten; }
    int flush() override { return WorkFile::flush(); }
    int close(ThreadThing* tt) override { return WorkFile::close(tt); }
    int close() override { return WorkFile::close(nullptr); }
    const char* get_filename() const override { return wf_name.c_str(); }
    int rename(const char* to) override { return WorkFile::rename(to); }
    int sync(bool flushFirst) override { return WorkFile::sync(flushFirst); }
};
