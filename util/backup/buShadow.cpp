// Record services of the shadow database: read a candidate-record line, compare
// SHOW texts, rewrite a state digit in place and build list lines. Every reader
// of shadows and candidate lists goes through readPolicyRecord, so a line that
// ends without its newline is refused for all of them alike.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "util/backup/buhelper.h"

namespace buhelper {

// Makes raw input printable for messages: one trailing newline is dropped, at most kQuoteMax bytes
// are kept, and control bytes become escapes, so byte 0x01 prints as \x01. When bytes were cut,
// the full length without the newline is appended.
std::string quoteInput(const char* text, size_t len) {
    if (len > 0 && text[len - 1] == '\n') len--;
    size_t shown = len < kQuoteMax ? len : kQuoteMax;
    std::string out;
    out.reserve(shown + 32);
    for (size_t i = 0; i < shown; i++) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7f) {
            char esc[8];
            snprintf(esc, sizeof esc, "\\x%02x", c);
            out += esc;
        } else {
            out += static_cast<char>(c);
        }
    }
    if (len > shown) out += "... (" + std::to_string(len) + " bytes)";
    return out;
}

std::string quoteInput(const std::string& text) { return quoteInput(text.data(), text.size()); }

int debugLevel = 0;
bool migDiff = false;
MUHash gsimu;

namespace {

constexpr size_t kLineStart = 8192;
constexpr size_t kPathStart = 4096;
constexpr size_t kShowStart = 255;
// Bounds only path lengths written with a minus sign; a positive length is bounded by the line
// itself.
constexpr int kMaxEscapedPath = 4096;

// Grows buf to hold at least need bytes (twice its size or need+1).
bool grow(char** buf, size_t* size, size_t need) {
    // Equality counts as too small, so there is room beyond need: size 255 with need 255 gives
    // 510, and need 600 gives 601. On failure the old buffer and size stay as they were and still
    // belong to the record.
    if (need < *size) return true;
    size_t n = *size * 2;
    if (n < need + 1) n = need + 1;
    char* p = static_cast<char*>(realloc(*buf, n));
    if (!p) return false;
    *buf = p;
    *size = n;
    return true;
}

enum class LineRead { Line, End, Truncated, NoMemory };

// Reads one line whole (bytes 0 included) into the record's line buffer.
LineRead readLine(FILE* in, PolicyRecord& rec) {
    size_t len = 0;
    int c;
    while ((c = getc_unlocked(in)) != EOF) {  // single-threaded: no per-byte lock
        // Two bytes must fit, this one and the terminator written after the loop.
        if (len + 2 > rec.lineSize && !grow(&rec.line, &rec.lineSize, rec.lineSize * 2))
            return LineRead::NoMemory;
        rec.line[len++] = static_cast<char>(c);
        if (c == '\n') break;
    }
    rec.line[len] = '\0';
    // The length is kept apart from the terminator because a byte 0 inside the line would make
    // strlen stop early.
    rec.lineLen = len;
    if (len == 0) return LineRead::End;
    return rec.line[len - 1] == '\n' ? LineRead::Line : LineRead::Truncated;
}

bool startsWith(const char* s, const char* prefix) {
    return strncmp(s, prefix, strlen(prefix)) == 0;
}

// A decimal length at p, then '!'; *next points after the '!'.
bool lengthField(const char* p, const char* end, long* value, const char** next) {
    char* stop = nullptr;
    // strtol would skip leading blanks and accept a plus sign; this test refuses both.
    if (p >= end || !((*p >= '0' && *p <= '9') || *p == '-')) return false;
    long v = strtol(p, &stop, 10);
    // On success *next is the first character after the digits, at the latest the newline at end.
    // The callers test that character for '!' and step over it themselves.
    if (stop == p || stop > end || v < INT_MIN || v > INT_MAX) return false;
    *value = v;
    *next = stop;
    return true;
}

// Where a refused line is: " (in the candidate list NAME)", or nothing
// when the reader was not told.
std::string sourceOf(const PolicyRecord& rec) {
    if (!rec.sourceName) return "";
    return std::string(" (in the ") + (rec.sourceIsList ? "candidate list " : "shadow ") + rec.sourceName + ")";
}

// A refused line: the message's text with the line cut to a quote, then
// the file that holds it. format holds one %s (the line), after an
// optional %d (length).
int report(const char* format, bool withLength, long length, const PolicyRecord& rec) {
    std::string quote = quoteInput(rec.line, rec.lineLen);
    char text[512];
    // A single byte 1 stands in for the line while formatting, so the fixed buffer holds only the
    // message and a long quote is put in afterwards without being cut by it.
    if (withLength) snprintf(text, sizeof text, format, static_cast<int>(length), "\x01");
    else snprintf(text, sizeof text, format, "\x01");
    std::string msg = text;
    size_t at = msg.find('\x01');
    if (at != std::string::npos) msg.replace(at, 1, quote);
    // The format's own newline comes off so that the source name lands on the same line.
    if (!msg.empty() && msg.back() == '\n') msg.pop_back();
    fprintf(stderr, "%s%s\n", msg.c_str(), sourceOf(rec).c_str());
    return -1;
}

int fail(const char* format, const PolicyRecord& rec) { return report(format, false, 0, rec); }

int failLen(const char* format, long length, const PolicyRecord& rec) { return report(format, true, length, rec); }

// "failed to parse shadow line [step]", or "candidate list line" for a list.
int failParse(int step, const PolicyRecord& rec) {
    char format[96];
    // The doubled percent sign leaves a %s in the built format, which report then fills with the
    // line. Step 1 is the leading fields, 2 the storage pool length and 3 the show length.
    snprintf(format, sizeof format, "wqbuhelper: failed to parse %s line [%d]%%s\n",
             rec.sourceIsList ? "candidate list" : "shadow", step);
    return fail(format, rec);
}

bool unsupportedPath(const PolicyRecord& rec, size_t len) {
    if (memchr(rec.path, 0x18, len) || memchr(rec.path, 0x19, len)) return true;
    if (rec.escaped) {
        for (size_t i = 0; i + 1 < len; i++) {
            // An escaped backslash is skipped as a pair, so backslash, backslash, n is not
            // mistaken for an escaped newline, while a lone backslash followed by n is.
            if (rec.path[i] == '\\' && rec.path[i + 1] == '\\') { i++; continue; }
            if (rec.path[i] == '\\' && rec.path[i + 1] == 'n') return true;
        }
    }
    return false;
}

bool internalPath(const char* path) {
    return strcmp(path, ".") == 0 || startsWith(path, ".qzbackup") ||
           startsWith(path, ".execScript");
}

}  // namespace

