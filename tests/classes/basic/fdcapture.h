// Test helper: captures what a piece of code writes to a file descriptor
// (through stdio or write) by pointing the descriptor at a temporary file.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <string>

class FdCapture {
public:
    explicit FdCapture(int fd) : fd_(fd) {
        fflush(nullptr);
        file_ = tmpfile();
        saved_ = dup(fd_);
        dup2(fileno(file_), fd_);
    }
    ~FdCapture() { finish(); }

    // Restores the descriptor and returns everything written meanwhile.
    std::string finish() {
        if (saved_ >= 0) {
            fflush(nullptr);
            dup2(saved_, fd_);
            close(saved_);
            saved_ = -1;
            rewind(file_);
            char buf[4096];
            size_t n;
            while ((n = fread(buf, 1, sizeof buf, file_)) > 0) text_.append(buf, n);
            fclose(file_);
        }
        return text_;
    }

private:
    int fd_;
    int saved_ = -1;
    FILE* file_ = nullptr;
    std::string text_;
};
