// Inode scans: a scan holds the sorted index view taken at its open and walks it in
// number order; each inode returned costs one statx relative to a cached directory
// descriptor (plus the attribute calls of a scan with attributes), and the per-file state
// comes from the table in memory. A fileset handle's scan keeps to its inode space; a
// snapshot-data scan answers 238 for the snapshot's configured holes.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "platform/libvorq/src/scanview.h"
#include "platform/libvorq/src/standin_internal.h"
#include "platform/libvorq/src/xattrbuf.h"

namespace vorqsi {

std::string indexRoot(const TreeRef& t) {
    return t.snap ? copyDir(t.config(), t.cfg(), *t.snap) : t.cfg().mount;
}

bool inScope(const ScanScope& s, const IndexView& v, const IndexView::Entry& e) {
    return !s.spaceOnly || v.space(e) == s.space;
}

ScanScope scopeOf(const TreeRef& t, bool fsetHandle) {
    ScanScope s;
    if (t.fset || fsetHandle) {
        s.spaceOnly = true;
        s.space = inodeSpaceOf(t.cfg(), t.fset);
    }
    return s;
}

int statEntry(const IndexView& v, const IndexView::Entry& e, DirFdCache& fds,
              struct statx& sx) {
    int dfd = fds.fd(v, e.dir);
    if (dfd < 0) return lastErr();
    const char* name = e.child == IndexView::kSelf ? "" : v.name(e);
    int flags = AT_SYMLINK_NOFOLLOW | (e.child == IndexView::kSelf ? AT_EMPTY_PATH : 0);
    if (statx(dfd, name, flags, statxMask(), &sx) != 0) return lastErr();
    // The name now leads to another object: the one indexed is gone, the new one is not
    // part of this view.
    if (sx.stx_ino != v.realIno(e)) return ENOENT;
    return 0;
}

std::string entryPath(const TreeRef& t, const IndexView& v, const IndexView::Entry& e) {
    std::string root = indexRoot(t);
    std::string rel = v.rel(e);
    return rel.empty() ? root : root + "/" + rel;
}

}  // namespace vorqsi

using namespace vorqsi;

