// fuzz-libs: zrt
// Decimal integers: a number text split into its digits and made a value
// (as the SQL engine reads DECIMAL literals), the raw digit-string (BCD) and
// packed forms, and the arithmetic on two such values. Input: a selector
// byte, then the bytes; the two operands are the halves of the rest.
#include <cstddef>
#include <cstdint>

#include "pc/fc/fcdecint.h"
#include "pc/fc/ucnumconv.h"
#include "tests/fuzz/fuzzinput.h"

namespace {

// A value from a number text, the way a DECIMAL literal is read; 0 when the
// text is no number of at most 36 significant digits.
fcDecInt fromText(const uint8_t* data, size_t size) {
    auto text = fuzzinput::copy(data, size, false);
    char digits[fcDecInt::kDigits];
    int sign = 0, nDigits = 0, nFrac = 0, exponent = 0;
    fcDecInt d;
    if (ucNumConv::char2MantExp(text.get(), int(size), fcDecInt::kDigits, &sign, digits, &nDigits,
                                &nFrac, &exponent) != 0)
        return d;
    for (int i = 0; i < nDigits; i++) digits[i] = char(digits[i] - '0');
    d.fromBCDStr(digits, nDigits, sign < 0 ? -1 : 1);
    return d;
}

// A value from raw digit values (bad digits are refused by fromBCDStr).
fcDecInt fromBCD(const uint8_t* data, size_t size, int sign) {
    auto digits = fuzzinput::copy(data, size, false);
    fcDecInt d;
    d.fromBCDStr(digits.get(), int(size), sign);
    return d;
}

void check(bool ok) {
    if (!ok) __builtin_trap();
}

void exercise(fcDecInt a, const fcDecInt& b, unsigned shift) {
    char out[fcDecInt::kDigits];
    a.toBCDStr(out, fcDecInt::kDigits, 0);
    a.toBCDStr(out, fcDecInt::kDigits, 1);
    unsigned char packed[fcDecInt::kPackedBytes];
    a.toPacked(packed);
    fcDecInt back;
    check(back.fromPacked(packed) == 0 && back.compare(a) == 0);
    if (a.fitsInInt64()) check(fcDecInt(a.toInt64()).compare(a) == 0);
    a.getLength();
    fcDecInt sum = a;
    if (sum.add(b) == 0) check(sum.subtract(b) == 0 && sum.compare(a) == 0);
    fcDecInt product = a;
    product.multiply(b);
    fcDecInt quotient = a, rem;
    quotient.divide(b, &rem);
    fcDecInt scaled = a;
    scaled.multPow10(int(shift % 40));
    fcDecInt lowered = a, lost;
    lowered.divPow10(int(shift % 40), &lost);
    fcDecInt rounded = a;
    rounded.round();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > 512) return 0;
    unsigned selector = data[0];
    data++, size--;
    size_t half = size / 2;
    fcDecInt a, b;
    switch (selector % 3) {
    case 0:
        a = fromText(data, half), b = fromText(data + half, size - half);
        break;
    case 1:
        a = fromBCD(data, half, 1), b = fromBCD(data + half, size - half, -1);
        break;
    default: {
        if (size < 2 * fcDecInt::kPackedBytes) return 0;
        auto p = fuzzinput::copy(data, fcDecInt::kPackedBytes, false);
        auto q = fuzzinput::copy(data + fcDecInt::kPackedBytes, fcDecInt::kPackedBytes, false);
        a.fromPacked(reinterpret_cast<const unsigned char*>(p.get()));
        b.fromPacked(reinterpret_cast<const unsigned char*>(q.get()));
        break;
    }
    }
    exercise(a, b, selector >> 2);
    exercise(b, a, selector >> 3);
    return 0;
}
