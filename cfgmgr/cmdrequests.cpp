// Handlers of the daemon's requests: formatted prints and prompts, the
// parameters, file lists, an edited text, the caller's buffer and inode
// lists. Each returns an internal errno value; the message loop decides what
// it means for the command. Nothing is read or written past a buffer whatever
// lengths the daemon sends.
#include <errno.h>
#include <fcntl.h>
#include <langinfo.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "cfgmgr/bigendarglist.h"
#include "cfgmgr/cmdobj.h"
#include "classes/basic/catalog.h"
#include "classes/basic/catmsg.h"
#include "classes/basic/cxiStd.h"
#include "classes/basic/ownfile.h"
#include "classes/basic/vorqerrno.h"

namespace {

// These are internal errno numbers, not the system's. They go to the message loop or into a reply
// unchanged, and sysText converts them before strerror is called.
constexpr Errno kEBADMSG = 120;
constexpr Errno kECONNRESET = 73;
constexpr Errno kEINVAL = 22;
constexpr Errno kENOMEM = 12;
constexpr Errno kEDITOR_NOT_FULL = 710;
constexpr int kShortTextLimit = 127;  // replies of kinds 5 to 7, with the NUL
// The largest length accepted for a name or a chunk. The buffers in recevInterestingInodes are
// sized from it, with one more byte for the name's NUL.
constexpr int kMaxInodeChunk = 1023;

const char* sysText(Errno internal) { return strerror(VORQToSystemErrnoFull(internal)); }

// A file named by the caller (an argument file, the edited text), opened for
// reading with the caller's real identity; never waits on a FIFO or device at
// the name (a refusal says so on standard error). Null with *rc set on failure.
FILE* openAsCaller(const char* path, Errno* rc) {
    // Only the open runs under the real user id, so the kernel checks the caller's own permissions
    // on the path.
    uid_t saved = geteuid();
    if (seteuid(getuid()) != 0) {
        *rc = 1;
        return nullptr;
    }
    FILE* f = cmdOpenInputFile(path);
    // Taken before the second seteuid, which may change errno.
    int openErr = f ? 0 : errno;
    // Without the former effective id the command cannot go on as before, so even a file that
    // opened is given up.
    if (seteuid(saved) != 0) {
        if (f) fclose(f);
        *rc = 1;
        return nullptr;
    }
    if (!f) {
        if (openErr == EINVAL) fprintf(stderr, "%s: %s\n", cmdQuoted(path, kCmdQuotePath).c_str(), cmdInputErrorText(path, openErr));
        *rc = VORQErrnoFull(openErr);
    }
    return f;
}

// True when word is a non-empty beginning of text, case included: "y" and "yes" match "yes",
// "yess" does not.
bool isPrefixOf(const char* word, const char* text) {
    size_t n = strlen(word);
    return n > 0 && strncmp(word, text, n) == 0;
}

// The status of a prompt whose input ended or failed.
UInt32 inputFailureStatus() {
    // Relies on the caller having set errno to 0 before the read; otherwise an older error could
    // be reported here.
    if (ferror(stdin) && errno != 0) return UInt32(VORQErrnoFull(errno));
    return 0xFFFFFFFF;
}

// Written by length and not as a format, so a percent sign in the text stays as it is. The flush
// puts a prompt on the screen before the answer is read.
void printText(FILE* stream, const std::string& text) {
    fwrite(text.data(), 1, text.size(), stream);
    fflush(stream);
}

// Frees the list's areas on every way out of a handler.
struct ArgListAreas {
    BigEndArgList* list;
    ~ArgListAreas() { list->freeAreas(); }
};

}  // namespace

