// Test helper: the records of one trace hook in a stand-in trace log.
#pragma once

#include <vector>

#include "tests/classes/basic/tracefixture.h"

inline std::vector<TraceRecord> recordsOf(const StandinDir& d, unsigned hook) {
    std::vector<TraceRecord> hits;
    for (const TraceRecord& r : d.records())
        if (r.hook == hook) hits.push_back(r);
    return hits;
}
