// WorkFile: opening, closing, framing (end of record, escapes, padding),
// checkpoint records with their checksum, and the one error policy. The
// error text lives in the object's own buffer, so any thread may render
// errors with its own (stack) WorkFile.
#include "util/workfile.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "classes/basic/catmsg.h"
#include "classes/basic/runcodes.h"
#include "classes/basic/runctx.h"
#include "platform/regularfile.h"
#include "tasking/lockthing.h"

char escbadsubSort[4] = {0, 0, 0, 0};
// With this spec a text of a, newline, b travels as a, backslash, n, b, and a backslash inside an
// escaped text is doubled.
char escbadsubList[4] = {'\\', '\n', 'n', 0};
char escbadsubPipe[4] = {0, 0, 0, 0};
char escbadsubNone[4] = {0, 0, 0, 0};

namespace {

// The place object is a function-local static, built on the first call, so closing a file during
// static initialization does not depend on the order in which source files are initialized.
CodePlace& closePlace() {
    static CodePlace cp("WorkFile.close");
    return cp;
}
CodePlace& shutdownPlace() {
    static CodePlace cp("WorkFile.shutdown");
    return cp;
}
CodePlace& errorExitPlace() {
    static CodePlace cp("WorkFile.handle_error");
    return cp;
}

// Callers such as fputs and pad set errno to 0 before their library call, so a failure that sets
// no errno yields the fallback and not a number left over from earlier work.
int errnoOr(int fallback) { return errno ? errno : fallback; }

// The stream is a connection, so its write errors name a socket.
bool onSocket(FILE* stream) {
    struct stat st;
    return stream && fstat(fileno(stream), &st) == 0 && S_ISSOCK(st.st_mode);
}

// The record of the calling thread when it holds lock, else null.
ThreadThing* holderOf(MutexThing* lock) {
    ThreadThingList* list = ThreadThing::getThreadThingList();
    if (!list || !ThreadThing::lockTTs) return nullptr;
    ThreadThing* found = nullptr;
    // The list is walked under the list's own mutex, because other threads may be changing it.
    // Every path after this line must reach the unlock below.
    pthread_mutex_lock(&ThreadThing::lockTTs->mutex);
    pthread_t self = pthread_self();
    for (ThreadThing* tt = list->first(); tt; tt = list->after(tt)) {
        if (!pthread_equal(tt->thread, self)) continue;
        // heldCount is clamped to maxHeld so that the loop stays inside the heldLocks array even
        // when the count is larger than the array.
        UInt32 n = tt->heldCount < static_cast<UInt32>(ThreadThing::maxHeld)
                       ? tt->heldCount
                       : static_cast<UInt32>(ThreadThing::maxHeld);
        for (UInt32 i = 0; i < n; i++)
            if (tt->heldLocks[i] == lock) found = tt;
        if (found) break;
    }
    pthread_mutex_unlock(&ThreadThing::lockTTs->mutex);
    return found;
}

}  // namespace

