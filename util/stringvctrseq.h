// File-name sequences. StringSeq names one file (its own text is the current
// name); StringVctrSeq is a list of owned names. Sequences start before their
// first name; next() answers 0 with a new current name, 42 at the end.
//
// StringVctrSeq also keeps its entries as a null-terminated argument vector,
// maintained at append time, so that handing them to execve allocates
// nothing; an appended null entry may end the sequence and counts as an entry.
#pragma once

#include "pc/fc/ccvectorpv.h"
#include "pc/fc/fcstring.h"

class StringSeq : public fcString {
public:
    StringSeq() : position(-1) {}
    explicit StringSeq(const char* name) : fcString(name), position(-1), ss_name(name) {}
    StringSeq(const StringSeq&) = delete;
    StringSeq& operator=(const StringSeq&) = delete;
    virtual ~StringSeq();

    virtual int next();
    virtual int close();
    virtual const char* ptr() { return position == 0 ? ss_name.c_str() : ""; }
    virtual int count() const { return 1; }
    // From the current position, appends each following name (separated by
    // separator unless it is NUL); rewinds the sequence when it ended.
    virtual int catted(fcString& out, char separator);
    virtual void diagName(fcString& out) const;
    // Removes the file of the current name: 0 or the system error.
    virtual int unlink_fun();
    // Removes every file of the sequence, going on after a failure; answers
    // the largest error, or what stopped the walk other than its end.
    virtual int unlink_all();
    virtual StringSeq* clone() const;

    int position;

protected:
    fcString ss_name;
};

class StringVctrSeq : public StringSeq {
public:
    StringVctrSeq();
    ~StringVctrSeq() override;

    // Stores a copy of s, or a null entry for a null s.
    void append(const char* s);
    int count() const override { return sv_list.count(); }
    // Entry i; null for a null entry or an index out of range.
    const char* operator[](int i) const;
    // The entries followed by a null pointer (whether or not the last entry
    // is a null entry); valid until the next append.
    char* const* argv() const { return sv_argv; }

    int next() override;
    int close() override;
    const char* ptr() override { return c_str(); }
    void diagName(fcString& out) const override;
    StringSeq* clone() const override;

    int index;

private:
    ccListVectorPV sv_list;  // the owned copies
    char** sv_argv;          // count() + 1 slots used, the last one null
    int sv_argvSlots;
};
