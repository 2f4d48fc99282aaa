// fuzz-libs: dravowalk dravo vorq dmapi
// The image restorer's archive reader: the first byte chooses the piece size, the rest
// is the record stream after the header, walked into a fresh restore target of the
// stand-in. Pieces are exact-size heap buffers, so a read past one is caught.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "platform/libvorq/include/vorq_standin.h"
#include "util/backup/dravo.h"
#include "util/backup/dravorestore.h"

namespace {

const uint8_t* feedData = nullptr;
size_t feedSize = 0, feedAt = 0, feedPiece = 8192;

int pull(uint8_t** buf) {
    size_t left = feedSize - feedAt;
    if (!left) return 0;
    size_t n = left < feedPiece ? left : feedPiece;
    *buf = static_cast<uint8_t*>(malloc(n));
    memcpy(*buf, feedData + feedAt, n);
    feedAt += n;
    return static_cast<int>(n);
}
void release(uint8_t* buf) { free(buf); }

std::string setUp() {
    static std::string dir;
    if (!dir.empty()) return dir;
    char tmpl[] = "/tmp/dravoarchfuzzXXXXXX";
    dir = mkdtemp(tmpl) ? tmpl : "/tmp";
    mkdir((dir + "/sd").c_str(), 0755);
    mkdir((dir + "/sd/fs2").c_str(), 0755);
    mkdir((dir + "/fs2").c_str(), 0755);
    std::ofstream(dir + "/sd/vorq.conf") << "fs fs2\n  mount " << dir << "/fs2\n  restore-target\n";
    setenv("VORQ_STANDIN_DIR", (dir + "/sd").c_str(), 1);
    dravo::stubModulePaths[0] = "/nonexistent/stub1.so";
    dravo::stubModulePaths[1] = "/nonexistent/stub2.so";
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    std::string dir = setUp();
    unlink((dir + "/sd/fs2/restore.store").c_str());
    vorq_standin_reload();
    static const size_t pieces[] = {1, 7, 20, 40, 47, 48, 4096, 8192};
    feedPiece = pieces[data[0] % 8];
    feedData = data + 1;
    feedSize = size - 1;
    feedAt = 0;
    uint8_t header[dravo::kHdrSize] = {};
    memcpy(header, dravo::kHdrMagic, 8);
    dravo::store32(header, dravo::kHdrVersion, 3);
    int savedErr = dup(2), savedOut = dup(1);
    int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    fflush(stdout);
    dup2(devnull, 2);
    dup2(devnull, 1);
    dravo::dravoRestoreImage(pull, release, "fs2", header);
    fflush(stdout);
    dup2(savedErr, 2);
    dup2(savedOut, 1);
    close(savedErr);
    close(savedOut);
    close(devnull);
    return 0;
}
