// zeltd-standin: stands in for the file-system daemon where the suite needs
// one. "mkseg" writes the daemon's shared segment image that the ss0 device
// stand-in serves, with the daemon's identity, trace levels and assertion
// switches, and optional faults for the clients' refusal paths.
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "pc/fc/ucnumconv.h"
#include "platform/zeltd/segimage.h"
#include "platform/zeltd/serve.h"
#include "tasking/mastslav.h"

#include <string>
#include <vector>

namespace {

// The usage text in two parts around the default user base, the build's.
const char kUsage[] =
    "usage: zeltd-standin mkseg DIR [--pid N] [--msgq Q] [--incarnation I] [--ipv6]\n"
    "           [--trace-level CLASS=LEVEL]... [--assert CLASS=V]...\n"
    "           [--user-base ADDR] [--size BYTES]\n"
    "           [--magic-ones] [--bad-magic] [--bad-version] [--bad-self] [--count N]\n"
    "  Writes DIR/ss0 (the daemon segment image) and DIR/ss0.window.\n"
    "  Defaults: pid -1, msgq -1, incarnation 0, trace levels 0, assertion switches 1,\n"
    "  user base ";
const char kUsageRest[] =
    " (a multiple of 4096), size 524288 (a multiple of 1024,\n"
    "  at most 1 GiB). CLASS is 0-71 for trace levels and 0-63 for switches;\n"
    "  LEVEL and V are 0-255. Node status: [--health SEC[.NSEC]|now] [--quorum N]\n"
    "  [--check-interval S] [--audit N].\n"
    "       zeltd-standin serve DIR [MKSEG-OPTION]... [--script FILE]... [--record FILE]\n"
    "           [--fsctl VERB=STATUS]... [--once]\n"
    "  Serves commands: a message queue, DIR/ss0 with its pid and queue id, a\n"
    "  connection back to each client; scripted dialogues or the built-in commands.\n";

// The default base comes from ShSeg::kUserMinDefault between the two text parts, so the help shows
// the value that SegImageParams really starts with. The caller picks the stream: stdout for a help
// request, stderr after an error.
void printUsage(FILE* out) {
    fprintf(out, "%s%#llx%s", kUsage, (unsigned long long)ShSeg::kUserMinDefault, kUsageRest);
}

// Returns 2, the exit status for a bad command line, so callers can return the call itself. A null
// why prints the usage text alone, for errors that were already reported.
int usage(const char* why) {
    if (why) fprintf(stderr, "zeltd-standin: %s\n", why);
    printUsage(stderr);
    return 2;
}

// A null text, which stands for a missing option value, counts as a failure here, so callers need
// no check of their own. The type of out selects the width that char2Int converts to.
template <typename T>
bool parseSigned(const char* text, T* out) {
    return text && ucNumConv::char2Int(text, int(strlen(text)), out) == 0;
}

template <typename T>
bool parseUnsigned(const char* text, T* out) {
    return text && ucNumConv::char2Uint(text, int(strlen(text)), out) == 0;
}

// "CLASS=VALUE" with CLASS below nClasses and VALUE a byte.
bool parseClassValue(const char* text, int nClasses, int* cls, UInt8* value) {
    // The class is converted by length, up to the '=', because the text is not terminated there.
    // With nClasses 72, "5=3" gives class 5 and value 3, while "72=1" is refused. cls and value
    // are written only when both halves are good, so the result can index an array of nClasses
    // entries.
    const char* eq = text ? strchr(text, '=') : nullptr;
    if (!eq) return false;
    UInt32 c;
    UInt8 v;
    if (ucNumConv::char2Uint(text, int(eq - text), &c) != 0 || c >= UInt32(nClasses) ||
        !parseUnsigned(eq + 1, &v))
        return false;
    *cls = int(c);
    *value = v;
    return true;
}

// "SEC[.NSEC]" or "now": the daemon's last health update.
bool parseHealth(const char* text, SegImageParams* params) {
    if (!text) return false;
    if (strcmp(text, "now") == 0) {
        struct timespec ts;
        clock_gettime(CLOCK_REALTIME, &ts);
        params->healthSec = UInt32(ts.tv_sec);
        params->healthNsec = UInt32(ts.tv_nsec);
        return true;
    }
    // The part after the dot is a plain count of nanoseconds, not a decimal fraction: "12.5" gives
    // 12 seconds and 5 nanoseconds. Half a second is written "12.500000000". Without a dot the
    // nanoseconds are 0.
    const char* dot = strchr(text, '.');
    UInt32 sec, nsec = 0;
    if (ucNumConv::char2Uint(text, int(dot ? dot - text : strlen(text)), &sec) != 0) return false;
    if (dot && (!parseUnsigned(dot + 1, &nsec) || nsec > 999999999)) return false;
    // Both fields are stored only after both parts passed, so a bad value leaves params as it was.
    params->healthSec = sec;
    params->healthNsec = nsec;
    return true;
}

// Address space a window may use: below the top of the user half, page-aligned.
bool userBaseFits(UInt64 base) {
    // The whole window of kSegWindowSpan bytes must fit below the limit, not just its start. The
    // highest base accepted is 0x800000000000 - 0x4000000000 = 0x7FC000000000. The test base <
    // limit comes first because the unsigned subtraction would wrap for a larger base.
    return base != 0 && base % 4096 == 0 && base < 0x800000000000ULL &&
           0x800000000000ULL - base >= kSegWindowSpan;
}

// Fills params from the options and returns 0, or 2 after printing which option was wrong. Both
// verbs use it, with argv starting at the first option. Options given before the bad one have
// already changed params, so a caller must drop params on failure. A repeated option overrides the
// earlier one for the same field or class.
int parseMkseg(int argc, char** argv, SegImageParams* params) {
    for (int i = 0; i < argc; i++) {
        const char* opt = argv[i];
        // Null at the end of the arguments; the parsers turn that into a failure, which is printed
        // as "(none)".
        const char* val = i + 1 < argc ? argv[i + 1] : nullptr;
        int cls;
        UInt8 byte;
        // Cleared in the last branch, where the options without a value are tested. A new option
        // with a value belongs in the chain above, or its value would be read as the next option.
        bool takesValue = true;
        bool ok = true;
        if (strcmp(opt, "--pid") == 0) ok = parseSigned(val, &params->pid);
        else if (strcmp(opt, "--msgq") == 0) ok = parseSigned(val, &params->msgQueue);
        else if (strcmp(opt, "--incarnation") == 0) ok = parseUnsigned(val, &params->incarnation);
        else if (strcmp(opt, "--count") == 0) ok = parseSigned(val, &params->mapCount);
        else if (strcmp(opt, "--health") == 0) ok = parseHealth(val, params);
        else if (strcmp(opt, "--check-interval") == 0) ok = parseUnsigned(val, &params->checkInterval);
        else if (strcmp(opt, "--quorum") == 0) ok = parseSigned(val, &params->quorum);
        else if (strcmp(opt, "--audit") == 0) ok = parseSigned(val, &params->audit);
        else if (strcmp(opt, "--user-base") == 0)
            ok = parseUnsigned(val, &params->userBase) && userBaseFits(params->userBase);
        else if (strcmp(opt, "--size") == 0)
            ok = parseUnsigned(val, &params->size) && params->size >= 1024 &&
                 params->size % 1024 == 0 && params->size <= (1ULL << 30);
        else if (strcmp(opt, "--trace-level") == 0) {
            ok = parseClassValue(val, 72, &cls, &byte);
            // cls and byte are set only when parseClassValue succeeds, so the store must stay
            // behind ok.
            if (ok) params->traceLevels[cls] = byte;
        } else if (strcmp(opt, "--assert") == 0) {
            ok = parseClassValue(val, 64, &cls, &byte);
            if (ok) params->assertSwitches[cls] = byte;
        } else {
            takesValue = false;
            if (strcmp(opt, "--ipv6") == 0) params->ipv6 = true;
            else if (strcmp(opt, "--magic-ones") == 0) params->magic = 0xFFFFFFFF;
            else if (strcmp(opt, "--bad-magic") == 0) params->magic = 0x0BADF00D;
            else if (strcmp(opt, "--bad-version") == 0) params->version = 7;
            else if (strcmp(opt, "--bad-self") == 0) params->badSelf = true;
            else {
                fprintf(stderr, "zeltd-standin: unknown option %s\n", opt);
                return 2;
            }
        }
        if (!ok) {
            fprintf(stderr, "zeltd-standin: bad value for %s: %s\n", opt, val ? val : "(none)");
            return 2;
        }
        // Steps over the value. For "--pid 5 --ipv6", i goes from 0 to 1 here and the loop moves
        // it on to 2.
        if (takesValue) i++;
    }
    return 0;
}

// Exit status 2 means a bad command line and 1 means that the files could not be written. A
// leading '-' is refused as a directory, so that a forgotten DIR does not make the first option
// the name of one.
int runMkseg(int argc, char** argv) {
    if (argc < 1 || argv[0][0] == '\0' || argv[0][0] == '-') return usage("mkseg needs a directory");
    SegImageParams params;
    if (parseMkseg(argc - 1, argv + 1, &params) != 0) return usage(nullptr);
    char err[512];
    if (writeSegImage(argv[0], params, err, sizeof err) != 0) {
        fprintf(stderr, "zeltd-standin: %s\n", err);
        return 1;
    }
    return 0;
}

// Takes out the options that belong to serving and hands the rest to parseMkseg. Scripts are
// loaded as they are met, so a bad script ends the run before the segment options are looked at.
int runServeVerb(int argc, char** argv) {
    if (argc < 1 || argv[0][0] == '\0' || argv[0][0] == '-') return usage("serve needs a directory");
    ServeOptions opt;
    opt.dir = argv[0];
    // Holds the arguments not known here, in their given order, so an option and its value stay
    // next to each other for parseMkseg.
    std::vector<char*> segArgs;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        const char* val = i + 1 < argc ? argv[i + 1] : nullptr;
        if (a == "--once") {
            opt.once = true;
        } else if (a == "--script" || a == "--record" || a == "--fsctl") {
            if (!val) return usage("option needs a value");
            i++;
            if (a == "--record") {
                opt.recordPath = val;
            } else if (a == "--script") {
                std::string err;
                // Each --script adds to the same opt.scripts; files that name the same command
                // have their steps joined in the order of the options.
                if (!loadScript(val, &opt.scripts, &err)) {
                    fprintf(stderr, "zeltd-standin: %s\n", err.c_str());
                    return 2;
                }
            } else {
                const char* eq = strchr(val, '=');
                Int32 status;
                // The verb before '=' must not be empty. The status is signed, and a later --fsctl
                // for the same verb replaces the earlier one.
                if (!eq || eq == val || !parseSigned(eq + 1, &status)) return usage("bad --fsctl");
                opt.fsctl[std::string(val, size_t(eq - val))] = status;
            }
        } else {
            segArgs.push_back(argv[i]);
        }
    }
    // pid and msgQueue may be given here too, but runServe overwrites both with the live values.
    if (parseMkseg(int(segArgs.size()), segArgs.data(), &opt.seg) != 0) return usage(nullptr);
    return runServe(opt);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage(nullptr);
    if (strcmp(argv[1], "mkseg") == 0) return runMkseg(argc - 2, argv + 2);
    if (strcmp(argv[1], "serve") == 0) return runServeVerb(argc - 2, argv + 2);
    if (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "help") == 0) {
        printUsage(stdout);
        return 0;
    }
    return usage("unknown command");
}
