// "show": one key=value line per path with the stand-in's view of the object: number,
// generation, fileset, pool, replication, compression, key, immediate moves, the four
// flag words, the change and creation times (kept overrides applied), the clone
// attributes, the extended-attribute names in product form, the immutable and
// append-only flags, and the number an object was made under.
#include <sys/xattr.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/libvorq/include/vorq.h"
#include "platform/libvorq/include/vorq_standin.h"
#include "platform/libvorq/tools/standin_tool.h"

namespace {

const char kUsage[] = "show PATH...";

// The clone attributes (vorq.CLONE, then vorq.CLONESNAP) in hex, '/' between; "-" none.
std::string cloneText(const char* path) {
    static const char* const names[] = {"user.vorq.CLONE", "user.vorq.CLONESNAP"};
    std::string out;
    for (const char* n : names) {
        unsigned char v[256];
        ssize_t len = lgetxattr(path, n, v, sizeof v);
        if (len < 0) continue;
        if (!out.empty()) out += '/';
        char hex[3];
        for (ssize_t i = 0; i < len; ++i) snprintf(hex, sizeof hex, "%02x", v[i]), out += hex;
    }
    return out.empty() ? "-" : out;
}

std::string attributeNames(const char* path) {
    std::vector<char> buf(4096);
    ssize_t n;
    while ((n = llistxattr(path, buf.data(), buf.size())) < 0 && errno == ERANGE) buf.resize(buf.size() * 2);
    if (n <= 0) return "";
    std::string out;
    for (ssize_t off = 0; off < n;) {
        const char* stored = buf.data() + off;
        off += static_cast<ssize_t>(strlen(stored)) + 1;
        const char* product = vorq_standin_xattr_product_name(stored);
        if (!product) continue;
        if (!out.empty()) out += ',';
        out += product;
    }
    return out;
}

int run(int argc, char** argv) {
    using namespace standin;
    if (argc < 2) return usageError("show", "a PATH is needed");
    int rc = 0;
    for (int i = 1; i < argc; ++i) {
        vorq_standin_state_t s;
        if (vorq_standin_get_state(argv[i], &s) != 0) {
            rc = failure(vorq_standin_error());
            continue;
        }
        printf("ino=%llu gen=%llu fileset=%s pool=%s repl=%u,%u maxrepl=%u,%u compressed=%d key=%s moves=%u "
               "aflags=0x%x xflags=0x%x flags3=0x%x flags4=0x%x ctime=%lld.%09u crtime=%lld.%09u clone=%s xattrs=%s "
               "immutable=%d appendonly=%d",
               static_cast<unsigned long long>(s.ino), static_cast<unsigned long long>(s.gen), s.fileset, s.pool,
               s.repl_data, s.repl_meta, s.maxrepl_data, s.maxrepl_meta, s.compressed, s.key, s.moves, s.aflags,
               s.xflags, s.flags3, s.flags4, static_cast<long long>(s.ctime_sec), s.ctime_nsec,
               static_cast<long long>(s.crtime_sec), s.crtime_nsec, cloneText(argv[i]).c_str(),
               attributeNames(argv[i]).c_str(), (s.aflags & VORQ_AFLAG_IMMUTABLE) ? 1 : 0,
               (s.aflags & VORQ_AFLAG_APPENDONLY) ? 1 : 0);
        // Only an object made under a chosen number carries one.
        if (s.alias) printf(" alias=%llu", static_cast<unsigned long long>(s.alias));
        printf("\n");
    }
    return rc;
}

}  // namespace

VORQ_STANDIN_SUBCOMMAND(show, "show", kUsage, run);
