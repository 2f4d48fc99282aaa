// Label-and-values texts.
#include "util/scan/fmtthings.h"

namespace {
// Appends a label and up to three values in parentheses to a text. The int and double forms of
// fmt_3thing decide which values are present and hand over the matching conversion, and the other
// two functions only reorder their arguments for them. With no value present nothing is appended,
// not even the label.
template <class T>
int fmt3(fcString& text, const char* label, bool pa, bool pb, bool pc, T a, T b, T c, const char* conv) {
    if (!pa && !pb && !pc) return 0;
    fcString f("%s(");
    if (pa) f += conv;
    // Commas keep each value's place when an earlier one is absent: a and c give "R(1,,3)", b
    // alone gives "R(,2)".
    if (pb || pc) f += ',';
    if (pb) f += conv;
    if (pc) {
        f += ',';
        f += conv;
    }
    f += ')';
    int before = text.length();
    const char* l = label ? label : "";
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    int n;
    if (pa && pb && pc)
        n = text.appendf(f.c_str(), l, a, b, c);
    else if (pa && pb)
        n = text.appendf(f.c_str(), l, a, b);
    else if (pa && pc)
        n = text.appendf(f.c_str(), l, a, c);
    else if (pb && pc)
        n = text.appendf(f.c_str(), l, b, c);
    else
        n = text.appendf(f.c_str(), l, pa ? a : (pb ? b : c));
#pragma GCC diagnostic pop
    if (n < 0) return 0;
    return text.length() - before;
}

// v != v holds only for a NaN, which therefore counts as present whatever absent is.
bool presentD(double v, double absent) { return v != v || v != absent; }
}  // namespace

int fmt_3thing(fcString& text, const char* label, double absent, double a, double b, double c) {
    return fmt3<double>(text, label, presentD(a, absent), presentD(b, absent), presentD(c, absent), a, b, c, "%f");
}

int fmt_3thing(fcString& text, const char* label, int absent, int a, int b, int c) {
    return fmt3<int>(text, label, a != absent, b != absent, c != absent, a, b, c, "%d");
}

int fmt_threshthing(fcString& text, const char* label, double a, double b, double c, double absent) {
    return fmt_3thing(text, label, absent, a, b, c);
}

// Passing absent as the third value keeps fmt3 from printing it.
int fmt_replthing(fcString& text, const char* label, int a, int b, int absent) {
    return fmt_3thing(text, label, absent, a, b, absent);
}
