// shellprobe: a test-only program on the command-table shell. With words it
// runs them as one command line; without, it runs the prompt loop on standard
// input. Its script is $SHELLPROBE_SCRIPT (default /bin/echo). See
// tests/tools/README.md.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "admin/cmdshell/cmdshell.h"

namespace {

const char* script() {
    const char* s = getenv("SHELLPROBE_SCRIPT");
    return s && *s ? s : "/bin/echo";
}

// Runs the script with the words of rest; prints the status.
int runWords(const char* what, char* rest) {
    printf("handler=%s rest=[%s]\n", what, rest);
    char* argv[64];
    char* copy = nullptr;
    int n = reArgv(rest, 64, &copy, argv);
    if (n < 0) {
        printf("reArgv=%d\n", n);
        return 1;
    }
    int rc = common_system(script(), argv, n);
    free(copy);
    printf("rc=%d\n", rc);
    fflush(stdout);
    return rc;
}

int exportList(const char*, char* rest, int) { return runWords("export list", rest); }
int exportAdd(const char*, char* rest, int) { return runWords("export add", rest); }

const CmdTableEntry exportTable[] = {
    {"list", "ls", exportList, nullptr},
    {"add", "add", exportAdd, nullptr},
    {nullptr, nullptr, nullptr, nullptr},
};

int exportCmd(const char* prompt, char* rest, int interactive) {
    return processCmd(prompt, rest, exportTable, interactive);
}

int helpCmd(const char*, char* rest, int) {
    printf("help rest=[%s]\n", rest);
    return 0;
}

int quitCmd(const char*, char*, int) { return -1; }

// The script's output filed by node, shown with one header line.
int collectCmd(const char*, char* rest, int) {
    char* argv[64];
    char* copy = nullptr;
    int n = reArgv(rest, 64, &copy, argv);
    if (n < 0) return 1;
    VectorMap* map = newVectorMapAscending();
    Collector* c = collectorCreate(collectFromQZCOMMON, map, vectorMapShowAny, vectorMapDelAny);
    int rc = common_system2(script(), argv, n, c);
    free(copy);
    for (int k = 0; k < map->keys->count; ++k) printf("key=[%s]\n", map->keys->items[k]);
    collectorDisplay(c);
    printf("rc=%d\n", rc);
    fflush(stdout);
    return rc;
}

int nameCmd(const char*, char* rest, int) {
    const char* text = addProgramName("s", rest);
    printf("name=%s\n", text ? text : "(none)");
    return text ? 0 : 1;
}

const CmdTableEntry mainTable[] = {
    {"?", "?", helpCmd, nullptr},
    {"help", "h", helpCmd, nullptr},
    {"export", "ex", exportCmd, nullptr},
    {"collect", "collect", collectCmd, nullptr},
    {"addname", "addname", nameCmd, nullptr},
    {"quit", "q", quitCmd, nullptr},
    {nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

int main(int argc, char** argv) {
    progname = "qzobj";
    static char line[CMDSHELL_LINE_MAX];
    std::string joined;
    for (int i = 1; i < argc; ++i) joined += std::string(i > 1 ? " " : "") + argv[i];
    if (joined.size() >= sizeof line) {
        fprintf(stderr, "shellprobe: line too long\n");
        return 2;
    }
    strcpy(line, joined.c_str());
    int rc = executeCommand("shellprobe", line, mainTable, argc == 1);
    return rc;
}
