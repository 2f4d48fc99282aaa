// The helper side of the work service: a helper connects to its master,
// proves itself, takes the run's parameters and policy, checks that it sees
// the same file system and shared directory, and then obeys the phase
// commands until told to end. A helper process sends everything it prints
// to the master over its message connection; a helper inside the master's
// own process opens only the command connection and prints directly.
#include "util/run/xsclient.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "classes/basic/catmsg.h"
#include "classes/basic/runcodes.h"
#include "classes/basic/runctx.h"
#include "tasking/threads.h"
#include "platform/regularfile.h"
#include "util/run/authproto.h"
#include "util/run/bisnslip.h"
#include "util/run/combolist.h"
#include "util/run/exec/pdrexecute.h"
#include "util/scan/inode2dir.h"
#include "util/run/driver/archrecords.h"
#include "util/run/laundry.h"
#include "util/run/pdrrqs.h"
#include "util/run/runlocate.h"
#include "util/run/runsettings.h"
#include "util/run/runsignals.h"
#include "util/run/runutil.h"
#include "util/cand/pdrpartition.h"
#include "util/cand/splitbw.h"
#include "util/run/statcounter.h"
#include "util/run/vqbsmaster.h"
#include "util/run/xservice.h"
#include "util/run/xsproto.h"
#include "util/scan/migpolicy.h"
#include "util/scan/migpolicyinfo.h"
#include "util/scan/poolmodel.h"

namespace {

// Linger on the connections once they are proved: a close waits up to ten
// minutes for records still unsent.
constexpr int kLingerSecs = 600;
constexpr int kCommandMax = 63;
constexpr int kDiagMax = 1023;
constexpr int kMarkerMax = 4096;

bool brokenConnection(int e) { return e == EPIPE || e == ECONNRESET; }

// The impact of a helper that cannot reach its master: recoverable when the
// run survives the loss of a helper (it has a shared directory).
void helperImpact() {
    impact(sharedTmpDir.isEmpty() ? IMPACT_HELPER_NONRECOVERABLE : IMPACT_HELPER_RECOVERABLE, 1);
}

void socketError(const char* call, const char* connName, const char* text) {
    fprintf(siderr, CATMSG(27, 326), call, connName, text);
}
void socketError(const char* call, const char* connName, int e) { socketError(call, connName, strerror(e)); }

// The liveness watch on a connection to the master; a watch that cannot be
// set is said once per process (the connection works, but a master that
// stops answering is then noticed only by the master's own watch).
void watchConnection(int fd, const char* connName) {
    static bool said = false;
    int e = Mtconx::setsock_watch(fd, XService::livenessSeconds());
    if (e && !__atomic_exchange_n(&said, true, __ATOMIC_RELAXED))
        fprintf(siderr, "[W] The liveness watch on the connection to %s could not be set: %s\n", connName,
                strerror(e));
}

// One record: the text, then the end of record; 0 or the writer's error.
int writeRecord(WorkFile& out, const fcString& line) {
    if (int e = out.fputs(line.c_str(), true)) return e;
    return out.flush();
}

void timeStamp(const char* text) {
    if (timeStamps) time_stamp_msg(text, nullptr, "client");
}

// The run streams of the process, saved at entry and put back at the end.
struct SavedStreams {
    FILE* out = sidout;
    FILE* err = siderr;
    FILE* bug = sidbug;
    FILE* progress = progressStream;
    void restore() const {
        sidout = out;
        siderr = err;
        sidbug = bug;
        __atomic_store_n(&progressStream, progress, __ATOMIC_RELEASE);
    }
};

void flushAll() {
    fflush(sidout);
    fflush(siderr);
    fflush(sidbug);
    if (progressStream) fflush(progressStream);
}

// The first line of the marker file of the shared directory must be the
// run's shared name: 0, the open or read error, or 42 for another name.
// Anything but a regular file is refused (a FIFO would block the open).
int checkMarker(fcString& lineRead) {
    int fd = standinfile::openRegular(markerFile.c_str(), O_RDONLY);
    if (fd < 0) {
        int e = errno ? errno : EIO;
        if (standinfile::refusedAsNotRegular(markerFile.c_str(), e))
            fprintf(siderr, "[W] The marker file %s is not a regular file.\n", markerFile.c_str());
        return e;
    }
    FILE* f = fdopen(fd, "r");
    if (!f) {
        int e = errno ? errno : EIO;
        ::close(fd);
        return e;
    }
    char buf[kMarkerMax + 2];
    errno = 0;
    char* got = fgets(buf, sizeof buf, f);
    int e = got ? 0 : (ferror(f) ? (errno ? errno : EIO) : 42);
    fclose(f);
    if (e) return e;
    size_t n = strlen(buf);
    if (n > 0 && buf[n - 1] == '\n') n--;
    lineRead.set(buf, static_cast<int>(n));
    return lineRead == runDirName ? 0 : 42;
}

}  // namespace

