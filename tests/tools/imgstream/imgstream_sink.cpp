// imgstream-sink: a stream program for the archive writer's stream mode. The writer starts
// it by its path alone, so its set-up comes from the environment:
//   IMGSINK_ARCHIVE  file for the DATA_MESSAGE_TYPE payloads (the archive object)
//   IMGSINK_INDEX    file for the index header and set-record payloads
//   IMGSINK_LOG      one line per frame: its type name and payload size
//   IMGSINK_EXIT     exit status to end with once the input ends (default 0)
//   IMGSINK_SIGNAL   signal to end with instead
// A frame with a bad magic, an unknown type or a wrong payload size is logged and ends
// the sink with status 2.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "util/backup/dravo.h"
#include "util/backup/dravostream.h"

using namespace dravo;

namespace {

const char* kNames[] = {"?", "START", "DATA", "END", "START_IDX", "BACKUP_INFO_IDX", "DATA_IDX", "END_IDX"};
// Fixed payload sizes; -1 for any size (data).
const long kSizes[] = {0, static_cast<long>(kStartPayload), -1, 0, static_cast<long>(kStartIdxPayload),
                       static_cast<long>(kHdrSize), static_cast<long>(kSetSize), 0};

int openOut(const char* var) {
    const char* p = getenv(var);
    if (!p || !*p) return -1;
    int fd = open(p, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        fprintf(stderr, "imgstream-sink: cannot open %s: %s\n", p, strerror(errno));
        exit(2);
    }
    return fd;
}

}  // namespace

int main() {
    int arch = openOut("IMGSINK_ARCHIVE");
    int idx = openOut("IMGSINK_INDEX");
    int log = openOut("IMGSINK_LOG");
    FILE* logf = log >= 0 ? fdopen(log, "w") : nullptr;
    std::vector<uint8_t> payload;
    int status = 0;
    for (;;) {
        uint8_t h[kFrameHdr];
        long got = readFull(0, h, sizeof h);
        if (got == 0) break;
        if (got != static_cast<long>(sizeof h)) {
            if (logf) fprintf(logf, "truncated frame header\n");
            status = 2;
            break;
        }
        uint32_t word = static_cast<uint32_t>(loadHost(h, 0, 4));
        uint32_t size = static_cast<uint32_t>(loadHost(h, 4, 4));
        int type = static_cast<int>(word & 0xff);
        if ((word & 0xffffff00u) != kFrameMagic || type < 1 || type > 7 ||
            (kSizes[type] >= 0 && size != kSizes[type]) || size > kMaxRecord) {
            if (logf) fprintf(logf, "bad frame 0x%08x size %u\n", word, size);
            status = 2;
            break;
        }
        payload.resize(size);
        if (size && readFull(0, payload.data(), size) != static_cast<long>(size)) {
            if (logf) fprintf(logf, "truncated %s payload\n", kNames[type]);
            status = 2;
            break;
        }
        if (logf) fprintf(logf, "%s %u\n", kNames[type], size);
        if (type == kFrameData && arch >= 0) writeFull(arch, payload.data(), size);
        if ((type == kFrameInfoIdx || type == kFrameDataIdx) && idx >= 0) writeFull(idx, payload.data(), size);
    }
    if (logf) fclose(logf);
    if (arch >= 0) close(arch);
    if (idx >= 0) close(idx);
    if (status) return status;
    if (const char* s = getenv("IMGSINK_SIGNAL")) {
        int sig = atoi(s);
        signal(sig, SIG_DFL);
        raise(sig);
    }
    const char* e = getenv("IMGSINK_EXIT");
    return e ? atoi(e) : 0;
}
