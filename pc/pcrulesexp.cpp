// The command helpers: popen_app2str builds one shell line and collects the
// command's standard output; getqzconfig reads one configuration value with
// its name passed as a single quoted shell word; m4Munge expands a policy
// through m4 by way of two temporary files. Every command failure is
// reported once, as the catalog's "Error on popen/pclose" line, where the
// caller asks.
#include "pc/pcrulesexp.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include "classes/basic/catmsg.h"
#include "classes/basic/ownfile.h"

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
    const int fd = openOwnFile(errPath, OwnFile::Append, 0600);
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

// ---- m4 expansion ----

const char* const pcRulesExp::DefaultM4Preamble =
    "changequote([,])changecom(/*,*/)"
    "define([EXPIRATION_TIME],[timestamp(xattr_integer('vorq.ExpirationTime'))])"
    "define([expiration_time],[EXPIRATION_TIME])"
    "define([Expiration_Time],[EXPIRATION_TIME])"
    "define([snapid],[SNAPID($@)])"
    "define([SnapId],[SNAPID($@)])"
    "define([SNAPID],[ifelse($#,1,ifelse($1,,[[[SNAPID()]]],SNAP_ID('$1')),$#,2,SNAP_ID('$1','$2'),$#,0,[[SNAPID]],[[SNAPID]]($*))])"
    "define([DIRECTORY_HASH],[(CountSubstr(PATH_NAME,'/')+HashToFloat(Substr(PATH_NAME,1,Length(PATH_NAME)-Length(NAME))))])"
    "define([directory_hash],[DIRECTORY_HASH])"
    "define([Directory_Hash],[DIRECTORY_HASH])"
    "define([FILE_HEIGHT],[(CountSubstr(PATH_NAME,'/'))])"
    "define([PARENT_DIRECTORY],[(Substr(PATH_NAME,1,Length(PATH_NAME)-Length(NAME)))])"
    "define([FS_ID],[GetInfo('fsId')])"
    "define([USER_NAME],[getUserName(USER_ID)])"
    "define([user_name],[USER_NAME])"
    "define([User_Name],[USER_NAME])"
    "define([GROUP_NAME],[getGroupName(GROUP_ID)])"
    "define([group_name],[GROUP_NAME])"
    "define([Group_Name],[GROUP_NAME])"
    "define([FILE_HEAT],[computeFileHeat(CURRENT_TIMESTAMP-ACCESS_TIME,xattr('vorq.FileHeat'),KB_ALLOCATED)])"
    "define([file_heat],[FILE_HEAT])"
    "define([File_Heat],[FILE_HEAT])"
    "define([CLONE_PARENT_INODE],[xattr_integer('vorq.CLONE',1,8,'B')])"
    "define([clone_parent_inode],[CLONE_PARENT_INODE])"
    "define([Clone_Parent_Inode],[CLONE_PARENT_INODE])"
    "define([CLONE_DEPTH],[xattr_integer('vorq.CLONE',15,2,'B')])"
    "define([clone_depth],[CLONE_DEPTH])"
    "define([Clone_Depth],[CLONE_DEPTH])"
    "define([CLONE_IS_PARENT],[(((xattr_integer('vorq.CLONE',13,1,'B')+256)/128)%2)])"
    "define([clone_is_parent],[CLONE_IS_PARENT])"
    "define([Clone_Is_Parent],[CLONE_IS_PARENT])"
    "define([CLONE_PARENT_IS_SNAP],[(((xattr_integer('vorq.CLONE',13,1,'B')+256)/64)%2)])"
    "define([clone_parent_is_snap],[CLONE_PARENT_IS_SNAP])"
    "define([Clone_Parent_Is_Snap],[CLONE_PARENT_IS_SNAP])"
    "define([CLONE_PARENT_FILESET_ID],[xattr_integer('vorq.CLONESNAP',1,4,'B')])"
    "define([clone_parent_fileset_id],[CLONE_PARENT_FILESET_ID])"
    "define([Clone_Parent_Fileset_Id],[CLONE_PARENT_FILESET_ID])"
    "define([CLONE_PARENT_SNAP_ID],[xattr_integer('vorq.CLONESNAP',5,4,'B')])"
    "define([clone_parent_snap_id],[CLONE_PARENT_SNAP_ID])"
    "define([Clone_Parent_Snap_Id],[CLONE_PARENT_SNAP_ID])"
    "define([PCACHE_REMOTE_INODE],[xattr_integer('vorq.pcache.attr',1,8,'B')])"
    "define([hexlet_],[substr(0123456789ABCDEF,$1,1)])"
    "define([hexbyte_],[hexlet_(eval($1>>4))[]hexlet_(eval($1&15))])"
    "define([BigInt32_],[hexbyte_(eval(($1>>24)&255))[]hexbyte_(eval(($1>>16)&255))[]hexbyte_(eval(($1>>8)&255))[]hexbyte_(eval($1&255))])"
    "define([setBGF], [[SetXattr('vorq.BGF',]X'BigInt32_($@)')])"
    "define([setWAD], [[SetXattr('vorq.WAD',]X'BigInt32_($@)')])"
    "define([setWADFG], [[SetXattr('vorq.WADFG',]'$@')])"
    "define([OP_READ],1)"
    "define([OP_WRITE],2)"
    "define([OP_TRUNC],4)";

