// fuzz-libs: zrt
// The LIKE matcher: a pattern and a text (split at the first NUL byte), with
// and without an escape character, each in a block of its exact length.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "pc/fc/ucstring.h"
#include "tests/fuzz/fuzzinput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 2048) return 0;
    const uint8_t* nul = static_cast<const uint8_t*>(memchr(data, 0, size));
    size_t patLen = nul ? size_t(nul - data) : size;
    size_t textLen = nul ? size - patLen - 1 : 0;
    auto pattern = fuzzinput::copy(data, patLen, false);
    auto text = fuzzinput::copy(data + patLen + (nul ? 1 : 0), textLen, false);
    ucString::wcMatchL(text.get(), int(textLen), pattern.get(), int(patLen), '%', '_', nullptr);
    ucString::wcMatchL(text.get(), int(textLen), pattern.get(), int(patLen), '%', '_', "\\");
    ucString::wcMatchL(text.get(), int(textLen), pattern.get(), int(patLen), '%', '_', "\xc3\xa9");
    ucString::wcMatchL(text.get(), int(textLen), pattern.get(), int(patLen), '*', '?', "");
    const char* cursor = text.get();
    ucString::trim(&cursor, int(textLen), ucString::trimBoth, ' ');
    ucString::hashL(text.get(), int(textLen), 97);
    return 0;
}
