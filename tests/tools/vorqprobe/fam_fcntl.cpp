// Families "fcntl", "restripe" and "rewrap": control requests built from the arguments
// the way the engine builds them (set attribute as the attribute service does, the two
// probes, the change hints in the order compression, replication, pool), sent on a
// descriptor opened read-only and non-blocking. A refusal prints the error offset and
// every hint's reason words after rc= and errno=.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/tools/vorqprobe/fcntlreq.h"
#include "tests/tools/vorqprobe/vorqprobe.h"

namespace {

using namespace vorqprobe;
using fcntlreq::Builder;

// Turns command-line arguments into a control request held in a Builder, opens the target, makes
// one call and prints the outcome. Arguments are checked and the request is finished before the
// file is opened, so a usage error never touches the target. The call writes its answer into the
// same buffer, which is why the Builder outlives it: probe reads its results there and refused
// reads the reasons. The change and restripe commands share one parser, one builder and one
// sender, told apart by the restripe flag; rewrap passes its two arguments straight to the library
// without a Builder.
const char kFcntlUsage[] =
    "fcntl setxattr PATH NAME [VALUE | --remove] [--replace] [--hex]   (--hex: VALUE in hexadecimal)\n"
    "fcntl probe PATH compress|snapmig\n"
    "fcntl change PATH [CHANGE-OPTS] [RAW-OPTS]\n"
    "  CHANGE-OPTS: --pool NAME, --repl M,MM,D,DM (0 leaves one unchanged), --compress, --uncompress\n"
    "  RAW-OPTS: --total N (header length word), --version V, --part-type T (one more part of type T)\n"
    "  any PATH option: --nofollow (the descriptor is the link itself)";
const char kRestripeUsage[] = "restripe PATH [CHANGE-OPTS] [--options N] [--nofollow]   (options default to the hints present)";
const char kRewrapUsage[] = "rewrap PATH FROM TO";

// Prints the refusal: the error offset and each part's reason words.
int refused(Builder& b, int rc) {
    // The code is kept so that it can be put back after the printing, which may overwrite errno.
    int e = errno;
    callFailed(rc);
    // The error offset is the 32-bit word at byte 8 of the request header, as the call left it.
    kv("offset", static_cast<unsigned long long>(b.get(8)));
    for (size_t off : b.parts()) {
        int32_t type = b.get(off + 4);
        size_t r = fcntlreq::reasonOffset(type);
        // An offset of 0 means this part type has no reason words, so nothing is printed for it.
        if (!r) continue;
        // A set-attribute part has a single reason word; the other types that report one are read
        // as three consecutive 32-bit words, at r, r + 4 and r + 8.
        if (type == VORQ_PT_SET_XATTR)
            printf("part=%d at=%zu reason=%d\n", type, off, b.get(off + r));
        else
            printf("part=%d at=%zu reason=%d value1=%d value2=%d\n", type, off, b.get(off + r), b.get(off + r + 4),
                   b.get(off + r + 8));
    }
    errno = e;
    return 1;
}

// Reports its own failure, so callers just return 1 on a negative descriptor. O_PATH with
// O_NOFOLLOW yields a descriptor for a symbolic link itself instead of failing on it, and
// O_NONBLOCK keeps the open of a FIFO from waiting for a writer.
int openTarget(const char* path, bool nofollow) {
    int fd = nofollow ? open(path, O_PATH | O_NOFOLLOW | O_CLOEXEC) : open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) callFailed(fd);
    return fd;
}

// Decodes two digits per byte: "4a00" gives the bytes 0x4a and 0x00, and the zero byte survives
// because std::string carries its length. An odd number of digits is refused, and an empty text
// gives an empty result.
bool parseHex(const std::string& t, std::string& out) {
    if (t.size() % 2) return false;
    out.clear();
    for (size_t i = 0; i < t.size(); i += 2) {
        char pair[3] = {t[i], t[i + 1], 0};
        char* end = nullptr;
        long v = strtol(pair, &end, 16);
        // strtol stops at the first character it can't use, so for "4g" end points at the g and
        // the pair is refused.
        if (*end) return false;
        out += static_cast<char>(v);
    }
    return true;
}

