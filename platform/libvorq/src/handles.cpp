// File-system, fileset and snapshot handles: made by name or by path, checked against
// the live-object registry on every use (a freed or foreign handle gives EINVAL), and
// holding their own texts. Making a handle takes other processes' state changes.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "platform/libvorq/src/standin_internal.h"

using namespace vorqsi;

namespace {

// An empty rel gives root back with no slash added, so the root fileset, whose junction is passed
// as "", keeps the tree's own root. With root "/m" and rel "a/b" the result is "/m/a/b".
std::string join(const std::string& root, std::string_view rel) {
    if (rel.empty()) return root;
    return root + "/" + std::string(rel);
}

// The junction of fileset fs relative to a tree whose root is at `base` in the mount.
std::string junctionBelow(const FilesetCfg* fs, const std::string& base) {
    // No fileset entry stands for the root fileset; the empty text makes join leave the tree root
    // as it is.
    if (!fs) return "";
    const std::string& j = fs->junction;
    if (base.empty()) return j;
    if (j == base) return "";
    // The slash test keeps a mere name prefix from matching. With base "a/b", junction "a/b/c"
    // gives "c", but "a/bc" has 'c' where the slash must be and falls through to the whole
    // junction.
    if (j.size() > base.size() && j.compare(0, base.size(), base) == 0 && j[base.size()] == '/')
        return j.substr(base.size() + 1);
    return j;
}

// The common end of the four handle makers: finds the tree's data, takes in state changes, fills
// the handle's texts and enters it in the registry. A tree whose data cannot be had fails with
// ENOENT before anything is allocated. inTreePath replaces only the path shown to the caller; the
// tree root stays what the TreeRef says.
vorq_fssnap_handle* makeHandle(Call& c, TreeRef tree, bool fsetHandle, bool inIndependent,
                               const std::string& inTreePath = "") {
    // Must come before the move below, which hands the reference to the handle.
    TreeData* d = tree.data();
    if (!d) return c.failNull<vorq_fssnap_handle>(ENOENT);
    d->state.refresh();
    auto* h = new vorq_fssnap_handle;
    h->tree = std::move(tree);
    h->fsetHandle = fsetHandle;
    h->inIndependent = inIndependent;
    // Read from h->tree, as the parameter has been moved from by now.
    h->path = inTreePath.empty() ? h->tree.root : inTreePath;
    h->fsname = h->tree.cfg().name;
    h->snapname = h->tree.snap ? h->tree.snap->name : "";
    // Registered only once its fields are set, so a lookup in the registry cannot give out a
    // half-filled handle.
    registerLive(h, Kind::Handle);
    noteRecentTree(h->tree);
    return c.ok(h);
}

// Gives null for a pointer that is not registered as a handle. The calls below test this before
// they read a member, so a freed handle ends in EINVAL and its memory is not read by them.
vorq_fssnap_handle* live(vorq_fssnap_handle* h) { return isLive(h, Kind::Handle) ? h : nullptr; }

// The fileset of a location as a handle tree: its junction below the location's tree root.
TreeRef filesetTree(const Location& loc) {
    TreeRef t = loc.tree;
    const FilesetCfg* fs = loc.fileset;
    // In a snapshot of this very fileset the tree root is already the fileset's root, so nothing
    // is appended to it.
    if (t.snap && !t.snap->fileset.empty() && fs && fs->name == t.snap->fileset) {
        t.fset = fs;
        return t;
    }
    t.fset = fs;
    // The junction is cut by the tree's base first: in a copy whose base is "a", a fileset at
    // "a/b" lies at "b" under the copy's root.
    t.root = join(t.root, junctionBelow(fs, t.base));
    return t;
}

}  // namespace

// The flags are only handed to c.arg; no value of them changes the result, and no state is set up
// here for the other calls to rely on.
VORQ_EXPORT int vorq_lib_init(int flags) {
    Call c("vorq_lib_init");
    c.arg("flags", flags);
    if (!c.usable()) return c.fail(EINVAL);
    if (c.injected(nullptr)) return c.failInjected();
    return c.ok(0);
}

