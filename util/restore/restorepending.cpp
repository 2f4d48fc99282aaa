// The pending-link pass and the plan's small helpers. The pass reads the
// pending list once, after every comparison worker has ended, and turns the
// names of each multi-linked inode into one move plus link and unlink
// records; the find-inode command runs without a shell.
#include "util/restore/restorepending.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "util/restore/restorectx.h"
#include "util/restore/restorediff.h"
#include "util/restore/restorefset.h"
#include "util/restore/restorerecord.h"
#include "util/restore/restorescans.h"
#include "util/restore/restoresnappath.h"
#include "util/restore/restorewalk.h"

// Turns the pending records into final ones and supplies lookups that work without the pass.
// Control runs from processPendingOps through settleName, which fetches the inode's diffItem for
// each record. The first record whose item has both an old and a new path writes the move, and
// linkSeen, kept in the item, tells later records of that inode to drop the two names the move
// covers. The counted list below and the inode-to-path lookup, which runs a child process and
// parses its first line, share no state with that pass.
wqFileOps* wqFileOpsListHeadP = nullptr;
int wqFileOpsListCount = 0;

namespace {

// The sort callbacks receive pointers to array slots that themselves hold pointers, hence the
// double dereference.
int depthOf(const void* p) {
    if (!p || !*static_cast<wqFileOps* const*>(p)) abort();  // the plan's own arrays: never empty slots
    return (*static_cast<wqFileOps* const*>(p))->depth;
}

}  // namespace

// Deepest first: depths 1, 3, 2 come out as 3, 2, 1, so entries inside a directory precede the
// directory; the _rev form gives 1, 2, 3.
int cmp_wqFileOps(const void* a, const void* b) { return depthOf(b) - depthOf(a); }
int cmp_wqFileOps_rev(const void* a, const void* b) { return depthOf(a) - depthOf(b); }

// Pushes at the head, so the list runs in reverse order of adding. Returns 12 when memory runs
// out, with list and count unchanged. No lock is taken here.
int addWqFileOps(uint64_t ino, int opCode, int depth) {
    wqFileOps* e = static_cast<wqFileOps*>(calloc(1, sizeof(wqFileOps)));
    if (!e) return 12;
    e->ino = ino;
    e->opCode = opCode;
    e->depth = depth;
    e->next = wqFileOpsListHeadP;
    wqFileOpsListHeadP = e;
    ++wqFileOpsListCount;
    return 0;
}

void deleteWqFileOpsList() {
    while (wqFileOpsListHeadP) {
        wqFileOps* next = wqFileOpsListHeadP->next;
        free(wqFileOpsListHeadP);
        wqFileOpsListHeadP = next;
        --wqFileOpsListCount;
    }
    // The count must fall to zero with the last entry; a difference means the list was changed
    // without its counter.
    if (wqFileOpsListCount != 0) abort();
}

// Base "/a/b", name "f" and inode 42 give "/a/b/.XYZNQX_42_f". The last component is cut at 255
// bytes, and dst must hold kRestorePathMax bytes.
char* construct_file_path(char* dst, const char* baseDir, const char* name, uint64_t ino) {
    if (!dst || !baseDir || !name || strlen(baseDir) > 3840) return nullptr;
    char aside[256];
    snprintf(aside, sizeof aside, ".XYZNQX_%lld_%s", static_cast<long long>(ino), name);
    snprintf(dst, kRestorePathMax, "%s/%s", baseDir, aside);
    return dst;
}

