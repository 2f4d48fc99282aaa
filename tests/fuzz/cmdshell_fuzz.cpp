// fuzz-libs: cmdshell zrt
// Outside input of the command-table shell: a command line dispatched through
// a two-level table, split into words, and other nodes' output lines filed
// into a collector's map.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "admin/cmdshell/cmdshell.h"

namespace {
int leaf(const char*, char*, int) { return 0; }
const CmdTableEntry sub[] = {{"list", "ls", leaf, nullptr}, {nullptr, nullptr, nullptr, nullptr}};
int nested(const char* prompt, char* rest, int interactive) { return processCmd(prompt, rest, sub, interactive); }
const CmdTableEntry top[] = {{"help", "?", leaf, nullptr}, {"export", "ex", nested, nullptr},
                             {nullptr, nullptr, nullptr, nullptr}};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Standard error stays open: libFuzzer reports its progress and findings there.
    static bool quiet = [] { return freopen("/dev/null", "w", stdout) != nullptr; }();
    (void)quiet;
    if (size >= CMDSHELL_LINE_MAX) return 0;
    char line[CMDSHELL_LINE_MAX];
    memcpy(line, data, size);
    line[size] = '\0';
    processCmd("fuzz", line, top, 0);

    char* text = static_cast<char*>(malloc(size + 1));
    memcpy(text, data, size);
    text[size] = '\0';
    char* argv[16];
    char* copy = nullptr;
    if (reArgv(text, 16, &copy, argv) >= 0) free(copy);

    VectorMap* map = newVectorMapAscending();
    Collector* c = collectorCreate(collectFromQZCOMMON, map, nullptr, vectorMapDelAny);
    for (char* start = text; start && *start;) {
        char* nl = strchr(start, '\n');
        if (nl) *nl = '\0';
        collectFromQZCOMMON(c, start);
        start = nl ? nl + 1 : nullptr;
    }
    collectorDisplay(c);
    free(text);
    return 0;
}
