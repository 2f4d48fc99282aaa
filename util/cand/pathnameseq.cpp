// Numbered name sequences.
#include "util/cand/pathnameseq.h"

#include <cerrno>

#include "util/run/runutil.h"

// Produces the names of a numbered series one at a time and turns the series into a line of text
// and back. The object is its own current name: next() builds name number index with nameAt() and
// assigns it to the string base, and close() rewinds. describe() makes the text that write_name()
// stores and read_name() parses, so the two formats must change together.
PathnameSeq::PathnameSeq(const char* p, const char* s, int f, int c, int st)
    : prefix(p), suffix(s), first(f), ps_count(c), step(st), index(0) {}

PathnameSeq::PathnameSeq() : first(0), ps_count(0), step(1), index(0) {}

// The number is computed in 64 bits, so first + i * step does not wrap as an int would. Prefix
// "a", suffix "x", first -3 and i 0 give "a.-3.x".
void PathnameSeq::nameAt(int i, fcString& out) const {
    out = "";
    long long n = static_cast<long long>(first) + static_cast<long long>(i) * step;
    if (n >= 0 && n < 0xfffffffeLL) {
        fab_pilname(out, prefix.c_str(), 0, static_cast<unsigned>(n), 0xffffffffu, suffix.c_str());
        return;
    }
    // Numbers outside the generated-name range keep their sign.
    out = prefix;
    if (out.isEmpty() || out[out.length() - 1] != '.') out += '.';
    out.appendf("%lld", n);
    if (!suffix.isEmpty()) {
        out += '.';
        out += suffix;
    }
}

int PathnameSeq::next() {
    fcString::operator=("");
    if (index >= ps_count) return 42;
    fcString name;
    nameAt(index, name);
    fcString::operator=(name);
    position = index;
    index++;
    return 0;
}

int PathnameSeq::close() {
    index = 0;
    position = -1;
    fcString::operator=("");
    return 0;
}

void PathnameSeq::describe(fcString& out) const {
    out.appendf("%d!%s.%d.%d!%s[%d*%d]", prefix.length(), prefix.c_str(), first, suffix.length(), suffix.c_str(),
                ps_count, step);
}

void PathnameSeq::diagName(fcString& out) const {
    fcString name;
    nameAt(0, name);
    out += name;
    out.appendf("[..%d*%d]", ps_count, step);
}

StringSeq* PathnameSeq::clone() const {
    // A negative count is folded into the start: first 10, count -2, step 3 gives a copy with
    // first 4 and count 0.
    if (ps_count < 0)
        return new PathnameSeq(prefix.c_str(), suffix.c_str(), first + ps_count * step, 0, step);
    return new PathnameSeq(prefix.c_str(), suffix.c_str(), first, ps_count, step);
}

int PathnameSeq::write_name(WorkFile& file) {
    fcString d;
    describe(d);
    if (!file.stream()) return file.print_error(EBADF);
    errno = 0;
    if (::fputs(d.c_str(), file.stream()) < 0) return file.print_error(errno ? errno : EIO);
    file.setDirty();
    return 0;
}

int PathnameSeq::read_name(WorkFile& file) {
    index = 0;
    int count = 0;
    fcString p, s;
    if (int rc = file.fread_str(count, p, '.', 6751)) return rc;
    if (!file.stream()) return EBADF;
    int f = 0, c = 0, st = 0;
    count = fscanf(file.stream(), "%d.", &f);
    if (int rc = file.fscan_check(count, 1, 6752)) return rc;
    if (int rc = file.fread_str(count, s, '[', 6753)) return rc;
    count = fscanf(file.stream(), "%d*%d", &c, &st);
    // fscanf's count does not show whether a literal after the last number matched, so the "]" is
    // read by hand and a mismatch forces the count to 0.
    if (count == 2) {
        int b = getc(file.stream());
        if (b != ']') count = 0;
    }
    if (int rc = file.fscan_check(count, 2, 6754)) return rc;
    // Fields change only after the whole text has parsed; a failed read leaves the old series,
    // rewound to index 0.
    prefix = p;
    suffix = s;
    first = f;
    ps_count = c;
    step = st;
    return 0;
}
