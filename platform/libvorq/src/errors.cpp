// Error helpers of the stand-in: every failing path sets a real errno (EIO when nothing
// fits better), and buffer-size refusals report a needed size that is always larger
// than the size given, written only inside the caller's buffer.
#include <cerrno>
#include <cstring>

#include "platform/libvorq/src/standin_internal.h"

namespace vorqsi {

int fail(int err) {
    errno = err != 0 ? err : EIO;
    return -1;
}

int lastErr() { return errno != 0 ? errno : EIO; }

int failNoSpace(void* buf, size_t given, size_t needed) {
    // A size that is not larger than the one given would make the caller retry forever.
    if (needed <= given) needed = given + 8;
    if (buf && given >= sizeof(uint32_t)) {
        uint32_t word = needed > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(needed);
        memcpy(buf, &word, sizeof word);
    }
    return fail(ENOSPC);
}

int copyText(std::string_view text, char* buf, long size) {
    if (!buf || size < 1) return fail(EINVAL);
    if (text.size() + 1 > static_cast<unsigned long>(size)) return fail(ERANGE);
    memcpy(buf, text.data(), text.size());
    buf[text.size()] = '\0';
    return 0;
}

}  // namespace vorqsi