int scan_len_bang(FILE* f, long& value) {
    int c = getc(f);
    while (c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r') c = getc(f);
    if (c == EOF) return -1;
    bool neg = false;
    if (c == '-' || c == '+') {
        neg = c == '-';
        c = getc(f);
    }
    long v = 0;
    int digits = 0;
    while (c >= '0' && c <= '9') {
        // Ten digits give at most 9999999999, which fits a 64-bit long, so v cannot overflow. An
        // eleventh digit makes the scan a mismatch.
        if (++digits > 10) return 0;
        v = v * 10 + (c - '0');
        c = getc(f);
    }
    if (!digits) {
        if (c != EOF) ungetc(c, f);
        return 0;
    }
    if (c != '!') {
        if (c != EOF) ungetc(c, f);
        return 0;
    }
    // The value is stored on success only. "-12!" answers 1 with -12, and fread_str takes the
    // negative sign as a mark for escaped bytes.
    value = neg ? -v : v;
    return 1;
}

// The bytes after the digits are left to the caller: "-42!" answers 3 with value -42, and
// read_cprv then checks for the "!" itself.
int scan_bounded_int(const char* text, const char* end, long limit, long& value) {
    const char* p = text;
    bool neg = false;
    if (p < end && (*p == '-' || *p == '+')) {
        neg = *p == '-';
        p++;
    }
    long v = 0;
    const char* digits = p;
    while (p < end && *p >= '0' && *p <= '9') {
        v = v * 10 + (*p - '0');
        // Testing after each digit keeps v at or below limit before the next multiplication. With
        // read_cprv's limit of 100000, v never gets beyond 1000009.
        if (v > limit) return 0;
        p++;
    }
    if (p == digits) return 0;
    value = neg ? -v : v;
    return static_cast<int>(p - text);
}

// Every constructor runs this first. reopen begins with close and cleanup, which read wf_stream,
// wf_lock and wf_autoRemove, so these must hold defined values before the first open.
void WorkFile::init() {
    sticky_error = 0;
    recordsWritten = recordsRead = errorCount = 0;
    wf_stream = nullptr;
    wf_pipe = wf_autoRemove = wf_exitOnError = wf_secondWarning = wf_quietOpen = false;
    wf_lock = nullptr;
    wf_blockSize = PAD_BLKSIZ;
    wf_eor = wf_altEor = 0;
    wf_spec = escbadsubPipe;
    wf_flushEach = wf_dirty = wf_needsSync = false;
    wf_cpPosition = 0;
    wf_shared = false;
    // Upper bound of 1048576 bytes for one text in fread_str, tested before its buffer is
    // allocated.
    wf_strLimit = 0x100000;
    wf_errText[0] = '\0';
    wf_strBuf = nullptr;
    wf_strBufSize = 0;
}

WorkFile::WorkFile() { init(); }

// During construction the virtual calls made by reopen resolve to WorkFile's own methods, so a
// derived class's override of close or handle_error is not reached from here.
WorkFile::WorkFile(const char* path, const char* mode, bool autoRemove, bool exitOnError) {
    init();
    reopen(path, mode, autoRemove, exitOnError);
}

WorkFile::WorkFile(FILE* stream, const char* name, bool exitOnError) {
    init();
    wf_stream = stream;
    wf_name = name;
    wf_exitOnError = exitOnError;
    wf_eor = '\n';
    wf_altEor = '\r';
    // wf_shared is tested at destruction only. An explicit close or reopen on this object still
    // closes the stream, also for its owner.
    wf_shared = true;
}

// The copy keeps wf_autoRemove false, so it never deletes the file, and starts with no sticky
// error and zero counters. It gets no share of wf_strBuf, which each object deletes for itself.
// The lock and the spec are shared by pointer.
WorkFile::WorkFile(WorkFile& other) : Cleanable2() {
    init();
    wf_stream = other.wf_stream;
    wf_pipe = other.wf_pipe;
    wf_secondWarning = other.wf_secondWarning;
    wf_quietOpen = other.wf_quietOpen;
    wf_lock = other.wf_lock;
    wf_blockSize = other.wf_blockSize;
    wf_eor = other.wf_eor;
    wf_altEor = other.wf_altEor;
    wf_spec = other.wf_spec;
    wf_flushEach = other.wf_flushEach;
    wf_dirty = other.wf_dirty;
    wf_needsSync = other.wf_needsSync;
    wf_cpPosition = other.wf_cpPosition;
    wf_strLimit = other.wf_strLimit;
    wf_name = other.wf_name;
    wf_exitOnError = other.wf_exitOnError;
    wf_shared = true;
}

void WorkFile::closeStreamAtDestruction() {
    // The text buffer belongs to this object even when the stream is shared, so it is freed before
    // the early return.
    delete[] wf_strBuf;
    wf_strBuf = nullptr;
    if (wf_shared) return;
    close(nullptr);
    cleanup();
}

WorkFile::~WorkFile() {
    // Out of the clean-up list first: an exit path must not clean a half-destroyed file.
    Cleanable2::remove();
    closeStreamAtDestruction();
}

const char* WorkFile::className() const { return "WorkFile"; }
const char* WorkFile::instanceName() const { return wf_name.c_str(); }
const char* WorkFile::type() const { return "WorkFile"; }

const char* WorkFile::strerror() {
    if (sticky_error == 12) return CATMSG(27, 506);
    // The GNU form may hand back a static text and leave the buffer alone.
    const char* text = strerror_r(sticky_error, wf_errText, sizeof wf_errText);
    if (!text || !*text) return "Unknown error / strerror_r failure.";
    // A text the library keeps elsewhere is copied into wf_errText. strncpy writes no NUL when the
    // text fills the space, hence the explicit one. The next strerror call on this object
    // overwrites the result.
    if (text != wf_errText) {
        strncpy(wf_errText, text, sizeof wf_errText - 1);
        wf_errText[sizeof wf_errText - 1] = '\0';
    }
    return wf_errText;
}

const char* WorkFile::strerror(int e) {
    sticky_error = e;
    return strerror();
}

int WorkFile::reopen(const char* path, const char* mode, bool autoRemove, bool exitOnError) {
    // The old file is closed and cleaned up while wf_name and the flags still describe it; taking
    // the new name first would make cleanup unlink the wrong file. An error of this close is
    // reported under the old settings and then cleared from sticky_error below. The lock, spec and
    // end-of-record characters carry over to the new file.
    close(nullptr);
    cleanup();
    wf_name = path ? path : "";
    wf_autoRemove = autoRemove;
    wf_exitOnError = exitOnError;
    wf_shared = false;
    sticky_error = 0;
    recordsWritten = recordsRead = errorCount = 0;
    if (!mode) return 0;
    errno = 0;
    if (mode[0] == '|') {
        // The rest of the mode goes to popen, so "|r" reads the command's output. wf_pipe makes
        // close use pclose, which a popen stream requires.
        wf_stream = popen(wf_name.c_str(), mode + 1);
        wf_pipe = wf_stream != nullptr;
    } else if (strcmp(mode, "wx") == 0) {
        // A new file only: a planted name or symbolic link is refused.
        int fd = ::open(wf_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            wf_stream = fdopen(fd, "w");
            if (!wf_stream) {
                // errno is saved across ::close, which may overwrite it, so that the message below
                // gives the reason fdopen failed.
                int e = errno;
                ::close(fd);
                errno = e;
            }
        }
        wf_pipe = false;
    } else if (strcmp(mode, "rf") == 0) {
        // A file to read, never a FIFO or device: the open must not wait for
        // a writer, and a stream could not be read again.
        int fd = standinfile::openRegular(wf_name.c_str(), O_RDONLY);
        if (fd < 0 && standinfile::refusedAsNotRegular(wf_name.c_str(), errno)) {
            sticky_error = EINVAL;
            wf_autoRemove = false;
            if (!wf_quietOpen) fprintf(siderr, CATMSG(27, 312), wf_name.c_str(), "not a regular file");
            handle_error(EINVAL);
            return EINVAL;
        }
        if (fd >= 0) {
            wf_stream = fdopen(fd, "r");
            if (!wf_stream) {
                int e = errno;
                ::close(fd);
                errno = e;
            }
        }
        wf_pipe = false;
    } else {
        wf_stream = fopen64(wf_name.c_str(), mode);
        wf_pipe = false;
    }
    if (wf_stream) return 0;
    // The error is captured before any printing, because formatting and writing the message may
    // change errno.
    int e = errnoOr(EINVAL);
    sticky_error = e;
    // What this object failed to open is not its own: the clean-up of the
    // error exit must not remove it (a name planted before a "wx" open).
    wf_autoRemove = false;
    if (!wf_quietOpen) fprintf(siderr, CATMSG(27, 312), wf_name.c_str(), strerror());
    handle_error(e);
    return e;
}

int WorkFile::reopen(int fd, const char* name, const char* mode, bool exitOnError) {
    close(nullptr);
    cleanup();
    wf_name = name ? name : "";
    wf_autoRemove = false;
    wf_exitOnError = exitOnError;
    wf_shared = false;
    wf_pipe = false;
    sticky_error = 0;
    recordsWritten = recordsRead = errorCount = 0;
    errno = 0;
    // The stream gets its own descriptor, so closing it leaves fd open. Both still share one file
    // offset, so reads through the stream also move the caller's position.
    int d = dup(fd);
    if (d >= 0) {
        wf_stream = fdopen(d, mode ? mode : "r");
        if (!wf_stream) {
            int e = errno;
            ::close(d);
            errno = e;
        }
    }
    if (wf_stream) return 0;
    int e = errnoOr(EINVAL);
    sticky_error = e;
    if (!wf_quietOpen) fprintf(siderr, CATMSG(27, 312), wf_name.c_str(), strerror());
    handle_error(e);
    return e;
}

int WorkFile::close(ThreadThing* tt) {
    if (wf_lock) wf_lock->lock(closePlace(), tt, "WorkFile.close");
    int rc = 0;
    if (wf_stream) {
        FILE* s = wf_stream;
        // The member is cleared before the stream is closed. If the error path below leads to
        // another close of this object, that one finds nothing open and cannot close the same
        // stream twice.
        wf_stream = nullptr;
        if (wf_pipe) {
            wf_pipe = false;
            errno = 0;
            int status = pclose(s);
            if (status == -1) {
                rc = errnoOr(ECHILD);
            } else {
                // The wait status is mapped to ranges apart from ordinary errno values. A command
                // that exits with 3 has status 768 and gives 1003; one killed by signal 9 gives
                // 2009; exit code 0 leaves rc at 0.
                int low = status & 0x7f;
                if (low == 0x7f)
                    rc = status + 1000000;
                else if (low != 0)
                    rc = 2000 + low;
                else if ((status >> 8) & 0xff)
                    rc = 1000 + ((status >> 8) & 0xff);
            }
        } else if (fclose(s) != 0) {
            rc = errnoOr(EIO);
        }
        // A close failure is reported only when no earlier error is pending; otherwise rc is just
        // returned. The lock is released first because print_error_closing goes through
        // handle_error, which may end the process.
        if (rc && !sticky_error) {
            sticky_error = rc;
            if (wf_lock) wf_lock->unlock(closePlace(), tt);
            print_error_closing(rc);
            return rc;
        }
    }
    if (wf_lock) wf_lock->unlock(closePlace(), tt);
    return rc;
}

int WorkFile::shutdown(int how, ThreadThing* tt) {
    if (wf_lock) wf_lock->lock(shutdownPlace(), tt, "WorkFile.shutdown");
    int rc = 0;
    if (wf_stream) {
        int fd = fileno(wf_stream);
        if (how == -1) {
            // Lingering enabled with a zero timeout makes the later close of a TCP socket drop
            // unsent data and reset the connection.
            struct linger lg = {1, 0};
            setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
            how = SHUT_RDWR;
        }
        // The stream object stays open and its stdio buffer is not flushed here. The result is the
        // raw 0 or -1 with errno set, not an error number as in the other methods.
        rc = ::shutdown(fd, how);
    }
    if (wf_lock) wf_lock->unlock(shutdownPlace(), tt);
    return rc;
}

int WorkFile::cleanup() {
    if (wf_autoRemove && !keepWorkFiles && !wf_name.isEmpty()) {
        if (debugz) fprintf(sidbug, "~ %s unlink(%s)\n", className(), wf_name.c_str());
        ::unlink(wf_name.c_str());
    }
    // The flag is dropped in every case, so a second clean-up cannot unlink a file created later
    // under the same name.
    wf_autoRemove = false;
    return 0;
}

int WorkFile::truncate(long length) {
    if (!wf_stream) return 0;
    wf_dirty = true;
    // This acts on the descriptor and bypasses the stdio buffer: bytes not yet flushed are not
    // cut, and the file position does not move.
    if (ftruncate(fileno(wf_stream), length) != 0) return print_error_misc(errnoOr(EIO), "ftruncate");
    return 0;
}

int WorkFile::flush() {
    if (!wf_stream) return 0;
    wf_dirty = true;
    if (fflush(wf_stream) != 0) return print_error_misc(errnoOr(EIO), "fflush");
    return 0;
}

int WorkFile::sync(bool flushFirst) {
    wf_needsSync = false;
    if (!wf_stream) return 0;
    // Without flushFirst, bytes still in the stdio buffer are not covered, because fsync reaches
    // only what was already passed to the system.
    if (flushFirst && fflush(wf_stream) != 0) return print_error_misc(errnoOr(EIO), "fflush");
    if (fsync(fileno(wf_stream)) != 0) return print_error_misc(errnoOr(EIO), "fsync");
    return 0;
}

int WorkFile::rename(const char* to) {
    if (!to || wf_name.compare(to) == 0) return 0;
    if (::rename(wf_name.c_str(), to) != 0) return print_error_misc(errnoOr(EIO), "rename");
    // The name changes only after the system call succeeded, so messages and the auto-remove
    // clean-up follow the file to its new place.
    wf_name = to;
    return 0;
}

// ---- writing ----

int WorkFile::fputs(const char* text, bool quiet) {
    wf_dirty = true;
    errno = 0;
    bool failed = !wf_stream || ::fputs(text, wf_stream) < 0;
    // Flushing each record brings a full disk or a lost peer to light at the record that met it,
    // not at some later write.
    if (!failed && wf_flushEach && fflush(wf_stream) != 0) failed = true;
    if (!failed) return 0;
    int e = errnoOr(wf_stream ? EIO : EBADF);
    sticky_error = e;
    // For a quiet caller a peer that has gone away is an expected end: the error is kept in
    // sticky_error and returned, but there is no message, warning or exit.
    if (quiet && (e == EPIPE || e == ECONNRESET)) return e;
    // The message names what failed: a connection, or a file (a full disk).
    if (onSocket(wf_stream))
        fprintf(siderr, CATMSG(27, 326), "fputs+fflush", wf_name.c_str(), strerror());
    else
        fprintf(siderr, CATMSG(27, 468), "fputs+fflush", wf_name.c_str(), strerror());
    handle_error(e);
    return e;
}

int WorkFile::writeEOR(int prior, bool quiet, bool alternate) {
    wf_dirty = true;
    errno = 0;
    // prior is the result of the write that preceded this one. When it is negative no
    // end-of-record character is written and EIO is reported, so a broken record is not closed as
    // if complete.
    bool failed = prior < 0;
    if (!failed) failed = !wf_stream || putc(alternate ? wf_altEor : wf_eor, wf_stream) == EOF;
    if (!failed && wf_flushEach && fflush(wf_stream) != 0) failed = true;
    if (!failed) return 0;
    int e = errnoOr(prior < 0 ? EIO : EBADF);
    sticky_error = e;
    if (!(quiet && (e == EPIPE || e == ECONNRESET))) print_error_misc(e, "writeEOR");
    return e;
}

int WorkFile::pad(long* position) {
    long pos = 0;
    if (int e = getPos(pos)) return print_error(e);
    // The checkpoint position is the end of the data before padding, and it is set even when the
    // file already ends on a block boundary.
    wf_cpPosition = pos;
    if (position) *position = pos;
    UInt64 rest = static_cast<UInt64>(pos) % wf_blockSize;
    if (rest == 0) return 0;
    UInt64 n = wf_blockSize - rest;
    wf_dirty = true;
    errno = 0;
    bool failed = false;
    // The shortest marker, "#4!" plus the end-of-record character, needs 4 bytes, so smaller gaps
    // are filled with end-of-record characters alone.
    if (n < 4) {
        for (UInt64 i = 0; i < n && !failed; i++) failed = putc(wf_eor, wf_stream) == EOF;
    } else {
        char head[32];
        // At position 1000 the gap to 1024 is 24 bytes: "#24!" takes 4, then 19 "!" and one
        // end-of-record character complete it. The number counts the whole gap, marker included,
        // and skip_pad relies on that.
        int len = snprintf(head, sizeof head, "#%llu!", static_cast<unsigned long long>(n));
        failed = ::fputs(head, wf_stream) < 0;
        for (UInt64 i = len; i + 1 < n && !failed; i++) failed = putc('!', wf_stream) == EOF;
        if (!failed) failed = putc(wf_eor, wf_stream) == EOF;
    }
    if (failed) return print_error(errnoOr(EIO));
    return 0;
}

int WorkFile::skip_pad() {
    unsigned long long n = 0;
    int used = 0;
    // fscanf answers 1 as soon as the number is read, even if the "!" is missing. %n is stored
    // only after the "!" matched, so used == 0 reveals the missing one.
    if (!wf_stream || fscanf(wf_stream, "%llu!%n", &n, &used) != 1 || used == 0) return corruption(9898);
    // The "#" was taken by the caller.
    unsigned long long consumed = static_cast<unsigned long long>(used) + 1;
    // At least the closing end-of-record byte must remain, and a gap never exceeds one block. For
    // "24!" used is 3, consumed is 4 and 20 bytes are left to skip. The check also keeps the
    // unsigned subtraction from wrapping.
    if (n < consumed + 1 || n > wf_blockSize) return corruption(9898);
    unsigned long long left = n - consumed;
    char buf[512];
    while (left > 0) {
        size_t chunk = left > sizeof buf ? sizeof buf : left;
        if (fread(buf, 1, chunk, wf_stream) != chunk) return print_error_reading(71);
        left -= chunk;
    }
    return 0;
}

// ---- checkpoint records ----

int WorkFile::write_cpr(char type, long a, long b, fcString& text, unsigned long& checksum) {
    // With 4096 text bytes the longest line is 41 bytes of prefix, the text, a newline and a NUL,
    // 4139 in all. That fits the 4160-byte line buffers here and in read_cprv.
    if (text.length() > 4096) return print_error(EINVAL);
    char line[4160];
    // Type R with 255, 16 and "ab" becomes "R:ff:10:2!ab" and a newline. The text must hold no
    // newline, because read_cprv takes a record as one line.
    int len = snprintf(line, sizeof line, "%c:%llx:%llx:%d!%s\n", type, static_cast<unsigned long long>(a),
                       static_cast<unsigned long long>(b), text.length(), text.c_str());
    if (len < 0 || len >= static_cast<int>(sizeof line)) return print_error(EINVAL);
    // The sum covers the whole line with its newline, in one call per record. A call fills up its
    // last word with zeros, so the reader must divide the bytes into calls in the same way to
    // reach the same sum.
    checksum_accum(checksum, line, len, 40000);
    wf_dirty = true;
    errno = 0;
    if (!wf_stream || fwrite(line, 1, len, wf_stream) != static_cast<size_t>(len))
        return print_error(errnoOr(EIO));
    return 0;
}

int WorkFile::write_cpv(char type, unsigned long value) {
    wf_dirty = true;
    errno = 0;
    if (!wf_stream || fprintf(wf_stream, "%c:%llx\n", type, static_cast<unsigned long long>(value)) < 0)
        return print_error(errnoOr(EIO));
    return 0;
}

int WorkFile::pad_and_flsh_and_cpr(WorkFile* checkpointFile, unsigned long& checksum, long value,
                                   char type) {
    int rc = 0;
    // An unchanged file is not padded again, and its checkpoint record repeats the position stored
    // by the last pad. Padding comes before the flush so that it is flushed too, and the
    // checkpoint record is written last, after the data has left the stdio buffer.
    if (wf_dirty) {
        wf_needsSync = true;
        rc = pad(nullptr);
        int f = flush();
        if (f > rc) rc = f;
        // Cleared after both calls, because pad and flush set wf_dirty themselves.
        wf_dirty = false;
    }
    if (checkpointFile) {
        int c = checkpointFile->write_cpr(type, value, wf_cpPosition, wf_name, checksum);
        // The largest of the error numbers is answered. A failed pad or flush does not hold back
        // the checkpoint record unless the error policy ends the process.
        if (c > rc) rc = c;
    }
    return rc;
}

int WorkFile::read_cprv(char& type, long& a, long& b, fcString& text, unsigned long& checksum) {
    char line[4160];
    if (!wf_stream) return sticky_error ? sticky_error : EBADF;
    errno = 0;
    if (!::fgets(line, sizeof line, wf_stream)) {
        // Read errors and the end of input are returned without a message, leaving the reporting
        // to the caller; malformed records go through corruption.
        if (ferror(wf_stream)) return errnoOr(EIO);
        return 42;
    }
    size_t got = strlen(line);
    if (got < 2 || line[1] != ':') return corruption(7310);
    type = line[0];
    if (type == 'V') {
        unsigned long long v = 0;
        char nl = 0;
        // The character after the number must be the newline, so a value cut off at the end of the
        // file is refused even though its digits parse.
        if (sscanf(line + 2, "%llx%c", &v, &nl) != 2 || nl != '\n') return corruption(7350);
        // The "V" line itself is not added to the checksum, and a, b and text keep their old
        // values.
        return v == checksum ? 0 : 33;
    }
    unsigned long long ua = 0, ub = 0;
    int consumed = 0;
    const char* p = line + 2;
    const char* end = line + got;
    // Two conversions prove that the first colon is there, but not the second, since a literal
    // after the last conversion does not count. That is why colon2 is tested for null.
    if (sscanf(p, "%llx:%llx:", &ua, &ub) != 2) return corruption(7320);
    // The length: bounded, never negative.
    const char* colon2 = strchr(strchr(p, ':') + 1, ':');
    if (!colon2) return corruption(7320);
    long len = 0;
    int used = scan_bounded_int(colon2 + 1, end, 100000, len);
    if (used == 0 || colon2[1 + used] != '!') return corruption(7320);
    if (len < 0 || len > 4096) return corruption(7340);
    // consumed runs from p to the first text byte. In "R:ff:10:2!ab" it is 8, so the text starts
    // at index 10 and the newline must stand at index 12.
    consumed = static_cast<int>(colon2 + 1 + used + 1 - p);
    // The text and the newline must both be in the line.
    if (2 + consumed + len + 1 > static_cast<long>(got) || line[2 + consumed + len] != '\n')
        return corruption(7320);
    // The numbers were written as unsigned hex, so the cast brings negatives back:
    // ffffffffffffffff becomes -1. a, b, text and checksum change only after the whole record was
    // accepted; type is set earlier.
    a = static_cast<long>(ua);
    b = static_cast<long>(ub);
    text.set(line + 2 + consumed, static_cast<int>(len));
    checksum_accum(checksum, line, static_cast<int>(2 + consumed + len + 1), 40000);
    return 0;
}

void checksum_accum(unsigned long& sum, const char* bytes, int length, int blockWords) {
    UInt64 A = sum & 0xffffffffULL;
    UInt64 B = sum >> 32;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes);
    long left = length > 0 ? length : 0;
    // The size is in words, so 40000 means 160000 bytes. Folding after each block bounds the sums:
    // within 40000 words B stays below 2 to the power 62, whereas a much larger block could
    // overflow 64 bits.
    long block = static_cast<long>(blockWords > 0 ? blockWords : 40000) * 4;
    while (left > 0) {
        long n = left < block ? left : block;
        long words = n / 4;
        for (long i = 0; i < words; i++, p += 4) {
            A += (UInt64(p[0]) << 24) | (UInt64(p[1]) << 16) | (UInt64(p[2]) << 8) | UInt64(p[3]);
            // Adding A after each word makes B depend on the order of the words, so two exchanged
            // words change the result although A stays the same.
            B += A;
        }
        // A block is a multiple of 4 bytes, so a tail occurs only at the end of the input. From a
        // zero sum, bytes 0 0 0 1 2 are the words 1 and 02000000 hex, giving A = 02000001 and B =
        // 02000002.
        long tail = n - words * 4;
        if (tail) {
            UInt64 w = 0;
            for (long i = 0; i < 4; i++) w = (w << 8) | (i < tail ? p[i] : 0);
            p += tail;
            A += w;
            B += A;
        }
        // The bits above 32 are added back at the low end, so 100000005 hex folds to 6 and the
        // carries are not lost.
        A = (A >> 32) + (A & 0xffffffffULL);
        B = (B >> 32) + (B & 0xffffffffULL);
        left -= n;
    }
    A = (A >> 32) + (A & 0xffffffffULL);
    // A fold can carry into bit 32 once more; keep A to its 32 bits so that it
    // never spills into B's half.
    A &= 0xffffffffULL;
    B = (B + (B >> 32)) & 0xffffffffULL;
    sum = static_cast<unsigned long>((B << 32) | A);
}

