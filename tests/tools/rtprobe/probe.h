// Command-line probe of the runtime library: "rtprobe GROUP [SUBCOMMAND] [ARGS]".
// Each group lives in a source of its own and registers itself with
// RTPROBE_GROUP; main() dispatches on the first argument. Output is one
// stable line per result; exit 0 on success, 2 with the usage on bad usage.
#pragma once

#include <cstdint>
#include <string>

#include "tests/tools/probeargs.h"
#include "tests/tools/probedispatch.h"

namespace rtprobe {

// run() gets argv[0] = the group name, then its own arguments.
using Group = probedispatch::Command;

// The one table of this probe (made on first use, before main() runs).
probedispatch::Table& table();

struct Registrar {
    explicit Registrar(const Group* g) { table().add(g); }
};

// Prints the group's usage (or everything for a null group) to stderr; returns 2.
int usage(const char* group);
int usageError(const char* group, const char* why);

// Strict number and hex-byte parsing for arguments (see probeargs.h).
using probeargs::parseHexBytes;
using probeargs::parseInt32;
using probeargs::parseInt64;
using probeargs::parseUInt64;

}  // namespace rtprobe

#define RTPROBE_GROUP(ident, name, usageText, fn)                        \
    static const ::rtprobe::Group ident##_group = {name, usageText, fn}; \
    static ::rtprobe::Registrar ident##_registrar(&ident##_group)
