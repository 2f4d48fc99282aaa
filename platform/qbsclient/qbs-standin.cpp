// qbs-standin: plays the backup server's command-line client for the tests of
// the bunch runs. It reads its file list, logs the call (words, paths, its own
// open descriptors, so a test sees what it inherited), prints one output line
// per path in the shape a scenario file gives, and ends as the scenario says.
//   qbs-standin backup|expire|update LISTFILE [--scenario FILE] [--log FILE]
//   qbs-standin query-options FILE [--exit N]
// Scenario lines: "default SHAPE", "SHAPE<TAB>PATH", "print TEXT",
// "totals N" (N extra "objects encrypted" lines), "exit N", "signal N".
// Shapes: sent unchanged unsuccessful failed noobject none.
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "util/backup/qbsmsgids.h"

namespace {

// A file that cannot be opened gives an empty list, just as an empty file does, so callers cannot
// tell the two apart. One trailing newline is cut from each line; blank lines stay as empty
// strings, and a last line without a newline is kept.
std::vector<std::string> readLines(const char* path) {
    std::vector<std::string> lines;
    FILE* f = fopen(path, "r");
    if (!f) return lines;
    char* line = nullptr;
    size_t cap = 0;
    ssize_t n;
    while ((n = getline(&line, &cap, f)) > 0) {
        std::string s(line, static_cast<size_t>(n));
        if (!s.empty() && s.back() == '\n') s.pop_back();
        lines.push_back(s);
    }
    free(line);
    fclose(f);
    return lines;
}

// The shape "none" matches no branch and so prints nothing, as does any unknown word. Paths go in
// as %s arguments, so a percent sign in one is printed as it is.
void printShape(const std::string& shape, const std::string& path) {
    if (shape == "sent") printf("Normal File-->  1,024 %s [Sent]\n", path.c_str());
    else if (shape == "unchanged") printf("Normal File-->  1,024 %s [Unchanged]\n", path.c_str());
    else if (shape == "unsuccessful") printf("Normal File-->  1,024 %s  ** Unsuccessful **\n", path.c_str());
    else if (shape == "failed") printf("%s Sending of object '%s' failed.\n", QBS_MSG_SEND_FAILED, path.c_str());
    else if (shape == "noobject") printf("%s No objects on server match '%s'\n", QBS_MSG_NO_OBJECT, path.c_str());
}

// The figures are fixed and not counted from the paths. The extra lines go right after the first
// one and push the rest down: with encrypted = 2 the block has 17 lines and the "backed up" line
// is the fourth, with 0 it has the plain 15.
void printTotals(int encrypted) {
    static const char* const kTotals[15] = {
        "Total number of objects inspected:        3", "Total number of objects backed up:        3",
        "Total number of objects updated:          0", "Total number of objects rebound:          0",
        "Total number of objects deleted:          0", "Total number of objects expired:          0",
        "Total number of objects failed:           0", "Total number of bytes inspected:     3.00 KB",
        "Total number of bytes transferred:   3.00 KB", "Data transfer time:                 0.00 sec",
        "Network data transfer rate:        0.00 KB/sec", "Aggregate data transfer rate:      0.00 KB/sec",
        "Objects compressed by:                    0%", "Total data reduction ratio:            0.00%",
        "Elapsed processing time:           00:00:01"};
    printf("%s\n", kTotals[0]);
    for (int i = 0; i < encrypted; i++) printf("Total number of objects encrypted:        0\n");
    for (int i = 1; i < 15; i++) printf("%s\n", kTotals[i]);
}

// Appends, so successive calls given the same log pile up in it in order. The paths are those
// main() has already stripped of their quotes.
void logCall(const char* logPath, int argc, char** argv, const std::vector<std::string>& paths) {
    if (!logPath) return;
    FILE* log = fopen(logPath, "a");
    if (!log) return;
    fprintf(log, "CMD");
    for (int i = 1; i < argc; i++) fprintf(log, " %s", argv[i]);
    fprintf(log, "\n");
    for (const std::string& p : paths) fprintf(log, "PATH %s\n", p.c_str());
    // The log itself and the directory being read are open at this point, so both show up among
    // the FD lines next to the inherited descriptors. "." and ".." are directories, for which
    // readlink fails, so they drop out.
    if (DIR* d = opendir("/proc/self/fd")) {
        while (struct dirent* e = readdir(d)) {
            char link[300], target[4096];
            snprintf(link, sizeof link, "/proc/self/fd/%s", e->d_name);
            // readlink does not terminate its result; the byte held back here leaves room for the
            // terminator.
            ssize_t n = readlink(link, target, sizeof target - 1);
            if (n > 0) {
                target[n] = '\0';
                fprintf(log, "FD %s\n", target);
            }
        }
        closedir(d);
    }
    fclose(log);
}

// The options are scanned word by word, so the last --exit with a value wins. The status is
// returned even when the file could not be read and nothing was printed.
int queryOptions(int argc, char** argv) {
    if (argc < 3) return 2;
    int status = 0;
    for (int i = 3; i + 1 < argc; i++)
        if (strcmp(argv[i], "--exit") == 0) status = atoi(argv[i + 1]);
    for (const std::string& l : readLines(argv[2])) printf("%s\n", l.c_str());
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && strcmp(argv[1], "query-options") == 0) return queryOptions(argc, argv);
    if (argc < 3) {
        fprintf(stderr, "usage: qbs-standin backup|expire|update LISTFILE [--scenario FILE] [--log FILE]\n");
        return 2;
    }
    const char* scenario = nullptr;
    const char* logPath = nullptr;
    // Options are taken in pairs: an unknown one is skipped together with its value, and a last
    // word without a value is ignored.
    for (int i = 3; i + 1 < argc; i += 2) {
        if (strcmp(argv[i], "--scenario") == 0) scenario = argv[i + 1];
        else if (strcmp(argv[i], "--log") == 0) logPath = argv[i + 1];
    }
    std::vector<std::string> paths;
    for (std::string l : readLines(argv[2])) {
        // Only one outer pair of quotes is removed: "/a b" in quotes becomes /a b, while quotes
        // inside stay. The length test keeps a lone quote from counting as both ends.
        if (l.size() >= 2 && l.front() == '"' && l.back() == '"') l = l.substr(1, l.size() - 2);
        paths.push_back(l);
    }
    // Logged and closed before anything is printed or raised, so the record exists even when the
    // scenario ends the process by a signal.
    logCall(logPath, argc, argv, paths);
    std::string shapeDefault = "sent";
    std::map<std::string, std::string> shapes;
    std::vector<std::string> extra;
    // -1 means that no totals are printed at all; "totals 0" prints the block without extra lines.
    int totals = -1, status = 0, sig = 0;
    if (scenario) {
        for (const std::string& l : readLines(scenario)) {
            // The keywords are tested before the tab, so "print a<TAB>b" is text to print and not
            // a shape. "failed<TAB>/d/x" stores the shape failed under /d/x, and a later line for
            // the same path replaces it.
            size_t tab = l.find('\t');
            if (l.rfind("default ", 0) == 0) shapeDefault = l.substr(8);
            else if (l.rfind("print ", 0) == 0) extra.push_back(l.substr(6));
            else if (l.rfind("totals ", 0) == 0) totals = atoi(l.c_str() + 7);
            else if (l.rfind("exit ", 0) == 0) status = atoi(l.c_str() + 5);
            else if (l.rfind("signal ", 0) == 0) sig = atoi(l.c_str() + 7);
            else if (tab != std::string::npos) shapes[l.substr(tab + 1)] = l.substr(0, tab);
        }
    }
    for (const std::string& p : paths) {
        // Output follows the order of the list file. A path named only in the scenario prints
        // nothing.
        auto it = shapes.find(p);
        printShape(it == shapes.end() ? shapeDefault : it->second, p);
    }
    for (const std::string& e : extra) printf("%s\n", e.c_str());
    if (totals >= 0) printTotals(totals);
    // Output to a pipe or file is held in a buffer, and death by a signal skips the flush at exit,
    // so the lines would be lost without this.
    fflush(stdout);
    // A signal that does not end the process falls through to the exit status.
    if (sig) raise(sig);
    return status;
}