int setXattr(int argc, char** argv) {
    if (argc < 4) return usageError("fcntl", "setxattr needs PATH and NAME");
    const char* path = argv[2];
    std::string name = argv[3], value;
    bool haveValue = false, remove = false, replace = false, hexValue = false, nofollow = false;
    for (int i = 4; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--remove") remove = true;
        else if (a == "--replace") replace = true;
        else if (a == "--hex") hexValue = true;
        else if (a == "--nofollow") nofollow = true;
        else if (!haveValue && a.compare(0, 2, "--") != 0) value = a, haveValue = true;
        else return usageError("fcntl", ("unknown argument " + a).c_str());
    }
    // The two flags are equal when both or neither were given, so this one test refuses a value
    // together with --remove as well as the lack of both.
    if (remove == haveValue) return usageError("fcntl", "setxattr needs a VALUE or --remove");
    std::string bytes;
    if (hexValue && !parseHex(value, bytes)) return usageError("fcntl", "--hex: pairs of hexadecimal digits");
    if (hexValue) value = bytes;
    Builder b;
    // A null pointer asks for removal, while a pointer to an empty string sets an empty value. The
    // last argument is the inverse of --replace.
    fcntlreq::addSetXattr(b, name, remove ? nullptr : &value, !replace);
    b.finish();
    int fd = openTarget(path, nofollow);
    if (fd < 0) return 1;
    int rc = vorq_fcntl(fd, b.data());
    close(fd);
    if (rc != 0) return refused(b, rc);
    kv("rc", 0ull);
    return 0;
}

int probe(int argc, char** argv) {
    if (argc != 4) return usageError("fcntl", "probe needs PATH and compress or snapmig");
    int32_t type = 0;
    if (strcmp(argv[3], "compress") == 0) type = VORQ_PT_PROBE_COMPRESS;
    else if (strcmp(argv[3], "snapmig") == 0) type = VORQ_PT_PROBE_SNAPMIG;
    else return usageError("fcntl", "probe: compress or snapmig");
    Builder b;
    // p is the part's byte offset in the request, needed after the call to find result1 and
    // result2 in the same buffer.
    size_t p = fcntlreq::addProbe(b, type);
    b.finish();
    int fd = openTarget(argv[2], false);
    if (fd < 0) return 1;
    int rc = vorq_fcntl(fd, b.data());
    close(fd);
    if (rc != 0) return refused(b, rc);
    kv("rc", 0ull);
    kv("result1", static_cast<unsigned long long>(b.get(p + offsetof(vorq_fcntl_probe_t, result1))));
    kv("result2", static_cast<unsigned long long>(b.get(p + offsetof(vorq_fcntl_probe_t, result2))));
    return 0;
}

// The change hints and raw knobs of "change" and "restripe".
struct ChangeArgs {
    std::string pool;
    bool havePool = false, haveRepl = false, compress = false, uncompress = false, nofollow = false;
    int32_t repl[4] = {0, 0, 0, 0};
    int64_t total = -1, options = -1;
    int32_t version = VORQ_FCNTL_VERSION;
    std::vector<int32_t> extraTypes;
};

