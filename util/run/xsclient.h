// The helper side's streams on its command connection and its seam to the
// bunch-serving client. One reader object reads everything the master sends
// (command lines, the served inode list of the scan phase, the directory-scan
// and bucket-slip lines through its parts), so no bytes are ever buffered in
// a second stream; the candidate records, the "Y:", "X:" and "r:" lines and
// the helper's directory-scan and slip lines go out through the one
// ComboListWriter.
#pragma once

#include "util/run/combolist.h"

class MigPolicyMTDR;
class ThreadThing;
class XService;
class pdrRequestReport;

// The command connection's reading side. Between commands it reads lines
// with fgets; in the inode-scan phase it is the list of inode names the
// master serves, unescaped, newline-ended, closed by the end-of-stream line;
// in the directory-scan and slip phases its parts read the master's lines.
class XsCommandReader : public ComboListReaderClient {
public:
    // Over fd (duplicated; the caller keeps its descriptor), named for messages.
    XsCommandReader(int fd, const char* name);
    const char* className() const override { return "XsCommandReader"; }
    // A connection cannot be rewound: the scan starts where the master starts.
    fcRC setCursor(unsigned long long, unsigned long long) override { return 0; }
    using Inode2NameDBReader::readNext;
    // The records written so far go out before the next one is awaited: the
    // master sends more only once it has had them.
    fcRC readNext(unsigned long long& ino, unsigned long long& gen, fcString* name, fcString* dir,
                  unsigned short* type) override;

    WorkFile* answers = nullptr;
};

// What the execution phase of a helper works with.
struct XsExecPhase {
    ThreadThing* self = nullptr;
    XService* service = nullptr;
    MigPolicyMTDR* policy = nullptr;
    XsCommandReader* reader = nullptr;
    WorkFile* writer = nullptr;
    pdrRequestReport* report = nullptr;
    bool immediate = false;
};

// The "P:" phase: pulls bunches from the master and executes them. 0 when
// the phase ended normally; EOPNOTSUPP while the bunch-serving client is not
// part of the program (27/860 is then printed and the helper ends).
int xsClientExecute(XsExecPhase& phase);

// A helper whose command line did not parse but names its master (-W, -X
// and a port with -x) still owes the master an answer: it connects, greets
// with the failure revision, proves itself when it has the secret (-Y:
// from standard input) and ends without reading any command. 0 when the
// command line names no master.
int xsReportBadCommandLine(int argc, char** argv);
// Whether the words name a master: -W (or --run-as-helper), -X with a
// non-empty address and -x with a port from 1 to 65535 (the number before
// any "-" of a range), each as one word with its value or two words; -Y
// (or --secret-stdin) sets secretIn. The words are not otherwise checked.
bool xsBadCommandLineMaster(int argc, char* const* argv, const char*& master, int& port, bool& secretIn);