// Sends kind, status and third as big-endian words, followed by textLen bytes, all in one write.
// The length is not added by itself: callers sending a text pass it as third too. "yes" with its
// NUL has textLen 4 and makes 16 bytes. A null text is allowed only with textLen 0.
Errno CommandObj::replyWords(int kind, UInt32 status, UInt32 third, const char* text,
                             int textLen) {
    std::unique_ptr<char[]> reply(new (std::nothrow) char[size_t(12 + textLen)]);
    if (!reply) return kENOMEM;
    putBE32(reply.get(), UInt32(kind));
    putBE32(reply.get() + 4, status);
    putBE32(reply.get() + 8, third);
    if (textLen > 0) memcpy(reply.get() + 12, text, size_t(textLen));
    Errno rc = 0;
    int n = write(conSock, reply.get(), 12 + textLen, &rc);
    // A short write that reported no error must still fail, so it becomes 32.
    if (n != 12 + textLen) return rc != 0 ? rc : 32;
    return 0;
}

// The caller has already printed the question; it is repeated here only after a blank or unusable
// line. The answer is 1 for yes, 0 for no and 2 for the noall word. A result of -1 means that no
// line could be read, with errno left for inputFailureStatus.
Errno CommandObj::askYesNo(const std::string& question, UInt32* answer) {
    const char* yes = new_nl_langinfo(VORQToSystemNlsVal(46));
    const char* no = new_nl_langinfo(VORQToSystemNlsVal(47));
    const char* noall = CATMSG(1, 176);
    for (;;) {
        fflush(stderr);
        char line[128];
        errno = 0;
        if (!fgets(line, sizeof line, stdin)) return -1;
        char* save = nullptr;
        const char* word = strtok_r(line, " \t\n\r\v", &save);
        if (word) {
            bool y = isPrefixOf(word, yes), n = isPrefixOf(word, no);
            // The English words are tried only when the locale's words do not match at all.
            if (!y && !n) {
                y = isPrefixOf(word, "yes");
                n = isPrefixOf(word, "no");
            }
            // If the locale's two words share their first letter, that letter alone sets both
            // flags and decides nothing.
            if (y != n) {
                *answer = y ? 1 : 0;
                return 0;
            }
            // Tested last, so a word that also begins the no word counts as a plain no.
            if (isPrefixOf(word, noall)) {
                *answer = 2;
                return 0;
            }
            fprintf(stderr, CATMSG(1, 302), no, yes, noall);
        }
        printText(stderr, question);
    }
}

namespace {
// The items of the locale that name texts (langinfo.h's public string items).
bool isLocaleTextItem(int item) {
    static const int kTextItems[] = {
        CODESET, RADIXCHAR, THOUSEP, YESEXPR, NOEXPR, YESSTR, NOSTR, D_T_FMT, D_FMT, T_FMT,
        T_FMT_AMPM, AM_STR, PM_STR, ERA, ERA_D_FMT, ALT_DIGITS, ERA_D_T_FMT, ERA_T_FMT, CRNCYSTR,
        DAY_1, DAY_2, DAY_3, DAY_4, DAY_5, DAY_6, DAY_7,
        ABDAY_1, ABDAY_2, ABDAY_3, ABDAY_4, ABDAY_5, ABDAY_6, ABDAY_7,
        MON_1, MON_2, MON_3, MON_4, MON_5, MON_6, MON_7, MON_8, MON_9, MON_10, MON_11, MON_12,
        ABMON_1, ABMON_2, ABMON_3, ABMON_4, ABMON_5, ABMON_6, ABMON_7, ABMON_8, ABMON_9,
        ABMON_10, ABMON_11, ABMON_12};
    for (int known : kTextItems)
        if (item == known) return true;
    return false;
}
}  // namespace

