// The checkpoint's count record text.
#include "util/scan/dirscancounts.h"

#include <cstdio>

// Writes the eight walk counts as colon-separated lowercase hex, base before acked, and reads them
// back in that same order, while ack and covers travel in the record's numeric fields.
void CheckpointCounts::format(fcString& out) const {
    // Each count needs at most 16 digits plus a colon or the final NUL.
    char text[8 * 17 + 1];
    snprintf(text, sizeof text, "%llx:%llx:%llx:%llx:%llx:%llx:%llx:%llx", base.directories, base.files, base.others,
             base.errors, acked.directories, acked.files, acked.others, acked.errors);
    out = text;
}

bool CheckpointCounts::parse(const char* text, size_t len, CheckpointCounts& out) {
    unsigned long long* fields[8] = {&out.base.directories,  &out.base.files,  &out.base.others,  &out.base.errors,
                                     &out.acked.directories, &out.acked.files, &out.acked.others, &out.acked.errors};
    size_t at = 0;
    for (int k = 0; k < 8; k++) {
        if (k > 0) {
            if (at >= len || text[at] != ':') return false;
            at++;
        }
        unsigned long long v = 0;
        size_t digits = 0;
        // Reads up to 17 digits so that a 17th is noticed and refused below; 16 already fill 64
        // bits.
        for (; at < len && digits < 17; at++, digits++) {
            char c = text[at];
            unsigned d;
            if (c >= '0' && c <= '9')
                d = static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f')
                d = static_cast<unsigned>(c - 'a' + 10);
            else
                break;
            v = v << 4 | d;
        }
        if (digits == 0 || digits > 16) return false;
        *fields[k] = v;
    }
    if (at != len) return false;
    // Set only on success; a failed parse may leave earlier fields overwritten.
    out.present = true;
    return true;
}
