// The program object: construction with its trace header and daemon probe,
// the command-line parser, the response and message report, and the two
// ends of a program. Each behaviour that a variant build changes (message
// stream, bad-argument line, parse reset, full log) lives in one function.
#include "admin/vqutils/vqcli.h"

#include <getopt.h>
#include <unistd.h>

#include <cstring>
#include <iostream>

#include "admin/vqutils/vqclusterinfo.h"
#include "admin/vqutils/vqerrorservice.h"
#include "admin/vqutils/vqexecute.h"
#include "admin/vqutils/vqprofile.h"
#include "admin/vqutils/vqtext.h"

const std::string REMOTE_ONE1 = "/usr/qrv/zelt/bin/qzcommon on1 ";
const std::string REMOTE_ONALL = "/usr/qrv/zelt/bin/qzcommon onall ";
const std::string WQCTL_CHK_DAEMON_CMD = "/usr/qrv/zelt/bin/wqctl nqStatus -q >/dev/null 2>&1";
const std::string VQUTILS_VERSION = "vqutils: 5.0.2-0.000";
const std::string VQUTILS_DATE = "vqutils: 20180621";
const std::string WQLSMGR_CMD = "/usr/qrv/zelt/bin/wqlsmgr -c 2>&1";
// The leading "-" makes getopt return a word that is no option as code 1, in its place, and the
// ":" after it makes a missing value come back as ':' instead of '?'. Only N takes a value.
const char* const VqCli::optstring = "-:N:aI?hHYv";

namespace {

VqCli* theCli = nullptr;

const char* const KEY_INVALID_OPTION = "invalid option:";
// The older build spells the key with a trailing blank.
const char* const KEY_INVALID_OPTION_LEGACY = "invalid option: ";
const char* const KEY_MISSING_VALUE = "missing value for:";
const char* const KEY_PARSER_ERROR = "parser error: ";

// The match is exact and includes bare words such as "h" and "help". parseCmdLine also tests words
// beyond the first two with it.
bool isHelpWord(const std::string& a) {
    static const char* const words[] = {"-?", "-h", "h", "-H", "H", "help", "--help", "?"};
    for (const char* w : words)
        if (a == w) return true;
    return false;
}

}  // namespace

// Overwrites argv in place when the last argument is "--fullDecode", so the later parse has to be
// given the same argv to see the decoded words.
VqCli::VqCli(int argc, char** argv, std::string helper, std::string rVerb, std::string rSuffix)
    : illegalChars("*;\\"), helperCmd(helper), initialHelperCmd(helper), remoteVerb(rVerb), remoteSuffix(rSuffix) {
    // The error service first, then the cluster information, which ends the
    // program when the cluster definition file cannot be read.
    VqErrorService::getInstance();
    VQ_TRACE_FUNC();
    theCli = this;
    // A run counts as failed until terminateProgram or setExecCmdRc stores another code;
    // messageStream chooses its stream by this value.
    execCmdRc = 1;
    fullDecode = argc > 1 && strcmp(argv[argc - 1], "--fullDecode") == 0;
    clusterInfo = VqClusterInfo::getInstance();

    std::string arg0 = argc > 0 ? argv[0] : "";
    size_t slash = arg0.rfind('/');
    programName = slash == std::string::npos ? arg0 : arg0.substr(slash + 1);

    std::string commandTrace = "User command: " + programName;
    for (int i = 1; i < argc; ++i) {
        if (fullDecode) {
            // The decoded text is never longer than its encoded form.
            std::string decoded;
            vqpct::percentDecode(decoded, argv[i]);
            // The length is taken before the clearing, which would make it 0. The zeros left
            // behind end the shorter text: "a%20b" with five characters becomes "a b" followed by
            // zeros.
            size_t oldLength = strlen(argv[i]);
            memset(argv[i], 0, oldLength);
            memcpy(argv[i], decoded.data(), std::min(decoded.size(), oldLength));
        }
        commandTrace += std::string("\n") + argv[i];
    }
    VqErrorService::setLogFileName(programName);

    VqErrorService::pushNewMsg(commandTrace);
    VqErrorService::pushNewMsg("VqCli created.");
    const VqProfile& profile = vqProfile();
    VqErrorService::pushNewMsg(profile.daemonProbe ? VQUTILS_VERSION : std::string(profile.version));
    VqErrorService::pushNewMsg(profile.daemonProbe ? VQUTILS_DATE : std::string(profile.date));
    if (profile.daemonProbe) VqErrorService::pushNewMsg("pid: " + std::to_string(getpid()));
    VqErrorService::pushNewMsg("cluster min release level  = " + std::to_string(getClusterMinReleaseLevel()));
    VqErrorService::pushNewMsg("cluster min release version = " + getClusterMinReleaseVersion());
    VqErrorService::pushNewMsg("node release level = " + std::to_string(getNodeReleaseLevel()));
    VqErrorService::pushNewMsg("node version    = " + getNodeReleaseVersion());
    parserBits = 0;
    if (profile.daemonProbe) set_zeltdRunningState();
}

