// Bunch serving of the execution phase. On the master, each helper
// connection gets a request queue: its request reader thread turns the
// helper's "r:" lines into acknowledgements of the run's bunch checkout
// (PDRReaderBRX) and into tokens, and the connection's serving thread
// (XService::servPDRs) hands out one bunch per token. A bunch is read into
// memory under the checkout's lock and sent after it is released, so a
// helper with a full socket buffer stalls only its own connection.
//
// The master's serving thread, per execution round:
//     if (svc.engagePDRx(self, seen)) {
//         write "P:";  rc = svc.servPDRs(self, reader, writer, fsPath);
//         svc.disengagePDRx(self);  then the readiness line
//     }
// with reader a ComboListReaderServ and writer a ComboListWriter over the
// connection (util/run/combolist.h).
//
// A helper, on "P:": its execution threads (pdrExecuteMulti) read bunches
// from a GXRGenShared over its ComboListReaderClient itself (whose lock is
// recursive, as the threads' reads need) and ask for them through a
// pdrRequestReport whose request() takes the report's lock and calls
// pdrSendRequest on the command writer. The reader and writer given to
// servPDRs stay the connection's streams afterwards: the reader may have
// buffered the helper's next line.
#pragma once

#include <deque>

#include "tasking/lockthing.h"
#include "util/run/xservice.h"

class PDRReaderBRX;
class WorkFile;

// One connection's request queue, shared by the request reader (which
// pushes) and the serving thread (which pops) under the queue's lock. The
// checkout's lock is never taken while the queue's is held.
class XService::PdrRqs : public CondyThing {
public:
    PdrRqs(XService& service, WorkFile& reader, ThreadThing& server, PDRReaderBRX& brx);
    ~PdrRqs() override;
    PdrRqs(const PdrRqs&) = delete;
    PdrRqs& operator=(const PdrRqs&) = delete;

    // Serving thread: waits for a request token. False when the request
    // reader ended the serving: code is its interrupt code, or 0 when the
    // helper said its phase is over.
    bool nextRequest(int& code);
    // Request reader: queues a token, ends the serving with code, or notes
    // the helper's end of phase.
    void push(Int32 slot);
    void interruptServer(int code);
    void helperEnded();
    bool connectionLost();
    UInt64 acknowledged();

    std::deque<Int32> requests;
    ThreadThing readerThing;  // "servPDRrqs"
    ThreadThing& server;
    XService& service;
    WorkFile& reader;
    PDRReaderBRX& brx;
    UInt64 acked;
    Int32 interruptCode;  // set once the request reader has ended the serving
    bool helperDone;      // the helper's last request came
    bool lost = false;    // the connection was lost (under the lock)
};

// Sends one bunch request "r:KIND:OK:ERRORS:SKIPPED:SLOT" and its end of
// record as one write. The caller holds the report object's lock. Nothing
// is sent while out holds an error (that error is the answer); a broken
// connection (32, 104) is answered silently when the request carries no
// counts, and reported by out otherwise. 0 when sent.
int pdrSendRequest(WorkFile& out, int kind, int ok, int errors, int skipped, int slot);
