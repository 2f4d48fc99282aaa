// Encoders and decoders of the work service's lines. Stream decoders read
// byte by byte with getc and bounded numbers, so a broken or hostile record
// costs no more than its own bytes; counted texts grow only as data arrives.
#include "util/run/xsproto.h"

#include <cerrno>
#include <cstring>

#include "classes/basic/catmsg.h"
#include "classes/basic/runctx.h"

namespace {

// A number field read from a stream: at most maxDigits digits in base 10 or
// 16, an optional '-' when allowed. The byte after the digits is left in
// *next (EOF at the end). False when no digit came or the value overflows.
bool readNumber(FILE* in, int base, bool allowMinus, int maxDigits, UInt64 limit, bool& negative,
                UInt64& value, int& next) {
    negative = false;
    value = 0;
    int c = getc(in);
    if (allowMinus && c == '-') {
        negative = true;
        c = getc(in);
    }
    int digits = 0;
    for (;; c = getc(in)) {
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            break;
        // Counting digits as well as checking the limit ends an endless run of leading zeros,
        // which would never raise the value. On this failure next is left unset, so callers test
        // the result before they look at it.
        if (++digits > maxDigits) return false;
        value = value * UInt64(base) + UInt64(d);
        if (value > limit) return false;
    }
    next = c;
    return digits > 0;
}

bool readInt32(FILE* in, Int32& out, int& next) {
    bool neg;
    UInt64 v;
    // The limit is one above the largest Int32 so that -2147483648 can pass; the next test then
    // turns down 2147483648 without a minus sign. Negating in 64 bits keeps the smallest value
    // from overflowing.
    if (!readNumber(in, 10, true, 10, 0x80000000ULL, neg, v, next)) return false;
    if (!neg && v > 0x7fffffffULL) return false;
    out = neg ? Int32(-Int64(v)) : Int32(v);
    return true;
}

bool readUInt32(FILE* in, int base, UInt32& out, int& next) {
    bool neg;
    UInt64 v;
    // Eight hex digits fill 32 bits exactly, so there the digit bound is enough. Ten decimal
    // digits can exceed them, and the limit refuses 4294967296.
    if (!readNumber(in, base, false, base == 16 ? 8 : 10, 0xffffffffULL, neg, v, next)) return false;
    out = UInt32(v);
    return true;
}

// Consumes the stream up to and including the first byte that differs, so a failed match cannot be
// retried as something else. The cast lets bytes from 0x80 up compare equal to what getc returns,
// and EOF matches nothing.
bool expect(FILE* in, const char* text) {
    for (const char* p = text; *p; p++)
        if (getc(in) != static_cast<unsigned char>(*p)) return false;
    return true;
}

// "LEN!" with 0 <= LEN <= limit (limit < 0: no limit).
bool readLength(FILE* in, long limit, Int32& len) {
    int next;
    if (!readInt32(in, len, next) || next != '!' || len < 0) return false;
    return limit < 0 || len <= limit;
}

// Exactly len bytes; the text grows only as the bytes arrive.
bool readBytes(FILE* in, long len, fcString& text) {
    text = "";
    char buf[65536];
    while (len > 0) {
        size_t want = len < long(sizeof buf) ? size_t(len) : sizeof buf;
        // A length of 70000 is read as 65536 and then 4464 bytes. What arrived is appended before
        // the short read is noticed, so after a failure text holds the part that came.
        size_t got = fread(buf, 1, want, in);
        if (got > 0) text.append(buf, int(got));
        if (got < want) return false;
        len -= long(got);
    }
    return true;
}

// Reads the form appendCounted writes, "3!abc" for "abc". Because the length comes first, the text
// may hold colons, newlines or '!' itself. The separator after it is left for the caller to check.
bool readCounted(FILE* in, long limit, fcString& text) {
    Int32 len;
    return readLength(in, limit, len) && readBytes(in, len, text);
}

void appendCounted(fcString& out, const char* text, int len) {
    out.appendf("%d!", len);
    out.append(text, len);
}

// Whether line[0..len) is exactly word, optionally followed by one newline.
bool isLine(const char* line, size_t len, const char* word) {
    size_t n = strlen(word);
    // Only the newline directly after the word is dropped, so "Y:\n" matches "Y:" while "Y:\r\n"
    // does not. Comparing the lengths first keeps memcmp inside the line.
    if (len == n + 1 && line[n] == '\n') len = n;
    return len == n && memcmp(line, word, n) == 0;
}

// A whole decimal int at p..end (optional '-'); false for anything else.
bool parseInt(const char* p, const char* end, int& out) {
    bool neg = p < end && *p == '-';
    if (neg) p++;
    if (p == end) return false;
    Int64 v = 0;
    for (; p < end; p++) {
        if (*p < '0' || *p > '9') return false;
        v = v * 10 + (*p - '0');
        // Tested after each digit, so v never gets near the Int64 range however many digits
        // follow. As in readInt32, the extra value 0x80000000 is allowed for the negative case
        // only, and out is written only on success.
        if (v > 0x80000000LL) return false;
    }
    if (!neg && v > 0x7fffffffLL) return false;
    out = int(neg ? -v : v);
    return true;
}

size_t withoutNewline(const char* line, size_t len) { return len > 0 && line[len - 1] == '\n' ? len - 1 : len; }

}  // namespace

