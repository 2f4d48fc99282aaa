// fuzz-libs: pcsql zrt
// The bounded matcher of patterns with back-references: the first byte picks
// the dialect and case folding, the rest is a pattern and a subject split at
// the first NUL. A pattern the function's size guard and the C library
// accept is compiled and searched for, with and without groups, under a
// small budget; the steps never pass it by more than one back-reference's
// comparison.
#include <regex.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "pc/sql/sqlxfregex.h"
#include "pc/sql/sqlxfregexbt.h"
#include "tests/fuzz/fuzzinput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 4096) return 0;
    const bool extended = data[0] & 1, ignoreCase = data[0] & 2;
    const uint8_t* rest = data + 1;
    const size_t restSize = size - 1;
    const uint8_t* nul = static_cast<const uint8_t*>(memchr(rest, 0, restSize));
    const size_t patternLength = nul ? size_t(nul - rest) : restSize;
    const size_t textLength = nul ? restSize - patternLength - 1 : 0;
    auto pattern = fuzzinput::copy(rest, patternLength, true);
    auto text = fuzzinput::copy(rest + patternLength + (nul ? 1 : 0), textLength, true);
    // What the function refuses before compiling never reaches the matcher.
    bool backReference = false;
    if (sqlxfRegexPatternTooLarge(pattern.get(), int(patternLength), extended, backReference))
        return 0;
    regex_t re;
    const int cflags = (extended ? REG_EXTENDED : 0) | (ignoreCase ? REG_ICASE : 0);
    if (regcomp(&re, pattern.get(), cflags | REG_NOSUB) != 0) return 0;
    regfree(&re);
    sqlRegexBounded matcher;
    if (matcher.compile(pattern.get(), int(patternLength), extended, ignoreCase) != 0) return 0;
    matcher.setBudget(20000);
    regmatch_t groups[10];
    for (const int groupCount : {0, 10}) {
        matcher.resetSteps();
        const auto outcome = matcher.search(text.get(), groups, groupCount);
        if (matcher.stepsTaken() > 20000 + 1 + std::int64_t(textLength) / 16) abort();
        if (outcome == sqlRegexBounded::Matched && groupCount &&
            (groups[0].rm_so < 0 || groups[0].rm_eo < groups[0].rm_so ||
             size_t(groups[0].rm_eo) > textLength))
            abort();
    }
    return 0;
}
