// Flush and helper nodes. The flush runs with an empty environment; the
// suspend and the resume that follow a refused flush keep the process's own.
// The node commands are read through popen, every value quoted for the shell.
#include "util/restore/restoreprep.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "classes/basic/catmsg.h"
#include "util/restore/restorechild.h"
#include "util/restore/restorectx.h"
#include "util/restore/restorefset.h"
#include "util/restore/restorelog.h"

namespace {

// Builds one shell line that runs the command from / and discards its output. The device and the
// fileset go through shellWord because the shell parses the line again, while verb is a fixed word
// from this code. A null or empty fileset adds no word, so the command then names the device
// alone.
std::string fsctlLine(const char* device, const char* verb, const char* fileset) {
    std::string line("cd / && ");
    line += restoreCmdDir;
    line += "/wqfsctl ";
    line += shellWord(device);
    line += ' ';
    line += verb;
    if (fileset && fileset[0]) {
        line += ' ';
        line += shellWord(fileset);
    }
    line += " > /dev/null 2>&1";
    return line;
}

}  // namespace

int prepareRestore(const char* device, const char* fileset) {
    int forkErr = 0;
    // The flush is tried first, on the fileset when one is given. Only status 22 leads on to the
    // suspend and resume below; any other status, 0 included, is the final answer.
    int rc = runShellLine(fsctlLine(device, "flush", fileset).c_str(), false, &forkErr);
    if (rc == -1 && forkErr) {
        fprintf(stderr, CATMSG(27, 539), "flush");
        return -1;
    }
    if (rc != 22) return rc;
    // PWD is set along with chdir because the next two children inherit this environment and
    // directory, unlike the flush.
    setenv("PWD", "/", 1);
    if (chdir("/") != 0) return errno;
    rc = runShellLine(fsctlLine(device, "suspendandflush", nullptr).c_str(), true, &forkErr);
    if (rc == -1 && forkErr) {
        fprintf(stderr, "Cannot fork a new process to suspend file system.\n");
        return -1;
    }
    // Status 56 from the suspend is tolerated like 0 and still goes on to the resume, where 56
    // likewise counts as success. Any other status returns before the resume.
    if (rc != 0 && rc != 56) return rc;
    rc = runShellLine(fsctlLine(device, "resume", nullptr).c_str(), true, &forkErr);
    if (rc == -1 && forkErr) {
        fprintf(stderr, "Cannot fork a new process to resume file system.\n");
        return -1;
    }
    return rc == 56 ? 0 : rc;
}

// Skips k colons, then needs one more colon to close the field. With k = 3, "a:b:c:1502:x" gives
// 1502; "a:b:c:1502" fails for lack of the closing colon, and "a:b:c:15x:" fails because the
// number must end exactly at it. *version is untouched on failure.
bool versionField(const char* line, int k, long* version) {
    const char* p = line;
    for (int i = 0; i < k; i++) {
        p = strchr(p, ':');
        if (!p) return false;
        p++;
    }
    if (!strchr(p, ':')) return false;
    char* end = nullptr;
    long v = strtol(p, &end, 10);
    if (end == p || *end != ':') return false;
    *version = v;
    return true;
}

namespace {

// Runs a command through popen and hands each output line to fn; false
// when it could not be started (the shell's 126 and 127 included).
template <typename Fn>
bool readCommand(const std::string& line, Fn fn) {
    // One getline buffer serves all lines, so fn must not keep the pointer. Exit statuses other
    // than 126 and 127 still return true: the caller judges such a command by the lines it
    // printed.
    FILE* p = popen(line.c_str(), "r");
    if (!p) return false;
    char* text = nullptr;
    size_t cap = 0;
    while (getline(&text, &cap, p) >= 0) fn(text);
    free(text);
    int status = pclose(p);
    if (status == -1) return false;
    return !(WIFEXITED(status) && (WEXITSTATUS(status) == 126 || WEXITSTATUS(status) == 127));
}

}  // namespace

int updateNodeList() {
    std::string ws(rctx.shareDir), listPath = ws + "/nodeList";
    // Checked before anything is created, since the path must later fit whole into rctx.nodeSpec.
    if (listPath.size() >= sizeof rctx.nodeSpec) return -1;
    FILE* out = fopen(listPath.c_str(), "w");
    if (!out) return -1;
    std::string dir(restoreCmdDir);
    // Stays 0 when no output line has the version field, and then each node with a non-negative
    // version passes the test below.
    long local = 0;
    bool ok = readCommand(dir + "/qzremote qzVersion2", [&](const char* line) {
        long v;
        if (versionField(line, 3, &v)) local = v;
    });
    std::string nodeFile;
    // A node specification starting with '/' is already a node file and is used directly; anything
    // else is first expanded into nodeList.temp.
    if (ok && rctx.nodeSpec[0] == '/') {
        nodeFile = rctx.nodeSpec;
    } else if (ok) {
        nodeFile = ws + "/nodeList.temp";
        ok = readCommand(dir + "/qzcommon run createVerifiedNodefile " + shellWord(rctx.nodeSpec) +
                             " 15 " + shellWord(nodeFile.c_str()),
                         [](const char*) {});
    }
    if (ok) {
        ok = readCommand(dir + "/qzcommon onall " + shellWord(nodeFile.c_str()) +
                             " /dev/null qzversion2",
                         [&](const char* line) {
                             long v;
                             size_t nameLen = strcspn(line, ":");
                             // Here each line starts with the node's name, which shifts the
                             // version from field 3 to field 4. Lines without a name or version
                             // are dropped, as are nodes older than the local one.
                             if (line[nameLen] != ':' || !versionField(line, 4, &v) || v < local)
                                 return;
                             fprintf(out, "%.*s\n", static_cast<int>(nameLen), line);
                         });
    }
    int rc = 0;
    // The list is closed on success and failure alike, and nodeSpec changes only after a clean
    // close, so a failed run leaves the old specification in force.
    closeWrittenFile(out, listPath.c_str(), rc);
    if (!ok || rc != 0) return -1;
    snprintf(rctx.nodeSpec, sizeof rctx.nodeSpec, "%s", listPath.c_str());
    return 0;
}