VORQ_EXPORT vorq_fssnap_handle* vorq_get_fssnaphandle_by_name(const char* fsName, const char* snapName) {
    Call c("vorq_get_fssnaphandle_by_name");
    c.arg("fs", fsName ? fsName : "(null)");
    c.arg("snap", snapName ? snapName : "(null)");
    if (!c.usable()) return c.failNull<vorq_fssnap_handle>(EINVAL);
    if (c.injected(fsName)) return c.failInjectedNull<vorq_fssnap_handle>();
    // A null name is a bad argument (EINVAL), an empty one a file system that does not exist
    // (ENOENT).
    if (!fsName || !*fsName) return c.failNull<vorq_fssnap_handle>(fsName ? ENOENT : EINVAL);
    auto fs = fsRuntime(fsName);
    if (!fs) return c.failNull<vorq_fssnap_handle>(ENOENT);
    // Null and empty snapshot names both mean the live file system.
    if (!snapName || !*snapName) return makeHandle(c, fs->liveRef(fs), false, false);
    const SnapshotCfg* s = fs->cfg.snapshot(snapName);
    // A fileset snapshot holds only part of the file system, so this form refuses it;
    // vorq_get_fset_snaphandle_by_name serves it.
    if (!s || !s->fileset.empty()) return c.failNull<vorq_fssnap_handle>(ENOENT);
    return makeHandle(c, fs->copyRef(fs, s), false, false);
}

// Three outcomes for the tree root: the live mount plus junction, a file-system snapshot's copy
// plus junction, or a fileset snapshot's copy with nothing added, since that copy starts at the
// fileset itself.
VORQ_EXPORT vorq_fssnap_handle* vorq_get_fset_snaphandle_by_name(const char* fsName, const char* fsetName,
                                                                 const char* snapName) {
    Call c("vorq_get_fset_snaphandle_by_name");
    c.arg("fs", fsName ? fsName : "(null)");
    c.arg("fset", fsetName ? fsetName : "(null)");
    c.arg("snap", snapName ? snapName : "(null)");
    if (!c.usable()) return c.failNull<vorq_fssnap_handle>(EINVAL);
    if (c.injected(fsName)) return c.failInjectedNull<vorq_fssnap_handle>();
    if (!fsName || !fsetName) return c.failNull<vorq_fssnap_handle>(EINVAL);
    auto fs = fsRuntime(fsName);
    if (!fs) return c.failNull<vorq_fssnap_handle>(ENOENT);
    const FilesetCfg* fset = nullptr;
    // "root" is not looked up in the configuration: fset stays null and stands for the root
    // fileset from here on.
    if (strcmp(fsetName, "root") != 0 && !(fset = fs->cfg.fileset(fsetName)))
        return c.failNull<vorq_fssnap_handle>(ENOENT);
    TreeRef t;
    if (!snapName || !*snapName) {
        // An unlinked fileset's tree is not in the name space.
        if (fset && !fset->linked()) return c.failNull<vorq_fssnap_handle>(ENOENT);
        t = fs->liveRef(fs);
        t.root = join(t.root, fset ? fset->junction : "");
    } else {
        const SnapshotCfg* s = fs->cfg.snapshot(snapName);
        if (!s) return c.failNull<vorq_fssnap_handle>(ENOENT);
        // A file-system snapshot serves every fileset; a fileset snapshot only its own.
        if (!s->fileset.empty() && (!fset || fset->name != s->fileset))
            return c.failNull<vorq_fssnap_handle>(ENOENT);
        t = fs->copyRef(fs, s);
        if (s->fileset.empty()) t.root = join(t.root, fset ? fset->junction : "");
        // With a snapshot directory, a fileset snapshot is reached inside the fileset:
        // JUNCTION/SNAPDIR/NAME (vorq-standin snap makes that path lead to the copy).
        if (!s->fileset.empty() && !fs->cfg.snapdir.empty() && fset->linked()) {
            // fset is not null here, as the check above refused a fileset snapshot without its own
            // fileset. With mount "/m", junction "a", snapdir ".s" and snapshot "n" the handle's
            // path is "/m/a/.s/n", while its tree root remains the copy's directory.
            t.fset = fset;
            return makeHandle(c, std::move(t), true, false,
                              join(join(fs->cfg.mount, fset->junction), fs->cfg.snapdir + "/" + s->name));
        }
    }
    t.fset = fset;
    return makeHandle(c, std::move(t), true, false);
}