// The regular end of a program, while terminateProgram is the early one. That one leaves through
// exit, which does not destroy an object on the heap such as smbServiceP, so the report is not
// printed twice.
VqCli::~VqCli() {
    VQ_TRACE_FUNC();
    if (userResponse == "silent") userResponse.clear();
    showMessages();
    VqErrorService::pushNewMsg("Terminate from VqCli::~VqCli");
    // The trace is written after showMessages, so that what the report logs is still part of it.
    VqErrorService::writeTrace();
    delete clusterInfo;
    clusterInfo = nullptr;
    delete[] cmdStringBuffer;
    cmdStringBuffer = nullptr;
    // Another object may have registered itself since, and its entry has to stay.
    if (theCli == this) theCli = nullptr;
}

VqCli* VqCli::instance() { return theCli; }

// Options are grouped by kind of fault, so the count parseCmdLine returns is the number of kinds:
// two unknown letters give 1.
void VqCli::addBadArg(const char* key, char option) {
    badArgs[key].push_back(option);
    parserBits |= BIT_BAD_ARGS;
}

// Takes the first word as subject, the second as verb, long options by hand and the rest through
// getopt. An illegal character or an unsupported dry run ends the program; bad options are only
// collected, and the caller decides what to do with the returned count.
int VqCli::parseCmdLine(int argc, char** argv) {
    VQ_TRACE_FUNC();
    VqErrorService::pushDebugMsg("VqCli::parseCmdLine");
    interactive = false;
    badArgs.clear();
    helpRequested = false;
    const bool legacy = vqProfile().legacyParse;
    if (legacy) parserBits = 0;
    // The older build decides remote execution before parsing and keeps it.
    if (!legacy) remoteExecution = false;
    // getopt keeps its position in a global, so it is put back to the first argument. With opterr
    // at 0 it prints no errors of its own, as they are collected in badArgs.
    optind = 1;
    opterr = 0;
    // This word is meant for the constructor and must not become an option.
    if (argc > 1 && strcmp(argv[argc - 1], "--fullDecode") == 0) --argc;

    // A group such as "-aY" takes two passes: getopt returns 'a' and leaves optind unchanged, so
    // the same word is looked at again and then gives 'Y'.
    while (optind < argc) {
        int index = optind;
        std::string a = argv[index];
        if (a.find_first_of(illegalChars) != std::string::npos) {
            userResponse = "Parameter " + a + " contains illegal character.";
            pushMessage("Illegal characters: " + illegalChars);
            terminateProgram(1);
        }
        if (isHelpWord(a)) {
            parserBits |= BIT_HELP;
            helpRequested = true;
        }
        // "export h" gives the verb "--help", and "help export" makes both subject and verb
        // "--help", because the flag stays set for the second word.
        if ((index == 1 || index == 2) && helpRequested) a = "--help";
        if (index == 1) {
            subject = a;
            cmdLineArgs.push_back(a);
            ++optind;
            continue;
        }
        if (index == 2) {
            if (a == "--dryrun" && !legacy) {
                parserBits |= BIT_DRYRUN;
            } else {
                verb = a;
                cmdLineArgs.push_back(a);
            }
            ++optind;
            continue;
        }
        if (a.compare(0, 2, "--") == 0) {
            toLower(a);
            if (a == "--dryrun") {
                parserBits |= BIT_DRYRUN;
            } else if (a == "--debug") {
                VqErrorService::setControlFlag(VqErrorService::ECHO_DEBUG);
            } else {
                cmdLineArgs.push_back(a);
                cmdOptions.push_back(a);
            }
            ++optind;
            continue;
        }
        // getopt leaves optopt alone for a literal "-?", since that character is in optstring.
        // Cleared here, it is reported as '?' and not as a letter left over from an earlier fault.
        optopt = 0;
        int c = getopt(argc, argv, optstring);
        switch (c) {
        case 1:
            cmdLineArgs.push_back(optarg);
            cmdOptions.push_back(optarg);
            break;
        case ':':
            addBadArg(KEY_MISSING_VALUE, char(optopt));
            if (optopt == 'N' && !legacy) parserBits |= BIT_NODE_LIST;
            break;
        case '?':
            addBadArg(legacy ? KEY_INVALID_OPTION_LEGACY : KEY_INVALID_OPTION, optopt ? char(optopt) : '?');
            break;
        case 'h':
        case 'H':
            cmdLineArgs.push_back("--help");
            cmdOptions.push_back("--help");
            break;
        case 'I':
            interactive = true;
            parserBits |= BIT_INTERACTIVE;
            break;
        case 'N':
            resolveNodeDefinition(optarg);
            // On the older build this overrides a local decision taken before the parse, since the
            // flag was not reset.
            remoteExecution = true;
            nodeOption = "-N";
            parserBits |= BIT_NODE_LIST;
            break;
        case 'a':
            resolveNodeDefinition("all");
            remoteExecution = true;
            nodeOption = "-a";
            parserBits |= BIT_ALL_NODES;
            break;
        case 'Y':
            // Kept as a bit and not among the options, so code that builds a command has to add -Y
            // itself, as getCmdString does.
            setMachineReadableOutput(true);
            break;
        case 'v':
            cmdLineArgs.push_back("--verbose");
            cmdOptions.push_back("--verbose");
            break;
        case -1:
            // getopt reports the end without moving on, so the word is taken as an option and
            // skipped by hand; otherwise the loop would not finish.
            if (optind < argc) {
                cmdLineArgs.push_back(argv[optind]);
                cmdOptions.push_back(argv[optind]);
                ++optind;
            }
            break;
        default:
            addBadArg(KEY_PARSER_ERROR, char(c));
            break;
        }
    }

    if (legacy) processHelp();
    VqErrorService::pushNewMsg("VqCli::parseCmdLine: detected args: " + subject + " " + verb + " " +
                               toString(cmdOptions, " "));
    VqErrorService::pushNewMsg("VqCli::parseCmdLine: parserResult = " + std::to_string(parserBits));
    if (!legacy)
        VqErrorService::pushNewMsg("VqCli::parseCmdLine: number of bad args:  " + std::to_string(badArgs.size()));

    // A dry run that the program does not honour would run the real command.
    if ((parserBits & BIT_DRYRUN) && !(parserBits & BIT_DRYRUN_HONOURED)) {
        userResponse = "The option --dryrun is not supported by this command. Nothing was run.";
        terminateProgram(1);
    }
    return int(badArgs.size());
}