// Decodes the request's arguments, picks the text, then acts by kind. The two prints send no
// reply; locale and errno texts, the yes/no question and the text question each answer through
// replyWords.
Errno CommandObj::parseCprintf(int kind) {
    BigEndArgListFromSock list(conSock);
    // Declared after list, so it is destroyed first, while the list still exists.
    ArgListAreas areas{&list};
    Errno rc = list.decodeArgList();
    if (rc != 0) return rc;

    const char* text;
    if (kind == cmdLocaleText) {
        // The item comes from the daemon: only the locale's texts are asked for,
        // since the library answers other items with numbers, not strings.
        int item = VORQToSystemNlsVal(list.msgNumber);
        text = isLocaleTextItem(item) ? new_nl_langinfo(nl_item(item)) : nullptr;
        if (!text) text = "";
    } else if (kind == cmdErrnoText) {
        // The number goes to strerror as it came, without the conversion that sysText makes.
        text = strerror(list.msgNumber);
    } else {
        // The sent format is the default: a catalog text is taken only when
        // its conversions are the same, so the slots always fit it.
        text = CatGets(list.msgSet, list.msgNumber, list.format);
        // Printed messages lose a four-character tag: "[X] Disk full" is shown as "Disk full".
        // Questions keep it, and so does a text that consists of the tag alone.
        if ((kind == cmdPrintStdout || kind == cmdPrintStderr) && strlen(text) > 4 &&
            text[0] == '[' && text[2] == ']' && text[3] == ' ')
            text += 4;
    }

    // This depends on the numeric order of the kinds: the text lookups are cmdLocaleText and
    // above. The length includes the NUL, so 126 characters still go out, while 127 make 128 and
    // are answered with kENOMEM and no text.
    if (kind >= cmdLocaleText) {
        int len = int(strlen(text)) + 1;
        if (len <= kShortTextLimit) return replyWords(kind, 0, UInt32(len), text, len);
        return replyWords(kind, kENOMEM, 0, nullptr, 0);
    }

    std::string shown;
    if ((rc = list.formatSlots(text, &shown)) != 0) return rc;
    if (kind == cmdPrintStdout) {
        printText(stdout, shown);
        return 0;
    }
    if (kind == cmdPrintStderr) {
        printText(stderr, shown);
        return 0;
    }
    if (kind == cmdAskYesNo) {
        printText(stderr, shown);
        UInt32 answer = 0;
        // On failed input the status word carries the reason and the answer word is 0.
        if (askYesNo(shown, &answer) != 0)
            return replyWords(kind, inputFailureStatus(), 0, nullptr, 0);
        return replyWords(kind, 0, answer, nullptr, 0);
    }
    // Text question: at most min(replyLimit, 128) - 1 characters; a limit
    // that leaves no room reads nothing and answers an empty line.
    printText(stdout, shown);
    // A negative limit from the daemon counts as none.
    int limit = list.replyLimit < 1 ? 0 : (list.replyLimit < 128 ? list.replyLimit : 128) - 1;
    char line[128] = "";
    // A replyLimit of 10 gives limit 9, and fgets is told 10 to leave room for the NUL. A
    // replyLimit of 200 gives 127, which fills line exactly.
    if (limit > 0) {
        errno = 0;
        if (!fgets(line, limit + 1, stdin))
            return replyWords(kind, inputFailureStatus(), 0, nullptr, 0);
    }
    // The newline kept by fgets is sent too: an answer of "ab" has length 4, with newline and NUL.
    int len = int(strlen(line)) + 1;
    return replyWords(kind, 0, UInt32(len), line, len);
}

// Lays out four big-endian words (type, argument count, size of the arguments, cookie) and then
// the arguments, each with its NUL. The arguments "ab" and "-c" take 3 bytes each, so the size
// word is 6 and the length 22. The caller owns the array and frees it with delete[]; null means
// that rc holds the reason.
char* CommandObj::buildCommandMsg(CommandType type, int argc, const char* const* argv,
                                  int* length, Errno* rc) {
    *length = 0;
    if (argc < 1) {
        *rc = kEINVAL;
        return nullptr;
    }
    size_t total = 0;
    for (int i = 0; i < argc; i++) total += strlen(argv[i]) + 1;
    char* msg = new (std::nothrow) char[16 + total]();
    if (!msg) {
        *rc = kENOMEM;
        return nullptr;
    }
    putBE32(msg, type);
    putBE32(msg + 4, UInt32(argc));
    putBE32(msg + 8, UInt32(total));
    putBE32(msg + 12, cookie);
    char* p = msg + 16;
    for (int i = 0; i < argc; i++) {
        size_t n = strlen(argv[i]) + 1;
        memcpy(p, argv[i], n);
        p += n;
    }
    *length = int(16 + total);
    *rc = 0;
    return msg;
}

