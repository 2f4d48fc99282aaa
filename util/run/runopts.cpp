// Option table and reading of the policy engine's command line. Each option
// is checked as it is read; the first refusal ends the reading with its
// option message and the usage message. Derived settings (message levels,
// processing mode flags, helper mode) are set once all options are read.
#include "util/run/runopts.h"

#include <fcntl.h>
#include <sys/time.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "cfgmgr/clem.h"
#include "cfgmgr/getopt_long.h"
#include "classes/basic/catmsg.h"
#include "classes/basic/runcodes.h"
#include "classes/basic/runctx.h"
#include "pc/pcrulesexp.h"
#include "util/run/runsettings.h"
#include "util/run/statcounter.h"

fcString optSharedTmp;
fcString optLocalTmp;
fcString optFilelistPrefix;
fcString optIPv6Text("no");
// Tells a period given with -z from the default of 15, which could also be typed.
bool periSecsGiven = false;

namespace {

// The leading colon makes getopt_long answer ':' for a missing value and '?' for an unknown
// option, which reportGetoptError relies on. A colon after a letter means it takes a value and
// must agree with the second column of the long table.
const char kShortOptions[] =
    ":d:L:m:n:s:g:f:i:r:qteI:P:D:N:B:A:a:S:M:R:E:w:o:p:v:O:U:J:F:KH:C:G:bT:c:y:l:u:x:X:Q:Yz:Z:WV:hk:";

// Each long name returns its short letter, so readOption handles both spellings in one switch. A
// new option needs an entry here, its letter above, a case in readOption and a default in
// setRunOptionDefaults. The all-null row ends the table.
const struct option kLongOptions[] = {
    {"debug", 1, nullptr, 'd'},
    {"msg-level", 1, nullptr, 'L'},
    {"exec-threads", 1, nullptr, 'm'},
    {"dir-threads", 1, nullptr, 'n'},
    {"local-temp", 1, nullptr, 's'},
    {"global-temp", 1, nullptr, 'g'},
    {"filelist-prefix", 1, nullptr, 'f'},
    {"input-filelist", 1, nullptr, 'i'},
    {"exec-filelists", 1, nullptr, 'r'},
    {"exec-roundrobin", 0, nullptr, 'q'},
    {"rxm-local-context", 0, nullptr, 't'},
    {"exec-revalidate", 0, nullptr, 'e'},
    {"processing", 1, nullptr, 'I'},
    {"policy-file", 1, nullptr, 'P'},
    {"effective-date", 1, nullptr, 'D'},
    {"node-list", 1, nullptr, 'N'},
    {"max-files-exec", 1, nullptr, 'B'},
    {"iscan-buckets", 1, nullptr, 'A'},
    {"iscan-threads", 1, nullptr, 'a'},
    {"snapshot-name", 1, nullptr, 'S'},
    {"macro-define", 1, nullptr, 'M'},
    {"sort-buffer-size", 1, nullptr, 'R'},
    {"choice-algorithm", 1, nullptr, 'E'},
    {"split-margin", 1, nullptr, 'w'},
    {"split-count", 1, nullptr, 'o'},
    {"split-divisor", 1, nullptr, 'p'},
    {"split-sample", 1, nullptr, 'v'},
    {"max-sort-bytes", 1, nullptr, 'O'},
    {"max-merge-files", 1, nullptr, 'U'},
    {"scope", 1, nullptr, 'J'},
    {"input-pathlist", 1, nullptr, 'F'},
    {"iscan-by-number", 0, nullptr, 'K'},
    {"maxdepth", 1, nullptr, 'H'},
    {"qos", 1, nullptr, 'C'},
    {"hash-seed", 1, nullptr, 'G'},
    {"split-filelists-by-weight", 0, nullptr, 'b'},
    {"sort-command", 1, nullptr, 'T'},
    {"iscan-chunk-factor", 1, nullptr, 'c'},
    {"fileset-name", 1, nullptr, 'y'},
    {"dynaload-spec", 1, nullptr, 'l'},
    {"SSDpath", 1, nullptr, 'u'},
    {"master-port-number", 1, nullptr, 'x'},
    {"master-host-name", 1, nullptr, 'X'},
    {"messages-file", 1, nullptr, 'Q'},
    {"secret-stdin", 0, nullptr, 'Y'},
    {"periodic-seconds", 1, nullptr, 'z'},
    {"enableIPv6", 1, nullptr, 'Z'},
    {"run-as-helper", 0, nullptr, 'W'},
    {"orphan", 1, nullptr, 'V'},
    {"irule0", 0, nullptr, 'h'},
    {"xtable", 1, nullptr, 'k'},
    {nullptr, 0, nullptr, 0},
};

// The option as the messages show it: "-L" for the letter.
struct OptName {
    char text[3];
    explicit OptName(int letter) : text{'-', char(letter), '\0'} {}
};

int checkInt(int letter, const char* value, int* out, int low, int high) {
    return validate_and_cvt_int(0, OptName(letter).text, value, out, 0, 1, low, high, 1);
}

int checkInt64(int letter, const char* value, Int64* out, Int64 low, Int64 high) {
    return validate_and_cvt_int64(0, OptName(letter).text, value, out, SUFFIX_NONE, 1, low, high,
                                  1);
}

// Returns the code along with printing, so that callers can refuse a value in a single return
// statement.
int badValue(int letter, const char* value) {
    printCLEM(0, CLEM_BAD_VALUE, value, OptName(letter).text);
    return 22;
}

// A number with base detection (decimal, 0 octal, 0x hexadecimal), no sign.
bool parseBits(const char* text, UInt32* out) {
    // The sign is refused by hand because strtoul accepts "-1" and wraps it to a huge number.
    // "0x10" gives 16, "010" gives 8.
    if (!text || !*text || *text == '-' || *text == '+') return false;
    errno = 0;
    char* end = nullptr;
    unsigned long v = strtoul(text, &end, 0);
    // Refuses a value out of range, text left after the number, and anything wider than 32 bits.
    if (errno || *end || v > 0xffffffffUL) return false;
    *out = UInt32(v);
    return true;
}

// "%d-%d" with ports 0 to 65535; the high end is raised to the low end.
bool parsePortRange(const char* text, Int32* low, Int32* high) {
    // "5000" gives 5000 to 5000, "5000-5010" the range as written, and "5000-4000" becomes 5000 to
    // 5000. "5000-" is refused because no digits follow the dash. The outputs are written only
    // when the whole text is good.
    char* end = nullptr;
    errno = 0;
    long lo = strtol(text, &end, 10);
    if (end == text || errno || lo < 0 || lo > 65535) return false;
    long hi = lo;
    if (*end == '-') {
        const char* start = end + 1;
        hi = strtol(start, &end, 10);
        if (end == start || errno || hi < 0 || hi > 65535) return false;
    }
    if (*end) return false;
    *low = Int32(lo);
    *high = Int32(hi < lo ? lo : hi);
    return true;
}

// Digits and words share one scale: a word's position plus one is its number, so "regular" equals
// 1 and "any" equals 7. The order of the words therefore fixes their meaning.
int readOrphan(const char* value) {
    if (value[0] >= '1' && value[0] <= '7' && value[1] == '\0') {
        orphSet = value[0] - '0';
        return 0;
    }
    int index = -1;
    int rc = validate_and_cvt_str_choice(0, "-V", value, &index, "regular", "inode-only", "inode",
                                         "dirent-only", "dirent", "not-regular", "any", nullptr);
    if (rc == 0) orphSet = index + 1;
    return rc;
}

int readProcessing(const char* value) {
    int index = -1;
    // The position of the matched word is cast straight to ProcessingMode, so the words must stay
    // in the order of that enumeration.
    int rc = validate_and_cvt_str_choice(0, "-I", value, &index, "yes", "defer", "test",
                                         "testExternalExecs", "prepare", "archive", "buckets",
                                         nullptr);
    if (rc == 0) procMode = ProcessingMode(index);
    return rc;
}

int readChoice(const char* value) {
    // Runs parallel to the word list below: "exact" and "0" give 0, "fast" and "1" give 1, "best"
    // and "-1" give -1. A word added there needs its value at the same place here.
    static const Int32 kChoiceValue[] = {0, 1, 0, 1, -1, -1};
    int index = -1;
    int rc = validate_and_cvt_str_choice(0, "-E", value, &index, "exact", "fast", "0", "1",
                                         "best", "-1", nullptr);
    if (rc == 0) fastChoice = kChoiceValue[index];
    return rc;
}

int readScope(const char* value) {
    int index = -1;
    int rc = validate_and_cvt_str_choice(0, "-J", value, &index, "filesystem", "fileset",
                                         "inode-space", nullptr);
    if (rc == 0) {
        // Both flags are written each time, so a later -J fully replaces an earlier one and
        // "filesystem" clears both.
        stayinFileset = index == 1;
        stayinInodeSpace = index == 2;
    }
    return rc;
}

int readSortOpts(const char* value) {
    if (!sortOptsAllowed(value)) return badValue('R', value);
    sortOptsOpt = value;
    return 0;
}

int readReal(int letter, const char* value, double* out) {
    errno = 0;
    char* end = nullptr;
    double v = strtod(value, &end);
    // Refuses an empty text, anything after the number ("0.2x") and a result strtod reports as out
    // of range; out keeps its old value then.
    if (end == value || *end || errno) return badValue(letter, value);
    *out = v;
    return 0;
}

// One option with its value; 0 or 22 after the option's message.
int readOption(int letter, const char* value) {
    // Scratch value for options whose number is tested or adjusted before it reaches its setting.
    int n = 0;
    switch (letter) {
    case 'd': {
        // Only the form is checked here; the bits are dropped and the text is kept in debugStr.
        UInt32 bits = 0;
        if (!parseBits(value, &bits)) return badValue(letter, value);
        debugStr = value;
        return 0;
    }
    case 'L': return checkInt(letter, value, &msgLevel, 0, INT_MAX);
    case 'm': return checkInt(letter, value, &xThreads, 1, INT_MAX);
    case 'n': return checkInt(letter, value, &nThreads, 1, INT_MAX);
    case 's': optLocalTmp = value; return 0;
    case 'g': optSharedTmp = value; return 0;
    case 'f': optFilelistPrefix = value; return 0;
    case 'i': inputFilelist = value; return 0;
    // Repeated -r options add up, whereas options that store a single text keep the last one
    // given.
    case 'r': execFilelists.emplace_back(value); return 0;
    case 'q': execRoundRobin = true; return 0;
    case 't': rxmLocal = true; return 0;
    case 'e': xReEval = true; return 0;
    case 'I': return readProcessing(value);
    case 'P': policyFile = value; return 0;
    case 'D': effDateText = value; return 0;
    case 'N': nodeList = value; return 0;
    case 'B':
        if (checkInt(letter, value, &n, INT_MIN, INT_MAX)) return 22;
        // Negative counts are accepted; zero alone is refused.
        if (n == 0) return badValue(letter, value);
        bunchNumbr = n;
        return 0;
    case 'A': return checkInt(letter, value, &iscanMBuckets, 1, INT_MAX);
    case 'a': return checkInt(letter, value, &iscanThreads, 1, INT_MAX);
    case 'S': useSnapName = value; return 0;
    case 'M':
        // Each -M adds another " -D " and its quoted value, so the definitions stay in
        // command-line order within one string.
        m4Defines += " -D ";
        pcRulesExp::appendShellQuoted(m4Defines, value);
        return 0;
    case 'R': return readSortOpts(value);
    case 'E': return readChoice(value);
    case 'w': return readReal(letter, value, &split_SLOP);
    case 'o': return checkInt64(letter, value, &split_COUNT, INT64_MIN, INT64_MAX);
    case 'p': return checkInt(letter, value, &split_DIVISOR, INT_MIN, INT_MAX);
    case 'v': return checkInt(letter, value, &split_SAMPL, INT_MIN, INT_MAX);
    case 'O': return checkInt64(letter, value, &max_sort_bytes, INT64_MIN, INT64_MAX);
    case 'U':
        if (checkInt(letter, value, &n, 0, INT_MAX)) return 22;
        // 0 and 1 are accepted but raised to 2, the fewest files a merge can combine.
        max_merge_files = n < 2 ? 2 : n;
        return 0;
    case 'J': return readScope(value);
    case 'F': inputPathlist = value; return 0;
    case 'K': iScanByNumber = true; return 0;
    case 'H': return checkInt(letter, value, &useMaxdepth, -1, INT_MAX);
    case 'C': qosClass = value; return 0;
    case 'G': hashSeed = value; return 0;
    case 'b': bunchSplitWeight = 1; return 0;
    case 'T': sortCmdOpt = value; return 0;
    case 'c': return checkInt64(letter, value, &iscanChunk, 1, INT64_MAX);
    case 'y': useFilesetName = value; return 0;
    case 'l': dynaSpec = value; return 0;
    case 'u': ssdName = value; return 0;
    case 'x':
        if (!parsePortRange(value, &portLow, &portHigh)) return badValue(letter, value);
        return 0;
    case 'X':
        masterHost = value;
        // Kept apart from the text so that the helper check asks whether -X was given, not whether
        // it was empty.
        masterHostGiven = true;
        return 0;
    case 'Q': messagesFile = value; return 0;
    case 'Y': secretStdin = true; return 0;
    case 'z':
        periSecsGiven = true;
        return checkInt(letter, value, &periSecs, 0, INT_MAX);
    case 'Z':
        // Any text is accepted and kept, but only exactly "yes" turns the flag on.
        optIPv6Text = value;
        enableIPv6 = strcmp(value, "yes") == 0;
        return 0;
    case 'W': helperFlag = true; return 0;
    case 'V': return readOrphan(value);
    case 'h': iRule0 = true; return 0;
    case 'k': xtableFile = value; return 0;
    default: return 22;
    }
}

// The word getopt_long stopped at, for the message of a refused option.
const char* refusedWord(char** argv, int argc) {
    // getopt_long has moved optind past the refused word, so the word is the one before it. Index
    // 2 is the first that can hold an option, after the program and the device. Only "--" words
    // are returned; for a short option the caller shows the letter instead.
    int i = optind - 1;
    if (i >= 2 && i < argc && argv[i] && argv[i][0] == '-' && argv[i][1] == '-') return argv[i];
    return nullptr;
}

// Prefers the long word as typed and falls back to the letter in optopt. ':' means the value is
// missing; any other result is an unknown parameter.
int reportGetoptError(int result, int argc, char** argv) {
    const char* word = refusedWord(argv, argc);
    OptName letter(optopt);
    const char* shown = word ? word : letter.text;
    if (result == ':')
        printCLEM(0, CLEM_VALUE_MISSING, shown);
    else
        printCLEM(0, CLEM_BAD_PARAMETER, shown);
    return 22;
}

// Only switches flags for the chosen mode and does not clear those of other modes, so
// setRunOptionDefaults must have run before it.
void applyProcessingMode() {
    moveImm = true;
    xDeferToFilelist = false;
    switch (procMode) {
    case procYes: act = true; break;
    case procDefer:
        act = true;
        moveImm = false;
        xDeferToFilelist = true;
        break;
    case procTest:
        act = false;
        xxSetXattr = true;
        break;
    // Leaves act at true, its default from setRunOptionDefaults.
    case procTestExternalExecs: break;
    case procPrepare:
        act = false;
        xPDRwriting = true;
        break;
    case procArchive:
        act = false;
        xArchiving = true;
        break;
    case procBuckets:
        act = false;
        xBuckets = true;
        break;
    }
}

void formatNowUtc(fcString& out) {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    struct tm tmv;
    gmtime_r(&tv.tv_sec, &tmv);
    char when[32];
    // The text takes 19 characters and its terminating null, well within the buffer.
    strftime(when, sizeof when, "%Y-%m-%d@%H:%M:%S", &tmv);
    out = when;
}

}  // namespace