// The buffers come from malloc because grow resizes them with realloc; the record owns them until
// its destructor frees them.
PolicyRecord::PolicyRecord()
    : line(static_cast<char*>(malloc(kLineStart))), lineSize(kLineStart), lineLen(0),
      path(static_cast<char*>(malloc(kPathStart))), pathSize(kPathStart),
      show(static_cast<char*>(malloc(kShowStart))), showSize(kShowStart), ino(0), gen(0),
      state(0), escaped(false), eof(false), fileset(nullptr), migState(nullptr) {
    if (line) line[0] = '\0';
    if (path) path[0] = '\0';
    if (show) show[0] = '\0';
}

PolicyRecord::~PolicyRecord() {
    free(line);
    free(path);
    free(show);
}

// Returns 0 for a record or at the end of input, so callers must look at rec.eof; -1 for a refused
// line, already reported. With wantFilesetMig it can also return 2 for an unsupported path or 3
// for an internal one, with the record filled in. The fileset and migState pointers lead into
// rec.show and hold only until the next read, which may overwrite or move that buffer.
int readPolicyRecord(FILE* in, PolicyRecord& rec, bool wantFilesetMig) {
    rec.escaped = false;
    rec.eof = false;
    rec.fileset = nullptr;
    rec.migState = nullptr;
    for (;;) {
        switch (readLine(in, rec)) {
        case LineRead::End: rec.eof = true; return 0;
        case LineRead::NoMemory: return fail("wqbuhelper: failed to realloc memory for line %s\n", rec);
        case LineRead::Truncated:
            // A list cut short must not lose its last file: the update would
            // then expire a live file's backup.
            return fail("wqbuhelper: last line has no newline: %s\n", rec);
        case LineRead::Line: break;
        }
        // Marker lines are passed over here, so callers never receive them as records.
        if (!startsWith(rec.line, "%%mshadow0%%") && !startsWith(rec.line, "%%shadow%%")) break;
    }
    const char* line = rec.line;
    const char* end = line + rec.lineLen - 1;  // the newline
    unsigned long long ino = 0, gen = 0;
    unsigned int state = 0;
    int pathLen = 0;
    // Starred fields are skipped and not counted, so a full match yields 4. For
    // "1:2:a:3:4:5:6:0:-7!" ino is 0xa, gen 3, state 0 and pathLen -7, which means an escaped path
    // of 7 bytes.
    int n = sscanf(line, "%*x:%*x:%016llx:%llx:%*x:%*x:%*x:%x:%d!", &ino, &gen, &state, &pathLen);
    // The lower bound is tested before the sign is turned, so the negation below cannot overflow.
    if (n < 4 || pathLen < -kMaxEscapedPath)
        return failParse(1, rec);
    if (pathLen < 0) {
        rec.escaped = true;
        pathLen = -pathLen;
    }
    const char* bang = static_cast<const char*>(memchr(line, '!', rec.lineLen));
    if (!bang) return fail("wqbuhelper: failed to find file path in %s\n", rec);
    const char* p = bang + 1;
    size_t start = static_cast<size_t>(p - line);
    // Tested on sizes first, because merely forming p + pathLen far outside the buffer would be
    // undefined. The next test then holds the path to the bytes before the newline.
    if (start + static_cast<size_t>(pathLen) >= rec.lineSize)
        return failLen("wqbuhelper: invalid file path length %d in %s\n", pathLen, rec);
    if (p + pathLen > end)
        return failLen("wqbuhelper: file path length %d larger than %s\n", pathLen, rec);
    if (!grow(&rec.path, &rec.pathSize, static_cast<size_t>(pathLen) + 1))
        return fail("wqbuhelper: failed to realloc memory for line %s\n", rec);
    // The path is taken by its length and not by a delimiter, so it may itself contain '!', ':' or
    // ';'.
    memcpy(rec.path, p, static_cast<size_t>(pathLen));
    rec.path[pathLen] = '\0';
    p += pathLen;

    long poolLen = 0;
    if (p >= end || *p != ':' || !lengthField(p + 1, end, &poolLen, &p))
        return failParse(2, rec);
    // Reading *p is valid even when the digits ran to the end, since the newline stands there; it
    // also fails this test, so p never passes end.
    if (*p != '!') return fail("wqbuhelper: failed to find storage pool in %s\n", rec);
    p++;
    // Only the size matters here: the pool name is stepped over and not stored.
    if (poolLen < 0) poolLen = -poolLen;
    if (poolLen > end - p)
        return failLen("wqbuhelper: invalid storage pool length %d in %s\n", poolLen, rec);
    p += poolLen;

    long showLen = 0;
    if (p >= end || *p != ';' || !lengthField(p + 1, end, &showLen, &p))
        return failParse(3, rec);
    if (*p != '!') return fail("wqbuhelper: failed to find show attribute in %s\n", rec);
    p++;
    if (showLen < 0) showLen = -showLen;
    if (showLen > end - p)
        return failLen("wqbuhelper: invalid show attribute length %d in %s\n", showLen, rec);
    if (!grow(&rec.show, &rec.showSize, static_cast<size_t>(showLen) + 1))
        return fail("wqbuhelper: failed to realloc memory for line %s\n", rec);
    // The cuts below are made in this copy. rec.line stays whole, which the list writers need
    // because they build their output from it.
    memcpy(rec.show, p, static_cast<size_t>(showLen));
    rec.show[showLen] = '\0';
    // These are set only after all the length fields have been accepted; a line refused earlier
    // leaves the previous record's values in place.
    rec.ino = ino;
    rec.gen = gen;
    rec.state = state;

    // Both times hold a blank, so the fileset follows the fifth blank.
    char* blank = rec.show;
    for (int i = 0; i < 5; i++) {
        blank = static_cast<char*>(memchr(blank, ' ', static_cast<size_t>(rec.show + showLen - blank)));
        if (!blank) return fail("wqbuhelper: invalid show attribute in %s\n", rec);
        // The pointer stays on the fifth blank, which then becomes the terminator. "a b c d e fs
        // resdnt" gives show "a b c d e", fileset "fs" and migState "resdnt". Stepping on once
        // more would wipe out the first letter of the fileset.
        if (i < 4) blank++;
    }
    *blank = '\0';
    // The show text is cut before the fileset for these callers too, but they get neither the
    // pointers nor the path checks.
    if (!wantFilesetMig) return 0;
    rec.fileset = blank + 1;
    char* mig = strchr(blank + 1, ' ');
    // Without another blank the fileset runs to the end and migState stays null, which
    // diffShowData takes as nothing to compare.
    if (mig) {
        *mig = '\0';
        rec.migState = mig + 1;
    }
    if (!migDiff && unsupportedPath(rec, static_cast<size_t>(pathLen))) return 2;
    if (internalPath(rec.path)) return 3;
    return 0;
}