XsCommandReader::XsCommandReader(int fd, const char* name)
    : WorkFile(), ComboListReaderClient(fd, name, '\n', '\n', false) {
    setSpecAndEOR(escbadsubNone);
    setEOR('\n', '\n');
}

fcRC XsCommandReader::readNext(unsigned long long& ino, unsigned long long& gen, fcString* name, fcString* dir,
                               unsigned short* type) {
    if (answers) answers->flush();
    return SimpFileListReader::readNext(ino, gen, name, dir, type);
}

int xsClientExecute(XsExecPhase& phase) {
    if (!phase.reader || !phase.reader->stream() || !phase.self || !phase.service) return EIO;
    // The bunches come over the command connection in the pipe framing of
    // candidate records: the command reader's record part reads them for
    // the execution threads, which share it and ask for each bunch through
    // the request report. Its command framing returns for the next command.
    // A broken bunch stream is the phase's to report, so the reader does not
    // end the process on an error meanwhile.
    ComboListReaderClient& bunches = *phase.reader;
    const char* spec = bunches.spec();
    char eor = bunches.eor(), altEor = bunches.altEor();
    bool fatal = bunches.exitOnError();
    bunches.setSpec(escbadsubPipe);
    bunches.setEOR('\n', '\r');
    bunches.setExitOnError(false);
    {
        GXRGenShared shared(&bunches, &bunches);
        Inode2DirPathname paths;
        pdrExecuteMulti group;
        group.pdrExecute(*phase.self, phase.policy, phase.service->path.c_str(), phase.service->execPrefix.c_str(),
                         shared, paths, phase.immediate, xThreads > 0 ? xThreads : 1, phase.report,
                         phase.service->act);
    }
    bunches.setSpec(spec);
    bunches.setEOR(eor, altEor);
    bunches.setExitOnError(fatal);
    return 0;
}

int XService::clientiRequestReport::request(int kind, int ok, int errors, int skipped, int slot) {
    static CodePlace cp("clientiRequestReport");
    lock(cp, nullptr);
    int e = pdrSendRequest(writer, kind, ok, errors, skipped, slot);
    unlock(cp, nullptr);
    return e;
}

int XService::client(const char* masterAddress, int port, bool doAct, const char* prefix, const char* runSecret,
                     bool v6, int rev) {
    XService service(port, v6, doAct, prefix, runSecret, rev);
    return service.clienti(masterAddress, false);
}

void* XService::local_client(void* masterService) {
    XService* master = static_cast<XService*>(masterService);
    XService service(master->port(), master->useIPv6, master->act, master->execPrefix.c_str(),
                     master->secret.c_str(), commandRevision);
    service.clienti("localhost", true);
    return nullptr;
}

pid_t XService::fork_local_client(ThreadThing&) {
    flushAll();
    // The service's threads start after this: the signal thread is the one
    // other thread to stop, so that the child is a copy of one thread.
    runSignalsBeforeFork();
    pid_t pid = fork();
    int forkError = errno;
    if (pid != 0) runSignalsAfterFork();
    if (pid < 0) {
        if (debugg) fprintf(sidbug, "~ fork failure (%d)\n", forkError);
        return -1;
    }
    if (pid > 0) {
        slave_pid = pid;
        return pid;
    }
    // The child. A group of its own, so that a "k" command reaches only the
    // helper and its scripts; a signal thread of its own, since fork copied
    // only the calling thread. The helper's state is set before that thread
    // starts, which reads it when a signal comes.
    setpgid(0, 0);
    __atomic_store_n(&isHelperProcess, true, __ATOMIC_RELEASE);
    slavemode = true;
    slave_pid = 0;
    runSignalsAfterFork();
    if (listenSock >= 0) {
        ::close(listenSock);
        listenSock = -1;
    }
    if (debugg)
        fprintf(sidbug, "~  child %u of instance %u.%s on %s\n", static_cast<unsigned>(getpid()),
                static_cast<unsigned>(masterPid), uniqueText.c_str(), hostName.c_str());
    // The master's clean-up objects are the master's: none of them runs here.
    laundry.dropAll();
    runStartMonitor();
    clienti("localhost", false);
    xsig_exit(0);
}

