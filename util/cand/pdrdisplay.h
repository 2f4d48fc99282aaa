// Test-mode writers: PDRWriterDisplay prints one line per record saying what
// would be done to which file; PDRWriterTestBunch holds the records of a bunch
// until its last one; PDRarrayFileWriter owns several list writers used
// together. PdrPolicyView is what the display reads of the evaluation visitor.
#pragma once

#include <cstdio>
#include <vector>

#include "util/cand/pdrfilelist.h"
#include "util/scan/inode2dir.h"

class PdrPolicyView {
public:
    virtual ~PdrPolicyView();
    virtual int ruleCount() const = 0;
    virtual UInt32 policyHash() const = 0;
    // Rule type numbers: 3 MIGRATE, 4 DELETE, 9 LIST, 14 CHANGE ENCRYPTION.
    virtual int ruleType(int r) const = 0;
    virtual int ruleKind(int r) const = 0;
    virtual int rulePoolIndex(int r) const = 0;
    virtual const char* ruleTo(int r) const = 0;
    virtual const char* ruleFromKey(int r) const = 0;
    virtual const char* ruleCompress(int r) const = 0;
    virtual const char* ruleShowLabel(int r) const = 0;
    // The member name of rule r's group pool at a position.
    virtual const char* groupPoolMember(int r, int position) const = 0;
};

class PDRWriterDisplay : public PDRWriterXHelper {
public:
    PDRWriterDisplay(const char* rootPath, Inode2DirPathname& resolver, FILE* output, PdrPolicyView* visitor);
    const char* className() const override { return "PDRWriterDisplay"; }
    int write(PDRal& record) override;
    int close() override { return 0; }

    FILE* output;
    PdrPolicyView* visitor;
};

class PDRWriterTestBunch : public PDRWriterXHelper {
public:
    PDRWriterTestBunch(const char* rootPath, Inode2DirPathname& resolver, PDRWriter* target);
    ~PDRWriterTestBunch() override;
    const char* className() const override { return "PDRWriterTestBunch"; }
    int write(PDRal& record) override;
    int close() override { return target->close(); }
    UInt64 get_count_writes() override { return target->get_count_writes(); }
    void set_sharing(bool s) override { target->set_sharing(s); }
    virtual void count() { target->stat_bump(); }
    int error_collection(int&, int&, int&) override { return 0; }

    std::vector<PDR*> held;
    PDRWriter* target;
};

class PDRarrayFileWriter : public Cleanable2 {
public:
    // Takes ownership of the count writers.
    PDRarrayFileWriter(int count, PDRFileListWriter** writers);
    ~PDRarrayFileWriter() override;
    int cleanup() override;
    const char* className() const override { return "PDRarrayFileWriter"; }
    const char* instanceName() const override;
    virtual int close();
    virtual void set_autorm(bool on);

    int count;
    PDRFileListWriter** writers;
};
