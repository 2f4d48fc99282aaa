// Test helper: points one of the run's streams (sidout, siderr, sidbug) at a
// memory stream and gives back what was written to it.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "classes/basic/runctx.h"

class RunStreamCapture {
public:
    explicit RunStreamCapture(RunStream& s) : stream_(s) {
        mem_ = open_memstream(&buf_, &len_);
        stream_ = mem_;
    }
    ~RunStreamCapture() { text(); }
    RunStreamCapture(const RunStreamCapture&) = delete;
    RunStreamCapture& operator=(const RunStreamCapture&) = delete;

    // Restores the stream's fallback and returns everything written.
    std::string text() {
        if (mem_) {
            stream_ = nullptr;
            fclose(mem_);
            mem_ = nullptr;
            text_.assign(buf_, len_);
            free(buf_);
        }
        return text_;
    }

private:
    RunStream& stream_;
    FILE* mem_;
    char* buf_ = nullptr;
    size_t len_ = 0;
    std::string text_;
};
