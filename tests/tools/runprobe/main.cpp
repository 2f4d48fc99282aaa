// Dispatcher of runprobe: finds the group named by the first argument.
#include "tests/tools/runprobe/probe.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace runprobe {

namespace {
constexpr int kMaxGroups = 128;
const Group* groups[kMaxGroups];
int groupCount = 0;

void printUsageOf(FILE* out, const Group* g) {
    const char* p = g->usage;
    while (*p) {
        const char* nl = strchr(p, '\n');
        int len = nl ? int(nl - p) : int(strlen(p));
        fprintf(out, "  runprobe %.*s\n", len, p);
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
    if (!group) fprintf(stderr, "  runprobe help\n");
    return 2;
}

int usageError(const char* group, const char* why) {
    fprintf(stderr, "runprobe: %s\n", why);
    return usage(group);
}

}  // namespace runprobe

int main(int argc, char** argv) {
    using namespace runprobe;
    if (argc < 2) return usage(nullptr);
    if (strcmp(argv[1], "help") == 0 || strcmp(argv[1], "--help") == 0) {
        printf("usage:\n");
        for (int i = 0; i < groupCount; i++) printUsageOf(stdout, groups[i]);
        printf("commands:");
        for (int i = 0; i < groupCount; i++) printf(" %s", groups[i]->name);
        printf("\n");
        return 0;
    }
    for (int i = 0; i < groupCount; i++)
        if (strcmp(groups[i]->name, argv[1]) == 0) return groups[i]->run(argc - 1, argv + 1);
    fprintf(stderr, "runprobe: unknown command '%s'\n", argv[1]);
    return usage(nullptr);
}
