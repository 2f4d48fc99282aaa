// fuzz-libs: pcpolicy pcsql pcrulesexp zrt
// Policy text: the policy tokenizer and the whole compile (grammar, clause
// checks, preparation of every clause by the SQL engine, lists and
// partitions) over one rule package per input. The input is compiled as a
// heap copy of exactly its size, so an over-read shows.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "pc/pcrules.h"
#include "pc/sql/sqlxfun.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Longer texts only measure speed, not find faults.
    if (size > 8192) return 0;
    static const int registered = sqlxfuns_use(nullptr);
    (void)registered;
    std::unique_ptr<char[]> text(new char[size ? size : 1]);
    if (size) std::memcpy(text.get(), data, size);
    pcRulesPkg package;
    package.loadRulesFromString(text.get(), int(size), 0);
    return 0;
}
