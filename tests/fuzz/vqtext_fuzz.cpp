// fuzz-libs: vqutils zrt
// Outside input of the administration library: percent-decoded command words,
// split lists and node definitions, number and ticket rules, secret masking
// of trace lines, and other tools' -Y output read into a table.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "admin/vqutils/vqerrorservice.h"
#include "admin/vqutils/vqtable.h"
#include "admin/vqutils/vqtext.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool declared = [] {
        VqErrorService::declareSecretOption("--proxy-password");
        VqErrorService::declareSecretKey("proxy-password");
        return true;
    }();
    (void)declared;
    const std::string text(reinterpret_cast<const char*>(data), size);

    std::string decoded;
    vqpct::percentDecode(decoded, text);
    if (decoded.size() > text.size()) __builtin_trap();
    std::string encoded, back;
    vqpct::percentEncode(encoded, text, ":%\n");
    vqpct::percentDecode(back, encoded);
    if (back != text) __builtin_trap();

    std::vector<std::string> pieces;
    stringToVector(&pieces, text, " | ");
    stringListToContainer(text, ",", &pieces);
    isInt(text);
    isDecimal(text);
    isStringTKR(text);
    std::string trimmed = text;
    trim(trimmed, whitespace);
    VqErrorService::maskSecrets(text);

    VqTable table(nullptr, '-', size % 2 == 0);
    table.append(text);
    table.sortTable("Name", size % 3);
    // The error service keeps every message of the process: one input's
    // may not pile up over the next ones.
    VqErrorService::resetTraces();
    return 0;
}
