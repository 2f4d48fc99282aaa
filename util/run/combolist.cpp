// The combined writer and readers of a helper connection: construction over
// a duplicated descriptor, the framing each end uses, and the parts made
// ready for their phases.
#include "util/run/combolist.h"

#include <cstdio>

#include "classes/basic/catmsg.h"
#include "classes/basic/runctx.h"
#include "util/run/retest.h"
#include "util/run/xsproto.h"

ComboListWriter::ComboListWriter(int fd, const char* name, const char* spec)
    : WorkFile(), StatCounter(), SimpFileListWriter(name, spec, false, nullptr, false),
      PDRFileListWriter("", name, spec, false, false, nullptr, false) {
    WorkFile::reopen(fd, name, "w", false);
    setSpecAndEOR(spec);
    linkProtoOutput();
}

ComboListWriter::ComboListWriter(const char* fsPath, int fd, const char* name, char eor, char altEor,
                                 bool autoFlush, bool errorsFatal)
    : WorkFile(), StatCounter(), SimpFileListWriter(name, escbadsubPipe, false, nullptr, false),
      PDRFileListWriter(nullptr, name, escbadsubPipe, autoFlush, false, nullptr, false) {
    WorkFile::reopen(fd, name, "w", errorsFatal);
    setSpec(escbadsubPipe);
    setEOR(eor, altEor);
    setFlushEachRecord(autoFlush);
    // Checked once the stream exists, so that a failure is its error.
    if (fsPath && *fsPath) {
        rootPath = fsPath;
        if (int e = retest_path(fsPath, &snapId)) handle_error(e);
    }
    linkProtoOutput();
}

ComboListWriter::~ComboListWriter() = default;

void ComboListWriter::linkProtoOutput() {
    // The directory-scan lines are written through the shared stream and
    // end with its end-of-record character: nothing to link any more.
}

ComboListReader::ComboListReader(int fd, const char* name, char eor, char altEor, bool errorsFatal) {
    WorkFile::reopen(fd, name, "r", errorsFatal);
    setSpec(escbadsubPipe);
    setEOR(eor, altEor);
    if (sticky_error) sticky = sticky_error;
}

ComboListReader::~ComboListReader() = default;

ComboListReader::ComboListReader() {
    setSpec(escbadsubPipe);
    setEOR('\n', '\r');
}

namespace {
// A regular end (42) of an earlier phase would end the next one at once.
void forgetRegularEnd(MutexThing& statusLock, fcRC& status) {
    static CodePlace cp("ComboList.dirScanPart");
    statusLock.lock(cp, nullptr);
    if (status == 42) status = 0;
    statusLock.unlock(cp, nullptr);
}
}  // namespace

int ComboListReaderServ::print_error_reading(int e) {
    sticky_error = e;
    fprintf(siderr, CATMSG(27, 338), wf_name.c_str(), strerror());
    handle_error(XS_CONN_LOST);
    return XS_CONN_LOST;
}

DirScanMasterRecvr& ComboListReaderServ::dirScanPart() {
    forgetRegularEnd(statusLock, rd_status);
    return *this;
}

DirScanSlaveRecvr& ComboListReaderClient::dirScanPart() {
    forgetRegularEnd(statusLock, rd_status);
    return *this;
}
