// The in-place actions of the evaluation visitor: migrate (pool,
// replication, compression, immediate move), delete, and encryption key
// change. Every one reaches the file through SafePath, so a path changed
// after the scan never leads the action outside the tree. Called by every
// execution thread at once: nothing here keeps state between calls.
#include "util/run/exec/execactions.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "classes/basic/catmsg.h"
#include "classes/basic/runcodes.h"
#include "classes/basic/runctx.h"
#include "util/run/exec/changereq.h"
#include "util/run/exec/safepath.h"
#include "util/run/runsettings.h"
#include "util/scan/migpolicy.h"
#include "vorq.h"

MigExecutor* MigPolicyMTDR::executor = nullptr;

namespace {

constexpr unsigned long kSpecialFileBits = 0x46;
constexpr unsigned long kDirectoryBit = 0x4000000;
constexpr UInt32 kVerbEachFile = 0x2;
constexpr UInt32 kVerbGone = 0x40;

const char* errText(int e, char* buf, size_t size) {
    const char* t = strerror_r(e, buf, size);
    return t ? t : "";
}

bool skippedSpecial(const char* path, unsigned long flags) {
    if (!(flags & kSpecialFileBits)) return false;
    if (verbflags & kVerbEachFile) fprintf(sidout, CATMSG(27, 344), path);
    return true;
}

// A failed open or remove: a gone file counts class 7 and is reported only
// when asked for; anything else counts class 6.
void reportLost(int e, const char* msg, const char* path) {
    set_warn(e);
    bool gone = e == ENOENT;
    impact(gone ? IMPACT_FILE_NOT_FOUND : IMPACT_PDRS_LOST, 1);
    if (gone && !(verbflags & kVerbGone)) return;
    char buf[256];
    fprintf(siderr, msg, path, errText(e, buf, sizeof buf));
}

// Opens the candidate as the scan saw it; 0 with fd, or the reported errno.
int openCandidate(const char* path, const FileIdentity* expect, int& fd) {
    SafePath where;
    int e = where.resolve(path);
    if (e == 0) e = where.openLeaf(expect, fd);
    if (e) reportLost(e, CATMSG(27, 299), path);
    return e;
}

// The text of one refused hint, without its trailing newline.
fcString reasonText(const ChangeRequest& rq, Int32 hint, const char* poolName) {
    fcString text;
    snprint_fcntl_err(text, poolName, rq.reasonAt(hint), rq.value1At(hint), rq.value2At(hint));
    int n = text.length();
    if (n > 0 && text.c_str()[n - 1] == '\n') text = fcString(text.c_str(), n - 1);
    return text;
}

// Reports a refused request hint by hint; answers the call's result.
class FailureReport {
public:
    FailureReport(const char* path, const char* poolName, const ChangeRequest& rq, int err)
        : path(path), poolName(poolName), rq(rq), sysErr(err), result(err) {}

    int run() {
        hint(rq.replAt, IMPACT_PDRS_LOST, false);
        hint(rq.poolAt, IMPACT_PDRS_LOST, false);
        restripeHint();
        compressionHint();
        if (headerShown) return result;
        if (result) {
            header();
            impact(IMPACT_PDRS_LOST, 1);
        }
        return result;
    }

private:
    void header() {
        if (headerShown) return;
        headerShown = true;
        set_warn(result);
        char buf[256];
        fprintf(siderr, CATMSG(27, 300), path, errText(sysErr, buf, sizeof buf), rq.errorOffset());
    }
    // The second line of a hint: always after the header while the call
    // failed, only at the per-file level once it no longer does.
    void hint(Int32 at, e_impact_code klass, bool restripeLine) {
        if (at < 0 || rq.reasonAt(at) == 0) return;
        fcString why = reasonText(rq, at, poolName);
        bool show = result != 0 || (verbflags & kVerbEachFile);
        if (result) header();
        if (show) {
            if (restripeLine)
                fprintf(siderr, CATMSG(27, 324), path, why.c_str());
            else
                fprintf(siderr, CATMSG(27, 323), rq.description.c_str(), path, why.c_str());
        }
        impact(klass, 1);
    }
    void restripeHint() {
        Int32 at = rq.restripeAt;
        if (at < 0 || rq.reasonAt(at) == 0) return;
        Int32 reason = rq.reasonAt(at);
        if (reason >= 36 && reason <= 38 && sysErr == EPERM) {
            if (verbflags & kVerbEachFile) fprintf(siderr, CATMSG(27, 324), path, reasonText(rq, at, poolName).c_str());
            impact(IMPACT_NOT_COMPRESSED, 1);
            result = 0;
            return;
        }
        hint(at, IMPACT_PDRS_LOST, true);
    }
    void compressionHint() {
        Int32 at = rq.compressAt;
        if (at < 0 || rq.reasonAt(at) == 0) return;
        Int32 reason = rq.reasonAt(at);
        bool forgiven = sysErr == ENOSYS && (reason == 32 || reason == 33 || reason == 34 || reason == 36);
        if (forgiven) {
            if (verbflags & kVerbEachFile)
                fprintf(siderr, CATMSG(27, 323), rq.description.c_str(), path, reasonText(rq, at, poolName).c_str());
            impact(reason == 34 ? IMPACT_FSVER_SNAPSHOT_SKIPPED : IMPACT_NOT_COMPRESSED, 1);
            result = 0;
            return;
        }
        hint(at, reason == 35 ? IMPACT_FSVER_COMPRESSION : IMPACT_PDRS_LOST, false);
    }

