// PDRmgWriter: splits one stream of candidate records by rule class into one
// partition list writer per class, so that a bucket of the inode scan leaves,
// per rule class, a candidate file BASE.<class hex> with its statistics file,
// and then the empty file BASE once all of them have their final names.
// The class list is given by the caller (the visitor's rule classes). One
// thread per writer.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include "util/cand/pdrptnwriter.h"

class PDRmgWriter : public PDRWriterAB, public virtual WorkFile {
public:
    // The base file is named, not opened; its escape spec, flush-each and
    // exit-on-error settings and auto-remove mark go to every class writer.
    PDRmgWriter(const char* baseName, const char* spec, bool flushEachRecord, bool exitOnError, bool autoRemove,
                const char* rootPath, const char* mode, PdrPolicyInfo* visitor, unsigned tag);
    ~PDRmgWriter() override;

    // Makes a class writer for every class given (the pre-population).
    void addClasses(const std::vector<unsigned>& classes);
    // A new class writer for class k.
    PdrAutoPtnListWriter* makePDRwriter(unsigned k);

    const char* className() const override { return "PDRmgWriter"; }
    const char* instanceName() const override { return wf_name.c_str(); }
    const char* type() const override { return "PDRmgWriter"; }
    int write(const GXR& record) override { return PDRWriter::write(record); }
    int write(const PDR& record) override { return PDRWriter::write(record); }
    int write(PDRal& record) override;
    int flush() override { return 0; }
    // Closes every class writer, then makes the base file; the first answer
    // is kept.
    int close() override;
    // The base file's own close (reopen uses it).
    int close(ThreadThing* tt) override { return WorkFile::close(tt); }
    unsigned long stat_value() override { return static_cast<unsigned long>(get_count_writes()); }
    UInt64 get_count_writes() override;
    int sync() override { return 0; }
    int sync(bool flushFirst) override { return WorkFile::sync(flushFirst); }
    int rename(const char*) override { return 38; }
    // BASE.* : the pattern of every class file.
    const char* get_filename() const override { return pattern.c_str(); }
    int writeA(PDRal& record) override;
    // The end of the record last written; 22 before any record.
    int writeB(int result, bool more) override;
    void collect_stats(PDRal& record) override;

    PdrAutoPtnListWriter* writerOf(unsigned k);

private:
    PdrAutoPtnListWriter* findPDRwriter(unsigned k);

    const char* mode;
    fcString pattern;
    PdrPolicyInfo* visitor;
    Int32 closeResult;
    UInt32 tag;
    Int32 recentClass;
    Int32 previousClass;
    PdrAutoPtnListWriter* recentWriter;
    PdrAutoPtnListWriter* previousWriter;
    PdrAutoPtnListWriter* currentWriter;
    std::map<unsigned, std::unique_ptr<PdrAutoPtnListWriter>> classWriters;
};
