// Free text functions. Inputs are command lines, configuration lines and
// command output; nothing here is on a hot path.
#include "admin/vqutils/vqtext.h"

#include <sys/statvfs.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "admin/vqutils/vqerrorservice.h"

namespace vqpct {

// The result is built apart and assigned last, so out may be the same string as text. '%' is
// escaped only when chars contains it, which percentDecode needs to restore the text: with ":%",
// "a:b" becomes "a%3Ab".
void percentEncode(std::string& out, const std::string& text, const std::string& chars) {
    static const char hex[] = "0123456789ABCDEF";
    std::string result;
    result.reserve(text.size());
    // Unsigned, so that c >> 4 stays within 0 to 15 for bytes above 0x7F and is a valid index into
    // hex.
    for (unsigned char c : text) {
        if (chars.find(char(c)) != std::string::npos) {
            result += '%';
            result += hex[c >> 4];
            result += hex[c & 15];
        } else {
            result += char(c);
        }
    }
    out = result;
}

// out is cleared before in is read, so they must be different vectors.
void percentEncode(std::vector<std::string>& out, const std::vector<std::string>& in, const std::string& chars) {
    out.clear();
    for (const std::string& s : in) {
        std::string e;
        percentEncode(e, s, chars);
        out.push_back(e);
    }
}

// Returns -1 for anything but a hexadecimal digit, which percentDecode uses to stop reading.
static int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Accepts malformed input without reporting an error. As in percentEncode, out may be the same
// string as text.
void percentDecode(std::string& out, const std::string& text) {
    std::string result;
    result.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '%') {
            result += text[i++];
            continue;
        }
        // The (at most) two characters after the "%": the value of their
        // leading hexadecimal digits, 0 when there are none.
        size_t end = std::min(text.size(), i + 3);
        int value = 0;
        for (size_t k = i + 1; k < end; ++k) {
            int h = hexValue(text[k]);
            if (h < 0) break;
            value = value * 16 + h;
        }
        result += char(value);
        // Steps over both characters even if a non-digit ended the loop: "%4Gx" gives the byte 4
        // followed by "x".
        i = end;
    }
    out = result;
}

}  // namespace vqpct

