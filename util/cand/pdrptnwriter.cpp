// Partition list writers.
#include "util/cand/pdrptnwriter.h"

#include "classes/basic/runctx.h"
#include "util/run/runsettings.h"

namespace {
// Appends the tag to the name, so name a with tag 7 gives a.tc7. A null name counts as empty and
// leaves only the suffix.
fcString temporaryName(const char* name, unsigned tag) {
    fcString t(name ? name : "");
    t.appendf(".tc%u", tag);
    return t;
}
}  // namespace

PdrPartitionFileListWriter::PdrPartitionFileListWriter(const char* rootPath, const char* path, const char* spec,
                                                       bool flushEachRecord, bool exitOnError, const char* mode,
                                                       bool autoRemove, PdrPartition* p)
    : PDRFileListWriter(rootPath, path, spec, flushEachRecord, exitOnError, mode, autoRemove), partition(p) {}

PdrPartitionFileListWriter::~PdrPartitionFileListWriter() = default;

// The partition may be null, in which case nothing is counted. PdrAutoPtnListWriter passes null to
// this base and overrides the method to fill its own partition instead.
void PdrPartitionFileListWriter::collect_stats(PDRal& record) {
    if (partition) partition->collect_stats(record);
}

PdrAutoPtnListWriter::PdrAutoPtnListWriter(PdrPolicyInfo* v, const char* name, unsigned t, const char* spec,
                                           bool flushEachRecord, bool exitOnError, const char* mode, bool temporary)
    : PdrPartitionFileListWriter(v ? v->rootPath() : nullptr, temporaryName(name, t).c_str(), spec, flushEachRecord,
                                 exitOnError, mode, temporary, nullptr),
      tag(t),
      visitor(v),
      own(new PdrPartition(v, "//_NO_PTN_PREFIX_", static_cast<unsigned>(split_SAMPL), temporary, name)),
      final(name ? name : ""),
      closeResult(-2) {}

// The order matters: close still writes statistics from own, and cleanup calls into it, so own is
// deleted last. A list that was closed earlier is not closed again.
PdrAutoPtnListWriter::~PdrAutoPtnListWriter() {
    if (closeResult == -2) close();
    cleanup();
    delete own;
}

void PdrAutoPtnListWriter::collect_stats(PDRal& record) { own->collect_stats(record); }

// A closeResult of -2 means not closed yet. Any other value is the kept answer, so a second call
// neither rewrites the statistics nor renames again.
int PdrAutoPtnListWriter::close() {
    if (closeResult != -2) return closeResult;
    int rc = WorkFile::sync(true);
    // Runs even when the sync failed, so the stream is closed either way; the sync's error takes
    // precedence over this one.
    int closeRc = WorkFile::close(nullptr);
    if (rc == 0) rc = closeRc;
    if (rc == 0) {
        fcString statName(final);
        statName += ".stat";
        rc = own->write(statName.c_str(), tag, false);
    }
    // Only a complete list with its statistics beside it takes the final name.
    if (rc == 0) rc = WorkFile::rename(final.c_str());
    closeResult = rc;
    return rc;
}

int PdrAutoPtnListWriter::cleanup() {
    WorkFile::cleanup();
    return own ? own->cleanup() : 0;
}