// A test of the path's own fileset, not a search by name: a fileset that exists but does not hold
// the path gives ENOENT. *id is written only on success.
VORQ_EXPORT int vorq_getfilesetid(const char* path, const char* fsetName, int* id) {
    Call c("vorq_getfilesetid");
    c.arg("path", path ? path : "(null)");
    c.arg("fset", fsetName ? fsetName : "(null)");
    if (!c.usable()) return c.fail(EINVAL);
    if (c.injected(path)) return c.failInjected();
    if (!path || !fsetName || !id) return c.fail(EINVAL);
    Location loc;
    if (int rc = locatePath(path, true, loc)) return c.fail(rc);
    // Both branches end in a temporary string, and binding it to the reference keeps it until the
    // function returns.
    const std::string& name = loc.fileset ? loc.fileset->name : std::string("root");
    if (name != fsetName) return c.fail(ENOENT);
    *id = loc.fileset ? static_cast<int>(loc.fileset->id) : 0;
    return c.ok(0);
}

VORQ_EXPORT vorq_fssnap_handle* vorq_get_fssnaphandle_by_path(const char* path) {
    Call c("vorq_get_fssnaphandle_by_path");
    c.arg("path", path ? path : "(null)");
    if (!c.usable()) return c.failNull<vorq_fssnap_handle>(EINVAL);
    if (c.injected(path)) return c.failInjectedNull<vorq_fssnap_handle>();
    Location loc;
    if (int rc = locatePath(path, true, loc)) return c.failNull<vorq_fssnap_handle>(rc);
    TreeRef t = loc.tree;
    bool fsetSnap = t.snap && !t.snap->fileset.empty();
    if (fsetSnap) t.fset = t.cfg().fileset(t.snap->fileset);
    // Worked out while t still holds its tree, before the move. The flag later makes
    // vorq_get_snapname_from_fssnaphandle refuse this handle; a path in a fileset snapshot does
    // not set it.
    bool inIndependent = !fsetSnap && inodeSpaceOf(t.cfg(), loc.fileset) != 0;
    return makeHandle(c, std::move(t), false, inIndependent);
}

// Unlike the form above, the handle's root is moved down to the junction of the fileset that holds
// the path.
VORQ_EXPORT vorq_fssnap_handle* vorq_get_fset_snaphandle_by_path(const char* path) {
    Call c("vorq_get_fset_snaphandle_by_path");
    c.arg("path", path ? path : "(null)");
    if (!c.usable()) return c.failNull<vorq_fssnap_handle>(EINVAL);
    if (c.injected(path)) return c.failInjectedNull<vorq_fssnap_handle>();
    Location loc;
    if (int rc = locatePath(path, true, loc)) return c.failNull<vorq_fssnap_handle>(rc);
    return makeHandle(c, filesetTree(loc), true, false);
}

VORQ_EXPORT int vorq_free_fssnaphandle(vorq_fssnap_handle* h) {
    Call c("vorq_free_fssnaphandle");
    if (!c.usable()) return c.fail(EINVAL);
    // Taken out of the registry before the delete; a second free of the same pointer finds no
    // entry and gives EINVAL.
    if (!h || !releaseLive(h, Kind::Handle)) return c.fail(EINVAL);
    delete h;
    return c.ok(0);
}

// The text belongs to the handle: the pointer dies with vorq_free_fssnaphandle and is not the
// caller's to free.
VORQ_EXPORT const char* vorq_get_pathname_from_fssnaphandle(vorq_fssnap_handle* h) {
    Call c("vorq_get_pathname_from_fssnaphandle");
    if (!c.usable() || !live(h)) return c.failNull<const char>(EINVAL);
    return c.ok(h->path.c_str());
}

