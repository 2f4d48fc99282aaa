// Fileset and snapshot state. Listings are the colon-separated output of
// the fileset command (a field counts only when a ':' ends it); every field
// is read with its limit, so an over-long one makes the line malformed.
// Commands run through the restore's command runner, every name and path
// quoted for the shell.
#include "util/restore/restorefset.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "util/restore/restorechild.h"
#include "util/restore/restorectx.h"
#include "util/restore/restorelog.h"

fsetListEntry* fsetListP = nullptr;
int totalFsetCount = 0;
snapListEntry* snapListP = nullptr;
int totalSnapCount = 0;
const char* restoreCmdDir = "/usr/qrv/zelt/bin";

static std::string fsetDevice;   // device of the fileset list, for link and unlink

const char* fsetStateToString(int state) {
    switch (state) {
    case deletedFset: return "deletedFset";
    case diffFset: return "diffFset";
    case newFset: return "newFset";
    default: return "state";
    }
}

const char* fsetLinkStateToString(int state) {
    switch (state) {
    case Unknown: return "Unknown";
    case Linked: return "Linked";
    case Unlinked: return "Unlinked";
    default: return "state";
    }
}

namespace {

std::string wsFile(const char* name) { return std::string(rctx.shareDir) + "/" + name; }

std::string command(const char* name) { return std::string(restoreCmdDir) + "/" + name; }

// The main run makes the shared listings and changes links; work units, from phase 3 on, read the
// listings it left in the workspace.
bool isMainRun() { return rctx.phase < 3; }

// These two modes are widened to chmodAndSetacl for the time of the restore and put back by
// restoreFilesetInfo. An empty mode, as from a listing without that column, is not narrow.
bool permModeNarrow(const char* mode) {
    return strcmp(mode, "chmodOnly") == 0 || strcmp(mode, "setaclOnly") == 0;
}

// A word of at most size-1 bytes at p into out: 1, 0 when there is none,
// -1 when it is too long.
int takeWord(const char*& p, char* out, size_t size) {
    while (*p == ' ' || *p == '\t') p++;
    size_t len = strcspn(p, " \t\n\r");
    if (len == 0) return 0;
    // One byte is kept for the terminator: a buffer of 32 takes a word of 31. On -1 neither p nor
    // out has taken the word.
    if (len >= size) return -1;
    memcpy(out, p, len);
    out[len] = '\0';
    p += len;
    return 1;
}

bool skipWord(const char*& p) {
    while (*p == ' ' || *p == '\t') p++;
    size_t len = strcspn(p, " \t\n\r");
    p += len;
    return len > 0;
}

// Runs a listing command into a workspace file: its status.
// Work units run at once and list into the same workspace names: each
// writes its own file and renames it into place whole, so that no reader
// ever sees a listing half written.
int listInto(const std::string& args, const char* fileName) {
    const std::string target = wsFile(fileName);
    const std::string own = target + "." + std::to_string(static_cast<long>(getpid()));
    std::string line = command("wqlsfileset") + " " + args + " > " + shellWord(own.c_str()) + " 2>/dev/null";
    int rc = runCmd(line.c_str());
    if (rc == 0 && rename(own.c_str(), target.c_str()) != 0) rc = errno ? errno : EIO;
    // After a failure the target keeps what an earlier listing put there, and the partial file
    // does not stay in the workspace.
    if (rc != 0) unlink(own.c_str());
    return rc;
}

int changePermMode(const char* device, const char* fileset, const char* mode) {
    std::string line = command("wqchfileset") + " " + shellWord(device) + " " + shellWord(fileset) +
                       " --allow-permission-change " + shellWord(mode) + " > /dev/null";
    return runCmd(line.c_str());
}

// Reads a listing file line by line after its header; each line to fn.
template <typename Fn>
int forEachListingLine(const char* fileName, Fn fn) {
    // Returns -1 when the file cannot be opened, 0 when all lines were taken (also when there are
    // none), else the first non-zero result of fn, which ends the reading.
    FILE* f = fopen(wsFile(fileName).c_str(), "r");
    if (!f) return -1;
    char* line = nullptr;
    size_t cap = 0;
    int rc = 0;
    bool header = true;
    // getline reuses one buffer for all lines, so fn must copy what it wants to keep.
    while (getline(&line, &cap, f) >= 0) {
        if (header) {
            header = false;
            continue;
        }
        if ((rc = fn(line)) != 0) break;
    }
    free(line);
    fclose(f);
    return rc;
}

// Any other word, "Deleted" among them, gives Unknown; parseFsetLine looks at that word itself.
fsetLinkState_t linkStateOf(const char* status) {
    if (strcmp(status, "Linked") == 0) return Linked;
    if (strcmp(status, "Unlinked") == 0) return Unlinked;
    return Unknown;
}

}  // namespace

