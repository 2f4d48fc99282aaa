// The bunching reader.
#include "util/cand/pdrbunched.h"

#include <climits>

#include "pc/pcrules.h"
#include "util/scan/migpolicy.h"

// Reads one record ahead to learn whether the record being returned has a successor in its bunch.
// The record read ahead waits in heldRecord and is the next answer, while count, kbSum and kbLimit
// carry the bunch's totals from call to call. Bunching starts off, so set_bunch_params has to come
// before the first read that should mark bunches.
PDRFileReaderBunched::PDRFileReaderBunched(WorkFile& stream)
    : WorkFile(stream),
      PDRFileListReader(stream),
      held(false),
      heldPos(0),
      heldPosRc(0),
      heldError(0),
      bunching(false),
      bunchSize(1),
      thisBunchLimit(1),
      equalWeight(false),
      count(1),
      kbSum(0),
      kbLimit(0),
      visitor(nullptr),
      nRules(0),
      policyHash(0) {}

// Out of the clean-up list before any part goes: an interrupt may be cleaning it.
PDRFileReaderBunched::~PDRFileReaderBunched() { Cleanable2::remove(); }

void PDRFileReaderBunched::set_bunch_params(bool on, unsigned long size, bool eqWeight, MigPolicyMTDR* v) {
    bunching = on;
    bunchSize = size;
    equalWeight = eqWeight;
    visitor = v;
    nRules = v ? v->ruleCount() : 0;
    policyHash = v ? static_cast<Int32>(v->policyHash()) : 0;
    count = 1;
}

Int64 PDRFileReaderBunched::targetSizeKB(UInt32 ruleField) const {
    // The field holds the rule index XORed with the policy hash: hash 0x5a10 and field 0x5a13 give
    // rule 3.
    Int32 r = static_cast<Int32>(ruleField ^ static_cast<UInt32>(policyHash));
    if (!visitor || r < 0 || r >= nRules) return -1;
    int ix = visitor->rulePoolIndex(r);
    if (ix <= 0) return -1;
    XPool* x = visitor->xpool(ix);
    return x ? static_cast<Int64>(x->sizeLimit) : 0;
}

int PDRFileReaderBunched::read(PDR& record) {
    int rc;
    if (held) {
        record = heldRecord;
        held = false;
        rc = 0;
    } else if (heldError) {
        rc = heldError;
        heldError = 0;
    } else {
        rc = PDRReader::read(record);
    }
    if (!bunching || rc != 0) return rc;
    record.inBunch = false;
    Int64 size = targetSizeKB(record.rule);
    if (size < 0) {
        count = 1;
        return 0;
    }
    // A count of 1 means this record opens a bunch, so the totals start afresh; SIZE 0 becomes
    // LLONG_MAX, in effect no KB limit.
    if (count == 1) {
        thisBunchLimit = bunchSize;
        kbSum = record.kb;
        kbLimit = size > 0 ? static_cast<UInt64>(size) : static_cast<UInt64>(LLONG_MAX);
    }
    // With a bunch size of 3, count goes 1, 2, 3; at 3 nothing is read ahead and the mark stays
    // clear.
    if (thisBunchLimit > count) {
        long p = 0;
        // Taken before the read-ahead moves the stream, because getPos must answer this position
        // while the record is held.
        heldPosRc = PDRFileListReader::getPos(p);
        heldPos = p;
        int ahead = PDRReader::read(heldRecord);
        if (ahead == 0) {
            held = true;
            // With a limit of 100 KB and 60 so far, a next record of 50 KB opens its own bunch.
            if (heldRecord.klass == record.klass && kbSum + heldRecord.kb <= kbLimit &&
                (!equalWeight || heldRecord.weight == record.weight)) {
                record.inBunch = true;
                count++;
                kbSum += heldRecord.kb;
            }
        } else if (ahead != 42) {
            // The record ends its bunch; the next read answers the error.
            heldError = ahead;
        }
    }
    if (!record.inBunch) count = 1;
    return 0;
}

int PDRFileReaderBunched::getPos(long& p) {
    if (held) {
        p = static_cast<long>(heldPos);
        return heldPosRc;
    }
    return PDRFileListReader::getPos(p);
}

int PDRFileReaderBunched::setPos(long p) {
    held = false;
    heldError = 0;
    count = 1;
    return PDRFileListReader::setPos(p);
}

int PDRFileReaderBunched::read_buf(PDRal& record) {
    if (held) {
        held = false;
        record = PDRal(heldRecord);
        record.source = this;
        return 0;
    }
    return PDRFileListReader::read_buf(record);
}