namespace {

void takeSetting(const char*& slot, const char* variable, const char* fallback) {
    const char* value = getenv(variable);
    if (value && *value)
        slot = value;
    else if (!slot)
        slot = fallback;
}

// The file a path given as shell text names: a word quoted as
// appendShellQuoted writes it ('...' runs and \x escapes) is decoded;
// other text is taken as it stands.
fcString shellWordToPath(const char* word) {
    fcString path;
    const char* p = word ? word : "";
    if (*p != '\'') return fcString(p);
    while (*p) {
        if (*p == '\'') {
            const char* close = std::strchr(p + 1, '\'');
            if (!close) return fcString(word);
            path.append(p + 1, int(close - p - 1));
            p = close + 1;
        } else if (*p == '\\' && p[1]) {
            path += p[1];
            p += 2;
        } else {
            path += *p++;
        }
    }
    return path;
}

// Writes all of input to stream. A reader that ends early must give EPIPE,
// not end this process: SIGPIPE is held back for the write and a signal it
// raised is taken away again.
int writeAll(FILE* stream, const fcString& input) {
    sigset_t pipeOnly, previous;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    sigset_t pendingBefore;
    sigemptyset(&pendingBefore);
    sigpending(&pendingBefore);
    pthread_sigmask(SIG_BLOCK, &pipeOnly, &previous);
    int err = 0;
    const size_t n = size_t(input.length());
    if (fwrite(input.c_str(), 1, n, stream) != n || fflush(stream) != 0) err = errno ? errno : EIO;
    if (err == EPIPE && !sigismember(&pendingBefore, SIGPIPE)) {
        const timespec none = {0, 0};
        sigtimedwait(&pipeOnly, nullptr, &none);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return err;
}

// The whole content of an open file, from its start; 0 or errno.
int readWholeFile(int fd, fcString& out) {
    if (lseek(fd, 0, SEEK_SET) < 0) return errno;
    char block[4096];
    for (;;) {
        const ssize_t got = ::read(fd, block, sizeof block);
        if (got > 0) {
            out.append(block, int(got));
        } else if (got == 0) {
            return 0;
        } else if (errno != EINTR) {
            return errno;
        }
    }
}

struct TempFile {
    fcString path;
    int fd = -1;
    ~TempFile() {
        if (fd >= 0) {
            ::close(fd);
            unlink(path.c_str());
        }
    }
};

// 0 with the file made from the template, else the error after 52/88.
int makeTempFile(TempFile& file, const char* tmpl, fcString& err) {
    file.path = tmpl;
    errno = 0;
    file.fd = mkstemp(&file.path[0]);
    if (file.fd >= 0) return 0;
    const int e = errno ? errno : EINVAL;
    err.appendf(CATMSG(52, 88), file.path.c_str(), strerror(e));
    return e;
}

}  // namespace

int pcRulesExp::environ_4m4(const char*& command, const char*& preamble, const char*& options,
                            const char*& tmpFile) {
    takeSetting(command, "QZ_M4_CMD", DefaultM4Command);
    takeSetting(preamble, "QZ_M4_PREAMBLE", DefaultM4Preamble);
    takeSetting(options, "QZ_M4_OPTS", DefaultM4Options);
    takeSetting(tmpFile, "QZ_M4_TMP_FILE", DefaultM4TmpFile);
    return 0;
}

unsigned pcRulesExp::popen_4m4(const char* command, const char* options, const fcString& input,
                               const char* outPath, FILE* errStream, const char* errPath,
                               VirtPosix* runner) {
    fcString line(command ? command : "");
    line += ' ';
    line += options ? options : "";
    line += " >";
    line += outPath ? outPath : "";
    if (errPath) {
        line += " 2>";
        line += errPath;
    }

    void* handle = nullptr;
    errno = 0;
    FILE* stream = runner ? runner->open(line.c_str(), "w", &handle) : popen(line.c_str(), "we");
    unsigned rc = 0;
    if (!stream) {
        const int err = runner ? runner->lastError() : errno;
        rc = unsigned(err ? err : EINVAL);
    } else {
        const int writeErr = writeAll(stream, input);
        const int status = runner ? runner->close(stream, handle) : pclose(stream);
        if (writeErr) {
            // A command that failed before it read its input (m4 not
            // found, say) is reported by its own status, not by whether
            // it happened to end before the write.
            const unsigned exited = status > 0 ? foldStatus(status) : 0;
            rc = exited ? exited : unsigned(writeErr);
        } else if (status == -1) {
            const int err = runner ? runner->lastError() : errno;
            rc = unsigned(err ? err : ECHILD);
        } else {
            rc = foldStatus(status);
        }
    }
    if (rc != 0) {
        const fcString path = shellWordToPath(errPath);
        reportFailure(line, rc, errStream, errPath ? path.c_str() : nullptr);
    }
    return rc;
}

unsigned pcRulesExp::m4Munge(const char* text, int length, fcString& out, fcString& err,
                             VirtPosix* runner) {
    const char *command = nullptr, *preamble = nullptr, *options = nullptr, *tmpl = nullptr;
    environ_4m4(command, preamble, options, tmpl);
    fcString input(preamble);
    if (text && length > 0) input.append(text, length);

    TempFile output, errors;
    if (int e = makeTempFile(output, tmpl, err)) return unsigned(e);
    if (int e = makeTempFile(errors, tmpl, err)) return unsigned(e);

    // The paths reach the shell as single words whatever the template held.
    fcString outWord, errWord;
    appendShellQuoted(outWord, output.path.c_str());
    appendShellQuoted(errWord, errors.path.c_str());
    unsigned rc = popen_4m4(command, options, input, outWord.c_str(), nullptr, errWord.c_str(),
                            runner);

    if (int e = readWholeFile(errors.fd, err)) err.appendf(CATMSG(52, 89), errors.path.c_str(), strerror(e));
    out = "";
    if (int e = readWholeFile(output.fd, out)) {
        err.appendf(CATMSG(52, 89), output.path.c_str(), strerror(e));
        if (rc == 0) rc = unsigned(e);
    }
    return rc;
}
