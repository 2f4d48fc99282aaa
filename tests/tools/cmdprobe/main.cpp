// cmdprobe: drives the daemon command client library from the command line:
// a whole command against a daemon (run), the argument-list encoder and
// decoder, the port range, the segment, the child-process pipes and the
// error-log records. Output is one stable line per result; bad usage exits 2.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "cfgmgr/bigendarglist.h"
#include "cfgmgr/cmdobj.h"
#include "cfgmgr/cmdpipes.h"
#include "cfgmgr/errlog.h"
#include "classes/basic/catalog.h"
#include "classes/basic/loghooks.h"
#include "platform/cescape.h"
#include "tasking/mastslav.h"
#include "tests/tools/probeargs.h"

namespace {

// Turns a command line into calls of the command client library and prints what they give back.
// The first word picks a group, and its handler receives only the words after it. Handlers check
// their arguments before they call the library and leave through usage with status 2 when these
// are wrong. Otherwise they print the results, with binary data as hex and free text escaped so
// that it stays on one line. The run group differs: its exit status is the library's own return
// code.
const char kUsage[] =
    "usage: cmdprobe run --type N [--fs NAME] [--retry-timeout S] [--buffer @FILE|TEXT]\n"
    "                    [--callback-rc RC] [--trace DIR] [--no-seg] [--poll-ms MS]\n"
    "                    [--expel NAME [--expel-pause SEC]]\n"
    "                    [--port-pause S] [--random PATH] -- ARGV...\n"
    "       cmdprobe arglist encode [--size N] SET NUM FORMAT ARG...\n"
    "       cmdprobe arglist decode|format @FILE|hex:HEX\n"
    "       cmdprobe portrange\n"
    "       cmdprobe seg\n"
    "       cmdprobe pipe r|w CMD\n"
    "       cmdprobe pipe3 [--stdin TEXT] PATH ARG...\n"
    "       cmdprobe showerrors FILE\n"
    "       cmdprobe errlog generic FILE LINE RET REASON TAG\n"
    "       cmdprobe errlog specific ID FORMAT ARG...\n"
    "       cmdprobe errlog tag [N]\n";

int usage() {
    fputs(kUsage, stderr);
    return 2;
}

// Set by --callback-rc while options are parsed, and global because the callback's single int
// argument has no room for it.
int callbackRc = 0;

// Flushed at once, so the line is out while the command is still running even when stdout is a
// pipe.
Errno probeCallback(int arg) {
    printf("callback %d\n", arg);
    fflush(stdout);
    return Errno(callbackRc);
}

// Appends to out and keeps zero bytes. The result is false only when the file cannot be opened.
bool readWholeFile(const char* path, std::string* out) {
    FILE* f = fopen(path, "rb");
    if (!f) return false;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out->append(buf, n);
    fclose(f);
    return true;
}

// Parses options up to "--", then runs the command with the words that follow. The starting values
// -1, 0 and null mean not given, and only the type is required. Without "--" the loop ends at argc
// and the command gets no words.
int runCommand(int argc, char** argv) {
    int type = -1, retryTimeout = -1, pollMs = 0, portPause = -1;
    const char* fs = nullptr;
    const char* trace = nullptr;
    const char* random = nullptr;
    const char* expelName = nullptr;
    int expelPause = -1;
    bool haveBuffer = false, noSeg = false;
    std::string buffer;
    int i = 0;
    for (; i < argc; i++) {
        std::string opt = argv[i];
        if (opt == "--") {
            // Steps past the "--", so that i is the index of the first ARGV word.
            i++;
            break;
        }
        if (opt == "--no-seg") {
            noSeg = true;
            continue;
        }
        // From here on an option needs a value, so one at the end of the line is bad usage.
        if (i + 1 >= argc) return usage();
        const char* val = argv[++i];
        if (opt == "--type") {
            if (!probeargs::parseInt32(val, &type) || type < 0 || type > 255) return usage();
        } else if (opt == "--fs") {
            fs = val;
        } else if (opt == "--retry-timeout") {
            if (!probeargs::parseInt32(val, &retryTimeout)) return usage();
        } else if (opt == "--buffer") {
            haveBuffer = true;
            if (val[0] == '@') {
                if (!readWholeFile(val + 1, &buffer)) return usage();
            } else {
                // The terminating zero belongs to the buffer: TEXT "abc" gives 4 bytes. A buffer
                // read from @FILE gets no such extra byte.
                buffer.assign(val, strlen(val) + 1);
            }
        } else if (opt == "--callback-rc") {
            if (!probeargs::parseInt32(val, &callbackRc)) return usage();
        } else if (opt == "--trace") {
            trace = val;
        } else if (opt == "--poll-ms") {
            if (!probeargs::parseInt32(val, &pollMs) || pollMs < 1) return usage();
        } else if (opt == "--port-pause") {
            if (!probeargs::parseInt32(val, &portPause) || portPause < 0) return usage();
        } else if (opt == "--random") {
            random = val;
        } else if (opt == "--expel") {
            expelName = val;
        } else if (opt == "--expel-pause") {
            if (!probeargs::parseInt32(val, &expelPause) || expelPause < 0) return usage();
        } else {
            return usage();
        }
    }
    if (type < 0) return usage();
    // One call sets both waits, so if only one option was given the other goes in as its not-given
    // value, 0 or -1.
    if (pollMs > 0 || portPause >= 0) cmdTestSetWaits(pollMs, portPause);
    if (random) cmdTestSetRandomSource(random);
    if (trace) {
        Errno rc = cmdPrintfInit("cmdprobe", trace);
        // A trace that cannot be started is reported on stderr, and the command still runs.
        if (rc != 0) fprintf(stderr, "cmdprobe: trace rc=%d\n", rc);
    }
    CommandObj* cmd = new CommandObj();
    if (!noSeg) CommandObj::init_seg();
    if (expelPause >= 0) cmdTestSetExpelPause(unsigned(expelPause));
    // The expel path passes on just the name, the type and ARGV. The values of --fs, --buffer,
    // --retry-timeout and --callback-rc play no part in it.
    if (expelName) {
        int rc = cmdExpelLoop(cmd, expelName, CommandType(type), argc - i, argv + i);
        delete cmd;
        fflush(stdout);
        return rc;
    }
    const char* const* args = argv + i;
    // haveBuffer tells an empty buffer from none: an empty @FILE gives a non-null pointer with
    // length 0, while leaving --buffer out gives null.
    int rc = cmd->main_loop(CommandType(type), fs, argc - i, args, probeCallback,
                            haveBuffer ? buffer.data() : nullptr, int(buffer.size()),
                            retryTimeout);
    delete cmd;
    fflush(stdout);
    return rc;
}

std::string hexOf(const char* data, size_t len) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string s;
    // The cast matters where char is signed: byte 0xAF would be -81 there, and shifting it would
    // give a negative index. As unsigned it gives "AF".
    for (size_t i = 0; i < len; i++) {
        s += kHex[(unsigned char)data[i] >> 4];
        s += kHex[(unsigned char)data[i] & 15];
    }
    return s;
}