// A failure is printed here before it is returned, with different messages for building and for
// sending.
Errno CommandObj::sendparams(int sock, CommandType type, int argc, const char* const* argv) {
    int length = 0;
    Errno rc = 0;
    std::unique_ptr<char[]> msg(buildCommandMsg(type, argc, argv, &length, &rc));
    if (!msg) {
        fputs(CATMSG(1, 261), stderr);
        fprintf(stderr, CATMSG(9, 8), sysText(rc));
        return rc;
    }
    if (write(sock, msg.get(), length, &rc) != length) {
        if (rc == 0) rc = 32;
        fputs(CATMSG(1, 261), stderr);
        fprintf(stderr, CATMSG(9, 7), sysText(rc));
        return rc;
    }
    return 0;
}

// Turns the file named by an option into one string of separated entries, sent with an argument
// count of 0. The result belongs to the caller as in buildCommandMsg. When no such option is
// given, rc is 2, which differs from the kEINVAL of an option without its file name.
char* CommandObj::buildDiskDescMsg(CommandType type, int argc, const char* const* argv,
                                   int* length, Errno* rc, unsigned flag) {
    *length = 0;
    if (argc < 1) {
        *rc = kEINVAL;
        return nullptr;
    }
    // The first matching option wins and sets how lines are treated: 1 keeps their blanks, 2 skips
    // comment and empty lines, 3 skips empty lines.
    int at = -1;
    int mode = 0;
    for (int i = 1; i < argc && at < 0; i++) {
        const char* a = argv[i];
        if (flag == 1) {
            if (strcmp(a, "--inode-criteria") == 0) at = i, mode = 3;
        } else if (strcmp(a, "-S") == 0) {
            at = i, mode = 1;
        } else if (strcmp(a, "-F") == 0 || strcmp(a, "--delete-paths") == 0) {
            at = i, mode = 2;
        }
    }
    if (at < 0) {
        *rc = 2;
        return nullptr;
    }
    if (at + 1 >= argc) {
        *rc = kEINVAL;
        return nullptr;
    }
    const char* path = argv[at + 1];
    FILE* f = openAsCaller(path, rc);
    if (!f) return nullptr;
    struct stat st;
    if (fstat(fileno(f), &st) != 0) {
        *rc = VORQErrnoFull(errno);
        fclose(f);
        return nullptr;
    }

    char sep;
    // Matches anywhere in argv[0], its directory included. For these commands modes 2 and 3 become
    // 0, so comment lines are kept as entries and the separator is a comma.
    if (strstr(argv[0], "snapshot") || strstr(argv[0], "fileset")) {
        sep = ',';
        mode = mode == 1 ? 1 : 0;
    } else {
        sep = mode == 2 ? ';' : ',';
    }
    // Room for the file plus a tenth and 32 bytes, for added separators: 1000 bytes give 1132. A
    // file that needs more is refused by add, not cut.
    size_t size = size_t(double(st.st_size) * 1.1) + 32;
    std::unique_ptr<char[]> list(new (std::nothrow) char[size]());
    if (!list) {
        fclose(f);
        *rc = kENOMEM;
        return nullptr;
    }
    // Example in mode 2 with ';' as separator: the lines "# x", " a;b " and "/c " become "a;;b;/c
    // ". The comment is skipped, the inner separator doubled, and the blank after the path kept.
    size_t len = 0;
    *rc = 0;
    char piece[512];
    while (*rc == 0 && fgets(piece, sizeof piece, f)) {
        // Only the first column counts: an indented '#' starts an ordinary entry.
        if (mode == 2 && (piece[0] == '*' || piece[0] == '#' || piece[0] == '\n')) continue;
        if (mode == 3 && piece[0] == '\n') continue;
        // The point to return to if the line proves to be blank; it lies before the separator.
        size_t before = len;
        auto add = [&](char c) {
            // Leaves the last byte unused; a refusal sets rc, which ends the reading loop as well.
            if (len + 1 >= size) {
                *rc = kEINVAL;
                return false;
            }
            list[len++] = c;
            return true;
        };
        if (len > 0 && !add(sep)) break;
        size_t start = len;
        const char* p = piece;
        bool keepTrailing = false;
        if (mode != 1) {
            while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\v' ||
                   *p == '\f')
                p++;
            // Trailing blanks of an entry that starts like a path may belong to the file name, so
            // they stay.
            if (*p && mode != 3 && (*p == '/' || *p == '\\')) keepTrailing = true;
        }
        bool onlyWhite = mode != 1 && *p == '\0';
        for (; *p; p++) {
            if (!add(*p)) break;
            // Doubling a separator inside an entry sets it apart from the one between entries.
            if (*p == sep && !add(*p)) break;
        }
        if (*rc != 0) break;
        // Takes back the separator that was added before the line was known to be blank.
        if (onlyWhite) {
            len = before;
            continue;
        }
        // The line end is removed in every mode, a carriage return only when it stands right
        // before the newline.
        if (len > start && list[len - 1] == '\n') {
            len--;
            if (len > start && list[len - 1] == '\r') len--;
        }
        if (mode != 1 && !keepTrailing)
            while (len > start && strchr(" \t\n\r\v\f", list[len - 1])) len--;
    }
    fclose(f);
    if (*rc != 0) return nullptr;
    // The array is zeroed, so the extra byte is already the closing NUL. An empty file still gives
    // a valid message of 17 bytes.
    char* msg = new (std::nothrow) char[16 + len + 1]();
    if (!msg) {
        *rc = kENOMEM;
        return nullptr;
    }
    putBE32(msg, type);
    putBE32(msg + 4, 0);
    putBE32(msg + 8, UInt32(len + 1));
    putBE32(msg + 12, cookie);
    memcpy(msg + 16, list.get(), len);
    *length = int(16 + len + 1);
    return msg;
}

