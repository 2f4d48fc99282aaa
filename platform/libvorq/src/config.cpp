// Reading and checking vorq.conf: "fs NAME" blocks with their settings, and the
// top-level lines inject, log and snapshot-dir. Every error is collected with its file
// and line; the checks that need the whole block (mounts, junctions, references) run
// after the file is read. The model is plain data, immutable once read.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>

#include "platform/libvorq/src/confwords.h"
#include "platform/regularfile.h"
#include "platform/libvorq/src/standin_internal.h"

namespace vorqsi {

namespace {

// State that the line parsers share while one file is read. The references belong to the caller of
// parseConfig; fs, devnoSet and qosSeen describe the block being read and are reset together by
// closeBlock, while line runs on through the whole file.
struct Parser {
    const std::string& file;
    std::vector<ConfigError>& errors;
    Config& cfg;
    // Points into cfg.fss while a block is open and is null outside one. The parsers of block
    // lines dereference it unchecked, so they may be called only while it is set.
    FsCfg* fs = nullptr;
    int line = 0;
    // Has two uses: a devno line sets it during the read, and parseConfig later restores it from
    // blockDevno for each block before calling finishFs.
    bool devnoSet = false;
    bool qosSeen = false;

    // With at left at 0 the error goes to the line being read. Once the read loop has ended, line
    // stays at the last line of the file, so later checks must pass the line they stored
    // themselves. The line parsers return right after their first error, which keeps it to one
    // report per bad line.
    void error(const std::string& msg, int at = 0) {
        errors.push_back({file, at ? at : line, msg});
    }
};

// Inherits the number forms of parseNumber, so hexadecimal and octal work in ids and counts: 0x10
// is 16 and 010 is 8.
bool parseU64(std::string_view t, uint64_t& out) { return parseNumber(t, out); }

// Leaves out untouched on any other word, so a refused line keeps the setting's earlier value.
bool parseYesNo(std::string_view t, bool& out) {
    if (t == "yes") out = true;
    else if (t == "no") out = false;
    else return false;
    return true;
}

using vorqconf::validComponentName;
using vorqconf::validFilesetName;
using vorqconf::validName;

// Paths and patterns reach the system as C strings, which would end at a NUL inside them.
bool hasNul(std::string_view t) { return t.find('\0') != std::string_view::npos; }

// A junction: relative, no empty, "." or ".." components; trailing '/' dropped.
bool cleanJunction(std::string_view j, std::string& out) {
    // The leading slash is tested before the trailing ones are trimmed, so an absolute junction is
    // refused, not turned into a relative one.
    if (j.empty() || j[0] == '/') return false;
    while (!j.empty() && j.back() == '/') j.remove_suffix(1);
    if (j.empty()) return false;
    size_t start = 0;
    // Walks the components: for "a/b/", trimmed to "a/b", the first pass takes "a" and moves start
    // to 2, the second finds no slash, takes "b" and stops. In "a//b" the second component is
    // empty, which refuses the whole junction.
    while (start <= j.size()) {
        size_t slash = j.find('/', start);
        std::string_view comp = j.substr(start, slash == std::string_view::npos ? j.npos : slash - start);
        if (comp.empty() || comp == "." || comp == "..") return false;
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    // Written only after every component has passed. The trimmed form matters because junctions
    // are later compared as plain strings, where "a" and "a/" would count as different.
    out.assign(j);
    return true;
}

// The exact word "inf" is the one way to an infinite value: the other spellings strtod knows, such
// as "infinity", and "nan" fail the isfinite test below.
bool parseDouble(std::string_view t, double& out) {
    if (t == "inf") {
        out = INFINITY;
        return true;
    }
    // strtod would skip leading blanks.
    if (t.empty() || isspace(static_cast<unsigned char>(t[0]))) return false;
    std::string s(t);
    char* end = nullptr;
    // strtod never clears errno, so an old error would otherwise make a good number look out of
    // range.
    errno = 0;
    double v = strtod(s.c_str(), &end);
    // The whole token: strtod stops at a NUL inside it as at its end.
    if (errno != 0 || end != s.c_str() + s.size() || !std::isfinite(v)) return false;
    out = v;
    return true;
}

bool under(const std::string& path, const std::string& dir) { return pathUnder(path, dir); }
std::string canonical(const std::string& p) { return canonicalPath(p); }

// Builds the pool in a local and appends it only after all checks, so a bad line adds nothing to
// the block. The keywords may come in any order, which is why tests that need two of them wait
// until after the loop.
void parsePool(Parser& P, const std::vector<std::string>& w) {
    if (w.size() < 2 || !validName(w[1])) return P.error("pool: a name is needed");
    PoolCfg p;
    p.name = w[1];
    p.line = P.line;
    bool haveId = false, haveSize = false;
    for (size_t i = 2; i < w.size(); ++i) {
        const std::string& k = w[i];
        // The one keyword without a value; every other one takes the following word, and ++i below
        // steps over it.
        if (k == "nodata") {
            p.nodata = true;
            continue;
        }
        if (i + 1 >= w.size()) return P.error("pool " + p.name + ": " + k + " needs a value");
        const std::string& v = w[++i];
        uint64_t n = 0;
        if (k == "id") {
            if (!parseU64(v, n) || n > 0xFFFFFFFEull) return P.error("pool " + p.name + ": id out of range");
            p.id = static_cast<uint32_t>(n);
            haveId = true;
        } else if (k == "block-size") {
            // A power of two has a single bit set, so n & (n - 1) is 0 for it: 4K gives 4096 &
            // 4095 = 0, while 3K gives 3072 & 3071 = 2048 and is refused. The bounds 512 and 64M
            // are themselves allowed.
            if (!parseSize(v, n) || n < 512 || n > (64u << 20) || (n & (n - 1)) != 0)
                return P.error("pool " + p.name + ": block-size out of range");
            p.blockSize = static_cast<uint32_t>(n);
        } else if (k == "size") {
            if (!parseSize(v, n)) return P.error("pool " + p.name + ": bad size");
            p.size = n;
            haveSize = true;
        } else if (k == "used") {
            // The word "files" sets a flag in place of an amount, and the comparison of used with
            // size is then skipped.
            if (v == "files") {
                p.usedFiles = true;
            } else {
                if (!parseSize(v, n)) return P.error("pool " + p.name + ": bad used");
                p.used = n;
            }
        } else {
            return P.error("pool " + p.name + ": unknown keyword " + k);
        }
    }
    if (!haveId) return P.error("pool " + p.name + ": id is needed");
    if (!haveSize) return P.error("pool " + p.name + ": size is needed");
    if (!p.usedFiles && p.used > p.size) return P.error("pool " + p.name + ": used is above size");
    // Only the pools of this block are compared, so two file systems may use the same pool names
    // and ids.
    for (const PoolCfg& o : P.fs->pools) {
        if (o.name == p.name) return P.error("duplicate pool name " + p.name);
        if (o.id == p.id) return P.error("duplicate pool id " + std::to_string(p.id));
    }
    P.fs->pools.push_back(std::move(p));
}

// Works like parsePool: a local is filled, checked and appended last, so an entry that fails here
// never reaches the block. Whether the junction exists on disk is left to finishFs, since the
// mount line may still follow.
void parseFileset(Parser& P, const std::vector<std::string>& w) {
    if (w.size() < 2 || !validFilesetName(w[1])) return P.error("fileset: a name is needed");
    FilesetCfg f;
    f.name = w[1];
    f.line = P.line;
    bool haveId = false, haveJunction = false;
    for (size_t i = 2; i < w.size(); ++i) {
        const std::string& k = w[i];
        if (k == "independent") {
            f.independent = true;
            continue;
        }
        if (k == "unlinked") {
            f.unlinked = true;
            continue;
        }
        if (i + 1 >= w.size()) return P.error("fileset " + f.name + ": " + k + " needs a value");
        const std::string& v = w[++i];
        uint64_t n = 0;
        if (k == "id") {
            // Zero is refused as a fileset's own id, yet the parent keyword below accepts it.
            if (!parseU64(v, n) || n == 0 || n > 0x7FFFFFFFull)
                return P.error("fileset " + f.name + ": id out of range");
            f.id = static_cast<uint32_t>(n);
            haveId = true;
        } else if (k == "mode") {
            if (v != "chmodOnly" && v != "setaclOnly" && v != "chmodAndSetacl")
                return P.error("fileset " + f.name + ": mode must be chmodOnly, setaclOnly or chmodAndSetacl");
            f.mode = v;
        } else if (k == "parent") {
            if (!parseU64(v, n) || n > 0x7FFFFFFFull) return P.error("fileset " + f.name + ": parent out of range");
            f.parent = static_cast<uint32_t>(n);
        } else if (k == "inode-space") {
            // Zero is a valid setting here. The field is signed so that a negative value can mean
            // "not set", which inodeSpaceOf relies on.
            if (!parseU64(v, n) || n > 0x7FFFFFFFull) return P.error("fileset " + f.name + ": inode-space out of range");
            f.inodeSpace = static_cast<int64_t>(n);
        } else if (k == "created") {
            if (hasNul(v) || v.find('\n') != std::string::npos) return P.error("fileset " + f.name + ": bad created text");
            f.created = v;
        } else if (k == "junction") {
            if (hasNul(v)) return P.error("fileset " + f.name + ": a NUL byte in the junction");
            if (!cleanJunction(v, f.junction)) return P.error("fileset " + f.name + ": junction outside its mount");
            haveJunction = true;
        } else {
            return P.error("fileset " + f.name + ": unknown keyword " + k);
        }
    }
    if (!haveId) return P.error("fileset " + f.name + ": id is needed");
    if (!haveJunction && !f.unlinked) return P.error("fileset " + f.name + ": junction is needed");
    // A junction given together with "unlinked" is dropped, whichever came first on the line. It
    // then takes no part in the duplicate test below, so any number of unlinked filesets can stand
    // side by side.
    if (f.unlinked) f.junction.clear();
    // The name root counts as taken from the start, although no entry in the list carries it.
    if (f.name == "root") return P.error("duplicate fileset name root");
    for (const FilesetCfg& o : P.fs->filesets) {
        if (o.name == f.name) return P.error("duplicate fileset name " + f.name);
        if (o.id == f.id) return P.error("duplicate fileset id " + std::to_string(f.id));
        if (!f.junction.empty() && o.junction == f.junction) return P.error("duplicate junction " + f.junction);
    }
    P.fs->filesets.push_back(std::move(f));
}

// The fileset named here is stored unchecked, because its own line may come later in the block;
// finishFs looks it up.
void parseSnapshot(Parser& P, const std::vector<std::string>& w) {
    if (w.size() < 2 || !validFilesetName(w[1])) return P.error("snapshot: a name is needed");
    SnapshotCfg s;
    s.name = w[1];
    s.line = P.line;
    bool haveId = false;
    for (size_t i = 2; i < w.size(); ++i) {
        const std::string& k = w[i];
        if (k == "old") {
            s.old = true;
            continue;
        }
        if (i + 1 >= w.size()) return P.error("snapshot " + s.name + ": " + k + " needs a value");
        const std::string& v = w[++i];
        uint64_t n = 0;
        if (k == "id") {
            if (!parseU64(v, n) || n == 0 || n > 0x7FFFFFFFFFFFFFFFull)
                return P.error("snapshot " + s.name + ": id out of range");
            s.id = n;
            haveId = true;
        } else if (k == "fileset") {
            s.fileset = v;
        } else if (k == "holes") {
            // A comma-separated list of numbers and ranges: "3-5,9" gives the pairs (3,5) and
            // (9,9). An empty item, as in "3,,5", fails parseU64 and refuses the line.
            std::stringstream ss(v);
            std::string range;
            while (std::getline(ss, range, ',')) {
                size_t dash = range.find('-');
                uint64_t a = 0, b = 0;
                if (dash == std::string::npos) {
                    if (!parseU64(range, a)) return P.error("snapshot " + s.name + ": bad holes range " + range);
                    b = a;
                } else if (!parseU64(range.substr(0, dash), a) || !parseU64(range.substr(dash + 1), b)) {
                    return P.error("snapshot " + s.name + ": bad holes range " + range);
                }
                if (b < a) return P.error("snapshot " + s.name + ": reversed holes range " + range);
                s.holes.emplace_back(a, b);
            }
        } else if (k == "created") {
            // Seconds with an optional fraction. Without a dot, substr(0, npos) takes the whole
            // text and the nanoseconds stay 0.
            size_t dot = v.find('.');
            uint64_t sec = 0, ns = 0;
            if (!parseU64(v.substr(0, dot), sec) || sec > INT64_MAX)
                return P.error("snapshot " + s.name + ": bad created time");
            if (dot != std::string::npos) {
                std::string frac = v.substr(dot + 1);
                if (frac.empty() || frac.size() > 9 || frac.find_first_not_of("0123456789") != std::string::npos)
                    return P.error("snapshot " + s.name + ": bad created time");
                // Padding on the right turns the fraction into nanoseconds: "25" becomes
                // 250000000.
                frac.resize(9, '0');
                // Base 10 must be spelled out because leading zeros are normal here: ".05" becomes
                // 050000000, meaning 50000000, but base 0 would read it as octal and give
                // 10485760.
                ns = strtoull(frac.c_str(), nullptr, 10);
            }
            s.createdSec = static_cast<int64_t>(sec);
            s.createdNsec = static_cast<uint32_t>(ns);
        } else {
            return P.error("snapshot " + s.name + ": unknown keyword " + k);
        }
    }
    if (!haveId) return P.error("snapshot " + s.name + ": id is needed");
    // Names must be unique within the file system, even between snapshots of different filesets.
    for (const SnapshotCfg& o : P.fs->snapshots) {
        if (o.name == s.name) return P.error("duplicate snapshot name " + s.name);
        if (o.id == s.id) return P.error("duplicate snapshot id " + std::to_string(s.id));
    }
    P.fs->snapshots.push_back(std::move(s));
}

void parseQos(Parser& P, const std::vector<std::string>& w) {
    if (P.qosSeen) return P.error("duplicate qos line");
    // Set before the line is checked, so a second qos line is a duplicate even when the first one
    // was refused.
    P.qosSeen = true;
    if (w.size() < 2 || (w[1] != "active" && w[1] != "inactive"))
        return P.error("qos: active or inactive is needed");
    P.fs->qosActive = w[1] == "active";
    // Each further word is CLASS=VALUE. Values go straight into the block, so the classes ahead of
    // a bad word stay set, and a class given twice keeps its last value. finishFs fills in
    // maintenance and other when they are missing.
    for (size_t i = 2; i < w.size(); ++i) {
        size_t eq = w[i].find('=');
        double v = 0;
        if (eq == std::string::npos || eq == 0 || !parseDouble(std::string_view(w[i]).substr(eq + 1), v))
            return P.error("qos: bad class " + w[i]);
        P.fs->qos[w[i].substr(0, eq)] = v;
    }
}

void parseQuota(Parser& P, const std::vector<std::string>& w) {
    QuotaRow q;
    if (w.size() < 3) return P.error("quota: type and id are needed");
    if (w[1] == "user") q.type = 0;
    else if (w[1] == "group") q.type = 1;
    else if (w[1] == "fileset") q.type = 2;
    else return P.error("quota: unknown type " + w[1]);
    uint64_t n = 0;
    if (!parseU64(w[2], n) || n > 0xFFFFFFFFull) return P.error("quota: id out of range");
    q.id = static_cast<uint32_t>(n);
    // Keywords and values come in pairs, hence the step of 2; a keyword left alone at the end is
    // an error.
    for (size_t i = 3; i < w.size(); i += 2) {
        if (i + 1 >= w.size()) return P.error("quota: " + w[i] + " needs a value");
        uint64_t bytes = 0;
        if (!parseSize(w[i + 1], bytes)) return P.error("quota: bad size " + w[i + 1]);
        // Sizes are kept in whole KB, rounded down: 10M becomes 10240, 1500 becomes 1 and anything
        // under 1024 becomes 0.
        if (w[i] == "usage") q.usageKB = bytes / 1024;
        else if (w[i] == "soft") q.softKB = bytes / 1024;
        else if (w[i] == "hard") q.hardKB = bytes / 1024;
        else return P.error("quota: unknown keyword " + w[i]);
    }
    // Type and id form the key together, so user 5 and group 5 can both have a row.
    for (const QuotaRow& o : P.fs->quotaRows)
        if (o.type == q.type && o.id == q.id) return P.error("duplicate quota row");
    P.fs->quotaRows.push_back(q);
}

// An inject rule belongs to the whole configuration, not to a block: it goes into cfg.injects in
// file order, and parseConfig has closed any open block before calling this.
void parseInject(Parser& P, const std::vector<std::string>& w) {
    InjectRule r;
    r.line = P.line;
    if (w.size() < 2 || (w[1].compare(0, 5, "vorq_") != 0 && w[1].compare(0, 9, "vorqpath_") != 0 &&
                          w[1] != "wqattr"))
        return P.error("inject: a vorq_ call is needed");
    r.call = w[1];
    bool haveErr = false;
    for (size_t i = 2; i < w.size(); ++i) {
        const std::string& a = w[i];
        if (a == "nonroot") {
            r.nonroot = true;
            continue;
        }
        // Only the first '=' splits the word, so a path pattern may itself contain one.
        size_t eq = a.find('=');
        if (eq == std::string::npos) return P.error("inject: unknown keyword " + a);
        std::string k = a.substr(0, eq), v = a.substr(eq + 1);
        uint64_t n = 0;
        if (k == "errno") {
            if (!parseU64(v, n) || n > 4095) return P.error("inject: errno out of range");
            r.err = static_cast<int>(n);
            haveErr = true;
        } else if (k == "reason") {
            if (!parseU64(v, n) || n > INT_MAX) return P.error("inject: reason out of range");
            r.reason = static_cast<int>(n);
        } else if (k == "path") {
            if (v.empty()) return P.error("inject: empty path pattern");
            if (hasNul(v)) return P.error("inject: a NUL byte in the path pattern");
            r.pathGlob = v;
        } else if (k == "op" && r.call == "wqattr") {
            // The op keyword is known for wqattr alone; with any other call it falls through to
            // the unknown-keyword error.
            if (!parseU64(v, n) || n > INT_MAX) return P.error("inject: op out of range");
            r.op = static_cast<int>(n);
        } else if (k == "count") {
            if (!parseU64(v, n) || n == 0 || n > INT_MAX) return P.error("inject: count out of range");
            r.count = static_cast<int>(n);
        } else {
            return P.error("inject: unknown keyword " + k);
        }
    }
    // A separate flag is needed because errno=0 is accepted as a value, so r.err cannot tell
    // whether the word was given.
    if (!haveErr) return P.error("inject: errno= is needed");
    P.cfg.injects.push_back(std::move(r));
}

// One line inside an "fs" block.
void parseFsLine(Parser& P, const std::vector<std::string>& w) {
    FsCfg& f = *P.fs;
    const std::string& k = w[0];
    // Takes the single value of a simple setting. On a wrong word count it reports the error
    // itself, so the caller just returns.
    auto one = [&](std::string& out) -> bool {
        if (w.size() != 2) {
            P.error(k + " needs one value");
            return false;
        }
        out = w[1];
        return true;
    };
    std::string v;
    uint64_t n = 0;
    if (k == "pool") return parsePool(P, w);
    if (k == "fileset") return parseFileset(P, w);
    if (k == "snapshot") return parseSnapshot(P, w);
    if (k == "qos") return parseQos(P, w);
    if (k == "quota") return parseQuota(P, w);
    // Keys add up over several lines, and the duplicate test covers the earlier lines too. Names
    // ahead of a bad one are kept.
    if (k == "keys") {
        for (size_t i = 1; i < w.size(); ++i) {
            if (!validName(w[i])) return P.error("keys: bad key name " + w[i]);
            for (const std::string& o : f.keys)
                if (o == w[i]) return P.error("duplicate key " + w[i]);
            f.keys.push_back(w[i]);
        }
        return;
    }
    if (k == "homemap") {
        if (w.size() != 3 || !validFilesetName(w[1]) || w[2].empty() || w[2][0] != '/' || hasNul(w[2]))
            return P.error("homemap needs a fileset name and an absolute path");
        if (f.homeMaps.count(w[1])) return P.error("duplicate homemap of " + w[1]);
        f.homeMaps[w[1]] = w[2];
        return;
    }
    if (k == "restore-target") {
        if (w.size() != 1) return P.error("restore-target takes no value");
        f.restoreTarget = true;
        return;
    }
    // Everything below takes exactly one value, so keywords with another shape must be handled
    // above this point. An unknown keyword with the wrong number of words is therefore reported as
    // needing one value. Most settings below simply overwrite, so a repeated line wins over the
    // earlier one.
    if (!one(v)) return;
    if (k == "last-restore") {
        if (v.empty() || v.find(':') == std::string::npos || !validComponentName(v.substr(0, v.find(':'))))
            return P.error("last-restore needs FS:SNAPSHOT");
        f.lastRestore = v;
    } else if (k == "snapdir") {
        if (!validComponentName(v)) return P.error("snapdir: bad name " + v);
        f.snapdir = v;
    } else if (k == "device") {
        if (v.empty()) return P.error("device: empty");
        if (hasNul(v)) return P.error("device: a NUL byte in the name");
        // The stored device always begins with /dev/: "gold" becomes "/dev/gold". FsCfg::matches
        // and the duplicate-device check depend on this one form.
        f.device = v.compare(0, 5, "/dev/") == 0 ? v : "/dev/" + v;
    } else if (k == "mount") {
        if (v.empty() || v[0] != '/') return P.error("mount: an absolute path is needed");
        if (hasNul(v)) return P.error("mount: a NUL byte in the path");
        f.mount = v;
        f.mountLine = P.line;
    } else if (k == "devno") {
        // MAJOR:MINOR, with the minor held to 16 bits because devWord packs it below the major; a
        // larger one would spill into the major's bits.
        size_t colon = v.find(':');
        uint64_t ma = 0, mi = 0;
        if (colon == std::string::npos || !parseU64(v.substr(0, colon), ma) ||
            !parseU64(v.substr(colon + 1), mi) || ma > 4095 || mi > 65535)
            return P.error("devno out of range: " + v);
        f.devMajor = static_cast<unsigned>(ma);
        f.devMinor = static_cast<unsigned>(mi);
        P.devnoSet = true;
    } else if (k == "inodes") {
        if (!parseU64(v, n) || n == 0 || n > (1ull << 48)) return P.error("inodes out of range");
        f.inodes = n;
    } else if (k == "used-inodes") {
        if (!parseU64(v, n) || n > (1ull << 48)) return P.error("used-inodes out of range");
        f.usedInodes = n;
        // Tells an explicit used-inodes 0 apart from a missing line.
        f.usedInodesSet = true;
    } else if (k == "inodes-per-block") {
        if (!parseU64(v, n) || n == 0 || n > (1u << 20)) return P.error("inodes-per-block out of range");
        f.inodesPerBlock = static_cast<uint32_t>(n);
    } else if (k == "inode-mask") {
        if (!parseU64(v, n)) return P.error("inode-mask out of range");
        f.inodeMask = n;
    } else if (k == "max-replicas") {
        if (!parseU64(v, n) || n < 1 || n > 3) return P.error("max-replicas out of range");
        f.maxReplicas = static_cast<unsigned>(n);
    } else if (k == "compression") {
        if (!parseYesNo(v, f.compression)) return P.error("compression: yes or no");
    } else if (k == "snapshot-migration") {
        if (!parseYesNo(v, f.snapshotMigration)) return P.error("snapshot-migration: yes or no");
    } else if (k == "quotas") {
        if (!parseYesNo(v, f.quotas)) return P.error("quotas: yes or no");
    } else if (k == "dirent-generation") {
        if (v == "exact") f.direntGenExact = true;
        else if (v == "none") f.direntGenExact = false;
        else return P.error("dirent-generation: exact or none");
    } else if (k == "default-pool") {
        if (!validName(v)) return P.error("default-pool: bad name");
        f.defaultPool = v;
        // Doubles as the mark that the pool was chosen explicitly: finishFs replaces an unknown
        // default pool only while this is 0, and reports it otherwise.
        f.defaultPoolLine = P.line;
    } else {
        P.error("unknown keyword " + k);
    }
}

// Checks of one block that need all its lines.
void finishFs(Parser& P, FsCfg& f, int index, const std::string& standinDir) {
    // Blocks without a devno line get 240 and their position counted from 1, so the third block is
    // 240:3. A clash with a number set elsewhere is caught by the pairwise checks in parseConfig.
    if (!P.devnoSet) {
        f.devMajor = 240;
        f.devMinor = static_cast<unsigned>(index + 1);
    }
    if (f.device.empty()) f.device = "/dev/" + f.name;
    // Guarantees at least one pool, which the systemPool() call below needs, as it returns null
    // for an empty list.
    if (f.pools.empty()) {
        PoolCfg p;
        p.name = "system";
        p.size = 10ull << 30;
        p.line = f.line;
        f.pools.push_back(p);
    }
    // Unless set, the default pool is the system pool (by name, else id 0, else the first).
    if (!f.defaultPoolLine && !f.pool(f.defaultPool)) f.defaultPool = f.systemPool()->name;
    if (!f.pool(f.defaultPool))
        P.error("default-pool " + f.defaultPool + " is not a pool", f.defaultPoolLine ? f.defaultPoolLine : f.line);
    // A class that was not set has no limit.
    if (!f.qos.count("maintenance")) f.qos["maintenance"] = INFINITY;
    if (!f.qos.count("other")) f.qos["other"] = INFINITY;
    // This has to wait for the end of the block, since a snapshot line may come before the fileset
    // it names.
    for (const SnapshotCfg& s : f.snapshots)
        if (!s.fileset.empty() && !f.fileset(s.fileset))
            P.error("snapshot " + s.name + ": unknown fileset " + s.fileset, s.line);
    if (f.mount.empty()) {
        P.error("fs " + f.name + ": mount is needed", f.line);
        return;
    }
    struct stat st {};
    std::string real = canonical(f.mount);
    if (real.empty() || stat(real.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        P.error("mount " + f.mount + " is not a directory", f.mountLine);
        return;
    }
    // From here on the mount is its canonical path, which the prefix tests and the junction
    // comparison below need. rootRealIno is stored with it because parseConfig tests that number
    // before comparing mounts; the early returns above skip both.
    f.mount = real;
    f.backingDev = st.st_dev;
    f.rootRealIno = st.st_ino;
    if (under(canonicalLoose(standinDir), f.mount))
        P.error("the stand-in directory lies inside mount " + f.mount, f.mountLine);
    // The canonical junction must equal the mount and junction simply joined. A path that exists
    // but resolves to another spelling is refused, even if it ends up below the mount.
    for (const FilesetCfg& fs : f.filesets) {
        if (!fs.linked()) continue;
        std::string j = f.mount + "/" + fs.junction;
        std::string rj = canonical(j);
        struct stat js {};
        if (rj.empty() || stat(rj.c_str(), &js) != 0 || !S_ISDIR(js.st_mode)) {
            P.error("junction " + fs.junction + " is not a directory", fs.line);
        } else if (rj != j) {
            P.error("junction " + fs.junction + " lies outside its mount", fs.line);
        }
    }
}

}  // namespace

// Reads a whole token as an unsigned number up to max, and sets out only on success.
bool parseNumber(std::string_view t, uint64_t& out, uint64_t max) {
    // A digit first: strtoull would skip blanks and take a sign.
    if (t.empty() || !isdigit(static_cast<unsigned char>(t[0]))) return false;
    std::string s(t);
    errno = 0;
    char* end = nullptr;
    // Base 0 picks the base from the prefix: 0x1F is 31 and 010 is 8. "08" is refused, because the
    // octal reading stops before the 8 and end then falls short of the token's end.
    unsigned long long v = strtoull(s.c_str(), &end, 0);
    // The whole token: strtoull stops at a NUL inside it as at its end.
    if (errno != 0 || end != s.c_str() + s.size() || v > max) return false;
    out = v;
    return true;
}

// Reads a decimal size with an optional one-letter suffix in powers of 1024. Unlike parseNumber it
// takes neither hexadecimal nor octal: 010K is 10240.
bool parseSize(std::string_view text, uint64_t& out) {
    if (text.empty()) return false;
    uint64_t mult = 1;
    char last = text.back();
    switch (last) {
    case 'K': case 'k': mult = 1ull << 10; break;
    case 'M': case 'm': mult = 1ull << 20; break;
    case 'G': case 'g': mult = 1ull << 30; break;
    case 'T': case 't': mult = 1ull << 40; break;
    default: break;
    }
    // A multiplier other than 1 means a suffix was found. What remains must be digits only, so a
    // bare "K" is refused.
    if (mult != 1) text.remove_suffix(1);
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return false;
    uint64_t n = 0;
    for (char c : text) {
        // Keeps n * 10 + 9 within 64 bits whatever the next digit is, so the step below cannot
        // wrap. The largest number to pass is 18446744073709551609.
        if (n > (UINT64_MAX - 9) / 10) return false;
        n = n * 10 + static_cast<uint64_t>(c - '0');
    }
    // Tests by division, because the product itself could wrap: 16777215T still fits, while
    // 16777216T would be 2^64.
    if (n > UINT64_MAX / mult) return false;
    out = n * mult;
    return true;
}

// An empty variable counts as unset.
std::string standinDir() {
    const char* e = getenv("VORQ_STANDIN_DIR");
    if (e && *e) return e;
    return "/var/zelt/standin";
}

// Returns false, with errno set, only when the file could not be read. Bad contents still return
// true, so the caller must look at errors as well. The work has three passes: the lines, then each
// block by itself, then the blocks against each other.
bool parseConfig(const std::string& file, const std::string& standin, Config& cfg,
                 std::vector<ConfigError>& errors) {
    std::string content;
    if (int e = standinfile::readRegular(file, content)) {
        // A FIFO or the like in its place is a damaged file, named like any bad line.
        if (standinfile::refusedAsNotRegular(file, e)) {
            errors.push_back({file, 0, "not a regular file"});
            return true;
        }
        // Set from the saved code just before returning, because the test above may have changed
        // errno.
        errno = e;
        return false;
    }
    std::istringstream in(content);
    cfg.file = file;
    cfg.dir = standin;
    Parser P{file, errors, cfg};
    // Runs parallel to cfg.fss: each block adds one entry when it is closed, so index i means the
    // same block in both.
    std::vector<bool> blockDevno;
    std::string text;
    int logLine = 0, snapLine = 0;
    // Must run before P.fs is pointed elsewhere, or the block's devno flag would be lost and its
    // per-block flags would leak into the next one.
    auto closeBlock = [&]() {
        if (P.fs) blockDevno.push_back(P.devnoSet);
        P.fs = nullptr;
        P.devnoSet = false;
        P.qosSeen = false;
    };
    while (std::getline(in, text)) {
        ++P.line;
        std::vector<std::string> w;
        if (!vorqconf::splitWords(text, w)) {
            P.error("unterminated quote");
            continue;
        }
        if (w.empty()) continue;
        const std::string& k = w[0];
        if (k == "fs") {
            // Closed before the new name is checked. After a bad fs line P.fs is null, so the
            // settings that follow are reported as errors and do not land in the block before.
            closeBlock();
            if (w.size() != 2 || !validComponentName(w[1])) {
                P.error("fs needs one name");
                continue;
            }
            bool dup = false;
            for (const FsCfg& o : cfg.fss) dup = dup || o.name == w[1];
            if (dup) {
                P.error("duplicate file system " + w[1]);
                continue;
            }
            // The new entry may move the older ones, so the pointer is taken afterwards;
            // closeBlock has already dropped the previous one.
            cfg.fss.emplace_back();
            P.fs = &cfg.fss.back();
            P.fs->name = w[1];
            P.fs->line = P.line;
        } else if (k == "inject") {
            closeBlock();
            parseInject(P, w);
        } else if (k == "log") {
            closeBlock();
            // logLine also serves as the "already given" flag, which works because lines count
            // from 1. It is set only by an accepted line, so a refused one does not make the next
            // a duplicate. snapLine below works the same way.
            if (w.size() != 2 || w[1].empty() || w[1][0] != '/') P.error("log needs one absolute path");
            else if (hasNul(w[1])) P.error("log: a NUL byte in the path");
            else if (logLine) P.error("duplicate log line");
            else cfg.logPath = w[1], logLine = P.line;
        } else if (k == "snapshot-dir") {
            closeBlock();
            if (w.size() != 2 || w[1].empty() || w[1][0] != '/') P.error("snapshot-dir needs one absolute path");
            else if (hasNul(w[1])) P.error("snapshot-dir: a NUL byte in the path");
            else if (snapLine) P.error("duplicate snapshot-dir line");
            else cfg.snapshotDir = w[1], snapLine = P.line;
        } else if (!P.fs) {
            // Some keywords that belong in a block get a hint about the missing block; anything
            // else is called unknown.
            P.error(k == "pool" || k == "fileset" || k == "snapshot" || k == "mount" || k == "device"
                        ? k + " outside an fs block"
                        : "unknown keyword " + k);
        } else {
            // Keep block pointers valid: cfg.fss only grows at "fs" lines.
            parseFsLine(P, w);
        }
    }
    // The end of the file closes the last block too, without which blockDevno would lack its
    // entry.
    closeBlock();
    if (cfg.snapshotDir.empty()) cfg.snapshotDir = standin;
    for (size_t i = 0; i < cfg.fss.size(); ++i) {
        P.devnoSet = i < blockDevno.size() && blockDevno[i];
        // Runs before finishFs, so that the fileset and junction checks there see the filesets as
        // this call leaves them.
        overlayFilesetState(cfg.fss[i], standin);
        finishFs(P, cfg.fss[i], static_cast<int>(i), standin);
    }
    // Across blocks: devices, device numbers, nested mounts, the snapshot store.
    std::string store = canonicalLoose(cfg.snapshotDir);
    for (size_t i = 0; i < cfg.fss.size(); ++i) {
        FsCfg& a = cfg.fss[i];
        if (!a.mount.empty() && a.mount[0] == '/' && under(store, a.mount) && a.rootRealIno)
            P.error("the snapshot store lies inside mount " + a.mount, snapLine ? snapLine : a.mountLine);
        // Looking only at earlier blocks compares each pair once and puts the error on the later
        // block.
        for (size_t j = 0; j < i; ++j) {
            const FsCfg& b = cfg.fss[j];
            if (a.device == b.device) P.error("duplicate device " + a.device, a.line);
            if (a.devMajor == b.devMajor && a.devMinor == b.devMinor)
                P.error("duplicate devno " + std::to_string(a.devMajor) + ":" + std::to_string(a.devMinor), a.line);
            // Both directions are tested, since either mount may be the outer one. Mounts that
            // finishFs could not resolve are left out.
            if (a.rootRealIno && b.rootRealIno && (under(a.mount, b.mount) || under(b.mount, a.mount)))
                P.error("mount " + a.mount + " and mount " + b.mount + " lie inside each other", a.mountLine);
        }
    }
    return true;
}

// ---- model helpers

uint64_t FsCfg::devno() const { return makedev(devMajor, devMinor); }
// Major in the upper 16 bits, minor in the lower: 240:3 gives 0x00F00003.
uint32_t FsCfg::devWord() const { return (devMajor << 16) | devMinor; }

// Like the other lookups below, returns a pointer into the block's own vector, or null when
// nothing fits. It holds only as long as that vector does not change.
const PoolCfg* FsCfg::pool(std::string_view n) const {
    for (const PoolCfg& p : pools)
        if (p.name == n) return &p;
    return nullptr;
}
const PoolCfg* FsCfg::poolById(uint32_t id) const {
    for (const PoolCfg& p : pools)
        if (p.id == id) return &p;
    return nullptr;
}
// Tries the name, then id 0, then the first pool, and returns null only when there are no pools.
const PoolCfg* FsCfg::systemPool() const {
    if (const PoolCfg* p = pool("system")) return p;
    if (const PoolCfg* p = poolById(0)) return p;
    return pools.empty() ? nullptr : &pools.front();
}
const FilesetCfg* FsCfg::fileset(std::string_view n) const {
    for (const FilesetCfg& f : filesets)
        if (f.name == n) return &f;
    return nullptr;
}
const FilesetCfg* FsCfg::filesetById(uint32_t id) const {
    for (const FilesetCfg& f : filesets)
        if (f.id == id) return &f;
    return nullptr;
}
const SnapshotCfg* FsCfg::snapshot(std::string_view n) const {
    for (const SnapshotCfg& s : snapshots)
        if (s.name == n) return &s;
    return nullptr;
}
// Accepts a file system by name or device, each with or without /dev/. With name fs1 and device
// /dev/gold, the words fs1, /dev/fs1, gold and /dev/gold all match.
bool FsCfg::matches(std::string_view n) const {
    if (n == name || n == device) return true;
    if (n.compare(0, 5, "/dev/") == 0) return n.substr(5) == name;
    return device.size() > 5 && std::string_view(device).substr(5) == n;
}

// The first match in file order wins, should a word fit the name of one block and the device of
// another.
const FsCfg* Config::fs(std::string_view n) const {
    for (const FsCfg& f : fss)
        if (f.matches(n)) return &f;
    return nullptr;
}

std::string stateTablePath(const Config& c, const FsCfg& f) { return c.dir + "/" + f.name + "/attrs"; }
// Snapshot data lies under snapshotDir, which can differ from the directory holding the state
// table. The copy, its .map and its .attrs sit side by side here under the snapshot's name.
std::string snapshotStore(const Config& c, const FsCfg& f) {
    return c.snapshotDir + "/" + f.name + "/snapshots";
}
std::string copyDir(const Config& c, const FsCfg& f, const SnapshotCfg& s) {
    return snapshotStore(c, f) + "/" + s.name;
}
std::string manifestPath(const Config& c, const FsCfg& f, const SnapshotCfg& s) {
    return snapshotStore(c, f) + "/" + s.name + ".map";
}
std::string stateCopyPath(const Config& c, const FsCfg& f, const SnapshotCfg& s) {
    return snapshotStore(c, f) + "/" + s.name + ".attrs";
}

// ---- filesets

const FilesetCfg* filesetOf(const FsCfg& f, std::string_view rel) {
    // The longest matching junction wins. All matches are prefixes of the same path, so longer
    // means deeper: with junctions "a" and "a/b", the path "a/b/c" belongs to "a/b".
    const FilesetCfg* best = nullptr;
    for (const FilesetCfg& fs : f.filesets) {
        if (!fs.linked()) continue;
        const std::string& j = fs.junction;
        // The character after the prefix must be a slash, so "data" does not claim "database". The
        // size test comes first and keeps rel[j.size()] inside the text.
        bool in = rel == j || (rel.size() > j.size() && rel.compare(0, j.size(), j) == 0 && rel[j.size()] == '/');
        if (in && (!best || j.size() > best->junction.size())) best = &fs;
    }
    return best;
}

// Matches the junction itself, not paths below it. An unlinked fileset is skipped, so its empty
// junction cannot match an empty rel.
const FilesetCfg* junctionAt(const FsCfg& f, std::string_view rel) {
    for (const FilesetCfg& fs : f.filesets)
        if (fs.linked() && fs.junction == rel) return &fs;
    return nullptr;
}

uint32_t junctionFlags(const FsCfg& f, std::string_view rel) {
    const FilesetCfg* fs = junctionAt(f, rel);
    if (!fs) return 0;
    return fs->independent ? (VORQ_DE_FSET_JUNCTION | VORQ_DE_ISPACE_JUNCTION) : VORQ_DE_FSET_JUNCTION;
}

// Climbs from a fileset towards the root until one settles the answer: an explicit inode-space
// first, then the own id of an independent fileset. Null, or reaching the top, gives 0. The parent
// setting is not consulted; only junction paths count.
uint32_t inodeSpaceOf(const FsCfg& f, const FilesetCfg* fs) {
    while (fs) {
        if (fs->inodeSpace >= 0) return static_cast<uint32_t>(fs->inodeSpace);
        if (fs->independent) return fs->id;
        // The parent fileset is the one holding the junction's parent directory.
        std::string_view j = fs->junction;
        size_t slash = j.find_last_of('/');
        if (slash == std::string_view::npos) return 0;
        // For junction "a/b" this looks up "a". The path gets shorter each time, so the loop ends.
        fs = filesetOf(f, j.substr(0, slash));
    }
    return 0;
}

}  // namespace vorqsi
