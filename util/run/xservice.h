// XService: the multi-node work service between master and helpers. On the
// master the run driver posts the work of each phase here and waits until
// the serving threads, one per helper connection, have engaged in it and
// left it again; the directory walk posts its scan master so that each
// serving thread can add its helper's agent. A helper builds one for its own
// connections. The service mutex (the condition at the root of Mtconx,
// also reachable as `lock`) guards everything but the liveness table, which
// has a mutex of its own; every wake-up is a broadcast on the one condition.
#pragma once

#include <sys/types.h>

#include <memory>
#include <vector>

#include "pc/fc/fcstring.h"
#include "tasking/lockthing.h"
#include "util/run/authproto.h"
#include "util/run/exec/pdrexecute.h"
#include "util/run/mtconx.h"

class AgentState;
class ComboListReaderClient;
class ComboListWriter;
class DirScan;
class DirScanMaster;
class Inode2NameDBReader;
class MigPolicyMTDR;
class PDRReaderBRX;
class PDRWriter;
class VQBSMasterState;
class WorkFile;
struct XsServConn;
class XsUnauthSlot;

class XService : public Mtconx {
public:
    static constexpr int commandRevision = 421;
    // Ticks a connection may stay silent before it is cut off.
    static constexpr UInt64 lifelessTicks = 3;

    struct Alive {
        UInt64 lastSeen;
        Int32 servingNumber;
        WorkFile* reader;
        Int32 linked;  // the helper's command connection, -1 when none
        const char* nodeName;
        WorkFile* writer;  // message connections only
    };

    // A service without listening ports (tests, the walk's harness).
    XService();
    // The master's: a port range; the run driver fills the location fields.
    XService(int firstPort, int lastPort, bool useIPv6);
    // A helper's: both ports equal port; liveness lock "cAlive".
    XService(int port, bool useIPv6, bool act, const char* executionFilePrefix, const char* secret,
             int revision);
    ~XService() override;
    XService(const XService&) = delete;
    XService& operator=(const XService&) = delete;

    virtual const char* className() const { return "XService"; }

    virtual DirScanMaster* newDirScanMaster(DirScan* scanner, AgentState* ownAgent);

    // Posting (run driver): each sets its field under the service mutex and
    // broadcasts.
    // postPolicy also keeps the policy's text and evaluation time.
    void postPolicy(ThreadThing& self, MigPolicyMTDR* p);
    virtual void postDirScan(ThreadThing& self, DirScanMaster* master);
    void postBIScan(ThreadThing& self, VQBSMasterState* s);
    void postIscan(ThreadThing& self, Inode2NameDBReader* r, PDRWriter* w);
    void postVQBS(ThreadThing& self, VQBSMasterState* s);
    void postPDRx(ThreadThing& self, PDRReaderBRX* b);
    void post_done(ThreadThing& self);
    void done_cmd(ThreadThing& self);

    // Engaging (serving threads): whether the thread takes part. Every
    // successful engage is matched by exactly one disengage.
    bool engageDirScan(ThreadThing& self);
    void disengageDirScan(ThreadThing& self);
    bool engageIscan(ThreadThing& self);
    void disengageIscan(ThreadThing& self);
    // A counted helper's thread that has still to reach the inode scan: an
    // unfinished scan whose engaged threads have all left (a helper lost in
    // it) is not over while such a thread may still take the rest. ahead is
    // set here and cleared when the thread engages (or passes) or leaves.
    void aheadOfIscan(ThreadThing& self, bool& ahead);
    bool engageIscan(ThreadThing& self, bool& ahead);
    void leaveAheadOfIscan(ThreadThing& self, bool& ahead);
    bool engageVQBS(ThreadThing& self);
    void disengageVQBS(ThreadThing& self);
    bool engagePDRx(ThreadThing& self, unsigned& seenRound);
    void disengagePDRx(ThreadThing& self);

    // Waiting (run driver).
    bool waitforPolicy(ThreadThing& self);
    bool wait_until_Iscan_done(ThreadThing& self);
    bool wait_until_VQBS_done(ThreadThing& self);
    bool wait_until_PDRx_done(ThreadThing& self);
    bool wait_until_slaves_done(ThreadThing& self);

    // Connection counting (serving threads).
    bool st_connecting(ThreadThing& self, bool message);
    void st_disconnecting(ThreadThing& self, bool message);
    // The next serving number.
    int nextServingNumber(ThreadThing& self);

