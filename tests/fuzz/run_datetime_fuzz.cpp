// fuzz-libs: wqrun pcrulesexp zrt vorq
// Effective-date texts: the whole text through parse_date_time_text, and the
// same text through the strtok form after a first word, as the option
// reader hands it over. The text is an exact heap copy with its NUL.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "util/run/runutil.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::unique_ptr<char[]> text(new char[size + 1]);
    memcpy(text.get(), data, size);
    text[size] = '\0';
    long when = 0;
    parse_date_time_text(text.get(), when);
    std::unique_ptr<char[]> scan(new char[size + 1]);
    memcpy(scan.get(), text.get(), size + 1);
    if (strtok(scan.get(), "=")) parse_date_time(when);
    return 0;
}
