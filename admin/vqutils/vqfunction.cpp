// Worker functions. In the locked modes an entry "<node>,<pid>,<state>,<task>"
// guards the handler: the caller writes locked_by_parent, its detached child
// locked_by_child and, when the handler ends, success or failed. A held entry
// whose process has died on its node is free again. Entry fields are checked
// before they reach a command line; key files are compared and set under an
// exclusive lock, as the repository compares versions.
#include "admin/vqutils/vqfunction.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <vector>

#include "admin/vqutils/vqccrservice.h"
#include "admin/vqutils/vqclusterinfo.h"
#include "admin/vqutils/vqerrorservice.h"
#include "admin/vqutils/vqexecute.h"
#include "admin/vqutils/vqtext.h"
#include "classes/basic/ownfile.h"

// Runs a handler directly, or in a detached child under a lock entry. In the locked modes execute
// calls setLock, which reads the entry through getLockData, judges it in analyseLock and writes
// the new one; runDetached then forks, and runChild takes the entry over, calls the handler and
// records the outcome. After the fork parent and child have separate copies of the members and
// meet only in the stored entry. phase and entryPid say what setLock writes next and must be set
// before it; version must match the stored one or the write is refused.
const char* const VqFunction::KEY_FILE_DIR = "/var/zelt/zex/";

