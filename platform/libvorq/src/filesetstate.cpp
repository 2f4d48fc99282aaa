// Live fileset state: link state, junction, permission-change mode, parent, creation
// text and inode space, kept in DIR/filesets.state (rewritten whole under a temporary
// name) and laid over vorq.conf whenever the configuration is read. A junction is
// recorded with the real inode of the fileset's root directory and found again by it,
// so a renamed junction directory keeps its fileset. Unlink moves the tree into the
// store DIR/fsetstore/FS/FSET and link moves it back: renames, so inode numbers stay.
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/libvorq/include/vorq_standin.h"
#include "platform/libvorq/src/confwords.h"
#include "platform/libvorq/src/standin_internal.h"
#include "platform/regularfile.h"

using namespace vorqsi;

namespace {

// Kept per thread and replaced by the next failure in that thread. Success does not clear it, so
// it means something only after a call has failed.
thread_local std::string fsetError;
// Shared by both table calls: asking for either table again in the same thread invalidates the
// text returned before.
thread_local std::string tableResult;

const char kStateFile[] = "filesets.state";

// One line of the state file. Keys this code does not know stay in pairs and are written back, so
// changing one value leaves the others alone.
struct StateLine {
    std::string fs, fset;
    std::vector<std::pair<std::string, std::string>> pairs;
    // The pointer leads into pairs and must not be kept across a set, which may move the elements.
    const std::string* get(const std::string& k) const {
        for (const auto& p : pairs)
            if (p.first == k) return &p.second;
        return nullptr;
    }
    // Replaces the first pair with this key in place, and appends only when there is none.
    void set(const std::string& k, const std::string& v) {
        for (auto& p : pairs)
            if (p.first == k) {
                p.second = v;
                return;
            }
        pairs.emplace_back(k, v);
    }
};

// A value, always written quoted.
std::string quoted(const std::string& v) {
    std::string w = vorqconf::quoteWord(v);
    // quoteWord may return a plain word bare, so the quotes are added here; a word it already
    // quoted is not wrapped twice.
    return w[0] == '"' ? w : "\"" + w + "\"";
}

// A file that is missing or cannot be read gives an empty list, and the overlay then leaves the
// configuration as it stands.
std::vector<StateLine> readState(const std::string& dir) {
    std::vector<StateLine> lines;
    std::string text;
    if (standinfile::readRegular(dir + "/" + kStateFile, text) != 0) return lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        // The last line counts even without a closing newline.
        if (end == std::string::npos) end = text.size();
        std::vector<std::string> w;
        // A line needs its two names and then whole pairs: two or four words are accepted, three
        // or five are skipped.
        if (vorqconf::splitWords(text.substr(at, end - at), w) && w.size() >= 2 && w.size() % 2 == 0) {
            StateLine l{w[0], w[1], {}};
            for (size_t i = 2; i + 1 < w.size(); i += 2) l.pairs.emplace_back(w[i], w[i + 1]);
            lines.push_back(std::move(l));
        }
        at = end + 1;
    }
    return lines;
}

// Returns 0 or an errno value, unlike the exported calls, which return -1 and set errno.
int writeState(const std::string& dir, const std::vector<StateLine>& lines) {
    std::string text;
    for (const StateLine& l : lines) {
        text += vorqconf::quoteWord(l.fs) + " " + vorqconf::quoteWord(l.fset);
        for (const auto& p : l.pairs) text += " " + p.first + " " + quoted(p.second);
        text += "\n";
    }
    std::string path = dir + "/" + kStateFile;
    // The process id keeps two processes from writing the same temporary file. It lies beside the
    // real one, so the rename replaces it in one step and a reader finds either the old or the new
    // text.
    std::string tmp = path + ".tmp." + std::to_string(getpid());
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return errno;
    int e = 0;
    if (write(fd, text.data(), text.size()) != ssize_t(text.size())) e = errno ? errno : EIO;
    // close can report a write error that came late, so it counts as well, but an earlier error is
    // kept.
    if (close(fd) != 0 && e == 0) e = errno;
    if (e == 0 && rename(tmp.c_str(), path.c_str()) != 0) e = errno;
    if (e) unlink(tmp.c_str());
    return e;
}

