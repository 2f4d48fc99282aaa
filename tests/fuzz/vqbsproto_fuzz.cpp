// fuzz-libs: wqrun zrt
// The slip lines a peer sends on a command connection, read line after line
// until the reader sets its status, with receivers that read what follows
// each line's head as the real sides do.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

#include "classes/basic/runctx.h"
#include "tasking/lockthing.h"
#include "util/run/vqbsproto.h"

namespace {

class Sink : public VQBSProtoReader {
public:
    int recv_buck(ThreadThing&, unsigned long, fcString&) override {
        fcString parms;
        int count = 0;
        if (int rc = fread_str(count, parms, '\0', 6831)) return rc;
        return readEOR(6893, -2);
    }
    int recv_rqrpt(ThreadThing&, unsigned long, int) override {
        fcString result;
        int count = 0;
        if (int rc = fread_str(count, result, '\0', 6832)) return rc;
        return readEOR(6892, -2);
    }
    int recv_fini(ThreadThing&) override { return 0; }
    int recv_stat(ThreadThing&, unsigned long, unsigned long) override { return readEOR(6829, -2); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool once = [] {
        siderr = fopen("/dev/null", "w");
        return true;
    }();
    (void)once;
    int fd = memfd_create("vqbsproto", 0);
    if (fd < 0) return 0;
    if (size && write(fd, data, size) != static_cast<ssize_t>(size)) {
        close(fd);
        return 0;
    }
    lseek(fd, 0, SEEK_SET);
    {
        Sink s;
        if (s.reopen(fd, "fuzz", "r", false) == 0) {
            s.setEOR('\n', '\r');
            ThreadThing tt("fuzz");
            for (int i = 0; i < 100000 && static_cast<int>(s.pr_status) == 0; i++) {
                int rc = s.read(tt);
                if (rc && rc != 71) break;  // a receiver's error ends the phase there
            }
        }
    }
    close(fd);
    return 0;
}
