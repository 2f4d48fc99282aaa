// The daemon stand-in's serving side: its message queue, the connection back
// to each client, the dialogue scripts and the record of every reply. One
// command at a time; each daemon has a directory of its own.
#pragma once

#include <stdio.h>

#include <map>
#include <string>
#include <vector>

#include "classes/basic/zbasetypes.h"
#include "platform/zeltd/script.h"
#include "platform/zeltd/segimage.h"
#include "tasking/commSMsg.h"

struct ServeOptions {
    std::string dir;
    SegImageParams seg;
    DialogueScripts scripts;
    std::string recordPath;
    std::map<std::string, int> fsctl;  // verb -> status
    bool once = false;
};

int runServe(ServeOptions& options);

// One command's connection, as the built-in commands and the script steps
// use it. Every reply is written to the record file.
class Session {
public:
    Session(ServeOptions& o, const BeginCommandMsg& b, FILE* rec) : opt(o), begin(b), record(rec) {}
    ~Session();

    bool connectBack(bool wrongCookie, bool shortGreeting);
    // A connection to the client's port that is not the daemon's: silent with
    // junkBytes 0, else that many bytes of junk. Held open until the session
    // ends, which waits up to 20 s for the client to close it.
    bool intrude(int junkBytes);
    void closeConnection();
    bool connected() const { return sock >= 0; }

    bool sendAll(const void* data, size_t len);
    // Waits up to 10 s for the bytes; false when the client closed or is silent.
    bool recvAll(void* data, size_t len);
    bool sendHeader(int kind, UInt32 rc = 0);

    // Requests. Each records the reply; false when the connection broke.
    bool print(int kind, int set, int number, const char* format,
               const std::vector<std::string>& args, int replyLimit = 0);
    bool params(std::vector<std::string>* args);
    bool buffer(Int32 length);
    bool done(Int32 internalRc);

    void recordLine(const std::string& line);
    int type() const { return begin.hdr.minorType; }
    const char* fsName() const { return begin.fsName; }

    ServeOptions& opt;

private:
    bool readTextReply(const char* what);
    int openToClient();
    void releaseIntruders();
    std::vector<int> intruders;
    BeginCommandMsg begin;
    FILE* record;
    int sock = -1;
};

// The commands of the daemon that no script names.
void runBuiltinCommand(Session& s);
// Plays a script's steps.
void runScript(Session& s, const std::vector<ScriptStep>& steps);
