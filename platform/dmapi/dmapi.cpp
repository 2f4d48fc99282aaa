// DMAPI stand-in: handles are allocated records {fsid, inode, generation} checked by a
// magic word and their length on every use. The file system id of a path is the device
// number of its stand-in file system (vorq_stat); a path outside every file system gives
// EINVAL.
#include "platform/dmapi/dmapi.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/libvorq/include/vorq.h"

#define DM_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr uint32_t kMagic = 0x444d4844;

struct Handle {
    uint32_t magic;
    uint32_t gen;
    uint64_t fsid;
    uint64_t ino;
};

const Handle* valid(const void* hanp, size_t hlen) {
    if (!hanp || hlen != sizeof(Handle)) return nullptr;
    const auto* h = static_cast<const Handle*>(hanp);
    return h->magic == kMagic ? h : nullptr;
}

int make(uint64_t fsid, uint64_t ino, uint32_t gen, void** hanp, size_t* hlenp) {
    if (!hanp || !hlenp) {
        errno = EINVAL;
        return -1;
    }
    auto* h = static_cast<Handle*>(malloc(sizeof(Handle)));
    if (!h) {
        errno = ENOMEM;
        return -1;
    }
    *h = Handle{kMagic, gen, fsid, ino};
    *hanp = h;
    *hlenp = sizeof(Handle);
    return 0;
}

int invalid() {
    errno = EINVAL;
    return -1;
}

}  // namespace

DM_EXPORT int dm_path_to_handle(char* path, void** hanp, size_t* hlenp) {
    if (!path) return invalid();
    struct stat st {};
    if (vorq_stat(path, &st) != 0) return invalid();
    return make(st.st_dev, st.st_ino, 0, hanp, hlenp);
}

DM_EXPORT int dm_handle_to_fsid(void* hanp, size_t hlen, dm_fsid_t* fsidp) {
    const Handle* h = valid(hanp, hlen);
    if (!h || !fsidp) return invalid();
    *fsidp = h->fsid;
    return 0;
}

DM_EXPORT int dm_handle_to_ino(void* hanp, size_t hlen, dm_ino_t* inop) {
    const Handle* h = valid(hanp, hlen);
    if (!h || !inop) return invalid();
    *inop = h->ino;
    return 0;
}

DM_EXPORT int dm_handle_to_igen(void* hanp, size_t hlen, dm_igen_t* igenp) {
    const Handle* h = valid(hanp, hlen);
    if (!h || !igenp) return invalid();
    *igenp = h->gen;
    return 0;
}

DM_EXPORT int dm_make_handle(dm_fsid_t* fsidp, dm_ino_t* inop, dm_igen_t* igenp, void** hanp, size_t* hlenp) {
    if (!fsidp || !inop || !igenp) return invalid();
    return make(*fsidp, *inop, *igenp, hanp, hlenp);
}

DM_EXPORT void dm_handle_free(void* hanp, size_t hlen) {
    if (valid(hanp, hlen)) free(hanp);
}
