// Command-line probe of the run services of the policy engine (`wqrun`): "runprobe COMMAND [ARGS]".
// Each subcommand lives in a source of its own and registers itself with
// RUNPROBE_CMD; main() dispatches on the first argument. Output is one
// stable line per result; exit 0 on success, 2 with the usage on bad usage.
#pragma once

#include <cstdint>
#include <string>

#include "tests/tools/probeargs.h"
#include "tests/tools/probedispatch.h"

namespace runprobe {

// run() gets argv[0] = the command name, then its own arguments.
using Group = probedispatch::Command;

// The one table of this probe (made on first use, before main() runs).
probedispatch::Table& table();

struct Registrar {
    explicit Registrar(const Group* g) { table().add(g); }
};

// Prints the usage of one command (or of all for a null name) to stderr; returns 2.
int usage(const char* command);
int usageError(const char* command, const char* why);

// Strict number and hex-byte parsing for arguments (see probeargs.h).
using probeargs::parseHexBytes;
using probeargs::parseInt32;
using probeargs::parseInt64;
using probeargs::parseUInt64;

}  // namespace runprobe

#define RUNPROBE_CMD(ident, name, usageText, fn)                        \
    static const ::runprobe::Group ident##_group = {name, usageText, fn}; \
    static ::runprobe::Registrar ident##_registrar(&ident##_group)
