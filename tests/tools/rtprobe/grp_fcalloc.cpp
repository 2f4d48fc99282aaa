// rtprobe group fcalloc-fail: forces an allocation failure through the
// allocator's malloc seam. The fatal form goes through a real fcString
// growth, so the report names that class's fixed place and its block size.
#include <cstdio>
#include <cstring>

#include "pc/fc/fcalloc.h"
#include "pc/fc/fcstring.h"
#include "tests/tools/rtprobe/probe.h"

namespace {

void* failingMalloc(size_t) { return nullptr; }

int run(int argc, char** argv) {
    bool retNull = argc > 1 && strcmp(argv[1], "retnull") == 0;
    int first = retNull ? 2 : 1;
    if (argc > first + 1) return rtprobe::usage("fcalloc-fail");
    int64_t size = 100;
    if (argc == first + 1 &&
        (!rtprobe::parseInt64(argv[first], &size) || size < 0 || size > 1000000000))
        return rtprobe::usageError("fcalloc-fail", "SIZE must be a number 0..1000000000");

    fcAllocSetMalloc(failingMalloc);
    if (retNull) {
        void* p = fcAlloc("rtprobe", __LINE__, unsigned(size), fcAllocRetNull);
        printf("result=%s\n", p ? "memory" : "null");
        return p ? 1 : 0;
    }
    fflush(stdout);
    fcString s;
    s.setCapacity(int(size), fcString::keep);  // a block of SIZE + 9 bytes; never returns
    printf("result=returned\n");
    return 1;
}

}  // namespace

RTPROBE_GROUP(fcallocfail, "fcalloc-fail",
              "fcalloc-fail [SIZE]          fcString capacity SIZE (default 100) with malloc failing: message 52/68, then the stop at pc/fc/fcalloc line 77 (SIGABRT)\n"
              "fcalloc-fail retnull [SIZE]  fcAlloc in fail mode 1 with malloc failing: result=null",
              run);
