// Catalog look-up (CatGets), catalog set-up and tear-down, and the locale
// helpers for yes/no texts. Catalog texts are used as printf formats, so a
// text is accepted only when its conversions equal those of its default:
// a stale or foreign catalog then falls back to the default, never to
// reading the wrong arguments.
#include "classes/basic/catalog.h"

#include <locale.h>
#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

nl_catd CatHandle = nullptr;

namespace {

constexpr nl_item kYesStr = 0x50002;
constexpr nl_item kNoStr = 0x50003;
static_assert(kYesStr == __YESSTR && kNoStr == __NOSTR, "C library yes/no item numbers");

// The daemon's own item numbers for the yes and no texts.
constexpr int kVorqYesStr = 46;
constexpr int kVorqNoStr = 47;

// One conversion reduced to what decides the argument it consumes:
// positional prefix, '*' width/precision, length modifier, argument class.
struct Conversion {
    char text[32];
    int len;
    void add(char c) {
        if (len < int(sizeof(text)) - 1) text[len++] = c;
        text[len] = '\0';
    }
    void addArgRef(const char*& p) {  // "*" or "*N$" / "N$"
        while (*p >= '0' && *p <= '9') add(*p++);
        if (*p == '$') add(*p++);
    }
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Length modifier, with the synonyms q (ll) and Z (z) folded.
void takeLength(const char*& p, Conversion* c) {
    if (p[0] == 'h' && p[1] == 'h') { c->add('H'); p += 2; return; }
    if (p[0] == 'l' && p[1] == 'l') { c->add('q'); p += 2; return; }
    switch (*p) {
        case 'q': c->add('q'); p++; return;
        case 'Z': case 'z': c->add('z'); p++; return;
        case 'h': case 'l': case 'L': case 'j': case 't': c->add(*p++); return;
        default: return;
    }
}

// Conversion characters that read the same argument type share a class.
char conversionClass(char c) {
    switch (c) {
        case 'd': case 'i': return 'd';
        case 'o': case 'u': case 'x': case 'X': return 'u';
        case 'e': case 'E': case 'f': case 'F': case 'g': case 'G': case 'a': case 'A': return 'f';
        case 'c': case 's': case 'p': case 'n': case 'm': return c;
        case 'C': return 'W';  // wide character
        case 'S': return 'Z';  // wide string
        default: return '?';
    }
}

// Advances p past the next conversion of a format and describes it; false
// at the end of the format. "%%" is text, not a conversion.
bool nextConversion(const char*& p, Conversion* c) {
    for (;;) {
        while (*p && *p != '%') p++;
        if (!*p) return false;
        p++;
        if (*p == '%') {
            p++;
            continue;
        }
        break;
    }
    c->len = 0;
    c->text[0] = '\0';
    const char* start = p;
    while (isDigit(*p)) p++;
    if (*p == '$') {
        p = start;
        c->addArgRef(p);
    } else {
        p = start;
    }
    while (*p && strchr("-+ #0'I", *p)) p++;
    if (*p == '*') {
        c->add(*p++);
        c->addArgRef(p);
    } else {
        while (isDigit(*p)) p++;
    }
    if (*p == '.') {
        p++;
        if (*p == '*') {
            c->add(*p++);
            c->addArgRef(p);
        } else {
            while (isDigit(*p)) p++;
        }
    }
    takeLength(p, c);
    c->add(conversionClass(*p));
    if (*p) p++;
    return true;
}

}  // namespace

bool sameConversions(const char* format, const char* reference) {
    if (!format || !reference) return format == reference;
    Conversion a{}, b{};
    const char* p = format;
    const char* q = reference;
    for (;;) {
        bool moreA = nextConversion(p, &a);
        bool moreB = nextConversion(q, &b);
        if (moreA != moreB) return false;
        if (!moreA) return true;
        if (strcmp(a.text, b.text) != 0) return false;
    }
}

char* CatGets(int set, int number, const char* defaultText) {
    char* fallback = const_cast<char*>(defaultText);
    if (!CatHandle) return fallback;

    int savedErrno = errno;
    // SIGUSR1 interrupts threads elsewhere in the run; the look-up must not
    // be entered twice on one thread from its handler.
    sigset_t usr1, previous;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    bool blocked = pthread_sigmask(SIG_BLOCK, &usr1, &previous) == 0;
    char* text = catgets(CatHandle, set, number, defaultText);
    if (blocked) pthread_sigmask(SIG_SETMASK, &previous, nullptr);

    if (!text || (text != defaultText && !sameConversions(text, defaultText))) text = fallback;
    errno = savedErrno;
    return text;
}

void InitPelvoNLS() {
    setlocale(LC_ALL, "");
    if (CatHandle) catclose(CatHandle);
    nl_catd handle = catopen("zelt.cat", 0);
    CatHandle = handle == nl_catd(-1) ? nullptr : handle;
    setvbuf(stdout, nullptr, _IOLBF, 0);
    setvbuf(stderr, nullptr, _IOLBF, 0);
}

int CleanupPelvoNLS() {
    if (!CatHandle) {
        errno = EBADF;
        return -1;
    }
    int rc = catclose(CatHandle);
    CatHandle = nullptr;
    return rc;
}

const char* new_nl_langinfo(nl_item item) {
    const char* text = nl_langinfo(item);
    if (!text || !*text) {
        if (item == kYesStr) return "yes";
        if (item == kNoStr) return "no";
    }
    return text;
}

Errno get_std_nls_str(int, nl_item item, char** textP) {
    const char* text = new_nl_langinfo(item);
    if (!text) text = "";
    size_t size = strlen(text) + 1;
    char* copy = new (std::nothrow) char[size];
    *textP = copy;
    if (!copy) return 12;
    memcpy(copy, text, size);
    return 0;
}

int VORQToSystemNlsVal(int item) {
    if (item == kVorqYesStr) return kYesStr;
    if (item == kVorqNoStr) return kNoStr;
    return item;
}

int SystemToVORQNlsVal(int item) {
    if (item == kYesStr) return kVorqYesStr;
    if (item == kNoStr) return kVorqNoStr;
    return item;
}
