// The command runner: one shell command line through /bin/sh, its output
// collected or echoed, its exit code returned. Used by every service of the
// library that runs a product command.
#pragma once

#include <string>
#include <vector>

// Output arrives in stored lines of at most this many bytes (newline included).
constexpr size_t VQ_EXEC_LINE_MAX = 8195;

int _executeCMD(const std::string& cmd, std::vector<std::string>* lines);
