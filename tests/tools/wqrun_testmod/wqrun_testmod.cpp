// Test module of the engine's -l option. Its entries report what they were
// given on the error stream they get (gxrFactories) or on stderr
// (dravoArchFactory) and return an object, or null when the item list
// holds "null-gxr" or "null-arch". The archive objects are fresh ones that
// append every call with its main arguments to the file named by
// WQRUN_TESTMOD_ARCHLOG; the items "fail-open" and "fail-close" make those
// calls answer EIO, "neg-close" makes close answer -1 with errno 0. Built a
// second time with WQRUN_TESTMOD_NO_ENTRIES, without either entry.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "util/run/driver/dravoarch.h"

#ifndef WQRUN_TESTMOD_NO_ENTRIES
namespace {
struct TestObject {
    char tag[16];
};
TestObject factories = {"gxr"};

bool hasItem(char** items, const char* word) {
    for (int i = 1; items && items[i]; i++)
        if (strcmp(items[i], word) == 0) return true;
    return false;
}

void printItems(FILE* out, char** items) {
    for (int i = 0; items && items[i]; i++) fprintf(out, " [%s]", items[i]);
}

// An archive object that logs its calls, one line each.
class LoggingArchive : public DravoArchive {
public:
    explicit LoggingArchive(char** it) : items(it) {}
    int begin(char**, unsigned buckets, const char* fsPath, MigPolicyMTDR*, FILE*, long evalTime,
              const char* sharedDir) override {
        log("begin buckets=%u path=%s eval=%ld shared=%s", buckets, fsPath, evalTime, sharedDir ? sharedDir : "-");
        return 0;
    }
    int finish() override {
        log("finish");
        return 0;
    }
    int open(char**, unsigned bucket, const char* fsPath, MigPolicyMTDR*, FILE*, long, const char*) override {
        int rc = hasItem(items, "fail-open") ? EIO : 0;
        log("open bucket=%u path=%s rc=%d", bucket, fsPath, rc);
        return rc;
    }
    int close(int scanResult) override {
        int rc = hasItem(items, "fail-close") ? EIO : 0;
        if (hasItem(items, "neg-close")) {
            errno = 0;
            rc = -1;
        }
        log("close scan=%d records=%llu rc=%d", scanResult, written, rc);
        return rc;
    }
    int reset() override {
        log("reset");
        return 0;
    }
    int counts(UInt64* w, UInt64* scanned) override {
        if (w) *w = written;
        if (scanned) *scanned = 0;
        return 0;
    }
    int record(const vorq_iattr64&, const char* path, int, UInt64, const char*, double, const char*) override {
        written++;
        log("record %s", path);
        return 0;
    }

private:
    template <typename... A>
    void log(const char* fmt, A... a) {
        const char* name = getenv("WQRUN_TESTMOD_ARCHLOG");
        if (!name) return;
        FILE* f = fopen(name, "a");
        if (!f) return;
        fprintf(f, fmt, a...);
        fputc('\n', f);
        fclose(f);
    }
    void log(const char* text) { log("%s", text); }
    char** items;
    UInt64 written = 0;
};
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
    return hasItem(items, "null-arch") ? nullptr : new LoggingArchive(items);
}
#else
extern "C" __attribute__((visibility("default"))) int wqrun_testmod_present() { return 1; }
#endif
