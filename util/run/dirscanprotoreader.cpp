// The directory-scan reader: one line per read, checked field by field from
// the connection's stream. Numbers are read digit by digit and never
// overflow; a name is read by its length, so it may hold any byte.
#include "util/run/dirscanprotoreader.h"

#include <cerrno>

#include "classes/basic/runctx.h"
#include "tasking/lockthing_util.h"
#include "util/run/numfield.h"
#include "util/run/xsproto.h"
#include "util/scan/agentstate.h"

namespace {

// A signed 32-bit decimal field.
bool readInt(FILE* f, char terminator, int& value) {
    unsigned long long m = 0;
    bool minus = false;
    // The magnitude comes without its sign, so the limit is one above the largest int to let
    // -2147483648 through; the next line refuses 2147483648 without a minus.
    if (!readNumField(f, 10, true, 2147483648ull, terminator, m, minus)) return false;
    if (!minus && m > 2147483647ull) return false;
    // Negated in 64 bits, because 2147483648 does not fit an int before its sign is applied.
    value = minus ? static_cast<int>(-static_cast<long long>(m)) : static_cast<int>(m);
    return true;
}

bool readUnsigned(FILE* f, int base, unsigned long long max, char terminator, unsigned long long& value) {
    bool minus = false;
    return readNumField(f, base, false, max, terminator, value, minus);
}

// The one expected byte; another is pushed back.
bool readByte(FILE* f, char want) {
    int c = getc(f);
    // getc answers 0 to 255, so a char that may be negative is compared as unsigned.
    if (c == static_cast<unsigned char>(want)) return true;
    if (c != EOF) ungetc(c, f);
    return false;
}

}  // namespace

DirScanProtoReader::DirScanProtoReader()
    : agent(nullptr), scanner(nullptr), writer(nullptr), thread(), name{}, statusLock("DS.reader"), rd_status(0) {}

DirScanProtoReader::~DirScanProtoReader() = default;

void DirScanProtoReader::adopt(FILE* stream, const char* streamName) {
    wf_stream = stream;
    wf_name = streamName ? streamName : "";
    wf_shared = true;
    setEOR('\n', '\n');
}

int DirScanProtoReader::clientId() const { return agent ? static_cast<int>(agent->clientId) : -1; }

int DirScanProtoReader::status() {
    static CodePlace cp("DirScanProtoReader.status");
    statusLock.lock(cp, nullptr);
    int s = rd_status;
    statusLock.unlock(cp, nullptr);
    return s;
}

// Hands back the code it stores, so a caller records and returns an error in one step. It replaces
// whatever status stood before, and a nonzero code ends read_loop.
int DirScanProtoReader::failed(int rc) {
    static CodePlace cp("DirScanProtoReader.failed");
    statusLock.lock(cp, nullptr);
    rd_status = rc;
    statusLock.unlock(cp, nullptr);
    return rc;
}

int DirScanProtoReader::read_el(ThreadThing& self, bool typed) {
    FILE* f = wf_stream;
    int seq = 0, length = 0;
    unsigned long long inode = 0, generation = 0, type = 0;
    // The checks run in field order, each taking its own terminator. Of "e:7:1f:2:3!abc" the
    // letter is already gone; they yield seq 7, inode 0x1f and generation 2, and leave "3!abc" for
    // the length.
    if (!readByte(f, ':') || !readInt(f, ':', seq) || !readUnsigned(f, 16, ~0ull, ':', inode) ||
        !readUnsigned(f, 16, ~0ull, ':', generation) || (typed && !readUnsigned(f, 16, 0xff, ':', type)))
        return failed(corruption(5111));
    // The length: a field of its own; out of range is the name's fault.
    unsigned long long m = 0;
    bool minus = false;
    if (!readNumField(f, 10, true, ~0ull, '!', m, minus)) return failed(corruption(5111));
    // Must come before the fread: name has maxName + 1 bytes, so a length of 4096 still leaves
    // index 4096 for the closing zero.
    if (minus || m > static_cast<unsigned long long>(maxName)) return failed(corruption(5113));
    length = static_cast<int>(m);
    if (length > 0 && fread(name, 1, static_cast<size_t>(length), f) != static_cast<size_t>(length))
        return failed(corruption(5113));
    // The buffer is reused from line to line; without this the tail of a longer earlier name would
    // show.
    name[length] = '\0';
    if (int rc = readEOR(5119, -2)) return failed(rc);
    // The receiver gets a pointer into the member buffer, which the next such line overwrites. The
    // type is still 0 for an "e" line.
    return recv_el(self, inode, generation, name, seq, static_cast<char>(type));
}

