// system and system_lw. system_lw opens a redirection target itself with
// O_NOFOLLOW | O_CLOEXEC (mode 0600 when created), takes an empty target as
// a failed start, gives the child an empty environment and reads a RESULT
// pipe to its end before waiting, so a talkative child cannot block.
#include "pc/sql/sqlxfsystem.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "pc/pcrulesexp.h"
#include "pc/sql/sqlvint.h"
#include "pc/sql/sqlxfenv.h"

// ---- system ----

sqlxfSystem::sqlxfSystem(sqlQueryRep* q, int token, sqlFunction** args, int count)
    : sqlxfNode(q, token, args, count, FeatureLevel, false) {}

const char* sqlxfSystem::name() const { return "system"; }

// The literal 1 and 2 are the argument bounds: the command text is required, and a second argument
// may follow.
sqlFunction* sqlxfSystem::fabricate(sqlQueryRep* q, int token, sqlFunction** args, int count) {
    return make<sqlxfSystem>(q, token, name(), args, count, 1, 2);
}

// The first argument must be text; a second one gets no type check here because startCommand
// evaluates it and ignores its value. The integer result is created only once the arguments have
// passed, and evaluate later writes into it.
int sqlxfSystem::prepare(sqlScope* scope, int inAggregate, int groupCheck) {
    if (prepareAll(scope, inAggregate, groupCheck) != 0) return -1;
    if (requireChar(0) != 0) return -1;
    resultValue = new sqlIntegerValue(query);
    return finishPrepare();
}

// A return of 1 means setNull has already been called, so the caller just reports success. On -1
// or 1 the caller returns at once, without finishRunner or retakeFileLock. That is why everything
// that can end early comes before the runner exists, and why runner is cleared on entry.
int sqlxfSystem::startCommand(VirtPosix*& runner) {
    runner = nullptr;
    if (evaluateArg(arg[0]) != 0) return -1;
    if (isNullArg(0)) {
        setNull();
        return 1;
    }
    // Evaluated for its side effects only; its value is not used.
    if (arg[1] && evaluateArg(arg[1]) != 0) return -1;
    sqlXattrMap* s = service();
    // The lock is given up only after both arguments are evaluated, so a NULL command or a failing
    // argument leaves it held and there is nothing to take back.
    if (s && s->releaseFileLock() != 0) return -1;
    sqlVirtPosixFactory factory = database() ? database()->virtPosixFactory() : nullptr;
    runner = factory ? factory() : nullptr;
    if (runner) runner->beforeCommand();
    return 0;
}

// A null runner is normal: without a database or a factory, startCommand leaves it null and the
// command runs without hooks. The release comes last because the runner is not touched after it.
void sqlxfSystem::finishRunner(VirtPosix* runner) {
    if (!runner) return;
    runner->afterCommand();
    runner->release();
}

// Pairs with the release in startCommand and must follow each start that returned 0. Without a
// service there is no lock to take, which counts as success.
int sqlxfSystem::retakeFileLock() {
    sqlXattrMap* s = service();
    if (s && s->reacquireFileLock() != 0) return -1;
    return 0;
}

// Without a database or a lookup map the text is silently dropped, and the function's own result
// is unaffected. With dropNewline, "a\n\n" is stored as "a\n", since one newline at most is
// removed.
void sqlxfSystem::store(const char* key, const fcString& text, bool dropNewline) {
    sqlLookupMap* map = database() ? database()->getLkMaP() : nullptr;
    if (!map) return;
    int n = text.length();
    // The length test comes first because empty text has no last character to look at.
    if (dropNewline && n > 0 && text[n - 1] == '\n') n--;
    (*map)[fcString(key)].set(text.c_str(), n);
}

int sqlxfSystem::evaluate() {
    VirtPosix* runner = nullptr;
    const int start = startCommand(runner);
    if (start != 0) return start < 0 ? -1 : 0;
    // output is a member and outlives one evaluation, so the previous command's text is cleared
    // before the new one is collected.
    output.set(nullptr, 0);
    const int status = int(pcRulesExp::popen_app2str(argText(0), nullptr, output, nullptr,
                                                     nullptr, nullptr, runner));
    finishRunner(runner);
    resultValue->setInteger(status);
    fcString rc;
    rc.appendf("%d", status);
    store("RC", rc, false);
    store("RESULT", output, true);
    // The command's results are stored before the lock is taken back, so
    // they stay readable even when that fails the evaluation.
    return retakeFileLock();
}

// ---- system_lw ----

sqlxfSystem_lw::sqlxfSystem_lw(sqlQueryRep* q, int token, sqlFunction** args, int count)
    : sqlxfSystem(q, token, args, count) {}

const char* sqlxfSystem_lw::name() const { return "system_lw"; }

sqlFunction* sqlxfSystem_lw::fabricate(sqlQueryRep* q, int token, sqlFunction** args,
                                       int count) {
    return make<sqlxfSystem_lw>(q, token, name(), args, count, 1, 2);
}

