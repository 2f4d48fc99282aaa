// TextStream: an fcOutStream that collects what a value writes (toChar,
// describeType) into a std::string, for the probe and the engine's tests.
#pragma once

#include <string>

#include "pc/fc/fcstring.h"

class TextStream : public fcOutStream {
public:
    void write(const char* data, int len) override {
        if (data && len > 0) text.append(data, size_t(len));
    }
    void wrEndOfLine() override { text += '\n'; }
    void wrEndOfString() override {}
    int error() override { return 0; }

    std::string text;
};