// The reference points into the vector, and another call may append and so invalidate it. A line
// added here exists only in memory until writeState.
StateLine& lineFor(std::vector<StateLine>& lines, const std::string& fs, const std::string& fset) {
    for (StateLine& l : lines)
        if (l.fs == fs && l.fset == fset) return l;
    lines.push_back({fs, fset, {}});
    return lines.back();
}

// The directory below mount whose real inode is ino, as a path relative to the mount.
thread_local uint64_t searchIno;
// nftw passes no argument of the caller's to its callback, so the number sought and the path found
// travel through thread-local variables.
thread_local std::string searchFound;
// Returning 1 ends the walk at the first match, and nftw hands that 1 back to pathOfInode as its
// sign of success.
int findIno(const char* path, const struct stat* st, int type, struct FTW*) {
    if (type == FTW_D && st->st_ino == searchIno) {
        searchFound = path;
        return 1;
    }
    return 0;
}

bool pathOfInode(const std::string& mount, uint64_t ino, std::string* rel) {
    searchIno = ino;
    searchFound.clear();
    // Inode numbers are unique only within one file system, so the walk stays on the mount's own.
    // It does not follow symbolic links. It may visit the whole tree, so callers should try
    // cheaper checks first.
    if (nftw(mount.c_str(), findIno, 32, FTW_PHYS | FTW_MOUNT) != 1) return false;
    // A match on the mount itself has no relative path and counts as not found. With mount /m, a
    // match at /m/a/b gives a/b.
    if (searchFound.size() <= mount.size() + 1) return false;
    *rel = searchFound.substr(mount.size() + 1);
    return true;
}

// Zero stands for no such directory. lstat keeps a symbolic link from passing as the directory it
// points to.
uint64_t inodeOf(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? st.st_ino : 0;
}

int fail(int err, std::string text) {
    fsetError = std::move(text);
    // Set last, after the text has been stored, so that string work cannot change it.
    errno = err;
    return -1;
}

// The configuration's view of one fileset, read fresh.
struct FilesetView {
    // Shared ownership keeps the configuration alive while fset points into it, even after a later
    // reload.
    std::shared_ptr<FsRuntime> fs;
    // Null after a successful lookup means the root fileset, so callers must test it before use.
    const FilesetCfg* fset = nullptr;
};

// Reloads first, so the callers' checks run on what the files say now and not on an earlier
// reading.
int findFileset(const char* fsName, const char* fsetName, FilesetView* v) {
    if (!fsName || !fsetName) return fail(EINVAL, "file system and fileset are needed");
    reloadProcess();
    v->fs = fsRuntime(fsName);
    if (!v->fs) return fail(ENOENT, std::string("unknown file system ") + fsName);
    if (strcmp(fsetName, "root") == 0) return 0;
    v->fset = v->fs->cfg.fileset(fsetName);
    if (!v->fset) return fail(ENOENT, std::string("unknown fileset ") + fsetName);
    return 0;
}

int mkdirs(const std::string& path) {
    // Makes each prefix that ends before a slash, then the whole path: /a/b makes /a and then
    // /a/b. Starting at 1 skips the leading slash.
    for (size_t i = 1; i <= path.size(); i++) {
        if (i < path.size() && path[i] != '/') continue;
        std::string part = path.substr(0, i);
        // A directory that exists already is no error, so repeated calls succeed.
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return errno;
    }
    return 0;
}

}  // namespace

