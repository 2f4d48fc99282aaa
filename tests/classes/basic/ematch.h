// Test helper: whole-text match against a POSIX extended regular expression
// (std::regex trips false maybe-uninitialized warnings in sanitizer builds).
#pragma once

#include <regex.h>

#include <string>

inline bool ematch(const std::string& text, const std::string& pattern) {
    regex_t re;
    if (regcomp(&re, ("^(" + pattern + ")$").c_str(), REG_EXTENDED | REG_NOSUB) != 0) return false;
    bool hit = regexec(&re, text.c_str(), 0, nullptr, 0) == 0;
    regfree(&re);
    return hit;
}
