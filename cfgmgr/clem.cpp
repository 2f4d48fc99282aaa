// Device-name check, separated-list splitting into StringList chains and the
// short human-readable size text. StringList elements are single malloc
// blocks (link, length, text); the receiver of a list frees it with
// StringList::freeList. Nothing here keeps state.
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "cfgmgr/clem.h"
#include "classes/basic/zassert.h"

namespace {

// Characters no device name may hold, and those only root may use.
constexpr const char kAlwaysBad[] = " `#\t*,;()[]\\'\"?";
constexpr const char kStrictBad[] = "!+<>|\n~^{}$&/";

bool isValidNamePart(const char* part, size_t len, unsigned relaxed) {
    const char* p = part;
    const char* end = part + len;
    if (len >= 5 && strncmp(p, "/dev/", 5) == 0) {
        p += 5;
        while (p < end && *p == '/') p++;
        if (p == end) return false;
    }
    for (; p < end; p++) {
        if (strchr(kAlwaysBad, *p)) return false;
        if (!relaxed && strchr(kStrictBad, *p)) return false;
    }
    return true;
}

// Fields are gathered here; one byte stays for the NUL and one in reserve.
constexpr int kFieldBufSize = 1024;
constexpr int kMaxFieldLen = kFieldBufSize - 2;

}  // namespace

bool isValidStripeGroupName(const char* name, unsigned relaxed) {
    if (!name || !*name) return true;
    const char* colon = strchr(name, ':');
    if (!colon) return isValidNamePart(name, strlen(name), relaxed);
    if (colon == name) return false;
    const char* device = colon + 1;
    size_t deviceLen = strlen(device);
    return isValidNamePart(name, size_t(colon - name), relaxed) && deviceLen > 0 &&
           isValidNamePart(device, deviceLen, relaxed);
}

StringList* StringList::newElement(const char* text, unsigned length) {
    void* block = malloc(offsetof(StringList, text) + size_t(length) + 1);
    if (!block) return nullptr;
    StringList* e = static_cast<StringList*>(block);
    e->next = nullptr;
    e->length = length;
    if (length) memcpy(e->text, text, length);
    e->text[length] = '\0';
    return e;
}

void StringList::freeList(StringList* first) {
    while (first) {
        StringList* next = first->next;
        free(first);
        first = next;
    }
}

Errno ParseStringToList(const char* text, char sep, StringList** listP) {
    if (!listP) return 22;
    *listP = nullptr;
    if (!text) return 22;
    StringList* head = nullptr;
    StringList** tailP = &head;
    char field[kFieldBufSize];
    int fieldLen = 0;
    const char* p = text;
    for (;;) {
        bool endOfField = *p == '\0' || (*p == sep && p[1] != sep);
        if (!endOfField) {
            if (fieldLen == kMaxFieldLen) {
                StringList::freeList(head);
                return 86;
            }
            field[fieldLen++] = *p;
            // A doubled separator stands for one literal separator.
            p += *p == sep ? 2 : 1;
            continue;
        }
        if (fieldLen == 0) {
            StringList::freeList(head);
            return 22;
        }
        StringList* e = StringList::newElement(field, unsigned(fieldLen));
        if (!e) {
            StringList::freeList(head);
            return 12;
        }
        *tailP = e;
        tailP = &e->next;
        fieldLen = 0;
        if (*p == '\0') break;
        p++;
    }
    *listP = head;
    return 0;
}

Errno cvtInt64ToStr(Int64 value, int base, char** textP) {
    ZASSERT1(base == 10 || base == 2);
    if (base != 10 && base != 2) return 22;
    // Room for the longest negative value ("-9223372036854775808   B") and
    // more; every text is formatted with its bound.
    constexpr int kTextSize = 32;
    char* text = new (std::nothrow) char[kTextSize];
    if (!text) return 12;
    if (value <= 1023) {
        snprintf(text, kTextSize, "%lld   B", (long long)value);
    } else {
        const Int64 divisor = base == 2 ? 1024 : 1000;
        int divisions = 0;
        while (value > 9999) {
            value /= divisor;
            divisions++;
        }
        const char unitLetter = " KMGTPEZY"[divisions];
        snprintf(text, kTextSize, base == 2 ? "%lld %ciB" : "%lld %cB", (long long)value,
                 unitLetter);
    }
    *textP = text;
    return 0;
}
