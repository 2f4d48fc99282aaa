// fcString, the output streams and fcRC. Growing operations go through
// alloc_buf (the keep rule: a larger block is given up only when it exceeds
// the need by more than 12345 bytes and by half). appendf is on the per-file
// path: it formats once into 182 spare bytes and only longer texts format
// twice. A source may point into the string's own text (s += s, appendf of
// s.c_str()): the old block is freed only after the copy.
#include "pc/fc/fcstring.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "classes/basic/loghooks.h"
#include "classes/basic/vorqerrno.h"
#include "platform/regularfile.h"
#include "pc/fc/fcalloc.h"

namespace {

const char kPlace[] = "pc/fc/fcstring";
// Fixed numbers handed over with kPlace to the allocator and the assertion log, so they do not
// move when the code does.
constexpr int kAllocLine = 616;
constexpr int kEscapeLine = 558;
constexpr int kDidAppendLine = 797;
constexpr int kAtLine = 805;

// Spare room the formatted append tries first: 182 characters and the NUL.
constexpr int kFormatSpare = 182;

// What operator[] hands out for an index outside the text. Reset on every
// use, so a caller that writes through it cannot change what others read.
char nulByte = 0;

// A C-string length as an fcString length; a text past the block's range
// cannot be stored and counts as exhaustion.
int textLength(const char* s) {
    size_t n = strlen(s);
    if (n > size_t(INT32_MAX)) fcAllocExhausted(kPlace, kAllocLine, UINT_MAX);
    return int(n);
}

// A capacity the block can have: the header, the text and the NUL must fit
// the allocator's unsigned size.
int checkedCapacity(Int64 n) {
    if (n > Int64(INT32_MAX)) fcAllocExhausted(kPlace, kAllocLine, UINT_MAX);
    return int(n);
}

}  // namespace

// A null text allocates nothing. s_ptr stays null until something is stored, so the other methods
// have to cope with a string that has no block.
fcString::fcString(const char* s, Policy) : s_ptr(nullptr) {
    if (s) set(s, textLength(s));
}

fcString::fcString(const char* s, int len, Policy) : s_ptr(nullptr) { set(s, len); }

fcString::fcString(const fcString& other, Policy) : s_ptr(nullptr) {
    set(other.c_str(), other.length());
}

fcString::~fcString() { fcFree(s_ptr); }

fcString& fcString::operator=(const fcString& other) {
    if (this != &other) set(other.c_str(), other.length());
    return *this;
}

fcString& fcString::operator=(const char* s) { return set(s, s ? textLength(s) : 0); }

// Makes room for n characters and returns the replaced block, which the caller must free once
// nothing reads from it. Null means there is nothing to free: either the block was kept or there
// was none. With keep, a smaller new block cuts the text to n; with discard the new text is empty.
fcString::Buf* fcString::reallocKeepingOld(Int64 n64, Disposition d) {
    int n = checkedCapacity(n64 < 0 ? 0 : n64);
    if (s_ptr && s_ptr->b_capacity >= n) {
        Int64 cap = s_ptr->b_capacity;
        // Either test keeps the block. For n = 10000 a capacity up to 22345 stays, through the
        // first; for n = 30000 the second allows up to 45000.
        if (cap <= Int64(n) + 12345 || cap <= Int64(n) * 3 / 2) return nullptr;
    }
    Buf* fresh = static_cast<Buf*>(
        fcAlloc(kPlace, kAllocLine, unsigned(n) + unsigned(sizeof(Buf)) + 1, fcAllocFatal));
    fresh->b_capacity = n;
    int newLength = 0;
    if (d == keep && s_ptr) {
        newLength = s_ptr->b_length < n ? s_ptr->b_length : n;
        memcpy(fresh->text(), s_ptr->text(), size_t(newLength));
    }
    fresh->b_length = newLength;
    fresh->text()[newLength] = '\0';
    Buf* old = s_ptr;
    s_ptr = fresh;
    return old;
}

void fcString::alloc_buf(int n, Disposition d) { fcFree(reallocKeepingOld(n, d)); }

