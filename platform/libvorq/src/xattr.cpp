// Extended-attribute buffers: the selection a scan is opened with, collecting one
// object's attributes into the buffer format of vorq.h, and vorq_next_xattr, the only
// reader of that format. The reader checks every record against the bytes left and
// never reads past them, so a broken buffer gives EINVAL instead of a wild read.
#include <sys/xattr.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/libvorq/src/standin_internal.h"
#include "platform/libvorq/src/xattrbuf.h"

namespace vorqsi {

namespace {

// Must stay a power of two, because padded() rounds by masking off the low bits.
constexpr size_t kPad = 8;
// Rounds up to the next multiple of kPad: 13 gives (13 + 7) & ~7 = 16, while 16 stays 16.
size_t padded(size_t n) { return (n + kPad - 1) & ~(kPad - 1); }

// getxattr-style call into a growing scratch buffer; the size is asked first so that a
// value that grows between the two calls is simply asked again.
template <class Fn>
ssize_t readGrowing(std::string& scratch, Fn fn) {
    for (int tries = 0; tries < 4; ++tries) {
        ssize_t n = fn(nullptr, 0);
        if (n < 0) return n;
        // The extra byte keeps the buffer size above zero even for an empty value, since a size of
        // 0 would turn the second call into another size query. The true length is the return
        // value, not scratch.size().
        scratch.resize(static_cast<size_t>(n) + 1);
        n = fn(scratch.data(), scratch.size());
        if (n >= 0) return n;
        if (errno != ERANGE) return n;
    }
    // Four rounds in a row lost the race against a growing value, so callers see the same ERANGE
    // the last call gave.
    errno = ERANGE;
    return -1;
}

bool vanished(int err) { return err == ENOENT || err == ENOTDIR || err == ESTALE; }
// EPERM is grouped here so that collectXattrs passes over the attribute instead of failing for the
// whole object.
bool unsupported(int err) { return err == ENOTSUP || err == EOPNOTSUPP || err == EPERM; }

}  // namespace

// An n of 0 leaves an empty selection, which delivers no attributes, and names may then be null.
// On EDOM, out still holds the names accepted before the bad one.
int makeXattrSelection(int n, const char* const* names, XattrSelection& out) {
    out = XattrSelection{};
    if (n == -1) {
        out.all = true;
        return 0;
    }
    if (n < -1 || (n > 0 && !names)) return fail(EINVAL);
    for (int i = 0; i < n; ++i) {
        std::string stored;
        if (!names[i] || !storedXattrName(names[i], stored)) return fail(EDOM);
        // A repeated name is skipped in both vectors, so each name yields one record at most and
        // stored[i] keeps matching product[i], which collectXattrs relies on.
        if (std::find(out.product.begin(), out.product.end(), names[i]) != out.product.end()) continue;
        out.product.emplace_back(names[i]);
        out.stored.push_back(std::move(stored));
    }
    return 0;
}

void appendXattrRecord(std::string& buf, std::string_view name, std::string_view value) {
    uint32_t words[2] = {static_cast<uint32_t>(name.size()), static_cast<uint32_t>(value.size())};
    size_t start = buf.size();
    size_t len = VORQ_XATTR_REC_HDR + name.size() + 1 + value.size();
    // The zero fill supplies both the NUL after the name and the padding. A 6-byte name with a
    // 3-byte value takes 8 + 6 + 1 + 3 = 18 bytes, padded to 24.
    buf.resize(start + padded(len), '\0');
    // Taken only after the resize, which may move the string's storage.
    char* p = buf.data() + start;
    memcpy(p, words, sizeof words);
    memcpy(p + VORQ_XATTR_REC_HDR, name.data(), name.size());
    memcpy(p + VORQ_XATTR_REC_HDR + name.size() + 1, value.data(), value.size());
}

int parseXattrPutBuffer(const void* buffer, std::map<std::string, std::string>& out) {
    constexpr size_t kMaxBlob = 64u << 20;
    const auto* p = static_cast<const uint8_t*>(buffer);
    for (size_t off = 0;;) {
        uint32_t nlen, vlen;
        memcpy(&nlen, p + off, 4);
        // Tested before the second length word is read, so the end marker needs only its first
        // four bytes.
        if (nlen == 0) return 0;
        memcpy(&vlen, p + off + 4, 4);
        // Checked before the name or value bytes are touched; off is part of the sum, so the limit
        // covers the records together and not just each one.
        if (nlen > 255 || vlen > kMaxBlob || off + VORQ_XATTR_REC_HDR + nlen + 1 + vlen > kMaxBlob) return EINVAL;
        const char* name = reinterpret_cast<const char*>(p + off + VORQ_XATTR_REC_HDR);
        if (name[nlen] != '\0') return EINVAL;
        out[std::string(name, nlen)].assign(name + nlen + 1, vlen);
        off += padded(VORQ_XATTR_REC_HDR + nlen + 1 + vlen);
    }
}

int collectXattrs(const std::string& path, const XattrSelection& sel, std::string& buf) {
    // Kept per thread so that their capacity is reused from object to object. Each getValue call
    // overwrites value, so a record has to be appended before the next attribute is read.
    thread_local std::string list, value, product;
    buf.clear();
    const char* p = path.c_str();
    auto getValue = [&](const std::string& stored) {
        return readGrowing(value, [&](char* b, size_t s) { return lgetxattr(p, stored.c_str(), b, s); });
    };
    if (!sel.all) {
        for (size_t i = 0; i < sel.stored.size(); ++i) {
            if (!productXattrName(sel.stored[i], product)) continue;  // ACLs never appear
            ssize_t n = getValue(sel.stored[i]);
            if (n < 0) {
                int e = lastErr();
                if (e == ENODATA || unsupported(e)) continue;
                if (vanished(e)) break;
                return fail(e);
            }
            // Uses the caller's own spelling: a selected "user.vorq.x" is reported as that,
            // although productXattrName turns it into "vorq.x".
            appendXattrRecord(buf, sel.product[i], std::string_view(value.data(), static_cast<size_t>(n)));
        }
        return 0;
    }
    ssize_t n = readGrowing(list, [&](char* b, size_t s) { return llistxattr(p, b, s); });
    if (n < 0) {
        int e = lastErr();
        if (vanished(e) || unsupported(e)) return 0;
        return fail(e);
    }
    // The list is a run of NUL-ended names: "user.a" and "user.b" fill 14 bytes and are found at
    // offsets 0 and 7.
    for (size_t off = 0; off < static_cast<size_t>(n);) {
        std::string stored(list.data() + off);
        off += stored.size() + 1;
        if (stored.empty() || !productXattrName(stored, product)) continue;
        ssize_t vn = getValue(stored);
        if (vn < 0) {
            int e = lastErr();
            if (e == ENODATA || unsupported(e)) continue;  // removed since the list
            if (vanished(e)) break;
            return fail(e);
        }
        appendXattrRecord(buf, product, std::string_view(value.data(), static_cast<size_t>(vn)));
    }
    return 0;
}

}  // namespace vorqsi

