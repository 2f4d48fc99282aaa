// Families "stat" and "statfs": vorq_stat and vorq_statfs64 of a path.
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>

#include <cstdio>

#include "tests/tools/vorqprobe/vorqprobe.h"

namespace {

// Calls the library's stat or statfs on one path and prints the filled structure as key=value
// lines. The family name arrives as argv[0], so a valid call has argc 2, and another count ends in
// the usage with status 2. A nonzero code goes to callFailed before anything is printed here,
// because callFailed reads errno and must find it as the call left it. The dispatcher reaches both
// runners through the registrations at the end.
int runStat(int argc, char** argv) {
    using namespace vorqprobe;
    if (argc != 2) return usage("stat");
    struct stat st {};
    int rc = vorq_stat(argv[1], &st);
    if (rc != 0) return callFailed(rc);
    printf("dev=%u:%u\n", major(st.st_dev), minor(st.st_dev));
    kv("ino", static_cast<unsigned long long>(st.st_ino));
    // The file-type bits are kept in the octal number, so a regular file with permissions 644
    // prints mode=0100644.
    printf("mode=0%o\n", static_cast<unsigned>(st.st_mode));
    kv("nlink", static_cast<unsigned long long>(st.st_nlink));
    kv("size", static_cast<unsigned long long>(st.st_size));
    kv("uid", static_cast<unsigned long long>(st.st_uid));
    kv("gid", static_cast<unsigned long long>(st.st_gid));
    return 0;
}

int runStatfs(int argc, char** argv) {
    using namespace vorqprobe;
    if (argc != 2) return usage("statfs");
    struct statfs64 sf {};
    int rc = vorq_statfs64(argv[1], &sf);
    if (rc != 0) return callFailed(rc);
    kvHex("type", static_cast<unsigned long long>(sf.f_type));
    kv("bsize", static_cast<unsigned long long>(sf.f_bsize));
    kv("blocks", static_cast<unsigned long long>(sf.f_blocks));
    kv("bfree", static_cast<unsigned long long>(sf.f_bfree));
    kv("bavail", static_cast<unsigned long long>(sf.f_bavail));
    kv("files", static_cast<unsigned long long>(sf.f_files));
    kv("ffree", static_cast<unsigned long long>(sf.f_ffree));
    return 0;
}

}  // namespace

VORQPROBE_FAMILY(stat, "stat", "stat PATH", runStat);
VORQPROBE_FAMILY(statfs, "statfs", "statfs PATH", runStatfs);
