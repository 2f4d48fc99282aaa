// rtprobe groups of the internal errno values: errno (translations and
// texts) and errmsg (the error-code message printer, on standard error).
#include <cstdio>
#include <cstring>

#include "classes/basic/vorqerrno.h"
#include "tests/tools/rtprobe/probe.h"

namespace {

// Each subcommand takes exactly one code, which is parsed before the name is looked at. A bad CODE
// is therefore reported even when the subcommand is unknown too.
int runErrno(int argc, char** argv) {
    int code = 0;
    if (argc != 3) return rtprobe::usage("errno");
    if (!rtprobe::parseInt32(argv[2], &code)) return rtprobe::usageError("errno", "CODE must be a number");
    const char* sub = argv[1];
    if (strcmp(sub, "tosys") == 0) {
        printf("%d\n", VORQToSystemErrnoFull(code));
    } else if (strcmp(sub, "fromsys") == 0) {
        printf("%d\n", VORQErrnoFull(code));
    } else if (strcmp(sub, "fold") == 0) {
        printf("%d\n", FoldVORQErrno(code));
    } else if (strcmp(sub, "qz") == 0) {
        printf("%d\n", VORQToQZErrno(code));
    } else if (strcmp(sub, "strerror") == 0) {
        // get_strerror hands back an array that belongs to the caller, so it is released with
        // delete[] after printing. A nonzero rc is printed instead of a text and makes the command
        // return 1.
        char* text = nullptr;
        Errno rc = get_strerror(0, code, &text);
        if (rc != 0) {
            printf("rc=%d\n", rc);
            return 1;
        }
        printf("%s\n", text);
        delete[] text;
    } else {
        return rtprobe::usageError("errno", "unknown subcommand");
    }
    return 0;
}

int runErrmsg(int argc, char** argv) {
    // quiet stays 0 when QUIET is left out.
    int code = 0, quiet = 0;
    if (argc < 2 || argc > 3) return rtprobe::usage("errmsg");
    if (!rtprobe::parseInt32(argv[1], &code) || (argc == 3 && !rtprobe::parseInt32(argv[2], &quiet)))
        return rtprobe::usageError("errmsg", "CODE and QUIET must be numbers");
    // The printer's own return value becomes the result of the command, so it need not be 0 after
    // a message was printed.
    return printErrnoMsg(quiet, code, nullptr);
}

}  // namespace

// errno is a macro in the standard library, so the identifier here is errnog while the command
// keeps the name "errno".
RTPROBE_GROUP(errnog, "errno",
              "errno tosys CODE      internal value -> system errno value\n"
              "errno fromsys CODE    system errno value -> internal value\n"
              "errno fold CODE       daemon code folded to a standard code\n"
              "errno qz CODE         exit-code form (folded, at most 255)\n"
              "errno strerror CODE   system text of a system errno value",
              runErrno);
RTPROBE_GROUP(errmsg, "errmsg",
              "errmsg CODE [QUIET]   message of an internal error code on stderr (QUIET -1: none)",
              runErrmsg);
