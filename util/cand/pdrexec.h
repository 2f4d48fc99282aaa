// PDRWriterExecBunchFilelist: the execution writer of one execution thread.
// Every record is checked against the bound policy; internal actions (moves
// between internal pools, deletes, changes of encryption keys, and records
// marked for in-place execution) run at once through the visitor's
// executors; records of external pools and lists are gathered into one file
// list per bunch, and at the bunch's last record the pool's EXEC script runs
// over it through CmdCtx::invoke. Counts of done, failed and skipped records
// are collected by the thread through error_collection.
#pragma once

#include <atomic>
#include <memory>

#include "util/cand/pdrfilelist.h"

class MigPolicyMTDR;
class TACS;
class Inode2DirPathname;

// Numbers the bunch lists of the process: the first list ends in ".1".
extern std::atomic<UInt32> filelist_counter;

class PDRWriterExecBunchFilelist : public PDRWriterXHelper {
public:
    // prefix: the list-name prefix (not owned). With a scan context the
    // writer re-evaluates every record before acting and owns both the
    // visitor and the context; without one the visitor is shared.
    PDRWriterExecBunchFilelist(const char* rootPath, Inode2DirPathname& resolver, const char* prefix,
                               MigPolicyMTDR* visitor, TACS* reevalCtx, bool moveNow);
    ~PDRWriterExecBunchFilelist() override;

    const char* className() const override { return "PDRWriterExecBunchFilelist"; }
    int write(const GXR& record) override { return PDRWriter::write(record); }
    int write(const PDR& record) override { return PDRWriter::write(record); }
    int write(PDRal& record) override;
    // Does nothing: an open bunch list is neither run nor removed.
    int close() override { return 0; }

    // The open bunch list's name, or null between bunches.
    const char* bunchListName() const;

private:
    int failure(int code);
    int listPath(PDRal& record, int ruleIndex, int kind);
    int endOfBunch(int result, int ruleIndex, int kind);

    UInt32 recordsInBunch;
    std::unique_ptr<PDRFileListWriter> bunchList;
    const char* prefix;
    MigPolicyMTDR* visitor;
    TACS* ctx;
    bool moveNow;
    Int32 failuresInRow;
};
