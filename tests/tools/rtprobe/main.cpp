// Dispatcher of rtprobe: finds the group named by the first argument.
#include "tests/tools/rtprobe/probe.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace rtprobe {

namespace {
constexpr int kMaxGroups = 128;
const Group* groups[kMaxGroups];
int groupCount = 0;

void printUsageOf(FILE* out, const Group* g) {
    const char* p = g->usage;
    while (*p) {
        const char* nl = strchr(p, '\n');
        int len = nl ? int(nl - p) : int(strlen(p));
        fprintf(out, "  rtprobe %.*s\n", len, p);
        p += len;
        if (*p == '\n') p++;
    }
}
}  // namespace

Registrar::Registrar(const Group* g) {
    if (groupCount < kMaxGroups) groups[groupCount++] = g;
}

int usage(const char* group) {
    fprintf(stderr, "usage:\n");
    for (int i = 0; i < groupCount; i++)
        if (!group || strcmp(groups[i]->name, group) == 0) printUsageOf(stderr, groups[i]);
    if (!group) fprintf(stderr, "  rtprobe help\n");
    return 2;
}

int usageError(const char* group, const char* why) {
    fprintf(stderr, "rtprobe: %s\n", why);
    return usage(group);
}

bool parseInt64(const char* text, int64_t* out) {
    if (!text || !*text) return false;
    errno = 0;
    char* end = nullptr;
    long long v = strtoll(text, &end, 0);
    if (errno || *end || end == text) return false;
    *out = v;
    return true;
}

bool parseUInt64(const char* text, uint64_t* out) {
    if (!text || !*text || *text == '-') return false;
    errno = 0;
    char* end = nullptr;
    unsigned long long v = strtoull(text, &end, 0);
    if (errno || *end || end == text) return false;
    *out = v;
    return true;
}

bool parseInt32(const char* text, int* out) {
    int64_t v = 0;
    if (!parseInt64(text, &v) || v < INT32_MIN || v > INT32_MAX) return false;
    *out = int(v);
    return true;
}

bool parseHexBytes(const char* text, std::string* out) {
    auto nibble = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    size_t len = strlen(text);
    if (len % 2) return false;
    for (size_t i = 0; i < len; i += 2) {
        int hi = nibble(text[i]), lo = nibble(text[i + 1]);
        if (hi < 0 || lo < 0) return false;
        *out += char(hi * 16 + lo);
    }
    return true;
}

}  // namespace rtprobe

int main(int argc, char** argv) {
    using namespace rtprobe;
    if (argc < 2) return usage(nullptr);
    if (strcmp(argv[1], "help") == 0 || strcmp(argv[1], "--help") == 0) {
        printf("usage:\n");
        for (int i = 0; i < groupCount; i++) printUsageOf(stdout, groups[i]);
        printf("groups:");
        for (int i = 0; i < groupCount; i++) printf(" %s", groups[i]->name);
        printf("\n");
        return 0;
    }
    for (int i = 0; i < groupCount; i++)
        if (strcmp(groups[i]->name, argv[1]) == 0) return groups[i]->run(argc - 1, argv + 1);
    fprintf(stderr, "rtprobe: unknown group '%s'\n", argv[1]);
    return usage(nullptr);
}
