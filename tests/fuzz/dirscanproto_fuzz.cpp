// fuzz-libs: wqengine wqrun vorq zrt
// The directory-scan lines a peer sends on a command connection, read line
// after line until the reader sets its status: once by the master's
// receiver and once by the helper's, each over a scan and an agent of its
// own, their answers going to /dev/null.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

#include "classes/basic/runctx.h"
#include "tasking/lockthing.h"
#include "util/run/dirscanprotoreader.h"
#include "util/run/dirscanprotowriter.h"
#include "util/scan/agentstate.h"
#include "util/scan/dirscan.h"

namespace {

template <class Recvr>
void readAll(int fd, FILE* answers) {
    lseek(fd, 0, SEEK_SET);
    DirScan scan;
    AgentState agent(1, 2, 12, 6, 2);
    Recvr r;
    DirScanProtoWriter w;
    w.adopt(answers, "answers");
    agent.init(&scan, &r, &w);
    if (r.reopen(fd, "fuzz", "r", false) != 0) return;
    r.setEOR('\n', '\r');
    ThreadThing tt("fuzz");
    for (int i = 0; i < 100000 && r.status() == 0; i++) r.read(tt);
    // The queues' elements belong to whoever queued them: here, the input.
    while (QueueElement* e = scan.work.removeFirst()) delete e;
    while (QueueElement* e = agent.agentQueue.removeFirst()) delete e;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FILE* sink = [] {
        siderr = fopen("/dev/null", "w");
        return fopen("/dev/null", "w");
    }();
    int fd = memfd_create("dirscanproto", 0);
    if (fd < 0) return 0;
    if (size && write(fd, data, size) != static_cast<ssize_t>(size)) {
        close(fd);
        return 0;
    }
    readAll<DirScanMasterRecvr>(fd, sink);
    readAll<DirScanSlaveRecvr>(fd, sink);
    close(fd);
    return 0;
}
