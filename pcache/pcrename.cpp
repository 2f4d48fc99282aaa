// Rename detection and ordering. Entries of changed directories are matched by home
// inode with the home listing (both ascending); a home name that is neither unchanged nor
// claimed becomes a rename. Renames that take a name another rename leaves are ordered
// so that the leaving one comes first; cycles are broken through a temporary name, so
// the ordering always ends and never overwrites a name.
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <queue>
#include <utility>
#include <vector>

#include "classes/basic/catmsg.h"
#include "classes/basic/console.h"
#include "pc/fc/encoders.h"
#include "pcache/pcscan.h"

namespace pcscan {

// The prefix of the temporary names of broken cycles; with the inode number appended.
static const char kTempPrefix[] = ".wqpcachescan-rename-";

unsigned nameKey(const std::string& name) {
    uint32_t h = 0;
    for (unsigned char b : name) h = (h << 4) ^ b;
    return h % 4093;
}

bool encodeName(const std::string& name, std::string& out) {
    char buf[kEncodedNameMax];
    if (percentEncode(buf, name.c_str(), static_cast<int>(sizeof buf), 1) != 0) {
        consprintf(stderr, CATMSG(61, 22), name.c_str());
        return false;
    }
    out = buf;
    return true;
}

namespace {

struct Encoded {
    std::string oldEnc, newEnc;
};

void emit(const Rename& r, const std::string& oldEnc, uint64_t oldParent, const std::string& newName) {
    writeRename(static_cast<long long>(r.ino), static_cast<long long>(oldParent), oldEnc.c_str(),
                static_cast<long long>(r.newParent), newName.c_str());
    traceRecord("wqpcachescan: PCACHE_RENAME inode %lld dir ino %lld name %s dir ino %lld name %s",
                static_cast<long long>(r.ino), static_cast<long long>(oldParent), oldEnc.c_str(),
                static_cast<long long>(r.newParent), newName.c_str());
}

int writeWorkFile(const std::vector<Rename>& rs, const std::vector<Encoded>& enc) {
    FILE* f = fopenOwnFile(R.renameOpsList.c_str(), OwnFile::Replace, 0666);
    if (!f) return 0;  // the work file is for inspection; the records do not depend on it
    for (size_t i = 0; i < rs.size(); ++i)
        fprintf(f, "%lld %lld %s %lld %s %u %u %hhu\n", static_cast<long long>(rs[i].ino),
                static_cast<long long>(rs[i].oldParent), enc[i].oldEnc.c_str(), static_cast<long long>(rs[i].newParent),
                enc[i].newEnc.c_str(), rs[i].oldKey, rs[i].newKey, static_cast<unsigned char>(rs[i].dependent));
    fclose(f);
    return 0;
}

}  // namespace

int orderRenameOps(std::vector<Rename>& rs) {
    const size_t n = rs.size();
    std::vector<Encoded> enc(n);
    for (size_t i = 0; i < n; ++i) {
        rs[i].oldKey = nameKey(rs[i].oldName);
        rs[i].newKey = nameKey(rs[i].newName);
        if (!encodeName(rs[i].oldName, enc[i].oldEnc) || !encodeName(rs[i].newName, enc[i].newEnc)) return ENAMETOOLONG;
    }
    // b must come before a when a takes the name that b leaves.
    std::multimap<std::pair<uint64_t, std::string>, size_t> leavers;
    for (size_t i = 0; i < n; ++i) leavers.emplace(std::make_pair(rs[i].oldParent, rs[i].oldName), i);
    std::vector<std::vector<size_t>> succ(n), pred(n);
    for (size_t a = 0; a < n; ++a) {
        auto range = leavers.equal_range({rs[a].newParent, rs[a].newName});
        for (auto it = range.first; it != range.second; ++it) {
            size_t b = it->second;
            if (b == a) continue;
            succ[b].push_back(a);
            pred[a].push_back(b);
            rs[a].dependent = rs[b].dependent = true;
        }
    }
    writeWorkFile(rs, enc);
    size_t dependents = 0;
    for (size_t i = 0; i < n; ++i) {
        if (!rs[i].dependent) emit(rs[i], enc[i].oldEnc, rs[i].oldParent, rs[i].newName);
        else ++dependents;
    }
    if (dependents == 0) return 0;
    consprintf(stderr, CATMSG(61, 14), static_cast<int>(dependents));

    // Dependency order, earliest found first among the ready ones.
    std::vector<size_t> indeg(n, 0);
    std::vector<bool> left(n, false), broken(n, false), emitted(n, false);
    std::priority_queue<size_t, std::vector<size_t>, std::greater<size_t>> ready;
    for (size_t i = 0; i < n; ++i) {
        indeg[i] = pred[i].size();
        if (rs[i].dependent && indeg[i] == 0) ready.push(i);
    }
    auto leave = [&](size_t i) {
        left[i] = true;
        for (size_t s : succ[i])
            if (--indeg[s] == 0) ready.push(s);
    };
    size_t remaining = dependents;
    size_t scan = 0;
    while (remaining > 0) {
        if (!ready.empty()) {
            size_t i = ready.top();
            ready.pop();
            if (broken[i]) {
                std::string tmpEnc;
                encodeName(kTempPrefix + std::to_string(rs[i].ino), tmpEnc);
                emit(rs[i], tmpEnc, rs[i].newParent, rs[i].newName);
            } else {
                emit(rs[i], enc[i].oldEnc, rs[i].oldParent, rs[i].newName);
                leave(i);
            }
            emitted[i] = true;
            --remaining;
            continue;
        }
        // Stuck: every rename left waits for one that has not left its name, so following
        // the waits from any of them reaches a cycle.
        while (scan < n && (!rs[scan].dependent || emitted[scan])) ++scan;
        auto waitingPred = [&](size_t i) {
            for (size_t q : pred[i])
                if (!left[q]) return q;
            return i;  // not reached: a waiting rename has a predecessor that has not left
        };
        size_t s = scan;
        if (left[s]) s = waitingPred(s);
        std::vector<size_t> path;
        std::vector<long> at(n, -1);
        while (at[s] < 0) {
            at[s] = static_cast<long>(path.size());
            path.push_back(s);
            s = waitingPred(s);
        }
        // The cycle through s; its earliest-found member goes through the temporary name.
        size_t first = s, members = path.size() - static_cast<size_t>(at[s]);
        for (size_t k = static_cast<size_t>(at[s]); k < path.size(); ++k) first = std::min(first, path[k]);
        std::string tmp = kTempPrefix + std::to_string(rs[first].ino);
        consprintf(stderr, CATMSG(61, 21), static_cast<long long>(rs[first].ino), static_cast<int>(members - 1),
                   tmp.c_str());
        emit(rs[first], enc[first].oldEnc, rs[first].oldParent, tmp);
        broken[first] = true;
        leave(first);
    }
    return 0;
}

namespace {

// The local list, one entry ahead.
class LocalReader {
public:
    bool open() { return in_.open(inputList("dirtyDirDirents")); }
    // False at the end or at a line that does not parse (which ends the scan).
    bool next(LocalEntry& e) {
        if (havePending_) {
            e = std::move(pending_);
            havePending_ = false;
            return true;
        }
        std::string line;
        if (!in_.next(line)) return false;
        Fields f(line);
        long long ino, value, remote;
        std::string state, path;
        if (!f.num(ino) || !f.skipNum() || !f.skipNum() || !f.num(value) || !f.num(remote) ||
            !f.word(state, kNameMax) || !f.sep() || !f.rest(path, kEscapedPathMax)) {
            if (f.tooLong()) reportLongField("dirtyDirDirents");
            return false;
        }
        int64_t parent;
        const char* name;
        e = LocalEntry();
        e.ino = static_cast<uint64_t>(ino);
        e.value = static_cast<int>(value);
        e.remoteIno = static_cast<uint64_t>(remote);
        getFileAttrs(state.c_str(), path.data(), e.mode, e.state, parent, name);
        e.parentIno = static_cast<uint64_t>(parent);
        e.name = name ? name : "";
        getParentRemoteInode(e.parentIno, e.parentRemoteIno);
        return true;
    }
    void putBack(LocalEntry&& e) {
        pending_ = std::move(e);
        havePending_ = true;
    }

private:
    LineReader in_;
    LocalEntry pending_;
    bool havePending_ = false;
};

// Unchanged names first, then each remaining local entry takes the first unclaimed home name.
int matchGroup(std::vector<LocalEntry>& locals, std::vector<HomeEntry>& homes, std::vector<Rename>& out) {
    for (LocalEntry& l : locals) {
        for (HomeEntry& h : homes)
            if (h.dirRemoteIno == l.parentRemoteIno && h.name == l.name) {
                l.matched = h.matched = true;
                break;
            }
    }
    for (LocalEntry& l : locals) {
        if (l.matched) continue;
        for (HomeEntry& h : homes) {
            if (h.matched) continue;
            h.matched = true;
            Rename r;
            r.ino = l.ino;
            r.oldParent = h.dirLocalIno;
            r.oldName = h.name;
            r.newParent = l.parentIno;
            r.newName = l.name;
            if (R.orderRenames) {
                out.push_back(std::move(r));
            } else {
                std::string oldEnc;
                if (!encodeName(r.oldName, oldEnc)) return ENAMETOOLONG;
                emit(r, oldEnc, r.oldParent, r.newName);
                out.push_back(Rename());  // counted only
            }
            break;
        }
    }
    return 0;
}

}  // namespace

int doRenameOps() {
    LocalReader local;
    LineReader home;
    if (!local.open() || !home.open(R.homeList)) return 0;
    std::vector<Rename> renames;
    std::string line;
    int rc = 0;
    LocalEntry l;
    bool homeEnd = false;
    while (rc == 0 && !homeEnd && local.next(l)) {
        for (;;) {
            long pos = home.tell();
            HomeEntry h;
            if (!home.next(line)) {
                homeEnd = true;
                break;
            }
            if (!parseHomeLine(line, h)) break;
            if (h.ino < l.remoteIno) continue;
            if (h.ino > l.remoteIno) {
                home.seek(pos);
                break;
            }
            std::vector<LocalEntry> locals;
            std::vector<HomeEntry> homes;
            const uint64_t ino = h.ino;
            homes.push_back(std::move(h));
            locals.push_back(std::move(l));
            LocalEntry more;
            while (local.next(more)) {
                if (more.remoteIno != ino) {
                    local.putBack(std::move(more));
                    break;
                }
                locals.push_back(std::move(more));
            }
            for (;;) {
                long p = home.tell();
                HomeEntry hm;
                if (!home.next(line)) break;
                if (!parseHomeLine(line, hm) || hm.ino != ino) {
                    home.seek(p);
                    break;
                }
                homes.push_back(std::move(hm));
            }
            rc = matchGroup(locals, homes, renames);
            break;
        }
    }
    if (!renames.empty()) consprintf(stderr, CATMSG(61, 13), static_cast<int>(renames.size()));
    if (rc == 0 && R.orderRenames && !renames.empty()) rc = orderRenameOps(renames);
    return rc;
}

}  // namespace pcscan