// ---- reading ----

char* WorkFile::fgets(char* buffer, int size) {
    if (!wf_stream) return nullptr;
    return ::fgets(buffer, size, wf_stream);
}

bool WorkFile::feof() { return wf_stream && ::feof(wf_stream); }

// Errors are returned without a report and leave position unchanged; pad does the reporting for
// itself. A pipe or socket fails here because it has no position.
int WorkFile::getPos(long& position) {
    if (!wf_stream) return EBADF;
    off64_t p = ftello64(wf_stream);
    if (p < 0) return errnoOr(EIO);
    position = static_cast<long>(p);
    return 0;
}

int WorkFile::setPos(long position) {
    if (!wf_stream) return EBADF;
    if (fseeko64(wf_stream, position, SEEK_SET) != 0) return errnoOr(EIO);
    return 0;
}

int WorkFile::readEOR(int serviceIndex, int eor) {
    int c = wf_stream ? getc(wf_stream) : EOF;
    if (c != EOF) {
        // getc answers 0 to 255 while char may be signed, so the stored characters are converted
        // to unsigned char; otherwise one above 127 would never match.
        if (eor == -2 && (c == static_cast<unsigned char>(wf_eor) || c == static_cast<unsigned char>(wf_altEor)))
            return 0;
        if (eor != -2 && c == (eor & 0xff)) return 0;
        // The unexpected byte goes back first, so that the debug excerpt printed by corruption
        // starts with it.
        ungetc(c, wf_stream);
    }
    return corruption(serviceIndex);
}

