// StringVctrSeq: a sequence of owned C strings read by index. append stores
// a copy (new[]); an appended null entry may end the sequence and counts as
// an entry. The entries are also kept as a null-terminated argument vector,
// maintained at append time, so that handing them to execve allocates nothing.
#pragma once

#include "pc/fc/ccvectorpv.h"

class StringVctrSeq {
public:
    StringVctrSeq();
    ~StringVctrSeq();
    StringVctrSeq(const StringVctrSeq&) = delete;
    StringVctrSeq& operator=(const StringVctrSeq&) = delete;

    // Stores a copy of s, or a null entry for a null s.
    void append(const char* s);
    int count() const { return sv_list.count(); }
    // Entry i; null for a null entry or an index out of range.
    const char* operator[](int i) const;
    // The entries followed by a null pointer (whether or not the last entry
    // is a null entry); valid until the next append.
    char* const* argv() const { return sv_argv; }

private:
    ccListVectorPV sv_list;  // the owned copies
    char** sv_argv;          // count() + 1 slots used, the last one null
    int sv_argvSlots;
};