// Puts the settings back to their start values, so that a second parse in the same process does
// not inherit from the first; execFilelists and m4Defines in particular would otherwise keep
// growing. It has to run before any option is read.
void setRunOptionDefaults() {
    debugStr = "";
    // Lies outside the range -L accepts, so it marks the option as not given; parseRunOptions
    // tests for it. The defaults of iscanMBuckets (-17), iscanChunk (-32) and useMaxdepth (-2) are
    // likewise values their options refuse.
    msgLevel = -1;
    xThreads = 24;
    nThreads = 24;
    iscanThreads = 2;
    iscanMBuckets = -17;
    optLocalTmp = optSharedTmp = optFilelistPrefix = "";
    optIPv6Text = "no";
    inputFilelist = inputPathlist = "";
    execFilelists.clear();
    execRoundRobin = rxmLocal = xReEval = iRule0 = secretStdin = enableIPv6 = false;
    procMode = procYes;
    act = true;
    xxSetXattr = xArchiving = xBuckets = xPDRwriting = xDeferToFilelist = false;
    moveImm = true;
    policyFile = "-";
    // Without -D the effective date is the moment of this call, in UTC.
    formatNowUtc(effDateText);
    nodeList = "";
    bunchNumbr = 100;
    useSnapName = "";
    m4Defines = "";
    sortOptsOpt = sortCmdOpt = "";
    fastChoice = 0;
    split_SLOP = 0.2;
    split_COUNT = 2048000;
    split_DIVISOR = 64;
    split_SAMPL = 213;
    max_sort_bytes = 411000111;
    max_merge_files = 12;
    stayinFileset = stayinInodeSpace = false;
    iScanByNumber = false;
    useMaxdepth = -2;
    qosClass = "maintenance";
    hashSeed = "";
    bunchSplitWeight = 0;
    iscanChunk = -32;
    useFilesetName = "";
    dynaSpec = "";
    ssdName = "";
    portLow = portHigh = 0;
    masterHost = "";
    masterHostGiven = false;
    messagesFile = "-";
    periSecs = 15;
    periSecsGiven = false;
    helperFlag = slavemode = false;
    orphSet = 3;
    xtableFile = "";
}