namespace vorqsi {

// Trees are moved here by rename, which works only within one file system, so this directory and
// the mount must share one.
std::string filesetStorePath(const std::string& dir, const std::string& fs, const std::string& fset) {
    return dir + "/fsetstore/" + fs + "/" + fset;
}

// Changes f in place. A state line can only adjust a fileset the configuration already has; lines
// for unknown filesets are passed over.
void overlayFilesetState(FsCfg& f, const std::string& dir) {
    std::string mount = canonicalPath(f.mount);
    for (const StateLine& l : readState(dir)) {
        if (l.fs != f.name) continue;
        if (l.fset == "root") {
            // The mode is the only recorded value applied to the root fileset.
            if (const std::string* m = l.get("mode")) f.rootMode = *m;
            continue;
        }
        FilesetCfg* fs = nullptr;
        for (FilesetCfg& c : f.filesets)
            if (c.name == l.fset) fs = &c;
        if (!fs) continue;
        if (const std::string* v = l.get("state")) {
            // Both flags are set from the one word, so a recorded state of linked clears whatever
            // the configuration said.
            fs->unlinked = *v == "unlinked";
            fs->deleted = *v == "deleted";
        }
        if (const std::string* v = l.get("mode")) fs->mode = *v;
        if (const std::string* v = l.get("created")) fs->created = *v;
        if (const std::string* v = l.get("parent")) fs->parent = uint32_t(strtoul(v->c_str(), nullptr, 10));
        if (const std::string* v = l.get("space")) fs->inodeSpace = strtoll(v->c_str(), nullptr, 10);
        if (const std::string* v = l.get("junction")) fs->junction = *v;
        if (const std::string* v = l.get("ino")) fs->rootIno = strtoull(v->c_str(), nullptr, 10);
        if (!fs->linked()) {
            // Only this view loses the junction; the recorded one stays in the state file.
            fs->junction.clear();
            continue;
        }
        // The junction is where the root directory is now.
        std::string rel;
        // Looking at the recorded path is cheap, so the tree is walked only when a different
        // inode, or none, is found there. If the walk finds nothing either, the recorded junction
        // stands. A root inode of 0 means none is known, and no search is made.
        if (fs->rootIno && !mount.empty() && inodeOf(mount + "/" + fs->junction) != fs->rootIno &&
            pathOfInode(mount, fs->rootIno, &rel))
            fs->junction = rel;
    }
}

}  // namespace vorqsi

VORQ_EXPORT const char* vorq_standin_fileset_error(void) { return fsetError.c_str(); }

// Moves the tree first and records it second, so that a failed move leaves the state file
// untouched.
VORQ_EXPORT int vorq_standin_fileset_unlink(const char* fsName, const char* fsetName) {
    FilesetView v;
    if (findFileset(fsName, fsetName, &v) != 0) return -1;
    if (!v.fset) return fail(EINVAL, "the root fileset cannot be unlinked");
    if (!v.fset->linked()) return fail(EINVAL, std::string("fileset ") + fsetName + " is not linked");
    std::string dir = standinDir();
    std::string from = v.fs->cfg.mount + "/" + v.fset->junction;
    std::string to = filesetStorePath(dir, fsName, fsetName);
    size_t slash = to.find_last_of('/');
    // Only the parent directories are made; the last name is left for the rename to create.
    if (int e = mkdirs(to.substr(0, slash))) return fail(e, "cannot make the fileset store: " + std::string(strerror(e)));
    uint64_t ino = inodeOf(from);
    if (rename(from.c_str(), to.c_str()) != 0) {
        int e = errno;
        return fail(e, "cannot move " + from + " to the store: " + strerror(e));
    }
    std::vector<StateLine> lines = readState(dir);
    StateLine& l = lineFor(lines, fsName, fsetName);
    l.set("state", "unlinked");
    l.set("junction", v.fset->junction);
    l.set("ino", std::to_string(ino));
    if (int e = writeState(dir, lines)) {
        // Without a record the tree would be missing from its junction while still counted as
        // linked, so it is moved back.
        rename(to.c_str(), from.c_str());
        return fail(e, "cannot write the fileset state");
    }
    reloadProcess();
    return 0;
}

