// The writer's two wire forms: the image backup's input messages (16-byte host-order
// header, then the payload) and the frames it sends a stream program (8-byte host-order
// header 0xABCDEF00 | type and the payload size, then the payload).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace dravo {

constexpr size_t kMsgHdr = 16;
enum MsgType : uint32_t {
    kMsgStart = 0x1,
    kMsgIattr = 0x100,
    kMsgIxattr = 0x200,
    kMsgDmattr = 0x300,
    kMsgDirent = 0x400,
    kMsgSym = 0x800,
    kMsgData = 0xC00,
    kMsgEnd = 0xF00,
};

constexpr size_t kFrameHdr = 8;
constexpr uint32_t kFrameMagic = 0xABCDEF00u;
enum FrameType : int {
    kFrameStart = 1,
    kFrameData = 2,
    kFrameEnd = 3,
    kFrameStartIdx = 4,
    kFrameInfoIdx = 5,
    kFrameDataIdx = 6,
    kFrameEndIdx = 7,
};

// START_MESSAGE_TYPE payload.
constexpr size_t kStartObject = 0;
constexpr size_t kStartFs = 256;
constexpr size_t kStartFileset = 512;
constexpr size_t kStartTime = 768;
constexpr size_t kStartNode = 776;
constexpr size_t kStartPayload = 1032;
// START_IDX_MESSAGE_TYPE payload: the index file name (256) and the value 488.
constexpr size_t kStartIdxPayload = 260;

inline void frameHeader(uint8_t* h, int type, uint32_t size) {
    uint32_t word = kFrameMagic | static_cast<uint32_t>(type & 0xff);
    memcpy(h, &word, 4);
    memcpy(h + 4, &size, 4);
}

}  // namespace dravo