    const char* path;
    const char* poolName;
    const ChangeRequest& rq;
    int sysErr;
    int result;
    bool headerShown = false;
};

}  // namespace

int MigPolicyMTDR::execMigrate(const char* path, const char* toPool, unsigned long flags, bool restripe, int r,
                               const FileIdentity* expect) {
    if (executor) return executor->migrate(path, toPool, flags, restripe, r);
    return candidate_migrate(path, toPool, flags, restripe, expect);
}

int MigPolicyMTDR::execDelete(const char* path, unsigned long flags, const FileIdentity* expect) {
    if (executor) return executor->remove(path, flags);
    return candidate_delete(path, flags, expect);
}

int MigPolicyMTDR::execEncryptChange(const char* path, const char* fromKey, const char* toKey,
                                     const FileIdentity* expect) {
    if (executor) return executor->encryptChange(path, fromKey, toKey);
    return candidate_encrypt_change(path, fromKey, toKey, expect);
}

int candidate_migrate(const char* path, const char* toPool, unsigned long flags, bool restripe,
                      const FileIdentity* expect) {
    if (skippedSpecial(path, flags)) return 2;
    ChangeRequest rq;
    if (int e = rq.build(toPool, flags, restripe)) {
        set_warn(e);
        impact(IMPACT_PDRS_LOST, 1);
        char buf[256];
        fprintf(siderr, CATMSG(27, 300), path, errText(e, buf, sizeof buf), 0);
        return e;
    }
    int fd = -1;
    if (int e = openCandidate(path, expect, fd)) return e;
    if (debugv) {
        fprintf(sidbug, "setComprP->structType %d\n", rq.compressAt < 0 ? 0 : rq.word(rq.compressAt + 4));
        fprintf(sidbug, "replP->structType %d\n", rq.replAt < 0 ? 0 : rq.word(rq.replAt + 4));
    }
    int result = 0;
    if (!skipFcntl) {
        errno = 0;
        int rc = restripe ? vorq_restripe_file(fd, rq.data(), 0) : vorq_fcntl(fd, rq.data());
        if (rc != 0) {
            int e = errno ? errno : EIO;
            result = FailureReport(path, toPool, rq, e).run();
        }
    }
    close(fd);
    if (result == ENOSYS) result = 33;  // not supported reads as 33 to the callers
    if (result == 0 && (verbflags & kVerbEachFile)) {
        fcString line(rq.description);
        line += '\n';
        fprintf(sidout, CATMSG(27, 670), path, line.c_str());
    }
    return result;
}

int candidate_delete(const char* path, unsigned long flags, const FileIdentity* expect) {
    if (skippedSpecial(path, flags)) return 2;
    SafePath where;
    int e = where.resolve(path);
    if (e == 0) e = where.checkLeaf(expect);
    // The parent stays pinned by its descriptor and unlinkat follows no link:
    // a name changed after the check can only remove an entry of that same
    // directory.
    if (e == 0 && unlinkat(where.dirFd(), where.leaf(), (flags & kDirectoryBit) ? AT_REMOVEDIR : 0) != 0) e = errno;
    if (e) {
        reportLost(e, CATMSG(27, 301), path);
        return e;
    }
    if (verbflags & kVerbEachFile) fprintf(sidout, CATMSG(27, 284), path);
    return 0;
}

int candidate_encrypt_change(const char* path, const char* fromKey, const char* toKey, const FileIdentity* expect) {
    int fd = -1;
    if (int e = openCandidate(path, expect, fd)) return e;
    int result = 0;
    if (!skipFcntl) {
        errno = 0;
        if (vorq_enc_file_rewrap_key(fd, fromKey ? fromKey : "", toKey ? toKey : "") != 0) result = errno;
        if (result) {
            set_warn(result);
            char buf[256];
            fprintf(siderr, CATMSG(27, 522), path, fromKey ? fromKey : "", toKey ? toKey : "",
                    errText(result, buf, sizeof buf), result);
            impact(IMPACT_PDRS_LOST, 1);
        }
    }
    if (result == 0 && (verbflags & kVerbEachFile)) {
        fcString line(" FROM ");
        line += fromKey ? fromKey : "";
        line += " TO ";
        line += toKey ? toKey : "";
        line += '\n';
        fprintf(sidout, CATMSG(27, 672), path, line.c_str());
    }
    close(fd);
    return result;
}
