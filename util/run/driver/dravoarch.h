// The archive object of processing mode archive, made by the -l module: the
// visitor hands it every chosen record instead of writing candidate lists.
// Its operations in their fixed order (a module built against this header
// fills the same table): begin, finish, open, a spare, close, a spare,
// reset, counts, then the record call. Each answers 0, a positive errno, or
// a negative value meaning errno holds the error. Every member is pure or
// inline, so a module needs no symbol of the engine to hold one.
#pragma once

#include <cstdio>

#include "classes/basic/zbasetypes.h"
#include "platform/libvorq/include/vorq.h"

class MigPolicyMTDR;

class DravoArchive {
public:
    virtual ~DravoArchive() {}
    // Once on the master before the inode scan of the run.
    virtual int begin(char** items, unsigned buckets, const char* fsPath, MigPolicyMTDR* policy, FILE* err,
                      long evalTime, const char* sharedDir) = 0;
    // Once on the master, on the object of begin, after the inode scan.
    virtual int finish() = 0;
    // On a fresh object before a scan of one bucket (0 for a local scan).
    virtual int open(char** items, unsigned bucket, const char* fsPath, MigPolicyMTDR* policy, FILE* err,
                     long evalTime, const char* sharedDir) = 0;
    virtual int spare1() { return 0; }
    // After the scan, with its result.
    virtual int close(int scanResult) = 0;
    virtual int spare2() { return 0; }
    // After the summary; the object gets no further call and is not deleted.
    virtual int reset() = 0;
    // The records written, and the inodes the scan reader reports scanned.
    virtual int counts(UInt64* written, UInt64* scanned) = 0;
    // One chosen file.
    virtual int record(const vorq_iattr64& attrs, const char* path, int ruleXorHash, UInt64 kb, const char* poolName,
                       double weight, const char* show) = 0;
};

// The maker of archive objects (the -l module's), null without a module,
// and the module's item list.
extern DravoArchive* (*runArchiveMaker)();
extern char** runModuleItems;

// Handles an archive operation's result: with debug bit 0x01 the line
// "~ WHAT error RESULT ERRNO", a negative result replaced by errno (22 when
// errno is 0), the fatal-code check, the warning code raised. Answers the
// handled result.
int archiveResult(const char* what, int result);