// "812 0 1a /fs/a b" yields inode 812 and path "/fs/a b"; the second and third numbers are only
// checked for form. Any mismatch returns 2 with both outputs untouched.
int parseFindInodeLine(const char* line, size_t len, uint64_t* ino, char* path, size_t pathSize) {
    std::string l(line, len);
    if (!l.empty() && l.back() == '\n') l.pop_back();
    const char* p = l.c_str();
    unsigned long long values[3] = {0, 0, 0};
    const int bases[3] = {10, 10, 16};
    for (int i = 0; i < 3; ++i) {
        while (*p == ' ' || *p == '\t') ++p;
        // strtoull would accept a sign and wrap "-1" to a huge number, so the first character must
        // be a digit.
        if (!isxdigit(static_cast<unsigned char>(*p))) return 2;
        char* end = nullptr;
        errno = 0;
        values[i] = strtoull(p, &end, bases[i]);
        if (end == p || errno == ERANGE || (*end != ' ' && *end != '\t')) return 2;
        p = end;
    }
    // The path is all that follows the one separator, blanks included.
    ++p;
    size_t n = strlen(p);
    if (n == 0 || n >= pathSize || memchr(p, '\n', n)) return 2;
    memcpy(path, p, n + 1);
    *ino = values[0];
    return 0;
}

namespace {

// The first line of the find-inode command's output for ino below root.
int findInode(uint64_t ino, const char* root, std::string& line) {
    std::string exe = std::string(restoreCmdDir) + "/wqfindinode";
    std::string num = std::to_string(static_cast<unsigned long long>(ino));
    int fds[2];
    // Close-on-exec drops the child's spare pipe ends at execv, while the copy dup2 puts on
    // descriptor 1 stays open.
    if (pipe2(fds, O_CLOEXEC) != 0) return errno;
    pid_t pid = fork();
    if (pid < 0) {
        int e = errno;
        close(fds[0]);
        close(fds[1]);
        return e;
    }
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        if (null >= 0) dup2(null, 2);
        dup2(fds[1], 1);
        const char* argv[] = {"wqfindinode", "-i", num.c_str(), "--", root, nullptr};
        execv(exe.c_str(), const_cast<char* const*>(argv));
        // _exit keeps the child from flushing stdio buffers inherited from the parent; 127 reports
        // that execv failed.
        _exit(127);
    }
    // While the parent held the write end, its reads would never reach end of file.
    close(fds[1]);
    FILE* in = fdopen(fds[0], "r");
    char buf[4097];
    bool got = in && fgets(buf, sizeof buf, in);
    if (got) line = buf;
    if (in) {
        // Reads off the remaining output so that the child cannot block on a full pipe and stall
        // waitpid.
        while (fgets(buf, sizeof buf, in)) {
        }
        fclose(in);
    } else {
        close(fds[0]);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127) return ENOENT;  // could not be started
    // Apart from 127 the exit status is ignored: a line that was read counts as success, and -2
    // means there was no output.
    return got ? 0 : -2;
}

}  // namespace

// snapId 0 searches the active fileset, any other value the tree of that listed snapshot. Returns
// 2 for an unlisted snapshot, for no output and for a malformed line; path must hold
// kRestorePathMax bytes.
int getParentPath(uint64_t ino, unsigned snapId, char* path) {
    vorq_fssnap_handle* h = nullptr;
    std::string root = rctx.fsetPath;
    if (snapId != 0) {
        const snapListEntry* s = snapListP;
        while (s && static_cast<unsigned>(s->snapId) != snapId) s = s->next;
        if (!s) return 2;
        h = s->fsetName[0] ? vorq_get_fset_snaphandle_by_name(rctx.deviceP, s->fsetName, s->name)
                           : vorq_get_fssnaphandle_by_name(rctx.deviceP, s->name);
        if (!h) return errno ? errno : ENOENT;
        const char* p = vorq_get_pathname_from_fssnaphandle(h);
        if (!p || !*p) {
            vorq_free_fssnaphandle(h);
            return -1;
        }
        root = p;
    }
    std::string line;
    int rc = findInode(ino, root.c_str(), line);
    if (h) vorq_free_fssnaphandle(h);
    if (rc == -2) return 2;
    if (rc) return rc;
    uint64_t found = 0;
    return parseFindInodeLine(line.data(), line.size(), &found, path, kRestorePathMax);
}

int getSymPath(vorq_fssnap_handle* tree, uint64_t ino, char* out) {
    char buf[kRestorePathMax];
    // One byte is held back for the terminator added below; a negative result is passed on with
    // out untouched.
    int n = vorq_ireadlink64(tree, ino, buf, kRestorePathMax - 1);
    if (n < 0) return n;
    buf[n] = '\0';
    memcpy(out, buf, static_cast<size_t>(n) + 1);
    return 0;
}

