// The deleted list and the home listing: deleted files and changed directories become
// local work lists, and every directory that matters is read at home through the
// fileset's private home mount (wqattr operations 88, 43 and 94). In mode 9 a file's home
// inode can be found through the recovery-point snapshot (wqfindinode, operation 90).
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "classes/basic/catmsg.h"
#include "classes/basic/console.h"
#include "pcache/pcscan.h"
#include "platform/libvorq/include/vorq.h"

namespace pcscan {

namespace {

// The record layout that the Linux getdents64 call writes, so field order and widths must not
// change. Records vary in length with the name: d_reclen leads to the next one, and sizeof does
// not.
struct LinuxDirent64 {
    uint64_t d_ino;
    int64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[];
};

// These are Linux errno values: EBADF, EBADE and ESTALE. They only raise the suspicion of a stale
// home; isRootStale has to confirm it.
bool staleError(int rc) { return rc == 9 || rc == 52 || rc == 116; }

// The nanoseconds are cut to whole microseconds: 1234567 becomes 1234000.
HiResTime now() {
    struct timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    return HiResTime(static_cast<unsigned>(ts.tv_sec), static_cast<unsigned>(ts.tv_nsec / 1000 * 1000));
}

// A sort of a work file on its second column; the result, reported when it fails.
int sortOnInode(const std::string& file) {
    // Input and output may be the same file because sort reads all its input before it opens the
    // file given with -o. The numeric key is column 2 alone: the entry's inode in the home list,
    // the home inode in the delete list.
    std::string cmd = R.sortCmd + " -b -i -k 2,2n " + shellQuote(file) + " -o " + shellQuote(file);
    if (!fitCommand(cmd, "sort command")) return ENAMETOOLONG;
    int rc = my_system(cmd);
    if (rc != 0) consprintf(stderr, CATMSG(61, 23), file.c_str(), rc);
    return rc;
}

// The result handling of a listing: 0 to go on, else the step's end.
int listingResult(int rc, bool stale) {
    if (rc == 0) return 0;
    if (staleError(rc)) return stale ? rc : 0;
    return rc;
}

}  // namespace

// With root "/r", file system "f" and fileset 3 the mount is "/r/f-3/mnt". On failure handle stays
// 0.
int pcache_getfs(uint64_t& handle) {
    handle = 0;
    wqattr_home_handle_blk_t b{};
    b.fsType = R.fsType;
    int n = snprintf(b.homeMount, sizeof b.homeMount, "%s/%s-%d/mnt", R.rxmRoot.c_str(), R.fsName.c_str(),
                     R.filesetId);
    // snprintf returns the length it needed without the terminator, so a value equal to the buffer
    // size is already too long. A cut path could name a different mount and is refused.
    if (n < 0 || static_cast<size_t>(n) >= sizeof b.homeMount) {
        consprintf(stderr, CATMSG(61, 16), "home mount path", static_cast<int>(sizeof b.homeMount));
        return ENAMETOOLONG;
    }
    int rc = wqattr(R.fsPath.c_str(), WQATTR_HOME_HANDLE, &b, 0);
    traceRecord("wqpcachescan: home handle of %s rc %d", b.homeMount, rc);
    if (rc != 0) return rc;
    // The call answers in the block it was given, with the handle in its first bytes.
    memcpy(&handle, &b, sizeof handle);
    return 0;
}

// Returns a descriptor that the caller must close, or -1 with errno set. A null or empty name
// opens the inode itself, as ".".
int pcache_open_by_fileid(uint64_t handle, uint64_t ino, const char* name) {
    wqattr_open_blk_t b{};
    b.handle = handle;
    b.uid.inode = ino;
    b.uid.gen = -1;
    b.uid.word = 0;
    b.uid.filesetId = static_cast<uint32_t>(R.filesetId);
    snprintf(b.name, sizeof b.name, "%s", name && *name ? name : ".");
    int rc = wqattr(R.fsPath.c_str(), WQATTR_OPEN_BY_FILEID, &b, 0);
    traceRecord("wqpcachescan: open by file id %llu rc %d", static_cast<unsigned long long>(ino), rc);
    if (rc != 0) {
        // errno must not be 0 here: doHomeReaddir returns it as its own result, and 0 would pass
        // for success.
        errno = rc > 0 ? rc : (errno ? errno : EIO);
        return -1;
    }
    int32_t fd;
    memcpy(&fd, &b, sizeof fd);
    return fd;
}

// Any other failure of the call counts as not stale, so tryHomeReaddir keeps trying instead of
// giving up on the whole home.
bool isRootStale(uint64_t handle) {
    wqattr_stale_blk_t b{};
    b.handle = handle;
    b.filesetId = static_cast<uint32_t>(R.filesetId);
    int rc = wqattr(R.fsPath.c_str(), WQATTR_STALE_ROOT, &b, 0);
    return rc < 0 && (errno == 52 || errno == 116);
}

// The entry's inode must stay in the second column, because sortOnInode sorts by it. Inodes are
// printed as signed numbers, so an unknown home inode of -1 comes out as -1 again.
int doHomeList(FILE* out, uint64_t dirRemoteIno, uint64_t entryIno, const char* name, uint64_t dirLocalIno,
               int listingType) {
    if (fprintf(out, "%lld %lld %d %lld %s\n", static_cast<long long>(dirRemoteIno),
                static_cast<long long>(entryIno), listingType, static_cast<long long>(dirLocalIno), name) < 0)
        return errno ? errno : EIO;
    return 0;
}

// A directory that is gone, when opened or while being read, counts as having no further entries
// and is no error. Entries written before a failure stay in the list.
int doHomeReaddir(FILE* out, uint64_t handle, uint64_t localIno, uint64_t dirRemoteIno, int listingType) {
    int fd = pcache_open_by_fileid(handle, localIno, ".");
    if (fd < 0) return errno == ENOENT ? 0 : errno;
    // Records are read in place through a struct with 64-bit fields, so the buffer needs their
    // alignment.
    alignas(8) char buf[4096];
    int rc = 0;
    for (;;) {
        long n = syscall(SYS_getdents64, fd, buf, sizeof buf);
        if (n < 0) {
            rc = errno == ENOENT ? 0 : errno;
            break;
        }
        if (n == 0) break;
        for (long off = 0; off < n && rc == 0;) {
            auto* d = reinterpret_cast<LinuxDirent64*>(buf + off);
            // The offset moves on before the test for "." and "..", otherwise skipping one of them
            // would loop forever.
            off += d->d_reclen;
            if (!strcmp(d->d_name, ".") || !strcmp(d->d_name, "..")) continue;
            rc = doHomeList(out, dirRemoteIno, d->d_ino, escapeName(d->d_name).c_str(), localIno, listingType);
        }
        if (rc) break;
    }
    close(fd);
    return rc;
}

// Makes up to three attempts with a second's pause between them, so a failing directory costs at
// least two seconds. A root confirmed stale ends the attempts at once and without a message. stale
// is only ever set here, never cleared, so the caller must start it as false.
int tryHomeReaddir(FILE* out, uint64_t handle, uint64_t localIno, uint64_t dirRemoteIno, int listingType,
                   bool& stale) {
    int rc = 0;
    for (int attempt = 1; attempt <= 3; ++attempt) {
        if (attempt > 1) sleep(1);
        rc = doHomeReaddir(out, handle, localIno, dirRemoteIno, listingType);
        if (rc == 0) return 0;
        if (staleError(rc) && isRootStale(handle)) {
            stale = true;
            return rc;
        }
    }
    consprintf(stderr, CATMSG(61, 15), static_cast<long long>(localIno), rc);
    return rc;
}

// Asks wqfindinode for the inode's path in the snapshot, then walks that path from the top and
// queries each component. For "a/b/c" it asks about a, a/b and a/b/c, and the last answer is the
// wanted one. remoteIno is overwritten at each step, so after a nonzero return it may hold an
// ancestor's inode and must not be used.
int buildInodeAndRemoteAttrs(uint64_t ino, uint64_t& remoteIno) {
    HiResTime start = now();
    int rc = 0;
    std::string cmd = R.binDir + "/wqfindinode -i " + std::to_string(static_cast<long long>(ino)) + " -- " +
                      shellQuote(R.rpoSnapPath) + " 2>/dev/null";
    FILE* p = nullptr;
    struct stat st {};
    std::string line;
    if (!fitCommand(cmd, "inode search command")) {
        rc = ENAMETOOLONG;
    } else if (!(p = popen(cmd.c_str(), "r"))) {
        rc = errno ? errno : EIO;
    } else {
        char* buf = nullptr;
        size_t cap = 0;
        ssize_t n = getline(&buf, &cap, p);
        if (n > 0) line.assign(buf, static_cast<size_t>(n));
        free(buf);
        char drain[256];
        // Only the first line is used. The rest is read away so that the command can finish
        // writing instead of being cut off by a closed pipe.
        while (fgets(drain, sizeof drain, p)) {
        }
        pclose(p);
        // Cuts the snapshot part off the path: "/fs/.snap/s1" with snapPath "/.snap/s1" leaves
        // "/fs". The inode of that root serves as the parent of the first component.
        size_t cut = R.fsPath.find(R.snapPath);
        std::string root = cut == std::string::npos ? R.fsPath : R.fsPath.substr(0, cut);
        if (stat(root.c_str(), &st) != 0) rc = errno;
    }
    uint64_t parent = st.st_ino;
    size_t at = rc ? std::string::npos : line.find(R.rpoSnapPath);
    // The command's exit status is not looked at; a failed search shows up here as a line without
    // the snapshot path and becomes ENOENT (2).
    if (!rc && at == std::string::npos) rc = 2;
    std::string rel;
    if (!rc) {
        if (!line.empty() && line.back() == '\n') line.pop_back();
        std::string path = line.substr(at);
        // The character after the snapshot path must be a slash, so that "/s/r1" does not match
        // "/s/r10/f". A path with nothing after the slash is refused too.
        if (path.size() <= R.rpoSnapPath.size() + 1 || path[R.rpoSnapPath.size()] != '/') rc = 2;
        else rel = path.substr(R.rpoSnapPath.size() + 1);
    }
    uint64_t handle = 0;
    if (!rc) rc = pcache_getfs(handle);
    std::string walk = R.rpoSnapPath + "/";
    bool haveParent = true;
    size_t pos = 0;
    while (!rc && pos <= rel.size()) {
        size_t slash = rel.find('/', pos);
        bool last = slash == std::string::npos;
        std::string comp = rel.substr(pos, last ? std::string::npos : slash - pos);
        // After the last component pos goes one past the length, which ends the loop. Empty
        // components, as from a double slash, are skipped below.
        pos = last ? rel.size() + 1 : slash + 1;
        if (comp.empty()) continue;
        // The first component's parent is already known from the root. For later ones, walk still
        // names the directory just passed, so its inode must be read before the next component is
        // appended.
        if (!haveParent) {
            if (stat(walk.c_str(), &st) != 0) {
                rc = errno;
                break;
            }
            parent = st.st_ino;
        }
        walk += comp;
        if (!last) walk += "/";
        // lstat, so that a final symbolic link is described itself and not its target.
        if (lstat(walk.c_str(), &st) != 0) {
            rc = errno;
            break;
        }
        wqattr_rattr_blk_t b{};
        b.kind = 8;
        b.filesetId = static_cast<uint32_t>(R.filesetId);
        b.inode = st.st_ino;
        b.parentInode = parent;
        snprintf(b.name, sizeof b.name, "%s", comp.c_str());
        b.handle = handle;
        b.nlink = static_cast<uint32_t>(st.st_nlink);
        int r = wqattr(R.fsPath.c_str(), WQATTR_REMOTE_ATTRS, &b, 0);
        traceRecord("wqpcachescan: remote attributes of %s rc %d", comp.c_str(), r);
        if (r != 0) {
            rc = r > 0 ? r : (errno ? errno : EIO);
            break;
        }
        // The block goes in with the local inode and comes back with the home inode in the same
        // field.
        remoteIno = b.inode;
        haveParent = false;
    }
    HiResTime end = now();
    // Failed lookups are timed and counted as well.
    R.rAttrPopulateTime += end - start;
    ++R.nRAttrCount;
    return rc;
}

// Works through the deleted files first, then the changed directories, both adding to one home
// list. Lines that cannot be parsed are skipped, and an input that cannot be opened is passed over
// without an error. The first error is the one returned.
int buildDeletedList() {
    // Each run's lists are new files: whatever stands at a name is replaced, never followed.
    auto fresh = [](const std::string& path) { return fopenOwnFile(path.c_str(), OwnFile::Replace, 0666, true); };
    FILE* home = fresh(R.homeList);
    FILE* del = home ? fresh(R.deleteList) : nullptr;
    FILE* dirty = del ? fresh(R.dirtyList) : nullptr;
    FILE* cleanup = dirty ? fresh(R.cleanupList) : nullptr;
    // Each file is opened only if the one before it was, so a non-null cleanup proves that all
    // four are open.
    int rc = cleanup ? 0 : errno;
    uint64_t handle = 0;
    bool stale = false;
    uint32_t lookups = 0;
    if (!rc) rc = pcache_getfs(handle);
    LineReader in;
    std::string line, stateText;
    if (!rc && in.open(inputList("deletedFiles"))) {
        while (!rc && in.next(line)) {
            Fields f(line);
            long long L, Rm, K;
            if (!f.num(L) || !f.skipNum() || !f.skipNum() || !f.num(Rm) || !f.num(K) ||
                !f.word(stateText, kNameMax)) {
                if (f.tooLong()) reportLongField("deletedFiles");
                continue;
            }
            unsigned mode, state;
            getPcacheFlags(stateText.c_str(), mode, state);
            // A home inode of 0 sends the file to the cleanup list alone; it gets no line in the
            // delete list.
            if (Rm == 0) {
                fprintf(cleanup, "%lld\n", L);
            } else {
                // The home inode is looked up when it is -1 or bit 0x80 is clear, but only in mode
                // 9 and with bit 0x02 clear. If the lookup fails, the file goes to the cleanup
                // list instead, and its directory is not read.
                if ((Rm == -1 || !(state & 0x80)) && R.fsetmode == 9 && !(state & 0x02)) {
                    uint64_t remote = 0;
                    ++lookups;
                    if (buildInodeAndRemoteAttrs(static_cast<uint64_t>(L), remote) != 0) {
                        fprintf(cleanup, "%lld\n", L);
                        continue;
                    }
                    Rm = static_cast<long long>(remote);
                }
                fprintf(del, "%lld %lld %d %d\n", L, Rm, static_cast<int>(mode), static_cast<int>(K));
            }
            // 040000 is the directory type in octal. Listing type 1 marks entries that come from
            // deleted directories; the changed ones below use 0.
            if (mode == 040000 && (state & 0x80)) {
                int r = tryHomeReaddir(home, handle, static_cast<uint64_t>(L), static_cast<uint64_t>(Rm), 1, stale);
                rc = listingResult(r, stale);
            }
        }
    }
    if (!rc && in.open(inputList("dirtyDirs"))) {
        while (!rc && in.next(line)) {
            Fields f(line);
            long long L, Rm;
            if (!f.num(L) || !f.skipNum() || !f.skipNum() || !f.num(Rm) || !f.word(stateText, kNameMax)) {
                if (f.tooLong()) reportLongField("dirtyDirs");
                continue;
            }
            unsigned mode, state;
            getPcacheFlags(stateText.c_str(), mode, state);
            // Written before the lookup, so the directory is on the dirty list even when its home
            // inode cannot be found and the home is not read.
            fprintf(dirty, "%lld\n", L);
            if ((Rm == -1 || !(state & 0x80)) && R.fsetmode == 9 && !(state & 0x02)) {
                uint64_t remote = 0;
                ++lookups;
                if (buildInodeAndRemoteAttrs(static_cast<uint64_t>(L), remote) != 0) continue;
                Rm = static_cast<long long>(remote);
            }
            if (Rm == 0) continue;
            int r = tryHomeReaddir(home, handle, static_cast<uint64_t>(L), static_cast<uint64_t>(Rm), 0, stale);
            rc = listingResult(r, stale);
        }
    }
    in.close();
    for (FILE* f : {home, del, dirty, cleanup}) {
        if (!f) continue;
        // Closing flushes what is still buffered, so a full disk may first show here. It must also
        // happen before the sorts, which read the files from another process.
        if (fclose(f) != 0 && !rc) rc = errno ? errno : EIO;
    }
    // The merges rely on the order: a failed sort fails the step (both sorts still run).
    int s = sortOnInode(R.homeList);
    if (!rc) rc = s;
    // Lookups can replace the second column of the delete list and so break its order. Without
    // any, the list keeps the order of its input and needs no sort.
    if (R.fsetmode == 9 && lookups > 0) {
        s = sortOnInode(R.deleteList);
        if (!rc) rc = s;
    }
    return rc;
}

}  // namespace pcscan