// The reverse of unlinking: the stored tree goes to the junction, then the new place is recorded.
// The junction's parent directory must exist.
VORQ_EXPORT int vorq_standin_fileset_link(const char* fsName, const char* fsetName, const char* junction) {
    FilesetView v;
    if (findFileset(fsName, fsetName, &v) != 0) return -1;
    if (!v.fset) return fail(EINVAL, "the root fileset is always linked");
    if (!v.fset->unlinked || v.fset->deleted) return fail(EINVAL, std::string("fileset ") + fsetName + " is not unlinked");
    if (!junction || junction[0] != '/') return fail(EINVAL, "the junction must be an absolute path");
    std::string mount = v.fs->cfg.mount;
    std::string j = junction;
    while (j.size() > 1 && j.back() == '/') j.pop_back();
    size_t slash = j.find_last_of('/');
    // Only the parent can be resolved, since the junction itself must not exist yet; its last name
    // is appended afterwards.
    std::string parent = canonicalPath(slash == 0 ? "/" : j.substr(0, slash));
    if (parent.empty()) return fail(ENOENT, "no directory " + j.substr(0, slash));
    std::string target = parent + "/" + j.substr(slash + 1);
    // The slash after the mount is part of the comparison, so /m2/x does not pass as lying inside
    // /m. The mount itself is refused as a junction.
    if (target.size() <= mount.size() + 1 || target.compare(0, mount.size() + 1, mount + "/") != 0)
        return fail(EINVAL, target + " lies outside the mount " + mount);
    struct stat st {};
    // lstat also finds a dangling symbolic link, which therefore counts as existing.
    if (lstat(target.c_str(), &st) == 0) return fail(EEXIST, target + " exists");
    std::string dir = standinDir();
    std::string from = filesetStorePath(dir, fsName, fsetName);
    // An unlinked fileset with no tree in the store gets an empty one, so linking it yields an
    // empty root directory.
    if (inodeOf(from) == 0 && mkdirs(from) != 0) return fail(errno, "no tree for " + std::string(fsetName));
    uint64_t ino = inodeOf(from);
    if (rename(from.c_str(), target.c_str()) != 0) {
        int e = errno;
        return fail(e, "cannot move the tree to " + target + ": " + strerror(e));
    }
    std::vector<StateLine> lines = readState(dir);
    StateLine& l = lineFor(lines, fsName, fsetName);
    l.set("state", "linked");
    // Stored relative to the mount: with mount /m and target /m/p/x this is p/x.
    l.set("junction", target.substr(mount.size() + 1));
    l.set("ino", std::to_string(ino));
    if (int e = writeState(dir, lines)) {
        // Puts the tree back in the store so that it agrees with the state file, which still says
        // unlinked.
        rename(target.c_str(), from.c_str());
        return fail(e, "cannot write the fileset state");
    }
    reloadProcess();
    return 0;
}

// Takes the bare word deleted, or mode or created with a value. The split is at the first equals
// sign, so a value may contain more of them.
VORQ_EXPORT int vorq_standin_fileset_set(const char* fsName, const char* fsetName, const char* keyValue) {
    FilesetView v;
    if (findFileset(fsName, fsetName, &v) != 0) return -1;
    std::string kv = keyValue ? keyValue : "";
    std::string key = kv.substr(0, kv.find('='));
    std::string value = kv.find('=') == std::string::npos ? "" : kv.substr(kv.find('=') + 1);
    std::vector<StateLine> lines = readState(standinDir());
    // May add a new line, but only in memory: a refused request returns before writeState and
    // leaves the file as it was.
    StateLine& l = lineFor(lines, fsName, fsetName);
    if (kv == "deleted") {
        if (!v.fset) return fail(EINVAL, "the root fileset cannot be deleted");
        // Only the mark is recorded; the tree is not moved or removed here.
        l.set("state", "deleted");
    } else if (key == "mode") {
        if (value != "chmodOnly" && value != "setaclOnly" && value != "chmodAndSetacl")
            return fail(EINVAL, "mode must be chmodOnly, setaclOnly or chmodAndSetacl");
        l.set("mode", value);
    } else if (key == "created" && value.find('\n') == std::string::npos) {
        // The state file holds one line per fileset, which is why text with a newline does not
        // reach this branch.
        l.set("created", value);
    } else {
        return fail(EINVAL, "unknown state " + kv);
    }
    if (int e = writeState(standinDir(), lines)) return fail(e, "cannot write the fileset state");
    reloadProcess();
    return 0;
}

