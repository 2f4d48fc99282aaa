// fuzz-libs: zrt
// The text codings at the system's edges: percent decoding and encoding, the
// percent-style encoder built from an escape set, the key/value
// directives with the appender and the name matcher. Input: parts separated
// by NUL bytes (an escape set or pattern, then the text).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "pc/fc/encoders.h"
#include "pc/fc/fcstring.h"
#include "tests/fuzz/fuzzinput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    auto parts = fuzzinput::split(data, size, '\0');
    const std::string& spec = parts[0];
    const std::string& text = parts.size() > 1 ? parts[1] : parts[0];

    // Decoding in place, then encoding into a buffer as large as the text
    // (too small whenever a byte needs escaping) and into one large enough.
    fuzzinput::CText decoded(text);
    percentDecode(decoded.data());
    for (unsigned all = 0; all < 2; all++) {
        for (size_t room : {text.size() + 1, 3 * text.size() + 1}) {
            std::unique_ptr<char[]> out(new char[room]);
            percentEncode(out.get(), fuzzinput::CText(text).c_str(), int(room), all);
        }
    }

    PercyEncoder percy(fuzzinput::CText(spec).c_str());
    fcString buffer;
    const char* encoded = nullptr;
    percy.encode(encoded, buffer, fuzzinput::CText(text).c_str());

    // Every directive of the escape set in turn, each one used to append
    // the text as a name or value.
    fuzzinput::CText directives(spec);
    const char* p = directives.c_str();
    while (*p) {
        Appender app;
        const char* rest = p;
        if (app.parse(p, rest) != 0 || rest == p) break;
        fcString out;
        fuzzinput::ExactText item(text);
        app(out, item.data(), unsigned(item.length()));
        p = rest;
    }

    Matcher match(fuzzinput::CText(spec).c_str());
    match(fuzzinput::CText(text).c_str());
    return 0;
}