// Returns 1 for a snapshot, 0 for a line to pass over (blank, no id, or an id that does not start
// with a number) and -1 for an over-long word. listAllSnap skips on 0 and stops on -1.
int parseSnapLine(const char* line, snapListEntry& out) {
    const char* p = line;
    char idText[32];
    int got = takeWord(p, out.name, sizeof out.name);
    if (got <= 0) return got;
    if ((got = takeWord(p, idText, sizeof idText)) <= 0) return got;
    char* end = nullptr;
    long id = strtol(idText, &end, 10);
    if (end == idText) return 0;
    out.snapId = static_cast<int>(id);
    // Cleared first because a line may end before the ninth word. Such a line is still a valid
    // snapshot, one without a fileset name.
    out.fsetName[0] = '\0';
    // Name and id are words one and two; six more are passed over, so the fileset name is word
    // nine.
    for (int i = 0; i < 6; i++)
        if (!skipWord(p)) return 1;
    got = takeWord(p, out.fsetName, sizeof out.fsetName);
    return got < 0 ? -1 : 1;
}

// Returns 1 when the list was read, 0 when the command could not be started or the file not
// opened, and -1 on an over-long word or lack of memory. Entries read before a failure stay in
// snapListP until freeSnapList.
int listAllSnap(const char* device, const char* fileset) {
    (void)fileset;
    std::string file = wsFile("snapList");
    if (isMainRun()) {
        std::string line = command("wqlssnapshot") + " " + shellWord(device) + " > " +
                           shellWord(file.c_str()) + " 2>/dev/null";
        FILE* p = popen(line.c_str(), "r");
        if (!p) return 0;
        pclose(p);
    }
    FILE* f = fopen(file.c_str(), "r");
    if (!f) return 0;
    char* line = nullptr;
    size_t cap = 0;
    bool started = false;
    int rc = 1;
    // The tail starts at the end of what is already there, so entries keep the order of the
    // listing and a second call adds to the list instead of replacing it.
    snapListEntry** tail = &snapListP;
    while (*tail) tail = &(*tail)->next;
    while (getline(&line, &cap, f) >= 0) {
        // Everything up to and including the line with "Directory" is heading. Without such a line
        // no snapshot is taken and the result is still 1.
        if (!started) {
            started = strstr(line, "Directory") != nullptr;
            continue;
        }
        snapListEntry tmp;
        int got = parseSnapLine(line, tmp);
        if (got < 0) {
            rc = -1;
            break;
        }
        if (got == 0) continue;
        snapListEntry* e = new (std::nothrow) snapListEntry(tmp);
        if (!e) {
            rc = -1;
            break;
        }
        *tail = e;
        tail = &e->next;
        totalSnapCount++;
    }
    free(line);
    fclose(f);
    return rc;
}

