// fuzz-libs: zrt
// UTF-8 to UTF-16 and back (strict and lenient), the UTF-8 measuring and
// trimming helpers, case mapping, comparison, and the XML character
// references in both directions. The input is the text as it arrives.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "pc/fc/fcstring.h"
#include "pc/fc/fcunicode.h"
#include "tests/fuzz/fuzzinput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    auto block = fuzzinput::copy(data, size, false);
    const char* text = block.get();
    int len = int(size);

    fcUnicodeStr s(text, len);
    fcString back;
    s.toStr(back);
    // Output rooms from one byte to more than enough: a character that does
    // not fit must not be started.
    for (int room : {1, 3, len + 1, 4 * s.length() + 1}) {
        std::vector<unsigned char> out(static_cast<size_t>(room));
        s.toUTF8(out.data(), room, fcUnicodeStr::strictConversion);
        s.toUTF8(out.data(), room, fcUnicodeStr::lenientConversion);
    }
    fcUnicodeStr::isLegalUTF8(reinterpret_cast<const unsigned char*>(text), len);
    std::vector<unsigned short> units(size + 1);
    fcUnicodeStr::fromUTF8(reinterpret_cast<const unsigned char*>(text),
                           reinterpret_cast<const unsigned char*>(text) + len, units.data(),
                           units.data() + units.size());

    // The bytes as UTF-16 units, as read from a wire in network order.
    fcUnicodeStr wire;
    wire.fromNetByteOrderChar(reinterpret_cast<const unsigned char*>(text), len / 2);
    std::vector<unsigned char> netBytes(2 * size_t(wire.length()) + 1);
    wire.toNetByteOrderChar(netBytes.data());
    fcString wireText;
    wire.toStr(wireText);
    fcUnicodeStr upper(wire), lower(wire);
    upper.upper();
    lower.lower();
    fcUnicodeStr::compareInsensitiveWithSort(upper.units(), upper.length(), lower.units(), lower.length());
    wire.hasCaseFoldingProblem();

    fcUnicodeStr xml;
    xml.fromXMLChar(text, len);
    fcString xmlText;
    xml.toXML(xmlText, false);
    xml.toXML(xmlText, true);
    fcUnicodeStr escaped(xml);
    escaped.escape(fcUnicodeStr("<&"), fcUnicodeStr("\\"));

    UTF8::length(text, len);
    const char* cursor = text;
    UTF8::trim(&cursor, len, ucString::trimBoth, "\xc3\xa9 ", 3);
    return 0;
}
