// The changed-inode table, the link-name lists and the clone-attribute
// reader. The chains are guarded by diffTabMutex and the link list by
// hardLinkListMutex; the item fields themselves by the comparison's locks.
// Dump, clean-up and the choice of link sources run with no worker alive.
#include "util/restore/restorediff.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "util/restore/restorelocks.h"
#include "util/restore/restorews.h"

diffItem** diffItemTab = nullptr;
uint64_t addCount = 0;
uint64_t freeCount = 0;
linkItem* hardLinkItemListP = nullptr;
int hardLinkItemListCount = 0;

namespace {

// Holds a mutex for the enclosing scope. The lock's result stays in rc, and the destructor unlocks
// only when it is 0, so a user has to test rc before touching the guarded list.
struct TableLock {
    explicit TableLock(pthread_mutex_t& m) : m_(m), rc(pthread_mutex_lock(&m)) {}
    ~TableLock() {
        if (rc == 0) pthread_mutex_unlock(&m_);
    }
    pthread_mutex_t& m_;
    int rc;
};

// The caller must hold diffTabMutex. Inodes 7 and 512007 both fall into chain 7, so the full
// number is compared along the chain. Where an inode was added twice, the older item is found,
// since addItem appends at the tail.
diffItem* findLocked(uint64_t ino) {
    if (!diffItemTab) return nullptr;
    for (diffItem* it = diffItemTab[ino % kDiffTabSize]; it; it = it->next)
        if (it->ino == ino) return it;
    return nullptr;
}

// The head is taken by reference and ends null, so freeing the same list a second time does
// nothing.
void freeNames(linkName*& list) {
    while (list) {
        linkName* n = list->next;
        free(list->name);
        free(list);
        list = n;
    }
}

bool listHas(const linkName* list, const char* name) {
    for (; list; list = list->next)
        if (strcmp(list->name, name) == 0) return true;
    return false;
}

}  // namespace

// A table that already exists is kept with its items, and the call still succeeds.
int allocDiffTable() {
    if (diffItemTab) return 0;
    diffItemTab = static_cast<diffItem**>(calloc(kDiffTabSize, sizeof(diffItem*)));
    return diffItemTab ? 0 : ENOMEM;
}

void freeDiffTable() {
    cleanDiffTable();
    free(diffItemTab);
    diffItemTab = nullptr;
}

// With checkDup an inode already present keeps its item unchanged and the result is still 0, so
// the caller cannot tell the two outcomes apart. Without checkDup a second item for the inode is
// appended.
int addItem(uint64_t ino, uint64_t gen, bool checkDup, uint8_t type, int64_t oldLink, int64_t newLink) {
    TableLock lock(diffTabMutex);
    if (lock.rc) return lock.rc;
    if (!diffItemTab) return ENOMEM;
    // This points at the link to fill, either the chain head or the last item's next field, so an
    // empty chain needs no case of its own.
    diffItem** at = &diffItemTab[ino % kDiffTabSize];
    for (; *at; at = &(*at)->next)
        if (checkDup && (*at)->ino == ino) return 0;
    // Zeroed memory gives the null next that ends the chain, and null paths until they are filled
    // in.
    diffItem* it = static_cast<diffItem*>(calloc(1, sizeof(diffItem)));
    if (!it) return ENOMEM;
    it->ino = ino;
    it->gen = gen;
    it->type = type;
    it->oldLink = oldLink;
    it->newLink = newLink;
    *at = it;
    ++addCount;
    return 0;
}

// The lock covers only the search. The returned pointer stays usable until cleanDiffTable frees
// the items, and null means either no item or a failed lock.
diffItem* getItem(uint64_t ino) {
    TableLock lock(diffTabMutex);
    return lock.rc ? nullptr : findLocked(ino);
}

// The type is replaced whole, so flags set earlier are lost: type 6 (DIFF_ITEM with
// MOVED_ITEM_FLAG) updated with 2 becomes 2. Use addItemFlag to keep them. A link count of zero or
// less leaves the stored one alone.
int updateItem(uint64_t ino, uint8_t type, int64_t oldLink, int64_t newLink) {
    TableLock lock(diffTabMutex);
    diffItem* it = lock.rc ? nullptr : findLocked(ino);
    if (!it) return -1;
    it->type = type;
    if (oldLink > 0) it->oldLink = oldLink;
    if (newLink > 0) it->newLink = newLink;
    return 0;
}

