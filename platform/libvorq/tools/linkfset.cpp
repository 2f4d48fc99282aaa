// "link", "unlink" and "fsetstate": the live fileset state through the library's own
// calls (the daemon stand-in uses the same ones for its link and unlink commands).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/libvorq/include/vorq_standin.h"
#include "platform/libvorq/tools/standin_tool.h"

namespace {

// Maps a library return code to an exit status: 0 stays 0, and anything else prints the library's
// fileset error text and becomes 1.
int result(int rc) {
    if (rc == 0) return 0;
    return standin::failure(vorq_standin_fileset_error());
}

// main passes argv shifted by one, so argv[0] is the subcommand's name and three operands make
// argc 4.
int runLink(int argc, char** argv) {
    if (argc != 4) return standin::usageError("link", "FS, FSET and JUNCTION are needed");
    return result(vorq_standin_fileset_link(argv[1], argv[2], argv[3]));
}

int runUnlink(int argc, char** argv) {
    if (argc != 3) return standin::usageError("unlink", "FS and FSET are needed");
    return result(vorq_standin_fileset_unlink(argv[1], argv[2]));
}

// The argument count picks the form: 2 prints the table, 4 changes one fileset, and anything else,
// such as a fileset without a change, is a usage error.
int runState(int argc, char** argv) {
    if (argc == 2) {
        const char* table = vorq_standin_fileset_table(argv[1]);
        if (!table) return standin::failure(std::string("unknown file system ") + argv[1]);
        fputs(table, stdout);
        return 0;
    }
    if (argc != 4) return standin::usageError("fsetstate", "FS [FSET deleted|mode=MODE|created=TEXT]");
    // The change text is handed over unparsed, so a bad one is reported through result.
    return result(vorq_standin_fileset_set(argv[1], argv[2], argv[3]));
}

}  // namespace

VORQ_STANDIN_SUBCOMMAND(link, "link", "link FS FSET JUNCTION", runLink);
VORQ_STANDIN_SUBCOMMAND(unlink, "unlink", "unlink FS FSET", runUnlink);
VORQ_STANDIN_SUBCOMMAND(fsetstate, "fsetstate",
                        "fsetstate FS                 (the fileset table)\n"
                        "fsetstate FS FSET deleted|mode=MODE|created=TEXT", runState);
