// Rule texts shared by the run summary, the display lines and the execution
// messages: a label with up to three values in parentheses.
#pragma once

#include "pc/fc/fcstring.h"

// A value is present when it differs from absent (a NaN double is present).
// Answers the characters appended.
int fmt_3thing(fcString& text, const char* label, double absent, double a, double b, double c);
int fmt_3thing(fcString& text, const char* label, int absent, int a, int b, int c);
int fmt_threshthing(fcString& text, const char* label, double a, double b, double c, double absent);
// The int form with a and b; the third value is always absent.
int fmt_replthing(fcString& text, const char* label, int a, int b, int absent);
