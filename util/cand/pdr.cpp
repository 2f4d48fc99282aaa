// The candidate record, its sort key, its line format and the lazy text
// parser of the line view.
#include "util/cand/pdr.h"

#include <cmath>
#include <cstring>

#include "util/workfile.h"

// Turns a candidate record into one sortable text line and back. Writing goes through
// pdr_format_line(). Reading takes two stages: pdr_scan_fixed() decodes the hex numbers, and
// parse_buf() cuts out the texts the first time an accessor, set() or refuse_if_corrupt() needs
// them. Until then unparsed points at the line; afterwards the parsed texts point into that same
// buffer, which must stay unchanged while the view is in use.
const char PDR_CORRUPT_MARK[] = "[CORRUPT_IN_PARSE_BUF]";

bool GXR::more_in_bunch() const { return false; }
const char* GXR::diagnostic() const { return "GenericXR"; }
GXR::~GXR() = default;

PDR::PDR()
    : inode(0), generation(0), klass(0), kb(0), rule(0xffffffffu), weight(INFINITY), poolId(0xffffffffu),
      flags(0), inBunch(false) {}

void PDR::set(PDRal& v) {
    // Parsing comes first because it fills the text pointers copied below. Its result is not
    // passed on: a corrupt line arrives here as three marker texts, so a caller that must know
    // asks the view's refuse_if_corrupt().
    v.parse_buf();
    inode = v.inode;
    generation = v.generation;
    path = v.path;
    klass = v.klass;
    kb = v.kb;
    rule = v.rule;
    weight = v.weight;
    poolId = v.poolId;
    poolName = v.poolName;
    show = v.show;
    flags = v.flags;
    inBunch = v.moreInBunch;
}

void PDRal::reset() {
    inode = generation = kb = flags = 0;
    klass = 0;
    rule = 0xffffffffu;
    weight = INFINITY;
    poolId = 0xffffffffu;
    path = poolName = show = nullptr;
    unparsed = nullptr;
    textOffset = lineLength = 0;
    spec = nullptr;
    source = nullptr;
    moreInBunch = parseFailed = false;
    failIndex = 0;
}

// Borrows the strings of r, which must outlive the view and stay unmodified. unparsed stays null,
// so the accessors return these pointers directly.
PDRal::PDRal(const PDR& r) {
    reset();
    inode = r.inode;
    generation = r.generation;
    klass = r.klass;
    kb = r.kb;
    rule = r.rule;
    weight = r.weight;
    poolId = r.poolId;
    flags = r.flags;
    path = r.path.c_str();
    poolName = r.poolName.c_str();
    show = r.show.c_str();
    moreInBunch = r.inBunch;
}

namespace {

// "[-]digits!" at p, bounded: the value in v and p moved behind the "!";
// false for anything else or a magnitude beyond limit.
bool lenBang(char*& p, const char* end, long limit, long& v) {
    int used = scan_bounded_int(p, end, limit, v);
    if (used == 0 || p + used >= end || p[used] != '!') return false;
    p += used + 1;
    return true;
}

}  // namespace