void XService::diag_rdr() {
    WorkFile* in = msgReader;
    char line[kDiagMax + 1];
    bool ended = false;
    while (in && in->fgets(line, sizeof line)) {
        if (strcmp(line, "T:\n") == 0) {
            ended = true;
            break;
        }
        diag_parse(line);
    }
    // The message connection broke while the helper still works: the master
    // is gone or cut off. Its command connection is shut down too, so that
    // the helper takes no further work and ends with the connection's error.
    if (!ended) {
        static CodePlace cp("diag_rdr_lost");
        ThreadThing tt("diag_rdr_lost");
        lock.lock(cp, &tt);
        if (!helperEnding && helperCmdFd >= 0) {
            if (debugg) fputs("~ diag_rdr: the master's message connection broke\n", sidbug);
            shutdown(helperCmdFd, SHUT_RDWR);
        }
        lock.unlock(cp, &tt);
    }
    if (debugg) fputs("~ diag_rdr closed\n", sidbug);
}

void* XService::diag_rdr(void* self) {
    xsig_pthread_detach("diag_rdr");
    ThreadThing tt("diag_rdr");
    XService& service = *static_cast<XService*>(self);
    service.diag_rdr();
    static CodePlace cp("diag_rdr_end");
    service.lock.lock(cp, &tt);
    service.diagEnded = true;
    service.lock.broadcast(cp, &tt);
    service.lock.unlock(cp, &tt);
    return nullptr;
}

int XService::clientSlips(ThreadThing& self) {
    if (!slipIn || !slipOut) {
        fprintf(siderr, CATMSG(27, 860), "bucket");
        return EOPNOTSUPP;
    }
    // The slip service reads and writes through the slip parts of the
    // command connection's reader and writer, in their exit-on-error mode.
    VQBSSlaveRecvr& recvr = slipIn->slipPart();
    VQBSProtoWriter& writer = slipOut->slipPart();
    // The bucketed scan's object of this connection reads through it.
    BISnProto* bisn = BISnProto::slipProto().proto;
    if (bisn) bisn->set_connection(&recvr);
    int rc = VQBSSlaveRecvr::client(self, static_cast<unsigned>(servingNumber), recvr, writer, &globalVQBSRegistrar);
    if (bisn) bisn->set_connection(nullptr);
    return rc;
}

void XService::setHelperCommandFd(ThreadThing& self, int fd, bool ending) {
    static CodePlace cp("helperCmdFd");
    lock.lock(cp, &self);
    helperCmdFd = fd;
    helperEnding = ending;
    lock.unlock(cp, &self);
}

