// Mtconx: the TCP layer of the multi-node work service. On the master it
// binds a listening socket inside a port range, runs the acceptor thread and
// gives every accepted connection a detached serving thread of its own that
// calls the virtual serv(); on a helper it opens the outgoing connections.
// It passes raw descriptors and knows nothing of the lines that travel on
// them. Every failure of the listening side ends the process.
#pragma once

#include <sys/socket.h>
#include <sys/time.h>

#include <deque>

#include "pc/fc/fcstring.h"
#include "tasking/lockthing.h"

class Mtconx : public CondyThing {
public:
    struct Pending {
        int fd;
        sockaddr_storage peer;
    };

    // The work service passes one port twice; the run driver passes the range
    // of its port option, 0 meaning a port the system chooses.
    Mtconx(int firstPort, int lastPort, bool useIPv6);
    ~Mtconx() override;

    // Serves one accepted connection; the base only closes it.
    virtual int serv(int fd, sockaddr_storage& peer);

    // Creates, binds and listens; returns 0 or ends the process.
    int setup_listenSock();
    // The accept loop; returns only when the process ends.
    [[noreturn]] void acceptor();
    static void* acceptor(void* self);
    // Starts the acceptor thread ("Mtconx_spawn_acceptor").
    int spawn_acceptor();
    static void* p_start_serv(void* self);

    void post_server_listening(ThreadThing& tt);
    bool wait_until_server_listening(ThreadThing& tt);

    // One outgoing connection; port 0 means the first port. 0 or the error
    // number (fd then -1); an address that does not parse gives EINVAL
    // before any socket exists.
    int connect(int& fd, const char* address, short port);

    static bool net_loopback(const sockaddr_storage& ss);
    // seconds > 0: linger on with that time; 0: off; < 0: on with time 0.
    static int setsock_linger(int fd, int seconds);
    static int setsock_nodelay(int fd, bool on);
    // A peer that stops answering breaks the connection within about
    // `seconds`: keep-alive probes while it is idle, a limit on how long
    // sent data may stay unacknowledged while it is not.
    // Values beyond what the kernel takes are clamped (probes start after at
    // most 32,767 s; the limit is at most INT_MAX ms). 0 or the first errno;
    // every option is tried even when an earlier one failed.
    static int setsock_watch(int fd, Int64 seconds);
    // "address:port", IPv4-mapped addresses in their IPv4 form.
    static int ntop(const sockaddr_storage& ss, fcString& out);
    // "host:port"; on a failed look-up the ntop form and the look-up's error.
    static int ntonamep(const sockaddr_storage& ss, fcString& out);

    // Whether the run survives the loss of a helper (it has a shared
    // directory): picks the impact class of a listening failure.
    void setRobustProtocols(bool robust) { robustProtocols = robust; }
    bool robust() const { return robustProtocols; }
    int listenSocket() const { return listenSock; }
    int port() const { return firstPort; }

    Int32 firstPort;
    Int32 lastPort;
    bool listening;
    std::deque<Pending> pending;
    MutexThing pendingLock;
    Int32 listenSock;
    bool useIPv6;

private:
    [[noreturn]] void socketFailure(const char* call, const char* detail, int e);
    int bindInRange();
    bool robustProtocols = false;
};

// A receive time-out on a socket for the life of the object (seconds <= 0:
// none); the socket's previous time-out is put back at the end. Bounds the
// reads of a peer that has not yet shown who it is.
class SocketReadLimit {
public:
    SocketReadLimit(int fd, int seconds);
    ~SocketReadLimit();
    SocketReadLimit(const SocketReadLimit&) = delete;
    SocketReadLimit& operator=(const SocketReadLimit&) = delete;

private:
    int fd;
    bool active;
    timeval saved{0, 0};
};
