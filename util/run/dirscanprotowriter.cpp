// The directory-scan protocol writer's line output.
#include "util/run/dirscanprotowriter.h"

#include <cerrno>

DirScanProtoWriter::DirScanProtoWriter()
    : lock("DS.writer"), lineCount(0), out(nullptr), eorChar('\n'), phaseOwed(false), agent(nullptr),
      scanner(nullptr), reader(nullptr) {}

DirScanProtoWriter::~DirScanProtoWriter() = default;

int DirScanProtoWriter::put_locked(const char* text) {
    if (!out) return EBADF;
    errno = 0;
    if (phaseOwed) {
        if (fprintf(out, "D:%c", eorChar) < 0) return errno ? errno : EIO;
        phaseOwed = false;
        lineCount++;
    }
    if (fprintf(out, "%s%c", text, eorChar) < 0 || fflush(out) != 0) return errno ? errno : EIO;
    lineCount++;
    return 0;
}

int DirScanProtoWriter::write_stat(unsigned long dirs, unsigned long files, unsigned long other,
                                   unsigned long errors) {
    static CodePlace cp("write_stat");
    char line[128];
    snprintf(line, sizeof line, "s:%llu:%llu:%llu:%llu", static_cast<unsigned long long>(dirs),
             static_cast<unsigned long long>(files), static_cast<unsigned long long>(other),
             static_cast<unsigned long long>(errors));
    lock.lock(cp, nullptr);
    int rc = put_locked(line);
    lock.unlock(cp, nullptr);
    return rc;
}

int DirScanProtoWriter::write_fini() {
    static CodePlace cp("write_fini");
    lock.lock(cp, nullptr);
    int rc = put_locked("f:");
    lock.unlock(cp, nullptr);
    return rc;
}