int getFileAttr(const char* path, char* out, size_t outSize) {
    // Outside pCacheDiff mode this succeeds without writing out, so a caller cannot rely on its
    // content after a 0.
    if (!rctx.pCacheDiff) return 0;
    if (!out) return 12;
    char snapPath[kRestorePathMax];
    uint64_t ino = 0;
    if (int rc = getSnapPath(path, snapPath, sizeof snapPath, &ino, rctx.newFsP)) return rc;
    vorq_iattr64_t oldA{}, newA{};
    bool haveOld = statInodeLocked(iscanFromP, ino, &oldA) == 0;
    if (statInodeLocked(iscanToP, ino, &newA) != 0) return 2;
    uint32_t xperm = newA.ia_xperm;
    // An inode number can be reused, so old bits count only when the generations match: old 2 and
    // new 1 give 3, but 1 if they differ.
    if (haveOld && oldA.ia_gen == newA.ia_gen) xperm |= oldA.ia_xperm;
    auto sec = [](const vorq_timestruc64_t& t) { return static_cast<uint32_t>(t.tv_sec); };
    // The group comes before the owner. Each time is two separate integers, not a decimal
    // fraction: 5 seconds and 7 nanoseconds print as "5.7".
    snprintf(out, outSize, "%u:%d:%lu:%lu:%d:%d:%u.%u:%u.%u:%u.%u:%u.%u:%u", newA.ia_mode,
             static_cast<int>(newA.ia_nlink), static_cast<unsigned long>(newA.ia_gid),
             static_cast<unsigned long>(newA.ia_uid), newA.ia_flags & 0x10000 ? 1 : 0,
             newA.ia_flags & 0x400000 ? 1 : 0, sec(newA.ia_atime), newA.ia_atime.tv_nsec, sec(newA.ia_mtime),
             newA.ia_mtime.tv_nsec, sec(newA.ia_ctime), newA.ia_ctime.tv_nsec, sec(newA.ia_createtime),
             newA.ia_createtime.tv_nsec, xperm);
    return 0;
}

namespace {

// Steps 4 to 6 of the pass for one record.
int settleName(const OpRecord& r) {
    diffItem* it = getItem(r.ino);
    if (!it) return -1;
    bool diff = rctx.pCacheDiff;
    // linkSeen is still 0 only until the move is written, so several records of one inode yield a
    // single move.
    if (it->oldPath && it->newPath && it->linkSeen == 0) {
        if (thListRecord(6, it->oldPath, r.ino, 0, 0, 0, it->newPath, static_cast<uint8_t>(it->type | 2)) != 0)
            return -1;
        it->linkSeen = 1;
        if (it->oldLink == it->newLink)
            if (int rc = addLinkItem(r.ino, diff ? it->newPath : it->oldPath, nullptr)) return rc;
    }
    if (it->linkSeen == 1) {
        // With old path /a and new path /b, outside pCacheDiff mode, a link record for /a and a
        // pending record for /b are dropped, while a link for /c goes on to the list. pCacheDiff
        // swaps the two roles.
        const char* linked = diff ? it->newPath : it->oldPath;    // the name the move makes
        const char* removed = diff ? it->oldPath : it->newPath;   // the name the move takes away
        if (r.opCode == OP_LINK && linked && r.path == linked) return 0;
        if (r.opCode == OP_PENDING && removed && r.path == removed) return 0;
    }
    if (thListRecord(4, r.path.c_str(), r.ino, r.opCode, 0, 0, nullptr, 0) != 0) return -1;
    if (r.opCode == OP_LINK)
        if (int rc = addLinkItem(r.ino, nullptr, r.path.c_str())) return rc;
    return 0;
}

}  // namespace

// An operation code other than these two yields 22. The items must already hold their paths and
// link counts, since settleName decides from them.
int processPendingOps() {
    return forEachOpRecord(rctx.shareDir, opListName(pendingList), [](const OpRecord& r) {
        if (r.opCode != OP_LINK && r.opCode != OP_PENDING) return 22;
        return settleName(r);
    });
}
