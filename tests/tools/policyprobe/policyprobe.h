// What the policy probe's subcommand sources share: the usage answer, the
// TEXT form, reading FILE, and the lookup subcommands.
#pragma once

#include <string>

#include "pc/fc/fcstring.h"

namespace policyprobe {

// The message (when given) and the usage on standard error; 64.
int usage(const char* message);
// TEXT: between single quotes, as held.
std::string quoted(const char* text);
// The whole of FILE ("-" standard input); false after a message.
bool readText(const char* path, fcString& text);

int cmdMatch(int argc, char** argv);
int cmdQuery(int argc, char** argv);

}  // namespace policyprobe
