// fuzz-libs: wqrun zrt
// The slip receivers of both sides over a peer's bytes: the master's, which
// reads the helper's reports into the slips it sent and answers requests
// with queued slips, and the helper's, which makes slips of registered types
// from the master's slip lines. Each reads line after line until its status
// is set.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

#include "classes/basic/runctx.h"
#include "tasking/lockthing.h"
#include "util/run/vqbsmaster.h"

namespace {

int inputFd(const uint8_t* data, size_t size) {
    int fd = memfd_create("vqbsrecv", 0);
    if (fd < 0) return -1;
    if (size && write(fd, data, size) != static_cast<ssize_t>(size)) {
        close(fd);
        return -1;
    }
    lseek(fd, 0, SEEK_SET);
    return fd;
}

template <class R>
void readAll(R& r) {
    ThreadThing tt("fuzz");
    for (int i = 0; i < 100000 && static_cast<int>(r.pr_status) == 0; i++) {
        int rc = r.read(tt);
        if (rc && rc != 71) break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static VQBSFactoryRegistrar* reg = [] {
        siderr = fopen("/dev/null", "w");
        auto* r = new VQBSFactoryRegistrar();
        VqbsTester::registr(*r);
        return r;
    }();
    int fd = inputFd(data, size);
    if (fd < 0) return 0;
    {
        // The master's side, holding three slips to be asked for.
        VQBSMasterState state(true);
        VQBSMasterRecvr m;
        VQBSProtoWriter w;
        ThreadThing tt("fuzz.m");
        if (m.reopen(fd, "fuzz.m", "r", false) == 0 && w.reopen("/dev/null", "w", false, false) == 0) {
            m.setEOR('\n', '\r');
            w.setEOR('\n', '\r');
            m.pr_writer = &w;
            m.mr_master = &state;
            state.ms_recvrs.push_back(&m);
            VQBSlip slips[3];
            for (VQBSlip& s : slips) state.post_bs(tt, &s);
            readAll(m);
            m.pr_ended = true;
            state.ms_recvrs.clear();
            m.recover(tt);
            state.reset();
        }
    }
    lseek(fd, 0, SEEK_SET);
    {
        // The helper's side: slips only queue, nothing runs them.
        VQBSSlaveRecvr s;
        if (s.reopen(fd, "fuzz.h", "r", false) == 0) {
            s.setEOR('\n', '\r');
            s.sr_registrar = reg;
            readAll(s);
        }
    }
    close(fd);
    return 0;
}