// Works once and in place: separators become NULs and escapes are undone in the buffer, so a
// second pass would read a changed line; later calls repeat the remembered verdict. For
// "4!/a/b:3!sys;2!hi" the texts are "/a/b", "sys" and "hi".
int PDRal::parse_buf() {
    if (!unparsed) return parseFailed ? 71 : 0;
    char* line = unparsed;
    unparsed = nullptr;
    path = poolName = show = "";
    // The line holds lineLength bytes; the byte at lineLength is fgets's NUL.
    char* end = line + lineLength;
    char* p = line + textOffset;
    int fail = 0;
    long n = 0, m = 0, s = 0;
    do {
        // Path.
        if (p > end || !lenBang(p, end, PDR_PATH_MAX, n)) {
            fail = 20;
            break;
        }
        long an = n < 0 ? -n : n;
        // A length may reach exactly to end, since the NUL there is still a writable byte of the
        // buffer; anything longer would step outside.
        if (an > end - p) {
            fail = 20;
            break;
        }
        char* pathStart = p;
        char* behind = p + an;  // the separator
        char sep = *behind;
        if (n < 0) {
            int got = WorkFile::escapeUndo(pathStart, static_cast<int>(an), spec);
            if (got < 1 || static_cast<int>(strlen(pathStart)) != got) {
                fail = 20;
                break;
            }
        } else {
            *behind = '\0';
        }
        // A NUL within the counted bytes of a plain text would silently cut it short. An undone
        // escaped text may end inside that range, so the strlen test above covers it instead.
        if (memchr(pathStart, '\0', an) && n >= 0) {
            fail = 20;
            break;
        }
        if (sep == '\0' && behind == end) {
            fail = 40;
            break;
        }
        char* q = behind + 1;
        // Pool name: never escaped.
        if (q >= end || !lenBang(q, end, PDR_POOL_MAX_LINE, m) || m < 0 || m > end - q) {
            fail = 40;
            break;
        }
        char* poolStart = q;
        char* after = q + m;
        if (memchr(poolStart, '\0', m)) {
            fail = 40;
            break;
        }
        path = pathStart;
        if (after >= end || *after != ';') {
            *after = '\0';
            poolName = poolStart;
            break;
        }
        *after = '\0';
        poolName = poolStart;
        char* r = after + 1;
        if (!lenBang(r, end, PDR_SHOW_MAX, s)) {
            fail = 60;
            break;
        }
        long as = s < 0 ? -s : s;
        if (as > end - r) {
            fail = 60;
            break;
        }
        if (s < 0) {
            int got = WorkFile::escapeUndo(r, static_cast<int>(as), spec);
            if (got < 1 || static_cast<int>(strlen(r)) != got) {
                fail = 60;
                break;
            }
        } else {
            if (memchr(r, '\0', as)) {
                fail = 60;
                break;
            }
            r[as] = '\0';
        }
        show = r;
    } while (false);
    if (fail) {
        // All three texts are replaced even when the path itself parsed, so no half-read record
        // looks usable.
        path = poolName = show = PDR_CORRUPT_MARK;
        parseFailed = true;
        failIndex = fail;
        return 71;
    }
    return 0;
}

const char* PDRal::d_path_buf() {
    if (unparsed) parse_buf();
    return path ? path : "";
}

const char* PDRal::show_buf() {
    if (unparsed) parse_buf();
    return show ? show : "";
}

const char* PDRal::pool_buf() {
    if (unparsed) parse_buf();
    return poolName ? poolName : "";
}

int PDRal::refuse_if_corrupt() {
    if (unparsed) parse_buf();
    if (!parseFailed) return 0;
    return source ? source->corruption(failIndex) : 71;
}

// Relies on IEEE 754 doubles. Numbers from 0 up get the top bit set; negative ones have all bits
// inverted, which puts them below and reverses their order. So -2 gives 3fffffffffffffff, -1 gives
// 400fffffffffffff and 1 gives bff0000000000000. Both zeros share one key, and NaNs sort above
// infinity.
UInt64 mapo_double(double x) {
    UInt64 b;
    memcpy(&b, &x, sizeof b);
    if (!(x < 0)) return b | 0x8000000000000000ULL;  // >= 0, -0 and NaN
    return ~b;
}

double mapo_uint64(UInt64 key) {
    UInt64 b = (key & 0x8000000000000000ULL) ? (key & ~0x8000000000000000ULL) : ~key;
    double x;
    memcpy(&x, &b, sizeof x);
    return x;
}

