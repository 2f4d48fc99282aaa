// fuzz-libs: wqrun zrt
// The work service's line decoders over peer bytes: the parameter and policy
// lines and bunch headers read from a stream of exactly the input, the
// greeting, readiness, command, message, diagnostic and request lines over
// the input as one line, and the address a challenge claims.
#include <cstdint>
#include <cstdio>

#include "classes/basic/runctx.h"
#include "tests/fuzz/fuzzinput.h"
#include "util/run/authproto.h"
#include "util/run/xsproto.h"

namespace {

FILE* view(char* data, size_t size) { return fmemopen(data, size, "r"); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool once = [] {
        siderr = fopen("/dev/null", "w");
        return true;
    }();
    (void)once;
    if (size == 0) return 0;
    std::unique_ptr<char[]> block = fuzzinput::copy(data, size, false);

    if (FILE* f = view(block.get(), size)) {
        XsParams p;
        xsReadParams(f, p);
        fclose(f);
    }
    if (FILE* f = view(block.get(), size)) {
        UInt64 when;
        fcString text;
        xsReadPolicy(f, when, text);
        fclose(f);
    }
    if (FILE* f = view(block.get(), size)) {
        int slot;
        for (int i = 0; i < 1000 && xsReadBunchHeader(f, '\n', '\r', slot) == 0; i++) {
            int c;
            while ((c = getc(f)) != EOF && c != '\n') {
            }
        }
        fclose(f);
    }

    const char* line = block.get();
    int n = 0;
    xsParseGreeting(line, size, n);
    xsParseReady(line, size, n);
    XsCommand cmd;
    xsParseCommand(line, size, cmd);
    xsClassifyMessage(line, size, n);
    fcString flags;
    xsParseDiag(line, size, flags, n);
    XsRequest r;
    xsParseRequest(line, size, r);

    fcString challenge(line, int(size)), identity;
    authExtractIdentity(challenge, identity);
    return 0;
}
