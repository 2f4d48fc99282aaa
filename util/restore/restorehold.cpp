// Numbers held for re-creation with -i: see restorehold.h.
#include "util/restore/restorehold.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unordered_set>

#include "platform/vorqpath/vorqpath.h"
#include "util/restore/restorectx.h"
#include "util/restore/restorediff.h"
#include "util/restore/restorelog.h"
#include "util/restore/restoreops.h"
#include "util/restore/restorescans.h"
#include "util/restore/restorewalk.h"

namespace {

// True when the snapshot has an object under ino, so that one is made again
// under that number.
bool snapshotHas(uint64_t ino) {
    vorq_iattr64_t ia{};
    return iscanFromP && statInodeLocked(iscanFromP, ino, &ia) == 0;
}

bool holding() { return rctx.restoreInoNum && rctx.shareDir[0] != '\0'; }

// True when the active object ino carries clone attributes (or they cannot
// be read): a clone keeps its place in its clone tree and is removed.
bool cloneOrUnknown(uint64_t ino) {
    CloneAttr attr{};
    CloneSnapAttr snap{};
    int isClone = 0;
    return getiCloneXattr(ino, rctx.activeFsP, &attr, &snap, &isClone) != 0 || isClone != 0;
}

// An empty file under ino in the directory; 0, or -1 with errno.
int makePlaceholder(uint64_t ino) {
    std::string dir = heldNumbersDir();
    std::string path = heldNumberPath(ino);
    vorq_fssnap_handle* tree = rctx.rootFsP ? rctx.rootFsP : rctx.activeFsP;
    return createNumberedIn(tree, path.c_str(), dir.c_str(), DT_REG, ino, 0, nullptr, nullptr, 0);
}

struct WsObject {
    std::string path;
    uint64_t number;
    bool dir;
};

// The regular files and directories of the workspace below dir (dir itself
// last, each directory after its contents) that carry one of the numbers;
// the placeholders are passed over.
void collectHolders(const std::string& dir, const std::unordered_set<uint64_t>& numbers,
                    std::vector<WsObject>& out) {
    if (dir == heldNumbersDir()) {
        // Its entries hold numbers on purpose; the directory itself may not.
    } else if (DIR* d = opendir(dir.c_str())) {
        std::vector<std::string> names;
        while (const dirent* e = readdir(d))
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
        closedir(d);
        for (const std::string& n : names) {
            std::string p = dir + "/" + n;
            struct stat st {};
            if (lstat(p.c_str(), &st) != 0) continue;
            if (S_ISDIR(st.st_mode)) {
                collectHolders(p, numbers, out);
                continue;
            }
            uint64_t number = 0, gen = 0;
            if (S_ISREG(st.st_mode) && vorqpath_fileidat(AT_FDCWD, p.c_str(), AT_SYMLINK_NOFOLLOW, &number, &gen) == 0 &&
                numbers.count(number))
                out.push_back({p, number, false});
        }
    }
    uint64_t number = 0, gen = 0;
    if (vorqpath_fileidat(AT_FDCWD, dir.c_str(), AT_SYMLINK_NOFOLLOW, &number, &gen) == 0 && numbers.count(number))
        out.push_back({dir, number, true});
}

// A copy of the regular file at path replaces it, so that it carries a new
// number; 0 or an error number.
int renumberFile(const std::string& path) {
    std::string tmp = path + ".renumber";
    int in = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) return errno;
    struct stat st {};
    int out = fstat(in, &st) == 0 ? open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                         st.st_mode & 07777)
                                  : -1;
    int rc = out < 0 ? errno : 0;
    char buf[65536];
    for (ssize_t n; rc == 0 && (n = read(in, buf, sizeof buf)) != 0;) {
        if (n < 0) rc = errno;
        for (ssize_t done = 0; rc == 0 && done < n;) {
            ssize_t w = write(out, buf + done, static_cast<size_t>(n - done));
            if (w < 0) rc = errno;
            else done += w;
        }
    }
    close(in);
    if (out >= 0 && close(out) != 0 && rc == 0) rc = errno;
    if (rc == 0 && rename(tmp.c_str(), path.c_str()) != 0) rc = errno;
    if (rc != 0 && out >= 0) unlink(tmp.c_str());
    return rc;
}

// A new directory with the entries of the one at path replaces it, so that
// it carries a new number; 0 or an error number. Every entry keeps its own.
int renumberDir(const std::string& path) {
    std::string tmp = path + ".renumber";
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return errno;
    if (mkdir(tmp.c_str(), st.st_mode & 07777) != 0) return errno;
    DIR* d = opendir(path.c_str());
    if (!d) {
        int e = errno;
        rmdir(tmp.c_str());
        return e;
    }
    std::vector<std::string> names;
    while (const dirent* e = readdir(d))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
    closedir(d);
    auto moveAll = [&names](const std::string& from, const std::string& to) {
        for (const std::string& n : names)
            if (rename((from + "/" + n).c_str(), (to + "/" + n).c_str()) != 0) return errno;
        return 0;
    };
    int rc = moveAll(path, tmp);
    if (rc == 0 && rmdir(path.c_str()) != 0) rc = errno;
    if (rc != 0) {
        // Back where they were; the directory keeps its number.
        for (const std::string& n : names) rename((tmp + "/" + n).c_str(), (path + "/" + n).c_str());
        rmdir(tmp.c_str());
        return rc;
    }
    return rename(tmp.c_str(), path.c_str()) == 0 ? 0 : errno;
}