    // Liveness.
    void regAlive(int servingNumber, int& index, WorkFile* reader, const char* nodeName);
    void decAlive(int servingNumber, int& index);
    // A message connection's writer and its helper's command connection.
    void setAliveWriter(int index, WorkFile* writer);
    void linkAlive(int index, int commandIndex);
    // A line was read on the connection of entry index: refreshes it and
    // its linked entry when the tick moved since lastTick.
    void showLife(int index, UInt64& lastTick);
    void bump_periTime(ThreadThing& self);
    void chkAlive(ThreadThing& self);
    void diagBcastAlive(const char* line);
    // A burst of relayed lines on a message connection.
    void noteBurst(ThreadThing& self);

    // Phase-state seams: slip and bucketed-scan states do not yet say
    // whether they are finished or ended well; the run control answers here.
    virtual bool biscanFinished(VQBSMasterState* s);
    virtual bool vqbsFinished(VQBSMasterState* s);
    virtual bool vqbsFiniOkay(VQBSMasterState* s);
    // The end of a run whose helpers have all gone: message 27/405 naming
    // place, one serious impact, fatal code 22. Tests replace it.
    virtual void helpersLost(const char* place);
    // The end of a run for which no helper came within helperWaitSecs:
    // message 27/960 naming place (27/976 after a failed launch, see
    // launchFailed), one serious impact, fatal code 22.
    virtual void helpersNeverCame(const char* place);
    // A command exchange that passed authentication begins (true) or ends
    // (false); while one is on, the run waits for it without a time limit.
    void st_admitting(ThreadThing& self, bool begin);
    // A serving thread that left a phase learnt whether its helper is still
    // there (lost: its command connection counts out now, and counted is
    // cleared so that the connection's end does not count it again).
    void settled(ThreadThing& self, bool lost, bool& counted);
    static constexpr int kSettleSecs = 5;
    // Called by the run after a phase that did not complete, before it says
    // so: a helper lost in that phase ends the run as every lost helper does.
    void settleFailedPhase(ThreadThing& self, const char* place);
    // Cuts a silent connection off: shuts its reader down for good.
    virtual void cutOff(ThreadThing& self, const Alive& entry);
    // Cuts off the command connection linked to the message connection of
    // entry index: its helper's messages broke with an error.
    void cutOffLinked(ThreadThing& self, int index);
    // How long a helper's connection may stay silent or unanswered before
    // it counts as broken, in seconds: the liveness ticks of the monitor
    // period (its default when the monitor does not run).
    static Int64 livenessSeconds();
    // Records that a lost helper held went out again to a helper that took
    // them (they may have run twice). The wait for the execution round
    // reports the round's total once and records XS_CONN_LOST as a warning.
    void noteReissued(unsigned records);
    // Records a lost helper held went back for re-issue.
    void noteRecovered(unsigned records);

    CondyThing& lock;  // the service mutex and condition

    PDRReaderBRX* execSource;
    // The source of the execution round being waited for (execSource goes
    // when the last serving thread leaves it): what a run whose helpers are
    // all gone says it did. Guarded by the service mutex.
    PDRReaderBRX* roundSource = nullptr;
    bool roundEnded = false;   // the round's wait returned
    UInt64 roundCleared = 0;   // what its source had done then
    Int32 roundsPosted;
    Int32 roundsClosed;
    fcString path;
    fcString fsName;
    fcString snapName;
    UInt64 pathInode;
    fcString execPrefix;
    fcString policyText;
    UInt64 evalTime;
    UInt64 tick;
    UInt64 burstTick;
    Int32 engagedExec;
    // Serving threads that left the inode-scan phase or an execution round
    // and have not yet read their helper's readiness line; after a phase
    // that did not complete, the run gives them a few seconds to count a
    // lost helper out.
    Int32 settling;
    bool done;
    Int32 cmdConnections;
    bool hadCmdConnection;
    Int32 msgConnections;
    bool immediate;
    bool act;
    fcString launchCommand;
    fcString launchInput;
    bool launchFinished;
    DirScanMaster* dirScan;
    VQBSMasterState* biscan;
    VQBSMasterState* vqbs;
    Int32 engagedVQBS;
    bool vqbsOnce;
    Int32 engagedDirScan;
    bool dirScanOnce;
    Int32 engagedIscan;
    bool iscanOnce;
    Int32 awaitingIscan;
    // The helper thread inside the master's process (test switch C); the
    // run's end joins it.
    pthread_t localHelper;
    bool localHelperStarted = false;
    Inode2NameDBReader* iscanList;
    PDRWriter* iscanWriter;
    MigPolicyMTDR* policy;
    Int32 provisionalTag;
    fcString secret;
    fcString nonce;
    Int32 challengeCounter;
    Int32 revision;
    Int32 masterPid;
    Int32 connectionCounter;
    std::vector<Alive*> aliveTable;
    MutexThing aliveLock;
    WorkFile* msgReader;
    // A helper's command connection, which its diagnostic reader shuts
    // down when the master is gone; helperEnding is set once the helper
    // itself closes its connections.
    // Both guarded by the service mutex.
    int helperCmdFd = -1;
    bool helperEnding = false;
    void setHelperCommandFd(ThreadThing& self, int fd, bool ending);
    // Records of lost helpers handed out again in this execution round
    // (atomic).
    UInt64 reissuedRecords = 0;
    // Records taken back from lost helpers in this round (atomic).
    UInt64 recoveredRecords = 0;
    // The run driver's phase waits give up when, helperWaitSecs after the
    // launch ended or after the last command exchange in admission ended,
    // no helper has ever passed its first readiness line and none is in
    // admission; 0 waits for ever. Guarded by the service mutex, as are the
    // count of exchanges in admission and the start of the current wait
    // (CLOCK_REALTIME).
    Int32 helperWaitSecs = 60;
    Int32 cmdAdmitting = 0;
    timespec helperWaitFrom{};

