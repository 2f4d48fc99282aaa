// fcString, the runtime's string: one owned heap block (capacity, length,
// NUL-terminated text; no block = the empty string), deep copies, growth by
// x3/2. The output streams fcOutStream (abstract typed sink) and
// fcBufOutStream (sink over a caller's array), and the fcRC return code.
// No class here locks; an object belongs to one thread at a time.
#pragma once

#include <cstdarg>

#include "classes/basic/zbasetypes.h"

class fcOutStream;

class fcString {
public:
    // Accepted by the constructors; no operation depends on it.
    enum Policy { defaultPolicy = 0 };
    // What a reallocation does with the present text.
    enum Disposition { keep = 0, discard = 1 };

    fcString() : s_ptr(nullptr) {}
    fcString(const char* s, Policy p = defaultPolicy);
    fcString(const char* s, int len, Policy p = defaultPolicy);
    fcString(const fcString& other, Policy p = defaultPolicy);
    ~fcString();

    fcString& operator=(const fcString& other);
    fcString& operator=(const char* s);
    // Replace the text by len bytes of src; null or len <= 0 empties it
    // (an existing block is kept with length 0).
    fcString& set(const char* src, int len);

    fcString& append(const char* src, int len);
    fcString& operator+=(char c);
    fcString& operator+=(const char* s);
    fcString& operator+=(const fcString& other);
    // Each byte as two upper-case hex digits, high half first.
    fcString& hexify_append(const char* data, int len);
    // printf-style append; bytes appended, or negative on failure (text unchanged).
    int appendf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    int vappendf(const char* format, va_list ap) __attribute__((format(printf, 2, 0)));

    // Room for n more bytes after the text; write at most n there, then
    // didAppend(k) with the number written.
    char* ptrForAppending(int n);
    void didAppend(int k);
    void setCapacity(int n, Disposition d);

    // Never null: an empty text when there is no block.
    const char* c_str() const { return s_ptr ? s_ptr->text() : ""; }
    int length() const { return s_ptr ? s_ptr->b_length : 0; }
    int capacity() const { return s_ptr ? s_ptr->b_capacity : 0; }
    bool isEmpty() const { return length() == 0; }

    // Byte i, or a NUL byte outside 0..length-1.
    char& operator[](int i);
    char operator[](int i) const;
    // As operator[], but an index past the end is a reported program fault.
    char& at(int i);

    int compare(const char* s) const;
    int compare(const fcString& other) const;

    // Substring of at most n bytes from pos; empty when out of range.
    fcString operator()(int pos, int n) const;
    fcString operator()(int pos) const;

    // Next delim-separated token of the text at *cursor (*remaining bytes);
    // leaves *cursor at the delimiter that ended the token.
    fcString& fromNextToken(const char** cursor, int* remaining, char delim);
    // Prefix each escape character and each byte of specials with the
    // escape character (the first byte of escapeChar).
    fcString& escape(const fcString& specials, const fcString& escapeChar);

    // Append everything readable; 0 or the internal errno of the failure.
    // Text read before a failure stays appended.
    Errno appendFromFd(int fd);
    // "-" is standard input (not closed); a named file must be a regular
    // file (a directory gives 21, EISDIR, a FIFO or device 22, EINVAL,
    // without blocking).
    Errno appendFromFile(const char* path);

private:
    struct Buf {
        Int32 b_capacity;  // text bytes the block holds, without the NUL
        Int32 b_length;
        char* text() { return reinterpret_cast<char*>(this) + sizeof(Buf); }
        const char* text() const { return reinterpret_cast<const char*>(this) + sizeof(Buf); }
    };
    static_assert(sizeof(Buf) == 8, "block header is two int32 fields");

    void alloc_buf(int n, Disposition d);
    // alloc_buf that hands back the replaced block (null when the block
    // stayed) instead of freeing it, so that a source pointing into the old
    // text stays readable until the caller has copied from it.
    Buf* reallocKeepingOld(Int64 n, Disposition d);
    // Room for more bytes past the length by the append rule (need x3/2);
    // returns the replaced block for the caller to free.
    Buf* growFor(Int64 more);