// count enters as the result of a scanf-like call and leaves equal to the answer, 0 on success. A
// count that is neither expected nor -1 means the input only partly matched and is treated as
// corruption.
int WorkFile::fscan_check(int& count, int expected, int serviceIndex) {
    if (count == expected) {
        count = 0;
        return 0;
    }
    if (count == -1) {
        // The caller must set errno to 0 before its scan, as fread_str does; an old value would
        // turn a normal end of input into a read error.
        int e = errnoOr(42);
        if (e == 42 && wf_stream && !ferror(wf_stream)) {
            // The end of the input: a normal end, no read error.
            count = 42;
            return 42;
        }
        count = e;
        print_error_reading(e);
        return e;
    }
    count = corruption(serviceIndex);
    return count;
}

int WorkFile::fscan_check(int& count, int expected, char eor, int serviceIndex) {
    // The end-of-record byte is read only after all fields matched. After a failed scan the stream
    // is left where it stopped, and the general check decides between end, read error and
    // corruption.
    if (count == expected && eor) {
        int c = wf_stream ? getc(wf_stream) : EOF;
        if (c != static_cast<unsigned char>(eor)) {
            if (c != EOF) ungetc(c, wf_stream);
            count = corruption(serviceIndex);
            return count;
        }
    }
    return fscan_check(count, expected, serviceIndex);
}