// The same columns serve both listings; snapshot decides whether the junction and link state go to
// the active or the snapshot fields. The first missing column ends it with -1, leaving the fields
// before it filled.
int parseFsetLine(const char* line, bool snapshot, fsetListEntry& out) {
    char num[64], status[32];
    // Columns read through need must hold something. Columns 9 and 47 are read directly instead,
    // because there a result of 0 is accepted.
    auto need = [&](int col, char* buf, size_t size) {
        return getColumnFromString(line, ':', col, buf, size) > 0;
    };
    if (!need(7, out.name, sizeof out.name)) return -1;
    if (!need(8, num, sizeof num)) return -1;
    out.filesetId = atoi(num);
    // num still holds the fileset id from column 8; without this an absent column 9 could pass
    // that id off as the root inode. An active entry may lack the column and gets 0, a snapshot
    // entry may not.
    num[0] = '\0';
    if (getColumnFromString(line, ':', 9, num, sizeof num) < 0) return -1;
    if (snapshot && !num[0]) return -1;
    out.rootIno = strtoll(num, nullptr, 10);
    if (!need(10, status, sizeof status)) return -1;
    char* junction = snapshot ? out.snapJunction : out.junction;
    if (!need(11, junction, 4096)) return -1;
    // Undoes the percent codes and maps a path inside the snapshot to the active tree, so that
    // junctions of both listings can be compared with active paths.
    getJunction(junction);
    if (!need(12, num, sizeof num)) return -1;
    out.parentId = atoi(num);
    if (!need(13, out.createTime, sizeof out.createTime)) return -1;
    if (!need(30, num, sizeof num)) return -1;
    out.inodeSpace = atoi(num);
    if (!need(31, num, sizeof num)) return -1;
    out.independent = atoi(num) != 0;
    out.permMode[0] = '\0';
    if (getColumnFromString(line, ':', 47, out.permMode, sizeof out.permMode) < 0) return -1;
    if (snapshot) {
        out.snapLinkState = linkStateOf(status);
    } else {
        // An entry counts as new until readSnapshotList finds its partner. The root fileset starts
        // as diffFset, so alignFilesets does not unlink it as new.
        out.state = strcmp(out.name, "root") == 0 ? diffFset : newFset;
        out.linkState = linkStateOf(status);
        // Comes last so that it overrides both settings above, whatever the name.
        if (strcmp(status, "Deleted") == 0) {
            out.state = deletedFset;
            out.linkState = Unknown;
        }
    }
    return 0;
}

// Looks up the one fileset being restored, remembers its permission mode in rctx.activePermMode
// and widens a narrow one. restoreFilesetInfo later puts the remembered mode back.
int updateFilesetInfo(const char* device, const char* fileset, const char* snapshot) {
    (void)snapshot;
    int rc = listInto(shellWord(device) + " " + shellWord(fileset) + " -Y", "fsetInfo.active");
    if (rc != 0) return rc;
    char name[256];
    rc = forEachListingLine("fsetInfo.active", [&](const char* line) {
        // The listing was asked for one fileset, so a line with another name makes the whole call
        // fail.
        if (getColumnFromString(line, ':', 7, name, sizeof name) <= 0 || strcmp(name, fileset) != 0)
            return -1;
        rctx.activePermMode[0] = '\0';
        if (getColumnFromString(line, ':', 47, rctx.activePermMode, sizeof rctx.activePermMode) < 0)
            return -1;
        return 0;
    });
    if (rc != 0) return rc;
    if (!permModeNarrow(rctx.activePermMode)) return 0;
    // Set before the command runs, so restoreFilesetInfo will put the mode back even if widening
    // it reports an error.
    rctx.restoreFsetInfo = true;
    return changePermMode(device, fileset, "chmodAndSetacl");
}