void VqCli::pushMessage(const std::string& msg) {
    VQ_TRACE_FUNC();
    messages.push_back(msg);
}

int VqCli::processHelp() {
    VQ_TRACE_FUNC();
    // Taken before "-h" is added below, so the later tests see the count the user typed.
    const size_t n = cmdLineArgs.size();
    if (n == 0 && !interactive) {
        cmdLineArgs.push_back("-h");
        subject = "-h";
    }
    // A single character as the last of one or two words is turned into a help request. Only
    // cmdLineArgs changes; subject and verb keep what was typed.
    if ((n == 1 || n == 2) && cmdLineArgs.back().size() == 1) cmdLineArgs.back() = "-h";
    if (n >= 1 && interactive) pushMessage("-I ignored.\tFor interactive mode use " + programName + " -I");
    return 0;
}

// The text belongs to this object: the next call or the destructor frees it, so a caller must copy
// what it wants to keep and never delete it.
int VqCli::getCmdString(char** out) {
    VQ_TRACE_FUNC();
    std::vector<std::string> words{subject, verb};
    words.insert(words.end(), cmdOptions.begin(), cmdOptions.end());
    // The 4 covers " -Y" and the closing zero, and each word adds its trailing blank. "export" and
    // "list" give 4 + 7 + 5 = 16: twelve characters for the words, three for " -Y" and the zero.
    size_t size = 4;
    for (const std::string& w : words) size += w.size() + 1;
    delete[] cmdStringBuffer;
    // The parentheses fill the buffer with zeros, which ends the string, as the memcpy below
    // copies no terminator.
    cmdStringBuffer = new char[size]();
    std::string text;
    for (const std::string& w : words) text += w + " ";
    if (getMachineReadableOutput()) text += " -Y";
    memcpy(cmdStringBuffer, text.data(), text.size());
    if (out) *out = cmdStringBuffer;
    VqErrorService::pushDebugMsg("VqCli::getCmdString: cmd = " + text);
    return 0;
}

