// Control requests for vorq_fcntl and vorq_restripe_file, built the way the engine
// builds them: the set-attribute part as the attribute service sends it (the name with
// its NUL, lengths padded to 8), the 48-byte probes, and the change hints in the order
// compression, replication, pool, restripe. Shared by the probe and the unit tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/libvorq/include/vorq.h"

namespace fcntlreq {

inline uint32_t roundUp8(uint32_t n) { return (n + 7u) & ~7u; }

// A request under construction: 32-bit words in host order.
class Builder {
public:
    Builder() : b_(sizeof(vorq_fcntl_header_t), 0) {}
    size_t addPart(int32_t type, size_t len) {
        size_t off = b_.size();
        b_.resize(off + len, 0);
        put(off, static_cast<int32_t>(len));
        put(off + 4, type);
        parts_.push_back(off);
        return off;
    }
    void put(size_t off, int32_t v) { memcpy(b_.data() + off, &v, sizeof v); }
    int32_t get(size_t off) const {
        int32_t v;
        memcpy(&v, b_.data() + off, sizeof v);
        return v;
    }
    void bytes(size_t off, const void* p, size_t n) { memcpy(b_.data() + off, p, n); }
    // Header words; the total is the real length unless given. A header that claims more
    // than was built is backed by zeros, never by nothing.
    void finish(int64_t total = -1, int32_t version = VORQ_FCNTL_VERSION) {
        if (total > static_cast<int64_t>(b_.size()) && total <= (1 << 20))
            b_.insert(b_.end(), static_cast<size_t>(total) - b_.size(), char(0));
        put(0, total >= 0 ? static_cast<int32_t>(total) : static_cast<int32_t>(b_.size()));
        put(4, version);
    }
    char* data() { return b_.data(); }
    size_t size() const { return b_.size(); }
    int32_t errorOffset() const { return get(offsetof(vorq_fcntl_header_t, errorOffset)); }
    const std::vector<size_t>& parts() const { return parts_; }

private:
    std::vector<char> b_;
    std::vector<size_t> parts_;
};

// Where a part's reason words lie, 0 for a part without them.
inline size_t reasonOffset(int32_t type) {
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

// A 6002 part; a null value removes the attribute.
inline size_t addSetXattr(Builder& b, const std::string& name, const std::string* value, bool createOk) {
    uint32_t nameLen = static_cast<uint32_t>(name.size() + 1);
    int32_t valueLen = value ? static_cast<int32_t>(value->size()) : -1;
    size_t len = sizeof(vorq_fcntl_setxattr_t) + roundUp8(nameLen) + roundUp8(static_cast<uint32_t>(valueLen));
    size_t p = b.addPart(VORQ_PT_SET_XATTR, len);
    b.put(p + offsetof(vorq_fcntl_setxattr_t, nameLen), static_cast<int32_t>(nameLen));
    b.put(p + offsetof(vorq_fcntl_setxattr_t, valueLen), valueLen);
    b.put(p + offsetof(vorq_fcntl_setxattr_t, flags), createOk ? VORQ_SETXATTR_CREATE_OR_REPLACE : 0);
    b.bytes(p + sizeof(vorq_fcntl_setxattr_t), name.c_str(), nameLen);
    if (valueLen > 0) b.bytes(p + sizeof(vorq_fcntl_setxattr_t) + roundUp8(nameLen), value->data(), value->size());
    return p;
}

inline size_t addProbe(Builder& b, int32_t type) { return b.addPart(type, sizeof(vorq_fcntl_probe_t)); }

inline size_t addCompress(Builder& b, bool compress) {
    return b.addPart(compress ? VORQ_PT_COMPRESS : VORQ_PT_UNCOMPRESS, sizeof(vorq_fcntl_compress_t));
}

// Metadata count and maximum, data count and maximum; 0 leaves one unchanged.
inline size_t addRepl(Builder& b, int32_t meta, int32_t maxMeta, int32_t data, int32_t maxData) {
    size_t p = b.addPart(VORQ_PT_CHANGE_REPL, sizeof(vorq_fcntl_repl_t));
    b.put(p + offsetof(vorq_fcntl_repl_t, metadataReplicas), meta);
    b.put(p + offsetof(vorq_fcntl_repl_t, maxMetadataReplicas), maxMeta);
    b.put(p + offsetof(vorq_fcntl_repl_t, dataReplicas), data);
    b.put(p + offsetof(vorq_fcntl_repl_t, maxDataReplicas), maxData);
    return p;
}

inline size_t addPool(Builder& b, const std::string& pool) {
    size_t len = sizeof(vorq_fcntl_pool_t) + roundUp8(static_cast<uint32_t>(pool.size() + 1));
    size_t p = b.addPart(VORQ_PT_CHANGE_POOL, len);
    b.bytes(p + sizeof(vorq_fcntl_pool_t), pool.c_str(), pool.size() + 1);
    return p;
}

// The restripe hint; options -1: the bits of the hints present.
inline size_t addRestripe(Builder& b, int32_t options = -1) {
    int32_t o = 0;
    for (size_t off : b.parts()) {
        int32_t t = b.get(off + 4);
        if (t == VORQ_PT_CHANGE_REPL) o |= VORQ_RESTRIPE_REPL;
        if (t == VORQ_PT_CHANGE_POOL) o |= VORQ_RESTRIPE_POOL;
        if (t == VORQ_PT_COMPRESS || t == VORQ_PT_UNCOMPRESS) o |= VORQ_RESTRIPE_COMPRESS;
    }
    size_t p = b.addPart(VORQ_PT_RESTRIPE, sizeof(vorq_fcntl_restripe_t));
    b.put(p + offsetof(vorq_fcntl_restripe_t, options), options >= 0 ? options : o);
    return p;
}

}  // namespace fcntlreq