void xsQuoteLine(const char* line, size_t len, bool bufferFull, fcString& out) {
    size_t n = len;
    while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) n--;
    // The quote counts as cut when it is too long, or when the buffer was filled and no line
    // ending was found, since the rest of the line may then still be unread.
    bool cut = n > XS_QUOTE_MAX || (bufferFull && n == len);
    size_t shown = n > XS_QUOTE_MAX ? XS_QUOTE_MAX : n;
    out = "";
    for (size_t i = 0; i < shown; i++) {
        unsigned char ch = static_cast<unsigned char>(line[i]);
        // Control bytes become '?' so that a quoted line cannot break up or alter the message it
        // is put in. Bytes from 0x80 up pass unchanged.
        out += ch < 0x20 || ch == 0x7f ? '?' : static_cast<char>(ch);
    }
    if (cut) out.appendf("... (%zu bytes%s)", n, bufferFull && n == len ? " or more" : "");
}

void xsEncodeGreeting(XsGreeting kind, int revision, fcString& out) {
    out = "";
    out.appendf("%s:%d\n", kind == XS_GREET_MSG ? "wqmig-cmsg" : "wqmig-clnt", revision);
}

XsGreeting xsParseGreeting(const char* line, size_t len, int& revision) {
    // Both greeting words have this length, so one test protects both memcmp calls and the number
    // starts at the same place for either.
    static const size_t prefixLen = 11;  // "wqmig-cmsg:"
    if (len < prefixLen) return XS_GREET_NONE;
    XsGreeting kind = XS_GREET_NONE;
    if (memcmp(line, "wqmig-cmsg:", prefixLen) == 0) kind = XS_GREET_MSG;
    if (memcmp(line, "wqmig-clnt:", prefixLen) == 0) kind = XS_GREET_CMD;
    if (kind == XS_GREET_NONE) return kind;
    if (!parseInt(line + prefixLen, line + withoutNewline(line, len), revision)) return XS_GREET_NONE;
    return kind;
}

// The order and bases here must match xsReadParams: flags and root inode in hex, the other numbers
// in decimal, then three counted texts separated by colons.
void xsEncodeParams(const XsParams& p, fcString& out) {
    out = "";
    out.appendf("wqmig-serv:%d:%x:%u:%u:%u:%u:%llx:", p.revision, p.flags, p.masterPid, p.serveIndex, p.mBuckets,
                p.lBits, static_cast<unsigned long long>(p.rootInode));
    appendCounted(out, p.path.c_str(), p.path.length());
    out += ":";
    appendCounted(out, p.fsName.c_str(), p.fsName.length());
    out += ":";
    appendCounted(out, p.snapName.c_str(), p.snapName.length());
    out += "\n";
}