// Only the space character separates words; a tab stays inside its word. "/bin/ls -l >>/tmp/o"
// gives the words "/bin/ls" and "-l", target "/tmp/o" and append set. A '>' counts only at the
// start of a word, so "a>b" is a plain argument, while "> f" gives an empty target and passes "f"
// as an argument.
void sqlxfSystem_lw::splitLine(char* text, Split& out) {
    out.argv.clear();
    out.redirected = false;
    out.target = nullptr;
    out.append = false;
    char* p = text;
    for (;;) {
        while (*p == ' ') p++;
        if (!*p) break;
        char* word = p;
        while (*p && *p != ' ') p++;
        // The blank after the word is overwritten to terminate it. At the end of the text p must
        // stay on the existing terminator, or the next round would read past the buffer.
        if (*p) *p++ = '\0';
        if (word[0] != '>') {
            out.argv.push_back(word);
            continue;
        }
        out.redirected = true;
        // Skipping one '>' here lets word + 1 below serve both forms: for ">>log" word then points
        // at ">log" and the target becomes "log".
        if (word[1] == '>') {
            out.append = true;
            word++;
        }
        out.target = word + 1;
    }
    // posix_spawn needs the closing null entry. It is also why evaluate tests for a size above 1:
    // a line without a program word still yields one entry.
    out.argv.push_back(nullptr);
}

// Exit code 3 arrives as 0x0300 and gives 3; death by signal 9 arrives as 9 and stays 9, so exit
// code 9 and signal 9 look alike to the caller. A failed wait arrives as -1 and gives 255.
int sqlxfSystem_lw::foldStatus(int status) {
    if (status & 0xFF00) return (status >> 8) & 0xFF;
    return status;
}

namespace {

// A signal handler can interrupt the wait while the child still runs. Trying again on EINTR makes
// sure the child is reaped and its real status returned.
int waitFor(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return status;
}

}  // namespace

// True means the program was started, whatever its status was. The target RESULT is compared
// exactly, so "./RESULT" names a file. Without a redirection the child keeps the host's standard
// output.
bool sqlxfSystem_lw::run(Split& split, int* status) {
    const bool toResult = split.redirected && std::strcmp(split.target, "RESULT") == 0;
    int pipeEnds[2] = {-1, -1};
    int fileFd = -1;
    if (toResult) {
        // Close-on-exec keeps both ends out of programs that other threads start meanwhile. An
        // inherited write end would hold back the end of file that the read loop below waits for.
        if (pipe2(pipeEnds, O_CLOEXEC) != 0) return false;
    } else if (split.redirected) {
        // An empty target names no file; a symbolic link is never followed,
        // so a planted link cannot turn the write elsewhere.
        if (!*split.target) return false;
        const int how = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC |
                        (split.append ? O_APPEND : O_TRUNC);
        fileFd = open(split.target, how, 0600);
        if (fileFd < 0) return false;
    }

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    // A started program inherits the calling thread's blocked signals unless a mask is set, so an
    // empty one is given. Process group 0 puts the child into a new group of its own, so signals
    // sent to the host's group do not reach it.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_USEVFORK | POSIX_SPAWN_SETSIGMASK |
                                        POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setpgroup(&attr, 0);
    // The copy on standard output does not carry close-on-exec, so it survives the start while the
    // original descriptor closes. At most one of the two copies is requested, since fileFd stays
    // -1 for RESULT.
    if (toResult) posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    if (fileFd >= 0) posix_spawn_file_actions_adddup2(&actions, fileFd, STDOUT_FILENO);

    char* emptyEnvironment[] = {nullptr};
    pid_t pid = -1;
    // posix_spawn returns the error number itself rather than setting errno, hence the test on rc.
    const int rc = posix_spawn(&pid, split.argv[0], &actions, &attr, split.argv.data(),
                               emptyEnvironment);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // The child has its own copy by now, so the host's descriptor is closed whether or not the
    // start worked.
    if (fileFd >= 0) close(fileFd);
    if (rc != 0) {
        if (toResult) {
            close(pipeEnds[0]);
            close(pipeEnds[1]);
        }
        return false;
    }
    if (toResult) {
        // The host's write end must be closed before reading. While it is open, read would never
        // report the end of file and the loop would hang.
        close(pipeEnds[1]);
        output.set(nullptr, 0);
        char block[4096];
        for (;;) {
            const ssize_t got = read(pipeEnds[0], block, sizeof block);
            if (got > 0) {
                output.append(block, int(got));
                continue;
            }
            // An interrupted read is repeated. Any other error ends the loop like an end of file,
            // and what was collected so far is still stored.
            if (got < 0 && errno == EINTR) continue;
            break;
        }
        close(pipeEnds[0]);
        store("RESULT", output, true);
    }
    *status = waitFor(pid);
    return true;
}

// Unlike system, this stores no RC, and it sets RESULT only when the output is redirected there. A
// program that cannot be started makes the result NULL rather than failing the evaluation; the
// runner and the lock are handled the same way in both cases.
int sqlxfSystem_lw::evaluate() {
    VirtPosix* runner = nullptr;
    const int start = startCommand(runner);
    if (start != 0) return start < 0 ? -1 : 0;
    const sqlValueBase* command = value(0);
    const int n = command->getCharLength();
    // splitLine writes terminators into the text, so it works on a copy and leaves the argument's
    // value intact. The copy must stay unchanged until run returns, because the words in split
    // point into it.
    line.assign(command->getCharPtr(), command->getCharPtr() + n);
    line.push_back('\0');
    Split split;
    splitLine(line.data(), split);
    int status = 0;
    // A line without a program word is a failed start, like a spawn error.
    if (split.argv.size() > 1 && run(split, &status))
        resultValue->setInteger(foldStatus(status));
    else
        setNull();
    finishRunner(runner);
    return retakeFileLock();
}

SQLXF_REGISTRATION(sqlxfSystem_use, sqlxfSystem)
SQLXF_REGISTRATION(sqlxfSystem_lw_use, sqlxfSystem_lw)
