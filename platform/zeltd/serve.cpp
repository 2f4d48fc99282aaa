// Serving begin messages: the queue (open to every user, since clients may
// run as another user), the segment fields kept up to date, the connection
// back to the client on the loopback address of its family, and the record.
#include "platform/zeltd/serve.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/msg.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cfgmgr/bigendarglist.h"
#include "platform/cescape.h"
#include "tasking/mastslav.h"

namespace {

// Set by the signal handler and read by the loop in runServe; volatile sig_atomic_t is the type
// that C++ allows for this.
volatile sig_atomic_t stopRequested = 0;

void onStop(int) { stopRequested = 1; }

// msgrcv wants a leading long and counts only the bytes after it. With an 8-byte long this is 8 +
// 264 = 272 bytes, so the first 8 bytes of the begin message travel as the queue's type.
struct QueueMessage {
    long mtype;
    char text[264];
};
static_assert(sizeof(QueueMessage) == sizeof(BeginCommandMsg), "the queue carries the begin message");

}  // namespace

// The client's own connection is closed before the wait for the intruders, which can take long, so
// the client does not have to wait for its end of file.
Session::~Session() {
    closeConnection();
    releaseIntruders();
}

// May be called more than once. Setting sock to -1 prevents a second close and makes later sendAll
// and recvAll calls with data left fail at once.
void Session::closeConnection() {
    if (sock >= 0) close(sock);
    sock = -1;
}

// Flushed line by line, so that the record can be read while the daemon is still running. Without
// a record file it does nothing.
void Session::recordLine(const std::string& line) {
    if (!record) return;
    fprintf(record, "%s\n", line.c_str());
    fflush(record);
}

