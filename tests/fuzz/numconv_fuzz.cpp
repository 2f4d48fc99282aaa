// fuzz-libs: zrt
// Number texts of the runtime: signed and unsigned integers of every width,
// decimal and hexadecimal digit runs, mantissa and exponent, doubles. The
// text is handed over with its length and no NUL behind it.
#include <cstddef>
#include <cstdint>

#include "pc/fc/ucnumconv.h"
#include "tests/fuzz/fuzzinput.h"

namespace {

template <typename T>
void integers(const char* text, int len) {
    T v{};
    ucNumConv::char2Int(text, len, &v);
}

template <typename T>
void naturals(const char* text, int len) {
    T v{};
    ucNumConv::char2Uint(text, len, &v);
    ucNumConv::dec_char2_uint(text, unsigned(len), &v);
    ucNumConv::hex_char2_uint(text, unsigned(len), &v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    auto block = fuzzinput::copy(data, size, false);
    const char* text = block.get();
    int len = int(size);
    integers<Int8>(text, len);
    integers<Int16>(text, len);
    integers<Int32>(text, len);
    integers<Int64>(text, len);
    naturals<UInt8>(text, len);
    naturals<UInt16>(text, len);
    naturals<UInt32>(text, len);
    naturals<UInt64>(text, len);
    unsigned long hex = 0;
    ucNumConv::char2hex(text, len, &hex);
    char back[17];
    ucNumConv::hex2Char(hex, back, 16);
    double d = 0;
    ucNumConv::char2Double(text, len, &d);
    char digits[40];
    int sign, nDigits, nFrac, exponent;
    ucNumConv::char2MantExp(text, len, int(sizeof digits), &sign, digits, &nDigits, &nFrac, &exponent);
    return 0;
}