namespace {

// Appends each line of the active listing to fsetListP. This has to come before readSnapshotList,
// which looks for partners in that list.
int readActiveList() {
    fsetListEntry** tail = &fsetListP;
    while (*tail) tail = &(*tail)->next;
    return forEachListingLine("fsetList.active", [&](const char* line) {
        fsetListEntry* e = new (std::nothrow) fsetListEntry();
        if (!e) return -1;
        int rc = parseFsetLine(line, false, *e);
        *tail = e;   // a malformed entry stays, as far as it was read
        tail = &e->next;
        totalFsetCount++;
        return rc;
    });
}

int readSnapshotList() {
    return forEachListingLine("fsetList.snap", [&](const char* line) {
        // The snapshot entry is just a carrier: what matters is copied into its active partner and
        // the entry is deleted. One without a partner leaves no trace in the list.
        fsetListEntry* snap = new (std::nothrow) fsetListEntry();
        if (!snap) return -1;
        int rc = parseFsetLine(line, true, *snap);
        if (rc == 0) {
            for (fsetListEntry* e = fsetListP; e; e = e->next) {
                // Both id and creation time must agree, so a fileset with the same id but made at
                // another time is not taken for the one in the snapshot.
                if (e->filesetId != snap->filesetId || strcmp(e->createTime, snap->createTime) != 0)
                    continue;
                // A deleted fileset stays deleted but takes the name it had in the snapshot; any
                // other partner becomes diffFset. Entries matched by neither remain newFset.
                if (e->state == deletedFset)
                    snprintf(e->name, sizeof e->name, "%s", snap->name);
                else
                    e->state = diffFset;
                // isDeletedFileset compares paths with this junction, and alignFilesets decides by
                // the link state set next.
                memcpy(e->snapJunction, snap->snapJunction, sizeof e->snapJunction);
                e->snapLinkState = snap->snapLinkState;
                break;
            }
        }
        delete snap;
        return rc;
    });
}

// Links and unlinks so that the filesets stand linked as in the snapshot,
// then widens the narrow permission modes; the first failure ends it.
int alignFilesets(const char* device) {
    for (fsetListEntry* e = fsetListP; e; e = e->next) {
        int rc = 0;
        // The snapshot does not know this fileset, so its tree must not show up in the active one.
        if (e->state == newFset && e->linkState == Linked) {
            e->linkState = Unlinked;
            rc = unlinkFset(nullptr, e->name);
        } else if (e->state == diffFset && e->linkState == Linked && e->snapLinkState == Unlinked) {
            e->linkState = Unlinked;
            rc = unlinkFset(nullptr, e->name);
        } else if (e->state == diffFset && e->linkState == Unlinked && e->snapLinkState == Linked) {
            // The mark is also what stops a second link: linkFset sets it on a parent it links on
            // the way, and this loop then finds that parent already Linked.
            e->linkState = Linked;
            rc = linkFset(e);
        }
        if (rc != 0) return rc;
        // Tested after the links are settled, so a fileset linked just above is included and one
        // just unlinked is not. restoreFilesetInfo uses the same three conditions and so finds the
        // same filesets again.
        if (e->state == diffFset && e->linkState == Linked && permModeNarrow(e->permMode)) {
            rctx.restoreFsetInfo = true;
            if ((rc = changePermMode(device, e->name, "chmodAndSetacl")) != 0) return rc;
        }
    }
    return 0;
}

}  // namespace

// Builds the fileset list for a whole-file-system restore: active entries first, then their
// snapshot partners, then the links. The main run writes both listings, while a work unit goes
// straight to reading them. The first failing step gives the result.
int checkFilesetInGlobalSnap(const char* device, const char* snapshot) {
    // Kept before anything else because linkFset and unlinkFset, reached through alignFilesets,
    // take the device from here.
    fsetDevice = device;
    if (isMainRun()) {
        int rc = listInto(shellWord(device) + " -Y", "fsetList.active");
        if (rc != 0) return rc;
    }
    if (int rc = readActiveList()) return rc;
    if (isMainRun()) {
        int rc = listInto(shellWord(device) + " -S " + shellWord(snapshot) + " -Y", "fsetList.snap");
        if (rc != 0) return rc;
    }
    if (int rc = readSnapshotList()) return rc;
    // Work units need the states but must not change links or modes, which the main run has
    // already settled for them.
    return isMainRun() ? alignFilesets(device) : 0;
}

