// Encoded argument lists: a catalog message (set, number, printf format) and
// its arguments in one big-endian block, as the daemon sends them. The decoder
// reads a list from a socket or a memory block into 8-byte slots, one per
// conversion; formatSlots applies a format with the same conversions to the
// slots without building a va_list. The encoder is the sending side's.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>

#include "classes/basic/zbasetypes.h"

// Big-endian 32-bit words, as every number on the command connection travels.
inline void putBE32(char* p, UInt32 v) {
    p[0] = char(v >> 24);
    p[1] = char(v >> 16);
    p[2] = char(v >> 8);
    p[3] = char(v);
}

inline UInt32 getBE32(const char* p) {
    const unsigned char* u = reinterpret_cast<const unsigned char*>(p);
    return (UInt32(u[0]) << 24) | (UInt32(u[1]) << 16) | (UInt32(u[2]) << 8) | UInt32(u[3]);
}

// Where the encoder takes its arguments from, one call per item in the order
// of the format's conversions.
class ArgListSource {
public:
    virtual ~ArgListSource() = default;
    virtual Int32 nextInt() = 0;
    virtual Int64 nextLong() = 0;
    virtual double nextDouble() = 0;
    virtual UInt64 nextPointer() = 0;
    virtual const char* nextString() = 0;  // null is sent as "(null)"
};

// Arguments given as texts, each converted to the type its conversion asks
// for (numbers in C notation); missing arguments are 0 or "".
class TextArgListSource : public ArgListSource {
public:
    TextArgListSource(const char* const* texts, int count) : args(texts), n(count) {}
    Int32 nextInt() override;
    Int64 nextLong() override;
    double nextDouble() override;
    UInt64 nextPointer() override;
    const char* nextString() override;

private:
    const char* next() { return used < n ? args[used++] : ""; }
    const char* const* args;
    int n;
    int used = 0;
};

// The kinds of decoded slots.
enum ArgSlotKind : UInt8 {
    slotInt = 1,     // *, c and the integer conversions without l
    slotLong = 2,    // integer conversions with l or ll
    slotDouble = 3,  // e E f g G
    slotPointer = 4, // p
    slotString = 5,  // s S
};

class BigEndArgList {
public:
    static constexpr int kHeaderBytes = 24;

    BigEndArgList() = default;
    BigEndArgList(const BigEndArgList&) = delete;
    BigEndArgList& operator=(const BigEndArgList&) = delete;
    virtual ~BigEndArgList() = default;

    // Supplies the next `length` bytes of the list; an internal errno value.
    virtual Errno readArgList(char* buf, int length) = 0;

    // Reads one list and builds the decoded form: 0, 120 for a list that
    // breaks the format, 12 without memory, or the byte source's error.
    Errno decodeArgList();

    // Writes one list into buf and its length through length: 0, 7 when an
    // item does not fit (only what fitted is written, lengths stay 0), 120
    // for a NUL or '%' inside a conversion.
    static Errno encodeArgList(char* buf, size_t size, size_t* length, int set, int number,
                               const char* format, va_list args);
    static Errno encodeArgList(char* buf, size_t size, size_t* length, int set, int number,
                               const char* format, ArgListSource& source);

    // Applies `format` (the sent format, or a catalog text with the same
    // conversions) to the decoded slots, appending to out. 0, or 120 when a
    // conversion has no slot of its kind left.
    Errno formatSlots(const char* format, std::string* out) const;

    // Frees the format and the areas (the object's user does, after use).
    void freeAreas();

    // Header fields in host order.
    Int32 msgSet = 0;
    Int32 msgNumber = 0;
    Int32 formatLength = 0;
    Int32 argBytes = 0;
    Int32 stringBytes = 0;
    Int32 replyLimit = 0;

    char* format = nullptr;      // formatLength bytes, NUL-terminated
    char* argArea = nullptr;     // 2 x argBytes bytes of 8-byte slots
    char* stringArea = nullptr;  // stringBytes bytes of string texts
    UInt8* slotKinds = nullptr;  // the kind of each filled slot
    int slotCount = 0;           // slots filled
    int slotLimit = 0;           // slots allocated

private:
    Errno readItem(ArgSlotKind kind, int bytes, int* stringUsed);
};

// A list read from a connected socket.
class BigEndArgListFromSock : public BigEndArgList {
public:
    explicit BigEndArgListFromSock(int fd) : sock(fd) {}
    Errno readArgList(char* buf, int length) override;
    // Receives until length bytes arrived, the peer closed or a receive failed
    // (EINTR retried); the count, and the last receive's error through rc.
    static int readSock(int fd, char* buf, int length, Errno* rc);

private:
    int sock;
};

// A list read from a memory block.
class BigEndArgListFromBuffer : public BigEndArgList {
public:
    BigEndArgListFromBuffer(const char* base, int size) : block(base), blockSize(size) {}
    Errno readArgList(char* buf, int length) override;

private:
    const char* block;
    int blockSize;
    int cursor = 0;
};
