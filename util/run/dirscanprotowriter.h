// DirScanProtoWriter: the writer of directory-scan protocol lines over one
// connection. Every line is written under its lock and counted; the phase
// line "D:" goes first, once, while it is owed. The connection layer sets
// the stream; the walk only writes through it.
#pragma once

#include <cstdio>

#include "classes/basic/zbasetypes.h"
#include "tasking/lockthing.h"

class AgentState;
class DirScan;
class DirScanProtoReader;

class DirScanProtoWriter {
public:
    DirScanProtoWriter();
    virtual ~DirScanProtoWriter();
    DirScanProtoWriter(const DirScanProtoWriter&) = delete;
    DirScanProtoWriter& operator=(const DirScanProtoWriter&) = delete;

    void link(AgentState* a, DirScan* s, DirScanProtoReader* r) {
        agent = a;
        scanner = s;
        reader = r;
    }
    // "s:%llu:%llu:%llu:%llu"; 0 or the send error.
    virtual int write_stat(unsigned long dirs, unsigned long files, unsigned long other, unsigned long errors);
    // "f:"; 0 or the send error.
    virtual int write_fini();

    // The caller holds the lock: the phase line when owed, then text and the
    // end-of-record character, flushed; a good send raises the line count.
    int put_locked(const char* text);

    MutexThing lock;
    UInt64 lineCount;
    FILE* out;
    char eorChar;
    bool phaseOwed;
    AgentState* agent;
    DirScan* scanner;
    DirScanProtoReader* reader;
};