// Ensures room for more characters after the text and returns the old block under the same rule as
// reallocKeepingOld. Growth takes half as much again: a full string of 100 that needs one more
// asks for 101 * 3 / 2 = 151, so repeated small appends seldom copy. The target is capped at
// INT32_MAX, but a need beyond that counts as exhaustion.
fcString::Buf* fcString::growFor(Int64 more) {
    Int64 need = Int64(length()) + more;
    if (need <= capacity() && s_ptr) return nullptr;
    checkedCapacity(need);
    Int64 target = need * 3 / 2;
    if (target > INT32_MAX) target = INT32_MAX;
    return reallocKeepingOld(target, keep);
}

// Replaces the text. A null or empty source empties the string but keeps its block for reuse, and
// a larger block is never given up here. New blocks are sized exactly, without the spare that
// growFor adds.
fcString& fcString::set(const char* src, int len) {
    if (!src || len <= 0) {
        if (s_ptr) {
            s_ptr->b_length = 0;
            s_ptr->text()[0] = '\0';
        }
        return *this;
    }
    if (capacity() < len) {
        // src may lie inside the old text, so that block has to outlive the copy. The discard mode
        // saves copying text that is about to be overwritten.
        Buf* old = reallocKeepingOld(len, discard);
        memcpy(s_ptr->text(), src, size_t(len));
        fcFree(old);
    } else {
        // memmove, because src may overlap the destination when a string is set to a part of
        // itself.
        memmove(s_ptr->text(), src, size_t(len));
    }
    s_ptr->b_length = len;
    s_ptr->text()[len] = '\0';
    return *this;
}

fcString& fcString::append(const char* src, int len) {
    if (!src || len <= 0) return *this;
    Buf* old = growFor(len);
    // Taken after growFor, which may have moved the text to another block.
    char* end = s_ptr->text() + s_ptr->b_length;
    memmove(end, src, size_t(len));
    s_ptr->b_length += len;
    end[len] = '\0';
    fcFree(old);
    return *this;
}

fcString& fcString::operator+=(char c) { return append(&c, 1); }

fcString& fcString::operator+=(const char* s) {
    if (s) append(s, textLength(s));
    return *this;
}

fcString& fcString::operator+=(const fcString& other) {
    return append(other.c_str(), other.length());
}

// Appends two upper-case digits per byte, so 0x3F adds 3F. data may point into this string:
// writing starts behind the old text, and a replaced block is freed only after the loop.
fcString& fcString::hexify_append(const char* data, int len) {
    static const char digits[] = "0123456789ABCDEF";
    if (!data || len <= 0) return *this;
    Buf* old = growFor(Int64(len) * 2);
    char* out = s_ptr->text() + s_ptr->b_length;
    for (int i = 0; i < len; i++) {
        unsigned char b = static_cast<unsigned char>(data[i]);
        out[2 * i] = digits[b >> 4];
        out[2 * i + 1] = digits[b & 0x0F];
    }
    s_ptr->b_length += 2 * len;
    s_ptr->text()[s_ptr->b_length] = '\0';
    fcFree(old);
    return *this;
}

int fcString::appendf(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    int r = vappendf(format, ap);
    va_end(ap);
    return r;
}

