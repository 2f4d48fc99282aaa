// Small text transformations at the edges of the system: the Encoder
// interface and PercyEncoder (percent-escaping of file names handed to
// external list and pool programs), percent coding of C buffers, and the
// key/value format directives (KVproto) with their Appender and the name
// Matcher used when extended attributes are listed as text.
// Nothing here locks; strit's result is one process-wide buffer.
#pragma once

#include "pc/fc/fcstring.h"

// The identity encoder; subclasses escape.
class Encoder {
public:
    // out := the encoded text (valid while buffer is unchanged); returns 0.
    virtual int encode(const char*& out, fcString& buffer, const char* text);
    virtual ~Encoder();
};

// Percent-style escaping with a chosen escape character: every reserved byte
// becomes the escape character and two upper-case hex digits.
class PercyEncoder : public Encoder {
public:
    // escapes: first character the escape character (default '%'), every
    // further character unreserved. Letters, digits and "-._~" start unreserved.
    explicit PercyEncoder(const char* escapes);
    void set_reserved(unsigned char first, unsigned char last, bool reserved);
    // The escape character is escaped whatever its flag says, so that the
    // output can always be decoded.
    int encode(const char*& out, fcString& buffer, const char* text) override;

    bool isReserved(unsigned char c) const { return reservedFlags[c]; }
    char escapeChar() const { return escape; }

private:
    bool reservedFlags[256];
    char escape;
};

// Copies text to out, writing each byte of the set as '%' and two upper-case
// hex digits: ":%\n" when all is 0, else tab, newline, blank and all ASCII
// punctuation. 0 when the output and its NUL fit in size bytes; otherwise -1,
// and out (when size > 0) holds the whole escapes that fit, NUL-terminated.
int percentEncode(char* out, const char* text, int size, unsigned all);
// In place: "%HH" (either case) becomes that byte, anything else is kept.
// 0, or -1 for a null s.
int percentDecode(char* s);

// One key/value format directive, e.g. "key^n=" or "'hexvalue'|".
struct KVproto {
    char kind = 0;          // 'k' key, 'v' value, 0 neither
    bool hex = false;       // bytes as upper-case hexadecimal
    char separator = ' ';   // after each item (0 for none)
    char escape = '^';      // escape character of text mode
    char newline = '\n';    // the byte written as escape + 'n'
    char quote = 0;         // before and after each item (0 for none)
    char special = ' ';     // the quote if any, else the separator

    // Reads one directive; 0 or -1, rest after it (or where reading stopped).
    int parse(const char* directive, const char*& rest);
};

// Appends one item (a name or a value) in the form of its directive.
class Appender : public KVproto {
public:
    virtual void operator()(fcString& out, const char* data, unsigned len);
    virtual ~Appender();
};

// A shell pattern; a null pattern matches every name.
class Matcher {
public:
    explicit Matcher(const char* pattern) : pattern(pattern) {}
    virtual bool operator()(const char* name);
    virtual ~Matcher();

    const char* pattern;
};

// c as a one-character string in a static buffer, overwritten by each call.
const char* strit(int c);