Errno CommandObj::sendDiskDesc(int sock, CommandType type, int argc, const char* const* argv,
                               unsigned flag) {
    int length = 0;
    Errno rc = 0;
    std::unique_ptr<char[]> msg(buildDiskDescMsg(type, argc, argv, &length, &rc, flag));
    // The write is skipped when building failed; rc then already holds the reason and the report
    // below serves both cases.
    if (msg && write(sock, msg.get(), length, &rc) != length && rc == 0) rc = 32;
    if (rc != 0) {
        fputs(CATMSG(1, 261), stderr);
        fprintf(stderr, CATMSG(9, 7), sysText(rc));
    }
    return rc;
}

// Receives a text, puts it into a temporary file, runs the user's editor on it and sends back the
// result. Of the 24 header bytes only the text length at 8 and the size of the daemon's reply area
// at 20 are used.
Errno CommandObj::editString() {
    char hdr[24];
    Errno rrc = 0;
    int got = readi(conSock, hdr, 24, &rrc);
    // Nothing at all means that the connection ended; a part means a broken message.
    if (got < 24) return got == 0 ? kECONNRESET : kEBADMSG;
    Int32 textLen = Int32(getBE32(hdr + 8));
    Int32 areaSize = Int32(getBE32(hdr + 20));
    if (textLen < 1) return kEBADMSG;
    std::unique_ptr<char[]> text(new (std::nothrow) char[size_t(textLen)]);
    if (!text) return kENOMEM;
    got = readi(conSock, text.get(), textLen, &rrc);
    if (got < textLen) return got == 0 ? kECONNRESET : kEBADMSG;
    // Forces an end whatever was sent, so that the strlen below stays inside the buffer.
    text[textLen - 1] = '\0';

    const char* editor = getenv("EDITOR");
    if (!editor) editor = "/bin/vi";
    // The whole value is one program path: options after it would be taken as part of the file
    // name. With a slash in it, execlp does not search PATH.
    if (editor[0] != '/') return kEDITOR_NOT_FULL;

    char path[] = "/tmp/EdPXXXXXX";
    int fd = -1;
    Errno rc = cxiMkstemp(path, &fd, cxiNoInherit);
    if (rc != 0) return rc;
    if (fchown(fd, getuid(), getgid()) != 0) {
        // Only root can give the file away; a plain user owns it already.
    }
    Int64 written = 0;
    rc = cxiWrite(fd, text.get(), strlen(text.get()), &written);
    cxiClose(fd);
    if (rc != 0) return rc;

    sigset_t block, previous;
    sigemptyset(&block);
    sigaddset(&block, SIGHUP);
    sigaddset(&block, SIGINT);
    sigaddset(&block, SIGQUIT);
    // Blocked before the fork, so that an interrupt typed in the editor does not end this process
    // while it waits.
    sigprocmask(SIG_BLOCK, &block, &previous);
    pid_t child = fork();
    if (child == 0) {
        // A signal mask survives exec, so the editor would otherwise run with these signals
        // blocked.
        sigprocmask(SIG_SETMASK, &previous, nullptr);
        // The group comes first, since giving up the user id can take away the right to change it.
        // The child leaves with _exit so that stdio buffers copied from the parent are not written
        // twice.
        if (setgid(getgid()) != 0 || setuid(getuid()) != 0) _exit(1);
        execlp(editor, editor, path, (char*)nullptr);
        perror(editor);
        _exit(1);
    }
    if (child > 0) {
        int status;
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }
    sigprocmask(SIG_SETMASK, &previous, nullptr);

    // Read back as the user who edited it: the name is in a directory open to all.
    // A refusal is answered, so that the daemon does not wait for the text.
    Errno openRc = 0;
    FILE* f = openAsCaller(path, &openRc);
    if (!f) {
        // If the answer itself cannot be sent, that error is returned in place of the open's.
        rc = replyWords(cmdEditText, openRc, 0, nullptr, 0);
        return rc != 0 ? rc : openRc;
    }
    std::string edited;
    char line[160];
    while (fgets(line, sizeof line, f)) edited += line;
    fclose(f);
    unlink(path);

    // The text and its NUL must fit into the daemon's reply area.
    int len = int(edited.size()) + 1;
    // An area of 100 bytes takes at most 99 characters.
    if (areaSize < 1 || len > areaSize) {
        rc = replyWords(cmdEditText, kEINVAL, 0, nullptr, 0);
        return rc != 0 ? rc : kEINVAL;
    }
    return replyWords(cmdEditText, 0, UInt32(len), edited.c_str(), len);
}