// An argument with neither prefix is refused, which the caller turns into bad usage.
bool loadListSource(const char* arg, std::string* out) {
    if (strncmp(arg, "hex:", 4) == 0) return probeargs::parseHexBytes(arg + 4, out);
    if (arg[0] == '@') return readWholeFile(arg + 1, out);
    return false;
}

const char* slotName(UInt8 kind) {
    switch (kind) {
    case slotInt: return "int";
    case slotLong: return "long";
    case slotDouble: return "double";
    case slotPointer: return "pointer";
    case slotString: return "string";
    default: return "?";
    }
}

// encode builds a list from text arguments and prints it as hex. decode and format read a list
// back, the first showing its fields and slots, the second writing the bare formatted text. Status
// 1 means the library refused the input, 2 bad usage.
int runArglist(int argc, char** argv) {
    if (argc < 1) return usage();
    std::string verb = argv[0];
    if (verb == "encode") {
        int a = 1;
        uint64_t size = 65536;
        if (a + 1 < argc && strcmp(argv[a], "--size") == 0) {
            // Sizes above 16 MiB (1 << 24) are refused before the buffer is allocated.
            if (!probeargs::parseUInt64(argv[a + 1], &size) || size > (1u << 24)) return usage();
            a += 2;
        }
        int set, num;
        if (argc - a < 3 || !probeargs::parseInt32(argv[a], &set) ||
            !probeargs::parseInt32(argv[a + 1], &num))
            return usage();
        // At least one byte, so that data() is not null for --size 0, while the encoder is still
        // told the true size. The vector starts zero-filled, which the trimming after a failure
        // relies on.
        std::vector<char> buf(size ? size : 1);
        size_t len = 0;
        TextArgListSource args(argv + a + 3, argc - a - 3);
        Errno rc = BigEndArgList::encodeArgList(buf.data(), size, &len, set, num, argv[a + 2],
                                                args);
        printf("rc=%d len=%zu\n", rc, len);
        // After a failure the header, the format and the items that fitted.
        size_t shown = len;
        // The length shown is found by dropping trailing zeros from the whole buffer: 01 00 02
        // followed by zeros shows as 010002. Zeros that the encoder wrote at the very end are
        // dropped with them.
        if (rc != 0) {
            shown = size;
            while (shown > 0 && buf[shown - 1] == 0) shown--;
        }
        printf("hex=%s\n", hexOf(buf.data(), shown).c_str());
        return rc == 0 ? 0 : 1;
    }
    if ((verb != "decode" && verb != "format") || argc != 2) return usage();
    std::string bytes;
    if (!loadListSource(argv[1], &bytes)) return usage();
    // An exact-size copy, so that a list that runs past its end is seen.
    std::vector<char> block(bytes.begin(), bytes.end());
    BigEndArgListFromBuffer list(block.empty() ? nullptr : block.data(), int(block.size()));
    Errno rc = list.decodeArgList();
    std::string text;
    // Formatting needs a decoded list, so after a failed decode frc carries the decode error
    // instead.
    Errno frc = rc == 0 ? list.formatSlots(list.format, &text) : rc;
    if (verb == "format") {
        if (frc == 0) fwrite(text.data(), 1, text.size(), stdout);
        else printf("rc=%d\n", frc);
        list.freeAreas();
        return frc == 0 ? 0 : 1;
    }
    printf("rc=%d\n", rc);
    // Printed after a failed decode too, so the output shows what the header fields held at that
    // point.
    printf("set=%d number=%d formatLength=%d argBytes=%d stringBytes=%d replyLimit=%d\n",
           list.msgSet, list.msgNumber, list.formatLength, list.argBytes, list.stringBytes,
           list.replyLimit);
    if (rc == 0) {
        printf("format=\"%s\"\n", cescape::escape(list.format, strlen(list.format)).c_str());
        for (int s = 0; s < list.slotCount; s++) {
            UInt64 v;
            // Slots are 8 bytes wide, so slot 2 starts at byte 16. memcpy reads them without
            // asking for alignment.
            memcpy(&v, list.argArea + 8 * s, 8);
            if (list.slotKinds[s] == slotString) {
                // A string slot holds a pointer to its text, so it is followed here, before
                // freeAreas.
                const char* t = reinterpret_cast<const char*>(uintptr_t(v));
                printf("slot%d=string:\"%s\"\n", s, cescape::escape(t, strlen(t)).c_str());
            } else if (list.slotKinds[s] == slotDouble) {
                double d;
                memcpy(&d, &v, 8);
                // 17 significant digits are enough to give back the same double when the text is
                // read again.
                printf("slot%d=double:%.17g\n", s, d);
            } else {
                printf("slot%d=%s:0x%llx\n", s, slotName(list.slotKinds[s]),
                       (unsigned long long)v);
            }
        }
        if (frc == 0) printf("text=\"%s\"\n", cescape::escape(text).c_str());
        else printf("formatrc=%d\n", frc);
    }
    list.freeAreas();
    // The status follows the decoding alone. A formatting failure shows as formatrc and leaves it
    // at 0.
    return rc == 0 ? 0 : 1;
}

