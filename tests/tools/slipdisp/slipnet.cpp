// Slip services over socketpairs.
#include "tests/tools/slipdisp/slipnet.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tasking/lockthing.h"

namespace {

// Connects a master state with helpers over local socket pairs, one SlipLink per helper. On each
// link one thread runs the master's serv on the first descriptor and another runs the helper's
// client on the second, unless the caller drives that end with the raw calls. Both sides exchange
// text lines flushed one by one, as set here, because a line held back in a buffer would leave the
// peer waiting. SlipNet owns the state and the links: start, optionally waitAttached, then finish,
// which posts the end and joins the threads.
void lineStream(WorkFile& f) {
    f.setEOR('\n', '\r');
    f.setFlushEachRecord(true);
}

}  // namespace

SlipLink::SlipLink(unsigned i) : index(i) {
    // A lost peer shows as a failed write, never as a signal.
    signal(SIGPIPE, SIG_IGN);
    // On failure both descriptors become -1, which the later close calls test for.
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, l_fd) != 0) l_fd[0] = l_fd[1] = -1;
    std::string name = "slipLink." + std::to_string(i);
    // Reader and writer share one descriptor, as the socket carries both directions.
    masterRecvr.reopen(l_fd[0], (name + ".m").c_str(), "r", false);
    masterWriter.reopen(l_fd[0], (name + ".m").c_str(), "w", false);
    lineStream(masterRecvr);
    lineStream(masterWriter);
}

SlipLink::~SlipLink() {
    // The threads use the streams and descriptors, so they must have ended before anything is
    // closed.
    join();
    masterRecvr.close(nullptr);
    masterWriter.close(nullptr);
    helperRecvr.close(nullptr);
    helperWriter.close(nullptr);
    for (int& fd : l_fd)
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
}

// The thread keeps a reference to state, which therefore has to live until join().
void SlipLink::startMaster(VQBSMasterState& state) {
    l_master = std::thread([this, &state] {
        ThreadThing tt("serv", static_cast<int>(index));
        masterRc = state.serv(tt, masterRecvr, masterWriter, index, "localhost", "serv");
        // Refused after the end: the helper is told by the end of its stream.
        if (masterRc == 114) ::shutdown(l_fd[0], SHUT_RDWR);
    });
}

// The helper's streams are opened here and not in the constructor, so a link without this call
// leaves its second descriptor to readRawLine and writeRaw.
void SlipLink::startHelper(int threads, VQBSFactoryRegistrar* registrar) {
    std::string name = "slipLink." + std::to_string(index) + ".h";
    helperRecvr.reopen(l_fd[1], name.c_str(), "r", false);
    helperWriter.reopen(l_fd[1], name.c_str(), "w", false);
    lineStream(helperRecvr);
    lineStream(helperWriter);
    // Set before the thread starts, as client() runs on this receiver.
    helperRecvr.sr_threads = threads;
    l_helper = std::thread([this, registrar] {
        ThreadThing tt("clienti", static_cast<int>(index));
        char line[8] = {};
        // The command loop's part: the phase's start line.
        if (!helperRecvr.fgets(line, sizeof line)) {
            helperRc = 114;  // the phase never began here
            return;
        }
        // The comparison includes the newline, so a longer or cut line is refused with 71 and the
        // slip service does not start.
        if (strcmp(line, "U:\n") != 0) {
            helperRc = 71;
            return;
        }
        helperRc = VQBSSlaveRecvr::client(tt, index, helperRecvr, helperWriter, registrar);
    });
}

// Can be called repeatedly, as finish() and both destructors do: a joined thread is no longer
// joinable. Read masterRc and helperRc only afterwards, since the threads write them.
void SlipLink::join() {
    if (l_master.joinable()) l_master.join();
    if (l_helper.joinable()) l_helper.join();
}

void SlipLink::closeHelperEnd() {
    if (l_fd[1] >= 0) {
        ::shutdown(l_fd[1], SHUT_RDWR);
        ::close(l_fd[1]);
        // Keeps the destructor from closing the number again and makes readRawLine return an empty
        // string at once.
        l_fd[1] = -1;
    }
}

std::string SlipLink::readRawLine(int timeoutMs) {
    for (;;) {
        // Bytes left from an earlier read are searched first. If "ab\ncd" arrives, this call
        // returns "ab\n" and "cd" waits for the rest of its line.
        size_t nl = l_pending.find('\n');
        if (nl != std::string::npos) {
            std::string line = l_pending.substr(0, nl + 1);
            l_pending.erase(0, nl + 1);
            return line;
        }
        pollfd p{l_fd[1], POLLIN, 0};
        if (l_fd[1] < 0 || poll(&p, 1, timeoutMs) <= 0) return "";
        char buf[512];
        ssize_t n = ::read(l_fd[1], buf, sizeof buf);
        if (n <= 0) return "";
        l_pending.append(buf, static_cast<size_t>(n));
    }
}

bool SlipLink::writeRaw(const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        // A stream socket may take only part of the text, so the loop sends the remainder from
        // done onwards. An interrupted call is repeated.
        ssize_t n = ::send(l_fd[1], text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

SlipNet::SlipNet(unsigned helpers, int threads, VQBSFactoryRegistrar* registrar)
    : state(true), n_threads(threads), n_registrar(registrar) {
    // Helper indexes start at 1, so links[0] has index 1.
    for (unsigned i = 0; i < helpers; i++) links.emplace_back(new SlipLink(i + 1));
}

SlipNet::~SlipNet() {
    // Joins every link before the members go; the serving threads refer to state.
    for (auto& l : links) l->join();
}

void SlipNet::start() {
    for (auto& l : links) l->startHelper(n_threads, n_registrar);
    for (auto& l : links) l->startMaster(state);
}

bool SlipNet::waitAttached(size_t n, int timeoutMs) {
    static CodePlace cp("slipNetAttached");
    // The state is checked before each sleep and once more at the limit: a timeout of 10 ms checks
    // at 0, 5 and 10. A timeout of 0 checks once.
    for (int waited = 0;; waited += 5) {
        state.lock(cp, nullptr);
        size_t attached = state.ms_recvrs.size();
        // Released before sleeping, so that connections can attach in the meantime.
        state.unlock(cp, nullptr);
        if (attached >= n) return true;
        if (waited >= timeoutMs) return false;
        usleep(5000);
    }
}

int SlipNet::finish(ThreadThing& thread) {
    // Must come before the joins, which wait for the services to end. The result is that of
    // posting; each link's own codes stay in masterRc and helperRc.
    int rc = state.post_fini(thread);
    for (auto& l : links) l->join();
    return rc;
}