// Returns the number of characters appended, or -1 with the text unchanged. The first pass writes
// into the spare room and also measures: a result of 182 or less is final, while 500, say, means
// the output was cut and is formatted again into a block with room for 500.
int fcString::vappendf(const char* format, va_list ap) {
    if (!format) {
        errno = EINVAL;
        return -1;
    }
    // Blocks replaced here are freed only at the end: an argument may point
    // into the old text.
    Buf* old1 = nullptr;
    Buf* old2 = nullptr;
    if (!s_ptr)
        old1 = reallocKeepingOld(kFormatSpare, keep);
    else if (s_ptr->b_capacity - s_ptr->b_length < kFormatSpare)
        old1 = reallocKeepingOld(Int64(s_ptr->b_length) + kFormatSpare, keep);
    const int len = s_ptr->b_length;

    // The first pass uses up its argument list, so it works on a copy and leaves ap for the
    // second.
    va_list first;
    va_copy(first, ap);
    int r = vsnprintf(s_ptr->text() + len, kFormatSpare + 1, format, first);
    va_end(first);
    if (r >= 0 && r <= kFormatSpare) {
        didAppend(r);
    } else if (r >= 0) {
        // b_length has not moved yet, so only the text before this call is carried over and the
        // cut output is dropped.
        old2 = reallocKeepingOld(Int64(len) + r, keep);
        int r2 = vsnprintf(s_ptr->text() + len, size_t(r) + 1, format, ap);
        // The arguments gave a longer text than was measured, so the output was cut again. That
        // counts as a failure rather than appending part of it.
        if (r2 > r) {
            errno = VORQToSystemErrnoFull(7);
            r = -1;
        } else {
            r = r2;
            if (r2 >= 0) didAppend(r2);
        }
    }
    // A failed pass may have overwritten the terminator: the text stays as it was.
    if (r < 0) s_ptr->text()[len] = '\0';
    fcFree(old1);
    fcFree(old2);
    return r;
}

// Gives direct access to the end of the text. The caller writes at most n bytes there and then
// reports the number through didAppend; until then the length does not change. If the block has to
// grow, the old one is freed before this returns, so earlier pointers into the text are no longer
// valid. Without a block, and with n not positive, the result is the shared NUL byte, which is not
// for writing text.
char* fcString::ptrForAppending(int n) {
    if (n > 0 && Int64(capacity()) < Int64(length()) + n) {
        alloc_buf(checkedCapacity(Int64(length()) + n), keep);
    }
    if (!s_ptr) {
        nulByte = '\0';
        return &nulByte;
    }
    return s_ptr->text() + s_ptr->b_length;
}

// Takes over k bytes already written behind the text and restores the terminator. The length is
// clamped to the capacity, so a capacity of 100 with 95 in use accepts at most 5.
void fcString::didAppend(int k) {
    if (k < 0) return;
    Int64 newlen = Int64(length()) + k;
    Int64 cap = capacity();
    if (newlen > cap) {
        if (AssertFlagsP[1])
            logAssertFailed(2, kPlace, kDidAppendLine, int(newlen), int(cap), 0, nullptr,
                            "newlen <= s_ptr->b_capacity");
        // Unchecked, the length would run past the block; only bytes inside
        // it can have been written.
        newlen = cap;
    }
    if (!s_ptr) return;
    s_ptr->b_length = int(newlen);
    s_ptr->text()[newlen] = '\0';
}

void fcString::setCapacity(int n, Disposition d) { alloc_buf(n, d); }

char& fcString::operator[](int i) {
    if (i >= 0 && i < length()) return s_ptr->text()[i];
    nulByte = '\0';
    return nulByte;
}

char fcString::operator[](int i) const {
    if (i >= 0 && i < length()) return s_ptr->text()[i];
    return '\0';
}

char& fcString::at(int i) {
    if (i >= length())
        logAssertFailed(2, kPlace, kAtLine, i, length(), 0, nullptr, "index < length()");
    return (*this)[i];
}

// Stops at the first NUL, so bytes stored behind an embedded NUL do not take part in comparisons
// or in the operators built on them.
int fcString::compare(const char* s) const { return strcmp(c_str(), s ? s : ""); }

int fcString::compare(const fcString& other) const { return strcmp(c_str(), other.c_str()); }

fcString fcString::operator()(int pos, int n) const {
    int len = length();
    if (len == 0 || pos < 0 || pos >= len || n <= 0) return fcString();
    // Compares with len - pos rather than adding pos + n, which could overflow for a large n. With
    // length 5, pos 3 and n 10 the result has 2 characters.
    int take = n < len - pos ? n : len - pos;
    return fcString(s_ptr->text() + pos, take);
}

fcString fcString::operator()(int pos) const { return (*this)(pos, length() - pos); }