namespace {

// At most nine digits, so that the later atoi fits an int: 999999999 is below 2147483647. An empty
// text is refused as well.
bool allDigits(const std::string& s) {
    if (s.empty() || s.size() > 9) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// Flushed line by line, so that no text waits in the buffer when the process forks or when
// descriptor 1 is pointed at another file.
void say(const std::string& line) {
    std::cout << line << "\n";
    std::cout.flush();
}

}  // namespace

// These words are written into the entry and compared again when it is read. Changing one makes
// entries already stored unreadable to getLockData. FREE and UNKNOWN have no word and give an
// empty text.
const char* VqFunction::stateText(int state) {
    switch (state) {
    case SUCCESS: return "success";
    case FAILED: return "failed";
    case LOCKED_BY_PARENT: return "locked_by_parent";
    case LOCKED_BY_CHILD: return "locked_by_child";
    }
    return "";
}

VqFunction::VqFunction(const std::string& t1, const std::string& t2, int (*h)()) : text1(t1), text2(t2), handler(h) {
    VQ_TRACE_FUNC();
    VqErrorService::pushDebugMsg("VqFunction::VqFunction: mode = " + std::to_string(int(mode)));
}

VqFunction::VqFunction(const std::string& first, const std::string& second, VqHandler2 h)
    : text1(first), text2(second), handler(nullptr), handler2(h) {
    VQ_TRACE_FUNC();
    // The name is built from the function's address and both texts. With this form execute calls
    // handler2 and takes no lock.
    name = "func(" + std::to_string(reinterpret_cast<uintptr_t>(h)) + ") " + first + " " + second;
}

// execute looks at the two low bits of the mode, so this has to be called before it.
void VqFunction::setOperationMode(MODES m) {
    VQ_TRACE_FUNC();
    mode = m;
    VqErrorService::pushDebugMsg("VqFunction::setOperationMode: mode = " + std::to_string(int(mode)));
}

// In the locked modes the name is the lock key and also part of the output file names, so two
// functions with one name exclude each other.
void VqFunction::setName(const std::string& n) {
    VQ_TRACE_FUNC();
    name = n;
}

// Goes into the entry as its fourth field. An entry that has ended blocks a new run with the same
// ID, so each new run needs its own.
void VqFunction::setID(uint64_t id) {
    VQ_TRACE_FUNC();
    taskID = id;
}

const std::string& VqFunction::getName() const {
    VQ_TRACE_FUNC();
    return name;
}

const std::string& VqFunction::getText() const { return text2; }
VqFunction::MODES VqFunction::getMode() const { return mode; }
uint64_t VqFunction::getID() const { return taskID; }
int (*VqFunction::getHandler() const)() { return handler; }

bool VqFunction::operator<(const VqFunction& other) const {
    VQ_TRACE_FUNC();
    // Compares the handler address alone: two functions with the same handler count as equal in a
    // sorted container, whatever their texts. std::less gives a dependable order for unrelated
    // pointers, which a plain < does not.
    return std::less<int (*)()>()(handler, other.handler);
}

int VqFunction::execute() {
    VQ_TRACE_FUNC();
    VqErrorService::pushNewMsg("VqFunction::execute: mode = " + std::to_string(int(mode)));
    // The two-string form runs in the calling process whatever the mode says.
    if (handler2) return handler2(text1, text2);
    if ((mode & 3) == 0) {
        // A missing handler counts as a failure with rc 1.
        int rc = handler ? handler() : 1;
        VqErrorService::pushNewMsg("VqFunction::execute: default mode rc=" + std::to_string(rc));
        return rc;
    }
    VqErrorService::pushDebugMsg("VqFunction::execute: perform single mode");
    callerPid = entryPid = int(getpid());
    // FREE tells getLockData that this is the first read of the run: it then adopts the stored
    // version and moves phase on to LOCKED_BY_PARENT.
    phase = FREE;
    lockKey = name;
    // A nonzero rc is either the state number of the entry in the way or 1 when the store refused
    // the write.
    int rc = setLock();
    if (rc != 0) {
        say("Lock request rejected.");
        say("Reason: " + reason);
        say("ccr entry: " + entryText);
        return rc;
    }
    // The version grows by one with each write and must stay within an int, whose top is
    // 2147483647. Close to it the entry is deleted and counting starts again: version 0 matches a
    // key file without content, and the new entry gets version 1.
    if (version > 2147483600) {
        if (repositoryMode()) {
            VqCcrService::delKey(lockKey, -1);
        } else {
            delKey(lockKey, -1);
        }
        version = 0;
        setLock();
    }
    std::pair<int, int> run = runDetached();
    // From the fork on both processes pass here. runChild has put the child's own pid into
    // childPid, so the comparison holds in the child and fails in the parent.
    if (childPid == 0 || (childPid > 0 && int(getpid()) == childPid)) {
        int result = run.second;
        VqErrorService::pushNewMsg("VqFunction::execute: terminate child with rc = " + std::to_string(result));
        if (result >= 0) {
            if (result != 0) VqErrorService::fullLog();
            VqErrorService::writeTrace();
            // The child ends here instead of returning, or the caller's code after execute would
            // run a second time.
            exit(result);
        }
        setLock();
        exit(0);
    }
    VqErrorService::pushNewMsg("VqFunction::execute: parent post process.");
    getLockData();
    // The entry carries the child's pid once the child has taken it over. One wait of half a
    // second gives it time. The answer changes the trace text alone; the handler's result is found
    // in the entry, not in this return value.
    if (readPid != childPid) {
        usleep(500000);
        getLockData();
    }
    VqErrorService::pushNewMsg(readPid == childPid ? "VqFunction::execute: parent post process. Terminate: child started."
                                                   : "VqFunction::execute: parent post process. Terminate: child not started yet.");
    return 0;
}

int VqFunction::setLock() {
    VQ_TRACE_FUNC();
    VqErrorService::pushNewMsg("VqFunction::setLock: for " + lockKey + " at state " + std::to_string(phase) +
                               " for version " + std::to_string(version));
    // Reads the entry anew on each call, which also sets phase and version on the first one.
    int state = analyseLock();
    if (state != FREE) {
        VqErrorService::pushNewMsg(std::string("VqFunction::setLock: Process locked by lock state: ") + stateText(state));
        return state;
    }
    VqErrorService::pushNewMsg("VqFunction::setLock: change lock: mode " + std::to_string(int(mode)) + " lock status " +
                               std::to_string(phase) + " this pid " + std::to_string(entryPid));
    // Four fields joined by commas, for example "node1,4711,locked_by_parent,17". getLockData
    // expects just this number, so a new field needs numberOfValues changed too.
    std::string value = VqClusterInfo::getLocalNodeName() + "," + std::to_string(entryPid) + "," + stateText(phase) +
                        "," + std::to_string(taskID);
    // The store writes only if its version still equals ours, so a process that got in after our
    // read makes this fail. On a fresh key file the parent passes -1 and stores 1, the child
    // passes 1 and stores 2, and the outcome is stored as 3.
    std::pair<bool, std::string> written = repositoryMode() ? VqCcrService::setKeyValue({lockKey, value}, version)
                                                            : setKeyValue({lockKey, value}, version);
    // Both stores take -1 as 0 and keep the next version.
    version = (version == -1 ? 0 : version) + 1;
    VqErrorService::pushNewMsg("VqFunction::setLock: done with: " + written.second);
    // The first member of the result is true on failure, so it turns into 1 here.
    return written.first ? 1 : 0;
}

void VqFunction::getLockData() {
    VQ_TRACE_FUNC();
    std::pair<int, std::string> entry = repositoryMode() ? VqCcrService::getKeyValue(lockKey) : getKeyValue(lockKey);
    entryText = "key: " + lockKey + "    value: " + entry.second;
    readVersion = entry.first;
    // Stays UNKNOWN unless the entry passes all checks below. An early return leaves owner, pid
    // and task ID from the read before, so they count only with a known state.
    readState = UNKNOWN;
    // Done on the first read alone. Later reads leave version as it is; adopting a newer one would
    // let setLock overwrite another process's entry.
    if (phase == FREE) {
        phase = LOCKED_BY_PARENT;
        version = readVersion;
    }
    // Version -1 means there is no entry.
    if (readVersion == -1) return;
    std::vector<std::string> fields;
    stringToVector(&fields, entry.second, ",");
    if (fields.size() != size_t(numberOfValues)) {
        VqErrorService::pushDebugMsg("VqFunction::getLockData: invalid value format: key " + lockKey + " version " +
                                     std::to_string(readVersion) + " ccr value " + entry.second + " data size " +
                                     std::to_string(fields.size()) + " numbers " + std::to_string(numberOfValues));
        return;
    }
    // The owner and the pid reach a command line: only a member node and a
    // number are taken; anything else is an entry of unknown form.
    std::string owner = VqClusterInfo::toAdminLongName(fields[0]);
    if (owner.empty() || !allDigits(fields[1])) {
        VqErrorService::pushDebugMsg("VqFunction::getLockData: entry of unknown form: " + entry.second);
        return;
    }
    ownerNode = owner;
    readPid = atoi(fields[1].c_str());
    readStateText = fields[2];
    readTaskID = strtoull(fields[3].c_str(), nullptr, 10);
    // Turns the word back into its number. An unknown word leaves readState at UNKNOWN, which
    // analyseLock treats as free.
    for (int s : {SUCCESS, FAILED, LOCKED_BY_PARENT, LOCKED_BY_CHILD})
        if (readStateText == stateText(s)) readState = s;
}

int VqFunction::analyseLock() {
    VQ_TRACE_FUNC();
    getLockData();
    VqErrorService::pushDebugMsg("VqFunction::analyseLock: lock data: version=" + std::to_string(readVersion) +
                                 " state " + std::to_string(readState));
    // A missing entry or one of unknown form leaves this answer as it is.
    int answer = FREE;
    if (readState == LOCKED_BY_PARENT || readState == LOCKED_BY_CHILD) {
        // Before the fork a held entry belongs to some other run, so its owner node is asked about
        // the pid.
        if (childPid == -1) {
            std::vector<std::string> lines;
            _executeCMD("/usr/qrv/zelt/bin/qzcommon on1 " + shellQuote(ownerNode) + " pid " +
                            shellQuote(std::to_string(readPid)),
                        &lines);
            std::string first = lines.empty() ? "" : lines.front();
            trim(first, whitespace);
            // Just the word "died" frees the lock. Empty output, as from a command that failed,
            // counts as alive, so a doubtful lock is kept.
            if (first != "died") {
                reason = "Lock: " + readStateText + " process still alive.";
                answer = readState;
            }
        } else if (readPid != callerPid && readPid != childPid) {
            // After the fork an entry with the caller's or the child's pid is our own and may be
            // overwritten; another pid blocks.
            answer = readState;
        }
    } else if (readState == SUCCESS || readState == FAILED) {
        // A finished entry blocks a repeat of the same task: with "success,17" stored, a request
        // with ID 17 is refused with SUCCESS as rc, while ID 18 may run.
        if (readTaskID == taskID) {
            reason = "current process state: " + readStateText + ". But specified ID is equel lock ID.";
            answer = readState;
        }
    }
    VqErrorService::pushDebugMsg("VqFunction::analyseLock: done lock status = " + std::to_string(answer));
    return answer;
}

std::pair<int, int> VqFunction::runDetached() {
    VQ_TRACE_FUNC();
    VqErrorService::pushDebugMsg("VqFunction::runDetached: begin");
    // Text still buffered at the fork would be printed by both processes.
    std::cout.flush();
    fflush(stdout);
    pid_t pid = fork();
    // In the parent this is the child's pid; in the child it is 0 until runChild replaces it.
    childPid = int(pid);
    if (pid < 0) {
        int err = errno;
        VqErrorService::pushNewMsg("VqFunction::runDetached: fork failed");
        say("Fork Failed: " + std::to_string(err));
        return {-1, -1};
    }
    if (pid > 0) {
        entryPid = callerPid;
        VqErrorService::pushNewMsg("VqFunction::runDetached: parent(" + std::to_string(callerPid) + ") of child(" +
                                   std::to_string(childPid) + ")");
        say("Worker process started: " + std::to_string(childPid) + " taskID = " + std::to_string(taskID));
        return {callerPid, -1};
    }
    return runChild();
}

std::pair<int, int> VqFunction::runChild() {
    VQ_TRACE_FUNC();
    VqErrorService::pushNewMsg("VqFunction::runChild: switch logging to child process with pid: " +
                               std::to_string(childPid));
    std::string logName = VqErrorService::getLogFileName();
    // The child gets a log of its own, so both processes do not write to one file: "x.log" becomes
    // "x.child".
    if (logName.size() > 4 && logName.compare(logName.size() - 4, 4, ".log") == 0) logName.erase(logName.size() - 4);
    VqErrorService::setLogFileName(logName + ".child");
    childPid = entryPid = int(getpid());
    VqErrorService::pushNewMsg("VqFunction::runChild: parent: " + std::to_string(callerPid) +
                               " child: " + std::to_string(childPid));
    phase = LOCKED_BY_CHILD;
    // Takes the entry over from the parent with the version inherited through the fork. If that
    // fails the handler is not called and execute ends the child with 1.
    if (setLock() != 0) {
        say("Child did not get lock. Terminate process.");
        return {childPid, 1};
    }
    const std::string outFile = std::string("/var/zelt/tmp/") + name + ".stdout";
    const std::string errFile = std::string("/var/zelt/tmp/") + name + ".stderr";
    say("Child got lock. Send to background. Output redirected to " + outFile + ", " + errFile);
    // The output files hold what the handler prints: private to root.
    umask(077);
    // Leaves the caller's session and terminal, and keeps no directory in use. Exiting here leaves
    // the entry held; the next caller finds the pid dead and may take it.
    if (setsid() < 0 || chdir("/") != 0) exit(1);
    // Kept so that the old streams can be put back after the handler. dup gives -1 for a closed
    // stream, which the loop below checks.
    int saved[3] = {dup(0), dup(1), dup(2)};
    int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    // Fixed names in a shared directory, written as root: each run makes fresh
    // files, whatever was planted at the names (a link of either kind, a FIFO).
    int out = openOwnFile(outFile.c_str(), OwnFile::Replace, 0600);
    if (out < 0) VqErrorService::pushNewMsg("VqFunction::runChild: " + outFile + ": " + strerror(errno));
    int err = openOwnFile(errFile.c_str(), OwnFile::Replace, 0600);
    if (err < 0) VqErrorService::pushNewMsg("VqFunction::runChild: " + errFile + ": " + strerror(errno));
    // A file that could not be opened leaves the old stream in place. The copies made by dup2 lose
    // the close-on-exec flag, so commands started by the handler inherit them.
    if (in >= 0) dup2(in, 0);
    if (out >= 0) dup2(out, 1);
    if (err >= 0) dup2(err, 2);
    VqErrorService::pushNewMsg("VqFunction::runChild: stdout -> " + outFile + " : stderr -> " + errFile);
    say("Worker process " + name + ": pid = " + std::to_string(getpid()) + " func pointer " + (handler ? "1" : "0") +
        " is starting at " + VqTime::TimestampISO8601());
    VqErrorService::pushNewMsg("VqFunction::runChild: execute function begin");
    VqTime watch;
    watch.start();
    int result = handler ? handler() : 1;
    watch.stop();
    VqErrorService::pushNewMsg("VqFunction::runChild: execute function stop");
    say("worker done with rc " + std::to_string(result));
    say("workers execution time: " + watch.getTimeStr() + " seconds.");
    // Set before setLock, which writes the word for phase. A missing handler gives 1 and so is
    // recorded as failed.
    phase = result == 0 ? SUCCESS : FAILED;
    setLock();
    // Flushed while the descriptors still point at the output files; later the rest would go to
    // the caller's streams.
    std::cout.flush();
    fflush(nullptr);
    for (int fd = 0; fd < 3; ++fd) {
        if (saved[fd] >= 0) {
            dup2(saved[fd], fd);
            close(saved[fd]);
        }
    }
    for (int fd : {in, out, err})
        if (fd >= 0) close(fd);
    return {int(getpid()), result};
}

// ---- key files ----

std::pair<int, std::string> VqFunction::getKeyValue(const std::string& key) {
    VQ_TRACE_FUNC();
    const std::string path = KEY_FILE_DIR + key;
    VqErrorService::pushDebugMsg("VqFunction::getKeyValue: file =" + path);
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        VqErrorService::pushNewMsg("VqFunction::getKeyValue no file " + path);
        // Any failure to open counts as no entry. setKeyValue takes the -1 as version 0.
        return {-1, ""};
    }
    // Keeps the reader out while setKeyValue has emptied the file and not yet written it.
    flock(fd, LOCK_SH);
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, size_t(n));
    close(fd);
    return VqCcrService::parseKeyValue(text);
}