// Between single quotes a shell treats no other character specially, so the quote is the only one
// replaced. Empty text gives '', which still counts as one argument.
std::string shellQuote(const std::string& text) {
    std::string q = "'";
    for (char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Accepts two forms: 11 characters starting with "QS", or 13 characters in three dotted groups
// such as "12345.A1B.678", where only the middle group may hold capital letters.
bool isStringTKR(const std::string& t) {
    if (t.size() == 11 && t.compare(0, 2, "QS") == 0) return true;
    if (t.size() != 13) return false;
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    for (int i = 0; i < 5; ++i)
        if (!digit(t[i])) return false;
    if (t[5] != '.' || t[9] != '.') return false;
    for (int i = 6; i < 9; ++i)
        if (!digit(t[i]) && !(t[i] >= 'A' && t[i] <= 'Z')) return false;
    for (int i = 10; i < 13; ++i)
        if (!digit(t[i])) return false;
    return true;
}

// A string made up only of chars is left as it is, because no position to keep is found; trimRight
// and trim behave alike.
void trimLeft(std::string& s, const std::string& chars) {
    size_t p = s.find_first_not_of(chars);
    if (p != std::string::npos) s.erase(0, p);
}

void trimRight(std::string& s, const std::string& chars) {
    size_t p = s.find_last_not_of(chars);
    if (p != std::string::npos) s.erase(p + 1);
}

void trim(std::string& s, const std::string& chars) {
    trimLeft(s, chars);
    trimRight(s, chars);
}

void toLower(std::string& s) {
    // The cast matters: tolower is undefined for negative values other than EOF, which a signed
    // char can produce.
    for (char& c : s) c = char(tolower((unsigned char)c));
}

void toUpper(std::string& s) {
    for (char& c : s) c = char(toupper((unsigned char)c));
}

unsigned replaceAllSubstrg(std::string& text, const std::string& from, const std::string& to) {
    // An empty from would match at every position.
    if (from.empty()) return 0;
    unsigned count = 0;
    size_t limit = text.size();  // occurrences must begin within the original length
    long shift = 0;              // growth of the text so far
    size_t pos = 0;
    while ((pos = text.find(from, pos)) != std::string::npos) {
        // pos - shift is the match's place in the original text. Replacing "X" by "YY" in "aXbX",
        // the second match is at 4 with shift 1, so it began at 3, below the limit of 4.
        if (long(pos) - shift >= long(limit)) break;
        text.replace(pos, from.size(), to);
        // Searching resumes after the inserted text, so a to that contains from is not replaced
        // again.
        pos += to.size();
        shift += long(to.size()) - long(from.size());
        ++count;
    }
    return count;
}

// Splits at the first character that occurs in seps; later ones stay in the value, so "a=b=c"
// gives "a" and "b=c". Returns 2 with key and value untouched when there is none. key must not be
// the same string as text, since it is assigned before the value is cut out.
int stringToKeyValue(std::string& key, std::string& value, std::string& text, std::string& seps) {
    size_t p = text.find_first_of(seps);
    if (p == std::string::npos) return 2;
    key = text.substr(0, p);
    value = text.substr(p + 1);
    trim(key, whitespace);
    trim(value, whitespace);
    return 0;
}

// The pieces: split at the first character of seps found, the next piece
// starting seps.size() characters after it (so " | " skips its blanks).
template <class Out>
static void splitPieces(Out& out, const std::string& text, const std::string& seps) {
    size_t start = 0;
    for (;;) {
        // A separator near the end can push start past the text, where substr would throw. "a|"
        // with " | " finds 1, moves to 4 and is brought back to 2, giving a last empty piece.
        if (start > text.size()) start = text.size();
        size_t p = seps.empty() ? std::string::npos : text.find_first_of(seps, start);
        if (p == std::string::npos) {
            // Inserting at end() works for a vector and a set alike; for the set it is merely a
            // hint.
            out.insert(out.end(), text.substr(start));
            return;
        }
        out.insert(out.end(), text.substr(start, p - start));
        start = p + seps.size();
    }
}

// Replaces the earlier contents. Empty text gives one empty element, not an empty vector.
int stringToVector(std::vector<std::string>* out, const std::string& text, const std::string& seps) {
    if (!out) return 1;
    out->clear();
    splitPieces(*out, text, seps);
    return 0;
}

// The set sorts the pieces and drops duplicates: "b,a,b" split at "," gives a and b.
int stringToSet(std::set<std::string>* out, const std::string& text, const std::string& seps) {
    if (!out) return 1;
    out->clear();
    splitPieces(*out, text, seps);
    return 0;
}

// Unlike stringToVector, it matches sep as a whole and appends without clearing: "a | b c" with "
// | " gives "a" and "b c".
int stringListToContainer(const std::string& text, const std::string& sep, std::vector<std::string>* out) {
    if (!out) return 1;
    if (sep.empty()) {
        out->push_back(text);
        return 0;
    }
    size_t start = 0;
    for (;;) {
        size_t p = text.find(sep, start);
        if (p == std::string::npos) {
            out->push_back(text.substr(start));
            return 0;
        }
        out->push_back(text.substr(start, p - start));
        start = p + sep.size();
    }
}

template <class C>
static std::string join(const C& items, const std::string& sep) {
    std::string out;
    // A flag rather than a test for empty output, because the first item may itself be empty: ""
    // and "a" must give ",a".
    bool first = true;
    for (const std::string& s : items) {
        if (!first) out += sep;
        out += s;
        first = false;
    }
    return out;
}

std::string containerToString(const std::vector<std::string>& items, const std::string& sep) { return join(items, sep); }
std::string toString(const std::vector<std::string>& items, const std::string& sep) { return join(items, sep); }
std::string toString(const std::set<std::string>& items, const std::string& sep) { return join(items, sep); }

// term follows each entry, the last included, in key order: "a=1;b=2;".
std::string mapToString(const std::map<std::string, std::string>& items, const std::string& sep,
                        const std::string& term) {
    std::string out;
    for (const auto& kv : items) out += kv.first + sep + kv.second + term;
    return out;
}

std::string toString(int v) { return std::to_string(v); }
std::string toString(unsigned int v) { return std::to_string(v); }
std::string toString(long v) { return std::to_string(v); }
std::string toString(unsigned long v) { return std::to_string(v); }

// The pointer leads into the map and is valid while that entry exists; null means the key is
// absent.
const std::string* getValue(const std::map<std::string, std::string>& items, const std::string& key) {
    auto it = items.find(key);
    return it == items.end() ? nullptr : &it->second;
}

bool isInt(const std::string& text) {
    // Eleven characters are enough for "-2147483648" and keep strtoll below from overflowing.
    if (text.empty() || text.size() > 11) return false;
    size_t i = text[0] == '-' ? 1 : 0;
    if (i == text.size()) return false;
    for (size_t k = i; k < text.size(); ++k)
        if (text[k] < '0' || text[k] > '9') return false;
    // No leading zeros, and "-0" is not the text of any value.
    if (text[i] == '0' && (text.size() > i + 1 || i == 1)) return false;
    long long v = strtoll(text.c_str(), nullptr, 10);
    return v >= INT_MIN && v <= INT_MAX;
}

// ".5" passes, but "5." and "." do not, since the last character may not be a point.
bool isUnsingedDecimal(const std::string& text) {
    if (text.empty() || text.back() == '.') return false;
    int points = 0;
    for (char c : text) {
        if (c == '.') {
            if (++points > 1) return false;
        } else if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

// Without its point the text must meet isInt's rules, range included: "99999.99999" becomes
// 9999999999, beyond INT_MAX, and fails.
bool isFloat(const std::string& text) {
    size_t point = text.find('.');
    if (point == std::string::npos) return isInt(text);
    if (text.find('.', point + 1) != std::string::npos) return false;
    std::string rest = text;
    rest.erase(point, 1);
    return isInt(rest);
}

// Allows one leading sign; a sign alone leaves empty text, which is refused.
bool isDecimal(const std::string& text) {
    if (text.empty()) return false;
    size_t i = (text[0] == '+' || text[0] == '-') ? 1 : 0;
    return isUnsingedDecimal(text.substr(i));
}

// Empty text passes, as there is no character to refuse.
bool isStringAlpha(const std::string& text) {
    for (unsigned char c : text)
        if (!isalpha(c)) return false;
    return true;
}

long getFileSize(const std::string& path) {
    // With glibc, "e" opens the file close-on-exec, so programs started later do not inherit it.
    FILE* f = fopen(path.c_str(), "rbe");
    if (!f) return -1;
    long size = -1;
    if (fseek(f, 0, SEEK_END) == 0) size = ftell(f);
    fclose(f);
    return size;
}

// Returns 0 both when the query fails and when no block is free.
unsigned long getFreeDiskSpace(const std::string& path) {
    struct statvfs s;
    if (statvfs(path.c_str(), &s) != 0) return 0;
    return (unsigned long)s.f_bfree * (unsigned long)s.f_bsize;
}
