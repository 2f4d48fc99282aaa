// fuzz-libs: xam pcpolicy pcsql zrt vorq vorqpath
// ACL buffers as the file system's ACL query returns them, POSIX or NFSv4
// by their version word, formatted in both forms with and without the owner
// part. The buffer is an exact heap copy, so a read past it shows.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "util/xam/acltext.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return 0;
    std::unique_ptr<unsigned char[]> acl(new unsigned char[size ? size : 1]);
    if (size) std::memcpy(acl.get(), data, size);
    vorq_iattr64 attr = {};
    attr.ia_mode = (size & 1) ? 040755 : 0100644;  // directories show inheritance letters
    fcString out;
    bool nfs4 = false;
    acl_to_string(out, acl.get(), unsigned(size), attr, size & 2, size & 4, nfs4);
    PosAcl_to_string(out, acl.get(), unsigned(size), attr, false, true);
    V4Acl_to_string(out, acl.get(), unsigned(size), attr, false);
    return 0;
}