int WorkFile::fread_str(int& count, fcString& text, char eor, int serviceIndex) {
    long n = 0;
    errno = 0;
    int got = wf_stream ? scan_len_bang(wf_stream, n) : -1;
    count = got;
    // Without a stream got is -1 and this returns an error, so the code below can use wf_stream
    // without testing it.
    if (int rc = fscan_check(count, 1, serviceIndex)) return rc;
    if (n < 0) n = -n;  // escaped: the bytes stay escaped for the caller
    if (n > static_cast<long>(wf_strLimit)) {
        count = corruption(serviceIndex);
        return count;
    }
    // The buffer is kept between calls and only grows. The new size adds a tenth plus 11 bytes, so
    // 100 gives 121 and 0 gives 11, always at least n + 1.
    if (!wf_strBuf || wf_strBufSize < static_cast<UInt32>(n) + 1) {
        delete[] wf_strBuf;
        wf_strBufSize = static_cast<UInt32>((n * 11 + 110) / 10);
        wf_strBuf = new char[wf_strBufSize];
    }
    // Once a length was read its bytes must follow, so an input that ends here counts as
    // corruption and not as a normal end.
    if (fread(wf_strBuf, 1, n, wf_stream) != static_cast<size_t>(n)) {
        count = corruption(serviceIndex);
        return count;
    }
    text.set(wf_strBuf, static_cast<int>(n));
    if (eor) {
        if (int rc = readEOR(serviceIndex, static_cast<unsigned char>(eor))) {
            count = rc;
            return rc;
        }
    }
    count = 0;
    return 0;
}

