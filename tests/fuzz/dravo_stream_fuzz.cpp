// fuzz-libs: dravo
// The archive writer's input: the framed message stream of an image backup run, fed on
// standard input to a file-mode run into a scratch directory.
#define DRAVOFF_NO_MAIN
#include "util/backup/dravoFlatFile.cpp"

#include <sys/mman.h>

#include <string>

namespace {
std::string scratch() {
    static std::string dir;
    if (dir.empty()) {
        char tmpl[] = "/tmp/dravostreamfuzzXXXXXX";
        dir = mkdtemp(tmpl) ? tmpl : "/tmp";
    }
    return dir;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string dir = scratch();
    std::string obj = dir + "/fs1_0001", idx = dir + "/fs1.idx";
    unlink(obj.c_str());
    unlink(idx.c_str());
    int in = memfd_create("stream", MFD_CLOEXEC);
    if (in < 0) return 0;
    if (size && writeFull(in, data, size) != 0) {
        close(in);
        return 0;
    }
    lseek(in, 0, SEEK_SET);
    int savedIn = dup(0), savedErr = dup(2);
    int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    dup2(in, 0);
    dup2(devnull, 2);
    char a0[] = "wqdrvff", a1[] = "file", a2[] = "none", a4[] = "fs1", a5[] = "root", a6[] = "0";
    std::vector<char> a3(obj.begin(), obj.end());
    a3.push_back('\0');
    char* argv[] = {a0, a1, a2, a3.data(), a4, a5, a6, nullptr};
    dravoWriterRun(7, argv);
    dup2(savedIn, 0);
    dup2(savedErr, 2);
    close(savedIn);
    close(savedErr);
    close(devnull);
    close(in);
    return 0;
}