// Reads the pointers directly and cannot start the lazy parse on a const view, so a view with an
// unparsed line needs parse_buf() before it comes here.
void pdr_format_line(fcString& out, const PDRal& r, const char* spec, fcString& pathBuf, fcString& showBuf) {
    const char* path = r.path ? r.path : "";
    const char* pool = r.poolName ? r.poolName : "";
    const char* show = r.show ? r.show : "";
    const char* p = path;
    int plen = static_cast<int>(strlen(path));
    if (spec && spec[1]) {
        // A positive answer is the escaped length; it is written negative so that parse_buf()
        // knows to undo the escapes.
        int e = WorkFile::escapeIfReq(p, pathBuf, path, spec, false);
        if (e > 0) plen = -e;
    }
    // The negation makes heavier records sort first: weight 2 gives 3fffffffffffffff, weight 1
    // gives 400fffffffffffff. The fixed 16 digits keep text order equal to number order.
    UInt64 key = mapo_double(-r.weight);
    out.appendf("%04x:%016llx:%016llx:%llx:%llx:%x:%x:%llx:%d!%s:%d!%s", r.klass,
                static_cast<unsigned long long>(key), static_cast<unsigned long long>(r.inode),
                static_cast<unsigned long long>(r.generation), static_cast<unsigned long long>(r.kb), r.rule,
                r.poolId, static_cast<unsigned long long>(r.flags), plen, p, static_cast<int>(strlen(pool)),
                pool);
    if (*show) {
        const char* sp = show;
        int slen = static_cast<int>(strlen(show));
        if (spec && spec[1]) {
            int e = WorkFile::escapeIfReq(sp, showBuf, show, spec, false);
            if (e > 0) slen = -e;
        }
        out.appendf(";%d!%s", slen, sp);
    }
}

namespace {

inline int hexval(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

inline bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// One "%x" / "%16llx" conversion as scanf does it: blanks skipped, an optional
// sign and "0x" prefix, at most width characters (0: no limit); an overflow
// saturates. False when no digit was converted.
bool scanHex(const char*& p, const char* end, int width, UInt64& out) {
    while (p < end && isSpace(*p)) p++;
    int left = width ? width : 1 << 30;
    bool neg = false;
    if (p < end && left > 0 && (*p == '-' || *p == '+')) {
        neg = *p == '-';
        p++;
        left--;
    }
    bool digits = false;
    if (left >= 2 && end - p >= 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        // "0x" counts as a prefix only when a hex digit may follow; the "0"
        // alone is a digit otherwise.
        if (left >= 3 && end - p >= 3 && hexval(p[2]) >= 0) {
            p += 2;
            left -= 2;
        }
    }
    UInt64 v = 0;
    bool over = false;
    while (p < end && left > 0) {
        int h = hexval(*p);
        if (h < 0) break;
        // Tested before the shift, which would push the top digit out of any value above
        // 0fffffffffffffff. The remaining digits are still consumed, so the caller finds the ":"
        // behind them.
        if (v > (~0ULL >> 4)) over = true;
        v = (v << 4) | static_cast<UInt64>(h);
        p++;
        left--;
        digits = true;
    }
    if (!digits) return false;
    if (over) v = ~0ULL;
    out = neg ? (0 - v) : v;
    return true;
}

}  // namespace

int pdr_scan_fixed(const char* line, Int64 len, PDRal& r, Int64& offset) {
    static const int widths[8] = {0, 16, 16, 0, 0, 0, 0, 0};
    const char* p = line;
    const char* end = line + len;
    UInt64 v[8];
    offset = -1;
    int n = 0;
    for (; n < 8; n++) {
        if (!scanHex(p, end, widths[n], v[n])) break;
        // A number without its ":" still counts but ends the scan, so eight numbers can come back
        // with offset -1; a caller must check both.
        if (p >= end || *p != ':') {
            n++;
            break;
        }
        p++;
        if (n == 7) offset = p - line;
    }
    // Only converted numbers are stored; the other fields of r keep their values.
    if (n > 0) r.klass = static_cast<UInt32>(v[0]);
    if (n > 1) r.weight = -mapo_uint64(v[1]);
    if (n > 2) r.inode = v[2];
    if (n > 3) r.generation = v[3];
    if (n > 4) r.kb = v[4];
    if (n > 5) r.rule = static_cast<UInt32>(v[5]);
    if (n > 6) r.poolId = static_cast<UInt32>(v[6]);
    if (n > 7) r.flags = v[7];
    return n;
}
