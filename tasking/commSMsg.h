// Messages to the daemon's System V command queue: the 8-byte message
// header (whose bytes form the queue's message type word) and the begin
// message of a command. The queue id and the daemon incarnation are read from
// the mapped shared segment when a message is sent.
#pragma once

#include "classes/basic/zbasetypes.h"

struct MessageHeader {
    UInt8 majorType;
    UInt8 minorType;
    UInt16 pid;          // low 16 bits of the sender's pid, filled by SendMessage
    UInt32 incarnation;  // the daemon's, filled by SendMessage
};
static_assert(sizeof(MessageHeader) == 8, "the queue's type word");

constexpr UInt8 kBeginCommandMajor = 3;
constexpr int kFsNameField = 256;

// The begin message of a command (272 bytes, host byte order).
struct BeginCommandMsg {
    MessageHeader hdr;
    UInt32 cookie;
    UInt16 cmdPort;
    char fsName[kFsNameField];
    UInt16 pad;
};
static_assert(sizeof(BeginCommandMsg) == 272, "the begin message is 272 bytes");

// The largest message the queue takes: a header and 512 bytes.
constexpr int kMaxQueueMessage = 8 + 512;

// Sends a message to the daemon's queue: 0, 2 when the segment names no
// queue (or is not mapped), else the internal errno value of msgsnd.
Errno SendMessage(MessageHeader* msg, int length);