// Reads only a wanted length from the socket and sends that many bytes of callerBuffer, after a
// header of kind and status.
Errno CommandObj::readString(const char* callerBuffer) {
    if (!callerBuffer) return kEBADMSG;
    char word[4];
    Errno rrc = 0;
    int got = readi(conSock, word, 4, &rrc);
    if (got == 0) return kECONNRESET;
    if (got < 4) return kEBADMSG;
    Int32 want = Int32(getBE32(word));
    char head[8];
    putBE32(head, cmdSendBuffer);
    Errno rc = 0;
    // Checked against callerBufferSize before anything is sent; a refused length is answered with
    // the status alone and no bytes.
    if (want < 0 || want > callerBufferSize) {
        putBE32(head + 4, UInt32(kEINVAL));
        if (write(conSock, head, 8, &rc) != 8) return rc != 0 ? rc : 32;
        return kEINVAL;
    }
    putBE32(head + 4, 0);
    if (write(conSock, head, 8, &rc) != 8) return rc != 0 ? rc : 32;
    if (want > 0 && write(conSock, callerBuffer, want, &rc) != want) return rc != 0 ? rc : 32;
    return 0;
}

namespace {

// The file of our own when the daemon's name cannot be opened: a number that
// another user cannot guess, and a file that did not exist before (0600).
int openFallbackInodeList(char* written, size_t size) {
    // Tries again only when the name already exists; other errors end at once. After the last
    // attempt errno is still EEXIST, which the caller turns into its result.
    for (int attempt = 0; attempt < 16; attempt++) {
        UInt32 random = 0;
        if (CommandObj::fillRandomBuffer(reinterpret_cast<char*>(&random), sizeof random) != 0) {
            // The caller reads errno, so this failure has to set it too.
            errno = EIO;
            return -1;
        }
        snprintf(written, size, "/var/zelt/tmp/pit.interestingInodes.%d", int(random & 0x7FFFFFFF));
        int fd = openOwnFile(written, OwnFile::Fresh, 0600);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

}  // namespace

// Reads length-prefixed pieces: first the file name, then chunks, up to a length of 0. A zero in
// place of the name means that there is no list, and no file is made.
Errno CommandObj::recevInterestingInodes(int sock) {
    Errno rc = 0;
    char word[4];
    char name[kMaxInodeChunk + 1];
    char chunk[kMaxInodeChunk];
    char written[kMaxInodeChunk + 64];
    int fd = -1;
    int chunks = 0;
    // False for a short read or a length outside 0 to 1023, so that no later read can overrun name
    // or chunk.
    auto readLength = [&](Int32* len) {
        if (readi(sock, word, 4, nullptr) != 4) return false;
        *len = Int32(getBE32(word));
        return *len >= 0 && *len <= kMaxInodeChunk;
    };
    Int32 len = 0;
    if (!readLength(&len)) {
        rc = kEBADMSG;
    } else if (len == 0) {
        return 0;
    } else if (readi(sock, name, len, nullptr) != len) {
        rc = kEBADMSG;
    }
    if (rc == 0) {
        name[len] = '\0';
        // The name that the closing message shows; the fallback overwrites it with its own.
        snprintf(written, sizeof written, "%s", name);
        // The daemon's name is created or truncated, but never written through a link.
        fd = openOwnFile(name, OwnFile::Rewrite, 0600);
        if (fd < 0) {
            fprintf(stderr, CATMSG(1, 386), name, strerror(errno));
            fd = openFallbackInodeList(written, sizeof written);
            if (fd < 0) rc = VORQErrnoFull(errno);
        }
    }
    char host[512];
    bool haveHost = rc == 0 && gethostname(host, sizeof host) == 0;
    // gethostname need not end a name that it had to cut.
    if (haveHost) host[sizeof host - 1] = '\0';
    while (rc == 0) {
        if (!readLength(&len)) {
            rc = kEBADMSG;
            break;
        }
        if (len == 0) {
            // The first message is for a list that ended right after its name, the second for one
            // with at least one chunk, even if that was only the unstored first.
            fprintf(stderr, chunks == 0 ? CATMSG(1, 691) : CATMSG(1, 698), written,
                    haveHost ? host : "the filesystem manager");
            break;
        }
        if (readi(sock, chunk, len, nullptr) != len) {
            rc = kEBADMSG;
            break;
        }
        // The first chunk is the daemon's own and is not stored.
        if (chunks++ == 0) continue;
        Int64 n = 0;
        // An error here ends the loop, and the remaining chunks stay unread.
        rc = cxiWrite(fd, chunk, size_t(len), &n);
    }
    if (fd >= 0) close(fd);
    if (rc != 0) fprintf(stderr, CATMSG(1, 690), sysText(rc));
    return rc;
}