// ---- escapes ----

int WorkFile::escapeIfReq(const char*& out, fcString& buffer, const char* text, const char* spec,
                          bool always) {
    out = text;
    if (!text || !spec) return 0;
    char E = spec[0], R = spec[1], L = spec[2];
    const char* start = nullptr;
    if (R && strchr(text, R)) {
        // Copying starts at the first escape character or forbidden byte, whichever comes first,
        // since an escape character ahead of the first forbidden byte must be doubled too. With
        // escbadsubList, the 5 bytes a, backslash, b, newline, c become 7.
        const char* e = E ? strchr(text, E) : nullptr;
        const char* r = strchr(text, R);
        start = (e && e < r) ? e : r;
    } else if (always && E) {
        start = strchr(text, E);
    }
    // An answer of 0 means the text goes out as it is, possibly with single escape characters when
    // always is false. The reader must therefore be told whether a text is escaped and may undo
    // only those that are.
    if (!start) return 0;
    buffer.set(text, static_cast<int>(start - text));
    for (const char* p = start; *p; p++) {
        if (R && *p == R) {
            buffer += E;
            buffer += L;
        } else if (*p == E) {
            buffer += E;
            buffer += E;
        } else {
            buffer += *p;
        }
    }
    // out now points into buffer, so it is valid only while buffer lives and stays unchanged.
    out = buffer.c_str();
    return buffer.length();
}

