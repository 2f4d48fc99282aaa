// Control requests on an open descriptor: vorq_fcntl, vorq_restripe_file and the key
// rewrap. A request is a 16-byte header and parts; the whole request is checked (form
// first, then every part against the object and the configuration) before anything
// changes, and then all parts apply or none: attribute changes are undone when a later
// one fails, and every per-file state change goes into one appended record.
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/libvorq/src/standin_internal.h"

using namespace vorqsi;

namespace {

// Parts begin right after these bytes, so a request whose total length equals this value is well
// formed and holds no parts.
constexpr size_t kHeader = sizeof(vorq_fcntl_header_t);

// Adds 7 and clears the low three bits: 1 gives 8, 8 stays 8, 9 gives 16. It would wrap near the
// top of the 32-bit range, so a name length must pass its 1 to 256 check before it comes here.
uint32_t roundUp8(uint32_t n) { return (n + 7u) & ~7u; }

// One part of a request, where it lies.
struct Part {
    // Counted from the start of the request, header included, so a field's place is this plus its
    // offset in the part's struct.
    size_t off;
    // Includes the part's own length and type words. parseRequest has checked that the part ends
    // within the request's total.
    int32_t len;
    int32_t type;
};

// A request in the caller's buffer. Words are read and written with memcpy: the
// buffer need not be aligned.
class Request {
public:
    // Keeps the caller's pointer without copying, so every write lands in the caller's memory at
    // once. Offsets are not checked here: apart from the header, only those that parseRequest has
    // bounded may be used.
    explicit Request(void* p) : p_(static_cast<char*>(p)) {}
    int32_t word(size_t off) const {
        int32_t v;
        memcpy(&v, p_ + off, sizeof v);
        return v;
    }
    void setWord(size_t off, int32_t v) { memcpy(p_ + off, &v, sizeof v); }
    const char* bytes(size_t off) const { return p_ + off; }
    // The first header word counts the header and all parts together.
    int32_t total() const { return word(0); }
    void setErrorOffset(size_t off) { setWord(offsetof(vorq_fcntl_header_t, errorOffset), static_cast<int32_t>(off)); }

private:
    char* p_;
};

// Offset of the error reason within a part of this type, or 0 for types without one.
size_t reasonOffset(int32_t type) {
    // Zero can stand for "no reason word" because a part starts with its length and type, so no
    // reason can lie at offset 0.
    switch (type) {
    case VORQ_PT_SET_XATTR: return offsetof(vorq_fcntl_setxattr_t, errReason);
    case VORQ_PT_COMPRESS:
    case VORQ_PT_UNCOMPRESS: return offsetof(vorq_fcntl_compress_t, errReason);
    case VORQ_PT_CHANGE_REPL: return offsetof(vorq_fcntl_repl_t, errReason);
    case VORQ_PT_CHANGE_POOL: return offsetof(vorq_fcntl_pool_t, errReason);
    case VORQ_PT_RESTRIPE: return offsetof(vorq_fcntl_restripe_t, errReason);
    default: return 0;
    }
}

// The smallest length a part of this type can have; 0 for a type this call does not know.
int32_t minLength(int32_t type, bool restripeCall) {
    // Zero also covers known types that this call does not take: the immutable and append-only
    // parts in a restripe call, and the restripe part in a plain one. parseRequest refuses both
    // with EINVAL, like an unknown type.
    switch (type) {
    case VORQ_PT_SET_XATTR: return sizeof(vorq_fcntl_setxattr_t);
    case VORQ_PT_SET_IMMUTABLE:
    case VORQ_PT_GET_IMMUTABLE:
    case VORQ_PT_SET_APPENDONLY:
    // The minimum covers the word at part offset 8, which the set parts are read from and the get
    // parts are answered in.
    case VORQ_PT_GET_APPENDONLY: return restripeCall ? 0 : 24;
    case VORQ_PT_PROBE_COMPRESS:
    // The length is measured only up to the reserved tail, so a part that leaves the tail out is
    // accepted.
    case VORQ_PT_PROBE_SNAPMIG: return offsetof(vorq_fcntl_probe_t, reserved);
    case VORQ_PT_COMPRESS:
    case VORQ_PT_UNCOMPRESS: return sizeof(vorq_fcntl_compress_t);
    case VORQ_PT_CHANGE_REPL: return sizeof(vorq_fcntl_repl_t);
    // At least 8 bytes must follow the struct for the pool name, so checkPool has room to search
    // for the terminating zero.
    case VORQ_PT_CHANGE_POOL: return sizeof(vorq_fcntl_pool_t) + 8;
    case VORQ_PT_RESTRIPE: return restripeCall ? static_cast<int32_t>(sizeof(vorq_fcntl_restripe_t)) : 0;
    default: return 0;
    }
}

// Checks the form of the request and lists its parts. EINVAL with *bad at the refused
// part (0 for the header itself); *bad stays -1 when not even the header can be written.
int parseRequest(Request& r, bool restripeCall, std::vector<Part>& parts, long* bad) {
    *bad = -1;
    // This word is read before any length is known, so the caller must supply at least these four
    // bytes.
    int32_t total = r.total();
    // The comparison is signed, so a negative total is refused here and cannot become a huge size
    // in the casts below. With *bad still -1, the caller writes no error offset into a header that
    // may not be there.
    if (total < static_cast<int32_t>(kHeader)) return EINVAL;
    *bad = 0;
    if (total > VORQ_FCNTL_MAX_LEN || r.word(offsetof(vorq_fcntl_header_t, version)) != VORQ_FCNTL_VERSION)
        return EINVAL;
    // For example, a total of 40 with one 24-byte part moves off from 16 to 40 and ends the loop.
    // Leftover bytes too few for a part header are refused, not ignored.
    for (size_t off = kHeader; off < static_cast<size_t>(total);) {
        *bad = static_cast<long>(off);
        if (off + sizeof(vorq_fcntl_part_t) > static_cast<size_t>(total)) return EINVAL;
        int32_t len = r.word(off), type = r.word(off + 4);
        // The minimum length guarantees that off advances, so a zero length cannot loop forever.
        // It also rejects negative lengths before the cast to size_t in the last test.
        if (len < static_cast<int32_t>(sizeof(vorq_fcntl_part_t)) || len % 4 != 0 ||
            off + static_cast<size_t>(len) > static_cast<size_t>(total))
            return EINVAL;
        int32_t min = minLength(type, restripeCall);
        if (min == 0 || len < min) return EINVAL;
        parts.push_back({off, len, type});
        off += static_cast<size_t>(len);
    }
    *bad = -1;
    return 0;
}

// A refusal: errno, the part and what goes into its reason words.
struct Refusal {
    int err = 0;
    // Points into the parsed parts list and does not own it. Null means the refusal concerns the
    // request as a whole, and report then writes error offset 0.
    const Part* part = nullptr;
    // For replication the two values are the refused number and the limit it broke; the other
    // checks leave them zero.
    int32_t reason = 0, value1 = 0, value2 = 0;
};

// Only writes into the request. Setting errno and the return value is left to the caller, which
// does that afterwards.
void report(Request& r, const Refusal& f) {
    if (!f.part) {
        r.setErrorOffset(0);
        return;
    }
    r.setErrorOffset(f.part->off);
    size_t ro = reasonOffset(f.part->type);
    // For types without a reason word, the error offset is the only trace of the refusal in the
    // request.
    if (!ro) return;
    r.setWord(f.part->off + ro, f.reason);
    if (f.part->type == VORQ_PT_SET_XATTR) return;  // the 6002 part has the reason only
    r.setWord(f.part->off + ro + 4, f.value1);
    r.setWord(f.part->off + ro + 8, f.value2);
}

// The part an injected reason belongs to: the hint whose reasons it is among, else the
// first part that has a reason word.
const Part* injectedPart(const std::vector<Part>& parts, int reason) {
    // Picks the earliest match in request order and returns a pointer into parts, so the list must
    // outlive the result.
    auto first = [&](auto pred) -> const Part* {
        for (const Part& p : parts)
            if (pred(p.type)) return &p;
        return nullptr;
    };
    const Part* p = nullptr;
    // The ranges follow the checks below: 1 to 4 belong to checkRepl, 7 to 10 to checkPool, and 32
    // to 35 enclose those of checkCompress. Reason 8 in a request with only a replication part
    // finds no pool part and falls through to that replication part.
    if (reason >= 1 && reason <= 4) p = first([](int32_t t) { return t == VORQ_PT_CHANGE_REPL; });
    else if (reason >= 7 && reason <= 10) p = first([](int32_t t) { return t == VORQ_PT_CHANGE_POOL; });
    else if (reason >= 32 && reason <= 35)
        p = first([](int32_t t) { return t == VORQ_PT_COMPRESS || t == VORQ_PT_UNCOMPRESS; });
    else if (reason >= 36 && reason <= 38) p = first([](int32_t t) { return t == VORQ_PT_RESTRIPE; });
    if (!p) p = first([](int32_t t) { return reasonOffset(t) != 0; });
    // When no part has a reason word, the first part still gives the error offset something to
    // point at. Null comes back only for an empty list.
    if (!p && !parts.empty()) p = &parts.front();
    return p;
}

// ---- extended attributes of the descriptor's object

// The object reached through the descriptor, or through its path when the descriptor
// cannot carry attribute calls (opened with O_PATH).
struct XattrTarget {
    int fd;
    std::string path;
    ssize_t get(const std::string& name, void* buf, size_t size) const {
        ssize_t n = fgetxattr(fd, name.c_str(), buf, size);
        // The l-variants address a symbolic link itself instead of its target. After this fallback
        // errno describes the path call, not the EBADF.
        if (n < 0 && errno == EBADF) n = lgetxattr(path.c_str(), name.c_str(), buf, size);
        return n;
    }
    int set(const std::string& name, const void* v, size_t size, int flags) const {
        int rc = fsetxattr(fd, name.c_str(), v, size, flags);
        if (rc < 0 && errno == EBADF) rc = lsetxattr(path.c_str(), name.c_str(), v, size, flags);
        return rc;
    }
    int remove(const std::string& name) const {
        int rc = fremovexattr(fd, name.c_str());
        if (rc < 0 && errno == EBADF) rc = lremovexattr(path.c_str(), name.c_str());
        return rc;
    }
    // The current value; nullopt when absent, errno left for other failures in *err.
    std::optional<std::string> value(const std::string& name, int* err) const {
        *err = 0;
        // Size and value are read by two calls, and the value may grow between them. ERANGE
        // reports that, and the pair is repeated up to four times in all.
        for (int tries = 0; tries < 4; ++tries) {
            ssize_t n = get(name, nullptr, 0);
            if (n < 0) break;
            std::string v(static_cast<size_t>(n), '\0');
            n = get(name, v.data(), v.size());
            if (n >= 0) {
                // The value may also have shrunk since its size was asked, so the string is cut to
                // what was really read.
                v.resize(static_cast<size_t>(n));
                return v;
            }
            if (errno != ERANGE) break;
        }
        // Nullopt with *err at zero therefore means the attribute is absent. Any other failure,
        // including ERANGE on the last try, reaches the caller through *err.
        if (errno != ENODATA) *err = lastErr();
        return std::nullopt;
    }
};

// checkSetXattr fills this completely before anything changes; applyXattr and undoXattr then work
// from it without reading the request again.
struct XattrChange {
    const Part* part;
    // The name as storedXattrName translated it. Reading, setting, removing and undoing all use
    // this form, so they meet the same attribute.
    std::string stored;
    bool remove;
    bool createOk;
    std::string value;
    // An empty optional means the attribute did not exist, so undoing removes it. An attribute
    // that existed with an empty value is held as an empty string and is set again.
    std::optional<std::string> before;  // for undoing
};

// Checks one 6002 part; fills ch or the refusal.
bool checkSetXattr(Request& r, const Part& p, const XattrTarget& tgt, bool inCopy, XattrChange& ch,
                   Refusal& f) {
    // For this part type the error number is also the reason word, so err is passed twice.
    auto refuse = [&](int err) {
        f = Refusal{err, &p, err, 0, 0};
        return false;
    };
    int32_t nameLen = r.word(p.off + offsetof(vorq_fcntl_setxattr_t, nameLen));
    int32_t valueLen = r.word(p.off + offsetof(vorq_fcntl_setxattr_t, valueLen));
    int32_t flags = r.word(p.off + offsetof(vorq_fcntl_setxattr_t, flags));
    size_t nameOff = sizeof(vorq_fcntl_setxattr_t);
    // A value length of -1 asks for removal, while 0 sets an empty value.
    if (nameLen < 1 || nameLen > 256 || valueLen < -1) return refuse(EINVAL);
    // The sum is formed in 64 bits so that a large value length cannot wrap past the check. With a
    // name of 5 and a value of 10, the name takes 8 bytes and the part must hold the struct plus
    // 18.
    uint64_t end = nameOff + roundUp8(static_cast<uint32_t>(nameLen)) + static_cast<uint64_t>(valueLen < 0 ? 0 : valueLen);
    if (end > static_cast<uint64_t>(p.len)) return refuse(EINVAL);
    std::string_view name(r.bytes(p.off + nameOff), static_cast<size_t>(nameLen));
    // One terminating zero may be counted in the name length and is dropped. A second one is found
    // by the search below and refused.
    if (name.back() == '\0') name.remove_suffix(1);
    // System attributes (the ACLs) are not set this way.
    if (name.find('\0') != std::string_view::npos || name.compare(0, 7, "system.") == 0 ||
        !storedXattrName(name, ch.stored))
        return refuse(EINVAL);
    // This comes after the checks of form, so a malformed part gives EINVAL even inside a
    // snapshot.
    if (inCopy) return refuse(EROFS);
    ch.part = &p;
    ch.remove = valueLen == -1;
    ch.createOk = (flags & VORQ_SETXATTR_CREATE_OR_REPLACE) != 0;
    // The value's place is computed from the length given in the request, not from the name after
    // its zero was dropped, because the padding was applied to the former.
    if (valueLen > 0)
        ch.value.assign(r.bytes(p.off + nameOff + roundUp8(static_cast<uint32_t>(nameLen))), static_cast<size_t>(valueLen));
    int err = 0;
    // Reading the old value here means an attribute that cannot be read stops the request while
    // nothing has changed yet.
    ch.before = tgt.value(ch.stored, &err);
    if (err) return refuse(err);
    // Removal needs an existing attribute whatever the flags say; setting needs one unless
    // creation is allowed.
    if (!ch.before && (ch.remove || !ch.createOk)) return refuse(ENODATA);
    return true;
}

int applyXattr(const XattrTarget& tgt, const XattrChange& ch) {
    if (ch.remove) return tgt.remove(ch.stored);
    // XATTR_REPLACE makes the kernel check again that the attribute exists, in case it vanished
    // after the earlier check.
    return tgt.set(ch.stored, ch.value.data(), ch.value.size(), ch.createOk ? 0 : XATTR_REPLACE);
}

// Failures here are not reported, and these calls may overwrite errno, so callers save the
// original error before undoing.
void undoXattr(const XattrTarget& tgt, const XattrChange& ch) {
    if (ch.before) tgt.set(ch.stored, ch.before->data(), ch.before->size(), 0);
    else tgt.remove(ch.stored);
}

// ---- per-file state

// The object's current replication with the defaults applied: metadata count, metadata
// maximum, data count, data maximum.
void currentRepl(const FsCfg& cfg, const FileState& s, unsigned out[4]) {
    static const unsigned defaults[4] = {1, 2, 1, 2};
    for (int i = 0; i < 4; ++i) {
        // A recorded zero means no count was set for this object.
        unsigned v = s.repl[i] ? s.repl[i] : defaults[i];
        // The limit applies to defaults too: with maxReplicas 1, the defaults 1, 2, 1, 2 become 1,
        // 1, 1, 1.
        out[i] = v > cfg.maxReplicas ? cfg.maxReplicas : v;
    }
}

// A zero in the request keeps the current number. On success next holds metadata count, metadata
// maximum, data count and data maximum, in that order.
bool checkRepl(Request& r, const Part& p, const FsCfg& cfg, const FileState& s, unsigned next[4], Refusal& f) {
    int32_t asked[4] = {r.word(p.off + offsetof(vorq_fcntl_repl_t, metadataReplicas)),
                        r.word(p.off + offsetof(vorq_fcntl_repl_t, maxMetadataReplicas)),
                        r.word(p.off + offsetof(vorq_fcntl_repl_t, dataReplicas)),
                        r.word(p.off + offsetof(vorq_fcntl_repl_t, maxDataReplicas))};
    unsigned cur[4];
    currentRepl(cfg, s, cur);
    int32_t maxR = static_cast<int32_t>(cfg.maxReplicas);
    // A negative number turns into a huge unsigned one here, but the range tests below refuse it
    // before next is compared.
    for (int i = 0; i < 4; ++i) next[i] = asked[i] ? static_cast<unsigned>(asked[i]) : cur[i];
    // Reasons 1 to 4: metadata count, metadata maximum, data count, data maximum.
    for (int pair = 0; pair < 4; pair += 2) {
        int32_t count = asked[pair], max = asked[pair + 1];
        if (count && (count < 1 || count > maxR)) {
            f = Refusal{EINVAL, &p, pair + 1, count, maxR};
            return false;
        }
        if (max && (max < 1 || max > maxR)) {
            f = Refusal{EINVAL, &p, pair + 2, max, maxR};
            return false;
        }
        // Only a pair the request touches is compared, using the merged numbers. If the current
        // data count is 2 and only a data maximum of 1 is asked for, 2 exceeds 1 and the refusal
        // carries reason 3 with values 2 and 1.
        if ((count || max) && next[pair] > next[pair + 1]) {
            f = Refusal{EINVAL, &p, pair + 1, static_cast<int32_t>(next[pair]), static_cast<int32_t>(next[pair + 1])};
            return false;
        }
    }
    return true;
}

bool checkPool(Request& r, const Part& p, const FsCfg& cfg, uint32_t mode, std::string& pool, Refusal& f) {
    size_t nameOff = p.off + sizeof(vorq_fcntl_pool_t);
    // The name may fill the rest of the part, so the search for its end is bounded by this and
    // cannot run into the next part.
    size_t room = static_cast<size_t>(p.len) - sizeof(vorq_fcntl_pool_t);
    const char* name = r.bytes(nameOff);
    size_t n = strnlen(name, room);
    auto refuse = [&](int reason) {
        f = Refusal{EINVAL, &p, reason, 0, 0};
        return false;
    };
    if (n == room) return refuse(7);  // no terminating zero: no name that could be known
    const PoolCfg* pc = cfg.pool(std::string_view(name, n));
    if (!pc) return refuse(7);
    if (pc->nodata) return refuse(8);
    // Both pointers come from the same configuration, so comparing addresses is enough to
    // recognise the system pool.
    if (S_ISDIR(mode) && pc != cfg.systemPool()) return refuse(9);
    if (S_ISLNK(mode)) return refuse(10);
    pool = pc->name;
    return true;
}

// Unlike the other changing parts, a snapshot copy is reported here as reason 34 with ENOSYS
// instead of EROFS. The file type is tested first, so a directory in a snapshot gives 32.
bool checkCompress(const Part& p, const FsCfg& cfg, uint32_t mode, bool inCopy, Refusal& f) {
    int reason = 0;
    if (!S_ISREG(mode)) reason = 32;
    else if (inCopy) reason = 34;
    else if (!cfg.compression) reason = 35;
    if (!reason) return true;
    f = Refusal{ENOSYS, &p, reason, 0, 0};
    return false;
}

// Derives the options the other hints imply; a replication and a pool part give both of their
// bits. Repeated hints set the same bit again and change nothing.
int32_t restripeOptions(const std::vector<Part>& parts) {
    int32_t o = 0;
    for (const Part& p : parts) {
        if (p.type == VORQ_PT_CHANGE_REPL) o |= VORQ_RESTRIPE_REPL;
        if (p.type == VORQ_PT_CHANGE_POOL) o |= VORQ_RESTRIPE_POOL;
        if (p.type == VORQ_PT_COMPRESS || p.type == VORQ_PT_UNCOMPRESS) o |= VORQ_RESTRIPE_COMPRESS;
    }
    return o;
}

// The whole request; the result of the exported call.
int runRequest(Call& c, int fd, void* req, bool restripeCall) {
    if (!req) return c.fail(EINVAL);
    Location loc;
    if (int rc = locateFd(fd, loc)) return c.fail(rc);
    c.arg("path", loc.abs);
    Request r(req);
    // Refusals, attribute changes and pending answers keep pointers to its elements, so nothing
    // may be added after parsing.
    std::vector<Part> parts;
    long bad = -1;
    if (parseRequest(r, restripeCall, parts, &bad) != 0) {
        if (bad >= 0) r.setErrorOffset(static_cast<size_t>(bad));
        return c.fail(EINVAL);
    }
    int injectedReason = 0;
    // Placed after parsing so that an injected reason can be tied to a real part, and before every
    // check of the object or configuration.
    if (c.injected(loc.abs.c_str(), &injectedReason)) {
        // errno is taken at once and put back before failInjected, so the work in between cannot
        // alter it.
        int e = errno;
        Refusal f{e, injectedPart(parts, injectedReason), injectedReason, 0, 0};
        report(r, f);
        errno = e;
        return c.failInjected();
    }
    if (parts.empty()) return c.ok();  // only the header: nothing to do

    const FsCfg& cfg = loc.tree.cfg();
    bool inCopy = loc.tree.snap != nullptr;
    uint32_t mode = loc.sx.stx_mode;
    TreeData* d = loc.tree.data();
    if (!d) return c.fail(lastErr());
    Identity id = identify(loc.tree, loc.sx);
    FileState state;
    // Checks and answers use this one reading of the state. Several replication parts in a request
    // are thus each merged with the recorded numbers, not with one another.
    d->state.lookup(id.key, id.naturalGen, state);
    XattrTarget tgt{fd, loc.abs};

    // Check every part before anything changes.
    Refusal f;
    std::vector<XattrChange> xattrs;
    StateChanges changes;
    std::vector<std::pair<const Part*, std::pair<int32_t, int32_t>>> probes;
    bool restripe = false;
    // Immutable and append-only: one aflags word, written whole when a set part changes it.
    uint32_t aflags = state.flags[0];
    // Set even when the bit already had the requested value, so such a request still appends a
    // record.
    bool aflagsChanged = false;
    // Get answers wait here until everything has been applied, so a refused request does not
    // receive them.
    std::vector<std::pair<const Part*, uint32_t>> flagGets;
    auto refuse = [&]() {
        report(r, f);
        return c.fail(f.err);
    };
    for (const Part& p : parts) {
        switch (p.type) {
        case VORQ_PT_SET_XATTR: {
            XattrChange ch;
            if (!checkSetXattr(r, p, tgt, inCopy, ch, f)) return refuse();
            xattrs.push_back(std::move(ch));
            break;
        }
        case VORQ_PT_PROBE_COMPRESS:
            probes.push_back({&p, {cfg.compression ? 0 : 1, 0}});
            break;
        case VORQ_PT_PROBE_SNAPMIG: {
            // Bit 1 says that snapshot migration is off, bit 2 that the descriptor lies in a
            // snapshot marked old; both together give 3.
            int32_t w2 = (cfg.snapshotMigration ? 0 : 1) | (inCopy && loc.tree.snap->old ? 2 : 0);
            probes.push_back({&p, {0, w2}});
            break;
        }
        case VORQ_PT_CHANGE_POOL: {
            std::string pool;
            if (!checkPool(r, p, cfg, mode, pool, f)) return refuse();
            if (inCopy) return (f = Refusal{EROFS, &p, 0, 0, 0}, refuse());
            changes.emplace_back("pool", pool);
            break;
        }
        case VORQ_PT_CHANGE_REPL: {
            unsigned next[4];
            if (!checkRepl(r, p, cfg, state, next, f)) return refuse();
            if (inCopy) return (f = Refusal{EROFS, &p, 0, 0, 0}, refuse());
            // next lists metadata first, but the record puts data first. With next as 1, 2, 2, 3,
            // repl becomes 2,1 and maxrepl becomes 3,2.
            changes.emplace_back("repl", std::to_string(next[2]) + "," + std::to_string(next[0]));
            changes.emplace_back("maxrepl", std::to_string(next[3]) + "," + std::to_string(next[1]));
            break;
        }
        case VORQ_PT_COMPRESS:
        case VORQ_PT_UNCOMPRESS:
            if (!checkCompress(p, cfg, mode, inCopy, f)) return refuse();
            changes.emplace_back("compressed", p.type == VORQ_PT_COMPRESS ? "1" : "0");
            break;
        case VORQ_PT_SET_IMMUTABLE:
        case VORQ_PT_SET_APPENDONLY: {
            if (inCopy) return (f = Refusal{EROFS, &p, 0, 0, 0}, refuse());
            uint32_t bit = p.type == VORQ_PT_SET_IMMUTABLE ? VORQ_AFLAG_IMMUTABLE : VORQ_AFLAG_APPENDONLY;
            // Each set part works on the result of the one before, so immutable and append-only
            // can change together, and other bits in the word are kept.
            aflags = r.word(p.off + 8) != 0 ? (aflags | bit) : (aflags & ~bit);
            aflagsChanged = true;
            break;
        }
        case VORQ_PT_GET_IMMUTABLE:
            flagGets.push_back({&p, VORQ_AFLAG_IMMUTABLE});
            break;
        case VORQ_PT_GET_APPENDONLY:
            flagGets.push_back({&p, VORQ_AFLAG_APPENDONLY});
            break;
        case VORQ_PT_RESTRIPE:
            // The comparison covers the whole list, so hints may stand before or after this part,
            // but the options must match exactly.
            if (r.word(p.off + offsetof(vorq_fcntl_restripe_t, options)) != restripeOptions(parts))
                return (f = Refusal{EINVAL, &p, 0, 0, 0}, refuse());
            if (inCopy) return (f = Refusal{EROFS, &p, 0, 0, 0}, refuse());
            restripe = true;
            break;
        }
    }
    // A restripe request without its hint is not one.
    if (restripeCall && !restripe) return (r.setErrorOffset(0), c.fail(EINVAL));
    // Added once per request, however many restripe parts it holds.
    if (restripe) changes.emplace_back("moves", "+1");
    if (aflagsChanged) changes.emplace_back("aflags", std::to_string(aflags));

    // Apply: attributes first (undone on a later failure), then one state record.
    for (size_t i = 0; i < xattrs.size(); ++i) {
        if (applyXattr(tgt, xattrs[i]) == 0) continue;
        int e = lastErr();
        // The change at i failed and is left out; only those before it are undone, last to first.
        // Testing before decrementing keeps the unsigned index from wrapping, and i at 0 undoes
        // nothing.
        for (size_t j = i; j-- > 0;) undoXattr(tgt, xattrs[j]);
        f = Refusal{e, xattrs[i].part, e, 0, 0};
        return refuse();
    }
    // Requests that only probe or read flags, or only set attributes, append no state record.
    if (!changes.empty()) {
        std::string why;
        if (d->state.change(cfg, id.key, id.naturalGen, changes, &why) != 0) {
            int e = lastErr();
            for (size_t j = xattrs.size(); j-- > 0;) undoXattr(tgt, xattrs[j]);
            // The record covers several parts and no single one is to blame, so the offset names
            // the first part and no reason words are written.
            r.setErrorOffset(parts.front().off);
            return c.fail(e);
        }
    }
    // Answers come from the state read at the start, so a get in the same request as a set reports
    // the flag as it was before.
    for (const auto& [p, bit] : flagGets) r.setWord(p->off + 8, (state.flags[0] & bit) ? 1 : 0);
    for (const auto& [p, words] : probes) {
        r.setWord(p->off + offsetof(vorq_fcntl_probe_t, result1), words.first);
        r.setWord(p->off + offsetof(vorq_fcntl_probe_t, result2), words.second);
    }
    return c.ok();
}

}  // namespace