int XService::clienti(const char* masterAddress, bool inProcess) {
    ThreadThing self("clienti", 0);
    self.state = "clientiInit";
    self.activity = "slave process connecting to master, receiving policy and parameters";
    SavedStreams saved;
    // The failure report of a helper whose command line was bad: it shows
    // itself to the master and reads nothing from it.
    bool failureReport = revision == XS_BADCMDLINE_REVISION;
    bool withMessages = !inProcess && !failureReport;

    fcString connName = masterAddress ? masterAddress : "";
    connName.appendf(":%d", port());

    // The command connection first.
    int cmdFd = -1;
    if (int e = connect(cmdFd, masterAddress ? masterAddress : "", 0)) {
        set_warn(e);
        socketError("connect", connName.c_str(), e);
        helperImpact();
        return e;
    }
    // A master that stops answering breaks the connections within the
    // liveness bound, so that a cut-off helper ends instead of waiting.
    watchConnection(cmdFd, connName.c_str());
    setHelperCommandFd(self, cmdFd, false);
    AuthState auth(secret.c_str(), &lock);
    int result = 0;
    int msgFd = -1;
    WorkFile msgOut, msgIn;
    pthread_t diagThread = pthread_t();
    bool diagRunning = false;
    bool redirected = false;
    XsCommandReader* cmdIn = nullptr;
    ComboListWriter* cmdOut = nullptr;
    MigPolicyMTDR* policyHere = nullptr;
    BISnProto* bisnHere = nullptr;  // the bucketed scan's object of this connection
    // The prototype partition of the fast choice's weight-split slips.
    std::unique_ptr<MigPolicyInfo> protoInfo;
    std::unique_ptr<PdrPartition> protoPtn;
    PoolMap pools;
    bool sayExit = true;

    if (withMessages) {
        if (int e = connect(msgFd, masterAddress, 0)) {
            set_warn(e);
            socketError("connect (Msgs)", connName.c_str(), e);
            helperImpact();
            ::close(cmdFd);
            return e;
        }
        watchConnection(msgFd, connName.c_str());
        msgOut.reopen(msgFd, connName.c_str(), "w", false);
        msgIn.reopen(msgFd, connName.c_str(), "r", false);
        if (msgOut.stream()) setvbuf(msgOut.stream(), nullptr, _IOLBF, 0);
        msgOut.setFlushEachRecord(true);
        setsock_nodelay(msgFd, true);
        fcString greeting;
        xsEncodeGreeting(XS_GREET_MSG, XS_MSG_REVISION, greeting);
        if (int e = writeRecord(msgOut, greeting)) {
            result = e;
            goto endOfHelper;
        }
        // Nobody is obeyed, and nothing is told, before both ends are proved.
        if (!auth.authproto(msgFd, msgIn, msgOut, &self)) {
            result = 13;
            goto endOfHelper;
        }
        setsock_nodelay(msgFd, false);
        setsock_linger(msgFd, kLingerSecs);
        flushAll();
        sidout = msgOut.stream();
        siderr = msgOut.stream();
        __atomic_store_n(&progressStream, msgOut.stream(), __ATOMIC_RELEASE);
        if (!sepDebug) sidbug = msgOut.stream();
        redirected = true;
        msgReader = &msgIn;
        void* (*diagEntry)(void*) = &XService::diag_rdr;
        diagRunning = xsig_pthread_create(&diagThread, nullptr, diagEntry, this, "diag_rdr", 0) == 0;
    }

    cmdIn = new XsCommandReader(cmdFd, connName.c_str());
    cmdOut = new ComboListWriter(cmdFd, connName.c_str(), escbadsubList);
    // Candidate records end with the newline, or with the more-in-bunch
    // mark inside one object's group.
    cmdOut->setEOR(escbadsubList[1], '\r');
    cmdOut->setFlushEachRecord(true);
    dsCommandIn = cmdIn;
    dsCommandOut = cmdOut;
    if (!cmdIn->stream() || !cmdOut->stream()) {
        result = cmdIn->errors() ? cmdIn->errors() : (cmdOut->errors() ? cmdOut->errors() : EBADF);
        goto endOfCommands;
    }
    {
        clientiRequestReport report(*cmdOut);
        cmdIn->answers = cmdOut;

        if (debugg) {
            sockaddr_storage own, peer;
            socklen_t ol = sizeof own, pl = sizeof peer;
            memset(&own, 0, sizeof own);
            memset(&peer, 0, sizeof peer);
            if (getsockname(cmdFd, reinterpret_cast<sockaddr*>(&own), &ol) != 0) {
                result = errno;
                socketError("getsockname", connName.c_str(), result);
                goto endOfCommands;
            }
            if (getpeername(cmdFd, reinterpret_cast<sockaddr*>(&peer), &pl) != 0) {
                result = errno;
                socketError("getpeername", connName.c_str(), result);
                goto endOfCommands;
            }
            fcString ownName, peerName;
            ntonamep(own, ownName);
            ntonamep(peer, peerName);
            fprintf(sidbug, "~ clienti: connected to (%s) %s from %s\n", masterAddress, peerName.c_str(),
                    ownName.c_str());
        }

        setsock_nodelay(cmdFd, true);
        fcString greeting;
        xsEncodeGreeting(XS_GREET_CMD, revision, greeting);
        if (int e = writeRecord(*cmdOut, greeting)) {
            result = e;
            goto endOfCommands;
        }
        if ((!failureReport || auth.hasSecret()) && !auth.authproto(cmdFd, *cmdIn, *cmdOut, &self)) {
            result = 13;
            sayExit = false;
            goto endOfCommands;
        }
        if (failureReport) {
            // Shown to the master by its greeting; no command is read.
            sayExit = false;
            goto endOfCommands;
        }
        setsock_linger(cmdFd, kLingerSecs);

        // The run's parameters.
        XsParams params;
        if (int place = xsReadParams(cmdIn->stream(), params)) {
            result = xsReportBroken(connName.c_str(), place);
            goto endOfCommands;
        }
        if (params.revision < XS_CMD_REVISION) {
            fputs(CATMSG(27, 353), siderr);
            set_warn2(71);
            result = 71;
            goto endOfCommands;
        }
        // A helper inside the master's process shares the master's settings:
        // they are the run's already, and other threads read them.
        if (!inProcess) {
            if (params.flags & XS_FLAG_ARCHIVING) xArchiving = true;
            if (params.flags & XS_FLAG_SET_XATTR) xxSetXattr = true;
            if (params.flags & XS_FLAG_REEVAL) xReEval = true;
            if (params.flags & XS_FLAG_ISCAN_BY_NUMBER) iScanByNumber = true;
            iscanMBuckets = static_cast<Int32>(params.mBuckets);
            iscanLBits = static_cast<Int32>(params.lBits);
        }
        immediate = (params.flags & XS_FLAG_MOVE_IMM) != 0;
        servingNumber = static_cast<Int32>(params.serveIndex);
        self.index = params.serveIndex;
        masterPid = static_cast<Int32>(params.masterPid);
        pathInode = params.rootInode;
        path = params.path;
        fsName = params.fsName;
        snapName = params.snapName;

        if (withMessages) {
            fprintf(siderr, "<%d>\n", servingNumber);
            fflush(siderr);
        }

        // The same file system, seen from this node.
        {
            fcString foundPath, foundFs, foundSnap;
            unsigned long long foundInode = 0;
            int lrc = locate_vorq_path_or_device(foundPath, foundFs, foundSnap, foundInode, path.c_str(), nullptr,
                                                 false, nullptr, nullptr, nullptr, nullptr);
            if (lrc || foundPath != path || foundFs != fsName || foundSnap != snapName || foundInode != pathInode) {
                fprintf(siderr, CATMSG(27, 337), path.c_str());
                if (debugg)
                    fprintf(sidbug, "client got %d %s?%s %s?%s %s?%s %llx?%llx\n", lrc, foundPath.c_str(),
                            path.c_str(), foundFs.c_str(), fsName.c_str(), foundSnap.c_str(), snapName.c_str(),
                            foundInode, static_cast<unsigned long long>(pathInode));
                set_warn2(11001);
                result = 11001;
                goto endOfCommands;
            }
        }
        if (!inProcess) {
            setQos(path.c_str(), false);
            useFSname = fsName;
            useSnapName = snapName;
        }

        // The shared temporary directory, when the run has one.
        if (!sharedTmpDir.isEmpty()) {
            fcString lineRead;
            if (int e = checkMarker(lineRead)) {
                fprintf(siderr, CATMSG(27, 270), runDirPath.c_str());
                if (debugg)
                    fprintf(sidbug, "~ Error: %s(%d)[%s]\n", e == 42 ? "another name" : strerror(e), e,
                            lineRead.c_str());
                set_warn2(e);
                result = e;
                goto endOfCommands;
            }
        }

        // The policy, and this helper's evaluator of it.
        if (int place = xsReadPolicy(cmdIn->stream(), evalTime, policyText)) {
            result = xsReportBroken(connName.c_str(), place);
            goto endOfCommands;
        }
        if (int e = populatePoolMap(pools, path.c_str())) {
            set_fatal(e);
            result = e;
            goto endOfCommands;
        }
        policyHere = new MigPolicyMTDR(path.c_str(), policyText.c_str(), "-", static_cast<long>(evalTime), pools,
                                       verbflags, cmdOut, true, true, nThreads >= 2 && dbOnePass);
        if (int errs = policyHere->errors()) {
            result = errs > 0 && errs <= 126 ? errs : 22;
            goto endOfCommands;
        }
        if (int e = policyHere->testEXECs()) {
            result = e;
            goto endOfCommands;
        }
        self.state = nullptr;
        self.activity = nullptr;
        // A helper process is no use once its command connection fails: from
        // here on such an error ends it at once.
        if (!inProcess) {
            cmdIn->setExitOnError(true);
            cmdOut->setExitOnError(true);
        }
        // ---- bucketed inode scan: every bucket slip made from a slip line
        // of this connection scans with this object and this visitor ----
        bisnHere = new BISnProto(policyHere);
        bisnHere->set_helper_index(servingNumber);
        BISnProto::slipProto().proto = bisnHere;
        // ---- end of the bucketed-scan block ----
        protoInfo.reset(new MigPolicyInfo(*policyHere, fsName.c_str()));
        protoPtn.reset(new PdrPartition(protoInfo.get(), "//protoPdrPartition", static_cast<unsigned>(split_SAMPL),
                                        false, nullptr));
        Split_mstr::m_protoPtn = protoPtn.get();

        // The command loop.
        slipIn = cmdIn;
        slipOut = cmdOut;
        for (;;) {
            if (int e = writeRecord(*cmdOut, fcString("Y:\n"))) {
                if (!brokenConnection(e)) {
                    result = e;
                    break;
                }
            }
            self.state = "clientiGetCmd";
            self.activity = "slave process waiting for command from master";
            char line[kCommandMax + 1];
            errno = 0;
            if (!cmdIn->fgets(line, sizeof line)) {
                int e = cmdIn->feof() ? 42 : (errno ? errno : EIO);
                socketError("fgets", connName.c_str(), e == 42 ? "end of input" : strerror(e));
                result = xsReportBroken(connName.c_str(), XS_COMMAND_READ);
                break;
            }
            XsCommand cmd;
            if (xsParseCommand(line, strlen(line), cmd) != 0) {
                result = xsReportBroken(connName.c_str(), XS_COMMAND_UNKNOWN);
                break;
            }
            int phaseRc = 0;
            if (cmd == XS_CMD_END) {
                if (debugg) fputs("~ client received XPROTO_TERM\n", sidbug);
                result = 0;
                break;
            } else if (cmd == XS_CMD_DIRSCAN) {
                timeStamp("client-dirscan begins");
                self.state = "clientiDirScan";
                self.activity = "DirScan::dirWalkClient";
                phaseRc = clientDirScan(self);
                timeStamp("client-dirscan done");
            } else if (cmd == XS_CMD_ISCAN) {
                timeStamp("client-iscan begins");
                self.state = "clientiIscan";
                self.activity = "IscanMulti::client";
                setsock_nodelay(cmdFd, false);
                // In archive mode the module's archive object takes the
                // chosen records (this helper's bucket is its serving
                // number); without one the helper does not scan.
                DravoArchive* arch = xArchiving && runArchiveMaker ? runArchiveMaker() : nullptr;
                bool scan = !xArchiving;
                if (arch) {
                    const char* shared = sharedTmpDir.isEmpty() ? nullptr : sharedTmpDir.c_str();
                    scan = archiveResult("openArch", arch->open(runModuleItems, static_cast<unsigned>(servingNumber),
                                                                path.c_str(), policyHere, siderr,
                                                                static_cast<long>(evalTime), shared)) == 0;
                }
                if (scan) {
                    std::unique_ptr<ArchiveRecords> records(arch ? new ArchiveRecords(*arch) : nullptr);
                    policyHere->archWriter = records.get();
                    policyHere->writer = cmdOut;
                    policyHere->writeAll = true;
                    int rc = iScanByNumber ? policyHere->inodeScanVisit(self, 0, 1, cmdIn)
                                           : policyHere->inodeScanVisit(self, *cmdIn);
                    if (rc != 0 && rc != 42) set_warn(rc);
                    if (arch) {
                        archiveResult("closeArch", arch->close(rc));
                        policyHere->archWriter = nullptr;
                        arch->reset();
                    }
                    // The master's receiver ends with the end of the stream.
                    cmdOut->writeEOS();
                } else {
                    // Nothing comes back: the end of the stream first, which
                    // stops the master's server, then the served list read
                    // to its end, so that the next command is read where it
                    // begins.
                    cmdOut->writeEOS();
                    cmdOut->flush();
                    unsigned long long ino = 0, gen = 0;
                    fcString name, dirName;
                    cmdIn->answers = nullptr;
                    while (cmdIn->readNext(ino, gen, &name, &dirName, nullptr) == 0) {
                    }
                    cmdIn->answers = cmdOut;
                }
                cmdOut->flush();
                setsock_nodelay(cmdFd, true);
                timeStamp("client-iscan done");
            } else if (cmd == XS_CMD_SLIPS) {
                timeStamp("client-vqbs begins");
                self.state = "clientiVQBS";
                self.activity = "VQBS::client";
                phaseRc = clientSlips(self);
                timeStamp("client-vqbs done");
            } else if (cmd == XS_CMD_EXEC) {
                timeStamp("client-pdrx begins");
                self.state = "clientiPdrExec";
                self.activity = "pdrExecuteMulti::pdrExecute";
                XsExecPhase phase;
                phase.self = &self;
                phase.service = this;
                phase.policy = policyHere;
                phase.reader = cmdIn;
                phase.writer = cmdOut;
                phase.report = &report;
                phase.immediate = immediate;
                phaseRc = xsClientExecute(phase);
                timeStamp("client-pdrx done");
            }
            if (phaseRc) {
                set_warn(phaseRc);
                result = phaseRc;
                break;
            }
        }
    }

endOfCommands:
    setHelperCommandFd(self, cmdFd, true);
    slipIn = nullptr;
    slipOut = nullptr;
    if (protoPtn && Split_mstr::m_protoPtn == protoPtn.get()) Split_mstr::m_protoPtn = nullptr;
    protoPtn.reset();
    protoInfo.reset();
    if (sayExit && cmdOut && cmdOut->stream()) {
        fcString line;
        xsEncodeExit(result, line);
        writeRecord(*cmdOut, line);
    }
    if (bisnHere) {
        BISnProto::slipProto().proto = nullptr;
        delete bisnHere;
    }
    delete policyHere;
    dsCommandIn = nullptr;
    dsCommandOut = nullptr;
    if (cmdOut) {
        cmdOut->WorkFile::close(nullptr);
        delete cmdOut;
    }
    if (cmdIn) {
        cmdIn->WorkFile::close(nullptr);
        delete cmdIn;
    }

endOfHelper:
    setHelperCommandFd(self, -1, true);
    ::close(cmdFd);
    if (statThreads) {
        ThreadThing::printTTs(sidbug, "~ ");
        CodePlace::printCPs(sidbug, false, "~ ");
    }
    if (withMessages) {
        flushAll();
        if (redirected) saved.restore();
        // The diagnostic reader ends with the connection.
        shutdown(msgFd, SHUT_RDWR);
        if (diagRunning) {
            static CodePlace cp("clienti_diag_end");
            lock.lock(cp, &self);
            while (!diagEnded) lock.wait(cp, &self, "COND_WAIT");
            lock.unlock(cp, &self);
        }
        msgReader = nullptr;
        msgOut.close(nullptr);
        msgIn.close(nullptr);
        ::close(msgFd);
    }
    return result;
}