using namespace vorqsi;

// Each call hands out one record and moves *buffer and *bufferSize past it, so the caller loops
// with the same variables until *name comes back null. Name and value point into the buffer and
// are not copied; the value is bounded by *valueLen alone. A failing call leaves the position
// unchanged.
VORQ_EXPORT int vorq_next_xattr(vorq_iscan_t* scan, const char** buffer, unsigned int* bufferSize,
                                const char** name, unsigned int* valueLen, const char** value) {
    Call c("vorq_next_xattr");
    if (!c.usable()) return c.fail(EINVAL);
    // A null scan is accepted: lookups made without a scan hand out buffers too.
    if (scan && !isLive(scan, Kind::Scan)) return c.fail(EINVAL);
    if (!buffer || !bufferSize || !name || !valueLen || !value) return c.fail(EINVAL);
    if (c.injected(nullptr)) return c.failInjected();
    size_t left = *bufferSize;
    // Comes before the null check on *buffer, so an empty buffer may have a null pointer.
    if (left == 0) {
        *name = nullptr;
        *value = nullptr;
        *valueLen = 0;
        return c.ok();
    }
    const char* p = *buffer;
    if (!p || left < VORQ_XATTR_REC_HDR) return c.fail(EINVAL);
    uint32_t words[2];
    memcpy(words, p, sizeof words);
    uint64_t nameLen = words[0], vlen = words[1];
    // Summed in 64 bits, because two 32-bit lengths near their maximum would wrap to a small
    // number and pass the test against left.
    uint64_t need = VORQ_XATTR_REC_HDR + nameLen + 1 + vlen;
    if (nameLen == 0 || need > left) return c.fail(EINVAL);
    const char* n = p + VORQ_XATTR_REC_HDR;
    // The name is handed out as a C string, so its first NUL must sit exactly at nameLen.
    if (n[nameLen] != '\0' || memchr(n, '\0', nameLen) != nullptr) return c.fail(EINVAL);
    // The last record may come without its padding: with need and left both 18, the padded 24 is
    // cut to 18 and the size ends at 0.
    size_t step = std::min<size_t>(padded(need), left);
    *name = n;
    *valueLen = static_cast<unsigned int>(vlen);
    *value = n + nameLen + 1;
    *buffer = p + step;
    *bufferSize = static_cast<unsigned int>(left - step);
    return c.ok();
}
