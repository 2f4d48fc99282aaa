// Partition list writers: candidate-list writers that add every record they
// write to a partition's statistics. PdrPartitionFileListWriter fills a
// partition it is given; PdrAutoPtnListWriter owns its partition, writes
// under a temporary name and on close stores the statistics beside the list
// before the list takes its final name, so a final name never holds a
// partial list or lacks its statistics. One thread per writer.
#pragma once

#include "util/cand/pdrfilelist.h"
#include "util/cand/pdrpartition.h"

class PdrPartitionFileListWriter : public PDRFileListWriter {
public:
    PdrPartitionFileListWriter(const char* rootPath, const char* path, const char* spec, bool flushEachRecord,
                               bool exitOnError, const char* mode, bool autoRemove, PdrPartition* partition);
    ~PdrPartitionFileListWriter() override;

    const char* className() const override { return "PDRPartitionFileListWriter"; }
    void collect_stats(PDRal& record) override;

    PdrPartition* partition;  // not owned
};

class PdrAutoPtnListWriter : public PdrPartitionFileListWriter {
public:
    // Writes name.tc<tag> for the visitor's root path; temporary: the list
    // goes with the writer unless work files are kept.
    PdrAutoPtnListWriter(PdrPolicyInfo* visitor, const char* name, unsigned tag, const char* escapeSpec,
                         bool flushEachRecord, bool exitOnError, const char* mode, bool temporary);
    ~PdrAutoPtnListWriter() override;

    const char* className() const override { return "PdrAutoPtnListWriter"; }
    void collect_stats(PDRal& record) override;
    // Sync and close the list, write its statistics, give it its final
    // name; the first answer is kept and returned by every later call.
    int close() override;
    // The list file's own close: no statistics, no final name.
    int close(ThreadThing* tt) override { return PDRFileListWriter::close(tt); }
    int cleanup() override;

    PdrPartition& ownPartition() { return *own; }
    const char* finalName() const { return final.c_str(); }

    UInt32 tag;
    PdrPolicyInfo* visitor;  // not owned

private:
    PdrPartition* own;
    fcString final;
    Int32 closeResult;
};
