// Execution of chosen candidate lists: pdrExecuteListsVec runs list files
// one after the other, pdrExecute runs one shared bunch source, and
// pdrExecuteMulti runs N execution threads over it. Each thread takes a
// whole bunch under one hold of the source's recursive lock and executes
// the bunch's last record (the one that runs a script, or the only one)
// after releasing it, so N threads run N actions at once.
#pragma once

#include <vector>

#include "classes/basic/zbasetypes.h"
#include "pc/fc/fcstring.h"
#include "tasking/threads.h"

class GXR;
class GXRExecutor;
class GXRGenShared;
class GXRGenerator;
class Inode2DirPathname;
class MigPolicyMTDR;
class PDRReaderBRX;
class WorkFile;
class XService;
class pdrExecuteMulti;

// How an execution thread asks for bunches and reports its counts; the
// work service supplies one on helpers. This base asks nothing.
class pdrRequestReport {
public:
    virtual ~pdrRequestReport();
    // kind 1: counts and a new bunch, 0: final counts, -1: end. 0 when sent.
    virtual int request(int kind, int ok, int errors, int skipped, int slot);
};

// A dynamically loaded record module's makers as the execution uses them:
// the empty record and the per-thread executor. Null: the built-in ones.
class PdrRecordModule {
public:
    virtual ~PdrRecordModule();
    virtual GXR* makeRecord() = 0;
    virtual GXRExecutor* makeExecutor(const char* fsPath, pdrExecuteMulti& group) = 0;
};
extern PdrRecordModule* pdrRecordModule;

class pdrExecuteMulti : public Threads {
public:
    pdrExecuteMulti();
    ~pdrExecuteMulti() override;
    const char* type() const override { return "pdrExecuteMulti"; }

    // Runs threads execution threads over source; returns 0.
    int pdrExecute(ThreadThing& thing, MigPolicyMTDR* visitor, const char* fsPath, const char* filePrefix,
                   GXRGenShared& source, Inode2DirPathname& resolver, bool immediateMove, int threads,
                   pdrRequestReport* report, bool execute);
    void* threadBody() override;

    UInt64 groupTotal() const { return total; }

private:
    GXRExecutor* makeExecutor(ThreadThing& self, GXRExecutor*& display, MigPolicyMTDR*& privateVisitor);
    // The bunch loop of one thread; answers the thread's result.
    int runBunches(ThreadThing& self, GXRExecutor& executor, GXR& record);

    const char* fsPath;
    const char* filePrefix;
    GXRGenShared* source;
    Inode2DirPathname* resolver;
    bool immediateMove;
    pdrRequestReport* report;
    bool execute;
    MigPolicyMTDR* visitor;
    UInt64 total;
    Int32 started;
    Int32 reportedResult = 0;  // the read result already reported, under the group lock
};

// Opens a list to execute and registers it for clean-up; a list that does
// not open ends the run here, before any thread reads it. A read error
// later does not end the process on the thread that meets it (the others
// would run on while the exit tears down what they use): it ends every
// thread through the source's sticky result, and endOnListError ends the
// run once they have stopped.
WorkFile* openExecList(const char* path);
// 0 when every list is a regular file whose last record is whole; else the
// code after its message (71 for a list that ends inside a record, as a list
// left by a full disk does), before anything is executed.
int refuseCutLists(const std::vector<fcString>& lists);
// After the threads over the list have stopped: a read error of the list
// (met by its reader, a copy of file) ends the run with the code its error
// handling would have given.
void endOnListError(WorkFile& file, GXRGenerator* reader);

// Executes one bunch source: without a work service on local threads
// (xThreads of them), then counts the records read as cleared. Returns 0.
int pdrExecute(ThreadThing& thing, PDRReaderBRX& brx, XService* service, const char* fsPath, const char* filePrefix,
               MigPolicyMTDR* visitor, Inode2DirPathname& resolver);

// Executes each list file in order (a list that does not open ends the
// run); adds the records processed and the records skipped or failed to
// the two totals; returns the largest result of pdrExecute.
int pdrExecuteListsVec(const std::vector<fcString>& lists, ThreadThing& thing, XService* service, const char* fsPath,
                       const char* filePrefix, MigPolicyMTDR* visitor, bool verbose, UInt64* processed = nullptr,
                       UInt64* skippedOrFailed = nullptr);
