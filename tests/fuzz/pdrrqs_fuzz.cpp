// fuzz-libs: wqengine wqrun vorq zrt
// The master's request reader of one helper in the execution phase
// (XService::servPDRrqs2): the input is what the helper sends, bunch
// requests "r:KIND:OK:ERRORS:SKIPPED:SLOT" with their counts and
// acknowledgements, read through a pipe written whole and closed before,
// against a bunch checkout with nothing checked out. The loop ends at the
// helper's final request, a broken line or the end of input.
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "classes/basic/runcodes.h"
#include "classes/basic/runctx.h"
#include "util/cand/pdrbrx.h"
#include "util/cand/pdrstream.h"
#include "util/run/pdrrqs.h"
#include "util/run/xservice.h"
#include "util/workfile.h"
#include "tests/fuzz/fuzzinput.h"

namespace {

// A candidate source without records.
class NoRecords : public GXRGenerator {
public:
    NoRecords() : CondyThing(true) {}
    int read(GXR&) override { return 42; }
    int getPos(long& p) override {
        p = 0;
        return 0;
    }
    int setPos(long) override { return 0; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A pipe holds 64 KB: the writer never waits for a reader.
    if (size > 32768) return 0;
    static XService* service = [] {
        FILE* devnull = fopen("/dev/null", "w");
        siderr = devnull;
        sidout = devnull;
        sidbug = devnull;
        return new XService();
    }();
    int fd = fuzzinput::pipeHolding(data, size);
    if (fd < 0) return 0;
    {
        NoRecords source;
        PDRReaderBRX brx(source, true);
        WorkFile reader;
        reader.reopen(fd, "node0:4000", "r", false);
        ThreadThing server("serv", 0);
        XService::PdrRqs queue(*service, reader, server, brx);
        service->servPDRrqs2(queue);
    }
    close(fd);
    runcodes_reset_for_test();
    return 0;
}