int runPortrange(int argc) {
    if (argc != 0) return usage();
    CommandObj cmd;
    UInt16 lo, hi;
    cmd.getCmdPortRangeConfig(&lo, &hi);
    printf("low=%u high=%u\n", unsigned(lo), unsigned(hi));
    return 0;
}

// Copies a value out of the segment at a byte offset. The segment must be mapped, so calls belong
// between a successful init_seg_e and unMapSharedSeg.
template <typename T>
T segField(size_t off) {
    T v;
    memcpy(&v, SharedSegmentBase + off, sizeof v);
    return v;
}

int runSeg(int argc) {
    if (argc != 0) return usage();
    Errno rc = CommandObj::init_seg_e();
    printf("rc=%d\n", rc);
    if (rc != 0) return 1;
    printf("pid=%d incarnation=%u msgq=%d ipv6=%d\n", segField<Int32>(ShSeg::kPidOff),
           segField<UInt32>(ShSeg::kIncarnationOff), segField<Int32>(ShSeg::kMsgQueueOff),
           segField<UInt32>(ShSeg::kIpv6Off) ? 1 : 0);
    // The second number is padded to nine digits, so that the pair reads as a decimal fraction: 7
    // and 5 print as 7.000000005.
    printf("health=%u.%09u quorum=%d interval=%u audit=%d\n", segField<UInt32>(0x41A18),
           segField<UInt32>(0x41A1C), segField<Int32>(0x41A20), segField<UInt32>(0x41A24),
           segField<Int32>(0x41A28));
    CommandObj::unMapSharedSeg(0);
    return 0;
}