// A connected socket to the client's port on the loopback address, or -1.
int Session::openToClient() {
    // The same flag is written into the image, so the address family used here matches the one the
    // image announces.
    bool ipv6 = opt.seg.ipv6;
    int fd = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_storage ss;
    memset(&ss, 0, sizeof ss);
    socklen_t len;
    if (ipv6) {
        sockaddr_in6* a = reinterpret_cast<sockaddr_in6*>(&ss);
        a->sin6_family = AF_INET6;
        a->sin6_addr = in6addr_loopback;
        a->sin6_port = htons(begin.cmdPort);
        len = sizeof *a;
    } else {
        sockaddr_in* a = reinterpret_cast<sockaddr_in*>(&ss);
        a->sin_family = AF_INET;
        a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a->sin_port = htons(begin.cmdPort);
        len = sizeof *a;
    }
    if (connect(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0) {
        // The error text is taken before close, which may change errno.
        recordLine(std::string("connect failed ") + strerror(errno));
        close(fd);
        return -1;
    }
    return fd;
}

// Opens an extra connection that sends junk instead of a greeting and leaves it open;
// releaseIntruders later records what became of it. Returns false only when the connection could
// not be made.
bool Session::intrude(int junkBytes) {
    int fd = openToClient();
    if (fd < 0) return false;
    // Stored before sending, so the descriptor is closed by releaseIntruders even if the client
    // drops the connection halfway.
    intruders.push_back(fd);
    std::string junk(size_t(junkBytes), char(0xA5));
    for (size_t off = 0; off < junk.size();) {
        ssize_t n = send(fd, junk.data() + off, junk.size() - off, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        off += size_t(n);
    }
    recordLine("intrude " + std::to_string(junkBytes));
    return true;
}

// Each intruding connection: whether the client closed it, or held it open
// for the whole wait.
void Session::releaseIntruders() {
    for (int fd : intruders) {
        bool closedByClient = false;
        // At most 200 rounds of 100 ms, about 20 seconds for each connection. Data that arrives is
        // read and thrown away, and the wait goes on.
        for (int waited = 0; waited < 200 && !closedByClient; waited++) {
            struct pollfd pfd = {fd, POLLIN, 0};
            int r = poll(&pfd, 1, 100);
            if (r < 0 && errno != EINTR) break;
            if (r <= 0) continue;
            char sink[64];
            ssize_t n = recv(fd, sink, sizeof sink, 0);
            // End of file or a hard error such as a reset counts as closed by the client.
            closedByClient = n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN);
        }
        recordLine(closedByClient ? "intruder closed by the client" : "intruder held open");
        close(fd);
    }
    intruders.clear();
}

// The greeting is 16 bytes with the cookie in big-endian order at offset 12 and zeros before it.
// True means that the session can go on.
bool Session::connectBack(bool wrongCookie, bool shortGreeting) {
    sock = openToClient();
    if (sock < 0) return false;
    char greeting[16] = {};
    // XOR with a nonzero constant always gives a different value, so the wrong cookie can never
    // match by chance.
    putBE32(greeting + 12, wrongCookie ? begin.cookie ^ 0x5A5A5A5A : begin.cookie);
    if (shortGreeting) {
        // Eight bytes end before the cookie. The result is false although this was asked for,
        // since no connection is left for further steps.
        sendAll(greeting, 8);
        closeConnection();
        return false;
    }
    return sendAll(greeting, sizeof greeting);
}

// Loops over short sends. A zero length succeeds even without a connection, while a closed session
// fails for anything longer. MSG_NOSIGNAL turns a lost peer into an error return instead of
// SIGPIPE.
bool Session::sendAll(const void* data, size_t len) {
    const char* p = static_cast<const char*>(data);
    while (len > 0 && sock >= 0) {
        ssize_t n = send(sock, p, len, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        len -= size_t(n);
    }
    return len == 0;
}

bool Session::recvAll(void* data, size_t len) {
    char* p = static_cast<char*>(data);
    while (len > 0 && sock >= 0) {
        struct pollfd pfd = {sock, POLLIN, 0};
        // The 10 seconds apply to each wait for more data, not to the whole read. A timeout gives
        // false, just like a closed connection.
        int r = poll(&pfd, 1, 10000);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        ssize_t n = recv(sock, p, len, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        len -= size_t(n);
    }
    return len == 0;
}

// Sixteen bytes: the kind in byte 1, rc in big-endian order at bytes 8 to 11, zeros elsewhere.
// done(-1) thus sends 0x0B in byte 1 and four 0xFF bytes at offset 8.
bool Session::sendHeader(int kind, UInt32 rc) {
    char hdr[16] = {};
    hdr[1] = char(kind);
    putBE32(hdr + 8, rc);
    return sendAll(hdr, sizeof hdr);
}

// Kind, status and a length or answer; then the text when the length says so.
bool Session::readTextReply(const char* what) {
    char words[12];
    if (!recvAll(words, sizeof words)) {
        recordLine(std::string("closed during ") + what);
        return false;
    }
    UInt32 kind = getBE32(words), status = getBE32(words + 4), third = getBE32(words + 8);
    std::string line = std::string(what) + " kind=" + std::to_string(kind) +
                       " status=" + std::to_string(Int32(status));
    // For kind 3 the third word is the answer itself, so no text may be read after it.
    if (kind == 3) {
        recordLine(line + " answer=" + std::to_string(third));
        return true;
    }
    line += " len=" + std::to_string(third);
    if (status == 0 && third > 0) {
        // The length comes from the other side, so it is limited to 1 MiB before memory is set
        // aside for it.
        if (third > (1u << 20)) {
            recordLine(line + " too long");
            return false;
        }
        std::string text(third, '\0');
        if (!recvAll(text.data(), third)) {
            recordLine(line + " closed");
            return false;
        }
        line += " text=\"" + cescape::escape(text) + "\"";
    }
    recordLine(line);
    return true;
}

// Sends one message request of the given kind and, for kinds above 2, waits for the reply and
// records it. The result tells whether the exchange worked, not what the client answered.
bool Session::print(int kind, int set, int number, const char* format,
                    const std::vector<std::string>& args, int replyLimit) {
    // Holds pointers into the strings of args, which must stay unchanged until the encoding is
    // done.
    std::vector<const char*> texts;
    for (const std::string& a : args) texts.push_back(a.c_str());
    TextArgListSource source(texts.data(), int(texts.size()));
    std::vector<char> list(65536 + strlen(format) * 2);
    size_t len = 0;
    if (BigEndArgList::encodeArgList(list.data(), list.size(), &len, set, number, format, source) != 0) {
        recordLine("encode failed");
        return false;
    }
    // Written after encodeArgList, which fills the same buffer; set earlier, the limit could be
    // overwritten.
    putBE32(list.data() + 20, UInt32(replyLimit));
    if (!sendHeader(kind) || !sendAll(list.data(), len)) return false;
    // Indexed by kind, so only 0 to 7 are valid here. Kinds up to 2 return before the lookup,
    // which is why their names are empty.
    static const char* const kWhat[] = {"", "", "", "yesno", "ask", "locale", "catalog", "errtext"};
    if (kind <= 2) return true;
    return readTextReply(kWhat[kind]);
}

// Asks for the client's parameters with kind 8 and reads a 16-byte header, then the data. A wrong
// cookie is noted in the record but does not end the exchange. args may be null when only the
// record matters.
bool Session::params(std::vector<std::string>* args) {
    if (!sendHeader(8)) return false;
    char hdr[16];
    if (!recvAll(hdr, sizeof hdr)) {
        recordLine("closed during params");
        return false;
    }
    UInt32 type = getBE32(hdr), argc = getBE32(hdr + 4), len = getBE32(hdr + 8);
    bool cookieOk = getBE32(hdr + 12) == begin.cookie;
    if (len > (1u << 20)) {
        recordLine("params too long");
        return false;
    }
    std::string data(len, '\0');
    if (!recvAll(data.data(), len)) {
        recordLine("closed during params");
        return false;
    }
    recordLine("params type=" + std::to_string(type) + " argc=" + std::to_string(argc) +
               " len=" + std::to_string(len) + " cookie=" + (cookieOk ? "ok" : "bad") +
               " data=\"" + cescape::escape(data) + "\"");
    if (args) {
        args->clear();
        // Splits at the zero bytes: "a\0bc\0" with argc 2 gives "a" and "bc". A last piece without
        // a zero byte still counts. If argc claims more than the data holds, args ends up shorter
        // than argc.
        for (size_t at = 0; at < data.size() && args->size() < argc;) {
            size_t end = data.find('\0', at);
            if (end == std::string::npos) end = data.size();
            args->push_back(data.substr(at, end - at));
            at = end + 1;
        }
    }
    return true;
}

bool Session::buffer(Int32 length) {
    char word[4];
    putBE32(word, UInt32(length));
    if (!sendHeader(14) || !sendAll(word, 4)) return false;
    char head[8];
    if (!recvAll(head, sizeof head)) {
        recordLine("closed during buffer");
        return false;
    }
    Int32 status = Int32(getBE32(head + 4));
    std::string line = "buffer kind=" + std::to_string(getBE32(head)) +
                       " status=" + std::to_string(status);
    // The data carries no length of its own: with status 0, exactly the number of bytes asked for
    // is expected.
    if (status == 0 && length > 0) {
        std::string data(size_t(length), '\0');
        if (!recvAll(data.data(), data.size())) {
            recordLine(line + " closed");
            return false;
        }
        line += " data=\"" + cescape::escape(data) + "\"";
    }
    recordLine(line);
    return true;
}

// Sends the result as kind 11 and closes the connection, even if sending failed. It must therefore
// be the last exchange of a session.
bool Session::done(Int32 internalRc) {
    bool ok = sendHeader(11, UInt32(internalRc));
    recordLine("done rc=" + std::to_string(internalRc));
    closeConnection();
    return ok;
}

// Runs until a stop signal, or until one begin message was served with --once. It changes opt.seg.
// Returns 2 for a bad option and 1 when setting up fails.
int runServe(ServeOptions& opt) {
    if (opt.seg.incarnation >= 0x80000000u) {
        // The queue would read the begin message's type word as negative.
        fprintf(stderr, "zeltd-standin: incarnation must be below 0x80000000\n");
        return 2;
    }
    // Mode 0622 lets other users send but not receive. A System V queue outlives its process, so
    // each way out below has to remove it.
    int queue = msgget(IPC_PRIVATE, IPC_CREAT | 0622);
    if (queue < 0) {
        fprintf(stderr, "zeltd-standin: msgget: %s\n", strerror(errno));
        return 1;
    }
    // The queue must exist before the image is written, since clients learn its id from there.
    opt.seg.pid = Int32(getpid());
    opt.seg.msgQueue = queue;
    char err[512];
    if (writeSegImage(opt.dir.c_str(), opt.seg, err, sizeof err) != 0) {
        fprintf(stderr, "zeltd-standin: %s\n", err);
        msgctl(queue, IPC_RMID, nullptr);
        return 1;
    }
    // Clients map the image read-write, and they may run as another user.
    chmod((opt.dir + "/ss0").c_str(), 0666);
    FILE* record = nullptr;
    if (!opt.recordPath.empty()) {
        // Append mode keeps the lines of earlier runs.
        record = fopen(opt.recordPath.c_str(), "ae");
        if (!record) {
            fprintf(stderr, "zeltd-standin: %s: %s\n", opt.recordPath.c_str(), strerror(errno));
            msgctl(queue, IPC_RMID, nullptr);
            return 1;
        }
    }
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = onStop;  // no SA_RESTART: msgrcv must return
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);
    // Printed once the image and the signal handlers are in place, so whoever waits for this line
    // may connect or send a stop signal. The flush is needed because stdout is buffered when it is
    // a pipe.
    printf("ready pid=%d msgq=%d\n", int(getpid()), queue);
    fflush(stdout);

    while (!stopRequested) {
        QueueMessage m;
        // Type 0 takes the oldest message, whatever its type.
        ssize_t n = msgrcv(queue, &m, sizeof m.text, 0, 0);
        if (n < 0) {
            // A signal interrupts the wait, and the loop condition then looks at stopRequested.
            if (errno == EINTR) continue;
            fprintf(stderr, "zeltd-standin: msgrcv: %s\n", strerror(errno));
            break;
        }
        BeginCommandMsg begin;
        memset(&begin, 0, sizeof begin);
        memcpy(&begin, &m, sizeof begin);
        // The name comes from the client and may lack a terminator, which strlen below relies on.
        begin.fsName[sizeof begin.fsName - 1] = '\0';
        // n leaves out the leading long, so a complete message gives 264. A bad message is
        // recorded and skipped, and does not count as the one served with --once.
        if (n != ssize_t(sizeof m.text) || begin.hdr.majorType != kBeginCommandMajor) {
            if (record) fprintf(record, "bad message size=%zd\n", n), fflush(record);
            continue;
        }
        // Lives for one pass of the loop; its destructor closes the connection and waits for
        // intruders before the next message is taken.
        Session s(opt, begin, record);
        s.recordLine("begin type=" + std::to_string(begin.hdr.minorType) + " fs=\"" +
                     cescape::escape(begin.fsName, strlen(begin.fsName)) + "\" incarnation=" +
                     std::to_string(begin.hdr.incarnation));
        const std::vector<ScriptStep>* steps = opt.scripts.find(begin.hdr.minorType);
        if (steps) runScript(s, *steps);
        else runBuiltinCommand(s);
        if (opt.once) break;
    }
    // The pid goes back to -1, the value for a daemon that is not up, before the queue is removed.
    // Writing in place lets clients that have the image mapped see it.
    writeSegField(opt.dir.c_str(), ShSeg::kPidOff, UInt32(-1));
    msgctl(queue, IPC_RMID, nullptr);
    if (record) fclose(record);
    return 0;
}
