// Inode scans: a scan holds the sorted index view taken at its open and walks it in
// number order; each inode returned costs one statx relative to a cached directory
// descriptor (plus the attribute calls of a scan with attributes), and the per-file state
// comes from the table in memory. A fileset handle's scan keeps to its inode space; a
// snapshot-data scan answers 238 for the snapshot's configured holes.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <algorithm>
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

// An incremental scan: the handle's tree against an older snapshot, the changes (in
// number order) between the two views taken at the open, each an entry of the new view
// or, deleted, of the old. They are compared at the scan's first use: a restore's work
// units open the scan and never read its changes, and the comparison looks at every
// object of both trees.
struct Change {
    uint64_t number;
    bool deleted;
    size_t idx;                         // into the new or the old view's entries
};
struct IncState {
    IncrementalView old;
    ScanScope oldScope;
    std::vector<Change> changes;
    bool compared = false;              // changes filled
    size_t cursor = 0;
    std::unique_ptr<DirFdCache> oldFds;
};

struct Scan : vorq_iscan {
    uint32_t magic = kScanMagic;
    std::unique_ptr<IncState> inc;      // null for full and snapshot-data scans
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

// What an incremental scan compares of one object: its identity and, when known, its
// facts (live objects from a statx, copies from their manifest).
bool objectFacts(const TreeRef& t, TreeData* d, const IndexView& v, const IndexView::Entry& e, DirFdCache& fds,
                 Identity& id, ObjectFacts& f, bool& haveFacts) {
    if (t.snap) {
        uint64_t real = v.realIno(e);
        if (!d->manifest.lookup(real, id)) {
            id = Identity{e.number, e.number, 0, 0};
            haveFacts = false;
            return true;
        }
        haveFacts = d->manifest.facts(real, f);
        return true;
    }
    struct statx sx {};
    if (statEntry(v, e, fds, sx) != 0) return false;  // gone since the view was made
    id = identify(t, sx);
    f = factsOf(sx);
    haveFacts = true;
    return true;
}

// The changes of the new view against the old one, ascending: objects whose generation or
// facts differ (a reused number as its new object), new objects, and gone ones.
int findChanges(Scan& s, TreeData* newData, TreeData* oldData, const IndexView& nv, const IndexView& ov) {
    IncState& inc = *s.inc;
    DirFdCache fds(indexRoot(s.tree));
    size_t i = 0, j = 0;
    auto nextIn = [](const ScanScope& sc, const IndexView& v, size_t k) {
        while (k < v.entries.size() && !inScope(sc, v, v.entries[k])) ++k;
        return k;
    };
    i = nextIn(s.scope, nv, 0);
    j = nextIn(inc.oldScope, ov, 0);
    while (i < nv.entries.size() || j < ov.entries.size()) {
        uint64_t a = i < nv.entries.size() ? nv.entries[i].number : UINT64_MAX;
        uint64_t b = j < ov.entries.size() ? ov.entries[j].number : UINT64_MAX;
        if (b < a) {
            inc.changes.push_back(Change{b, true, j});
            j = nextIn(inc.oldScope, ov, j + 1);
            continue;
        }
        Identity nid;
        ObjectFacts nf;
        bool nHave = false;
        bool alive = objectFacts(s.tree, newData, nv, nv.entries[i], fds, nid, nf, nHave);
        if (a == b) {
            Identity oid;
            ObjectFacts of;
            bool oHave = false;
            objectFacts(inc.old.tree, oldData, ov, ov.entries[j], fds, oid, of, oHave);
            if (!alive) inc.changes.push_back(Change{b, true, j});
            else if (oid.gen != nid.gen || !oHave || !nHave || !(of == nf)) inc.changes.push_back(Change{a, false, i});
            j = nextIn(inc.oldScope, ov, j + 1);
        } else if (alive) {
            inc.changes.push_back(Change{a, false, i});
        }
        i = nextIn(s.scope, nv, i + 1);
    }
    return 0;
}

// The changes of an incremental scan, compared at the first call that needs them.
void ensureChanges(Scan& s) {
    IncState& inc = *s.inc;
    if (inc.compared) return;
    inc.compared = true;
    TreeData* nd = s.tree.data();
    TreeData* od = inc.old.tree.data();
    if (nd && od) findChanges(s, nd, od, *s.view, *inc.old.view);
}

// The snapshot an incremental scan of tree t starts from: one of the same file system,
// older than t. Null when there is none.
const SnapshotCfg* olderSnapshot(const TreeRef& t, const vorq_fssnap_id* prev) {
    bool sameFs = prev->fsid_devno == 0 || prev->fsid_devno == t.cfg().devno();
    if (!sameFs || prev->fsid_snapid == 0) return nullptr;
    for (const SnapshotCfg& sc : t.cfg().snapshots) {
        if (sc.id != prev->fsid_snapid) continue;
        if (t.snap && sc.id >= t.snap->id) return nullptr;
        return &sc;
    }
    return nullptr;
}

// The opening shared by both open calls; null with errno.
Scan* openScan(Call& c, vorq_fssnap_handle* h, const vorq_fssnap_id* prev, vorq_ino64_t* maxIno) {
    if (!isLive(h, Kind::Handle) || h->magic != 0x48535156 || !h->tree.valid()) {
        c.fail(EINVAL);
        return nullptr;
    }
    const TreeRef& t = h->tree;
    bool dataScan = false;
    const SnapshotCfg* older = nullptr;
    if (prev) {
        // The handle's own snapshot: a snapshot-data scan; an older snapshot of the same
        // file system: an incremental scan; anything else is not offered.
        uint64_t own = t.snap ? t.snap->id : 0;
        bool sameFs = prev->fsid_devno == 0 || prev->fsid_devno == t.cfg().devno();
        if (prev->fsid_snapid == own && sameFs) dataScan = true;
        else if (!(older = olderSnapshot(t, prev))) {
            c.fail(ENOSYS);
            return nullptr;
        }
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
    if (older) {
        s->inc = std::make_unique<IncState>();
        IncState& inc = *s->inc;
        inc.old.tree = t.fs->copyRef(t.fs, older);
        TreeData* od = inc.old.tree.data();
        if (!od) {
            c.fail(lastErr());
            return nullptr;
        }
        od->state.refresh();
        auto oview = od->index.view(&err);
        if (!oview) {
            c.fail(err);
            return nullptr;
        }
        inc.old.view = oview;
        // The older side keeps to the handle's inode space: a snapshot's tree carries no
        // fileset of its own (a fileset snapshot's copy is rooted at the fileset, but its
        // objects lie in the fileset's space as the live ones do).
        inc.oldScope = s->scope;
        inc.oldFds = std::make_unique<DirFdCache>(indexRoot(inc.old.tree));
    }
    if (maxIno) {
        uint64_t highest = 0;
        for (size_t i = s->view->entries.size(); i-- > 0;) {
            if (inScope(s->scope, *s->view, s->view->entries[i])) {
                highest = s->view->entries[i].number;
                break;
            }
        }
        // Objects gone since the older snapshot are part of the scan too: the highest
        // change is the new view's highest number or a gone object of the old view.
        if (s->inc) {
            const IndexView& ov = *s->inc->old.view;
            for (size_t i = ov.entries.size(); i-- > 0;) {
                if (inScope(s->inc->oldScope, ov, ov.entries[i])) {
                    highest = std::max(highest, ov.entries[i].number);
                    break;
                }
            }
        }
        *maxIno = highest + 1;
    }
    return s.release();
}

// The record of change k of an incremental scan into rec/xbuf; false when it cannot be
// had (a changed object gone since the open is skipped).
bool readChange(Scan& s, const Change& ch, bool wantX) {
    IncState& inc = *s.inc;
    if (!ch.deleted)
        return readEntry(s.tree, *s.view, s.view->entries[ch.idx], *s.fds, wantX && s.withXattrs, s.sel, s.rec,
                         s.xbuf);
    const IndexView& ov = *inc.old.view;
    const IndexView::Entry& e = ov.entries[ch.idx];
    if (!readEntry(inc.old.tree, ov, e, *inc.oldFds, wantX && s.withXattrs, s.sel, s.rec, s.xbuf)) {
        memset(&s.rec, 0, sizeof s.rec);
        s.rec.ia_version = VORQ_IATTR64_VERSION;
        s.rec.ia_reclen = VORQ_IATTR64_RECLEN;
        s.rec.ia_checksum = VORQ_IA_NO_CHECKSUM;
        s.rec.ia_inode = ch.number;
        Identity id;
        TreeData* od = inc.old.tree.data();
        if (od && od->manifest.lookup(ov.realIno(e), id)) s.rec.ia_gen = id.gen;
        s.xbuf.clear();
    }
    // A deleted object: its old generation, no links, the deleted flag.
    s.rec.ia_nlink = 0;
    s.rec.ia_flags |= VORQ_IA_DELETED;
    return true;
}

int nextChange(Call& c, Scan& s, vorq_ino64_t term, const vorq_iattr64_t** iattr, const char** xbuf,
               unsigned int* xlen, bool wantX) {
    ensureChanges(s);
    IncState& inc = *s.inc;
    while (inc.cursor < inc.changes.size()) {
        const Change& ch = inc.changes[inc.cursor];
        if (ch.number >= term) return c.ok();
        ++inc.cursor;
        if (!readChange(s, ch, wantX)) continue;
        *iattr = &s.rec;
        if (wantX) giveXattrs(s.xbuf, xbuf, xlen);
        return c.ok();
    }
    return c.ok();
}

size_t changeAtOrAfter(const IncState& inc, uint64_t ino) {
    auto it = std::lower_bound(inc.changes.begin(), inc.changes.end(), ino,
                               [](const Change& ch, uint64_t n) { return ch.number < n; });
    return static_cast<size_t>(it - inc.changes.begin());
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
    if (s->inc) return nextChange(c, *s, term, iattr, xbuf, xlen, wantX);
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
    if (s->inc) {
        ensureChanges(*s);
        for (size_t k = changeAtOrAfter(*s->inc, ino); k < s->inc->changes.size(); ++k) {
            const Change& ch = s->inc->changes[k];
            if (ch.number >= term) break;
            if (!readChange(*s, ch, wantX)) continue;
            *iattr = &s->rec;
            if (wantX) giveXattrs(s->xbuf, xbuf, xlen);
            break;
        }
        return c.ok();
    }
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

namespace vorqsi {
int scanKind(vorq_iscan_t* scan, const IncrementalView** inc) {
    *inc = nullptr;
    if (!scan) return 0;
    Scan* s = liveScan(scan);
    if (!s) return -1;
    if (s->inc) *inc = &s->inc->old;
    return 0;
}
}  // namespace vorqsi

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
    if (s->inc) {
        ensureChanges(*s);
        s->inc->cursor = changeAtOrAfter(*s->inc, ino);
    }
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
