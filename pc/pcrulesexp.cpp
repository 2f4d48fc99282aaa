// The command helpers: popen_app2str builds one shell line and collects the
// command's standard output; getqzconfig reads one configuration value with
// its name passed as a single quoted shell word. Every failure is reported
// once, as the catalog's "Error on popen/pclose" line, where the caller asks.
#include "pc/pcrulesexp.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "classes/basic/catmsg.h"

namespace {

// A wait status whose exit byte is set stands for that exit code; anything
// else (a signal number, an errno) is kept as it is.
unsigned foldStatus(int status) {
    if (status & 0xFF00) return unsigned((status >> 8) & 0xFF);
    return unsigned(status);
}

void reportFailure(const fcString& line, unsigned rc, FILE* errStream, const char* errPath) {
    if (!errStream && !errPath) return;
    fcString text;
    text.appendf(CATMSG(52, 86), line.c_str(), int(rc));
    if (errStream) {
        fwrite(text.c_str(), 1, size_t(text.length()), errStream);
        fflush(errStream);
        return;
    }
    const int fd = ::open(errPath, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    ssize_t ignored = ::write(fd, text.c_str(), size_t(text.length()));
    (void)ignored;
    ::close(fd);
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

void pcRulesExp::appendShellQuoted(fcString& out, const char* text) {
    out += '\'';
    for (const char* p = text ? text : ""; *p; p++) {
        if (*p == '\'')
            out += "'\\''";
        else
            out += *p;
    }
    out += '\'';
}

unsigned pcRulesExp::popen_app2str(const char* command, const char* argument, fcString& out,
                                   const char* inputPath, FILE* errStream, const char* errPath,
                                   VirtPosix* runner) {
    fcString line(command ? command : "");
    if (argument) {
        line += ' ';
        line += argument;
    }
    if (inputPath) {
        line += " <";
        line += inputPath;
    }
    if (errPath) {
        line += " 2>";
        line += errPath;
    }

    void* handle = nullptr;
    FILE* stream = runner ? runner->open(line.c_str(), "r", &handle) : popen(line.c_str(), "re");
    if (!stream) {
        int err = runner ? runner->lastError() : errno;
        if (err == 0) err = EINVAL;
        reportFailure(line, unsigned(err), errStream, errPath);
        return unsigned(err);
    }

    char block[4096];
    size_t got;
    while ((got = fread(block, 1, sizeof block, stream)) > 0) out.append(block, int(got));
    unsigned rc = 0;
    if (ferror(stream)) {
        const int err = errno ? errno : EIO;
        if (runner)
            runner->close(stream, handle);
        else
            pclose(stream);
        rc = unsigned(err);
    } else {
        const int status = runner ? runner->close(stream, handle) : pclose(stream);
        if (status == -1) {
            const int err = runner ? runner->lastError() : errno;
            rc = unsigned(err ? err : ECHILD);
        } else {
            rc = foldStatus(status);
        }
    }
    if (rc != 0) reportFailure(line, rc, errStream, errPath);
    return rc;
}

unsigned pcRulesExp::readConfigValue(const char* command, bool rootForm, const char* name,
                                     fcString& out, VirtPosix* runner) {
    // Where the product is not installed, answer as the shell would (127,
    // nothing read) without starting one: the settings are read at every
    // start-up, and "not found" noise would land in every program's output.
    if (!runner) {
        const char* blank = std::strchr(command, ' ');
        const fcString program(command, blank ? int(blank - command) : int(std::strlen(command)));
        if (access(program.c_str(), X_OK) != 0) return NotInstalled;
    }
    fcString quoted;
    appendShellQuoted(quoted, name);
    if (rootForm) {
        const unsigned rc = popen_app2str(command, quoted.c_str(), out, nullptr, nullptr, nullptr,
                                          runner);
        const int n = out.length();
        if (n > 0 && out[n - 1] == '\n') out = out(0, n - 1);
        return rc;
    }
    fcString answer;
    const unsigned rc = popen_app2str(command, quoted.c_str(), answer, nullptr, nullptr, nullptr,
                                      runner);
    // "NAME   VALUE  \n": the value is what follows the first word's blanks.
    const char* p = answer.c_str();
    const char* end = p + answer.length();
    while (p < end && !isSpace(*p)) p++;
    while (p < end && isSpace(*p)) p++;
    while (end > p && isSpace(end[-1])) end--;
    if (end > p) out.append(p, int(end - p));
    return rc;
}

unsigned pcRulesExp::getqzconfig(const char* name, fcString& out, VirtPosix* runner) {
    if (getuid() == 0) return readConfigValue(RootConfigCommand, true, name, out, runner);
    return readConfigValue(UserConfigCommand, false, name, out, runner);
}
