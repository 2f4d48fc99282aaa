// rtprobe groups of the Unicode strings: utf16, utf8, upper, lower, casecount,
// xml. Units are written and read as comma-separated hexadecimal (4 digits
// on output), byte strings as hexadecimal pairs.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "pc/fc/fcstring.h"
#include "pc/fc/fcunicode.h"
#include "pc/fc/ucnumconv.h"
#include "tests/tools/rtprobe/probe.h"

namespace {

// "0063,D83D,DE00": 1 - 4 hexadecimal digits per unit; "" is no unit.
bool parseUnits(const char* text, std::vector<unsigned short>* out) {
    if (!*text) return true;
    // The loop has no end test of its own: it leaves on a piece the converter refuses, or after
    // the piece with no comma behind it. For "0063,D83D" it pushes 0x0063, steps past the comma,
    // pushes 0xD83D and returns true.
    for (const char* p = text;;) {
        const char* comma = strchr(p, ',');
        // An empty piece is not skipped: in "0063," the second piece goes to the converter with
        // length 0.
        unsigned len = unsigned(comma ? comma - p : strlen(p));
        UInt16 unit;
        // Nonzero from the converter means the piece is refused. Units pushed before it stay in
        // the vector, so a caller has to drop the vector on false.
        if (ucNumConv::hex_char2_uint(p, len, &unit)) return false;
        out->push_back(unit);
        if (!comma) return true;
        p = comma + 1;
    }
}

void printUnits(const char* key, const fcUnicodeStr& s) {
    printf("%s=", key);
    // The first unit gets no comma before it, and an empty string leaves just "key=".
    for (int i = 0; i < s.length(); i++) printf("%s%04X", i ? "," : "", unsigned(s[i]));
    printf("\n");
}

void printHex(const char* key, const char* bytes, int n) {
    printf("%s=", key);
    // Without the cast a negative char would be sign-extended, and byte C3 would print as
    // FFFFFFC3.
    for (int i = 0; i < n; i++) printf("%02X", (unsigned char)bytes[i]);
    printf("\n");
}

int runUtf16(int argc, char** argv) {
    std::string bytes;
    if (argc != 2) return rtprobe::usage("utf16");
    if (!rtprobe::parseHexBytes(argv[1], &bytes)) return rtprobe::usageError("utf16", "HEXBYTES must be hexadecimal pairs");
    // The length is passed along, so a 00 pair in the argument does not end the input at this
    // point.
    fcUnicodeStr s(bytes.data(), int(bytes.size()));
    printf("count=%d\n", s.length());
    printUnits("units", s);
    fcString back;
    s.toStr(back);
    printHex("utf8", back.c_str(), back.length());
    return 0;
}

int runUtf8(int argc, char** argv) {
    bool lenient = argc == 3 && strcmp(argv[2], "--lenient") == 0;
    // A third argument other than --lenient leaves lenient false and ends here with the usage.
    if (argc != 2 && !lenient) return rtprobe::usage("utf8");
    std::vector<unsigned short> units;
    if (!parseUnits(argv[1], &units)) return rtprobe::usageError("utf8", "UNITS must be hexadecimal units separated by commas");
    fcUnicodeStr s(units.data(), int(units.size()));
    // Four bytes per unit is more than UTF-8 needs: a lone unit takes at most 3 and a surrogate
    // pair 4 for its two units. 0063,D83D,DE00 gets 13 bytes and needs 5. The extra byte keeps the
    // buffer from being empty when there are no units.
    std::vector<unsigned char> out(4 * units.size() + 1);
    int n = s.toUTF8(out.data(), int(out.size()),
                     lenient ? fcUnicodeStr::lenientConversion : fcUnicodeStr::strictConversion);
    printf("bytes=%d\n", n);
    printHex("utf8", reinterpret_cast<const char*>(out.data()), n);
    return 0;
}

int runCase(int argc, char** argv) {
    // One handler serves both groups: argv[0] is the group name and selects the direction, and the
    // usage calls below pass it on so that the right group is shown.
    const bool toUpper = strcmp(argv[0], "upper") == 0;
    if (argc != 2) return rtprobe::usage(argv[0]);
    std::vector<unsigned short> units;
    if (!parseUnits(argv[1], &units)) return rtprobe::usageError(argv[0], "UNITS must be hexadecimal units separated by commas");
    fcUnicodeStr s(units.data(), int(units.size()));
    if (toUpper) s.upper();
    else s.lower();
    printUnits("units", s);
    return 0;
}

int runCasecount(int argc, char**) {
    if (argc != 1) return rtprobe::usage("casecount");
    int up = 0, low = 0;
    // The counter is wider than 16 bits on purpose: an unsigned short would wrap from 0xFFFF to 0
    // and the loop would not end.
    for (unsigned u = 0; u <= 0xFFFF; u++) {
        // The comparison adds 1 for a unit its table maps to something else and 0 for one mapped
        // to itself.
        up += fcUnicodeStr::to_upper_v2((unsigned short)u) != u;
        low += fcUnicodeStr::to_lower_v2((unsigned short)u) != u;
    }
    printf("upper=%d lower=%d\n", up, low);
    return 0;
}

int runXml(int argc, char** argv) {
    bool keep = argc == 3 && strcmp(argv[2], "--keep-refs") == 0;
    if (argc != 2 && !keep) return rtprobe::usage("xml");
    fcUnicodeStr s;
    // The reference text becomes units first; toXML below then works from those units, not from
    // the argument, so the xml line shows the round trip.
    s.fromXMLChar(argv[1], int(strlen(argv[1])));
    printUnits("units", s);
    fcString xml;
    s.toXML(xml, keep);
    printf("xml=%s\n", xml.c_str());
    return 0;
}

}  // namespace

RTPROBE_GROUP(utf16, "utf16",
              "utf16 HEXBYTES        UTF-8 bytes to units: count=N, units=U,U.., utf8=HEX (back, strict)",
              runUtf16);
RTPROBE_GROUP(utf8, "utf8",
              "utf8 UNITS [--lenient]  units (hex, comma-separated) to UTF-8: bytes=N, utf8=HEX",
              runUtf8);
RTPROBE_GROUP(upper, "upper", "upper UNITS           case-map the units: units=U,U..", runCase);
RTPROBE_GROUP(lower, "lower", "lower UNITS           case-map the units: units=U,U..", runCase);
RTPROBE_GROUP(casecount, "casecount",
              "casecount             units changed by the case tables: upper=N lower=N", runCasecount);
RTPROBE_GROUP(xml, "xml",
              "xml TEXT [--keep-refs]  character references to units: units=U,U.., xml=TEXT (back)",
              runXml);
