// PDRFileReaderBunched: reads a chosen candidate list with the field reader
// and marks which consecutive records form one bunch, the records one
// external script call handles. A bunch holds at most the bunch size records
// of one class, its KB stay within the target pool's SIZE unless its first
// record alone exceeds it, and with equal weight on it never spans two
// weights. Records of rules with an internal target and records whose rule
// does not decode stand alone. The last record of a bunch has its
// more-in-bunch mark clear.
#pragma once

#include "util/cand/pdrfilelist.h"

class MigPolicyMTDR;

class PDRFileReaderBunched : public PDRFileListReader {
public:
    // A reader over an existing stream (a shared copy of it); bunching off.
    explicit PDRFileReaderBunched(WorkFile& stream);
    ~PDRFileReaderBunched() override;

    // Turns bunching on or off and takes the visitor's rules, pools and
    // policy hash (the visitor outlives the reader).
    void set_bunch_params(bool on, unsigned long bunchSize, bool equalWeight, MigPolicyMTDR* visitor);

    const char* className() const override { return "PDRFileReaderBunched"; }
    int read(GXR& record) override { return read(static_cast<PDR&>(record)); }
    int read(PDR& record) override;
    int read(PDRal& record) override { return PDRFileListReader::read(record); }
    // While a record is held: the position before it and that position's
    // result.
    int getPos(long& p) override;
    // Drops a held record and seeks.
    int setPos(long p) override;
    // A held record as a view of it (no unparsed line); else the line reader.
    int read_buf(PDRal& record) override;

private:
    // The rule's target pool SIZE in KB, 0 when none; -1 when the record
    // stands alone (rule not decoded or an internal target).
    Int64 targetSizeKB(UInt32 ruleField) const;

    bool held;
    PDR heldRecord;
    Int64 heldPos;
    Int32 heldPosRc;
    Int32 heldError;  // a read-ahead error, answered by the next read
    bool bunching;
    UInt64 bunchSize;
    UInt64 thisBunchLimit;
    bool equalWeight;
    UInt64 count;
    UInt64 kbSum;
    UInt64 kbLimit;
    MigPolicyMTDR* visitor;
    Int32 nRules;
    Int32 policyHash;
};