// Links a fileset at a fresh junction named after it and this process: "proj" in process 4711
// under "/fs" becomes "/fs/proj_4711". The caller marks the entry Linked; this function marks just
// a parent it has to link.
int linkFset(fsetListEntry* entry) {
    std::string junction;
    // A dependent fileset goes below the independent fileset that shares its inode space; an
    // independent one goes directly below the restore's fileset path.
    if (!entry->independent) {
        fsetListEntry* parent = nullptr;
        for (fsetListEntry* e = fsetListP; e && !parent; e = e->next)
            if (e->independent && e->inodeSpace == entry->inodeSpace) parent = e;
        if (!parent) {
            logPrintf(rctx.logFileP, kLogError,
                      "RESTORE: no independent fileset of inode space %d for fileset %s\n",
                      entry->inodeSpace, entry->name);
            return -1;
        }
        // The parent must be linked first, or there is no directory to hold the junction. The
        // recursion ends after one step, because the parent is independent and takes the other
        // branch.
        if (parent->linkState == Unlinked) {
            parent->linkState = Linked;
            if (int rc = linkFset(parent)) return rc;
        }
        // Read after the parent's link, which may just have given it a new junction.
        junction = parent->junction;
    } else {
        junction = rctx.fsetPath;
    }
    junction += '/';
    junction += entry->name;
    junction += '_';
    junction += std::to_string(getpid());
    // Equality is too long as well, since the terminator needs a byte. The entry keeps its old
    // junction and path2long records the reason.
    if (junction.size() >= sizeof entry->junction) {
        rctx.path2long = true;
        return ENAMETOOLONG;
    }
    // Stored in the entry because filesets that depend on this one build their own junctions from
    // it.
    memcpy(entry->junction, junction.c_str(), junction.size() + 1);
    std::string line = command("wqlinkfileset") + " " + shellWord(fsetDevice.c_str()) + " " +
                       shellWord(entry->name) + " -J " + shellWord(junction.c_str()) +
                       " > /dev/null 2>&1";
    return runCmd(line.c_str());
}

// The name wins when both are given; the junction is used when name is null. The device must have
// been set by checkFilesetInGlobalSnap.
int unlinkFset(const char* junction, const char* name) {
    std::string line = command("wqunlinkfileset") + " " + shellWord(fsetDevice.c_str()) + " ";
    if (name) {
        line += shellWord(name);
    } else {
        line += "-J ";
        line += shellWord(junction ? junction : "");
    }
    line += " -f > /dev/null 2>&1";
    return runCmd(line.c_str());
}

int unlinkJunction(const char* junction) {
    // A fileset restore reads no whole-file-system fileset list: the run's device then.
    const char* device = fsetDevice.empty() ? rctx.deviceP : fsetDevice.c_str();
    std::string line = command("wqunlinkfileset") + " " + shellWord(device) + " -J " + shellWord(junction) +
                       " -f > /dev/null 2>&1";
    // pclose waits for the command to end, so on return its outcome is known.
    FILE* p = popen(line.c_str(), "r");
    if (!p) return -1;
    // A junction left in place would be compared as a directory of the fileset.
    return pclose(p) == 0 ? 0 : -1;
}

// Puts back the modes widened earlier: for a single fileset the one updateFilesetInfo remembered,
// otherwise each entry's own permMode, which still holds the listed mode because widening does not
// touch it.
int restoreFilesetInfo(const char* device, const char* fileset) {
    // The flag is set where a mode is widened; without it there is nothing to put back and no
    // command is run.
    if (!rctx.restoreFsetInfo) return 0;
    if (fileset && fileset[0]) return changePermMode(device, fileset, rctx.activePermMode);
    for (fsetListEntry* e = fsetListP; e; e = e->next) {
        if (e->state != diffFset || e->linkState != Linked || !permModeNarrow(e->permMode)) continue;
        if (int rc = changePermMode(device, e->name, e->permMode)) return rc;
    }
    return 0;
}

// Lists the active filesets again, so that later readers of the file see the links as they stand
// now. A restore of one fileset does not use this list.
int updateFsetListFile(const char* device) {
    if (rctx.filesetP[0]) return 0;
    return listInto(shellWord(device) + " -Y", "fsetList.active");
}

// Takes digits and capital letters: 'A' is 65, less 55 gives 10. Lower-case codes such as "%2f"
// therefore stay as plain text.
static int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 55;
    return -1;
}

