// The daemon message sender. The queue takes the message less its first 8
// bytes, which it reads as the message type; EINTR is retried.
#include "tasking/commSMsg.h"

#include <errno.h>
#include <string.h>
#include <sys/msg.h>
#include <unistd.h>

#include "classes/basic/vorqerrno.h"
#include "classes/basic/zassert.h"
#include "tasking/mastslav.h"

namespace {
template <typename T>
T segField(size_t off) {
    T v;
    memcpy(&v, SharedSegmentBase + off, sizeof v);
    return v;
}
}  // namespace

Errno SendMessage(MessageHeader* msg, int length) {
    ZASSERT_ALWAYS(length <= kMaxQueueMessage && length >= int(sizeof(MessageHeader)));
    if (!SharedSegmentBase) return 2;
    Int32 queue = segField<Int32>(ShSeg::kMsgQueueOff);
    if (queue == -1) return 2;
    msg->pid = UInt16(getpid() & 0xFFFF);
    msg->incarnation = segField<UInt32>(ShSeg::kIncarnationOff);
    Errno rc = 0;
    for (;;) {
        if (msgsnd(queue, msg, size_t(length - 8), 0) == 0) break;
        if (errno == EINTR) continue;
        if (errno != 0) rc = VORQErrnoFull(errno);
        break;
    }
    sleep(0);
    return rc;
}
