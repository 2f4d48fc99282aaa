// The per-process state of the stand-in and the Call scope every exported call opens.
// The configuration is read once, at the first call (again only after a reload). A
// gate taken shared by each outermost call and exclusively around fork() means no
// internal lock is ever held across fork, so the child can go on using the library.
#include <fnmatch.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <chrono>

#include "platform/libvorq/src/standin_internal.h"

namespace vorqsi {

namespace {

struct Process {
    std::mutex mu;  // guards everything below
    bool loaded = false;
    std::shared_ptr<const Config> cfg;
    std::vector<std::shared_ptr<const Config>> oldConfigs;  // kept for in-flight calls
    bool bad = false;
    bool badReported = false;
    std::vector<std::shared_ptr<FsRuntime>> fss;
    std::unordered_map<const void*, Kind> live;
    TreeRef recent;
    std::vector<int> fired;  // per inject rule
    int logFd = -1;
    std::string stateStamp;  // the fileset state file as the configuration read it
};

Process& proc() {
    // Never destroyed: threads and atexit handlers may still call in at exit.
    static Process* p = new Process;
    return *p;
}

// The fork gate: each outermost call counts itself in under the gate's mutex;
// fork() waits, holding that mutex, until no call is inside and keeps holding
// it across the fork, so no thread is anywhere between the two in the child.
// The forking thread itself releases the mutex on both sides (a lock that
// changes hands in the child, such as an rwlock taken for writing, is seen as
// held by a thread that no longer exists). A waiting fork bars new calls, so
// it is not starved by threads that keep calling; a thread never enters twice
// (callDepth), so that cannot deadlock.
struct ForkGate {
    pthread_mutex_t mu = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t cond = PTHREAD_COND_INITIALIZER;
    int inside = 0;       // outermost calls in progress
    bool forking = false;  // a fork waits for them or is under way
};
ForkGate forkGate;

thread_local int callDepth = 0;
std::atomic<bool> loadedFast{false};
std::atomic<int64_t> nextStateCheck{0};

// Identity of the fileset state file (rewritten by rename on every change); "" absent.
std::string stateFileStamp(const std::string& dir) {
    struct stat st {};
    if (stat((dir + "/filesets.state").c_str(), &st) != 0) return "";
    return std::to_string(st.st_ino) + ":" + std::to_string(st.st_mtim.tv_sec) + "." +
           std::to_string(st.st_mtim.tv_nsec) + ":" + std::to_string(st.st_size);
}
std::atomic<bool> badFast{false};

void atforkPrepare() {
    pthread_mutex_lock(&forkGate.mu);
    while (forkGate.forking) pthread_cond_wait(&forkGate.cond, &forkGate.mu);
    forkGate.forking = true;
    while (forkGate.inside > 0) pthread_cond_wait(&forkGate.cond, &forkGate.mu);
}
void atforkParent() {
    forkGate.forking = false;
    pthread_cond_broadcast(&forkGate.cond);
    pthread_mutex_unlock(&forkGate.mu);
}
void atforkChild() {
    // The parent's other threads, waiting at the gate, do not exist here.
    pthread_cond_init(&forkGate.cond, nullptr);
    forkGate.forking = false;
    forkGate.inside = 0;
    pthread_mutex_unlock(&forkGate.mu);
}

void registerAtfork() {
    static std::once_flag once;
    std::call_once(once, [] {
        pthread_atfork(atforkPrepare, atforkParent, atforkChild);
    });
}

// Holds the gate shared for the outermost library call of a thread.
void enterGate() {
    if (callDepth++ != 0) return;
    pthread_mutex_lock(&forkGate.mu);
    while (forkGate.forking) pthread_cond_wait(&forkGate.cond, &forkGate.mu);
    ++forkGate.inside;
    pthread_mutex_unlock(&forkGate.mu);
}
void leaveGate() {
    if (--callDepth != 0) return;
    pthread_mutex_lock(&forkGate.mu);
    if (--forkGate.inside == 0 && forkGate.forking) pthread_cond_broadcast(&forkGate.cond);
    pthread_mutex_unlock(&forkGate.mu);
}

// Loads the configuration under proc().mu.
void loadLocked(Process& P) {
    if (P.loaded) return;
    auto cfg = std::make_shared<Config>();
    std::string dir = standinDir();
    std::string file = dir + "/vorq.conf";
    cfg->dir = dir;
    cfg->file = file;
    cfg->snapshotDir = dir;
    P.bad = false;
    P.stateStamp = stateFileStamp(dir);
    struct stat st {};
    if (stat(file.c_str(), &st) == 0) {
        std::vector<ConfigError> errors;
        Config parsed;
        if (!parseConfig(file, dir, parsed, errors)) {
            errors.push_back({file, 0, std::string("cannot read: ") + strerror(errno)});
        }
        if (!errors.empty()) {
            P.bad = true;
            if (!P.badReported) {
                P.badReported = true;
                const ConfigError& e = errors.front();
                fprintf(stderr, "libvorq: %s:%d: %s\n", e.file.c_str(), e.line, e.message.c_str());
            }
        } else {
            *cfg = std::move(parsed);
        }
    }
    if (P.cfg) P.oldConfigs.push_back(P.cfg);
    P.cfg = cfg;
    P.fss.clear();
    if (!P.bad)
        for (const FsCfg& f : cfg->fss) P.fss.push_back(std::make_shared<FsRuntime>(cfg, f));
    P.fired.assign(cfg->injects.size(), 0);
    if (P.logFd >= 0) close(P.logFd);
    P.logFd = -1;
    if (!P.bad && !cfg->logPath.empty())
        // Non-blocking: a FIFO nobody reads must not hang the first call (no log then).
        P.logFd = open(cfg->logPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0644);
    P.loaded = true;
    badFast.store(P.bad);
    loadedFast.store(true, std::memory_order_release);
}

void ensureLoaded() {
    if (loadedFast.load(std::memory_order_acquire)) {
        // Links and unlinks of other processes: the fileset state file is looked at
        // again at most every 100 ms, and a changed one is read with the configuration.
        int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now().time_since_epoch())
                          .count();
        int64_t next = nextStateCheck.load(std::memory_order_relaxed);
        if (now < next || !nextStateCheck.compare_exchange_strong(next, now + 100)) return;
        std::string stamp = stateFileStamp(standinDir());
        Process& P = proc();
        std::lock_guard lock(P.mu);
        if (stamp == P.stateStamp) return;
        P.loaded = false;
        P.recent = TreeRef{};
        loadLocked(P);
        return;
    }
    Process& P = proc();
    std::lock_guard lock(P.mu);
    loadLocked(P);
}

}  // namespace