int WorkFile::escapeUndo(char* text, int length, const char* spec) {
    if (length < 0) length = 0;
    // The caller must provide length + 1 writable bytes, since the terminator goes behind the last
    // counted byte.
    text[length] = '\0';
    char E = spec ? spec[0] : 0;
    if (!E) return length;
    char* first = static_cast<char*>(memchr(text, E, length));
    if (!first) return length;
    char R = spec[1], L = spec[2];
    // Each escape pair shrinks to one byte, so the write pointer never passes the read pointer and
    // the text can be rewritten in place.
    char* w = first;
    const char* r = first;
    const char* end = text + length;
    while (r < end) {
        if (*r == E) {
            // An escape character with nothing behind it becomes a NUL byte that counts in the
            // answered length.
            if (r + 1 >= end) {
                *w++ = '\0';
                r++;
            } else {
                // The letter turns back into the forbidden byte and any other character stands for
                // itself, which also reduces a doubled escape character to one.
                char x = r[1];
                *w++ = (x == L) ? R : x;
                r += 2;
            }
        } else {
            *w++ = *r++;
        }
    }
    int n = static_cast<int>(w - text);
    text[n] = '\0';
    return n;
}

// ---- errors ----

void WorkFile::set_warnC(int code) {
    if (wf_secondWarning)
        set_warn2(code);
    else
        set_warn(code);
}

