// The exact choice: one pass over a candidate list sorted by class and, within
// a class, by weight from high to low. Every record is chosen or passed over
// against the predicted occupancy of its pool (or quota owner), the rule's
// low and premigrate thresholds and LIMIT; chosen records go to the chosen
// writer, premigrations to their own writer, records into a group pool to
// that group pool's list (spread afterwards over its members).
#pragma once

#include "util/cand/pdrfilelist.h"
#include "util/scan/migpolicy.h"
#include "util/scan/poolmodel.h"

// 0 at the end of the list; 42 when premigrations went to the chosen writer
// (no premigrate writer given); otherwise the reader's error code.
int pdrScan(const char* fsPath, PDRFileListReader& reader, PDRWriterXHelper* chosen, MigPolicyMTDR& visitor,
            PoolMap& pools, const char* listPrefix, bool countHits, PDRWriterXHelper* premigWriter);

// Passes chosen records on as the exact choice does: with a list prefix in
// prepare mode to the per-kind prepared list of the record's class, in defer
// mode (external targets) as a line of the per-kind deferred list, and on to
// the chosen writer only when the record is executed in place; otherwise to
// the chosen writer, premigrations to their own writer when one is given.
class PdrChosenOutput {
public:
    PdrChosenOutput(MigPolicyMTDR& visitor, const char* listPrefix, PDRWriterXHelper* chosen,
                    PDRWriterXHelper* premigWriter);
    ~PdrChosenOutput();
    PdrChosenOutput(const PdrChosenOutput&) = delete;
    PdrChosenOutput& operator=(const PdrChosenOutput&) = delete;
    // 0 or the first open or write error.
    int pass(PDRal& record, pcMigrateRule* rule, int kind);

    // A premigration went to the chosen writer (none of its own).
    bool premigToChosen;

private:
    // A list writer of prepare and defer mode, with the class it was last
    // opened for and, when that open failed, its error.
    struct KindWriter {
        PDRFileListWriter* w = nullptr;
        Int64 lastClass = -1;
        int openError = 0;
    };
    MigPolicyMTDR& v;
    const char* prefix;
    PDRWriterXHelper* chosen;
    PDRWriterXHelper* preWriter;
    KindWriter kwPre, kwOther;
};

// Points the writer at the per-kind list file of prepare and defer mode:
// prefix, "/" (prefix is a directory) or ".", the kind word, and "." with
// the target's name for a target index other than 0. Answers 0, or the
// writer's open error.
int reopenFilelist(PDRFileListWriter& writer, int kind, int targetIndex, MigPolicyMTDR& visitor, const char* prefix);

// The word of a candidate kind in list file names ("ignore" for others).
const char* pdrKindWord(int kind);

// The group-pool list prefix: QZ_GROUPPOOL_PREFIX, else
// TMPDIR (or /tmp) "/qzPolicy.grp.<pid>".
fcString groupPoolPrefix();
