// DirScanProtoReader: reads the directory-scan protocol lines of one
// connection in a thread of its own. DirScanSlaveRecvr is its helper-side
// form, which also runs the helper's monitor. The connection layer gives
// both their bodies; the walk starts and joins the reader thread.
#pragma once

class AgentState;
class DirScan;
class DirScanProtoWriter;
class MTDR;
class ThreadThing;

class DirScanProtoReader {
public:
    DirScanProtoReader() : agent(nullptr), scanner(nullptr), writer(nullptr) {}
    virtual ~DirScanProtoReader() = default;
    DirScanProtoReader(const DirScanProtoReader&) = delete;
    DirScanProtoReader& operator=(const DirScanProtoReader&) = delete;

    void link(AgentState* a, DirScan* s, DirScanProtoWriter* w) {
        agent = a;
        scanner = s;
        writer = w;
    }
    // Thread start routine: runs the reader's loop.
    static void* read_loop(void* reader) {
        static_cast<DirScanProtoReader*>(reader)->read_loop();
        return nullptr;
    }
    // Reads lines until the connection ends; nothing here.
    virtual int read_loop() { return 0; }

    AgentState* agent;
    DirScan* scanner;
    DirScanProtoWriter* writer;
};

class DirScanSlaveRecvr : public DirScanProtoReader {
public:
    // The helper's monitor, until the walk is done; nothing here.
    virtual int monitor_local_state(ThreadThing&, MTDR*) { return 0; }
};
