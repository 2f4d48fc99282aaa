// The directory-scan writer: each line whole under the writer's mutex, the
// owed phase line first, the record count raised on every good send.
#include "util/run/dirscanprotowriter.h"

#include <cerrno>
#include <cstring>

#include "classes/basic/runctx.h"
#include "util/scan/agentstate.h"
#include "util/scan/dirscan.h"

DirScanProtoWriter::DirScanProtoWriter()
    : lock("DS.writer"), phaseOwed(false), agent(nullptr), scanner(nullptr), reader(nullptr) {}

DirScanProtoWriter::~DirScanProtoWriter() = default;

void DirScanProtoWriter::adopt(FILE* stream, const char* streamName) {
    wf_stream = stream;
    wf_name = streamName ? streamName : "";
    wf_shared = true;
    setEOR('\n', '\n');
}

int DirScanProtoWriter::clientId() const { return agent ? static_cast<int>(agent->clientId) : -1; }

// The flag is cleared before the send, so a failed phase line is not tried again by the next line.
// Without a stream it stays set.
int DirScanProtoWriter::begin_locked() {
    FILE* f = wf_stream;
    if (!f) return EBADF;
    errno = 0;
    phaseOwed = false;
    // A failure that leaves errno at 0 still has to answer nonzero, hence EIO.
    if (fputs("D:\n", f) == EOF) return errno ? errno : EIO;
    recordsWritten++;
    return 0;
}

int DirScanProtoWriter::put_locked(const char* head, const char* body, size_t length) {
    FILE* f = wf_stream;
    if (!f) return EBADF;
    // Sent under the same hold of the lock as the line that follows, so no other thread's line can
    // come between them.
    if (phaseOwed)
        if (int rc = begin_locked()) return rc;
    errno = 0;
    // With length 0 the body is not touched, so the text-only form may pass null.
    if (fputs(head, f) == EOF || (length && fwrite(body, 1, length, f) != length)) return errno ? errno : EIO;
    // Flushing each line sends it to the peer now and makes a send error show in this call, before
    // the record is counted.
    if (putc(wf_eor, f) == EOF || fflush(f) != 0) return errno ? errno : EIO;
    recordsWritten++;
    return 0;
}

int DirScanProtoWriter::put_locked(const char* text) { return put_locked(text, nullptr, 0); }

// The place comes from the caller, so the lock is taken under the name of the operation that
// sends.
int DirScanProtoWriter::put_line(CodePlace& cp, const char* text) {
    lock.lock(cp, nullptr);
    int rc = put_locked(text);
    lock.unlock(cp, nullptr);
    return rc;
}

int DirScanProtoWriter::write_begin2() {
    static CodePlace cp("dir_write_beg2");
    if (debugx) fprintf(sidbug, "~ dir_write_beg2()%d\n", clientId());
    lock.lock(cp, nullptr);
    int rc = begin_locked();
    // Reached only when begin_locked found a stream, so wf_stream is not null here.
    if (rc == 0 && fflush(wf_stream) != 0) rc = errno ? errno : EIO;
    lock.unlock(cp, nullptr);
    return rc;
}

int DirScanProtoWriter::write_el(unsigned long long inode, unsigned long long generation, const char* name, int seq,
                                 char type) {
    static CodePlace cp("dir_write_el");
    const char* n = name ? name : "";
    size_t len = strlen(n);
    if (debugx)
        fprintf(sidbug, "~ dir_write_el(%llx,%s,%d,%x)%d\n", inode, n, seq, static_cast<unsigned char>(type),
                clientId());
    // The reader refuses a longer name as corrupt: better not to send it.
    if (len > DirScan::maxPath) return 36;
    // The longest head is an "r" line of 62 characters: 11 for seq, 16 each for inode and
    // generation, 2 for the type, 10 for the length, and 7 of letter and punctuation.
    char head[128];
    // Seq 7, inode 0x1f, generation 2 and name "a/b" give "e:7:1f:2:3!", or "r:7:1f:2:1:3!" with
    // type 1. The type is printed as unsigned char, because a negative char would widen past the
    // two hex digits the reader accepts.
    if (type == 0)
        snprintf(head, sizeof head, "e:%d:%llx:%llx:%d!", seq, inode, generation, static_cast<int>(len));
    else
        snprintf(head, sizeof head, "r:%d:%llx:%llx:%x:%d!", seq, inode, generation, static_cast<unsigned char>(type),
                 static_cast<int>(len));
    lock.lock(cp, nullptr);
    int rc = put_locked(head, n, len);
    lock.unlock(cp, nullptr);
    return rc;
}

int DirScanProtoWriter::write_fini() {
    static CodePlace cp("dir_write_fini");
    if (debugx) fprintf(sidbug, "~ dir_write_fini()%d\n", clientId());
    return put_line(cp, "f:");
}

int DirScanProtoWriter::write_rq() {
    static CodePlace cp("dir_write_rq");
    if (debugx) fprintf(sidbug, "~ dir_write_rq()%d\n", clientId());
    return put_line(cp, "g:");
}

int DirScanProtoWriter::write_inf4(int seq, unsigned busy, unsigned queued, unsigned long long received) {
    static CodePlace cp("dir_write_inf");
    if (debugx) fprintf(sidbug, "~ dir_write_inf(%u,%u,%llu,%d)%d\n", busy, queued, received, seq, clientId());
    char line[96];
    snprintf(line, sizeof line, "i:%d:%u:%u:%llu", seq, busy, queued, received);
    return put_line(cp, line);
}

// The queue lock, the agent's lock and the writer's lock are taken one after another, never
// nested, so a slow send holds up neither the queue nor the agent. Without a scanner the load is
// sent as zeros, and without an agent the received count is 0.
int DirScanProtoWriter::write_inf(ThreadThing& self, int seq) {
    static CodePlace cp("DirScanPwrite_inf");
    unsigned busy = 0, queued = 0;
    if (scanner) {
        scanner->queueLock.lock(cp, &self);
        scanner->reported_load(busy, queued);
        scanner->queueLock.unlock(cp, &self);
    }
    unsigned long long received = 0;
    if (agent) {
        agent->lock(cp, &self);
        // Stores the same load that is about to be sent, so the agent's record and the line agree.
        agent->busyReaders = static_cast<Int32>(busy);
        agent->queued = queued;
        received = agent->reportedReceived;
        agent->unlock(cp, &self);
    }
    return write_inf4(seq, busy, queued, received);
}

int DirScanProtoWriter::write_stat(unsigned long dirs, unsigned long files, unsigned long other,
                                   unsigned long errors) {
    static CodePlace cp("dir_write_stat");
    // Widened because unsigned long may be narrower than the %llu conversions below expect.
    auto d = static_cast<unsigned long long>(dirs), f = static_cast<unsigned long long>(files),
         o = static_cast<unsigned long long>(other), e = static_cast<unsigned long long>(errors);
    if (debugx) fprintf(sidbug, "~ dir_write_stat(%llu,%llu,%llu,%llu)%d\n", d, f, o, e, clientId());
    char line[128];
    snprintf(line, sizeof line, "s:%llu:%llu:%llu:%llu", d, f, o, e);
    return put_line(cp, line);
}