int addItemFlag(uint64_t ino, uint8_t flag) {
    TableLock lock(diffTabMutex);
    diffItem* it = lock.rc ? nullptr : findLocked(ino);
    if (!it) return -1;
    it->type |= flag;
    return 0;
}

void cleanDiffTable() {
    if (!diffItemTab) return;
    for (uint32_t b = 0; b < kDiffTabSize; ++b) {
        for (diffItem* it = diffItemTab[b]; it;) {
            diffItem* next = it->next;
            // Both fields may point to one text, which must be freed only once.
            if (it->newPath != it->oldPath) free(it->newPath);
            free(it->oldPath);
            free(it);
            ++freeCount;
            it = next;
        }
        // The null heads keep the table usable and make a repeated clean-up harmless, as when
        // freeDiffTable follows an earlier cleaning.
        diffItemTab[b] = nullptr;
    }
}

void writeDiffTable(FILE* out) {
    if (!diffItemTab) return;
    for (uint32_t b = 0; b < kDiffTabSize; ++b)
        for (const diffItem* it = diffItemTab[b]; it; it = it->next)
            fprintf(out, "ino %lld 0x%llX type %d oldLink %lld newLink %lld oldPath  %s newPath %s\n",
                    static_cast<long long>(it->ino), static_cast<unsigned long long>(it->ino), it->type,
                    static_cast<long long>(it->oldLink), static_cast<long long>(it->newLink),
                    it->oldPath ? it->oldPath : "", it->newPath ? it->newPath : "");
}

void dumpDiffTable(char* written, size_t writtenSize) {
    // Cleared first, so that each early return below leaves an empty path.
    if (written && writtenSize) written[0] = '\0';
    // Root writes here: only into root's own directory, and only a file made
    // now, so that a planted link or file cannot receive the dump.
    if (!keptRootUsable()) return;
    time_t t = time(nullptr);
    struct tm tm;
    localtime_r(&t, &tm);
    char path[4096];
    int n = snprintf(path, sizeof path, "%s/wqrestorefileset.diffTab.%d.%.4d%.2d%.2d.%.2d.%.2d.%.2d",
                     keptWorkspaceRoot, static_cast<int>(getpid()), tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec);
    // A path that was cut short would name another file, so it is refused.
    if (n < 0 || static_cast<size_t>(n) >= sizeof path) return;
    int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return;
    // On success the stream owns the descriptor and fclose closes both; only a failed fdopen
    // leaves it to be closed here.
    FILE* out = fdopen(fd, "w");
    if (!out) {
        close(fd);
        return;
    }
    writeDiffTable(out);
    fclose(out);
    if (written && writtenSize) snprintf(written, writtenSize, "%s", path);
}

int addLinkItem(uint64_t ino, const char* modPath, const char* linkPath) {
    // Exactly one of the two names must be given; both or neither gives -1.
    if ((modPath == nullptr) == (linkPath == nullptr)) return -1;
    TableLock lock(hardLinkListMutex);
    if (lock.rc) return lock.rc;
    // The name is built before the list is touched, so running out of memory leaves the list as it
    // was.
    linkName* n = static_cast<linkName*>(calloc(1, sizeof(linkName)));
    if (!n || !(n->name = strdup(modPath ? modPath : linkPath))) {
        free(n);
        return ENOMEM;
    }
    linkItem* it = hardLinkItemListP;
    while (it && it->ino != ino) it = it->next;
    if (!it) {
        it = static_cast<linkItem*>(calloc(1, sizeof(linkItem)));
        if (!it) {
            free(n->name);
            free(n);
            return ENOMEM;
        }
        it->ino = ino;
        // A new item goes right behind the head, which never changes: adding inodes 5, 6 and 7
        // gives the order 5, 7, 6.
        if (!hardLinkItemListP) {
            hardLinkItemListP = it;
        } else {
            it->next = hardLinkItemListP->next;
            hardLinkItemListP->next = it;
        }
        ++hardLinkItemListCount;
    }
    linkName*& list = modPath ? it->modPaths : it->linkPaths;
    n->next = list;
    list = n;
    return 0;
}