// Stores the next token and moves the caller's cursor and count past it. Runs of delimiters are
// skipped, so there are no empty tokens; an empty result means the input is used up. For ",,ab,c"
// with count 6 the token is "ab", and the cursor stops on the comma before c with 2 left.
fcString& fcString::fromNextToken(const char** cursor, int* remaining, char delim) {
    if (!cursor || !*cursor || !remaining || *remaining <= 0) return set(nullptr, 0);
    const char* p = *cursor;
    int left = *remaining;
    while (*p == delim) {
        p++;
        left--;
        if (left == 0) {
            *cursor = p;
            *remaining = 0;
            return set(nullptr, 0);
        }
    }
    const char* start = p;
    // The first character is known not to be a delimiter, so it is taken without a test; *p is
    // read only while characters are left.
    do {
        p++;
        left--;
    } while (left > 0 && *p != delim);
    *cursor = p;
    *remaining = left;
    return set(start, int(p - start));
}

// Puts the escape character before each special character and before each escape character in the
// text, so the original can be recovered: with % special and ! as escape, a%b!c becomes a!%b!!c.
// Only the first character of escapeChar counts.
fcString& fcString::escape(const fcString& specials, const fcString& escapeChar) {
    const int len = length();
    if (len == 0) return *this;
    const char e = escapeChar[0];
    const char* sp = specials.c_str();
    const size_t spLen = size_t(specials.length());
    const char* text = s_ptr->text();
    auto isSpecial = [&](char b) { return spLen > 0 && memchr(sp, b, spLen) != nullptr; };

    if (e != '\0') {
        bool needed = false;
        // Looks first, so that a text with nothing to escape costs no allocation.
        for (int i = 0; i < len && !needed; i++) needed = text[i] == e || isSpecial(text[i]);
        if (!needed) return *this;
    }
    // The worst case doubles each character. In 64 bits because the longest text, 2147483647,
    // gives 4294967296, one more than the allocator's unsigned size can hold.
    Int64 workSize = Int64(len) * 2 + 2;
    if (workSize > Int64(UINT_MAX)) fcAllocExhausted(kPlace, kEscapeLine, UINT_MAX);
    char* work = static_cast<char*>(fcAlloc(kPlace, kEscapeLine, unsigned(workSize), fcAllocFatal));
    Int64 out = 0;
    for (int i = 0; i < len; i++) {
        char b = text[i];
        if (b == e || isSpecial(b)) work[out++] = e;
        work[out++] = b;
    }
    set(work, checkedCapacity(out));
    fcFree(work);
    return *this;
}

// Reads until end of input and leaves fd open. On a read error the chunks already appended stay in
// the string, so a caller that wants all or nothing must restore the old length itself.
Errno fcString::appendFromFd(int fd) {
    // Through append rather than straight into the block: its x3/2 growth
    // keeps reading a large file linear.
    char chunk[4096];
    for (;;) {
        ssize_t got = read(fd, chunk, sizeof chunk);
        if (got > 0) {
            append(chunk, int(got));
            continue;
        }
        if (got == 0) return 0;
        return cxiErrno();
    }
}

// Takes "-" as standard input, which is left open; a descriptor opened here is closed whether or
// not the read succeeded.
Errno fcString::appendFromFile(const char* path) {
    if (!path) return 22;  // EINVAL
    if (strcmp(path, "-") == 0) return appendFromFd(STDIN_FILENO);
    // A named file only: a FIFO must not block the open, and a device would
    // never end (standard input is the stream this reads).
    int fd = standinfile::openRegular(path, O_RDONLY);
    if (fd < 0 && standinfile::refusedAsNotRegular(path, errno)) {
        struct stat st;
        return stat(path, &st) == 0 && S_ISDIR(st.st_mode) ? 21 : 22;  // EISDIR, EINVAL
    }
    if (fd < 0) return cxiErrno();
    Errno rc = appendFromFd(fd);
    close(fd);
    return rc;
}