// A status of -1 is handled apart, because the wait macros would take it for a real one. Otherwise
// exit is -1 if the child did not exit and signal is 0 if none ended it: on Linux a child leaving
// with 3 gives status=768 exit=3 signal=0.
void printStatus(int status) {
    if (status == -1) {
        printf("status=-1\n");
        return;
    }
    printf("status=%d exit=%d signal=%d\n", status, WIFEXITED(status) ? WEXITSTATUS(status) : -1,
           WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

// Mode r prints what the command writes, and mode w feeds it this process's stdin until end of
// file.
int runPipe(int argc, char** argv) {
    if (argc != 2 || (strcmp(argv[0], "r") != 0 && strcmp(argv[0], "w") != 0)) return usage();
    int pid = 0;
    FILE* f = pipeOpen(argv[1], argv[0], &pid);
    if (!f) {
        printf("open failed errno=%d\n", errno);
        return 1;
    }
    if (argv[0][0] == 'r') {
        // fgets takes at most 1023 bytes at a time, so a longer line comes out as several out=
        // lines.
        char line[1024];
        while (fgets(line, sizeof line, f)) printf("out=\"%s\"\n", cescape::escape(line, strlen(line)).c_str());
    } else {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, stdin)) > 0) fwrite(buf, 1, n, f);
    }
    fflush(stdout);
    printStatus(pipeClose(f, pid));
    return 0;
}

