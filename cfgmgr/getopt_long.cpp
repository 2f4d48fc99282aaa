// getopt_long and the parser state, defined with C linkage so that they take
// the place of the C library's for every object of the program. Not
// reentrant: main() parses before any thread starts.
#include "cfgmgr/getopt_long.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

extern "C" {
char* optarg = nullptr;
int optind = 0;
int opterr = 1;
int optopt = 0;
}

namespace {

// The next letter inside a cluster such as -abc, and which argument of
// which vector it belongs to: a caller that moves optind or switches
// vectors between calls drops the cluster instead of reading a stale one.
const char* clusterPos = nullptr;
char* const* clusterArgv = nullptr;
int clusterInd = 0;

// A single option letter as text for the diagnostics.
char letterText[2];

const char* programName(char* const* argv) { return argv[0] ? argv[0] : ""; }

void diagnose(char* const* argv, const char* format, const char* what) {
    if (opterr) fprintf(stderr, format, programName(argv), what);
}

constexpr const char kNotValid[] = "%s: `%s' is not a valid option.\n";
constexpr const char kNeedsArg[] = "%s: the `%s' option requires an argument.\n";
constexpr const char kAmbiguous[] =
    "%s: `%s' is ambiguous; matches the prefix of more than one option.\n";
constexpr const char kNoArg[] = "%s: the `%s' option does not take an argument.\n";

int missingArgResult(const char* optstring) {
    return optstring && optstring[0] == ':' ? ':' : '?';
}

int shortOption(int argc, char* const* argv, const char* optstring, const char* pos) {
    const char* arg = argv[optind];
    const char* letterP = pos ? pos : arg + 1;
    int letter = (unsigned char)*letterP;
    optopt = letter;
    letterText[0] = char(letter);
    letterText[1] = '\0';
    // ':' marks arguments in the option string; it is never an option.
    const char* spec = optstring && letter != ':' ? strchr(optstring, letter) : nullptr;
    if (!spec) {
        optind++;
        diagnose(argv, kNotValid, letterText);
        return '?';
    }
    if (spec[1] == ':') {
        if (letterP[1] != '\0') {
            optarg = const_cast<char*>(letterP + 1);
            optind++;
        } else if (optind + 1 < argc && argv[optind + 1]) {
            optarg = argv[optind + 1];
            optind += 2;
        } else {
            optind++;
            diagnose(argv, kNeedsArg, letterText);
            return missingArgResult(optstring);
        }
        return letter;
    }
    if (letterP[1] != '\0') {
        clusterPos = letterP + 1;
        clusterArgv = argv;
        clusterInd = optind;
    } else {
        optind++;
    }
    return letter;
}

int longOption(int argc, char* const* argv, const char* optstring, const struct option* longopts,
               int* longindex) {
    char* text = argv[optind] + 2;
    const char* eq = strchr(text, '=');
    size_t nameLen = eq ? size_t(eq - text) : strlen(text);

    // An empty name ("--=x") would prefix-match every record.
    int found = -1;
    if (longopts && nameLen > 0) {
        for (int i = 0; longopts[i].name; i++) {
            if (strncasecmp(text, longopts[i].name, nameLen) != 0) continue;
            if (strlen(longopts[i].name) == nameLen) {
                found = i;
                break;
            }
            if (found < 0) {
                found = i;
                continue;
            }
            // Table order decides: a second prefix met before any exact one.
            if (longindex) *longindex = found;
            optind++;
            diagnose(argv, kAmbiguous, text);
            return '?';
        }
    }
    optind++;
    if (found < 0) {
        diagnose(argv, kNotValid, text);
        return '?';
    }
    const struct option& rec = longopts[found];
    if (longindex) *longindex = found;
    optopt = rec.val;
    switch (rec.has_arg) {
    case 1:
        if (eq) {
            optarg = const_cast<char*>(eq + 1);
        } else if (optind < argc && argv[optind]) {
            optarg = argv[optind];
            optind++;
        } else {
            diagnose(argv, kNeedsArg, rec.name);
            return missingArgResult(optstring);
        }
        break;
    case 0:
        if (eq) {
            diagnose(argv, kNoArg, rec.name);
            return '?';
        }
        break;
    case 2:
        if (eq) optarg = const_cast<char*>(eq + 1);
        break;
    default:
        break;
    }
    // The flag is set only for an option that was accepted.
    if (rec.flag) {
        *rec.flag = rec.val;
        return 0;
    }
    return rec.val;
}

}  // namespace

extern "C" int getopt_long(int argc, char* const* argvIn, const char* optstringIn,
                           const struct option* longopts, int* longindex) noexcept {
    // <getopt.h> declares argv and the option string non-null; work on
    // copies hidden from the optimiser so that the checks for null below stay.
    char* const* argv = argvIn;
    const char* optstring = optstringIn;
    asm("" : "+r"(argv), "+r"(optstring));
    if (optind <= 0) {
        optind = 1;
        clusterPos = nullptr;
    }
    const char* pos = clusterPos;
    if (pos && (clusterArgv != argv || clusterInd != optind)) pos = nullptr;
    clusterPos = nullptr;
    optopt = 0;
    optarg = nullptr;

    if (!argv || optind >= argc || !argv[optind] || argv[optind][0] != '-') return -1;
    const char* arg = argv[optind];
    if (!pos && (strcmp(arg, "-") == 0 || strcmp(arg, "--") == 0)) {
        optind++;
        return -1;
    }
    if (!pos && arg[1] == '-') return longOption(argc, argv, optstring, longopts, longindex);
    return shortOption(argc, argv, optstring, pos);
}
