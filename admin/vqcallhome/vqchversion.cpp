// Release version values: a dotted text of numbers compared part by part from
// the left. Positions that the shorter value lacks count as 0.
#include <cstdlib>

#include "admin/vqcallhome/vqcallhome.h"
#include "admin/vqutils/vqerrorservice.h"
#include "admin/vqutils/vqtext.h"

const char* const CH_SYSMON_RELEASE = "4.2.3.7";

VORQVersion::VORQVersion(const std::string& t) : text(t) {
    VQ_TRACE_FUNC();
    std::vector<std::string> pieces = split(t, ".");
    for (const std::string& p : pieces) {
        // strtol's reading: blanks, a sign, digits; nothing readable is 0.
        long v = strtol(p.c_str(), nullptr, 10);
        if (v > INT32_MAX) v = INT32_MAX;
        if (v < INT32_MIN) v = INT32_MIN;
        parts.push_back(int32_t(v));
    }
}

bool VORQVersion::operator<(const VORQVersion& other) const {
    VQ_TRACE_FUNC();
    if (parts.empty()) return false;
    // Only this value's positions are compared.
    for (size_t i = 0; i < parts.size(); ++i) {
        int32_t a = parts[i];
        int32_t b = i < other.parts.size() ? other.parts[i] : 0;
        if (a != b) return a < b;
    }
    return false;
}
