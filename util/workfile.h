// WorkFile: the record stream over a file or a command's pipe. This is its
// core: opening (reopen), closing, clean-up of an auto-remove file, and the
// error number with its text. The record framing grows on this class in
// place; a program never holds a second class of this name.
#pragma once

#include <cstdio>

#include "pc/fc/fcstring.h"
#include "tasking/cleanable.h"

class WorkFile : public virtual Cleanable2 {
public:
    // Nothing open, empty name.
    WorkFile();
    ~WorkFile() override;
    WorkFile(const WorkFile&) = delete;
    WorkFile& operator=(const WorkFile&) = delete;

    const char* className() const override;
    const char* instanceName() const override;
    const char* type() const override;
    const char* get_filename() const { return wf_name.c_str(); }

    // The text of the error number: "Insufficient virtual memory" for 12,
    // else the C library's text in this object's own buffer. Valid until the
    // next call on the same object.
    virtual const char* strerror();

    // Closes what was open, runs the clean-up, takes the name and flags and
    // clears the error number; a null mode opens nothing. A mode beginning
    // with '|' runs name as a command through popen with the rest of the
    // mode. Returns 0 or the errno of a failed open (also the error number).
    virtual int reopen(const char* name, const char* mode, bool removeAtCleanup, bool quiet);
    // Closes the stream (pclose for a pipe); 0 or the error.
    virtual int close();
    // Removes an auto-remove file unless work files are kept.
    int cleanup() override;
    void doNotWash() override { wf_autoRemove = false; }

    FILE* stream() const { return wf_stream; }
    bool isPipe() const { return wf_pipe; }

    // The error number of the last failing operation (0 when none); a caller
    // may set it directly to have strerror render another number.
    int sticky_error;

protected:
    // What an open failure does besides recording the error: raise the
    // warning code.
    virtual void handle_error(int e);

    fcString wf_name;
    FILE* wf_stream;
    bool wf_pipe;
    bool wf_autoRemove;
    bool wf_quietOpen;
    Int64 wf_position;
    char wf_errText[256];
};
