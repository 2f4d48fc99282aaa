// Test module of the engine's -l option. Its entries report what they were
// given on the error stream they get (gxrFactories) or on stderr
// (dravoArchFactory) and return a static object, or null when the item list
// holds "null-gxr" or "null-arch". Built a second time with
// WQRUN_TESTMOD_NO_ENTRIES, without either entry.
#include <cstdio>
#include <cstring>

#ifndef WQRUN_TESTMOD_NO_ENTRIES
namespace {
struct TestObject {
    char tag[16];
};
TestObject factories = {"gxr"};
TestObject archive = {"arch"};

bool hasItem(char** items, const char* word) {
    for (int i = 1; items && items[i]; i++)
        if (strcmp(items[i], word) == 0) return true;
    return false;
}

void printItems(FILE* out, char** items) {
    for (int i = 0; items && items[i]; i++) fprintf(out, " [%s]", items[i]);
}
}  // namespace

extern "C" __attribute__((visibility("default"))) void* gxrFactories(char** items, FILE* err, long evalTime,
                                                                     const char* sharedDir) {
    FILE* out = err ? err : stderr;
    fprintf(out, "testmod gxrFactories eval=%ld shared=%s items", evalTime, sharedDir ? sharedDir : "(null)");
    printItems(out, items);
    fprintf(out, "\n");
    return hasItem(items, "null-gxr") ? nullptr : &factories;
}

extern "C" __attribute__((visibility("default"))) void* dravoArchFactory(char** items) {
    fprintf(stderr, "testmod dravoArchFactory items");
    printItems(stderr, items);
    fprintf(stderr, "\n");
    return hasItem(items, "null-arch") ? nullptr : &archive;
}
#else
extern "C" __attribute__((visibility("default"))) int wqrun_testmod_present() { return 1; }
#endif