namespace {

constexpr uint32_t kScanMagic = 0x4E435351;

struct Scan : vorq_iscan {
    uint32_t magic = kScanMagic;
    std::mutex mu;                      // one caller at a time per scan
    std::shared_ptr<const IndexView> view;
    ScanScope scope;
    bool dataScan = false;              // holes of the snapshot answer 238
    bool withXattrs = false;
    XattrSelection sel;
    size_t cursor = 0;                  // index of the first entry not yet passed
    std::unique_ptr<DirFdCache> fds;
    vorq_iattr64_t rec{};
    std::string xbuf;
};

Scan* liveScan(vorq_iscan_t* p) {
    if (!isLive(p, Kind::Scan)) return nullptr;
    Scan* s = static_cast<Scan*>(p);
    return s->magic == kScanMagic ? s : nullptr;
}

bool inHole(const TreeRef& t, uint64_t number, uint64_t* holeEnd) {
    if (!t.snap) return false;
    for (const auto& [a, b] : t.snap->holes) {
        if (number >= a && number <= b) {
            if (holeEnd) *holeEnd = b;
            return true;
        }
    }
    return false;
}

// Attributes (and the attribute buffer) of entry e into rec/xbuf; false when the object
// is gone or cannot be read (it is then skipped).
bool readEntry(const TreeRef& t, const IndexView& v, const IndexView::Entry& e, DirFdCache& fds,
               bool withXattrs, const XattrSelection& sel, vorq_iattr64_t& rec, std::string& xbuf) {
    struct statx sx {};
    if (statEntry(v, e, fds, sx) != 0) return false;
    Identity id = identify(t, sx);
    fillIattr(t, sx, id, v.fileset(e), &rec);
    xbuf.clear();
    if (withXattrs) {
        if (collectXattrs(entryPath(t, v, e), sel, xbuf) != 0) xbuf.clear();
        rec.ia_xattrlen = static_cast<uint32_t>(xbuf.size());
    }
    return true;
}

void giveXattrs(const std::string& xbuf, const char** buf, unsigned int* len) {
    if (buf) *buf = xbuf.empty() ? nullptr : xbuf.data();
    if (len) *len = static_cast<unsigned int>(xbuf.size());
}

// The opening shared by both open calls; null with errno.
Scan* openScan(Call& c, vorq_fssnap_handle* h, const vorq_fssnap_id* prev, vorq_ino64_t* maxIno) {
    if (!isLive(h, Kind::Handle) || h->magic != 0x48535156 || !h->tree.valid()) {
        c.fail(EINVAL);
        return nullptr;
    }
    const TreeRef& t = h->tree;
    bool dataScan = false;
    if (prev) {
        // Only a snapshot-data scan of the handle's own snapshot; incremental scans
        // from another snapshot are not offered.
        uint64_t own = t.snap ? t.snap->id : 0;
        bool sameFs = prev->fsid_devno == 0 || prev->fsid_devno == t.cfg().devno();
        if (prev->fsid_snapid != own || !sameFs) {
            c.fail(ENOSYS);
            return nullptr;
        }
        dataScan = true;
    }
    TreeData* d = t.data();
    if (!d) {
        c.fail(lastErr());
        return nullptr;
    }
    d->state.refresh();  // other processes' changes are taken at each open
    int err = 0;
    auto view = d->index.view(&err);
    if (!view) {
        c.fail(err);
        return nullptr;
    }
    auto s = std::make_unique<Scan>();
    s->tree = t;
    s->view = std::move(view);
    s->scope = scopeOf(t, h->fsetHandle);
    s->dataScan = dataScan;
    s->fds = std::make_unique<DirFdCache>(indexRoot(t));
    if (maxIno) {
        uint64_t highest = 0;
        for (size_t i = s->view->entries.size(); i-- > 0;) {
            if (inScope(s->scope, *s->view, s->view->entries[i])) {
                highest = s->view->entries[i].number;
                break;
            }
        }
        *maxIno = highest + 1;
    }
    return s.release();
}

// The first entry at or after `from` that lies in the scan's scope and below term.
// Entries in holes are passed over for next_inode (skipHoles) and reported for stat.
enum class Found { Inode, None, Hole };
Found findFrom(Scan& s, size_t from, uint64_t term, bool skipHoles, size_t* at) {
    const IndexView& v = *s.view;
    for (size_t i = from; i < v.entries.size(); ++i) {
        const IndexView::Entry& e = v.entries[i];
        if (e.number >= term) return Found::None;
        if (!inScope(s.scope, v, e)) continue;
        if (s.dataScan && inHole(s.tree, e.number, nullptr)) {
            if (skipHoles) continue;
            *at = i;
            return Found::Hole;
        }
        *at = i;
        return Found::Inode;
    }
    return Found::None;
}

int nextInode(const char* fn, vorq_iscan_t* scan, vorq_ino64_t term, const vorq_iattr64_t** iattr,
              const char** xbuf, unsigned int* xlen, bool wantX) {
    Call c(fn);
    if (!c.usable()) return c.fail(EINVAL);
    Scan* s = liveScan(scan);
    if (!s || !iattr || (wantX && (!xbuf || !xlen))) return c.fail(EINVAL);
    if (c.injected(nullptr)) return c.failInjected();
    std::lock_guard lock(s->mu);
    *iattr = nullptr;
    giveXattrs(std::string(), xbuf, xlen);
    size_t i = s->cursor;
    for (;;) {
        size_t at = 0;
        if (findFrom(*s, i, term, true, &at) != Found::Inode) return c.ok();
        const IndexView::Entry& e = s->view->entries[at];
        i = at + 1;
        s->cursor = i;
        // Objects gone since the open are skipped.
        if (!readEntry(s->tree, *s->view, e, *s->fds, wantX && s->withXattrs, s->sel, s->rec, s->xbuf)) continue;
        *iattr = &s->rec;
        if (wantX) giveXattrs(s->xbuf, xbuf, xlen);
        return c.ok();
    }
}

// Answers of stat_inode without a scan: the tree of the most recent handle, from its index.
struct LooseLookup {
    std::shared_ptr<const IndexView> view;
    std::unique_ptr<DirFdCache> fds;
    std::string root;
    vorq_iattr64_t rec{};
    std::string xbuf;
};

int statInodeLoose(Call& c, vorq_ino64_t ino, vorq_ino64_t term, const vorq_iattr64_t** iattr,
                   const char** xbuf, unsigned int* xlen, bool wantX) {
    thread_local LooseLookup L;
    TreeRef t;
    if (!recentTree(t)) return c.fail(EINVAL);
    TreeData* d = t.data();
    if (!d) return c.fail(lastErr());
    int err = 0;
    const IndexView::Entry* exact = nullptr;
    auto view = d->index.viewWith(ino, &exact, &err);
    if (!view) return c.fail(err);
    std::string root = indexRoot(t);
    if (view != L.view || root != L.root) {
        // Descriptors are keyed by directory nodes of one view: start afresh with another.
        L.fds = std::make_unique<DirFdCache>(root, 16);
        L.view = view;
        L.root = root;
    }
    ScanScope scope = scopeOf(t, false);
    XattrSelection all;
    all.all = true;
    for (size_t i = view->lowerBound(ino); i < view->entries.size(); ++i) {
        const IndexView::Entry& e = view->entries[i];
        if (e.number >= term) break;
        if (!inScope(scope, *view, e)) continue;
        if (!readEntry(t, *view, e, *L.fds, wantX, all, L.rec, L.xbuf)) continue;
        *iattr = &L.rec;
        if (wantX) giveXattrs(L.xbuf, xbuf, xlen);
        return c.ok();
    }
    return c.ok();
}

int statInode(const char* fn, vorq_iscan_t* scan, vorq_ino64_t ino, vorq_ino64_t term,
              const vorq_iattr64_t** iattr, const char** xbuf, unsigned int* xlen, bool wantX) {
    Call c(fn);
    if (!c.usable()) return c.fail(EINVAL);
    if (!iattr || (wantX && (!xbuf || !xlen))) return c.fail(EINVAL);
    Scan* s = nullptr;
    if (scan && !(s = liveScan(scan))) return c.fail(EINVAL);
    if (c.injected(nullptr)) return c.failInjected();
    *iattr = nullptr;
    giveXattrs(std::string(), xbuf, xlen);
    if (ino == 0) return c.ok();
    if (!s) return statInodeLoose(c, ino, term, iattr, xbuf, xlen, wantX);

    std::lock_guard lock(s->mu);
    uint64_t holeEnd = 0;
    if (s->dataScan && inHole(s->tree, ino, &holeEnd)) {
        // The scan goes on after the hole, where next_inode then finds the next inode.
        s->cursor = s->view->lowerBound(holeEnd + 1);
        return c.fail(VORQ_E_INODE_HOLE);
    }
    size_t i = s->view->lowerBound(ino);
    for (;;) {
        size_t at = 0;
        Found f = findFrom(*s, i, term, false, &at);
        if (f == Found::None) return c.ok();
        const IndexView::Entry& e = s->view->entries[at];
        if (f == Found::Hole) {
            inHole(s->tree, e.number, &holeEnd);
            s->cursor = s->view->lowerBound(holeEnd + 1);
            return c.fail(VORQ_E_INODE_HOLE);
        }
        i = at + 1;
        if (!readEntry(s->tree, *s->view, e, *s->fds, wantX && s->withXattrs, s->sel, s->rec, s->xbuf)) continue;
        s->cursor = i;
        *iattr = &s->rec;
        if (wantX) giveXattrs(s->xbuf, xbuf, xlen);
        return c.ok();
    }
}

}  // namespace