// Runs a program with its streams on pipes, gathers both outputs and prints them after it has
// ended.
int runPipe3(int argc, char** argv) {
    int a = 0;
    const char* input = nullptr;
    if (argc >= 2 && strcmp(argv[0], "--stdin") == 0) {
        input = argv[1];
        a = 2;
    }
    if (argc - a < 1) return usage();
    // Starts at PATH itself, which thus serves both as the file to run and as the program's
    // argument 0. The list must end in a null pointer.
    std::vector<char*> args(argv + a, argv + argc);
    args.push_back(nullptr);
    void* handle = nullptr;
    int fds[3];
    Errno rc = pipe3Open(argv[a], args.data(), input != nullptr, &handle, fds);
    if (rc != 0) {
        printf("rc=%d\n", rc);
        return 1;
    }
    printf("stdin=%d\n", fds[0] >= 0 ? 1 : 0);
    std::string out[3];
    size_t inputLeft = input ? strlen(input) : 0;
    // A descriptor of -1 marks a finished stream, and the loop ends when all three are. Serving
    // them together keeps the child from blocking on one full pipe while this side waits on
    // another.
    while (fds[0] >= 0 || fds[1] >= 0 || fds[2] >= 0) {
        bool ready[3] = {false, false, false};
        if ((rc = pipe3Poll(handle, fds, ready)) != 0) break;
        if (ready[0]) {
            // A write may take only part of the input, so it resumes at length minus what is left:
            // "hello" with 2 left goes on at byte 3.
            ssize_t n = write(fds[0], input + strlen(input) - inputLeft, inputLeft);
            if (n > 0) inputLeft -= size_t(n);
            // Closing the pipe is what gives the child its end of input. An empty --stdin text is
            // closed on the first turn, and a failed write gives up the rest.
            if (n < 0 || inputLeft == 0) {
                close(fds[0]);
                fds[0] = -1;
            }
        }
        for (int k = 1; k < 3; k++) {
            if (!ready[k]) continue;
            char buf[4096];
            ssize_t n = ::read(fds[k], buf, sizeof buf);
            if (n > 0) out[k].append(buf, size_t(n));
            else {
                // End of file and a read error both finish the stream.
                close(fds[k]);
                fds[k] = -1;
            }
        }
    }
    int exitCode, sig;
    pipe3Close(handle, fds, &exitCode, &sig);
    printf("stdout=\"%s\"\nstderr=\"%s\"\n", cescape::escape(out[1]).c_str(),
           cescape::escape(out[2]).c_str());
    printf("exit=%d signal=%d\n", exitCode, sig);
    return 0;
}

// LOGSPECIFIC takes the record's arguments as C variadic arguments: each is
// passed as an int (for %d) or a pointer (%s, %h), in the order of the format.
struct SpecArg {
    // Chooses the member that counts; the other one is left at 0 or null.
    bool isInt;
    int i;
    const char* p;
};

// Turns a list known only at run time into C variadic arguments. Each call moves one entry into
// the pack with its proper type, and LOGSPECIFIC is called when the list is used up. An int and
// then a text go from an empty pack to (int), then to (int, const char*).
template <typename... T>
int callSpecific(UInt32 id, UInt32 tag, const char* fmt, const std::vector<SpecArg>& args,
                 size_t k, T... done) {
    // Both branches below instantiate a longer pack, so this bound is what lets compilation end.
    // It has to be if constexpr, as a plain if would still instantiate them. Entries past the
    // eighth are not passed on.
    if constexpr (sizeof...(T) >= 8) {
        return LOGSPECIFIC(0, id, tag, fmt, done...);
    } else {
        if (k >= args.size()) return LOGSPECIFIC(0, id, tag, fmt, done...);
        if (args[k].isInt) return callSpecific(id, tag, fmt, args, k + 1, done..., args[k].i);
        return callSpecific(id, tag, fmt, args, k + 1, done..., args[k].p);
    }
}

