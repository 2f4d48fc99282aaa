// restoreprobe record write|read: writeRecord from named fields (to standard
// output or appended to a file) and analyzeRecord of a line given on the
// command line or of every line of a file, printed as key=value lines.
#include "tests/tools/restoreprobe/recordverbs.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "tests/tools/probeargs.h"
#include "util/restore/restorerecord.h"

namespace {

// Converts between KEY=VALUE words and operation-list lines through writeRecord and analyzeRecord.
// recordVerb passes the whole word list on, so both handlers find their own arguments from index
// 1. The library's result is printed as "rc=N", while the exit status reports only bad usage or a
// file that would not open.
int recordUsage() {
    fprintf(stderr,
            "usage: restoreprobe record write [ino=N] [path=P] [op=N] [off=N] [len=N] [hole=N]\n"
            "         [clone=N] [target=T] [old=N] [new=N] [agg=N] [file=F]\n"
            "       restoreprobe record read LINE|@FILE\n");
    return 2;
}

// Fields not named stay zero or null and are passed on that way; a repeated key takes its last
// value. All words are checked before the output is opened, so bad usage does not create a file.
int recordWrite(const std::vector<char*>& args) {
    uint64_t ino = 0, len = 0;
    int64_t off = 0, agg = 0;
    int op = 0, hole = 0, clone = 0, oldDepth = 0, newDepth = 0;
    const char* path = nullptr;
    const char* target = nullptr;
    const char* file = nullptr;
    for (size_t i = 1; i < args.size(); i++) {
        char* eq = strchr(args[i], '=');
        if (!eq) return recordUsage();
        // Splits at the first '=', so "path=a=b" gives the key "path" and the value "a=b".
        std::string key(args[i], static_cast<size_t>(eq - args[i]));
        const char* v = eq + 1;
        bool ok = true;
        if (key == "ino") ok = probeargs::parseUInt64(v, &ino);
        else if (key == "path") path = v;
        else if (key == "op") ok = probeargs::parseInt32(v, &op);
        else if (key == "off") ok = probeargs::parseInt64(v, &off);
        else if (key == "len") ok = probeargs::parseUInt64(v, &len);
        else if (key == "hole") ok = probeargs::parseInt32(v, &hole);
        else if (key == "clone") ok = probeargs::parseInt32(v, &clone);
        else if (key == "target") target = v;
        else if (key == "old") ok = probeargs::parseInt32(v, &oldDepth);
        else if (key == "new") ok = probeargs::parseInt32(v, &newDepth);
        else if (key == "agg") ok = probeargs::parseInt64(v, &agg);
        else if (key == "file") file = v;
        else ok = false;
        if (!ok) return recordUsage();
    }
    // Append mode lets repeated calls build up one list.
    FILE* out = file ? fopen(file, "a") : stdout;
    if (!out) {
        perror(file);
        return 1;
    }
    int rc = writeRecord(out, agg, ino, path, op, off, len, hole, static_cast<unsigned>(clone), 0,
                         target, oldDepth, newDepth);
    // Standard output must stay open for the result line below, so only a file opened here is
    // closed.
    if (file) fclose(out);
    fflush(stdout);
    printf("rc=%d\n", rc);
    return 0;
}

// Fields are printed only when the analysis returned 0; a refused line yields just its rc.
void printRecord(const char* line) {
    OpRecord r;
    int rc = analyzeRecord(line, &r);
    printf("rc=%d\n", rc);
    if (rc) return;
    printf("ino=0x%llx\npath=%s\nop=%d\noff=%lld\nlen=%lld\nhole=%d\nclone=%d\nold=%d\nnew=%d\n"
           "target=%s\n",
           static_cast<unsigned long long>(r.ino), r.path.c_str(), r.opCode,
           static_cast<long long>(r.ioOffset), static_cast<long long>(r.ioLen), r.hole,
           r.cloneFile, r.oldDepth, r.newDepth, r.target.c_str());
}

int recordRead(const std::vector<char*>& args) {
    if (args.size() != 2) return recordUsage();
    // A leading '@' always means a file, so a literal line cannot start with it.
    if (args[1][0] != '@') {
        printRecord(args[1]);
        return 0;
    }
    FILE* in = fopen(args[1] + 1, "r");
    if (!in) {
        perror(args[1] + 1);
        return 1;
    }
    // Starting from null and 0, getline allocates the buffer and grows it as needed, reusing it
    // for later lines. One free after the loop is therefore enough. A line's newline, when
    // present, is passed to analyzeRecord too.
    char* line = nullptr;
    size_t cap = 0;
    while (getline(&line, &cap, in) >= 0) printRecord(line);
    free(line);
    fclose(in);
    return 0;
}

}  // namespace

int recordVerb(const std::vector<char*>& args) {
    if (args.empty()) return recordUsage();
    if (!strcmp(args[0], "write")) return recordWrite(args);
    if (!strcmp(args[0], "read")) return recordRead(args);
    return recordUsage();
}