// Returns 0 for no difference that counts, 1 for a general difference, 2 when only the second time
// differs, 4 for a migration change and 6 for both of these. The filesets are only printed, not
// compared.
int diffShowData(const char* oldShow, const char* newShow, const char* oldFileset,
                 const char* newFileset, const char* oldMig, const char* newMig) {
    if (debugLevel > 3)
        fprintf(stderr, "wqbuhelper:diffShow:\n  [%s]-[%s %s]\n  [%s]-[%s %s]\n", oldShow,
                oldFileset ? oldFileset : "", oldMig ? oldMig : "", newShow,
                newFileset ? newFileset : "", newMig ? newMig : "");
    size_t oldLen = strlen(oldShow), newLen = strlen(newShow);
    // The fixed offsets below need 54 bytes: the first time fills bytes 0 to 25, the second 27 to
    // 52, and the rest starts at 54. Shorter texts are compared whole and give only 0 or 1.
    if (oldLen < 54 || newLen < 54) return strcmp(oldShow, newShow) ? 1 : 0;
    // Times kept to the second in the old text match any microseconds.
    size_t width = (memcmp(oldShow + 20, "000000", 6) == 0 && memcmp(oldShow + 47, "000000", 6) == 0) ? 20 : 26;
    if (strcmp(oldShow + 54, newShow + 54) != 0 || memcmp(oldShow, newShow, width) != 0) return 1;
    bool ctimeDiffers = memcmp(oldShow + 27, newShow + 27, width) != 0;
    // A migration change counts only if one side is "resdnt"; a move between two other states
    // falls through to 2 or 0.
    if (oldMig && newMig && strcmp(oldMig, newMig) != 0 &&
        (strcmp(oldMig, "resdnt") == 0 || strcmp(newMig, "resdnt") == 0))
        return ctimeDiffers ? 6 : 4;
    return ctimeDiffers ? 2 : 0;
}

