// fuzz-libs: xam pcpolicy pcsql zrt vorq vorqpath
// External-table text (the -k source): sections, column lines and rows of
// any length loaded into the process's tables, then one lookup through the
// service and one through a lookup object. The input is loaded as an exact
// heap copy, so an over-read shows.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "util/xam/ixam.h"
#include "util/xam/xtable.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::unique_ptr<char[]> text(new char[size ? size : 1]);
    if (size) std::memcpy(text.get(), data, size);
    xtable_load_text(text.get(), size);
    static iXAM xam("fs1");
    fcString out;
    xam.xtable(out, "T", 1, "A", 1, "x", 1);
    std::unique_ptr<sqlXattrMap::XtableCurry> curry(xam.makeXtableCurry("", 0, "B", 1));
    (*curry)(out, "k", 1);
    return 0;
}
