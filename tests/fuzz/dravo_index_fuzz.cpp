// fuzz-libs: dravo
// The index lister's input: an index object (header check, then set records), read from
// a memory file.
#define DRAVOINDEX_NO_MAIN
#include "util/backup/dravoIndex.cpp"

#include <sys/mman.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    int fd = memfd_create("index", MFD_CLOEXEC);
    if (fd < 0) return 0;
    if (size && writeFull(fd, data, size) != 0) {
        close(fd);
        return 0;
    }
    lseek(fd, 0, SEEK_SET);
    int savedOut = dup(1), savedErr = dup(2);
    int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    fflush(stdout);
    dup2(devnull, 1);
    dup2(devnull, 2);
    debugg = size > 0 && (data[0] & 1);
    dravoListIndexFd(fd, "wqdrvindex", "fuzz.idx");
    fflush(stdout);
    dup2(savedOut, 1);
    dup2(savedErr, 2);
    close(savedOut);
    close(savedErr);
    close(devnull);
    close(fd);
    return 0;
}