void printRunUsage() { fprintf(siderr, CATMSG(27, 282), progName.c_str()); }

// Common end of each refusal while the command line is read. The option's own message, if there is
// one, has already been printed, so the usage text follows it.
int refuseCommandLine() {
    printRunUsage();
    set_warn(22);
    impact(IMPACT_SERIOUS, 1);
    return 22;
}

void applyMsgLevel(int level) {
    // Bits added by each level; the loop below gathers them up to the level asked for. Level 2
    // gives 0x81 | 0x42 = 0xC3, level 6 and above give 0x1FF, and level 0 gives none and turns the
    // progress messages off.
    static const UInt32 kLevelBits[] = {0, 0x01 | 0x80, 0x02 | 0x40, 0x04, 0x08 | 0x100, 0x10, 0x20};
    verbflags = 0;
    for (int l = 1; l <= level && l <= 6; l++) verbflags |= kLevelBits[l];
    progressMsgs = level >= 1;
}

// Expects the device or path as the first argument and options after it. Modes and message levels
// are derived after the loop, so the order of options does not matter and the last -I or -L wins.
int parseRunOptions(int argc, char** argv) {
    setRunOptionDefaults();
    if (argc > 0 && argv[0]) progName = argv[0];
    // Needs at least the device argument; argv[1] is read right after this test.
    if (argc < 2) return refuseCommandLine();
    pathArg = argv[1];
    // Silences getopt_long's own messages, as reportGetoptError prints them from the catalogue.
    opterr = 0;
    // Starts the scan behind the device, so argv[1] is never read as an option even if it begins
    // with a dash.
    optind = 2;
    for (;;) {
        int letter = getopt_long(argc, argv, kShortOptions, kLongOptions, nullptr);
        if (letter == -1) break;
        if (letter == '?' || letter == ':') {
            reportGetoptError(letter, argc, argv);
            return refuseCommandLine();
        }
        // Options without a value leave optarg null; readOption gets an empty text instead, so it
        // can use value without a test.
        if (readOption(letter, optarg ? optarg : "")) return refuseCommandLine();
    }
    // Words left over after the options are refused, and the first of them is named.
    if (optind < argc) {
        printCLEM(0, CLEM_BAD_PARAMETER, argv[optind]);
        return refuseCommandLine();
    }
    if (helperFlag) {
        // A helper must know its master's host and port. A low port of 0 counts as not given, so
        // "-x 0" is refused here although parsePortRange accepts it.
        if (!masterHostGiven || portLow == 0) return refuseCommandLine();
        slavemode = true;
    }
    // The device keeps its first character: a lone "/" stays.
    int len = pathArg.length();
    while (len > 1 && pathArg[len - 1] == '/') len--;
    // "/data//" becomes "/data". The text is taken again from argv[1], so pathArg is not copied
    // from its own buffer.
    pathArg.set(argv[1], len);
    if (msgLevel >= 0) {
        applyMsgLevel(msgLevel);
    } else {
        // Without -L only bit 0x01 is on and progress is off, which is less than "-L 1" gives
        // (0x81 with progress).
        verbflags = 0x01;
        progressMsgs = false;
    }
    applyProcessingMode();
    return 0;
}

