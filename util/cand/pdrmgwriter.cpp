// The class-split writer.
#include "util/cand/pdrmgwriter.h"

#include "classes/basic/runctx.h"

// Splits a stream of candidate records over one list writer per value of record.klass, each with
// its own file named after the base file. write(), writeA() and collect_stats() choose the writer
// through findPDRwriter() and leave it in currentWriter, so writeB() must follow the writeA() of
// the same record. close() ends the class writers first and makes the base file only if none of
// them gave a positive code.
PDRmgWriter::PDRmgWriter(const char* baseName, const char* spec, bool flushEachRecord, bool exitOnError,
                         bool autoRemove, const char* rootPath, const char* openMode, PdrPolicyInfo* v, unsigned t)
    : PDRWriterAB(rootPath),
      mode(openMode ? openMode : "w"),
      visitor(v),
      closeResult(-2),
      tag(t),
      recentClass(-1),
      previousClass(-1),
      recentWriter(nullptr),
      previousWriter(nullptr),
      currentWriter(nullptr) {
    WorkFile::reopen(baseName, nullptr, autoRemove, exitOnError);
    // The settings put on the base file here are read back by makePDRwriter(), so they must be in
    // place before the first class writer is made.
    setSpecAndEOR(spec);
    setFlushEachRecord(flushEachRecord);
    pattern = wf_name;
    pattern += ".*";
}

PDRmgWriter::~PDRmgWriter() {
    // A closeResult of -2 means that close() has not run. It has to come before clear(), because
    // it closes the writers that the map owns.
    if (closeResult == -2) close();
    classWriters.clear();
}

void PDRmgWriter::addClasses(const std::vector<unsigned>& classes) {
    for (unsigned k : classes) {
        // The lookup makes an empty entry for a new class, and a class given twice keeps its first
        // writer.
        auto& entry = classWriters[k];
        if (!entry) entry.reset(makePDRwriter(k));
    }
}

PdrAutoPtnListWriter* PDRmgWriter::makePDRwriter(unsigned k) {
    fcString name(wf_name);
    // The class goes into the name in hex: base "c" and class 31 give "c.1f".
    name.appendf(".%x", k);
    return new PdrAutoPtnListWriter(visitor, name.c_str(), tag, spec(), wf_flushEach, exitOnError(), mode,
                                    autoRemove());
}

PdrAutoPtnListWriter* PDRmgWriter::writerOf(unsigned k) {
    auto it = classWriters.find(k);
    return it == classWriters.end() ? nullptr : it->second.get();
}

PdrAutoPtnListWriter* PDRmgWriter::findPDRwriter(unsigned k) {
    Int32 key = static_cast<Int32>(k);
    // The pointer test matters as well as the key: class 0xffffffff becomes -1, the value both
    // keys start with.
    if (key == recentClass && recentWriter) return recentWriter;
    if (key == previousClass && previousWriter) return previousWriter;
    auto& entry = classWriters[k];
    if (!entry) {
        if (debugg) fprintf(sidbug, "~ findPDRwriter: pre-pop for sg=%x missing\n", k);
        entry.reset(makePDRwriter(k));
    }
    // Only a miss in both entries shifts them. For classes 5, 7, 5, 9 the second 5 hits the
    // previous entry without a swap, then 9 moves 7 to previous and drops 5.
    previousClass = recentClass;
    previousWriter = recentWriter;
    recentClass = key;
    recentWriter = entry.get();
    return recentWriter;
}

int PDRmgWriter::write(PDRal& record) {
    currentWriter = findPDRwriter(record.klass);
    return currentWriter->write(record);
}

int PDRmgWriter::writeA(PDRal& record) {
    currentWriter = findPDRwriter(record.klass);
    return currentWriter->writeA(record);
}

void PDRmgWriter::collect_stats(PDRal& record) {
    currentWriter = findPDRwriter(record.klass);
    currentWriter->collect_stats(record);
}

int PDRmgWriter::writeB(int result, bool more) {
    if (!currentWriter) return 22;
    return currentWriter->writeB(result, more);
}

UInt64 PDRmgWriter::get_count_writes() {
    UInt64 n = 0;
    for (auto& entry : classWriters) n += entry.second->get_count_writes();
    return n;
}

int PDRmgWriter::close() {
    if (closeResult != -2) return closeResult;
    int worst = 0;
    for (auto& entry : classWriters) {
        int rc = entry.second->close();
        // A failure does not stop the loop, so the other writers are still closed; codes 5, 0 and
        // 22 give 22.
        if (rc > worst) worst = rc;
    }
    if (worst != 0) return closeResult = worst;
    // The base name appears only after every class file has its final name.
    int rc = WorkFile::reopen(wf_name.c_str(), mode, autoRemove(), exitOnError());
    // The close below runs even if the open or the sync failed, but its code counts only when
    // nothing failed before it.
    if (rc == 0) rc = WorkFile::sync(true);
    int closeRc = WorkFile::close(nullptr);
    if (rc == 0) rc = closeRc;
    return closeResult = rc;
}