bool operator==(const fcString& a, const fcString& b) { return a.compare(b) == 0; }
bool operator!=(const fcString& a, const fcString& b) { return a.compare(b) != 0; }
bool operator<(const fcString& a, const fcString& b) { return a.compare(b) < 0; }
bool operator<=(const fcString& a, const fcString& b) { return a.compare(b) <= 0; }
bool operator>(const fcString& a, const fcString& b) { return a.compare(b) > 0; }
bool operator>=(const fcString& a, const fcString& b) { return a.compare(b) >= 0; }
bool operator==(const fcString& a, const char* b) { return a.compare(b) == 0; }
bool operator!=(const fcString& a, const char* b) { return a.compare(b) != 0; }
bool operator<(const fcString& a, const char* b) { return a.compare(b) < 0; }
bool operator<=(const fcString& a, const char* b) { return a.compare(b) <= 0; }
bool operator>(const fcString& a, const char* b) { return a.compare(b) > 0; }
bool operator>=(const fcString& a, const char* b) { return a.compare(b) >= 0; }

// ---- fcOutStream ----

fcOutStream::~fcOutStream() = default;

// Reads and clears the flag, so hex applies to one insertion only. Characters and integers use it
// up; strings, doubles and pointers leave it set for a later one.
bool fcOutStream::takeHex() {
    bool hex = (os_flags & hexFlag) != 0;
    os_flags &= UInt8(~hexFlag);
    return hex;
}

fcOutStream& fcOutStream::operator<<(fcHexFmtModifier) {
    os_flags |= hexFlag;
    return *this;
}

fcOutStream& fcOutStream::operator<<(fcExpFmtModifier) {
    os_flags |= expFlag;
    return *this;
}

fcOutStream& fcOutStream::operator<<(char c) {
    if (takeHex())
        writeHex(&c, 1);
    else
        write(&c, 1);
    return *this;
}

// The value is widened to int or long long before formatting, and hex shows the widened bits: a
// short of -1 prints as FFFFFFFF, not FFFF.
#define FC_INSERT_INT(type, bufSize, normalFmt, hexFmt, cast)            \
    fcOutStream& fcOutStream::operator<<(type v) {                       \
        char buf[bufSize];                                               \
        bool hex = takeHex();                                            \
        int n = hex ? snprintf(buf, sizeof buf, hexFmt, (unsigned cast)v) \
                    : snprintf(buf, sizeof buf, normalFmt, (cast)v);     \
        write(buf, n);                                                   \
        return *this;                                                    \
    }

FC_INSERT_INT(unsigned char, 16, "%u", "%X", int)
FC_INSERT_INT(short, 16, "%d", "%X", int)
FC_INSERT_INT(unsigned short, 16, "%u", "%X", int)
FC_INSERT_INT(int, 16, "%d", "%X", int)
FC_INSERT_INT(unsigned int, 16, "%u", "%X", int)
FC_INSERT_INT(long, 32, "%lld", "%llX", long long)
FC_INSERT_INT(unsigned long, 32, "%llu", "%llX", long long)
#undef FC_INSERT_INT

fcOutStream& fcOutStream::operator<<(double v) {
    // Large enough for the fixed form of any finite double (309 digits, the
    // point and 6 decimals), so nothing is ever cut.
    char buf[352];
    // Like hex, the exponent form lasts for one insertion, but only a double uses it up. 1.5
    // prints as 1.500000E+00 with it and as 1.500000 without.
    bool exponent = (os_flags & expFlag) != 0;
    os_flags &= UInt8(~expFlag);
    int n = snprintf(buf, sizeof buf, exponent ? "%.*E" : "%.*f", 6, v);
    if (n > int(sizeof buf) - 1) n = int(sizeof buf) - 1;
    write(buf, n);
    return *this;
}

fcOutStream& fcOutStream::operator<<(const void* p) {
    char buf[64];
    int n = snprintf(buf, sizeof buf, "%p", p);
    write(buf, n);
    return *this;
}

fcOutStream& fcOutStream::operator<<(const char* s) {
    if (s) write(s, textLength(s));
    return *this;
}

void fcOutStream::writeHex(const char* data, int len) {
    writeHex(reinterpret_cast<const unsigned char*>(data), len);
}