int runErrlog(int argc, char** argv) {
    if (argc < 1) return usage();
    std::string verb = argv[0];
    if (verb == "tag") {
        int n = 1;
        if (argc > 2 || (argc == 2 && !probeargs::parseInt32(argv[1], &n))) return usage();
        for (int k = 0; k < n; k++) printf("tag=0x%08X\n", logGetTag());
        printf("pid=0x%06X\n", unsigned(getpid()) & 0xFFFFFF);
        return 0;
    }
    if (verb == "generic") {
        int line, ret, reason, tag;
        if (argc != 6 || !probeargs::parseInt32(argv[2], &line) ||
            !probeargs::parseInt32(argv[3], &ret) || !probeargs::parseInt32(argv[4], &reason) ||
            !probeargs::parseInt32(argv[5], &tag))
            return usage();
        int rc = logGenIF(0, argv[1], line, ret, reason, tag, nullptr);
        printf("rc=%d opened=%d\n", rc, errlogOpened() ? 1 : 0);
        return 0;
    }
    if (verb == "specific") {
        // Parsed as 64 bits and then bounded, so that ids above 2147483647, too large for a signed
        // 32-bit number, are still accepted.
        uint64_t id;
        if (argc < 3 || !probeargs::parseUInt64(argv[1], &id) || id > 0xFFFFFFFFu)
            return usage();
        char def[256], label[32];
        int number = GetDefFormatStr(def, int(id), label);
        const char* fmt = argv[2];
        // The format scanned below decides how each argument is passed. It is FORMAT for
        // kRecoveryErrorId and def for other ids, also when number is 0. LOGSPECIFIC receives
        // FORMAT in both cases.
        const char* used = UInt32(id) == kRecoveryErrorId || number == 0 ? fmt : def;
        if (UInt32(id) != kRecoveryErrorId && number == 0) used = def;
        // Hex dumps read whole words past short texts: give each a large copy.
        std::vector<std::vector<char>> copies;
        std::vector<SpecArg> args;
        int a = 3;
        for (const char* p = used; *p && a <= argc; p++) {
            if (*p != '%') continue;
            // Steps over the percent sign and then any width digits, so %12d is read as d. Other
            // letters, and the second sign of %%, use up no argument.
            p++;
            while (*p >= '0' && *p <= '9') p++;
            if (*p == '\0') break;
            if (*p != 'd' && *p != 's' && *p != 'h') continue;
            const char* text = a < argc ? argv[a] : "";
            a++;
            if (*p == 'd') {
                // Base 0 accepts 0x10 as 16 and 010 as 8. Text that is no number gives 0.
                args.push_back({true, int(strtol(text, nullptr, 0)), nullptr});
            } else {
                // The block is filled with zeros and is at least one byte longer than the text, so
                // the copy needs no terminator of its own.
                copies.emplace_back(std::max<size_t>(strlen(text) + 1, 8192), '\0');
                memcpy(copies.back().data(), text, strlen(text));
                // The pointer stays valid while copies grows, because moving a vector keeps its
                // heap block.
                args.push_back({false, 0, copies.back().data()});
            }
        }
        int rc = callSpecific(UInt32(id), logGetTag(), fmt, args, 0);
        printf("rc=%d label=%s number=%d opened=%d\n", rc, label, number, errlogOpened() ? 1 : 0);
        return 0;
    }
    return usage();
}

}  // namespace

int main(int argc, char** argv) {
    logInit(argv[0]);
    InitPelvoNLS();
    if (argc < 2) return usage();
    std::string group = argv[1];
    int n = argc - 2;
    // Handlers count from here, so their argv[0] is the first word after the group, not the
    // program name.
    char** rest = argv + 2;
    if (group == "run") return runCommand(n, rest);
    if (group == "arglist") return runArglist(n, rest);
    if (group == "portrange") return runPortrange(n);
    if (group == "seg") return runSeg(n);
    if (group == "pipe") return runPipe(n, rest);
    if (group == "pipe3") return runPipe3(n, rest);
    if (group == "showerrors") {
        if (n != 1) return usage();
        // The result is shown in the output only; the exit status stays 0.
        printf("rc=%d\n", pipeShowErrors(rest[0]));
        return 0;
    }
    if (group == "errlog") return runErrlog(n, rest);
    // Help that was asked for goes to stdout with status 0, unlike the same text after bad usage.
    if (group == "help") {
        fputs(kUsage, stdout);
        return 0;
    }
    return usage();
}
