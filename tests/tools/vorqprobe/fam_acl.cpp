// Family "acl": vorq_getacl into a buffer of exactly --size bytes (so that a write past
// it is caught by the sanitizers), with the caller's flags word. Prints the header and
// one line per entry; an ENOSPC refusal also prints the size the call asked for.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/tools/vorqprobe/vorqprobe.h"

namespace {

using namespace vorqprobe;

// Fills a heap buffer with an 8-byte request header, lets vorq_getacl replace it with the answer,
// and prints what came back. The buffer carries data both ways: its first word holds the room
// offered on the way in and, after an ENOSPC refusal, the room needed on the way out. On success
// the returned header steers the walk, its length giving the end and its version the entry layout.
const char kUsage[] = "acl PATH [access|default] [--size N] [--flags F]   (size 4096, flags 644: native)";

int run(int argc, char** argv) {
    if (argc < 2) return usageError("acl", "a path is needed");
    const char* path = argv[1];
    uint16_t type = VORQ_ACL_TYPE_ACCESS;
    int64_t size = 4096;
    int flags = 640 | VORQ_ACL_FLAG_NATIVE;
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "access") type = VORQ_ACL_TYPE_ACCESS;
        else if (a == "default") type = VORQ_ACL_TYPE_DEFAULT;
        else if (a == "--size" && i + 1 < argc) {
            if (!parseInt64(argv[++i], &size) || size < 8 || size > (1 << 24))
                return usageError("acl", "--size: 8 to 16777216");
        } else if (a == "--flags" && i + 1 < argc) {
            if (!parseInt32(argv[++i], &flags)) return usageError("acl", "--flags needs a number");
        } else {
            return usageError("acl", ("unknown argument " + a).c_str());
        }
    }
    auto* buf = static_cast<unsigned char*>(malloc(static_cast<size_t>(size)));
    if (!buf) return callFailed(-1);
    memset(buf, 0, static_cast<size_t>(size));
    vorq_acl_t hdr{};
    hdr.acl_len = static_cast<uint32_t>(size);
    hdr.acl_version = 1;
    hdr.acl_type = type;
    // Just 8 bytes go in, because --size may be as low as 8 and copying a larger struct would run
    // past the buffer.
    memcpy(buf, &hdr, 8);
    int rc = vorq_getacl(path, flags, buf);
    if (rc != 0) {
        // errno is saved first, since the printing in callFailed may change it before the ENOSPC
        // test.
        int e = errno;
        callFailed(rc);
        if (e == ENOSPC) {
            uint32_t needed = 0;
            memcpy(&needed, buf, sizeof needed);
            kv("needed", static_cast<unsigned long long>(needed));
        }
        free(buf);
        return 1;
    }
    memcpy(&hdr, buf, sizeof hdr);
    printf("len=%u version=%u type=%u count=%u\n", hdr.acl_len, hdr.acl_version, hdr.acl_type, hdr.acl_nace);
    // off counts from the start of the buffer, header included, so it can be compared with acl_len
    // directly. NFS4 entries have a fixed stride, while the others state their own length.
    for (size_t off = sizeof hdr; off < hdr.acl_len;) {
        if (hdr.acl_version == VORQ_ACL_VERSION_NFS4) {
            vorq_acl_nfs4_ace_t a;
            memcpy(&a, buf + off, sizeof a);
            printf("type=%u flags=0x%x iflags=0x%x mask=0x%x who=%u\n", a.ace_type, a.ace_flags, a.ace_iflags,
                   a.ace_mask, a.ace_who);
            off += sizeof a;
        } else {
            vorq_acl_posix_entry_t e;
            memcpy(&e, buf + off, sizeof e);
            printf("tag=%u perm=%u id=%u\n", e.ace_tag, e.ace_perm, e.ace_id);
            // A zero length would leave off where it is and print the same entry for ever.
            if (e.ace_len == 0) break;
            off += e.ace_len;
        }
    }
    free(buf);
    return 0;
}

}  // namespace

VORQPROBE_FAMILY(acl, "acl", kUsage, run);