void fcOutStream::writeHex(const unsigned char* data, int len) {
    static const char digits[] = "0123456789ABCDEF";
    if (!data) return;
    for (int i = 0; i < len; i++) {
        char pair[2] = {digits[data[i] >> 4], digits[data[i] & 0x0F]};
        write(pair, 2);
    }
}

void fcOutStream::writePrintable(const char* data, int len) {
    writePrintable(reinterpret_cast<const unsigned char*>(data), len);
}

// Replaces what isprint rejects with a dot, and gathers output in chunks of 256 to save calls of
// write. The bytes must be unsigned here, since isprint is undefined for negative values other
// than EOF.
void fcOutStream::writePrintable(const unsigned char* data, int len) {
    if (!data) return;
    char chunk[256];
    int used = 0;
    for (int i = 0; i < len; i++) {
        chunk[used++] = isprint(data[i]) ? char(data[i]) : '.';
        if (used == int(sizeof chunk)) {
            write(chunk, used);
            used = 0;
        }
    }
    if (used > 0) write(chunk, used);
}

fcOutStream& operator<<(fcOutStream& os, const fcString& s) { return os << s.c_str(); }

// ---- fcBufOutStream ----

fcBufOutStream::fcBufOutStream(char* buf, int sz)
    : buffer(buf), size(buf && sz > 0 ? sz : 0), position(0), overflow(0) {
    // The last byte is set aside for this NUL and write never reaches it, so the buffer has a
    // terminator even when the text fills it.
    if (size > 0) buffer[size - 1] = '\0';
}

fcBufOutStream::~fcBufOutStream() = default;

// Stores what fits and records the loss in overflow instead of failing. With size 8 and position 5
// there is room for 2, so writing 4 bytes stores 2. A stream without a buffer has size 0, and its
// negative room is raised to 0.
void fcBufOutStream::write(const char* data, int len) {
    if (len <= 0 || !data) return;
    int room = size - 1 - position;
    if (room < 0) room = 0;
    if (len > room) {
        len = room;
        overflow = 1;
    }
    if (len > 0) memcpy(buffer + position, data, size_t(len));
    position += len;
}

void fcBufOutStream::wrEndOfLine() { write("\n", 1); }

// Before this call the bytes between the text and the reserved last byte are whatever the buffer
// held. The NUL counts as written, so later output lands behind it.
void fcBufOutStream::wrEndOfString() {
    const char nul = '\0';
    write(&nul, 1);
}

int fcBufOutStream::error() { return -1; }

// ---- fcRC ----

namespace {
// Shared by all fcRC values and changed without a lock. rcNameFunction is never null, as
// registration puts the default in place of a null one; name relies on that.
fcRC::Handler rcHandler = nullptr;
fcRC::NameFunction rcNameFunction = &fcRC::defaultGetRCName;
}  // namespace

// The handler sees each code set by construction from an int or by assignment, including 0, so it
// has to tell success from failure itself.
fcRC::fcRC(int rc) : rc_value(rc) {
    if (rcHandler) rcHandler(rc);
}

fcRC& fcRC::operator=(int rc) {
    rc_value = rc;
    if (rcHandler) rcHandler(rc);
    return *this;
}

const char* fcRC::name() const {
    const char* n = rcNameFunction(rc_value);
    return n ? n : "";
}

void fcRC::registerCallbacks(Handler handler, NameFunction nameFunction) {
    rcHandler = handler;
    rcNameFunction = nameFunction ? nameFunction : &fcRC::defaultGetRCName;
}

void fcRC::unRegisterCallbacks() {
    rcHandler = nullptr;
    rcNameFunction = &fcRC::defaultGetRCName;
}

const char* fcRC::defaultGetRCName(int) { return ""; }

// Folds system error numbers into two codes and keeps 0 as success: 28 gives 11002, while 5 gives
// 11001.
int Map_Errno(int e) {
    if (e == 0) return 0;
    return e == 28 ? 11002 : 11001;  // 28: no space left
}
