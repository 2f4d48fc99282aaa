// fuzz-libs: wqengine wqrun vorq zrt
// A lost helper's checkpoint file as the master verifies and trims it: the
// input is the file PRQ.1.cpA in a private "qz_tmp" directory, verified with
// trimming, so only that directory's files of helper 1 can be cut.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "util/run/runsettings.h"
#include "util/scan/dirscan.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::string dir;
    if (dir.empty()) {
        char tmpl[] = "/tmp/checkpoint_fuzz.XXXXXX";
        if (!mkdtemp(tmpl)) return 0;
        dir = std::string(tmpl) + "/qz_tmp";
        mkdir(dir.c_str(), 0700);
    }
    std::string prefix = dir + "/PRQ.";
    FILE* f = fopen((prefix + "1.cpA").c_str(), "wb");
    if (!f) return 0;
    if (size) fwrite(data, 1, size, f);
    fclose(f);
    long pos = 0, end = 0;
    DirScan::checkpoint_verify_trims(prefix.c_str(), 0, 1, "cpA", &pos, &end, true);
    return 0;
}
