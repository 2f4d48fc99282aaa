// IscanMulti: the master's server of one helper in a sorted-list inode scan
// shared out to helpers. serv2 hands the helper bunches of inode-name
// records, each bunch ending on an inode-file block boundary, and never runs
// more than one and a half bunches ahead of it; the receiver thread reads the
// candidate records coming back, keeps the visitor's rule statistics and
// writes them into the master's candidate list. The list reader is shared
// by every server and locked per bunch.
#pragma once

#include <pthread.h>

#include <vector>

#include "pc/fc/fcstring.h"
#include "tasking/lockthing.h"

class ComboListWriter;
class Inode2NameDBReader;
class MigPolicyMTDR;
class PDRFileListReader;
class PDRWriter;

class IscanMulti : public CondyThing {
public:
    // reader: the candidate records coming back over the connection;
    // writer: the master's candidate list, written under writerLock when
    // several servers share it.
    IscanMulti(PDRFileListReader* reader, PDRWriter* writer, MutexThing* writerLock, MigPolicyMTDR* visitor,
               ThreadThing* server, int index);
    ~IscanMulti() override;
    IscanMulti(const IscanMulti&) = delete;
    IscanMulti& operator=(const IscanMulti&) = delete;

    int serv2(ComboListWriter& connection, Inode2NameDBReader& list);
    void pdr_rcvr();
    static void* pdr_rcvr(void* self);

    // The bunch shape of the run settings: chunk size, block mask and the
    // most records a bunch may hold.
    static void bunch_shape(unsigned long long& chunk, unsigned long long& mask, unsigned long long& most);
    // Reads one bunch from list into the slots (the caller holds the list
    // lock); answers the records taken and the list's read result.
    static unsigned take_bunch(Inode2NameDBReader& list, std::vector<fcString>& slots, unsigned long long chunk,
                               unsigned long long mask, unsigned long long most, char eor, int& readRc);

    unsigned long long sent;
    unsigned long long done;
    unsigned long long received;
    unsigned long long sendLimit;
    bool finished;
    bool waiting;
    int receiverRc;  // the receiving thread's end: 42 at the helper's end line
    PDRFileListReader* reader;
    PDRWriter* writer;
    MutexThing* writerLock;
    MigPolicyMTDR* visitor;
    ThreadThing* server;
    ThreadThing* receiver;
};
