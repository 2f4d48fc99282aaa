// fuzz-libs: wqengine wqrun vorq zrt
// The WorkFile readers of outside bytes: checkpoint records until the end,
// then the same bytes as length-prefixed strings, padding and a name
// sequence's description.
#include <cstdint>
#include <cstdio>

#include "classes/basic/runctx.h"
#include "util/cand/pathnameseq.h"
#include "util/workfile.h"

namespace {
FILE* view(const uint8_t* data, size_t size) { return fmemopen(const_cast<uint8_t*>(data), size, "r"); }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool once = [] {
        siderr = fopen("/dev/null", "w");
        return true;
    }();
    (void)once;
    if (size == 0) return 0;
    if (FILE* f = view(data, size)) {
        WorkFile w(f, "cp", false);
        unsigned long sum = 0;
        char type;
        long a, b;
        fcString t;
        for (int i = 0; i < 10000 && w.read_cprv(type, a, b, t, sum) == 0 && type != 'V'; i++) {
        }
        fclose(f);
    }
    if (FILE* f = view(data, size)) {
        WorkFile w(f, "str", false);
        fcString t;
        int count = 0;
        for (int i = 0; i < 1000 && w.fread_str(count, t, '\n', 1) == 0; i++) {
        }
        fclose(f);
    }
    if (FILE* f = view(data, size)) {
        WorkFile w(f, "pad", false);
        if (getc(f) == '#') w.skip_pad();
        fclose(f);
    }
    if (FILE* f = view(data, size)) {
        WorkFile w(f, "seq", false);
        PathnameSeq s;
        if (s.read_name(w) == 0 && s.ps_count > 0 && s.ps_count < 100) {
            while (s.next() == 0) {
            }
        }
        fclose(f);
    }
    fcString buf;
    return 0;
}
