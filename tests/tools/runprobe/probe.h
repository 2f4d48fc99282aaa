// Command-line probe of the run services of the policy engine (`wqrun`): "runprobe COMMAND [ARGS]".
// Each subcommand lives in a source of its own and registers itself with
// RUNPROBE_CMD; main() dispatches on the first argument. Output is one
// stable line per result; exit 0 on success, 2 with the usage on bad usage.
#pragma once

#include <cstdint>
#include <string>

#include "tests/tools/probeargs.h"

namespace runprobe {

// run() gets argv[0] = the group name, then the group's own arguments.
struct Group {
    const char* name;
    const char* usage;   // one or more lines, each "GROUP ..." without "runprobe "
    int (*run)(int argc, char** argv);
};

struct Registrar {
    explicit Registrar(const Group* g);
};

// Prints the group's usage (or everything for a null group) to stderr; returns 2.
int usage(const char* group);
int usageError(const char* group, const char* why);

// Strict number and hex-byte parsing for arguments (see probeargs.h).
using probeargs::parseHexBytes;
using probeargs::parseInt32;
using probeargs::parseInt64;
using probeargs::parseUInt64;

}  // namespace runprobe

#define RUNPROBE_CMD(ident, name, usageText, fn)                        \
    static const ::runprobe::Group ident##_group = {name, usageText, fn}; \
    static ::runprobe::Registrar ident##_registrar(&ident##_group)