// Works in place, which is possible because decoding never makes the text longer: "%2F" gives 2 *
// 16 + 15 = 47, a slash. The mapping after it can lengthen the path, so the caller's buffer needs
// room for the result.
char* getJunction(char* path) {
    char* w = path;
    for (const char* r = path; *r;) {
        int hi, lo;
        // The terminator is no hex digit, so the tests stop at it in order and a path ending in
        // "%" or "%4" is copied as it is, without reading past the end.
        if (r[0] == '%' && (hi = hexValue(r[1])) >= 0 && (lo = hexValue(r[2])) >= 0) {
            *w++ = static_cast<char>(hi * 16 + lo);
            r += 3;
        } else {
            *w++ = *r++;
        }
    }
    *w = '\0';
    size_t snapLen = strlen(rctx.snapPath);
    if (snapLen == 0 || strncmp(path, rctx.snapPath, snapLen) != 0) return path;
    char mapped[kRestorePathMax];
    int n;
    // The byte after the prefix must be the end or a slash. With snapPath "/fs/.s/s1" and fsetPath
    // "/fs/a", "/fs/.s/s1/d" becomes "/fs/a/d", while "/fs/.s/s10" is another snapshot and stays.
    if (path[snapLen] == '\0')
        n = snprintf(mapped, sizeof mapped, "%s", rctx.fsetPath);
    else if (path[snapLen] == '/')
        n = snprintf(mapped, sizeof mapped, "%s/%s", rctx.fsetPath, path + snapLen + 1);
    else
        return path;
    // A mapped path that does not fit is dropped, leaving the decoded but unmapped path.
    if (n >= 0 && n < static_cast<int>(sizeof mapped)) memcpy(path, mapped, static_cast<size_t>(n) + 1);
    return path;
}

// A deleted fileset has no junction in the active listing ("--"); where it
// stood is its junction in the snapshot, mapped into the fileset path.
int isDeletedFileset(const char* path) {
    for (fsetListEntry* e = fsetListP; e; e = e->next)
        if (e->state == deletedFset && e->snapLinkState == Linked &&
            strcmp(e->snapJunction, path) == 0)
            return 1;
    return 0;
}

// These names are reserved directly in the top directory of the fileset; the same name deeper down
// is an ordinary entry.
int checkQuotaFile(const char* dirPath, const char* name) {
    static const char* const reserved[] = {"user.quota", "group.quota", "fileset.quota", ".ptrash",
                                           ".rxm"};
    if (!dirPath || !name || strcmp(dirPath, rctx.fsetPath) != 0) return 0;
    for (const char* r : reserved)
        if (strcmp(name, r) == 0) return 1;
    return 0;
}

int checkShareDir(const char* dirPath, const char* name) {
    if (!dirPath || !name) return 0;
    // The comparison is textual, so dirPath has to be spelled as in shareDir, without a trailing
    // slash.
    std::string joined = std::string(dirPath) + "/" + name;
    return joined == rctx.shareDir ? 1 : 0;
}

// Extends path in place; the caller's buffer must hold kRestorePathMax bytes. On failure path is
// unchanged.
int appendPath(char* path, const char* name) {
    if (!path || !name) return EINVAL;
    size_t pathLen = strlen(path), nameLen = strlen(name);
    // The slash and the terminator take two bytes, and the limit leaves at least one more spare.
    if (pathLen + nameLen + 3 >= kRestorePathMax) {
        rctx.path2long = true;
        return ENAMETOOLONG;
    }
    path[pathLen] = '/';
    memcpy(path + pathLen + 1, name, nameLen + 1);
    return 0;
}

// Ends with a null head and each entry counted down, so the list can be built again afterwards.
void freeFsetList() {
    while (fsetListP) {
        fsetListEntry* next = fsetListP->next;
        delete fsetListP;
        fsetListP = next;
        totalFsetCount--;
    }
}

void freeSnapList() {
    while (snapListP) {
        snapListEntry* next = snapListP->next;
        delete snapListP;
        snapListP = next;
        totalSnapCount--;
    }
}