VORQ_EXPORT vorq_iscan_t* vorq_open_inodescan64(vorq_fssnap_handle* h, const vorq_fssnap_id* prev,
                                                vorq_ino64_t* maxIno) {
    Call c("vorq_open_inodescan64");
    if (!c.usable()) return c.failNull<vorq_iscan_t>(EINVAL);
    if (c.injected(nullptr)) return c.failInjectedNull<vorq_iscan_t>();
    Scan* s = openScan(c, h, prev, maxIno);
    if (!s) return nullptr;
    registerLive(s, Kind::Scan);
    return c.ok<vorq_iscan_t>(s);
}

VORQ_EXPORT vorq_iscan_t* vorq_open_inodescan_with_xattrs64(vorq_fssnap_handle* h,
                                                            const vorq_fssnap_id* prev, int nxAttrs,
                                                            const char** xattrsList, vorq_ino64_t* maxIno) {
    Call c("vorq_open_inodescan_with_xattrs64");
    if (!c.usable()) return c.failNull<vorq_iscan_t>(EINVAL);
    c.arg("n", nxAttrs);
    XattrSelection sel;
    if (makeXattrSelection(nxAttrs, xattrsList, sel) != 0) return c.failNull<vorq_iscan_t>(errno);
    if (c.injected(nullptr)) return c.failInjectedNull<vorq_iscan_t>();
    Scan* s = openScan(c, h, prev, maxIno);
    if (!s) return nullptr;
    s->withXattrs = true;
    s->sel = std::move(sel);
    registerLive(s, Kind::Scan);
    return c.ok<vorq_iscan_t>(s);
}