// Accepts state 0 or 10 to 15, each a single hex digit. Returns 1 for another state and 2 if the
// field is not found; in both cases the line is untouched.
int changePDRState(char* line, UInt32 state) {
    if (state != 0 && (state < 10 || state > 15)) return 1;
    // The first '!' ends the path length, so the state lies between the two colons before it.
    // Searching back from there keeps colons in the path out of play.
    char* bang = strchr(line, '!');
    if (!bang) return 2;
    char* colon = bang;
    while (colon > line && *colon != ':') colon--;
    if (*colon != ':') return 2;
    char* prev = colon - 1;
    while (prev >= line && *prev != ':') prev--;
    if (prev < line || colon - prev < 2) return 2;
    // The field keeps its width, so the line can be rewritten in place: state 12 turns
    // ":00000000:7!" into ":0000000c:7!".
    for (char* d = prev + 1; d < colon - 1; d++) *d = '0';
    colon[-1] = "0123456789abcdef"[state];
    if (debugLevel >= 3) fprintf(stderr, "wqbuhelper:changePDRState(%x) exit 0 PDR:\n%s", state, line);
    return 0;
}

// Builds a list line from a shadow line by putting a tag and offset in front of the show text and
// raising its length. Returns 1 on success; on a negative result out has not been touched.
int updatePDRForBackupExpire(const char* line, size_t lineLen, const char* tag, UInt64 offset,
                             std::string& out) {
    const char* semi = nullptr;
    // Searched from the end because the path may contain ';' as well.
    for (size_t i = lineLen; i > 0; i--)
        if (line[i - 1] == ';') { semi = line + i - 1; break; }
    if (!semi) return -1;
    const char* end = line + lineLen;
    if (lineLen > 0 && line[lineLen - 1] == '\n') end--;
    char* stop = nullptr;
    long showLen = strtol(semi + 1, &stop, 10);
    if (stop == semi + 1 || showLen < 1) return -2;
    const char* bang = static_cast<const char*>(memchr(semi + 1, '!', static_cast<size_t>(end - semi - 1)));
    if (!bang) return -3;
    // The newline is already left out of end, so a length that would take it in is refused.
    if (showLen > end - bang - 1) return -2;
    if (static_cast<size_t>(showLen) > kMaxListShow) return -4;
    char head[64];
    // The 25 added bytes are the tag, 16 hex digits and a blank, so a tag must be exactly 8
    // characters, its own blank included. A show length of 80 is written as 105.
    int n = snprintf(head, sizeof head, "%d!%s%016llx ", static_cast<int>(showLen) + 25, tag,
                     static_cast<unsigned long long>(offset));
    out.assign(line, static_cast<size_t>(semi + 1 - line));
    out.append(head, static_cast<size_t>(n));
    out.append(bang + 1, static_cast<size_t>(showLen));
    out.push_back('\n');
    return 1;
}

