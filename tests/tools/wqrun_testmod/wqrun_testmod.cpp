// Test module of the engine's -l option. Its entries report what they were
// given on the error stream they get (gxrFactories) or on stderr
// (dravoArchFactory) and return an object, or null when the item list
// holds "null-gxr" or "null-arch". The archive objects are fresh ones that
// append every call with its main arguments to the file named by
// WQRUN_TESTMOD_ARCHLOG; the items "fail-open" and "fail-close" make those
// calls answer EIO, "neg-close" makes close answer -1 with errno 0.
// The record factory's makers and the records they read and execute are
// logged to WQRUN_TESTMOD_RECLOG; its list records are lines "WORD PATH"
// (a leading "+" when more of the bunch follows), WORD one of ok, fail
// (the executor counts an error) and skip. The items "null-record",
// "null-reader", "null-writer" and "null-executor" make that maker answer
// null, "nocount" makes the executor keep no counts. Built a second time
// with WQRUN_TESTMOD_NO_ENTRIES, without either entry.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "util/run/driver/dravoarch.h"
#include "util/run/gxrfactories.h"

#ifndef WQRUN_TESTMOD_NO_ENTRIES
namespace {
bool hasItem(char** items, const char* word) {
    for (int i = 1; items && items[i]; i++)
        if (strcmp(items[i], word) == 0) return true;
    return false;
}

void printItems(FILE* out, char** items) {
    for (int i = 0; items && items[i]; i++) fprintf(out, " [%s]", items[i]);
}

// Appends one line to the file named by the environment variable env.
template <typename... A>
void logTo(const char* env, const char* fmt, A... a) {
    const char* name = getenv(env);
    if (!name) return;
    FILE* f = fopen(name, "a");
    if (!f) return;
    if constexpr (sizeof...(A) == 0)
        fputs(fmt, f);
    else
        fprintf(f, fmt, a...);
    fputc('\n', f);
    fclose(f);
}
template <typename... A>
void recLog(const char* fmt, A... a) {
    logTo("WQRUN_TESTMOD_RECLOG", fmt, a...);
}

class TestRecord : public GxrModRecord {
public:
    bool more_in_bunch() const override { return more; }
    const char* diagnostic() const override { return path.c_str(); }
    std::string word;
    std::string path;
    bool more = false;
};

// Reads "[+]WORD PATH" lines; a line of any other shape is corrupt (71).
class TestReader : public GxrModReader {
public:
    explicit TestReader(FILE* s) : stream(s) {}
    int read(GxrModRecord& r) override {
        TestRecord& rec = static_cast<TestRecord&>(r);
        std::string line;
        int c;
        while ((c = getc(stream)) != EOF && c != '\n') line += char(c);
        if (c == EOF && line.empty()) return ferror(stream) ? EIO : 42;
        rec.more = !line.empty() && line[0] == '+';
        size_t from = rec.more ? 1 : 0;
        size_t blank = line.find(' ', from);
        if (blank == std::string::npos || blank + 1 >= line.size()) return 71;
        rec.word = line.substr(from, blank - from);
        if (rec.word != "ok" && rec.word != "fail" && rec.word != "skip") return 71;
        rec.path = line.substr(blank + 1);
        recLog("read %s %s", rec.word.c_str(), rec.path.c_str());
        return 0;
    }

private:
    FILE* stream;
};

class TestWriter : public GxrModWriter {
public:
    explicit TestWriter(FILE* s) : stream(s) {}
    int write(const GxrModRecord& r) override {
        const TestRecord& rec = static_cast<const TestRecord&>(r);
        if (fprintf(stream, "%s%s %s\n", rec.more ? "+" : "", rec.word.c_str(), rec.path.c_str()) < 0) return EIO;
        return 0;
    }
    int flush() override { return fflush(stream) ? errno : 0; }

private:
    FILE* stream;
};

// Counts each record by its word; "fail" answers EIO.
class TestExecutor : public GxrModExecutor {
public:
    explicit TestExecutor(bool c) : counting(c) {}
    int write(const GxrModRecord& r) override {
        const TestRecord& rec = static_cast<const TestRecord&>(r);
        recLog("exec %s %s", rec.word.c_str(), rec.path.c_str());
        done++;
        if (rec.word == "fail") {
            errors++;
            return EIO;
        }
        if (rec.word == "skip")
            skipped++;
        else
            ok++;
        return 0;
    }
    bool error_collection(int& o, int& e, int& s) override {
        if (!counting) return false;
        o += ok;
        e += errors;
        s += skipped;
        ok = errors = skipped = 0;
        return true;
    }
    unsigned long progress() override { return done; }

private:
    bool counting;
    int ok = 0, errors = 0, skipped = 0;
    unsigned long done = 0;
};

class TestFactories : public GXRFactories {
public:
    GxrModRecord* makeRecord() override {
        recLog("make record");
        return hasItem(items, "null-record") ? nullptr : new TestRecord;
    }
    GxrModReader* makeListReader(FILE* list, const char* listName, const char* fsPath) override {
        recLog("make reader list=%s fs=%s", listName, fsPath);
        return hasItem(items, "null-reader") ? nullptr : new TestReader(list);
    }
    GxrModWriter* makeWriter(FILE* stream, const char* name) override {
        recLog("make writer name=%s", name);
        return hasItem(items, "null-writer") ? nullptr : new TestWriter(stream);
    }
    GxrModReader* makeConnectionReader(FILE* connection, const char* fsPath) override {
        recLog("make connection reader fs=%s", fsPath);
        return hasItem(items, "null-reader") ? nullptr : new TestReader(connection);
    }
    GxrModExecutor* makeExecutor(const char* fsPath, pdrExecuteMulti* group) override {
        recLog("make executor fs=%s group=%s", fsPath, group ? "set" : "null");
        return hasItem(items, "null-executor") ? nullptr : new TestExecutor(!hasItem(items, "nocount"));
    }
    char** items = nullptr;
};
TestFactories factories;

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
        logTo("WQRUN_TESTMOD_ARCHLOG", fmt, a...);
    }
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
    factories.items = items;
    return hasItem(items, "null-gxr") ? nullptr : static_cast<GXRFactories*>(&factories);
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
