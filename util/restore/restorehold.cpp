// Numbers held for re-creation with -i: see restorehold.h.
#include "util/restore/restorehold.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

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