// Reads the options from index from onwards into c. On failure the usage error is already printed,
// its exit code is in *rc and the result is false. The restripe flag decides which raw options
// exist: --options with it, and --total, --version and --part-type without it.
bool parseChange(const char* family, int argc, char** argv, int from, bool restripe, ChangeArgs& c, int* rc) {
    auto bad = [&](const std::string& why) {
        *rc = usageError(family, why.c_str());
        return false;
    };
    for (int i = from; i < argc; ++i) {
        std::string a = argv[i];
        bool more = i + 1 < argc;
        int64_t n = 0;
        if (a == "--pool" && more) c.pool = argv[++i], c.havePool = true;
        else if (a == "--repl" && more) {
            if (sscanf(argv[++i], "%d,%d,%d,%d", &c.repl[0], &c.repl[1], &c.repl[2], &c.repl[3]) != 4)
                return bad("--repl M,MM,D,DM");
            c.haveRepl = true;
        } else if (a == "--compress") c.compress = true;
        else if (a == "--uncompress") c.uncompress = true;
        else if (a == "--nofollow") c.nofollow = true;
        else if (a == "--total" && more && !restripe && parseInt64(argv[i + 1], &n)) c.total = n, ++i;
        else if (a == "--version" && more && !restripe && parseInt64(argv[i + 1], &n)) c.version = static_cast<int32_t>(n), ++i;
        else if (a == "--part-type" && more && !restripe && parseInt64(argv[i + 1], &n))
            c.extraTypes.push_back(static_cast<int32_t>(n)), ++i;
        else if (a == "--options" && more && restripe && parseInt64(argv[i + 1], &n)) c.options = n, ++i;
        else return bad("unknown argument " + a);
    }
    if (c.compress && c.uncompress) return bad("--compress or --uncompress, not both");
    return true;
}

// Builds the hints in the engine's order: compression, replication, pool, then restripe.
void buildChange(Builder& b, const ChangeArgs& c, bool restripe) {
    if (c.compress || c.uncompress) fcntlreq::addCompress(b, c.compress);
    if (c.haveRepl) fcntlreq::addRepl(b, c.repl[0], c.repl[1], c.repl[2], c.repl[3]);
    if (c.havePool) fcntlreq::addPool(b, c.pool);
    for (int32_t t : c.extraTypes) b.addPart(t, 24);
    // A negative --options value is treated like a missing one and becomes -1, for which the usage
    // text promises options taken from the hints present. The restripe part is therefore added
    // after the hints.
    if (restripe) fcntlreq::addRestripe(b, c.options >= 0 ? static_cast<int32_t>(c.options) : -1);
    b.finish(c.total, c.version);
}

// The path sits just before the first option, at from - 1: argv[2] for change, where from is 3,
// and argv[1] for restripe, where from is 2. Both callers check argc first, so that element
// exists.
int sendChange(const char* family, int argc, char** argv, int from, bool restripe) {
    ChangeArgs c;
    int rc = 0;
    if (!parseChange(family, argc, argv, from, restripe, c, &rc)) return rc;
    Builder b;
    buildChange(b, c, restripe);
    int fd = openTarget(argv[from - 1], c.nofollow);
    if (fd < 0) return 1;
    rc = restripe ? vorq_restripe_file(fd, b.data(), 0) : vorq_fcntl(fd, b.data());
    close(fd);
    if (rc != 0) return refused(b, rc);
    kv("rc", 0ull);
    return 0;
}

int runFcntl(int argc, char** argv) {
    if (argc < 3) return usage("fcntl");
    if (strcmp(argv[1], "setxattr") == 0) return setXattr(argc, argv);
    if (strcmp(argv[1], "probe") == 0) return probe(argc, argv);
    // The argc test above guarantees a PATH here; setXattr and probe check their own longer
    // argument lists.
    if (strcmp(argv[1], "change") == 0) return sendChange("fcntl", argc, argv, 3, false);
    return usageError("fcntl", "setxattr, probe or change");
}

int runRestripe(int argc, char** argv) {
    if (argc < 2) return usage("restripe");
    return sendChange("restripe", argc, argv, 2, true);
}

int runRewrap(int argc, char** argv) {
    if (argc != 4) return usage("rewrap");
    int fd = openTarget(argv[1], false);
    if (fd < 0) return 1;
    int rc = vorq_enc_file_rewrap_key(fd, argv[2], argv[3]);
    close(fd);
    // There is no request buffer with reason words here, so callFailed is used instead of refused.
    if (rc != 0) return callFailed(rc);
    kv("rc", 0ull);
    return 0;
}

}  // namespace

VORQPROBE_FAMILY(fcntl, "fcntl", kFcntlUsage, runFcntl);
VORQPROBE_FAMILY(restripe, "restripe", kRestripeUsage, runRestripe);
VORQPROBE_FAMILY(rewrap, "rewrap", kRewrapUsage, runRewrap);
