// The counts of a directory walk, per directory on a helper, and the form a
// helper's checkpoint records them in.
#pragma once

#include <cstddef>

#include "pc/fc/fcstring.h"

// What a walk counted: directories, files, other objects and errors, as the
// list visitors count them (every visit by its entry type, every directory
// that could not be read as an error).
struct WalkCounts {
    unsigned long long directories = 0, files = 0, others = 0, errors = 0;
    void count(unsigned short type) {
        if (type == 8)
            files++;
        else if (type == 4)
            directories++;
        else
            others++;
    }
    void add(const WalkCounts& o) {
        directories += o.directories;
        files += o.files;
        others += o.others;
        errors += o.errors;
    }
    bool operator==(const WalkCounts&) const = default;
};

// The counts a helper's checkpoint records: base, everything finished
// before its lowest pending queue-log position whose directory is in the
// master's hands for good; acked, those of directories received from the
// master that only this checkpoint's acknowledgement (up to ack) covers.
// The master adds acked when that acknowledgement reached it, since it
// otherwise puts those directories back from its unacknowledged queue.
struct CheckpointCounts {
    bool present = false;
    long ack = 0;
    // The highest master number the helper had logged when it took the
    // checkpoint (0 from an older helper): every directory up to it is in
    // the checkpoint's counts or its queue log, whether or not the line
    // that acknowledged it reached the master.
    long covers = 0;
    WalkCounts base;
    WalkCounts acked;
    // The record's text: eight hexadecimal numbers separated by ':' (base,
    // then acked, each directories, files, others, errors).
    void format(fcString& out) const;
    // Reads that text (len bytes, no terminator needed) into out's two
    // parts; false unless it is exactly eight numbers of 1 to 16 digits.
    static bool parse(const char* text, size_t len, CheckpointCounts& out);
};
