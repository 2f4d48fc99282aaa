// What the scan and the directory reads share: where a tree's index is rooted, the inode
// space a handle keeps to, and reaching an indexed object with one statx relative to a
// cached descriptor of its directory.
#pragma once

#include <sys/stat.h>

#include <memory>
#include <string>

#include "platform/libvorq/src/standin_internal.h"

namespace vorqsi {

// The directory a tree's index was read from: the live mount or the copy.
std::string indexRoot(const TreeRef& t);

// A fileset handle's scan (the root fileset's too) sees only its fileset's inode space.
struct ScanScope {
    bool spaceOnly = false;
    uint32_t space = 0;
};
ScanScope scopeOf(const TreeRef& t, bool fsetHandle);
bool inScope(const ScanScope& s, const IndexView& v, const IndexView::Entry& e);

// statx of entry e (links not followed); 0 or errno. ENOENT also when the name now
// leads to another object than the one indexed.
int statEntry(const IndexView& v, const IndexView::Entry& e, DirFdCache& fds, struct statx& sx);

// Absolute path of entry e.
std::string entryPath(const TreeRef& t, const IndexView& v, const IndexView::Entry& e);

// The older side of an incremental scan: the snapshot's tree and its view at the open.
struct IncrementalView {
    TreeRef tree;
    std::shared_ptr<const IndexView> view;
};
// What a scan is: 0 with *inc null for a full (or snapshot-data) scan and for no scan,
// 0 with *inc set for an incremental one (valid while the scan is open), -1 for a
// pointer that is no open scan.
int scanKind(vorq_iscan_t* scan, const IncrementalView** inc);

// An object opened by number for reading (not a restore target's): its tree, descriptor
// (valid while it is open) and identity. False for anything else.
struct IFileInfo {
    TreeRef tree;
    int fd = -1;
    uint64_t number = 0, gen = 0;
    bool isDir = false;
};
bool ifileInfo(vorq_ifile_t* ifile, IFileInfo& out);

}  // namespace vorqsi