VORQ_EXPORT const char* vorq_get_fsname_from_fssnaphandle(vorq_fssnap_handle* h) {
    Call c("vorq_get_fsname_from_fssnaphandle");
    if (!c.usable() || !live(h)) return c.failNull<const char>(EINVAL);
    return c.ok(h->fsname.c_str());
}

VORQ_EXPORT const char* vorq_get_snapname_from_fssnaphandle(vorq_fssnap_handle* h) {
    Call c("vorq_get_snapname_from_fssnaphandle");
    if (!c.usable() || !live(h)) return c.failNull<const char>(EINVAL);
    if (c.injected(h->path.c_str())) return c.failInjectedNull<const char>();
    // The path lies in an inode space of its own: the caller must ask with a fileset handle.
    if (h->inIndependent) return c.failNull<const char>(VORQ_E_INODE_SPACE);
    // A live tree gives an empty text, which keeps it apart from the null of a failure.
    return c.ok(h->snapname.c_str());
}

VORQ_EXPORT vorq_snapid64_t vorq_get_snapid_from_fssnaphandle64(vorq_fssnap_handle* h) {
    Call c("vorq_get_snapid_from_fssnaphandle64");
    if (!c.usable() || !live(h)) return c.fail(EINVAL);
    vorq_snapid64_t id = h->tree.snap ? static_cast<vorq_snapid64_t>(h->tree.snap->id) : 0;
    // The success is recorded separately and the id returned as it is; 0 is the proper answer for
    // a live tree.
    c.ok(0);
    return id;
}

VORQ_EXPORT int vorq_get_fssnapid_from_fssnaphandle(vorq_fssnap_handle* h, vorq_fssnap_id* id) {
    Call c("vorq_get_fssnapid_from_fssnaphandle");
    if (!c.usable() || !live(h) || !id) return c.fail(EINVAL);
    if (c.injected(h->path.c_str())) return c.failInjected();
    // Fields not set below stay 0: for a live tree that covers the snapshot id, the creation time
    // and the fileset.
    memset(id, 0, sizeof *id);
    id->fsid_magic = 0x56534e50;
    id->fsid_version = 1;
    id->fsid_devno = h->tree.cfg().devno();
    if (const SnapshotCfg* s = h->tree.snap) {
        id->fsid_snapid = s->id;
        id->fsid_created_sec = s->createdSec;
        id->fsid_created_nsec = s->createdNsec;
        // Seconds and nanoseconds both 0 count as no recorded creation time. The manifest file's
        // mtime takes its place, and if that cannot be read the zeros remain.
        if (s->createdSec == 0 && s->createdNsec == 0) {
            struct stat st {};
            if (stat(manifestPath(h->tree.config(), h->tree.cfg(), *s).c_str(), &st) == 0) {
                id->fsid_created_sec = st.st_mtim.tv_sec;
                id->fsid_created_nsec = static_cast<uint32_t>(st.st_mtim.tv_nsec);
            }
        }
        if (const FilesetCfg* f = h->tree.cfg().fileset(s->fileset)) id->fsid_fileset = f->id;
    }
    return c.ok(0);
}

VORQ_EXPORT int vorq_get_fset_masks(vorq_fssnap_handle* h, uint64_t* fsetMask, uint64_t* inodeMask,
                                    int* inodesPerBlock) {
    Call c("vorq_get_fset_masks");
    // fsetMask may be null and is then skipped; the other two results are required.
    if (!c.usable() || !live(h) || !inodeMask || !inodesPerBlock) return c.fail(EINVAL);
    if (c.injected(h->path.c_str())) return c.failInjected();
    *inodeMask = h->tree.cfg().inodeMask;
    *inodesPerBlock = static_cast<int>(h->tree.cfg().inodesPerBlock);
    if (fsetMask) *fsetMask = 0;
    return c.ok(0);
}