    Buf* s_ptr;
};

bool operator==(const fcString& a, const fcString& b);
bool operator!=(const fcString& a, const fcString& b);
bool operator<(const fcString& a, const fcString& b);
bool operator<=(const fcString& a, const fcString& b);
bool operator>(const fcString& a, const fcString& b);
bool operator>=(const fcString& a, const fcString& b);
bool operator==(const fcString& a, const char* b);
bool operator!=(const fcString& a, const char* b);
bool operator<(const fcString& a, const char* b);
bool operator<=(const fcString& a, const char* b);
bool operator>(const fcString& a, const char* b);
bool operator>=(const fcString& a, const char* b);

// Insertion tags: the next integer/char (hex) or double (exponent) insertion
// is written in the other form.
struct fcHexFmtModifier {};
struct fcExpFmtModifier {};

class fcOutStream {
public:
    fcOutStream() : os_flags(0) {}
    virtual ~fcOutStream();

    virtual void write(const char* data, int len) = 0;
    virtual void wrEndOfLine() = 0;
    virtual void wrEndOfString() = 0;
    virtual int error() = 0;

    fcOutStream& operator<<(fcHexFmtModifier);
    fcOutStream& operator<<(fcExpFmtModifier);
    fcOutStream& operator<<(char c);
    fcOutStream& operator<<(unsigned char v);
    fcOutStream& operator<<(short v);
    fcOutStream& operator<<(unsigned short v);
    fcOutStream& operator<<(int v);
    fcOutStream& operator<<(unsigned int v);
    fcOutStream& operator<<(long v);
    fcOutStream& operator<<(unsigned long v);
    fcOutStream& operator<<(long long v) { return *this << static_cast<long>(v); }
    fcOutStream& operator<<(unsigned long long v) { return *this << static_cast<unsigned long>(v); }
    fcOutStream& operator<<(double v);
    fcOutStream& operator<<(const void* p);
    fcOutStream& operator<<(const char* s);

    void writeHex(const char* data, int len);
    void writeHex(const unsigned char* data, int len);
    // Printable bytes as they are, every other byte as '.'.
    void writePrintable(const char* data, int len);
    void writePrintable(const unsigned char* data, int len);

protected:
    enum { hexFlag = 0x01, expFlag = 0x02 };
    UInt8 os_flags;

private:
    bool takeHex();
};

fcOutStream& operator<<(fcOutStream& os, const fcString& s);

// Sink over a caller-owned array. One byte always stays free for the
// caller's terminating NUL; a cut write sets overflow.
class fcBufOutStream : public fcOutStream {
public:
    fcBufOutStream(char* buffer, int size);
    ~fcBufOutStream() override;

    void write(const char* data, int len) override;
    void wrEndOfLine() override;
    void wrEndOfString() override;
    int error() override;

    char* buffer;
    Int32 size;      // usable size of the array (negative counts as 0)
    Int32 position;  // bytes written so far
    Int32 overflow;  // 1 once a write was cut
};

// A return code with optional process-wide hooks (none are registered by
// default: storing a code then only stores it).
class fcRC {
public:
    typedef void (*Handler)(int rc);
    typedef const char* (*NameFunction)(int rc);

    fcRC(int rc = 0);
    fcRC& operator=(int rc);
    operator int() const { return rc_value; }
    int value() const { return rc_value; }
    // The registered name function's text for this code.
    const char* name() const;

    static void registerCallbacks(Handler handler, NameFunction nameFunction);
    static void unRegisterCallbacks();
    static const char* defaultGetRCName(int rc);

private:
    Int32 rc_value;
};

// An internal errno as a run's return code: 0, 11002 for no space, else 11001.
int Map_Errno(int e);