// For the letters x and z the older build gives "invalid option: x, z", the other "invalid option:
// -x, -z".
std::string VqCli::badArgLine(const std::string& key, const std::vector<char>& options) const {
    if (vqProfile().legacyParse) {
        std::string line = key;
        for (size_t i = 0; i < options.size(); ++i) {
            if (i) line += ", ";
            line += options[i];
        }
        return line;
    }
    std::string line = key + " -";
    for (size_t i = 0; i < options.size(); ++i) {
        if (i) line += ", -";
        line += options[i];
    }
    return line;
}

// Returns 1 when messages or bad arguments were printed besides the response, 0 otherwise.
int VqCli::createMessages(std::ostream& out) {
    VQ_TRACE_FUNC();
    // A response of one blank is a way to print nothing. An empty one does not serve for that in
    // terminateProgram, which replaces it by a default text.
    bool singleBlank = userResponse.size() == 1 && whitespace.find(userResponse[0]) != std::string::npos;
    const bool legacy = vqProfile().legacyParse;
    if (!userResponse.empty() && !singleBlank && legacy) {
        VqErrorService::pushNewMsg("VqCli::showMessages: " + userResponse);
        out << userResponse << "\n";
    } else if (!userResponse.empty() && !singleBlank) {
        std::string shown = userResponse;
        // Trailing newlines are dropped because one is added below; a response of several blanks
        // still prints an empty line.
        size_t end = shown.find_last_not_of(whitespace);
        shown.erase(end == std::string::npos ? 0 : end + 1);
        out << shown << "\n";
    }
    if (messages.empty() && badArgs.empty()) {
        VqErrorService::pushNewMsg("VqCli::createMessages: msg and badArgs empy");
        out.flush();
        return 0;
    }
    out << "\nAdditional messages:\n";
    if (!messages.empty()) {
        std::string joined;
        for (const std::string& m : messages) joined += (joined.empty() ? "" : "\n") + m;
        VqErrorService::pushNewMsg(joined);
        out << joined << "\n";
    }
    for (const auto& entry : badArgs) {
        std::string line = badArgLine(entry.first, entry.second);
        VqErrorService::pushNewMsg("VqCli::createMessages: " + line);
        out << (legacy ? "" : "  ") << line << "\n";
    }
    out.flush();
    return 1;
}