int xsReadParams(FILE* in, XsParams& p) {
    if (!expect(in, "wqmig-serv:")) return XS_PARAM_FIELDS;
    int next = 0;
    if (!readInt32(in, p.revision, next) || next != ':') return XS_PARAM_FIELDS;
    // The byte after the flags is judged only once the revision is known to be recent enough, so
    // an older line may go on differently from here. A result of 0 for such a line leaves the
    // remaining fields of p unread.
    bool flagsRead = readUInt32(in, 16, p.flags, next);
    if (!flagsRead) return XS_PARAM_FIELDS;
    // An older master is refused by the caller on its revision alone.
    if (p.revision < XS_CMD_REVISION) return 0;
    if (next != ':') return XS_PARAM_FIELDS;
    UInt32* fields[] = {&p.masterPid, &p.serveIndex, &p.mBuckets, &p.lBits};
    for (UInt32* f : fields)
        if (!readUInt32(in, 10, *f, next) || next != ':') return XS_PARAM_FIELDS;
    bool neg;
    if (!readNumber(in, 16, false, 16, ~0ULL, neg, p.rootInode, next) || next != ':') return XS_PARAM_FIELDS;
    if (!readCounted(in, XS_PATH_MAX, p.path)) return XS_PARAM_PATH;
    // A missing separator is reported with the code of the text it should introduce, so the code
    // tells how far the line was good.
    if (!expect(in, ":") || !readCounted(in, XS_NAME_MAX, p.fsName)) return XS_PARAM_FSNAME;
    if (!expect(in, ":") || !readCounted(in, XS_NAME_MAX, p.snapName)) return XS_PARAM_SNAPNAME;
    if (getc(in) != '\n') return XS_PARAM_END;
    return 0;
}

void xsEncodePolicy(UInt64 evalTime, const char* text, int len, fcString& out) {
    out = "";
    out.appendf("wqmig-policy:%llu:", static_cast<unsigned long long>(evalTime));
    appendCounted(out, text, len);
    out += "\n";
}

int xsReadPolicy(FILE* in, UInt64& evalTime, fcString& text) {
    if (!expect(in, "wqmig-policy:")) return XS_POLICY_HEAD;
    bool neg;
    int next = 0;
    if (!readNumber(in, 10, false, 20, ~0ULL, neg, evalTime, next) || next != ':') return XS_POLICY_HEAD;
    Int32 len;
    // No limit is given, so the policy text may be as long as an Int32 can say.
    if (!readLength(in, -1, len)) return XS_POLICY_HEAD;
    if (!readBytes(in, len, text)) return XS_POLICY_TEXT;
    if (getc(in) != '\n') return XS_POLICY_END;
    return 0;
}

XsReady xsParseReady(const char* line, size_t len, int& code) {
    if (isLine(line, len, "Y:")) return XS_READY_Y;
    // The form xsEncodeExit writes. "X:" without a number, or with anything after it but one
    // newline, is bad, and code is set only for XS_READY_X.
    if (len >= 2 && line[0] == 'X' && line[1] == ':' && parseInt(line + 2, line + withoutNewline(line, len), code))
        return XS_READY_X;
    return XS_READY_BAD;
}

void xsEncodeExit(int code, fcString& out) {
    out = "";
    out.appendf("X:%d\n", code);
}

int xsParseCommand(const char* line, size_t len, XsCommand& cmd) {
    static const XsCommand all[] = {XS_CMD_DIRSCAN, XS_CMD_ISCAN, XS_CMD_SLIPS, XS_CMD_EXEC, XS_CMD_END};
    // Unlike the other line parsers, this one insists on the newline: a command is exactly three
    // bytes. The enumerators' values are the letters sent, so xsEncodeCommand needs no table.
    if (len == 3 && line[1] == ':' && line[2] == '\n') {
        for (XsCommand c : all)
            if (line[0] == char(c)) {
                cmd = c;
                return 0;
            }
    }
    return XS_COMMAND_UNKNOWN;
}

void xsEncodeCommand(XsCommand cmd, fcString& out) {
    out = "";
    out.appendf("%c:\n", char(cmd));
}

