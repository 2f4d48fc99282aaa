// fuzz-libs: wqengine wqrun vorq zrt
// The simple list readers: the first byte picks inode-name, -i inode, spill
// or plain path list; the rest is the list.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

#include "classes/basic/runctx.h"
#include "util/cand/simplelist.h"
#include "util/run/runsettings.h"

// Puts the input after its first byte into a fresh temporary file, has the chosen reader open it
// by path and pull entries until one call fails, then removes the file.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The initialiser runs on the first input only, so /dev/null is opened once per process.
    static bool once = [] {
        build_escape_specs(nullptr, nullptr, nullptr);
        siderr = fopen("/dev/null", "w");
        return true;
    }();
    (void)once;
    if (size < 1) return 0;
    // A writable array, because mkstemp replaces the X's in place.
    char path[] = "/tmp/simplelist-fuzz.XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) return 0;
    // A one-byte input writes 0 bytes and passes, giving an empty list.
    if (write(fd, data + 1, size - 1) != static_cast<ssize_t>(size - 1)) {
        close(fd);
        unlink(path);
        return 0;
    }
    close(fd);
    {
        SimpFileListReader* r;
        // For example, '1' is 49, and 49 % 4 = 1.
        switch (data[0] % 4) {
        case 0: r = new SimpFileListReader(path, escbadsubSort, false, false); break;
        case 1: r = new OneFileListReader(path, escbadsubNone, false, false); break;
        case 2: r = new QueueSpillFileReader(path, false, false); break;
        default: r = new TrivFileListReader(path, escbadsubList, false, false); break;
        }
        unsigned long long ino, gen;
        fcString name, dir;
        unsigned short type;
        // The cap bounds the work per input.
        for (int i = 0; i < 10000 && r->readNext(ino, gen, &name, &dir, &type) == 0; i++) {
        }
        delete r;
    }
    unlink(path);
    return 0;
}
