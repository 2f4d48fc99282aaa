// fuzz-libs: xam pcpolicy pcsql zrt vorq vorqpath
// GetXattrs directives: the input's first line is the name pattern, the rest
// the format, both as NUL-terminated heap copies of exactly their bytes;
// they list two fixed attributes (one with NUL, newline and escape bytes).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "util/xam/ixam.h"

namespace {

// Hands out two attributes without a scan.
class TwoAttributes : public iXAM {
public:
    TwoAttributes() : iXAM("fs1") {
        xattrBuf = "x";
        xattrLen = 1;
    }

protected:
    int nextXattr(const char**, unsigned*, const char** name, unsigned* valueLength,
                  const char** value) override {
        static const char second[] = "a\0b\n^,'\"";
        switch (step++ % 3) {
            case 0: *name = "user.one"; *value = "1"; *valueLength = 1; return 0;
            case 1: *name = "vorq.two"; *value = second; *valueLength = sizeof second - 1; return 0;
            default: *name = nullptr; return 0;
        }
    }

private:
    unsigned step = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    const void* nl = std::memchr(text, '\n', size);
    size_t patternLength = nl ? size_t(static_cast<const char*>(nl) - text) : 0;
    size_t formatStart = nl ? patternLength + 1 : 0;
    std::unique_ptr<char[]> pattern(new char[patternLength + 1]);
    std::memcpy(pattern.get(), text, patternLength);
    pattern[patternLength] = '\0';
    std::unique_ptr<char[]> format(new char[size - formatStart + 1]);
    std::memcpy(format.get(), text + formatStart, size - formatStart);
    format[size - formatStart] = '\0';
    TwoAttributes xam;
    fcString out;
    xam.getall(out, nl ? pattern.get() : nullptr, format.get());
    return 0;
}
