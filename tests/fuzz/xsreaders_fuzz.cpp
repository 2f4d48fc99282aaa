// fuzz-libs: wqengine wqrun vorq zrt
// What a helper and the master read from each other's pipes and
// connections outside the framed protocols: the helper's command reader
// (XsCommandReader::readNext) taking the master's inode names bunch by
// bunch as the master's list server does (IscanMulti::take_bunch), and the
// launch line's status a background shell writes (readLineStatus). The
// input goes through a pipe, written whole and closed before it is read.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "classes/basic/runcodes.h"
#include "classes/basic/runctx.h"
#include "util/run/runsettings.h"
#include "util/run/xsclient.h"
#include "util/run/xslaunch.h"
#include "util/scan/iscanmulti.h"
#include "tests/fuzz/fuzzinput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A pipe holds 64 KB: the writer never waits for a reader.
    if (size > 32768) return 0;
    static bool quiet = [] {
        siderr = fopen("/dev/null", "w");
        return true;
    }();
    (void)quiet;

    int fd = fuzzinput::pipeHolding(data, size);
    if (fd < 0) return 0;
    int status = readLineStatus(fd);
    if (status < -1 || status > 255) __builtin_trap();
    close(fd);

    fd = fuzzinput::pipeHolding(data, size);
    if (fd < 0) return 0;
    {
        XsCommandReader reader(fd, "master");
        iscanChunk = 16;
        iscanIPB = 8;
        chunkXXIPB = size % 2 == 1;
        unsigned long long chunk = 0, mask = 0, most = 0;
        IscanMulti::bunch_shape(chunk, mask, most);
        std::vector<fcString> slots(most);
        for (int round = 0; round < 4096; round++) {
            int readRc = 0;
            unsigned n = IscanMulti::take_bunch(reader, slots, chunk, mask, most, '\n', readRc);
            if (n > most) __builtin_trap();
            if (n == 0) break;
        }
    }
    close(fd);
    runcodes_reset_for_test();
    return 0;
}