std::pair<bool, std::string> VqFunction::setKeyValue(const std::pair<std::string, std::string>& entry, int version) {
    VQ_TRACE_FUNC();
    const std::string path = KEY_FILE_DIR + entry.first;
    // A new or empty file counts as version 0, so a caller that found no entry can create one.
    if (version == -1) version = 0;
    int rc = 0;
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        rc = errno ? errno : 1;
    } else {
        // Compared and set under the file's own lock, as the repository does.
        flock(fd, LOCK_EX);
        std::string text;
        char buf[4096];
        ssize_t n;
        while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, size_t(n));
        int stored = 0;
        if (!text.empty()) stored = VqCcrService::parseKeyValue(text).first;
        // Someone else wrote since the caller's read: with 3 expected and 4 stored, the file stays
        // untouched and rc is 1.
        if (stored != version) {
            rc = 1;
        } else {
            // The same form that parseKeyValue reads back; version 3 with value "x" is stored as
            // "vget:4:x".
            std::string content = "vget:" + std::to_string(version + 1) + ":" + entry.second + "\n";
            // Emptied first, or a shorter value would leave the end of the old one behind. pwrite
            // starts at 0, because reading has moved the file position to the end.
            if (ftruncate(fd, 0) != 0 || pwrite(fd, content.data(), content.size(), 0) != ssize_t(content.size()))
                rc = errno ? errno : 1;
        }
        close(fd);
    }
    std::string text = "for (" + entry.first + ", " + entry.second + ") rc = " + std::to_string(rc);
    // True in the first member means failure, the opposite of delKey.
    return {rc != 0, (rc == 0 ? "ccr vput success " : "ccr vput failed ") + text};
}

// The version argument is not looked at: the file goes whatever version it holds.
bool VqFunction::delKey(const std::string& key, int) {
    VQ_TRACE_FUNC();
    const std::string path = KEY_FILE_DIR + key;
    if (unlink(path.c_str()) == 0) return true;
    VqErrorService::pushNewMsg("VqFunction::delKey no file " + path);
    return false;
}