// One line per fileset, root first: NAME ID ROOTINO STATUS JUNCTION PARENT CREATED SPACE
// INDEPENDENT MODE, tab-separated (JUNCTION the absolute path, empty when unlinked).
VORQ_EXPORT const char* vorq_standin_fileset_table(const char* fsName) {
    reloadProcess();
    auto fs = fsName ? fsRuntime(fsName) : nullptr;
    if (!fs) {
        fail(ENOENT, "unknown file system");
        return nullptr;
    }
    const FsCfg& f = fs->cfg;
    auto created = [](const std::string& path, const std::string& text) {
        // Recorded text wins. Otherwise the directory's birth time is used, or its modification
        // time, and the field stays empty when the path cannot be examined.
        if (!text.empty()) return text;
        struct statx sx {};
        if (statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_MTIME, &sx) != 0) return std::string();
        // Not every file system records a birth time; the returned mask says whether this one did.
        time_t t = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime.tv_sec : sx.stx_mtime.tv_sec;
        char buf[64];
        struct tm tm;
        strftime(buf, sizeof buf, "%a %b %e %H:%M:%S %Y", localtime_r(&t, &tm));
        return std::string(buf);
    };
    auto number = [&](const std::string& path) {
        uint64_t ino = 0, gen = 0;
        return vorq_standin_fileid(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, &ino, &gen) == 0 ? ino : 0;
    };
    tableResult = "root\t0\t3\tLinked\t" + f.mount + "\t-1\t" + created(f.mount, "") + "\t0\t1\t" + f.rootMode + "\n";
    std::string dir = standinDir();
    for (const FilesetCfg& s : f.filesets) {
        std::string path = s.linked() ? f.mount + "/" + s.junction : filesetStorePath(dir, f.name, s.name);
        // Deleted is tested first, so a fileset carrying both marks is shown as deleted.
        const char* status = s.deleted ? "Deleted" : s.unlinked ? "Unlinked" : "Linked";
        // A linked root is numbered through vorq_standin_fileid, while a stored tree shows its
        // real inode. Either gives 0 when the directory cannot be found.
        uint64_t rootNumber = s.linked() ? number(path) : inodeOf(path);
        tableResult += s.name + "\t" + std::to_string(s.id) + "\t" + std::to_string(rootNumber) + "\t" + status + "\t" +
                       (s.linked() ? path : "") + "\t" + std::to_string(s.parent) + "\t" + created(path, s.created) +
                       "\t" + std::to_string(inodeSpaceOf(f, &s)) + "\t" + (s.independent ? "1" : "0") + "\t" + s.mode +
                       "\n";
    }
    return tableResult.c_str();
}

// One line per snapshot: NAME ID FILESET CREATEDSEC, tab-separated (FILESET empty for a
// snapshot of the whole file system). Thread-local text; null for an unknown file system.
VORQ_EXPORT const char* vorq_standin_snapshot_table(const char* fsName) {
    reloadProcess();
    auto fs = fsName ? fsRuntime(fsName) : nullptr;
    if (!fs) {
        fail(ENOENT, "unknown file system");
        return nullptr;
    }
    // The text is built by appending, so what an earlier table call left must go first. A file
    // system without snapshots gives an empty string, not null.
    tableResult.clear();
    for (const SnapshotCfg& s : fs->cfg.snapshots)
        tableResult += s.name + "\t" + std::to_string(s.id) + "\t" + s.fileset + "\t" +
                       std::to_string(s.createdSec) + "\n";
    return tableResult.c_str();
}
