// The record-factory object of the -l module and the objects it makes. The
// module owns its record format: the engine only asks a record whether more
// of its bunch follows and for a text to show, and hands records from the
// module's reader to the module's executor. Every member is pure or inline,
// so a module needs no symbol of the engine; the engine wraps these objects
// in its own record, reader and executor classes (util/run/exec/dynarecords.h).
#pragma once

#include <cstdio>

class pdrExecuteMulti;

class GxrModRecord {
public:
    virtual ~GxrModRecord() {}
    // False on the last record of a bunch (and on a record standing alone).
    virtual bool more_in_bunch() const = 0;
    // The text shown while the record is executed.
    virtual const char* diagnostic() const = 0;
};

class GxrModReader {
public:
    virtual ~GxrModReader() {}
    // 0 with record filled, 42 at the end, 71 for a corrupt record, else an
    // errno. record is one the module's record maker made.
    virtual int read(GxrModRecord& record) = 0;
};

class GxrModWriter {
public:
    virtual ~GxrModWriter() {}
    // 0, or an errno.
    virtual int write(const GxrModRecord& record) = 0;
    virtual int flush() = 0;
};

class GxrModExecutor {
public:
    virtual ~GxrModExecutor() {}
    // Carries out one record: 0, or an errno.
    virtual int write(const GxrModRecord& record) = 0;
    // Adds the counts since the last call to ok, errors and skipped and
    // clears them; false when the executor keeps no counts (the engine then
    // counts each record by write's result).
    virtual bool error_collection(int&, int&, int&) { return false; }
    // The progress value of the thread's summary.
    virtual unsigned long progress() { return 0; }
};

// The makers in their fixed order. A maker that fails answers null.
class GXRFactories {
public:
    virtual ~GXRFactories() {}
    // An empty record.
    virtual GxrModRecord* makeRecord() = 0;
    // A reader over an opened list file of -r (the engine keeps the stream).
    virtual GxrModReader* makeListReader(FILE* list, const char* listName, const char* fsPath) = 0;
    // A writer over a stream (the engine keeps the stream), used when
    // bunches are served to helpers.
    virtual GxrModWriter* makeWriter(FILE* stream, const char* name) = 0;
    // A reader over a helper's bunch connection.
    virtual GxrModReader* makeConnectionReader(FILE* connection, const char* fsPath) = 0;
    // The executor of one execution thread, for the group running it.
    virtual GxrModExecutor* makeExecutor(const char* fsPath, pdrExecuteMulti* group) = 0;
};
