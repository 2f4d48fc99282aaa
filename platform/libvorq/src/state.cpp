// The per-file state table: one append-only file per tree, one text record per change,
// "NUMBER NATURALGEN key=value ...". Appends are single write()s with O_APPEND, so the
// master, helpers and threads can change files at once; a reader re-reads only what was
// appended since its last look (everything again after a compaction replaced the file).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/regularfile.h"
#include "platform/libvorq/src/standin_internal.h"

namespace vorqsi {

namespace {

bool parseNum(std::string_view t, uint64_t& out, uint64_t max) { return parseNumber(t, out, max); }

// Parses "A,B" with both halves from 1 to max. a and b are written only after both halves pass, so
// a bad pair leaves the caller's values as they were. applyKey relies on that, since it passes
// fields of the live state.
bool parsePair(std::string_view t, unsigned max, uint8_t& a, uint8_t& b) {
    size_t comma = t.find(',');
    uint64_t x = 0, y = 0;
    if (comma == std::string_view::npos || !parseNum(t.substr(0, comma), x, max) ||
        !parseNum(t.substr(comma + 1), y, max) || x < 1 || y < 1)
        return false;
    a = static_cast<uint8_t>(x);
    b = static_cast<uint8_t>(y);
    return true;
}

// Accepts up to 255 letters, digits, '_', '-' and '.'. An empty name passes too; applied as a
// change, it empties the stored key, and formatStateRecord then leaves the key out.
bool validKeyName(std::string_view n) {
    if (n.size() > 255) return false;
    for (char c : n)
        if (!(isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.')) return false;
    return true;
}

// Maps a flag key to its slot in FileState::flags and flagsSet, or -1 for other keys. The order
// must match the names array in formatStateRecord, or a rewritten table would move flags to other
// slots.
int flagIndex(std::string_view key) {
    if (key == "aflags") return 0;
    if (key == "xflags") return 1;
    if (key == "flags3") return 2;
    if (key == "flags4") return 3;
    return -1;
}

// Escapes the bytes that would break the record format: spaces separate items, newlines end
// records, '=' ends a key and '%' starts an escape. "a b=c" becomes "a%20b%3Dc". Iterating as
// unsigned char keeps bytes from 0x80 up at two hex digits, which is what buf has room for.
std::string encode(std::string_view v) {
    std::string out;
    for (unsigned char c : v) {
        if (c <= ' ' || c == '%' || c == '=' || c >= 0x7f) {
            char buf[4];
            snprintf(buf, sizeof buf, "%%%02X", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Reverses encode. A '%' with fewer than two characters after it is copied as it stands, so "5%"
// stays "5%".
std::string decode(std::string_view v) {
    std::string out;
    for (size_t i = 0; i < v.size(); ++i) {
        if (v[i] == '%' && i + 2 < v.size()) {
            char hex[3] = {v[i + 1], v[i + 2], 0};
            out += static_cast<char>(strtoul(hex, nullptr, 16));
            i += 2;
        } else {
            out += v[i];
        }
    }
    return out;
}

// "SEC.NSEC" (nanoseconds 0 to 999999999, SEC not negative).
bool parseTime(std::string_view t, int64_t& sec, uint32_t& nsec) {
    // The part after the dot is a plain count of nanoseconds, not a decimal fraction: "7.5" means
    // 7 s and 5 ns. formatTime writes it unpadded in the same way, so values survive a round trip.
    size_t dot = t.find('.');
    uint64_t a = 0, b = 0;
    if (dot == std::string_view::npos || !parseNum(t.substr(0, dot), a, INT64_MAX) ||
        !parseNum(t.substr(dot + 1), b, 999999999))
        return false;
    sec = static_cast<int64_t>(a);
    nsec = static_cast<uint32_t>(b);
    return true;
}

std::string formatTime(int64_t sec, uint32_t nsec) { return std::to_string(sec) + "." + std::to_string(nsec); }

// Applies one checked change to a state. Values come from checkStateKey or the table.
void applyKey(FileState& s, std::string_view key, std::string_view value) {
    uint64_t n = 0;
    if (key == "pool") {
        s.pool.assign(value);
    } else if (key == "repl") {
        // The first number goes to slot 2 and the second to slot 0: "2,3" gives repl[2] = 2 and
        // repl[0] = 3. maxrepl fills slots 3 and 1 in the same way. The limit here is 255, what a
        // uint8_t holds, as no FsCfg is at hand; checkStateKey applies the configured limit before
        // a record is written.
        parsePair(value, 255, s.repl[2], s.repl[0]);
    } else if (key == "maxrepl") {
        parsePair(value, 255, s.repl[3], s.repl[1]);
    } else if (key == "compressed") {
        s.compressed = (value == "1" || value == "yes") ? 1 : 0;
    } else if (key == "key") {
        s.key.assign(value);
    } else if (key == "gen") {
        if (parseNum(value, n, 0xFFFFFFFFull)) s.gen = n;
    } else if (int fi = flagIndex(key); fi >= 0) {
        if (parseNum(value, n, 0xFFFFFFFFull)) {
            s.flags[fi] = static_cast<uint32_t>(n);
            s.flagsSet[fi] = true;
        }
    } else if (key == "nfs4acl") {
        s.nfs4acl.assign(value);
    } else if (key == "ino") {
        if (parseNum(value, n, UINT64_MAX)) s.alias = n;
    } else if (key == "ctime" || key == "crtime") {
        int64_t sec = 0;
        uint32_t nsec = 0;
        if (parseTime(value, sec, nsec)) {
            bool c = key == "ctime";
            (c ? s.ctimeSet : s.crtimeSet) = true;
            (c ? s.ctimeSec : s.crtimeSec) = sec;
            (c ? s.ctimeNsec : s.crtimeNsec) = nsec;
        }
    } else if (key == "moves") {
        // "+N" adds to the running count and a plain number replaces it. With moves at 4, "+2"
        // gives 6 while "2" gives 2. Concurrent writers can thus each append an increment without
        // first reading the count.
        if (!value.empty() && value[0] == '+') {
            if (parseNum(value.substr(1), n, 0xFFFFFFFFull)) s.moves += static_cast<uint32_t>(n);
        } else if (parseNum(value, n, 0xFFFFFFFFull)) {
            s.moves = static_cast<uint32_t>(n);
        }
    }
}

}  // namespace

// Decides whether a change may enter the table; change() runs it on each pair before writing. It
// must accept the same keys and value forms that applyKey understands, so a new key has to be
// added in both. err may be null, and is set only on failure.
bool checkStateKey(const FsCfg& f, std::string_view key, std::string_view value, std::string* err) {
    auto bad = [&](const std::string& why) {
        if (err) *err = why;
        return false;
    };
    uint64_t n = 0;
    uint8_t a = 0, b = 0;
    if (key == "pool") {
        if (!f.pool(value)) return bad("unknown pool " + std::string(value));
    } else if (key == "repl" || key == "maxrepl") {
        if (!parsePair(value, f.maxReplicas, a, b))
            return bad("bad value for " + std::string(key) + ": D,M from 1 to " + std::to_string(f.maxReplicas));
    } else if (key == "compressed") {
        if (value != "0" && value != "1" && value != "yes" && value != "no")
            return bad("bad value for compressed: 0 or 1");
    } else if (key == "key") {
        if (!validKeyName(value)) return bad("bad key name " + std::string(value));
    } else if (key == "gen" || flagIndex(key) >= 0) {
        if (!parseNum(value, n, 0xFFFFFFFFull)) return bad("bad value for " + std::string(key));
    } else if (key == "nfs4acl") {
        std::vector<vorq_acl_nfs4_ace_t> aces;
        // An empty ACL is allowed here although parseNfs4Acl rejects it: it is how a stored ACL is
        // cleared.
        if (!value.empty() && !parseNfs4Acl(value, aces)) return bad("bad NFSv4 ACL " + std::string(value));
    } else if (key == "ino") {
        if (!parseNum(value, n, UINT64_MAX)) return bad("bad value for ino");
    } else if (key == "ctime" || key == "crtime") {
        int64_t sec = 0;
        uint32_t nsec = 0;
        if (!parseTime(value, sec, nsec)) return bad("bad value for " + std::string(key) + ": SEC.NSEC");
    } else if (key == "moves") {
        // Drops one leading '+' so that increments and absolute values pass the same range check.
        std::string_view v = !value.empty() && value[0] == '+' ? value.substr(1) : value;
        if (!parseNum(v, n, 0xFFFFFFFFull)) return bad("bad value for moves");
    } else {
        return bad("unknown key " + std::string(key));
    }
    return true;
}

// Parses comma-separated entries of five colon-separated numbers each, for example
// "0:0:1:2:3,1:0:1:2:3" for two entries. On failure, out may still hold the entries parsed before
// the bad one, so callers must go by the return value.
bool parseNfs4Acl(std::string_view text, std::vector<vorq_acl_nfs4_ace_t>& out) {
    out.clear();
    if (text.empty()) return false;
    size_t start = 0;
    // "<=" lets a trailing comma reach the loop once more with an empty entry, which fails the
    // colon check and rejects the text.
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        std::string_view ace = text.substr(start, comma == std::string_view::npos ? text.npos : comma - start);
        uint64_t v[5] = {};
        size_t p = 0;
        for (int i = 0; i < 5; ++i) {
            size_t colon = ace.find(':', p);
            // The first four fields must be followed by a colon and the fifth must not, so entries
            // with four or six fields are both refused.
            if ((i < 4) != (colon != std::string_view::npos)) return false;
            std::string_view field = ace.substr(p, i < 4 ? colon - p : ace.npos);
            if (!parseNum(field, v[i], 0xFFFFFFFFull)) return false;
            p = colon + 1;
        }
        if (v[0] > 3) return false;
        out.push_back({static_cast<uint32_t>(v[0]), static_cast<uint32_t>(v[1]), static_cast<uint32_t>(v[2]),
                       static_cast<uint32_t>(v[3]), static_cast<uint32_t>(v[4])});
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return true;
}

// Writes a whole state as one record that applyLine can replay into an empty entry. Fields that
// are empty, zero or unset are left out. moves is written as a total without '+', so replay sets
// it instead of adding to it.
std::string formatStateRecord(uint64_t number, uint64_t gen, const FileState& s) {
    std::string line = std::to_string(number) + " " + std::to_string(gen);
    auto kv = [&](const char* k, const std::string& v) {
        line += ' ';
        line += k;
        line += '=';
        line += encode(v);
    };
    if (!s.pool.empty()) kv("pool", s.pool);
    // A pair is written if either half is set, and a zero half gets a default (1 here, 2 for
    // maxrepl) because parsePair refuses zeros on the way back in.
    if (s.repl[2] || s.repl[0]) kv("repl", std::to_string(s.repl[2] ? s.repl[2] : 1) + "," + std::to_string(s.repl[0] ? s.repl[0] : 1));
    if (s.repl[3] || s.repl[1]) kv("maxrepl", std::to_string(s.repl[3] ? s.repl[3] : 2) + "," + std::to_string(s.repl[1] ? s.repl[1] : 2));
    if (s.compressed >= 0) kv("compressed", s.compressed ? "1" : "0");
    if (!s.key.empty()) kv("key", s.key);
    if (s.gen) kv("gen", std::to_string(s.gen));
    static const char* const names[4] = {"aflags", "xflags", "flags3", "flags4"};
    for (int i = 0; i < 4; ++i)
        if (s.flagsSet[i]) kv(names[i], std::to_string(s.flags[i]));
    if (!s.nfs4acl.empty()) kv("nfs4acl", s.nfs4acl);
    if (s.moves) kv("moves", std::to_string(s.moves));
    if (s.alias) kv("ino", std::to_string(s.alias));
    if (s.ctimeSet) kv("ctime", formatTime(s.ctimeSec, s.ctimeNsec));
    if (s.crtimeSet) kv("crtime", formatTime(s.crtimeSec, s.crtimeNsec));
    line += '\n';
    return line;
}

// ---- StateTable

StateTable::StateTable(std::string path) : path_(std::move(path)) {}

// Replays one record, without its newline, into map_ and the alias maps. Caller must hold mu_
// exclusively. A line whose number or generation does not parse is dropped whole, while a valid
// one with no pairs still creates an entry, which lookup then finds.
void StateTable::applyLine(std::string_view line) {
    size_t sp1 = line.find(' ');
    if (sp1 == std::string_view::npos) return;
    size_t sp2 = line.find(' ', sp1 + 1);
    uint64_t number = 0, gen = 0;
    if (!parseNum(line.substr(0, sp1), number, UINT64_MAX) ||
        !parseNum(line.substr(sp1 + 1, sp2 == line.npos ? line.npos : sp2 - sp1 - 1), gen, UINT64_MAX))
        return;
    FileState& s = map_[Key{number, gen}];
    size_t p = sp2;
    // p stands on the space before the current item, and next on the one after it or npos at the
    // end. Splitting comes before decoding, so an escaped space or '=' inside a value cannot be
    // taken for a separator. Items without '=' are skipped.
    while (p != std::string_view::npos && p < line.size()) {
        size_t next = line.find(' ', p + 1);
        std::string_view item = line.substr(p + 1, next == line.npos ? line.npos : next - p - 1);
        size_t eq = item.find('=');
        if (eq != std::string_view::npos) applyKey(s, item.substr(0, eq), decode(item.substr(eq + 1)));
        p = next;
    }
    if (s.alias) {
        // A later alias of the same object replaces its earlier one.
        auto old = aliasByKey_.find(number);
        if (old != aliasByKey_.end() && old->second != s.alias) {
            auto k = keyByAlias_.find(old->second);
            // The old alias may since have been claimed by another object, so it is erased only
            // while it still points to this number. If 10 moves from alias 500 to 600, 500 is
            // removed unless, say, 11 took it in between.
            if (k != keyByAlias_.end() && k->second.number == number) keyByAlias_.erase(k);
        }
        aliasByKey_[number] = s.alias;
        keyByAlias_[s.alias] = Key{number, gen};
    }
}

// Reads from the given offset to the end and applies each complete line. partial_ carries the tail
// of one chunk into the next, so a record may straddle the 64 KiB buffer. Caller holds mu_
// exclusively.
void StateTable::readFrom(int fd, uint64_t from) {
    char buf[65536];
    uint64_t off = from;
    for (;;) {
        ssize_t n = pread(fd, buf, sizeof buf, static_cast<off_t>(off));
        if (n <= 0) break;
        off += static_cast<uint64_t>(n);
        partial_.append(buf, static_cast<size_t>(n));
        size_t start = 0;
        for (size_t nl; (nl = partial_.find('\n', start)) != std::string::npos; start = nl + 1)
            applyLine(std::string_view(partial_).substr(start, nl - start));
        partial_.erase(0, start);
    }
    // Only whole records count as read; a record still being written is read again.
    readOffset_ = off - partial_.size();
    partial_.clear();
}

void StateTable::refresh() {
    // A table that cannot be read (absent, or damaged into a FIFO or the like) has no records.
    int fd = standinfile::openRegular(path_.c_str(), O_RDONLY);
    std::unique_lock lock(mu_);
    if (fd < 0) {
        map_.clear();
        keyByAlias_.clear();
        aliasByKey_.clear();
        // Resetting offset and inode makes a table that appears later load from its start.
        readOffset_ = 0;
        fileIno_ = 0;
        return;
    }
    struct stat st {};
    if (fstat(fd, &st) == 0) {
        // rewrite() renames a new file into place, which shows up as a different inode; a size
        // below the offset means the file shrank. In both cases the old offset is meaningless, and
        // replaying over the old maps would count "+N" moves twice, so everything is dropped
        // first.
        if (st.st_ino != fileIno_ || static_cast<uint64_t>(st.st_size) < readOffset_) {
            map_.clear();
            keyByAlias_.clear();
            aliasByKey_.clear();
            readOffset_ = 0;
            fileIno_ = st.st_ino;
        }
        if (static_cast<uint64_t>(st.st_size) > readOffset_) readFrom(fd, readOffset_);
    }
    close(fd);
}

// Copies the state out under the shared lock, so the caller's copy is unaffected by later
// refreshes. out is left untouched when there is no entry.
bool StateTable::lookup(uint64_t number, uint64_t gen, FileState& out) const {
    std::shared_lock lock(mu_);
    auto it = map_.find(Key{number, gen});
    if (it == map_.end()) return false;
    out = it->second;
    return true;
}

// Translates an alias back to the number its records are filed under. The generation must match as
// well; otherwise, or without an alias, the number is returned as given. With 10 aliased to 500 at
// generation 3, (500, 3) gives 10 and (500, 4) gives 500.
uint64_t StateTable::keyFor(uint64_t number, uint64_t nat) const {
    std::shared_lock lock(mu_);
    auto it = keyByAlias_.find(number);
    return it != keyByAlias_.end() && it->second.gen == nat ? it->second.number : number;
}

// Unlike keyFor, this ignores the generation: an alias counts as taken whichever generation of the
// object holds it.
bool StateTable::aliasTaken(uint64_t number, uint64_t* key) const {
    std::shared_lock lock(mu_);
    auto it = keyByAlias_.find(number);
    if (it == keyByAlias_.end()) return false;
    if (key) *key = it->second.number;
    return true;
}

uint64_t StateTable::aliasOfKey(uint64_t key, uint64_t* nat) const {
    std::shared_lock lock(mu_);
    auto it = aliasByKey_.find(key);
    if (it == aliasByKey_.end()) return 0;
    auto k = keyByAlias_.find(it->second);
    // Both maps must agree. If another object claimed the same alias later, keyByAlias_ points to
    // that one and this key has no alias any more, so 0 is returned.
    if (k == keyByAlias_.end() || k->second.number != key) return 0;
    if (nat) *nat = k->second.gen;
    return it->second;
}

bool StateTable::empty() const {
    std::shared_lock lock(mu_);
    return map_.empty();
}

int StateTable::change(const FsCfg& f, uint64_t number, uint64_t gen, const StateChanges& kv,
                       std::string* err) {
    // Every pair is checked before anything is written, so one bad pair rejects the whole change
    // and the file stays as it was.
    for (const auto& [k, v] : kv)
        if (!checkStateKey(f, k, v, err)) return fail(EINVAL);
    std::string line = std::to_string(number) + " " + std::to_string(gen);
    // Keys need no escaping, because checkStateKey has let through only its fixed names. Values
    // do.
    for (const auto& [k, v] : kv) line += " " + k + "=" + encode(v);
    line += '\n';
    int fd = standinfile::openRegular(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
    if (fd < 0 && errno == ENOENT) {
        // The tool makes the state directory; a library writer makes it when it is gone.
        std::string dir = path_.substr(0, path_.find_last_of('/'));
        // The result is not checked: another process may have just made the directory, and if it
        // is still absent, the second open fails and reports the error. Only the last path level
        // is created.
        mkdir(dir.c_str(), 0755);
        fd = standinfile::openRegular(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
    }
    if (fd < 0) {
        int e = lastErr();
        if (err) *err = "cannot open " + standinfile::describe(path_, e);
        return fail(e);
    }
    ssize_t w = write(fd, line.data(), line.size());
    // A short write leaves errno unset, so it is reported as EIO.
    int werr = w == static_cast<ssize_t>(line.size()) ? 0 : (w < 0 ? lastErr() : EIO);
    close(fd);
    if (werr) {
        if (err) *err = "cannot write " + path_ + ": " + strerror(werr);
        return fail(werr);
    }
    // Our own record comes back through the file like anyone else's, so increments
    // count once.
    refresh();
    return 0;
}

// Replaces the table with one record per entry in keep. The records go to a temporary file beside
// the table, which is then renamed over it, so a reader opens either the old table or the complete
// new one. The process id in the name keeps two processes from sharing a temporary file.
int StateTable::rewrite(const std::vector<std::pair<Key, FileState>>& keep) {
    std::string tmp = path_ + ".tmp." + std::to_string(getpid());
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return fail(lastErr());
    std::string all;
    for (const auto& [k, s] : keep) all += formatStateRecord(k.number, k.gen, s);
    ssize_t w = write(fd, all.data(), all.size());
    int werr = w == static_cast<ssize_t>(all.size()) ? 0 : (w < 0 ? lastErr() : EIO);
    // Some file systems report a failed write only at close, so its result counts too, unless an
    // earlier error is already held.
    if (close(fd) != 0 && !werr) werr = lastErr();
    if (werr || rename(tmp.c_str(), path_.c_str()) != 0) {
        // The error is saved before unlink, which may overwrite errno.
        int e = werr ? werr : lastErr();
        unlink(tmp.c_str());
        return fail(e);
    }
    // The rename gave the path a new inode, so this reloads the maps from the compacted file.
    refresh();
    return 0;
}

}  // namespace vorqsi
