// Test harness of the distributed walk and of the inode-scan bunch server:
// it plays the run control's connection layer over socketpairs. The master
// side serves one connection per helper in a thread of its own, balances
// directories by a simple rule and recovers a lost helper; the helper side
// runs in a forked process, queues what it receives and answers give-back
// requests. With harness_real_proto set, both sides read and write through
// the run control's own directory-scan reader and writer classes instead of
// the harness's line code. Test-only: linked into wqdev.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "util/run/dirscanmaster.h"
#include "util/run/dirscanprotoreader.h"
#include "util/run/dirscanprotowriter.h"
#include "util/run/xservice.h"

class AgentState;
class DirQElement;

// Both sides use DirScanMasterRecvr, DirScanSlaveRecvr and DirScanProtoWriter.
extern bool harness_real_proto;

// Buffered reading of one connection's records. Directory lines carry their
// path with its length, so a path may hold any byte.
class HarnessConn {
public:
    explicit HarnessConn(int fd) : fd(fd) {}
    // One record without its end byte: 0, 42 at the end of the stream, or an
    // error (71 for a malformed directory line).
    int readRecord(std::string& out);
    int fd;

private:
    int fill();
    bool getByte(char& c);
    std::vector<char> buf;
    size_t at = 0;
    bool eof = false;
    int err = 0;
};

// A directory line "e:corr:ino:gen:len!path" or "r:corr:ino:gen:type:len!path".
struct DirLine {
    int corr = 0;
    unsigned long long ino = 0, gen = 0;
    char type = 'D';
    std::string path;
};
// 0 with the fields, else 71.
int harness_parse_dir_line(const std::string& rec, DirLine& out);
// "i:corr:busy:queued:received"; 0 or 71.
int harness_parse_info_line(const std::string& rec, int& corr, int& busy, unsigned& queued,
                            unsigned long long& received);
// "s:dirs:files:other:errors"; 0 or 71.
int harness_parse_stat_line(const std::string& rec, unsigned long long (&v)[4]);
// The directory line of a queued directory.
std::string harness_dir_line(const DirQElement& e, int corr);

class HarnessWriter : public DirScanProtoWriter {
public:
    explicit HarnessWriter(int fd);
    ~HarnessWriter() override;
    // Under the lock: 0 or the send error.
    int send(const std::string& line);
    // A queued directory's line: the harness's own or the writer's.
    int sendDir(const DirQElement& e);
    int sendGiveBack();
};

struct HarnessHelper {
    unsigned cid = 0;
    int fd = -1;
    pid_t pid = -1;
    // Filled by the serving thread.
    bool lost = false;
    bool recovered = false;
    unsigned long unacked = 0;
    unsigned long long logged = 0;
    int recoveryRc = 0;
};

class HarnessMaster : public DirScanMaster {
public:
    HarnessMaster(DirScan* s, AgentState* own) : DirScanMaster(s, own) {}
    int monitor_local_state(ThreadThing& self, MTDR* visitor) override;
    int wait_all_fini(ThreadThing& self) override;
    void stats_g_printf(FILE* out, const char* prefix) override;
    int verify_checkpoint(AgentState& agent, bool trim, long* pos, long* end) override;
    // The worst recovery result, set by the serving threads.
    int worst = 0;

private:
    // Sends directories to helpers that run low; asks one for some back
    // when the master has nothing queued. Answers true when everything is idle.
    bool balance(ThreadThing& self);
    UInt64 masterQueued();
};

class HarnessService : public XService {
public:
    HarnessService(std::vector<HarnessHelper>& helpers, unsigned runNumber);
    ~HarnessService() override;
    DirScanMaster* newDirScanMaster(DirScan* scanner, AgentState* ownAgent) override;
    // Posts the master, then starts one serving thread per helper.
    void postDirScan(ThreadThing& self, DirScanMaster* master) override;
    // Joins the serving threads.
    void join(ThreadThing& self);

    std::vector<HarnessHelper>& helpers;
    unsigned runNumber;

private:
    static void* serveStatic(void* arg);
    void serve(HarnessHelper& h);
    void recover(ThreadThing& self, HarnessHelper& h, AgentState& a, HarnessMaster& m);
    std::vector<pthread_t> tids;
    std::vector<std::pair<HarnessService*, HarnessHelper*>> args;
    std::vector<AgentState*> made;
    std::vector<HarnessWriter*> writers;
    std::vector<DirScanProtoReader*> readers;
};

// The helper's side of one connection; killAfter >= 0: SIGKILL itself once
// its walk has visited that many entries, after an extra checkpoint halfway.
class HarnessSlave : public DirScanSlaveRecvr {
public:
    HarnessSlave(int fd, long killAfter) : conn(fd), killAfter(killAfter) {}
    int read_loop() override;
    int monitor_local_state(ThreadThing& self, MTDR* visitor) override;

    HarnessConn conn;
    long killAfter;
};

// The helper's side over the real receiver: its monitor, plus the kill.
class HarnessRealSlave : public DirScanSlaveRecvr {
public:
    HarnessRealSlave(int fd, long killAfter);
    const char* className() const override { return "HarnessRealSlave"; }

protected:
    void monitor_round(ThreadThing& self, MTDR* visitor) override;

private:
    long killAfter;
    bool midCheckpoint = false;
};

// A forked helper's whole walk; its exit status.
int harness_helper_walk(int fd, unsigned runNumber, unsigned cid, const char* root, long killAfter);