VORQ_EXPORT int vorq_seek_inode64(vorq_iscan_t* scan, vorq_ino64_t ino) {
    Call c("vorq_seek_inode64");
    if (!c.usable()) return c.fail(EINVAL);
    Scan* s = liveScan(scan);
    if (!s) return c.fail(EINVAL);
    if (c.injected(nullptr)) return c.failInjected();
    std::lock_guard lock(s->mu);
    s->cursor = s->view->lowerBound(ino);
    return c.ok();
}

VORQ_EXPORT int vorq_next_inode64(vorq_iscan_t* scan, vorq_ino64_t termIno, const vorq_iattr64_t** iattr) {
    return nextInode("vorq_next_inode64", scan, termIno, iattr, nullptr, nullptr, false);
}

VORQ_EXPORT int vorq_next_inode_with_xattrs64(vorq_iscan_t* scan, vorq_ino64_t termIno,
                                              const vorq_iattr64_t** iattr, const char** xattrBuf,
                                              unsigned int* xattrBufLen) {
    return nextInode("vorq_next_inode_with_xattrs64", scan, termIno, iattr, xattrBuf, xattrBufLen, true);
}

VORQ_EXPORT int vorq_stat_inode64(vorq_iscan_t* scan, vorq_ino64_t ino, vorq_ino64_t termIno,
                                  const vorq_iattr64_t** iattr) {
    return statInode("vorq_stat_inode64", scan, ino, termIno, iattr, nullptr, nullptr, false);
}

VORQ_EXPORT int vorq_stat_inode_with_xattrs64(vorq_iscan_t* scan, vorq_ino64_t ino, vorq_ino64_t termIno,
                                              const vorq_iattr64_t** iattr, const char** xattrBuf,
                                              unsigned int* xattrBufLen) {
    return statInode("vorq_stat_inode_with_xattrs64", scan, ino, termIno, iattr, xattrBuf, xattrBufLen, true);
}

VORQ_EXPORT int vorq_close_inodescan(vorq_iscan_t* scan) {
    Call c("vorq_close_inodescan");
    if (!c.usable()) return c.fail(EINVAL);
    // The registry releases a scan once, so a second close is refused, not a double free.
    if (!scan || !releaseLive(scan, Kind::Scan)) return c.fail(EINVAL);
    delete static_cast<Scan*>(scan);
    return c.ok();
}