int openMessagesFile() {
    // Empty or "-" keeps the present streams.
    if (messagesFile.isEmpty() || strcmp(messagesFile.c_str(), "-") == 0) return 0;
    // Mode "a" appends to an existing file; "e" closes it in programs the run starts.
    FILE* f = fopen(messagesFile.c_str(), "ae");
    if (!f) {
        // Saved first, since building the message could change errno. The message still goes to
        // the old siderr, because the streams are switched only after a successful open.
        int e = errno;
        fprintf(siderr, CATMSG(27, 312), messagesFile.c_str(), strerror(e));
        set_warn(22);
        impact(IMPACT_SERIOUS, 1);
        return 22;
    }
    // Must come before the first output to f. Line buffering brings each finished line to the file
    // at once.
    setvbuf(f, nullptr, _IOLBF, 0);
    // All four names now share one FILE, so output through them keeps its order; closing one would
    // close them all.
    sidout = f;
    siderr = f;
    sidbug = f;
    progressStream = f;
    return 0;
}

// Accepts letters, digits, blanks, tabs and the listed signs, and refuses the text at the first
// other character. "-k 1,2" passes, a text with a quote, ";" or "$" does not, and an empty text
// passes.
bool sortOptsAllowed(const char* text) {
    for (const char* p = text; *p; p++) {
        // Made unsigned so that bytes above 127 are not negative; they match no range and are
        // refused.
        unsigned char c = static_cast<unsigned char>(*p);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) continue;
        // strchr would also find the terminating null, but the loop has ended before c can be 0.
        if (c == ' ' || c == '\t' || strchr("-=%.,/:+_", c)) continue;
        return false;
    }
    return true;
}
