// The test host's attribute service and snapshot-id map.
#include "tests/tools/sqltesthost/memxattrmap.h"

#include <fnmatch.h>
#include <strings.h>

#include <cstring>

#include "pc/fc/encoders.h"
#include "pc/sql/sqlvalue.h"
#include "tests/tools/sqltesthost/memdatabase.h"
#include "tests/tools/sqltesthost/textstream.h"

namespace {

// Answers attribute, ACL, table and snapshot questions from in-memory maps and logs the requests
// that would change something. Tests fill the maps and set the answer fields beforehand, then read
// the counters and call logs afterwards. Attribute lookups by name go through a per-index cache
// that newFile must clear when the file changes. The lookups share one convention: 0 when found,
// with text appended to the caller's string, and a nonzero code otherwise. Names arrive as pointer
// and length, and bytes turns a null pointer or a length of zero or less into an empty string.
std::string bytes(const char* text, int length) {
    return text && length > 0 ? std::string(text, size_t(length)) : std::string();
}

// An empty, null or "*" pattern matches every name.
bool matchesAll(const char* pattern) {
    return !pattern || !*pattern || std::strcmp(pattern, "*") == 0;
}

}  // namespace

std::string MemXattrMap::valueText(const sqlValue* v) {
    if (!v) return "(absent)";
    const sqlValueBase* b = static_cast<const sqlValueBase*>(v);
    if (b->isNullValue()) return "NULL";
    TextStream s;
    b->toChar(s);
    return s.text;
}

int MemXattrMap::operator()(const char* name, int nameLength, const char*& value,
                            int& valueLength, int index) {
    // An index outside the announced names is still answered, but by a fresh search each time.
    // With three names announced, 0 to 2 are cached while -1 and 3 are not.
    const bool cacheable =
        names && index >= 0 && size_t(index) < names->getXattrNames().size();
    if (cacheable) {
        auto hit = cache.find(index);
        if (hit != cache.end()) {
            // A remembered miss answers -1 without another search, so searches does not grow;
            // value is left as the caller had it.
            if (!hit->second.found) {
                valueLength = 0;
                return -1;
            }
            value = hit->second.value.data();
            valueLength = int(hit->second.value.size());
            return 0;
        }
    }
    searches++;
    const std::string wanted = bytes(name, nameLength);
    for (const auto& a : attrs) {
        if (a.first != wanted) continue;
        if (cacheable) {
            // The returned pointer must outlive this call, so it points into the map entry, which
            // stays in place while other indexes are added. It is good until newFile clears the
            // cache.
            Cached& c = cache[index];
            c = Cached{true, a.second};
            value = c.value.data();
        } else {
            value = a.second.data();
        }
        valueLength = int(a.second.size());
        return 0;
    }
    // Misses are stored too, so asking again for an absent attribute does not walk the list.
    if (cacheable) cache[index] = Cached{false, std::string()};
    valueLength = 0;
    return -1;
}

int MemXattrMap::getall(fcString& out, const char* pattern, const char* format) {
    getallPattern = pattern ? pattern : "(null)";
    getallFormat = format ? format : "(null)";
    if (getallAnswer != 0) return getallAnswer;

    // One directive: a key, a value, or a key followed by a value.
    Appender first, second;
    const char* rest = nullptr;
    if (first.parse(format, rest) != 0 || first.kind == 0) return 22;
    Appender* key = first.kind == 'k' ? &first : nullptr;
    Appender* val = first.kind == 'v' ? &first : nullptr;
    if (*rest) {
        // A second directive is accepted only as a value after a key, with nothing behind it.
        // Value then key, or three directives, gives 22 before anything is appended.
        if (!key || second.parse(rest, rest) != 0 || second.kind != 'v' || *rest) return 22;
        val = &second;
    }
    Matcher match(matchesAll(pattern) ? nullptr : pattern);
    for (const auto& a : attrs) {
        if (!match(a.first.c_str())) continue;
        if (key) (*key)(out, a.first.data(), unsigned(a.first.size()));
        if (val) (*val)(out, a.second.data(), unsigned(a.second.size()));
    }
    return 0;
}

// Reads the form after leading blanks and dashes, then an optional # and an optional d, in that
// order. For example "-#dpo" sets both flags, leaves "po" and appends "acl:posix# default".
int MemXattrMap::getAcl(fcString& out, const char* spec) {
    aclForm = spec ? spec : "(null)";
    if (aclAnswer != 0) return aclAnswer;
    const char* p = spec ? spec : "";
    while (*p == ' ' || *p == '\t' || *p == '-') p++;
    const bool variant = *p == '#';
    if (variant) p++;
    const bool withDefault = *p == 'd';
    if (withDefault) p++;
    static const char* const kForms[] = {"native", "nfs4", "posix", "samba"};
    const char* form = nullptr;
    const size_t length = std::strlen(p);
    if (length == 0) form = "native";
    // Any prefix of a form matches, in either case, and the first hit wins: "n" gives native, and
    // "nf" is needed for nfs4. Nothing left at all has already chosen native.
    for (const char* f : kForms)
        if (!form && length <= std::strlen(f) && strncasecmp(p, f, length) == 0) form = f;
    if (!form) return -1;
    out += "acl:";
    out += form;
    if (variant) out += "#";
    if (withDefault) out += " default";
    return 0;
}

