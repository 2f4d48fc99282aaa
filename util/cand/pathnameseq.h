// PathnameSeq: a numbered series of file names, prefix.N.suffix for
// N = first + i * step, i from 0 to count - 1; it can be written into and
// read back from a record stream ("%d!%s.%d.%d!%s[%d*%d]").
#pragma once

#include "util/stringvctrseq.h"
#include "util/workfile.h"

class PathnameSeq : public StringSeq {
public:
    PathnameSeq(const char* prefix, const char* suffix, int first, int count, int step);
    PathnameSeq();

    int next() override;
    int close() override;
    const char* ptr() override { return c_str(); }
    int count() const override { return ps_count; }
    void diagName(fcString& out) const override;
    StringSeq* clone() const override;
    // The description text.
    void describe(fcString& out) const;
    virtual int write_name(WorkFile& file);
    virtual int read_name(WorkFile& file);
    // The i-th name.
    void nameAt(int i, fcString& out) const;

    fcString prefix;
    fcString suffix;
    int first;
    int ps_count;
    int step;
    int index;
};
