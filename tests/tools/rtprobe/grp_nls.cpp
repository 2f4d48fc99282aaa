// rtprobe groups of the catalog and the console: catgets (through NLSPATH),
// consprintf (one console line, then its returned length), sev (severity
// names and tags) and langinfo (the locale's yes/no texts).
#include <langinfo.h>
#include <locale.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "classes/basic/catalog.h"
#include "classes/basic/console.h"
#include "tests/tools/rtprobe/probe.h"

namespace {

// Drives the message catalog, the console writer, the severity lookups and the locale's yes/no
// texts from the command line and prints what they return. Each handler checks the shape of its
// arguments first and leaves through the usage helpers when they do not fit. streamNamed turns a
// word into a stream for both consprintf and sev tag. The consprintf options change global log
// settings, so they are applied before the console line is written.
int runCatgets(int argc, char** argv) {
    int set = 0, number = 0;
    if (argc != 4) return rtprobe::usage("catgets");
    if (!rtprobe::parseInt32(argv[1], &set) || !rtprobe::parseInt32(argv[2], &number))
        return rtprobe::usageError("catgets", "SET and NUM must be numbers");
    InitPelvoNLS();
    // A marker that the lookup is expected to leave alone; if it differs afterwards, the new value
    // is printed and the command returns 1.
    errno = 4321;
    const char* text = CatGets(set, number, argv[3]);
    // Saved before printf, which may change errno itself.
    int after = errno;
    printf("%s\n", text);
    if (after != 4321) {
        printf("errno changed to %d\n", after);
        return 1;
    }
    CleanupPelvoNLS();
    return 0;
}

// Gives null for any other word, which both callers turn into a usage error.
FILE* streamNamed(const char* name) {
    if (strcmp(name, "stdout") == 0) return stdout;
    if (strcmp(name, "stderr") == 0) return stderr;
    return nullptr;
}

int runConsprintf(int argc, char** argv) {
    if (argc < 3) return rtprobe::usage("consprintf");
    FILE* stream = streamNamed(argv[1]);
    if (!stream) return rtprobe::usageError("consprintf", "stream must be stdout or stderr");
    const char* text = argv[2];
    for (int i = 3; i < argc; i++) {
        if (strcmp(argv[i], "--noniso") == 0) {
            zeltLogTimeStampISO8601 = 0;
        } else if (strcmp(argv[i], "--level") == 0 || strcmp(argv[i], "--sysloglevel") == 0) {
            int value = 0;
            if (i + 1 >= argc || !rtprobe::parseInt32(argv[i + 1], &value))
                return rtprobe::usageError("consprintf", "level must be a number");
            (argv[i][2] == 'l' ? ZeltLogLevel : SystemLogLevel) = value;
            // Steps over the number only now, because argv[i] had to name the option until here:
            // its index 2 is 'l' in --level and 's' in --sysloglevel.
            i++;
        } else {
            return rtprobe::usageError("consprintf", "unknown option");
        }
    }
    int len = consprintf(stream, "%s", text);
    // Pushes the console line out before the length is printed, which keeps their order when
    // stderr and stdout lead to the same place.
    fflush(stream);
    printf("len=%d\n", len);
    return 0;
}

int runSev(int argc, char** argv) {
    if (argc == 3 && strcmp(argv[1], "name") == 0) {
        int sev = 0;
        if (!rtprobe::parseInt32(argv[2], &sev)) return rtprobe::usageError("sev", "N must be a number");
        printf("%s\n", MsgSevToString(sev));
        return 0;
    }
    if (argc == 3 && strcmp(argv[1], "parse") == 0) {
        printf("%d\n", int(StringToMsgSev(argv[2])));
        return 0;
    }
    if (argc == 4 && strcmp(argv[1], "tag") == 0) {
        FILE* stream = streamNamed(argv[2]);
        if (!stream) return rtprobe::usageError("sev", "stream must be stdout or stderr");
        int priority = 0;
        int sev = consoleSeverity(argv[3], stream, &priority);
        printf("severity=%d priority=%d\n", sev, priority);
        return 0;
    }
    return rtprobe::usage("sev");
}

int runLanginfo(int argc, char** argv) {
    if (argc != 2) return rtprobe::usage("langinfo");
    int vorqItem;
    if (strcmp(argv[1], "yes") == 0)
        vorqItem = 46;
    else if (strcmp(argv[1], "no") == 0)
        vorqItem = 47;
    else
        return rtprobe::usageError("langinfo", "choose yes or no");
    // A C program starts in the C locale; this adopts the one from the environment, so that the
    // texts follow it.
    setlocale(LC_ALL, "");
    char* text = nullptr;
    // On success text is an array owned by this function and released with delete[]. Whatever
    // nonzero code comes back, the output is the fixed rc=12.
    if (get_std_nls_str(0, nl_item(VORQToSystemNlsVal(vorqItem)), &text) != 0) {
        printf("rc=12\n");
        return 1;
    }
    printf("%s\n", text);
    delete[] text;
    return 0;
}

}  // namespace

RTPROBE_GROUP(catgetsg, "catgets",
              "catgets SET NUM DEFAULT  catalog text (zelt.cat through NLSPATH) or DEFAULT",
              runCatgets);
RTPROBE_GROUP(consprintfg, "consprintf",
              "consprintf stdout|stderr TEXT [--level N] [--sysloglevel N] [--noniso]  console "
              "line of TEXT, then len=RETURNED",
              runConsprintf);
RTPROBE_GROUP(sevg, "sev",
              "sev name N            severity name of N\n"
              "sev parse TEXT        severity whose name begins with TEXT (0: none/ambiguous)\n"
              "sev tag stdout|stderr TEXT  severity=S priority=P of a console message",
              runSev);
RTPROBE_GROUP(langinfog, "langinfo", "langinfo yes|no       the locale's yes or no text",
              runLanginfo);