namespace {
int answerFrom(bool served, const std::map<std::string, std::string>& m, fcString& out,
               const char* key, int length) {
    // An unserved request is refused before the lookup, so filling the map has no effect until the
    // matching served flag is set.
    if (!served) return sqlXattrMap::NoService;
    auto it = m.find(bytes(key, length));
    if (it == m.end()) return 2;
    out += it->second.c_str();
    return 0;
}
}  // namespace

int MemXattrMap::getInfo(fcString& out, const char* key, int length) {
    return answerFrom(infoServed, info, out, key, length);
}

int MemXattrMap::getDetail(fcString& out, const char* key, int length) {
    return answerFrom(detailServed, detail, out, key, length);
}

// Logs the key and gives the set answer whether or not detailServed is true.
int MemXattrMap::getDetail_Prepare(const char* key, int length) {
    detailPrepared.push_back(key ? bytes(key, length) : "(null)");
    return detailPrepareAnswer;
}

int MemXattrMap::getCredentials(fcString& out, const char* key, int length) {
    return answerFrom(credentialsServed, credentials, out, key, length);
}

int MemXattrMap::xtable(fcString& out, const char* table, int tl, const char* column, int cl,
                        const char* key, int kl) {
    xtableCalls++;
    // Each level uses find, so a question about a missing table, column or key does not add an
    // empty entry to the test's tables.
    auto t = tables.find(bytes(table, tl));
    if (t == tables.end()) return 2;
    auto c = t->second.find(bytes(column, cl));
    if (c == t->second.end()) return 2;
    auto k = c->second.find(bytes(key, kl));
    if (k == c->second.end()) return 2;
    out += k->second.c_str();
    return 0;
}

sqlXattrMap::XtableCurry* MemXattrMap::makeXtableCurry(const char* table, int tl,
                                                       const char* column, int cl) {
    curriesMade++;
    // This object keeps no pointer to the result, so releasing it falls to whoever receives it.
    return new XtableCurrySimple(this, table, tl, column, cl);
}

int MemXattrMap::set(const char* key, int kl, const char* value, int vl, int nameIndex, int flag,
                     int kind) {
    // The length is logged as passed, beside the flag for a null value, so a null value, an empty
    // one and an odd length can be told apart.
    sets.push_back({bytes(key, kl), value != nullptr, value ? bytes(value, vl) : "", vl,
                    nameIndex, flag, kind});
    return setAnswer;
}

int MemXattrMap::validate_key_convert(const char* name, int nl, int* kind, const char** key,
                                      int* kl, const char* value, int vl) {
    validateCalls++;
    lastValidatedValue = value ? bytes(value, vl) : "(null)";
    // A nonzero answer leaves kind, key and kl untouched. On success key points at the caller's
    // own name, not a copy, so it lasts only as long as that name.
    if (validateAnswer != 0) return validateAnswer;
    *kind = validateKind;
    *key = name;
    *kl = nl;
    return 0;
}

int MemXattrMap::chPoolRepl(const char* pool, Int32 a, Int32 b, Int32 c, Int32 d) {
    pools.push_back({pool ? pool : "(null)", {a, b, c, d}});
    return poolAnswer;
}

int MemXattrMap::setSpecial(const char* n1, int l1, const char* n2, int l2, sqlValue* a,
                            sqlValue* b) {
    // The values are turned into text at once, so the log does not depend on them after the call.
    pairs.push_back({"special", bytes(n1, l1), bytes(n2, l2), valueText(a), valueText(b)});
    return specialAnswer;
}

int MemXattrMap::setEventAttr(const char* n1, int l1, const char* n2, int l2, sqlValue* a,
                              sqlValue* b) {
    pairs.push_back({"eventAttr", bytes(n1, l1), bytes(n2, l2), valueText(a), valueText(b)});
    return eventAttrAnswer;
}

int MemXattrMap::setDataEvent(unsigned a, unsigned b, long c, long d) {
    dataEvents.push_back({long(a), long(b), c, d});
    return dataEventAnswer;
}

int MemXattrMap::lweSend(const char* broker, const char* topic, int mode, int length,
                         const char* message) {
    // The text is read up to its terminating zero, while length is only recorded; a message "abc"
    // sent with length 2 is logged as "abc" and 2.
    sends.push_back({broker ? broker : "(null)", topic ? topic : "(null)", mode, length,
                     message != nullptr, message ? std::string(message) : ""});
    return sendAnswer;
}

int MemXattrMap::releaseFileLock() {
    releases++;
    return releaseAnswer;
}

int MemXattrMap::reacquireFileLock() {
    reacquires++;
    return reacquireAnswer;
}

int MemSnapidMap::operator()(const char* fileset, int filesetLength, const char* snapshot,
                             int snapshotLength, long& id) {
    // A null fileset is looked up like an empty one; only hasFileset in the log keeps them apart.
    const std::string fs = fileset ? bytes(fileset, filesetLength) : "";
    const std::string snap = bytes(snapshot, snapshotLength);
    asked.push_back({fileset != nullptr, fs, snap});
    auto it = ids.find({fs, snap});
    if (it == ids.end()) {
        id = 0;
        return 2;
    }
    id = it->second;
    return 0;
}
