// Dispatcher and shared helpers of vorqprobe: finds the family named by the first
// argument; families register themselves from their own sources.
#include "tests/tools/vorqprobe/vorqprobe.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vorqprobe {

namespace {
// Keeps a table of families and runs the one named by the first argument. Static Registrar objects
// fill the table before main starts; main then passes the arguments on shifted by one, so the
// family sees its own name as argv[0]. The results of usage and callFailed, 2 and 1, are meant to
// be returned as exit status.
constexpr int kMaxFamilies = 64;
const Family* families[kMaxFamilies];
// Constant initialization sets this before any constructor runs, so registrars work whatever order
// the sources are initialized in.
int familyCount = 0;

void printUsageOf(FILE* out, const Family* f) {
    const char* p = f->usage;
    while (*p) {
        const char* nl = strchr(p, '\n');
        int len = nl ? static_cast<int>(nl - p) : static_cast<int>(strlen(p));
        fprintf(out, "  vorqprobe %.*s\n", len, p);
        p += len;
        if (*p == '\n') p++;
    }
}
}  // namespace

// Stores the pointer, so the Family must live as long as the program. A family beyond kMaxFamilies
// is not entered and cannot be run.
Registrar::Registrar(const Family* f) {
    if (familyCount < kMaxFamilies) families[familyCount++] = f;
}

int usage(const char* family) {
    fprintf(stderr, "usage:\n");
    for (int i = 0; i < familyCount; i++)
        if (!family || strcmp(families[i]->name, family) == 0) printUsageOf(stderr, families[i]);
    if (!family) fprintf(stderr, "  vorqprobe help\n");
    return 2;
}

int usageError(const char* family, const char* why) {
    fprintf(stderr, "vorqprobe: %s\n", why);
    return usage(family);
}

int callFailed(long long rc) {
    // Read first, since printf may change errno.
    int e = errno;
    printf("rc=%lld\nerrno=%d\n", rc, e);
    fflush(stdout);
    return 1;
}

std::string escaped(const char* text) {
    std::string out;
    for (const char* p = text; p && *p; ++p) {
        if (*p == '\n') out += "\\n";
        else if (*p == '\\') out += "\\\\";
        else out += *p;
    }
    return out;
}

void kv(const char* key, const char* value) { printf("%s=%s\n", key, escaped(value).c_str()); }
void kv(const char* key, unsigned long long value) { printf("%s=%llu\n", key, value); }
void kvHex(const char* key, unsigned long long value) { printf("%s=0x%llx\n", key, value); }

vorq_fssnap_handle* openHandle(const char* target, const char* snap) {
    vorq_fssnap_handle* h = nullptr;
    // A device such as /dev/sda also starts with a slash, so the prefix test sends it to the
    // lookup by name. snap has no effect for a path.
    if (target[0] == '/' && strncmp(target, "/dev/", 5) != 0) h = vorq_get_fssnaphandle_by_path(target);
    else h = vorq_get_fssnaphandle_by_name(target, snap);
    if (!h) callFailed(-1);
    return h;
}

}  // namespace vorqprobe

int main(int argc, char** argv) {
    using namespace vorqprobe;
    if (argc < 2) return usage(nullptr);
    if (strcmp(argv[1], "help") == 0 || strcmp(argv[1], "--help") == 0) {
        printf("usage:\n");
        for (int i = 0; i < familyCount; i++) printUsageOf(stdout, families[i]);
        printf("families:");
        for (int i = 0; i < familyCount; i++) printf(" %s", families[i]->name);
        printf("\n");
        return 0;
    }
    for (int i = 0; i < familyCount; i++)
        if (strcmp(families[i]->name, argv[1]) == 0) return families[i]->run(argc - 1, argv + 1);
    fprintf(stderr, "vorqprobe: unknown family '%s'\n", argv[1]);
    return usage(nullptr);
}