void WorkFile::handle_error(int e) {
    sticky_error = e;
    // Without exitOnError the error becomes a warning code and control returns, so callers must
    // still pass the error number on and stop their own work.
    if (!wf_exitOnError) {
        set_warnC(e);
        return;
    }
    // Release the owner's lock, but only when this thread holds it, so that
    // the exit clean-up can take it.
    if (wf_lock) {
        if (ThreadThing* tt = holderOf(wf_lock)) wf_lock->unlock(errorExitPlace(), tt);
    }
    // The temporary file is removed here, before the process ends through xsig_exit.
    cleanup();
    int code = chk_fatal(e, true);
    if (debugg) fprintf(sidbug, "~ Exiting via WorkFile::handle_error(%d)\n", code);
    xsig_exit(code);
}

int WorkFile::print_error(int e) {
    // sticky_error is set before the message because strerror renders that member. The error is
    // answered so that callers can report and return in one statement.
    sticky_error = e;
    fprintf(siderr, CATMSG(27, 314), wf_name.c_str(), strerror());
    handle_error(e);
    return e;
}

int WorkFile::print_error_reading(int e) {
    sticky_error = e;
    fprintf(siderr, CATMSG(27, 338), wf_name.c_str(), strerror());
    handle_error(e);
    return e;
}

int WorkFile::connection_lost(int code) {
    // errno is consulted only when the stream's error flag is set, and it must still be the one
    // from the failed read. At a plain end of input sticky_error keeps its earlier value.
    int e = wf_stream && ferror(wf_stream) ? errno : 0;
    if (e) {
        sticky_error = e;
        fprintf(siderr, CATMSG(27, 338), wf_name.c_str(), strerror());
    }
    set_warnC(code);
    return code;
}

int WorkFile::print_error_closing(int e) {
    sticky_error = e;
    fprintf(siderr, CATMSG(27, 313), wf_name.c_str(), strerror());
    handle_error(e);
    return e;
}

int WorkFile::print_error_misc(int e, const char* operation) {
    sticky_error = e;
    fprintf(siderr, CATMSG(27, 468), operation, wf_name.c_str(), strerror());
    handle_error(e);
    return e;
}

int WorkFile::corruption(int serviceIndex) {
    fprintf(siderr, CATMSG(27, 315), wf_name.c_str(), serviceIndex);
    if (debugg && wf_stream) {
        char look[21];
        // This excerpt takes up to 20 bytes out of the stream, so with debugg on, a caller that
        // continues after a corruption reads from a later position.
        size_t n = fread(look, 1, 20, wf_stream);
        look[n] = '\0';
        fprintf(sidbug, "~  looking at [%s]\n", look);
    }
    // errorCount counts corruptions; the other reporting methods leave it alone. serviceIndex
    // appears only in the message, and the caller gets 71 whatever the place.
    errorCount++;
    handle_error(71);
    return 71;
}