    // --- the end of a background launch (xslaunch.cpp) ----------------------
    // The launch command failed. True before the end of the run is posted:
    // the failure is then worth reporting (27/318; a remote shell that waits
    // for its helpers ends after that, when their own statuses are theirs to
    // report). When no helper took part yet and, with endWaits, none of this
    // process is on its way, no helper comes at all: the phase waits stop
    // waiting kLaunchFailedSecs from now (or within their own shorter limit,
    // with no limit too), with 27/976. The connections taken meanwhile get
    // that time to print their own reports. Guarded by the service mutex.
    bool launchFailed(ThreadThing& self, bool endWaits);
    static constexpr int kLaunchFailedSecs = 2;
    bool launchFailedEarly = false;
    // The limit of the current wait for a first helper, 0 for none.
    int firstHelperWaitSecs() const;
    // --- end of the background launch --------------------------------------

    // --- bunch serving in the execution phase (pdrrqs.h, pdrrqs.cpp) ---
    class PdrRqs;
    // Serves one helper connection for one execution round; the serving
    // thread calls it between engagePDRx and disengagePDRx, after writing
    // "P:". reader and connection are the connection's reading and writing
    // streams. Answers 0 after the end marker went out, else the code that
    // ended the serving (the connection's bunches are then taken back).
    int servPDRs(ThreadThing& thing, WorkFile& reader, WorkFile& connection, const char* fsPath);
    // The request reader of one connection (thread "servPDRrqs").
    void servPDRrqs2(PdrRqs& queue);
    static void* servPDRrqs(void* queue);
    // --- Master connection serving (xsserv.cpp) -------------------------
    // One accepted connection, on its own thread: admission, the greeting,
    // then the message relay or the command exchange through the phases.
    int serv(int fd, sockaddr_storage& peer) override;
    // The helper's readiness line: 0 for "Y:", the code of "X:%d", else 71
    // (27/315 with place 7801 and one helper-process impact).
    int isClientRdy(ThreadThing& self, WorkFile& in);
    // Phase hooks of the command exchange. The directory scan answers
    // xsPhaseSkipped when no "D:" went out (the helper then gets no
    // readiness check), else the agent's read-loop result; the inode scan
    // and the slip phase answer 114 when nothing went to the helper. The
    // bunch serving of an execution round answers xsNotAvailable while the
    // run control has no bunch server; the round then ends with the
    // helper's readiness line. The bases skip every phase.
    static constexpr int xsPhaseSkipped = -1;
    static constexpr int xsNotAvailable = 38;  // ENOSYS
    virtual int servDirScanPhase(ThreadThing& self, XsServConn& conn);
    virtual int servIscanPhase(ThreadThing& self, XsServConn& conn);
    virtual int servSlipPhase(ThreadThing& self, XsServConn& conn);
    virtual int servBunches(ThreadThing& self, XsServConn& conn);
    // The position of the liveness entry of a serving number, -1 if none.
    int aliveIndexOf(int servingNumber);
    // Steps of serv.
    bool xsAuthenticate(XsServConn& conn);
    void serveMessages(XsServConn& conn, XsUnauthSlot& slot);
    void serveCommands(XsServConn& conn, XsUnauthSlot& slot, const char* incompatible, size_t firstSize);
    int commandPhases(XsServConn& conn, bool& counted);

