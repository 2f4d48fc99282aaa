// Run state, command line, work paths and set-up of the recovery scan, and the step
// sequence of one run. Set-up removes a clone-removal file left by an earlier run, so
// only this run's removals can reach the queue.
#include <errno.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "classes/basic/catmsg.h"
#include "classes/basic/console.h"
#include "classes/basic/trace.h"
#include "pcache/pcscan.h"
#include "platform/libvorq/include/vorq.h"

namespace pcscan {

// Holds the one run state that the functions below fill and read. parseArgs must come first,
// because the work paths and snapshot lookups are built from the names and ids it stores. setup
// then derives the paths and the snapshot id, and doRecoveryOps opens the record file under one of
// those paths and shares its stream through R.opsFileP while the steps run. Zero means success
// throughout, and the first error number ends the sequence.
RunState R;

namespace {

constexpr UInt32 kTraceHook = 0x3D000001;  // class 61 text records

// A work path "%s/%s-%d/recovery/%s", refused when it does not fit its buffer.
bool workPath(std::string& out, const char* file) {
    char buf[kPathMax];
    int n = snprintf(buf, sizeof buf, "%s/%s-%d/recovery/%s", R.rxmRoot.c_str(), R.fsName.c_str(), R.filesetId,
                     file);
    // snprintf returns the length the text needed, without the NUL, so 1023 characters pass and
    // 1024 are refused. On refusal out keeps its old value.
    if (n < 0 || static_cast<size_t>(n) >= sizeof buf) {
        consprintf(stderr, CATMSG(61, 16), "work path", static_cast<int>(kPathMax));
        return false;
    }
    out = buf;
    return true;
}

}  // namespace

void traceRecord(const char* format, ...) {
    if (!traceAtLeast(kTraceClass, 1)) return;
    char buf[480];
    va_list ap;
    va_start(ap, format);
    vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    // The text goes through "%s" because it may hold percent-encoded names, whose percent signs
    // would otherwise be read as conversions. Text beyond 479 characters has already been cut.
    _XTrace(kTraceHook, "%s", buf);
}

void outOfMemory() {
    consprintf(stderr, "%s", CATMSG(61, 24));
    // _exit runs no destructors and flushes no stdio buffers, so nothing here needs memory again.
    _exit(ENOMEM);
}

bool parseDecimal(const char* text, int& out) {
    const char* p = text;
    bool neg = *p == '-';
    if (neg) ++p;
    // Refuses both an empty text and a lone minus sign.
    if (!*p) return false;
    long long v = 0;
    for (; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        v = v * 10 + (*p - '0');
        // Checking after each digit keeps v far from overflowing, however long the text.
        // 2147483648 itself must pass here because it is valid after a minus sign; without one,
        // the range check below refuses it.
        if (v > 2147483648LL) return false;
    }
    if (neg) v = -v;
    if (v > 2147483647LL || v < -2147483648LL) return false;
    out = static_cast<int>(v);
    return true;
}

int parseArgs(int argc, char** argv) {
    // argc counts the program name, so nine arguments are required and a tenth, the rename
    // ordering switch, is optional and defaults to 1.
    bool ok = argc >= 10 && argc <= 11;
    int numbers[5] = {0, 0, 0, 0, 0};
    const int where[5] = {3, 4, 5, 7, 8};
    for (int i = 0; ok && i < 5; ++i) ok = parseDecimal(argv[where[i]], numbers[i]);
    int order = 1;
    if (ok && argc == 11) ok = parseDecimal(argv[10], order);
    if (!ok) {
        fprintf(stderr, "%s", CATMSG(61, 1));
        return EINVAL;
    }
    // R is written only after every number has parsed, so a bad command line leaves it unchanged.
    R.fsName = argv[1];
    R.filesetName = argv[2];
    R.filesetId = numbers[0];
    R.resyncFlag = numbers[1];
    R.recoverySeq = numbers[2];
    R.snapName = argv[6];
    R.fsetmode = numbers[3];
    R.fsType = numbers[4];
    R.fsUID = argv[9];
    R.orderRenames = order;
    return 0;
}

int buildWorkPaths() {
    struct {
        std::string* out;
        const char* file;
    } paths[] = {
        {&R.policyDataList, "policylist.data.list"}, {&R.localList, "locallist"},
        {&R.deleteList, "locallist.deleted"},       {&R.deletedCloneList, "locallist.deletedclones"},
        {&R.rmdirList, "locallist.deleted.join"},   {&R.cleanupList, "locallist.deleted.cleanup"},
        {&R.dirtyList, "locallist.dir"},            {&R.homeList, "homelist"},
        {&R.opsList, "recoveryops"},                {&R.renameOpsList, "renameops"},
    };
    for (auto& p : paths)
        if (!workPath(*p.out, p.file)) return ENAMETOOLONG;
    // "<fsName>-<filesetId>" is one name of the path: longer than a name may be,
    // every open below it would fail with 36 and nothing said.
    const int dirName = snprintf(nullptr, 0, "%s-%d", R.fsName.c_str(), R.filesetId);
    // With fileset id 12, a file system name of 252 characters gives 255 and passes; 253 gives 256
    // and is refused.
    if (dirName > NAME_MAX) {
        consprintf(stderr, CATMSG(61, 26), dirName, NAME_MAX);
        return ENAMETOOLONG;
    }
    // Cutting off the file name keeps the trailing slash.
    R.workDir = R.opsList.substr(0, R.opsList.size() - strlen("recoveryops"));
    return 0;
}

// Needs buildWorkPaths first; "dirtyDirs" gives the policy list's path with ".dirtyDirs" appended.
std::string inputList(const char* kind) { return R.policyDataList + "." + kind; }

void chooseSortCmd(const char* debianMarker) {
    struct stat st {};
    R.sortCmd = stat(debianMarker, &st) == 0 ? "LC_ALL=C /usr/bin/sort" : "LC_ALL=C /bin/sort";
}

int getLatestRPOSnapshotName(const std::string& fs, const std::string& fileset, std::string& name) {
    name.clear();
    // The three words are quoted together, so the command receives them as a single argument.
    std::string cmd = R.binDir + "/qzrxmcmd " + shellQuote("9 " + fs + " " + fileset) + " 2>/dev/null";
    if (!fitCommand(cmd, "recovery-point command")) return ENAMETOOLONG;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return kRpoCannotStart;
    char buf[512];
    bool got = fgets(buf, sizeof buf, p) != nullptr;
    // Drain the rest so that the command is not killed by a broken pipe.
    char drain[256];
    while (fgets(drain, sizeof drain, p)) {
    }
    int status = pclose(p);
    if (!got) {
        int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        // popen succeeds once the shell starts, so a missing or non-executable command shows only
        // as the shell's exit code 127 or 126. These let the caller fall back to a default name,
        // while any other silent ending is an error.
        if (status == -1 || code == 127 || code == 126) return kRpoCannotStart;
        consprintf(stderr, CATMSG(61, 18), cmd.c_str());
        return ENOENT;
    }
    size_t len = strlen(buf);
    if (len && buf[len - 1] == '\n') buf[--len] = '\0';
    if (len == 0) {
        consprintf(stderr, CATMSG(61, 18), cmd.c_str());
        return ENOENT;
    }
    name = buf;
    return 0;
}

int setup() {
    int rc = buildWorkPaths();
    if (rc) return rc;
    // A clone-removal file of an earlier run must never be queued again.
    if (unlink(R.deletedCloneList.c_str()) != 0 && errno != ENOENT) {
        // Saved first, since printing may change errno.
        int err = errno;
        consprintf(stderr, CATMSG(61, 27), "removing", R.deletedCloneList.c_str(), strerror(err));
        return err;
    }
    // Tells the final message which lookup failed. It stays 0 for failures that have already
    // printed their own message.
    int code = 0;
    vorq_fssnap_handle* h =
        vorq_get_fset_snaphandle_by_name(R.fsName.c_str(), R.filesetName.c_str(), R.snapName.c_str());
    if (!h) {
        rc = errno ? errno : ENOENT;
        code = 7;
    } else {
        const char* path = vorq_get_pathname_from_fssnaphandle(h);
        char dir[256] = "";
        if (!path) {
            rc = EINVAL;
            code = 10;
        } else if (strlen(path) >= kPathMax) {
            consprintf(stderr, CATMSG(61, 16), "snapshot path", static_cast<int>(kPathMax));
            rc = ENAMETOOLONG;
        } else if ((rc = vorq_get_snapdirname(h, dir, 255)) != 0) {
            code = 11;
        } else {
            R.fsPath = path;
            R.snapPath = std::string(dir) + "/" + R.snapName;
            if (R.snapPath.size() >= kPathMax) {
                consprintf(stderr, CATMSG(61, 16), "snapshot path", static_cast<int>(kPathMax));
                rc = ENAMETOOLONG;
            }
        }
        if (rc == 0 && R.fsetmode == 9) {
            // Keeps everything through the last slash, so "/a/b/c" gives "/a/b/". Without a slash,
            // rfind's npos plus 1 wraps to 0 and base is empty.
            std::string base = R.fsPath.substr(0, R.fsPath.rfind('/') + 1);
            std::string name;
            int r = getLatestRPOSnapshotName(R.fsName, R.filesetName, name);
            if (r == kRpoCannotStart) {
                char def[512];
                // For fsUID "U" and fileset 7 the name is "psnap0-rpo-U-7".
                snprintf(def, sizeof def, "psnap0-rpo-%s-%d", R.fsUID.c_str(), R.filesetId);
                name = def;
                r = 0;
            }
            if (r != 0) {
                rc = r == ENOENT ? 2 : r;
            } else if (base.size() + name.size() >= kPathMax) {
                consprintf(stderr, CATMSG(61, 16), "recovery-point snapshot path", static_cast<int>(kPathMax));
                rc = ENAMETOOLONG;
            } else {
                R.rpoSnapPath = base + name;
            }
        }
        // The id must be read before the handle is freed; the path was already copied into R.
        if (rc == 0) R.snapId = vorq_get_snapid_from_fssnaphandle(h);
        vorq_free_fssnaphandle(h);
    }
    if (rc != 0 && code != 0) consprintf(stderr, CATMSG(61, 2), rc, code);
    return rc;
}

int doRecoveryOps() {
    R.opsFileP = fopenOwnFile(R.opsList.c_str(), OwnFile::Replace, 0666);
    if (!R.opsFileP) {
        int err = errno ? errno : EIO;
        consprintf(stderr, CATMSG(61, 27), "creating", R.opsList.c_str(), strerror(err));
        return err;
    }
    int rc = 0;
    // A list refused for its type is no empty list: the records would lack its
    // part, so the run stops after the step that met it.
    auto step = [&rc](int stepRc) { rc = stepRc ? stepRc : R.refusedInput; };
    // The marker's place depends on the resync flag: with 2 it precedes all other records, with 3
    // it follows the create, clone and data steps.
    if (R.fsetmode == 9) {
        if (R.resyncFlag == 2) writeMarker();
        doDecloneOp();
        // The calls above return nothing, so step(0) is what picks up a list refused during them.
        step(0);
    }
    if (!rc) step(buildDeletedList());
    if (!rc) step(doDeleteOps());
    if (!rc) step(doRmdirTree());
    if (!rc) step(doRenameOps());
    if (!rc && (R.resyncFlag == 0 || R.resyncFlag == 2 || R.resyncFlag == 3)) {
        doCreateOp();
        if (R.fsetmode == 9) doCloneOp();
        doDataOp();
        step(0);
    }
    if (!rc) {
        if (R.fsetmode == 9 && R.resyncFlag == 3) writeMarker();
        // Reached only when every earlier step succeeded; after a failure the dirty bits are not
        // touched.
        cleanDirtyBits();
        step(0);
    }
    // A record that did not reach the disk must not be queued as a complete file.
    if (fflush(R.opsFileP) != 0 || ferror(R.opsFileP)) rc = rc ? rc : (errno ? errno : EIO);
    // Closing can still report a failed write, so its result counts too, but an earlier error is
    // kept. The stream is closed even when a step failed.
    if (fclose(R.opsFileP) != 0) rc = rc ? rc : (errno ? errno : EIO);
    R.opsFileP = nullptr;
    return rc;
}

}  // namespace pcscan