// Outside the older build a failed run reports on cerr, which keeps its text out of the regular
// output.
std::ostream& VqCli::messageStream() const {
    if (vqProfile().legacyParse) return std::cout;
    return execCmdRc == 0 ? std::cout : std::cerr;
}

int VqCli::showMessages() {
    VQ_TRACE_FUNC();
    VqErrorService::pushDebugMsg("VqCli::showMessages: execCmdRc = " + std::to_string(execCmdRc));
    VqErrorService::pushDebugMsg("VqCli::showMessages: userResponse: " + userResponse);
    // Flushed first, so that earlier output appears before a report that may go to the other
    // stream.
    std::cout.flush();
    return createMessages(messageStream());
}

// Does not return, and callers rely on that: the code after a call takes the failed condition as
// ruled out. A specific response has to be set before the call.
void VqCli::terminateProgram(int status) {
    VQ_TRACE_FUNC();
    execCmdRc = status;
    if (userResponse.empty()) userResponse = status != 0 ? "Failed" : "Success";
    // "silent" suppresses the response and the default text above; collected messages and bad
    // arguments are still shown.
    if (userResponse == "silent") {
        VqErrorService::pushDebugMsg("VqCli::terminateProgram: silent");
        userResponse.clear();
    }
    showMessages();
    VqErrorService::pushNewMsg("VqCli::terminateProgram: write traces and exit");
    if (status != 0 && vqProfile().fullLogOnFailure) VqErrorService::fullLog();
    VqErrorService::writeTrace();
    std::cout.flush();
    std::cerr.flush();
    exit(status);
}

// Reduces cmds to the one command the iterator points at, or ends the program. The iterator has to
// belong to cmds, as the range test compares positions.
int VqCli::cleanupCmds(std::vector<VqCmd>::iterator it) {
    VQ_TRACE_FUNC();
    bool valid = it >= cmds.begin() && it < cmds.end();
    if (valid) {
        // The tail goes first: this leaves the iterator valid and makes the match the last
        // element, so the second erase can remove everything before it. With five commands and the
        // third matching, two go here and two below.
        cmds.erase(it + 1, cmds.end());
        cmds.erase(cmds.begin(), cmds.end() - 1);
        if (cmds.size() == 1) return 0;
    }
    VqErrorService::pushNewMsg("VqCli::cleanupCmds: remaining objects != 1: remaing = " + std::to_string(cmds.size()) +
                               " it is valid = " + (valid ? "1" : "0"));
    userResponse = "Command detection error.";
    terminateProgram(1);
}

// ---- accessors ----

