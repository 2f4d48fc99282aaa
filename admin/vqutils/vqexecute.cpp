// The command runner. Output is read with poll on the command's pipe and on
// the error service's signal pipe, so that a signal that arrives while the
// command runs is acted on at once, as it would be between operations.
#include "admin/vqutils/vqexecute.h"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "admin/vqutils/vqerrorservice.h"
#include "admin/vqutils/vqprofile.h"

namespace {

// Hands complete stored lines of the pending bytes to the sink.
template <class Sink>
void takeLines(std::string& pending, bool atEnd, Sink sink) {
    size_t from = 0;
    for (;;) {
        size_t nl = pending.find('\n', from);
        size_t len;
        if (nl != std::string::npos && nl - from + 1 <= VQ_EXEC_LINE_MAX) {
            len = nl - from + 1;
        } else if (pending.size() - from >= VQ_EXEC_LINE_MAX) {
            len = VQ_EXEC_LINE_MAX;
        } else if (atEnd && pending.size() > from) {
            len = pending.size() - from;
        } else {
            break;
        }
        sink(pending.substr(from, len));
        from += len;
    }
    pending.erase(0, from);
}

int exitCode(int status) {
    if (status == -1) return 1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // Killed: the shell's convention, so that it never reads as success.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 1;
}

}  // namespace

int _executeCMD(const std::string& cmd, std::vector<std::string>* lines) {
    VqErrorService::pushNewMsg("_executeCMD cmd = " + cmd);
    VqTime watch;
    watch.start();
    fflush(stdout);
    FILE* pipe = popen(cmd.c_str(), "r");
    if (!pipe) {
        VqErrorService::pushNewMsg("_executeCMD: popen failed");
        return 1;
    }
    std::vector<std::string> local;
    std::vector<std::string>& out = lines ? *lines : local;
    out.clear();
    auto sink = [&](const std::string& line) {
        if (!lines) {
            fwrite(line.data(), 1, line.size(), stdout);
            fflush(stdout);
        }
        out.push_back(line);
    };

    int fd = fileno(pipe);
    std::string pending;
    char buf[8196];
    for (;;) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {VqErrorService::signalWakeFd(), POLLIN, 0}};
        int n = poll(fds, fds[1].fd >= 0 ? 2 : 1, -1);
        VqErrorService::checkSignals();
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        ssize_t got = read(fd, buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        pending.append(buf, size_t(got));
        takeLines(pending, false, sink);
    }
    takeLines(pending, true, sink);

    int rc = exitCode(pclose(pipe));
    watch.stop();
    VqErrorService::pushNewMsg("_executeCMD done with rc = " + std::to_string(rc) + " duration " + watch.getTimeStr());
    std::string response = "_executeCMD: response:\n";
    for (const std::string& l : out) response += l;
    if (vqLegacy()) {
        // The older build: the output as it came, in the program log when
        // the command failed.
        if (rc != 0) {
            VqErrorService::pushNewMsg(response);
        } else {
            VqErrorService::pushDebugMsg(response);
        }
        return rc;
    }
    if (!out.empty() && out.back().back() != '\n') response += "\n";
    VqErrorService::pushDebugMsg(response + "\nresponse end");
    return rc;
}
