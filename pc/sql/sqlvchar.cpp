// CHAR and VARCHAR values. Up to 83 bytes live in the inline area; a longer
// VARCHAR takes a heap array sized half again the need (up to the declared
// length) and keeps it between stores, so rewriting a value row after row
// stops allocating after warm-up. A store that cuts non-blank bytes keeps
// the cut text and answers 1. Source texts may lie in the value's own
// buffer: an outgrown array is freed only after the new text is written.
#include "pc/sql/sqlvchar.h"

#include <cstring>

#include "pc/fc/fcalloc.h"
#include "pc/fc/fcstring.h"
#include "pc/fc/fcunicode.h"

namespace {

// Source place of the allocations made here.
const char* const kPlace = "pc/sql/sqlvchar";

// Frees an outgrown heap array when the store that replaced it is done.
struct DeferredFree {
    char* block = nullptr;
    ~DeferredFree() { delete[] block; }
};

// 1 unless every byte of text[0 .. len) is a blank.
int hasNonBlank(const char* text, int len) {
    for (int i = 0; i < len; i++)
        if (text[i] != ' ') return 1;
    return 0;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

int nonNegative(const char* text, int len) { return text && len > 0 ? len : 0; }

}  // namespace

sqlCharValue::sqlCharValue(sqlQueryRep* q, int length, SQL::StringForm form, int initial)
    : sqlValueBase(q, CharType, CharClass), c_length(length < 0 ? 0 : length), c_capacity(0),
      c_form(form == SQL::FormChar ? SQL::FormChar : SQL::FormVarChar), c_data(c_inline),
      c_curLength(0) {
    if (c_form == SQL::FormChar) {
        adjustBuffer(c_length, false);
        // Blanks from the start, so that a fresh CHAR reads as its empty text.
        memset(c_data, ' ', size_t(c_length));
        c_curLength = c_length;
    } else {
        adjustBuffer(initial < 0 ? (c_length < DefaultVarCharBuffer ? c_length
                                                                    : DefaultVarCharBuffer)
                                 : initial,
                     false);
    }
}

sqlCharValue::~sqlCharValue() {
    if (c_data != c_inline) delete[] c_data;
}

char* sqlCharValue::adjustBuffer(int needed, bool grow) {
    char* previous = c_data != c_inline ? c_data : nullptr;
    if (needed <= InlineMax) {
        c_data = c_inline;
        c_capacity = c_length < InlineMax ? c_length : InlineMax;
        return previous;
    }
    Int64 capacity = grow ? (3 * Int64(needed) + 1) / 2 : needed;
    if (capacity > c_length) capacity = c_length;
    c_data = new (kPlace, __LINE__, 0u) char[size_t(capacity) + 1];
    c_capacity = Int32(capacity);
    return previous;
}

void sqlCharValue::finishStore(int k) {
    if (c_form == SQL::FormChar) {
        if (k < c_length) memset(c_data + k, ' ', size_t(c_length - k));
        c_curLength = c_length;
    } else {
        c_curLength = k;
    }
    isNull = 0;
}

// ---- type properties ----

void sqlCharValue::describeType(fcOutStream& os) const {
    os << (c_form == SQL::FormChar ? "CHAR(" : "VARCHAR(") << int(c_length) << ")";
}

SQL::DataType sqlCharValue::getDataType() const {
    return c_form == SQL::FormChar ? SQL::DT_CHAR : SQL::DT_VARCHAR;
}
int sqlCharValue::getPrecision() const { return c_length; }
int sqlCharValue::getCharWidth() const { return c_length; }
int sqlCharValue::getBinaryLength() const { return c_curLength; }
int sqlCharValue::getCharLength() const { return c_curLength; }
const char* sqlCharValue::getCharPtr() const { return c_data; }
SQL::StringForm sqlCharValue::getForm() const { return SQL::StringForm(c_form); }

void sqlCharValue::nullify() {
    finishStore(0);
    isNull = 1;
}

// ---- stores ----

int sqlCharValue::fromChar(const char* text, int len) {
    len = nonNegative(text, len);
    int cut = len > c_length && hasNonBlank(text + c_length, len - c_length);
    int k = len < c_length ? len : c_length;
    DeferredFree outgrown;
    if (c_capacity < k) outgrown.block = adjustBuffer(k, true);
    if (k > 0) memmove(c_data, text, size_t(k));
    finishStore(k);
    return cut;
}

int sqlCharValue::setChar(const char* text, int len) { return fromChar(text, len); }

int sqlCharValue::fromConcat(const char* a, int la, const char* b, int lb) {
    la = nonNegative(a, la);
    lb = nonNegative(b, lb);
    // A part inside the unchanged buffer could be overwritten by the other
    // before it is copied; such a store goes through one joined copy.
    const char* end = c_data + c_capacity + 1;
    bool aliased = (la && a < end && a + la > c_data) || (lb && b < end && b + lb > c_data);
    Int64 joined = Int64(la) + lb;
    int target = joined < c_length ? int(joined) : c_length;
    if (aliased && c_capacity >= target) {
        fcString copy(a, la);
        copy.append(b, lb);
        return fromChar(copy.c_str(), copy.length());
    }
    DeferredFree outgrown;
    if (c_capacity < target) outgrown.block = adjustBuffer(target, true);
    int c = c_capacity;
    int cut, stored;
    if (la > c) {
        memcpy(c_data, a, size_t(c));
        cut = hasNonBlank(a + c, la - c) || hasNonBlank(b, lb);
        stored = c;
    } else {
        int fit = lb < c - la ? lb : c - la;
        if (la) memcpy(c_data, a, size_t(la));
        if (fit) memcpy(c_data + la, b, size_t(fit));
        cut = hasNonBlank(b + fit, lb - fit);
        stored = la + fit;
    }
    finishStore(stored);
    return cut;
}

int sqlCharValue::fromFold(const char* text, int len, SQL::FoldOp op) {
    len = nonNegative(text, len);
    // Short texts fold in stack arrays: UPPER and LOWER run per file.
    constexpr int kStackUnits = 256;
    if (len <= kStackUnits) {
        unsigned short units[kStackUnits];
        const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
        int n = len ? fcUnicodeStr::fromUTF8(p, p + len, units, units + kStackUnits) : 0;
        fcUnicodeStr folded(int(sizeof units), units, n);
        if (op == SQL::FoldUpper) folded.upper();
        else folded.lower();
        unsigned char bytes[4 * kStackUnits + 1];
        int k = folded.toUTF8(bytes, int(sizeof bytes), fcUnicodeStr::strictConversion);
        return fromChar(reinterpret_cast<const char*>(bytes), k);
    }
    fcUnicodeStr folded(text, len);
    if (op == SQL::FoldUpper) folded.upper();
    else folded.lower();
    fcString utf8;
    folded.toStr(utf8);
    return fromChar(utf8.c_str(), utf8.length());
}

int sqlCharValue::fromHex(const char* digits, int len) {
    len = nonNegative(digits, len);
    for (int i = 0; i < len; i++)
        if (hexDigit(digits[i]) < 0) return -1;
    int bytes = int((Int64(len) + 1) / 2);
    DeferredFree outgrown;
    if (bytes > c_capacity && c_capacity < c_length) outgrown.block = adjustBuffer(bytes, true);
    int lost = bytes > c_capacity;
    int stored = lost ? c_capacity : bytes;
    // Byte i reads digits 2i and 2i + 1, never behind what was written, so
    // the digits may even be this value's own text.
    for (int i = 0; i < stored; i++) {
        int high = hexDigit(digits[2 * i]);
        int low = 2 * i + 1 < len ? hexDigit(digits[2 * i + 1]) : 0;
        c_data[i] = char(high << 4 | low);
    }
    finishStore(stored);
    return lost;
}

int sqlCharValue::isAssignableFrom(const sqlValueBase*) const { return 1; }

int sqlCharValue::assign(const sqlValueBase* other) {
    if (other->isChar()) return fromChar(other->getCharPtr(), other->getCharLength());
    int width = other->getCharWidth();
    DeferredFree outgrown;
    if (c_capacity < width && c_capacity < c_length) outgrown.block = adjustBuffer(width, false);
    // The stream keeps one byte free: capacity + 1 bytes hold capacity text bytes.
    fcBufOutStream os(c_data, c_capacity + 1);
    other->toChar(os);
    finishStore(os.position);
    return os.overflow ? 1 : 0;
}

// ---- text forms ----

void sqlCharValue::toChar(fcOutStream& os) const { os.write(c_data, c_curLength); }
void sqlCharValue::toHex(fcOutStream& os) const { os.writeHex(c_data, c_curLength); }

// ---- comparison and type algebra ----

int sqlCharValue::compare(const sqlValueBase* other) const {
    if (!other->isChar()) return -1;
    const unsigned char* a = reinterpret_cast<const unsigned char*>(c_data);
    const unsigned char* b = reinterpret_cast<const unsigned char*>(other->getCharPtr());
    int la = c_curLength, lb = other->getCharLength();
    int common = la < lb ? la : lb;
    if (common > 0) {
        int c = memcmp(a, b, size_t(common));
        if (c) return c < 0 ? -1 : 1;
    }
    if (la == lb) return 0;
    if (c_form == SQL::FormVarChar && other->getForm() == SQL::FormVarChar) return la < lb ? -1 : 1;
    // With a CHAR involved the shorter text counts as padded with blanks.
    const unsigned char* longer = la > lb ? a : b;
    int longerSign = la > lb ? 1 : -1;
    for (int i = common; i < (la > lb ? la : lb); i++)
        if (longer[i] != ' ') return longer[i] > ' ' ? longerSign : -longerSign;
    return 0;
}

sqlValueBase* sqlCharValue::cloneType() const {
    return new (kPlace, __LINE__, 0u) sqlCharValue(query, c_length, getForm(), -1);
}

sqlValueBase* sqlCharValue::unionType(const sqlValueBase* other) const {
    if (!other->isChar()) return nullptr;
    int length = other->getPrecision() > c_length ? other->getPrecision() : c_length;
    int form = other->getForm() > c_form ? other->getForm() : c_form;
    return new (kPlace, __LINE__, 0u) sqlCharValue(query, length, SQL::StringForm(form), -1);
}