void reloadProcess() {
    registerAtfork();
    enterGate();
    Process& P = proc();
    std::unique_lock lock(P.mu);
    P.loaded = false;
    P.badReported = false;
    P.recent = TreeRef{};
    loadedFast.store(false);
    lock.unlock();
    leaveGate();
}

std::shared_ptr<const Config> currentConfig() {
    ensureLoaded();
    Process& P = proc();
    std::lock_guard lock(P.mu);
    return P.cfg;
}

bool configBad() {
    ensureLoaded();
    return badFast.load();
}

std::shared_ptr<FsRuntime> fsRuntime(std::string_view n) {
    ensureLoaded();
    Process& P = proc();
    std::lock_guard lock(P.mu);
    for (const auto& f : P.fss)
        if (f->cfg.matches(n)) return f;
    return nullptr;
}

std::vector<std::shared_ptr<FsRuntime>> allFs() {
    ensureLoaded();
    Process& P = proc();
    std::lock_guard lock(P.mu);
    return P.fss;
}

void registerLive(const void* p, Kind k) {
    Process& P = proc();
    std::lock_guard lock(P.mu);
    P.live[p] = k;
}

bool releaseLive(const void* p, Kind k) {
    Process& P = proc();
    std::lock_guard lock(P.mu);
    auto it = P.live.find(p);
    if (it == P.live.end() || it->second != k) return false;
    P.live.erase(it);
    return true;
}

bool isLive(const void* p, Kind k) {
    if (!p) return false;
    Process& P = proc();
    std::lock_guard lock(P.mu);
    auto it = P.live.find(p);
    return it != P.live.end() && it->second == k;
}

void noteRecentTree(const TreeRef& t) {
    Process& P = proc();
    std::lock_guard lock(P.mu);
    P.recent = t;
}

bool recentTree(TreeRef& out) {
    Process& P = proc();
    std::lock_guard lock(P.mu);
    if (!P.recent.valid()) return false;
    out = P.recent;
    return true;
}

// ---- Call

Call::Call(const char* fn) : fn_(fn), entryErrno_(errno) {
    int saved = errno;
    registerAtfork();
    enterGate();
    ensureLoaded();
    if (badFast.load()) {
        usable_ = false;
        errno = EINVAL;
    } else {
        errno = saved;
    }
}

Call::~Call() {
    int saved = errno;
    if (!logged_) log(-1, false);
    leaveGate();
    errno = saved;
}

void Call::arg(std::string_view key, std::string_view value) {
    args_ += ' ';
    args_.append(key);
    args_ += '=';
    // One line per call: a newline in a path must not break it.
    for (char c : value) args_ += (c == '\n' || c == ' ') ? '?' : c;
}

void Call::arg(std::string_view key, long long value) { arg(key, std::to_string(value)); }

bool Call::injected(const char* path, int* reason) {
    Process& P = proc();
    std::lock_guard lock(P.mu);
    if (!P.cfg) return false;
    const auto& rules = P.cfg->injects;
    for (size_t i = 0; i < rules.size(); ++i) {
        const InjectRule& r = rules[i];
        if (r.call != fn_) continue;
        if (r.op >= 0 && r.op != op_) continue;
        if (!r.pathGlob.empty() && (!path || fnmatch(r.pathGlob.c_str(), path, 0) != 0)) continue;
        if (r.nonroot && geteuid() == 0) continue;
        if (r.count >= 0 && P.fired[i] >= r.count) continue;
        ++P.fired[i];
        if (reason) *reason = r.reason;
        errno = r.err;
        return true;
    }
    return false;
}

int Call::ok(int rc) {
    log(rc, true);
    errno = entryErrno_;
    return rc;
}

int Call::fail(int err) {
    vorqsi::fail(err);
    log(-1, false);
    return -1;
}

int Call::failInjected() {
    log(-1, false);
    return -1;
}

void Call::log(int rc, bool success) {
    logged_ = true;
    int saved = errno;
    Process& P = proc();
    int fd;
    {
        std::lock_guard lock(P.mu);
        fd = P.logFd;
    }
    if (fd >= 0) {
        std::string line = fn_;
        line += " pid=" + std::to_string(getpid());
        line += args_;
        line += " rc=" + std::to_string(rc);
        line += " errno=" + std::to_string(success ? 0 : saved);
        line += '\n';
        ssize_t w = write(fd, line.data(), line.size());
        (void)w;
    }
    errno = saved;
}

}  // namespace vorqsi