namespace {
bool writeAll(FILE* list, const std::string& text) {
    // A full count means only that stdio accepted the bytes; with buffering, a write error may not
    // appear until a later write, flush or close.
    return fwrite(text.data(), 1, text.size(), list) == text.size();
}
}  // namespace

int updatePDRForBackup(FILE* list, const PolicyRecord& rec, UInt64 offset, UInt32 state,
                       std::string& buf) {
    int rc = -1;
    buf.clear();
    // Any other state leaves rc at -1, so nothing is written and the call fails with the message
    // below.
    if (state == METACH || state == BACKUP)
        rc = updatePDRForBackupExpire(rec.line, rec.lineLen, state == METACH ? "ctimech " : "updated ",
                                      offset, buf);
    if (rc == 1 && writeAll(list, buf)) return 0;
    // Saved because building and printing the message can change errno, and the caller should
    // still see the value from a failed write.
    int err = errno;
    fprintf(stderr, "wqbuhelper: failed to update PDR(b): [%s] [%s] [%s] 0x%llx %d\n",
            quoteInput(rec.line, rec.lineLen).c_str(), quoteInput(rec.path, strlen(rec.path)).c_str(),
            quoteInput(buf).c_str(), static_cast<unsigned long long>(offset), rc);
    errno = err;
    return -1;
}

// Works like updatePDRForBackup but with a fixed tag and no state to choose by. buf is the
// caller's scratch string, cleared first so that a failure message cannot show the previous line.
int updatePDRForExpire(FILE* list, const PolicyRecord& rec, UInt64 offset, std::string& buf) {
    buf.clear();
    int rc = updatePDRForBackupExpire(rec.line, rec.lineLen, "expired ", offset, buf);
    if (rc == 1 && writeAll(list, buf)) return 0;
    int err = errno;
    fprintf(stderr, "wqbuhelper: failed to update PDR(e): %s %s %s %llx\n", quoteInput(rec.line, rec.lineLen).c_str(),
            quoteInput(rec.path, strlen(rec.path)).c_str(), quoteInput(buf).c_str(),
            static_cast<unsigned long long>(offset));
    errno = err;
    return -1;
}

}  // namespace buhelper