const std::string& VqCli::getProgramName() const { VQ_TRACE_FUNC(); return programName; }
const std::string& VqCli::getSubject() const { VQ_TRACE_FUNC(); return subject; }
const std::string& VqCli::getVerb() const { VQ_TRACE_FUNC(); return verb; }
const std::vector<std::string>& VqCli::getCmdLineArgs() const { VQ_TRACE_FUNC(); return cmdLineArgs; }
void VqCli::setCmdLineArgs(const std::vector<std::string>& args) { VQ_TRACE_FUNC(); cmdLineArgs = args; }
// The reference is to the member itself, so a change made through it alters the options of the
// command.
std::vector<std::string>& VqCli::getCmdOptionVector() { VQ_TRACE_FUNC(); return cmdOptions; }
std::string VqCli::getCmdOptions() const { VQ_TRACE_FUNC(); return toString(cmdOptions, " "); }
void VqCli::appendCmdOptions(const std::string& word) { VQ_TRACE_FUNC(); cmdOptions.push_back(word); }
void VqCli::clearCmdOptions() { VQ_TRACE_FUNC(); cmdOptions.clear(); }
std::string VqCli::getShellCmd() const { VQ_TRACE_FUNC(); return shellCmd; }
bool VqCli::helpRequest() const { VQ_TRACE_FUNC(); return helpRequested; }
bool VqCli::getInteractive() const { VQ_TRACE_FUNC(); return interactive; }
void VqCli::setRemoteExecution(bool on) { VQ_TRACE_FUNC(); remoteExecution = on; }
bool VqCli::doRemoteExecution() const { VQ_TRACE_FUNC(); return remoteExecution; }
unsigned long VqCli::getParserBits() const { VQ_TRACE_FUNC(); return parserBits; }
unsigned long VqCli::getParserResultBit() const { VQ_TRACE_FUNC(); return parserBits; }
// True if at least one bit of the mask is set, not necessarily all of them.
bool VqCli::hasAnyParserResultBits(unsigned long mask) const { VQ_TRACE_FUNC(); return (parserBits & mask) != 0; }
void VqCli::setParserResultBit(unsigned long mask) { VQ_TRACE_FUNC(); parserBits |= mask; }
void VqCli::unsetParserResultBit(unsigned long mask) { VQ_TRACE_FUNC(); parserBits &= ~mask; }
void VqCli::setMachineReadableOutput(bool on) {
    VQ_TRACE_FUNC();
    if (on) {
        parserBits |= BIT_MACHINE_READABLE;
    } else {
        parserBits &= ~(unsigned long)BIT_MACHINE_READABLE;
    }
}
bool VqCli::getMachineReadableOutput() const { VQ_TRACE_FUNC(); return (parserBits & BIT_MACHINE_READABLE) != 0; }
nodeLevel_t VqCli::getMinReleaseLevel() const { VQ_TRACE_FUNC(); return minReleaseLevel; }
void VqCli::setMinReleaseLevel(nodeLevel_t level) { VQ_TRACE_FUNC(); minReleaseLevel = level; }
nodeLevel_t VqCli::getMinRemoteNodeLevel() const { VQ_TRACE_FUNC(); return minRemoteNodeLevel; }
void VqCli::setMinRemoteNodeLevel(nodeLevel_t level) { VQ_TRACE_FUNC(); minRemoteNodeLevel = level; }
bool VqCli::get_zeltdRunning() const { VQ_TRACE_FUNC(); return zeltdRunning; }
// Runs the status command on each call, while get_zeltdRunning returns the stored result, which
// can be out of date.
void VqCli::set_zeltdRunningState() {
    VQ_TRACE_FUNC();
    zeltdRunning = _executeCMD(WQCTL_CHK_DAEMON_CMD, nullptr) == 0;
}
const std::string& VqCli::getUserResponse() const { VQ_TRACE_FUNC(); return userResponse; }
// The last text set wins and is shown when the program ends, unless it is "silent" or a single
// blank.
void VqCli::setUserResponse(const std::string& text) { VQ_TRACE_FUNC(); userResponse = text; }
int VqCli::getExecCmdRc() const { VQ_TRACE_FUNC(); return execCmdRc; }
void VqCli::setExecCmdRc(int rc) { VQ_TRACE_FUNC(); execCmdRc = rc; }
bool VqCli::getFullDecode() const { VQ_TRACE_FUNC(); return fullDecode; }
const std::string& VqCli::getNodeDefinition() const { VQ_TRACE_FUNC(); return nodeDefinition; }
const std::string& VqCli::getNodeOption() const { VQ_TRACE_FUNC(); return nodeOption; }
const std::map<std::string, std::vector<char>>& VqCli::getBadArgs() const { VQ_TRACE_FUNC(); return badArgs; }
std::vector<VqFunction>& VqCli::getFunctions() { VQ_TRACE_FUNC(); return functions; }