// The main run's log is open: it is closed while its file is replaced and
// opened again after.
int renumber(const WsObject& o) {
    if (o.dir) return renumberDir(o.path);
    bool isLog = rctx.logFileP && o.path == std::string(rctx.shareDir) + "/qzrestorefs.log";
    if (isLog) {
        fclose(rctx.logFileP);
        rctx.logFileP = nullptr;
    }
    int rc = renumberFile(o.path);
    if (isLog) rctx.logFileP = fopen(o.path.c_str(), "ae");
    return rc;
}

// The workspace's objects made before the numbers were held (the workspace
// itself, the log, the lists, the held-numbers directory) that carry one of
// them give it up, and it gets its placeholder. None of them is open in
// another process: no work unit runs yet.
void renumberWorkspace(const std::vector<uint64_t>& numbers) {
    std::unordered_set<uint64_t> wanted(numbers.begin(), numbers.end());
    std::vector<WsObject> holders;
    collectHolders(rctx.shareDir, wanted, holders);
    for (const WsObject& o : holders) {
        if (int rc = renumber(o)) {
            logPrintf(rctx.logFileP, kLogWarning, "RESTORE: %s keeps number %llu: %s\n", o.path.c_str(),
                      static_cast<unsigned long long>(o.number), strerror(rc));
            continue;
        }
        if (makePlaceholder(o.number) != 0)
            logPrintf(rctx.logFileP, kLogWarning, "RESTORE: Number %llu cannot be held: %s\n",
                      static_cast<unsigned long long>(o.number), strerror(errno));
        else
            logPrintf(rctx.logFileP, kLogInfo, "RESTORE: %s gave number %llu up to be held\n", o.path.c_str(),
                      static_cast<unsigned long long>(o.number));
    }
}

}  // namespace

std::string heldNumbersDir() { return std::string(rctx.shareDir) + "/heldNumbers"; }

std::string heldNumberPath(uint64_t ino) {
    char name[32];
    snprintf(name, sizeof name, "/%llu", static_cast<unsigned long long>(ino));
    return heldNumbersDir() + name;
}

std::vector<uint64_t> numbersToMakeAgain() {
    std::vector<uint64_t> out;
    if (!diffItemTab) return out;
    for (uint32_t b = 0; b < kDiffTabSize; ++b)
        for (const diffItem* it = diffItemTab[b]; it; it = it->next)
            if (it->type & DEL_ITEM) out.push_back(it->ino);
    return out;
}

int holdFreeNumbers(const std::vector<uint64_t>& numbers) {
    std::string dir = heldNumbersDir();
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        logPrintf(rctx.logFileP, kLogWarning, "RESTORE: Cannot make %s: %s\n", dir.c_str(), strerror(errno));
        return -1;
    }
    int made = 0;
    for (uint64_t ino : numbers) {
        // A number an object still carries (one the restore deletes) is
        // held by that object until its deletion.
        if (makePlaceholder(ino) == 0) ++made;
    }
    // Every free number is held now, so the new objects that replace the
    // workspace's holders of numbers take none of them.
    renumberWorkspace(numbers);
    logPrintf(rctx.logFileP, kLogInfo, "RESTORE: %d of %zu numbers to make again held in %s\n", made,
              numbers.size(), dir.c_str());
    return made;
}

bool moveIntoHold(const char* path, uint64_t ino, const struct stat& st) {
    if (!holding() || S_ISDIR(st.st_mode) || st.st_nlink != 1 || !snapshotHas(ino)) return false;
    if (S_ISREG(st.st_mode) && cloneOrUnknown(ino)) return false;
    std::string held = heldNumberPath(ino);
    struct stat hs {};
    if (lstat(held.c_str(), &hs) == 0 || errno != ENOENT) return false;
    if (vorqpath_rename(path, held.c_str()) != 0) return false;
    logPrintf(rctx.logFileP, kLogInfo, "RESTORE: %s holds number %llu as %s\n", path,
              static_cast<unsigned long long>(ino), held.c_str());
    return true;
}

void holdRemovedNumber(uint64_t ino) {
    if (!holding() || !snapshotHas(ino)) return;
    if (makePlaceholder(ino) != 0)
        logPrintf(rctx.logFileP, kLogWarning, "RESTORE: Number %llu cannot be held: %s\n",
                  static_cast<unsigned long long>(ino), strerror(errno));
}

void releaseHeldNumber(uint64_t ino) {
    if (!holding()) return;
    std::string held = heldNumberPath(ino);
    struct stat hs {};
    if (lstat(held.c_str(), &hs) != 0) return;
    if (S_ISDIR(hs.st_mode) ? vorqpath_rmdir(held.c_str()) : vorqpath_unlink(held.c_str()))
        logPrintf(rctx.logFileP, kLogWarning, "RESTORE: Cannot remove %s: %s\n", held.c_str(), strerror(errno));
}