int DirScanProtoReader::read(ThreadThing& self) {
    static CodePlace cp("dirScanProtoReader");
    FILE* f = wf_stream;
    if (!f) return failed(EBADF);
    lockrec::put(self.waitingPlace, &cp);
    lockrec::put(self.state, "fgetc");
    errno = 0;
    int c = getc(f);
    lockrec::put(self.state, static_cast<const char*>(nullptr));
    lockrec::put(self.waitingPlace, static_cast<CodePlace*>(nullptr));
    if (debugx)
        fprintf(sidbug, "~ dirProtoRead(%c)%d\n", c == EOF ? '?' : c, clientId());
    if (c == EOF) {
        // The peer went away before its end line: a lost connection, one
        // code for a reset and for the end of input alike.
        return failed(connection_lost(XS_CONN_LOST));
    }
    // Counted from the first byte, so a line that proves malformed counts too.
    recordsRead++;
    switch (c) {
    case 'e':
    case 'r':
        return read_el(self, c == 'r');
    case 'f': {
        if (!readByte(f, ':')) return failed(corruption(5151));
        if (int rc = readEOR(5159, -2)) return failed(rc);
        int rc = recv_fini(self);
        static CodePlace fcp("DirScanProtoReader.fini");
        statusLock.lock(fcp, &self);
        // An earlier status stands. Otherwise a recv_fini error becomes the status and success
        // becomes 42, so the loop ends either way, though read returns 0 on success.
        if (rd_status == 0) rd_status = rc ? rc : 42;
        statusLock.unlock(fcp, &self);
        return rc;
    }
    case 'g':
        if (!readByte(f, ':')) return failed(corruption(5141));
        if (int rc = readEOR(5149, -2)) return failed(rc);
        return recv_rq(self);
    case 'i': {
        int seq = 0;
        unsigned long long busy = 0, queued = 0, received = 0;
        // The 32-bit limits let the casts below lose nothing. The last field has terminator 0,
        // which leaves the newline to readEOR.
        if (!readByte(f, ':') || !readInt(f, ':', seq) || !readUnsigned(f, 10, 0xffffffffull, ':', busy) ||
            !readUnsigned(f, 10, 0xffffffffull, ':', queued) || !readUnsigned(f, 10, ~0ull, 0, received))
            return failed(corruption(5121));
        if (int rc = readEOR(5129, -2)) return failed(rc);
        return recv_inf(self, static_cast<unsigned>(busy), static_cast<unsigned>(queued),
                        static_cast<unsigned long>(received), seq);
    }
    case 's': {
        unsigned long long v[4] = {0, 0, 0, 0};
        if (!readByte(f, ':') || !readUnsigned(f, 10, ~0ull, ':', v[0]) || !readUnsigned(f, 10, ~0ull, ':', v[1]) ||
            !readUnsigned(f, 10, ~0ull, ':', v[2]) || !readUnsigned(f, 10, ~0ull, 0, v[3]))
            return failed(corruption(5131));
        if (int rc = readEOR(5139, -2)) return failed(rc);
        return recv_stat(self, static_cast<unsigned long>(v[0]), static_cast<unsigned long>(v[1]),
                         static_cast<unsigned long>(v[2]), static_cast<unsigned long>(v[3]));
    }
    default:
        ungetc(c, f);
        return failed(corruption(5161));
    }
}

// The loop watches the status, not rc: a recv_* result is returned without passing through
// failed(), so an error there does not by itself stop the reading. If the status is already set,
// nothing is read and the result is 0.
int DirScanProtoReader::read_loop() {
    ThreadThing self("DirScanProtoReader_loop", clientId());
    int rc = 0;
    while (status() == 0) rc = read(self);
    return rc;
}