    // Settings of the serving. Reads of a peer that has not yet shown who it
    // is (the greeting, the two authentication reads) wait at most
    // peerReadTimeoutSecs; at most unauthenticatedCap connections may be
    // between acceptance and the end of their authentication, any further
    // one is closed at once.
    Int32 peerReadTimeoutSecs = 60;
    Int32 unauthenticatedCap = 32;
    // The run only executes prepared lists: no scan phases are served.
    bool execOnly = false;
    // Fast choice or parallel sorting: the slip phase is served.
    bool slipPhase = false;

    // Guarded by the service mutex.
    Int32 unauthenticated = 0;
    UInt64 refusedOverCap = 0;
    std::unique_ptr<AuthState> auth;
    // --- end of master connection serving --------------------------------

    // --- helper side -------------------------------------------------------
    // A helper's life against its master (util/run/xsclient.cpp): connect,
    // prove itself, take the run's parameters and policy, check that it sees
    // the same file system and shared directory, then obey the phase
    // commands until told to end. The result is the error number sent in
    // the "X:" line, 0 when all went well.

    // The execution threads' bunch requests and counts, as "r:" lines on
    // the command connection; every writer of that connection serialises on
    // this object's lock.
    class clientiRequestReport : public pdrRequestReport, public MutexThing {
    public:
        explicit clientiRequestReport(WorkFile& commandWriter) : MutexThing("MU"), writer(commandWriter) {}
        int request(int kind, int ok, int errors, int skipped, int slot) override;
        WorkFile& writer;
    };

    // A remote helper: builds a helper's service and runs clienti on it.
    static int client(const char* masterAddress, int port, bool act, const char* executionFilePrefix,
                      const char* secret, bool useIPv6, int revision);
    // Thread entry of the helper inside the master's process: a service
    // copied from the master's, one connection, output printed directly.
    static void* local_client(void* masterService);
    // The forked local helper: the child runs clienti("localhost", false) in
    // a process group of its own and ends; the parent gets the child's id
    // (-1 when the fork failed; the run then goes on without it).
    pid_t fork_local_client(ThreadThing& self);
    virtual int clienti(const char* masterAddress, bool inProcess);
    // Reads the master's diagnostic commands from the message connection
    // until its end or "T:". The thread is detached: a helper may end on any
    // thread's error while it still reads; at a helper's regular end the
    // helper waits for diagEnded (under the service mutex) before it closes
    // the connection's streams.
    void diag_rdr();
    static void* diag_rdr(void* self);
    bool diagEnded = false;

    Int32 servingNumber = 0;  // helpers: the index the master gave this helper

protected:
    // The phases that need more than the command connection's own streams;
    // each answers 0 to go on with the next command, or the error that ends
    // the helper. The directory scan and the bucket slips are not part of
    // the helper yet: they refuse with 27/860.
    virtual int clientDirScan(ThreadThing& self);
    // --- helper's directory-scan phase (xsclientdirscan.cpp) -------------
    // The helper's command streams while clienti runs, for its part of the
    // walk; null outside it.
    ComboListReaderClient* dsCommandIn = nullptr;
    ComboListWriter* dsCommandOut = nullptr;
    // --- end of the helper's directory-scan phase ---------------------------
    virtual int clientSlips(ThreadThing& self);
    // --- end of the helper side -------------------------------------------

public:
    // --- bucket slips on the master (xsserv.cpp) ----------------------------
    // Serves a slip state (the slip phase's, or a bucketed scan's) on one
    // connection through the slip parts of its reader and writer:
    // VQBSMasterState::serv's result, 114 without a state.
    int servSlipState(ThreadThing& self, XsServConn& conn, VQBSMasterState* state);
    // --- end of bucket slips on the master ----------------------------------

protected:
    // --- bucket slips on the helper (xsclient.cpp) ---------------------------
    // The command connection's reader and writer while the command loop
    // runs: the helper's slip service reads and writes through their slip
    // parts.
    ComboListReaderClient* slipIn = nullptr;
    ComboListWriter* slipOut = nullptr;
    // --- end of bucket slips on the helper ----------------------------------

private:
    void init();
    // Under the service mutex: ends the run when every helper has gone.
    void checkLoss(ThreadThing& self, CodePlace& cp, const char* place);
    // Under the service mutex: one wait of a phase wait on the condition,
    // bounded while the run still waits for its first helper. True when
    // that time ran out (helpersNeverCame was called).
    bool phaseWait(ThreadThing& self, CodePlace& cp, const char* place);
    bool waitingForFirstHelper() const;
    bool iscanFinished();
    // Under the service mutex: clears a thread's mark of aheadOfIscan, if
    // set, and wakes the end wait.
    void dropAheadLocked(ThreadThing& self, CodePlace& cp, bool& ahead);
};
