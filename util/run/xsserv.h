// The master's side of one helper connection, as its serving thread and the
// phase servers see it: the socket, the serving number, the thread record,
// the connection's name and its two record streams.
#pragma once

#include "pc/fc/fcstring.h"
#include "tasking/lockthing.h"
#include "util/run/combolist.h"
#include "util/workfile.h"

struct XsServConn {
    XsServConn(int socket, int number) : fd(socket), servingNumber(number), tt("serv", number) {}
    XsServConn(const XsServConn&) = delete;
    XsServConn& operator=(const XsServConn&) = delete;

    int fd;
    int servingNumber;
    fcString name;     // "host:port" of the peer
    fcString ownName;  // this end's address, as a name
    // The thread record names its node by the text of name: declared after
    // it, it leaves the registry (whose dumps read that text from other
    // threads) before the text is freed.
    ThreadThing tt;
    // The reading stream: newline ends a record, carriage return is the
    // alternate end; no escapes. Its lock guards its shutdown (declared
    // first: the stream uses it until its own end). Its directory-scan and
    // bucket-slip parts read the helper's lines of those phases.
    MutexThing inLock{"servIn"};
    ComboListReaderServ in;
    // The writing stream, every record flushed; its parts write the master's
    // directory-scan and bucket-slip lines.
    ComboListWriter* out = nullptr;
    int aliveIndex = -1;
};