bool xsBadCommandLineMaster(int argc, char* const* argv, const char*& master, int& port, bool& secretIn) {
    bool helper = false;
    master = nullptr;
    port = 0;
    secretIn = false;
    long portValue = 0;
    for (int i = 1; i < argc; i++) {
        const char* a = argv[i];
        if (!a || a[0] != '-') continue;
        if (strcmp(a, "-W") == 0 || strcmp(a, "--run-as-helper") == 0) helper = true;
        if (strcmp(a, "-Y") == 0 || strcmp(a, "--secret-stdin") == 0) secretIn = true;
        if (a[1] != 'X' && a[1] != 'x') continue;
        const char* v = a[2] ? a + 2 : (i + 1 < argc ? argv[i + 1] : nullptr);
        if (!v) continue;
        if (a[1] == 'X') {
            master = v;
        } else {
            char* end = nullptr;
            errno = 0;
            long n = strtol(v, &end, 10);
            portValue = errno == 0 && end != v ? n : 0;
        }
    }
    if (!helper || !master || !*master || portValue <= 0 || portValue > 65535) return false;
    port = static_cast<int>(portValue);
    return true;
}

int xsReportBadCommandLine(int argc, char** argv) {
    const char* master = nullptr;
    int port = 0;
    bool secretIn = false;
    if (!xsBadCommandLineMaster(argc, argv, master, port, secretIn)) return 0;
    fcString secretText;
    if (secretIn) secretText.appendFromFile("-");
    XService service(port, enableIPv6, false, "/tmp/qzPolicy.nogo", secretText.c_str(), XS_BADCMDLINE_REVISION);
    return service.clienti(master, false);
}
