// The visitor's record writer over an archive object, shared by the local
// archive scan and a helper's.
#pragma once

#include "util/run/driver/dravoarch.h"
#include "util/scan/migpolicy.h"

// The visitor's record writer over an archive object; the scan's close is
// the driver's call, not the visitor's.
class ArchiveRecords : public ArchWriter {
public:
    explicit ArchiveRecords(DravoArchive& a) : arch(a) {}
    int record(const vorq_iattr64& attrs, const char* path, int ruleXorHash, UInt64 kb, const char* poolName,
               double weight, const char* show) override {
        return arch.record(attrs, path, ruleXorHash, kb, poolName, weight, show);
    }
    int close(int) override { return 0; }

private:
    DravoArchive& arch;
};
