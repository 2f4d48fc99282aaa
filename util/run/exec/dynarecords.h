// The engine's side of the -l module's record factory: records, list
// readers, stream writers and executors that forward to the module's
// objects, so that the execution phase runs the module's records through
// the same bunch loop as candidate records. pdrRecordModule and useDynaGXR
// are set once by the run driver before any list is executed.
#pragma once

#include "util/cand/pdrstream.h"

class GXRFactories;
class GxrModRecord;
class GxrModReader;
class GxrModWriter;
class MigPolicyMTDR;

// Set with -l together with -r: lists are read by the module's readers.
extern bool useDynaGXR;

// A record made by the module, owned by this wrapper.
class DynaRecord : public GXR {
public:
    explicit DynaRecord(GxrModRecord* record) : mod(record) {}
    ~DynaRecord() override;
    bool more_in_bunch() const override;
    const char* diagnostic() const override;
    GxrModRecord* mod;
};

// A list file read by the module's reader (a shared copy of the stream).
class DynaListReader : public virtual GXRGenerator {
public:
    DynaListReader(WorkFile& file, GxrModReader* reader);
    ~DynaListReader() override;
    const char* className() const override { return "DynaListReader"; }
    int read(GXR& record) override;

private:
    GxrModReader* mod;
};

// A stream written by the module's writer.
class DynaStreamWriter : public virtual GXRWriter {
public:
    DynaStreamWriter(WorkFile& stream, GxrModWriter* writer);
    ~DynaStreamWriter() override;
    const char* className() const override { return "DynaStreamWriter"; }
    int write(const GXR& record) override;
    int flush() override;

private:
    GxrModWriter* mod;
};

// Makes the module's record factory the one of the execution phase: 0, or
// 22 when the module has no usable factory (its message printed).
int dyna_use_record_module();

// The reader of one list to execute, registered for clean-up: the module's
// with useDynaGXR, else the bunching candidate reader with the run's bunch
// settings. Null after a message when the module's maker fails.
GXRGenerator* makeExecListReader(WorkFile& file, MigPolicyMTDR* visitor, const char* fsPath);

// A writer over stream from the module's writer maker; null after a message
// when the module has none or the maker fails.
GXRWriter* makeDynaStreamWriter(WorkFile& stream, const char* name);