// Takes no lock, so it must not run while addLinkItem may be changing the list.
linkItem* getLinkItem(uint64_t ino) {
    for (linkItem* it = hardLinkItemListP; it; it = it->next)
        if (it->ino == ino) return it;
    return nullptr;
}

// The source is the first moved name that is not itself to be linked again: modPaths a, b with
// linkPaths a gives b. If there is none, orgPath stays null. The name lists are freed once the
// choice is made; after -1 the remaining ones are left for cleanUpLinkItemList.
int extractOrgFilePath() {
    for (linkItem* it = hardLinkItemListP; it; it = it->next) {
        if (it->linkPaths) {
            for (const linkName* m = it->modPaths; m && !it->orgPath; m = m->next) {
                if (listHas(it->linkPaths, m->name)) continue;
                if (!(it->orgPath = strdup(m->name))) return -1;
            }
        }
        freeNames(it->modPaths);
        freeNames(it->linkPaths);
    }
    return 0;
}

void cleanUpLinkItemList() {
    while (hardLinkItemListP) {
        linkItem* next = hardLinkItemListP->next;
        freeNames(hardLinkItemListP->modPaths);
        freeNames(hardLinkItemListP->linkPaths);
        free(hardLinkItemListP->orgPath);
        free(hardLinkItemListP);
        hardLinkItemListP = next;
    }
    hardLinkItemListCount = 0;
}

// The first eight bytes, highest first: six zero bytes followed by 1 and 2 give 258.
uint64_t CloneAttr::parentIno() const {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = v << 8 | bytes[i];
    return v;
}

int decodeCloneAttr(const char* value, int len, int errNo, CloneAttr* attr, int* isClone) {
    memset(attr, 0, sizeof *attr);
    *isClone = 0;
    if (len == -1) return errNo == ENOENT ? 0 : -1;
    if (len < -1) return 0;  // a negative length that is no failure: no clone
    // Checked before the copy, which reads 16 bytes; anything beyond them is ignored.
    if (len < 16) return -1;
    memcpy(attr->bytes, value, sizeof attr->bytes);
    *isClone = 1;
    return 0;
}

int decodeCloneSnapAttr(const char* value, int len, int errNo, CloneSnapAttr* snapAttr) {
    memset(snapAttr, 0, sizeof *snapAttr);
    if (len == -1) return errNo == ENOENT ? 0 : -1;
    // An empty value counts as absent here, while decodeCloneAttr rejects one.
    if (len == 0) return 0;
    if (len < 8) return -1;
    memcpy(snapAttr->bytes, value, sizeof snapAttr->bytes);
    return 0;
}

int getiCloneXattr(uint64_t ino, vorq_fssnap_handle* tree, CloneAttr* attr, CloneSnapAttr* snapAttr, int* isClone) {
    if (!attr || !snapAttr || !isClone) return 22;
    memset(attr, 0, sizeof *attr);
    memset(snapAttr, 0, sizeof *snapAttr);
    *isClone = 0;
    vorq_ifile_t* f = vorq_iopen64(tree, ino, 0, nullptr, nullptr);
    if (!f) return 0;  // an inode that cannot be opened counts as no clone
    char* buf = static_cast<char*>(malloc(1024));
    if (!buf) {
        vorq_iclose(f);
        return 12;
    }
    // The buffer carries the attribute's name in and its value out, so the second name has to be
    // written afresh.
    strcpy(buf, "vorq.CLONE");
    // A stale ENOENT would make a failed call look like a missing attribute.
    errno = 0;
    int len = vorq_igetxattr(f, buf, 1024);
    int rc = decodeCloneAttr(buf, len, errno, attr, isClone);
    if (rc == 0 && *isClone && attr->hasSnap()) {
        strcpy(buf, "vorq.CLONESNAP");
        errno = 0;
        len = vorq_igetxattr(f, buf, 1024);
        rc = len < -1 ? -1 : decodeCloneSnapAttr(buf, len, errno, snapAttr);
    }
    free(buf);
    vorq_iclose(f);
    return rc;
}