// Passing false makes the parser refuse a restripe part here.
VORQ_EXPORT int vorq_fcntl(int fd, void* request) {
    Call c("vorq_fcntl");
    if (!c.usable()) return c.fail(EINVAL);
    return runRequest(c, fd, request, false);
}

// Shares all checking with vorq_fcntl; passing true admits the restripe part and shuts out the
// immutable and append-only ones.
VORQ_EXPORT int vorq_restripe_file(int fd, void* request, unsigned int flags) {
    Call c("vorq_restripe_file");
    if (!c.usable()) return c.fail(EINVAL);
    if (flags != 0) return c.fail(EINVAL);
    return runRequest(c, fd, request, true);
}

VORQ_EXPORT int vorq_enc_file_rewrap_key(int fd, const char* fromKey, const char* toKey) {
    Call c("vorq_enc_file_rewrap_key");
    if (!c.usable()) return c.fail(EINVAL);
    if (!fromKey || !toKey) return c.fail(EINVAL);
    c.arg("from", fromKey);
    c.arg("to", toKey);
    Location loc;
    if (int rc = locateFd(fd, loc)) return c.fail(rc);
    c.arg("path", loc.abs);
    if (c.injected(loc.abs.c_str())) return c.failInjected();
    if (loc.tree.snap) return c.fail(EROFS);
    TreeData* d = loc.tree.data();
    if (!d) return c.fail(lastErr());
    const FsCfg& cfg = loc.tree.cfg();
    Identity id = identify(loc.tree, loc.sx);
    FileState s;
    d->state.lookup(id.key, id.naturalGen, s);
    // The caller must name the key now recorded for the file, so a rewrap based on an outdated key
    // changes nothing.
    if (s.key != fromKey) return c.fail(EINVAL);
    bool known = false;
    // The new key must be among the configured ones; otherwise the call ends with ENOENT before
    // the state is touched.
    for (const std::string& k : cfg.keys) known = known || k == toKey;
    if (!known) return c.fail(ENOENT);
    std::string why;
    // Only the recorded key name changes; this function does not read or write the file's
    // contents.
    if (d->state.change(cfg, id.key, id.naturalGen, {{"key", toKey}}, &why) != 0) return c.fail(lastErr());
    return c.ok();
}