XsMsgKind xsClassifyMessage(const char* line, size_t len, int& index) {
    size_t n = withoutNewline(line, len);
    if (n == 2 && line[0] == '<' && line[1] == '>') return XS_MSG_KEEPALIVE;
    // "<5>" announces index 5, while "<0>" or "<abc>" falls through and is treated as console
    // text. Since parseInt may store a number that is then refused, index counts only with
    // XS_MSG_ANNOUNCE.
    if (n >= 3 && line[0] == '<' && line[n - 1] == '>' && parseInt(line + 1, line + n - 1, index) && index > 0)
        return XS_MSG_ANNOUNCE;
    if (n > 0 && (line[0] == '~' || line[0] == '!')) return XS_MSG_DEBUG;
    return XS_MSG_CONSOLE;
}

void xsEncodeAnnounce(int index, fcString& out) {
    out = "";
    out.appendf("<%d>\n", index);
}

XsDiagKind xsParseDiag(const char* line, size_t len, fcString& flags, int& signal) {
    size_t n = withoutNewline(line, len);
    if (isLine(line, len, "T:")) return XS_DIAG_END;
    if (n >= 2 && line[1] == ' ' && line[0] == 'k') {
        const char* p = line + 2;
        while (p < line + n && *p == ' ') p++;
        // Signals 0 to 64 are accepted; "k 9" gives 9.
        return parseInt(p, line + n, signal) && signal >= 0 && signal < 65 ? XS_DIAG_KILL : XS_DIAG_BAD;
    }
    if (n >= 2 && line[1] == ' ' && line[0] == 'd') {
        const char* p = line + 2;
        const char* end = line + n;
        while (p < end && *p == ' ') p++;
        const char* word = p;
        while (p < end && *p != ' ' && *p != '\t' && *p != '\0') p++;
        // Only the first word after "d" is taken, up to a blank, tab or zero byte; the rest of the
        // line is ignored. An empty word or one over 65 bytes is bad.
        if (p == word || p - word > 65) return XS_DIAG_BAD;
        flags.set(word, int(p - word));
        return XS_DIAG_FLAGS;
    }
    return XS_DIAG_BAD;
}

void xsEncodeRequest(const XsRequest& r, fcString& out) {
    out = "";
    // No newline is written here; xsParseRequest takes the record with or without one line-end
    // byte.
    out.appendf("r:%d:%d:%d:%d:%d", r.kind, r.ok, r.errors, r.skipped, r.slot);
}

bool xsParseRequest(const char* line, size_t len, XsRequest& r) {
    size_t n = len;
    if (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) n--;
    if (n < 2 || line[0] != 'r' || line[1] != ':') return false;
    int* fields[] = {&r.kind, &r.ok, &r.errors, &r.skipped, &r.slot};
    const char* p = line + 2;
    const char* end = line + n;
    for (int i = 0; i < 5; i++) {
        // The first four numbers end at the next colon and the fifth at the end of the line, so a
        // sixth field makes the fifth unparsable and the record is refused. Fields before a bad
        // one are already stored in r by then.
        const char* stop = i < 4 ? static_cast<const char*>(memchr(p, ':', size_t(end - p))) : end;
        if (!stop || !parseInt(p, stop, *fields[i])) return false;
        p = stop + 1;
    }
    return true;
}

void xsEncodeBunchHeader(int slot, fcString& out) {
    out = "";
    out.appendf("(%d)", slot);
}

// Returns 0 with the slot from "(7)", 42 at the end of the input or at '!' followed by either
// end-of-record byte, and 71 for anything else. After 0 the stream stands just behind the closing
// parenthesis.
int xsReadBunchHeader(FILE* in, char eor, char altEor, int& slot) {
    int c = getc(in);
    if (c == EOF) return 42;
    if (c == '!') {
        int e = getc(in);
        return e == static_cast<unsigned char>(eor) || e == static_cast<unsigned char>(altEor) ? 42 : 71;
    }
    if (c != '(') return 71;
    int next;
    if (!readInt32(in, slot, next) || next != ')') return 71;
    return 0;
}

// Returns the same 71 that xsReadBunchHeader gives for a broken record, so a caller can report and
// return in one statement.
int xsReportBroken(const char* connName, int place) {
    fprintf(siderr, CATMSG(27, 315), connName ? connName : "", place);
    return 71;
}
