// vorqprobe: drives the libvorq calls from the command line, "vorqprobe FAMILY VERB ARGS".
// Each family lives in a source of its own and registers itself with VORQPROBE_FAMILY.
// Output: key=value lines (several pairs on one line for one record of a list). A failed
// call prints "rc=R" and "errno=E" and exits 1; bad usage exits 2 with the usage.
#pragma once

#include <cstdint>
#include <string>

#include "platform/libvorq/include/vorq.h"
#include "tests/tools/probeargs.h"

namespace vorqprobe {

// run() gets argv[0] = the family name, then the family's own arguments.
struct Family {
    const char* name;
    const char* usage;  // one or more lines "FAMILY ..." without "vorqprobe "
    int (*run)(int argc, char** argv);
};

struct Registrar {
    explicit Registrar(const Family* f);
};

// The family's usage (everything for null) on stderr; returns 2.
int usage(const char* family);
int usageError(const char* family, const char* why);

// A failed call: prints "rc=R" and "errno=E" (errno as the call left it); returns 1.
int callFailed(long long rc);

// Strict whole-text numbers, base 10 or 0x hexadecimal.
using probeargs::parseInt32;
using probeargs::parseInt64;
using probeargs::parseUInt64;

// Output: "key=value\n". Texts are printed as they are except that a newline becomes
// "\n" and a backslash "\\", so every record stays on one line.
void kv(const char* key, const char* value);
void kv(const char* key, unsigned long long value);
void kvHex(const char* key, unsigned long long value);
std::string escaped(const char* text);

// A handle for a target: a path (starting with '/' but not "/dev/") or a file-system
// name or device, with an optional snapshot name. Null after callFailed's output.
vorq_fssnap_handle* openHandle(const char* target, const char* snap);

}  // namespace vorqprobe

#define VORQPROBE_FAMILY(ident, name, usageText, fn)                          \
    static const ::vorqprobe::Family ident##_family = {name, usageText, fn}; \
    static ::vorqprobe::Registrar ident##_registrar(&ident##_family)
