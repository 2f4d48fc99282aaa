// vqprobe: a test-only administration tool on vqutils that shows every piece
// of the framework end to end: parsing, validation with its rewrites, faulty
// definitions, responses and messages, tables, traces, signals and the runner.
// Its helper command is $VQPROBE_HELPER (default /bin/echo); it honours
// --dryrun only when VQPROBE_DRYRUN is 1. See tests/tools/README.md.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

#include <sys/stat.h>

#include "admin/vqutils/vqccrservice.h"
#include "admin/vqutils/vqcli.h"
#include "admin/vqutils/vqclusterinfo.h"
#include "admin/vqutils/vqerrorservice.h"
#include "admin/vqutils/vqtable.h"
#include "admin/vqutils/vqtext.h"

#ifdef VQPROBE_SMB
// The build with the older framework's profile (vqprobe-smb).
#include "admin/vqutils/vqprofile.h"
// Parses a command line into subject, verb and words and chooses the path by subject. The subjects
// respond and onall run without definitions, def provokes a faulty definition, and the others are
// matched against the list from defineAll, validated and handed to a run method. The methods share
// the state inherited from VqCli, above all cmdOptions, which validation may rewrite before they
// read it. Many of them end in terminateProgram with no return after it, so they rely on that call
// not coming back.
const VqProfile vqProgramProfile = vqOlderBuildProfile;
#endif

namespace {

std::string helperPath() {
    // A variable that is set but empty counts as unset and gives the default.
    const char* h = getenv("VQPROBE_HELPER");
    return h && *h ? h : "/bin/echo";
}

// The usage texts are functions because a definition takes a callback for its usage and not a
// string.
std::string valueUsage() { return "usage: vqprobe value TYPE [VALUE] [--v VALUE]"; }
std::string optsUsage() { return "usage: vqprobe opts list|ls --name NAME [--count N] [--mode fast|slow] [...]"; }
std::string usageFnUsage() { return "usage: vqprobe usage fn"; }
std::string traceUsage() { return "usage: vqprobe trace push N | sleep S | end STATUS | crash | twice | empty"; }
std::string tableUsage() { return "usage: vqprobe table show|object FILE [-Y [--extended]] [--list]"; }

// Has no effect of its own; it gives --run and the fault "both" a handler to name in their
// definitions.
int probeHandler() { return 0; }

// The locked worker's handler: sleeps lockSleep seconds and, with a hold
// file named, waits until that file exists (acting on signals); then
// returns lockRc.
unsigned lockSleep = 0;
// These settings are file-level variables because the handler takes no arguments; runLock fills
// them before it executes the queued functions.
int lockRc = 0;
std::string lockHold;
int lockHandler() {
    VqErrorService::sleepSeconds(lockSleep);
    while (!lockHold.empty() && access(lockHold.c_str(), F_OK) != 0) {
        VqErrorService::checkSignals();
        // Looks for the file about 50 times a second. The loop has no time limit of its own, so it
        // goes on for as long as the file is missing.
        usleep(20000);
    }
    printf("lock handler done\n");
    return lockRc;
}

// One row becomes one definition of the subject value, with name as the verb to type on the
// command line.
struct TypeRow {
    const char* name;
    VqCmd::valueType type;
    const char* tokens;  // for the types that use them
};

const TypeRow typeRows[] = {
    {"INT", VqCmd::INT, ""},
    {"DECIMAL", VqCmd::DECIMAL, ""},
    {"ALPHA", VqCmd::ALPHA, ""},
    {"IP", VqCmd::IP, ""},
    {"EMAIL", VqCmd::EMAIL, ""},
    {"COUNTRY_CODE", VqCmd::COUNTRY_CODE, ""},
    {"TOKEN_OPTION", VqCmd::TOKEN_OPTION, "on | off"},
    {"TOKEN", VqCmd::TOKEN, "DAILY | WEEKLY | daily | weekly"},
    {"TOKEN_AS_TYPE", VqCmd::TOKEN_AS_TYPE, "INT"},
    {"NODE", VqCmd::NODE, ""},
    {"ZEX_NODE", VqCmd::ZEX_NODE, ""},
    {"NO_OR_ANY", VqCmd::NO_OR_ANY, ""},
    {"EXCLUSIV_CHAR", VqCmd::EXCLUSIV_CHAR, "@#"},
    {"TICKET_NUMBER", VqCmd::TICKET_NUMBER, ""},
    {"ANY", VqCmd::ANY, ""},
    {"ANY_INFINITE", VqCmd::ANY_INFINITE, ""},
    {"FLOAT", VqCmd::FLOAT, ""},
    {"NO_VALIDATION", VqCmd::NO_VALIDATION, ""},
};

std::string hexBits(unsigned long bits) {
    // The longest result is "0x" with 16 digits and the NUL, 19 bytes, so it is never cut.
    char buf[32];
    snprintf(buf, sizeof buf, "0x%lx", bits);
    return buf;
}

// The tool's command object. Subject, verb, words and queued functions live in the base class, so
// the run methods take no parameters and depend on parsing, matching and validation having
// happened first.
class ProbeCli final : public VqCli {
public:
    ProbeCli(int argc, char** argv) : VqCli(argc, argv, helperPath(), " execvqprobe ", " ") {}

    int checkEnvironment() override {
        // access does not search PATH, so the helper has to be given as a path; a bare command
        // name would be looked for in the current directory.
        if (access(helperCmd.c_str(), X_OK) != 0) {
            userResponse = "Helper command not found: " + helperCmd;
            terminateProgram(1);
        }
        return 0;
    }

    // main calls this before it acts on a parse error, so the parsed state is visible for a
    // rejected command line too.
    void printParse() {
        std::cout << "subject=" << subject << "\n";
        std::cout << "verb=" << verb << "\n";
        for (const std::string& w : cmdOptions) std::cout << "option=" << w << "\n";
#ifdef VQPROBE_SMB
        for (const std::string& w : cmdLineArgs) std::cout << "arg=" << w << "\n";
#endif
        std::cout << "nodes=" << nodeDefinition << "\n";
        std::cout << "good=" << toString(VqClusterInfo::getGoodNodes(), ",") << "\n";
        std::cout << "interactive=" << (interactive ? 1 : 0) << "\n";
        std::cout << "bits=" << hexBits(parserBits) << "\n";
        // Flushed because the program may end or start a child next, and buffered lines could then
        // be lost or come out late.
        std::cout.flush();
    }

    void defineAll();
    void runFault(const std::string& fault);
    int run();

private:
    VqCmd* match();
    int runValue();
    int runOpts();
    int runScript();
    int runTable();
    int runTrace();
    int runRespond();
    int runNodes();
    int runRemote();
    int runOnAll();
    int runCluster();
    int runCcr();
    int runLock();
};

}  // namespace

// One VqCmd object serves as the template for the whole list. Calling it with a subject and verb
// starts a definition, calling it with a name and a type adds a word to it, and push_back enters
// it as it stands, so a definition must be complete by then.
void ProbeCli::defineAll() {
    VqCmd def(this, "parse", "show | ", "", nullptr, nullptr, 0);
    def.disableValidation();
    cmds.push_back(def);

    for (const TypeRow& row : typeRows) {
        def("value", row.name, "", valueUsage, 0);
        // A type with tokens gets an empty name and its token list; one without gets the name
        // VALUE and no list. INT thus takes a word called VALUE, while TOKEN_OPTION is described
        // by "on | off" alone.
        bool usesTokens = *row.tokens != '\0';
        def(usesTokens ? "" : "VALUE", row.type, false, usesTokens ? row.tokens : "", nullptr, 0);
        // NO_VALIDATION switches the definition's checks off; nothing follows it.
        if (row.type != VqCmd::NO_VALIDATION) def("--v", row.type, false, row.tokens, nullptr, 0);
        // runValue prints the words after validation, so the effect of this mapping can be seen
        // there.
        if (row.type == VqCmd::TOKEN) def.addMapping("WEEKLY", "W");
        cmds.push_back(def);
    }

    def("opts", "list | ls", helperCmd, optsUsage, 0);
    def("--name", VqCmd::ANY, true, "", nullptr, 0);
    def("--count | -c", VqCmd::INT, false, "", nullptr, 0);
    def("--mode", VqCmd::TOKEN, false, "fast | slow", nullptr, 0);
    def("--opt", VqCmd::TOKEN_OPTION, false, "on | off", nullptr, 0);
    def("--flag", VqCmd::NO, false, "", nullptr, 0);
    def("--help", VqCmd::NO, false, "", nullptr, 0);
    def("--secret", VqCmd::ANY, false, "", nullptr, 0);
    def("--node", VqCmd::NODE, false, "", nullptr, 0);
    def("--run", VqCmd::ANY, false, "", probeHandler, 0);
    def.addMapping("--flag", "--flagged");
    // Two steps lead from the typed verb to the helper: ls is mapped to list, and list to the
    // helper command with the word listing added. runOpts prints the verb and the helper, which
    // shows both.
    def.addVerbMapping("ls", "list");
    def.addVerbToCmdMapping("list", helperCmd + " listing");
    cmds.push_back(def);

    // The three usage verbs differ in where the usage comes from: a function, a helper command, or
    // neither.
    def("usage", "fn", "", usageFnUsage, 0);
    cmds.push_back(def);
    def("usage", "helper", helperCmd + " usage-help", nullptr, 0);
    cmds.push_back(def);
    def("usage", "none", "", nullptr, 0);
    cmds.push_back(def);

    def("nodes", "show | ", "", nullptr, 0);
    def.disableValidation();
    cmds.push_back(def);

    // The lock definitions name a handler where others name a helper command. Validation queues it
    // as a function, and runLock executes it in the mode set here.
    def("lock", "run", lockHandler, nullptr, 0);
    def.setFunctionMode(VqFunction::REPOSITORY, "vqprobelock");
    def.disableValidation();
    cmds.push_back(def);
    def("lock", "runfile", lockHandler, nullptr, 0);
    def.setFunctionMode(VqFunction::KEYFILE, "vqprobelock");
    def.disableValidation();
    cmds.push_back(def);
    def("lock", "daemon", lockHandler, nullptr, 0);
    def.setFunctionMode(VqFunction::REPOSITORY, "vqprobelock");
    def.setChildAsDeamon(true);
    def.disableValidation();
    cmds.push_back(def);
    // def is used again below, so the lock mode and the daemon flag are put back before the next
    // definition starts.
    def.setFunctionMode(VqFunction::DIRECT, "");
    def.setChildAsDeamon(false);

    def("ccr", "fget | fput | vget | vput | vdel", "", nullptr, 0);
    def.disableValidation();
    cmds.push_back(def);

    def("cluster", "manager | collector | release | classcmd | encode | construct | equal | check", "", nullptr, 0);
    def.disableValidation();
    cmds.push_back(def);

    // Makes the verbs h0 to h5, one for each value handed to remoteNodes. The verb goes into the
    // helper's words, so h2 runs the helper with remote-h2 and its output tells which case ran.
    for (int h = 0; h <= 5; ++h) {
        std::string name(1, 'h');
        name += std::to_string(h);
        std::string helper = helperCmd;
        helper += " remote-";
        helper += name;
        def("remote", name, helper, nullptr, 0);
        def.setRemoteNodeHandling(VqCmd::remoteNodes(h));
        def("ARGS", VqCmd::ANY_INFINITE, false, "", nullptr, 0);
        cmds.push_back(def);
    }

    def("run", "script", "", nullptr, 0);
    def.disableValidation();
    cmds.push_back(def);

    def("table", "show | object", "", tableUsage, 0);
    def("FILE", VqCmd::ANY, true, "", nullptr, 0);
    def("--extended", VqCmd::NO, false, "", nullptr, 0);
    def("--list", VqCmd::NO, false, "", nullptr, 0);
    cmds.push_back(def);

    def("trace", "push | sleep | end | crash | twice | empty", "", traceUsage, 0);
    def("ARG", VqCmd::ANY, false, "", nullptr, 0);
    cmds.push_back(def);
}

// Each fault branch makes one wrong use of the definition interface, which is expected to end the
// program on the spot. Getting past the branches means that nothing was detected or that the name
// is unknown, and this is reported with status 2.
void ProbeCli::runFault(const std::string& fault) {
    VqCmd def(this, "def", fault, "", nullptr, nullptr, 0);
    if (fault == "both") {
        // A definition is given a helper command and a handler at once.
        def.reset("def", "both", helperCmd, probeHandler, nullptr, 0);
    } else if (fault == "novalidation") {
        def.disableValidation();
        def("--x", VqCmd::ANY, false, "", nullptr, 0);
    } else if (fault == "levels") {
        // Not a fault: a definition started at 1700, then reused at 1600.
        def("def", "a", "", nullptr, 1700);
        def("def", "b", "", nullptr, 1600);
        std::cout << "level=" << def.getNodeLevel() << "\n";
        char* text = nullptr;
        getCmdString(&text);
        std::cout << "cmdstring=[" << text << "]\n";
        terminateProgram(0);
    } else if (fault == "noval") {
        def("VALUE", VqCmd::NO_VALIDATION, false, "", nullptr, 0);
        def("--x", VqCmd::ANY, false, "", nullptr, 0);
    } else if (fault == "postoken") {
        def("NAME", VqCmd::ANY, false, "a | b", nullptr, 0);
    } else if (fault == "notype") {
        def("", VqCmd::NO, false, "a | b", nullptr, 0);
    } else if (fault == "duplicate") {
        def("--x | --x", VqCmd::ANY, false, "", nullptr, 0);
    } else if (fault == "mapping") {
        // The same word is mapped to two different targets; the next two branches do this for a
        // verb and for a verb's command.
        def.addMapping("--a", "--b");
        def.addMapping("--a", "--c");
    } else if (fault == "verbmapping") {
        def.addVerbMapping("ls", "list");
        def.addVerbMapping("ls", "show");
    } else if (fault == "cmdmapping") {
        def.addVerbToCmdMapping("list", "a");
        def.addVerbToCmdMapping("list", "b");
    } else if (fault == "cleanup") {
        cmds.push_back(def);
        // Passes the end position, which match never does, because it stops at an unknown command
        // first.
        cleanupCmds(cmds.end());
    }
    userResponse = "no fault: " + fault;
    terminateProgram(2);
}

// Finds the definition for the parsed command by comparing a throwaway VqCmd with the list, then
// loads the inherited fields that validation and the run methods use. An unknown command ends the
// program here, so the caller always gets a definition.
VqCmd* ProbeCli::match() {
    VqCmd wanted(this, subject, verb, "", nullptr, nullptr, 0);
    auto it = cmds.begin();
    for (; it != cmds.end(); ++it)
        if (*it == wanted) break;
    // No definition has the verb --help, so the first one with the same subject stands in: "opts
    // --help" finds the definition of "list | ls".
    if (it == cmds.end() && verb == "--help") {
        for (it = cmds.begin(); it != cmds.end(); ++it)
            if (it->getSubject() == subject) break;
    }
    if (it == cmds.end()) {
        userResponse = "Unknown command: " + subject + " " + verb;
        terminateProgram(1);
    }
    cleanupCmds(it);
    // The chosen definition is taken from the front of the list that cleanupCmds leaves. The
    // iterator must not be used any more, as the list may have changed under it.
    currentCmd = &cmds[0];
    shellCmd = currentCmd->getCmd();
    minReleaseLevel = currentCmd->getNodeLevel();
    // Rebuilt in a fixed order, so "opts list --name x" gives opts, list, --name, x.
    cmdLineArgs.clear();
    cmdLineArgs.push_back(subject);
    cmdLineArgs.push_back(verb);
    cmdLineArgs.insert(cmdLineArgs.end(), cmdOptions.begin(), cmdOptions.end());
    // Saved before run calls validate, which may rewrite cmdOptions.
    savedCmdOptions = cmdOptions;
    return currentCmd;
}

int ProbeCli::run() {
    // These two take free text as their verb, which no definition could match, so they branch off
    // before match would refuse it.
    if (subject == "respond") return runRespond();
    if (subject == "onall") return runOnAll();
    defineAll();
    VqCmd* cmd = match();
    // Must come before the run methods: runLock executes the functions queued here, and runValue
    // and runOpts show the words as this leaves them.
    cmd->validate(shellCmd, verb, cmdOptions);
    // main has already printed the parsed state, so nothing is left to do.
    if (subject == "parse") terminateProgram(0);
    if (subject == "value") return runValue();
    if (subject == "opts") return runOpts();
    if (subject == "run") return runScript();
    if (subject == "nodes") return runNodes();
    if (subject == "remote") return runRemote();
    if (subject == "cluster") return runCluster();
    if (subject == "ccr") return runCcr();
    if (subject == "lock") return runLock();
    if (subject == "table") return runTable();
    if (subject == "trace") return runTrace();
    // usage definitions pass only without words; they print nothing more.
    terminateProgram(0);
}

int ProbeCli::runValue() {
    for (const std::string& w : cmdOptions) std::cout << "word=" << w << "\n";
    terminateProgram(0);
}

int ProbeCli::runOpts() {
    std::cout << "verb=" << verb << "\n";
    std::cout << "helper=" << shellCmd << "\n";
    for (const std::string& w : cmdOptions) std::cout << "option=" << w << "\n";
    std::cout << "functions=" << functions.size() << "\n";
    std::cout << "bits=" << hexBits(parserBits) << "\n";
    // Without this flush the lines above could appear after the helper's output when stdout is a
    // file or a pipe.
    std::cout.flush();
    int rc = executeCMD(getShellCmdOptions(), nullptr);
    terminateProgram(rc);
}

int ProbeCli::runScript() {
    if (cmdOptions.empty()) {
        userResponse = "usage: vqprobe run script PATH [collect]";
        terminateProgram(1);
    }
    // collect counts only as the second word, after the script path.
    bool collect = cmdOptions.size() > 1 && cmdOptions[1] == "collect";
    std::vector<std::string> lines;
    int rc = executeCMD(cmdOptions[0], collect ? &lines : nullptr);
    std::cout << "rc=" << rc << "\n";
    if (collect)
        for (const std::string& l : lines) std::cout << "len=" << l.size() << "\n";
    std::cout.flush();
    // The script's code is treated as data and has been printed as rc=, so it is cleared and the
    // tool itself ends with 0.
    execCmdRc = 0;
    userResponse = "silent";
    terminateProgram(0);
}

int ProbeCli::runTable() {
    std::ifstream in(cmdOptions.empty() ? "" : cmdOptions[0]);
    if (!in) {
        userResponse = "Cannot read the table file.";
        terminateProgram(1);
    }
    VqRows rows;
    std::string line;
    while (std::getline(in, line)) {
        // The two characters backslash and n in the file become a real newline. This happens after
        // getline has split the file, so one cell can hold several lines while its row stays
        // whole.
        replaceAllSubstrg(line, "\\n", "\n");
        std::vector<std::string> cells;
        stringToVector(&cells, line, "\t");
        rows.push_back(cells);
    }
    bool extended = false, asList = false;
    for (const std::string& w : cmdOptions) {
        extended = extended || w == "--extended";
        asList = asList || w == "--list";
    }
    if (verb == "object") {
        // The rows through the table object: the first row names the columns.
        VqTable table(this, '-', true);
        // Starts at 1 because row 0 supplies the column names. For an empty file the loop does not
        // run, so rows[0] is never touched.
        for (size_t r = 1; r < rows.size(); ++r) table.insert(rows[0], rows[r]);
        table.setDisplayAsTable(true);
        if (asList) setParserResultBit(BIT_DISPLAY_LIST);
        // Cleared so that the test after show cannot see a code from an earlier step.
        execCmdRc = 0;
        table.show();
        // Set only on success, so that a response belonging to an error is not overwritten.
        if (execCmdRc == 0) userResponse = "silent";
        terminateProgram(execCmdRc);
    }
    if (getMachineReadableOutput()) {
        // --extended matters only for machine-readable output; the formatted table below ignores
        // it.
        if (extended) {
            extendedMachineReadableOutput(programName, subject, verb, rows, true);
        } else {
            machineReadableOutput(programName, subject, verb, rows);
        }
    } else {
        formatedOutput(rows, '-');
    }
    userResponse = "silent";
    terminateProgram(0);
}

int ProbeCli::runTrace() {
    std::string arg = cmdOptions.empty() ? "" : cmdOptions[0];
    // A missing or non-numeric ARG gives 0, so push adds no messages, sleep waits 0 seconds and
    // end finishes with status 0.
    int n = atoi(arg.c_str());
    if (verb == "push") {
        for (int i = 1; i <= n; ++i) {
            VqErrorService::pushNewMsg("probe message " + std::to_string(i));
            VqErrorService::pushDebugMsg("probe debug " + std::to_string(i));
        }
    } else if (verb == "twice") {
        VqErrorService::pushNewMsg("probe before first write");
        VqErrorService::writeTrace();
        // No write follows here, so this message depends on the program's end to add it after the
        // earlier write.
        VqErrorService::pushNewMsg("probe after first write");
    } else if (verb == "empty") {
        // Everything written, the logs removed: a write with nothing new must
        // not create them again.
        VqErrorService::writeTrace();
        std::string name = VqErrorService::getLogFileName();
        std::remove((std::string(VqErrorService::logFilePath) + name).c_str());
        // The debug log lies in the same directory, its name being the ordinary log's name with
        // debug in front.
        std::remove((std::string(VqErrorService::logFilePath) + "debug" + name).c_str());
        VqErrorService::writeTrace();
        std::cout << "written twice\n";
        std::cout.flush();
        // _exit skips destructors and exit handlers, so no later step can write the logs again and
        // spoil the check. It does not flush streams either, hence the flush before it.
        _exit(0);
    } else if (verb == "sleep") {
        std::cout << "sleeping pid=" << getpid() << "\n";
        // Flushed before the wait, so that a caller reading a pipe learns the pid in time to send
        // a signal.
        std::cout.flush();
        VqErrorService::sleepSeconds(unsigned(n));
    } else if (verb == "end") {
        terminateProgram(n);
    } else if (verb == "crash") {
        raise(SIGSEGV);
    }
    userResponse = "silent";
    terminateProgram(0);
}

int ProbeCli::runNodes() {
    for (const std::string& n : VqClusterInfo::getGoodNodes()) std::cout << "good=" << n << "\n";
    for (const std::string& n : VqClusterInfo::getBadNodesDefinition()) std::cout << "bad=" << n << "\n";
    std::cout.flush();
    userResponse = "silent";
    terminateProgram(0);
}

// The command as the tools run it: locally with the quoted words, on one
// node through qzcommon on1, on several through the all-node run.
int ProbeCli::runRemote() {
    const std::set<std::string>& good = VqClusterInfo::getGoodNodes();
    std::cout << "remote=" << (remoteExecution ? 1 : 0) << "\n";
    for (const std::string& n : good) std::cout << "good=" << n << "\n";
#ifdef VQPROBE_SMB
    for (const std::string& n : VqClusterInfo::getAllNodes()) std::cout << "all=" << n << "\n";
#endif
    std::cout.flush();
    int rc;
    if (!remoteExecution) {
        // Comes before getShellCmdOptions, so that the line to run is built from the words after
        // quoting.
        quoteOptions(nullptr);
        rc = executeCMD(getShellCmdOptions(), nullptr);
    } else if (good.size() == 1) {
        // The set holds exactly one node here, so begin() is valid. An empty set goes to the
        // all-node run together with the case of several nodes.
        rc = executeCMD(constructCmd(getEncodedCmdLine(), *good.begin()), nullptr);
    } else {
        rc = executeCMDonAll(remoteVerb, "", nullptr);
    }
    terminateProgram(rc);
}

// onall VERB [--level L] [WORDS]: the all-node run (L: the lowest node level,
// 0 by default, so below 1800 the older encoding) with the collected map printed as
// "key=" and "value=" lines (the value without its last newline).
int ProbeCli::runOnAll() {
    // --level is recognised only as the first word. It is not taken out of cmdOptions here, and a
    // level that is not a number reads as 0.
    if (cmdOptions.size() >= 2 && cmdOptions[0] == "--level")
        minRemoteNodeLevel = nodeLevel_t(strtoul(cmdOptions[1].c_str(), nullptr, 10));
    std::map<std::string, std::string> result;
    int rc = executeCMDonAll(" " + verb + " ", "", &result);
    for (const auto& entry : result) {
        std::string value = entry.second;
        // One newline at most is removed: "ok\n" prints as ok, while "a\n\n" keeps its first
        // newline.
        if (!value.empty() && value.back() == '\n') value.pop_back();
        std::cout << "key=" << entry.first << "\nvalue=" << value << "\n";
    }
    std::cout << "rc=" << rc << "\n";
#ifdef VQPROBE_SMB
    std::cout << "options=" << toString(cmdOptions, " ") << "\n";
#endif
    std::cout.flush();
    // A response that is already set explains the failure and is kept; silent fills in only when
    // there is none.
    if (rc != 0 && userResponse.empty()) userResponse = "silent";
    terminateProgram(rc);
}

// lock run|runfile|daemon TASK [sleep=S] [hold=FILE] [rc=R] [wait=W]: the
// worker function validation queued (repository lock, key file, or repository
// lock with a daemon worker; lock name "vqprobelock", task TASK); the handler
// ends once FILE exists; with wait=W the caller then sleeps W seconds, acting
// on signals.
int ProbeCli::runLock() {
    unsigned waitAfter = 0;
    for (const std::string& w : cmdOptions) {
        // A prefix test with the number read right after it: "sleep=3" is compared over six
        // characters and gives 3. A word without a known prefix, such as TASK, is passed over.
        if (w.compare(0, 6, "sleep=") == 0) lockSleep = unsigned(atoi(w.c_str() + 6));
        if (w.compare(0, 3, "rc=") == 0) lockRc = atoi(w.c_str() + 3);
        if (w.compare(0, 5, "hold=") == 0) lockHold = w.substr(5);
        if (w.compare(0, 5, "wait=") == 0) waitAfter = unsigned(atoi(w.c_str() + 5));
    }
    int rc = 0;
    // With several functions the code of the last one counts; with none, rc stays 0.
    for (VqFunction& f : functions) rc = f.execute();
    if (waitAfter) VqErrorService::sleepSeconds(waitAfter);
    userResponse = "silent";
    terminateProgram(rc);
}

// ccr fget NAME [--remove] | fput NAME TEXT | vget KEY |
// vput KEY VALUE [--version V] | vdel KEY [--version V] (also --version=V)
int ProbeCli::runCcr() {
    std::vector<std::string> args;
    // -1 is what the service receives when no version was given.
    int version = -1;
    bool remove = false;
    for (size_t i = 0; i < cmdOptions.size(); ++i) {
        if (cmdOptions[i].compare(0, 10, "--version=") == 0) {
            version = atoi(cmdOptions[i].c_str() + 10);
        } else if (cmdOptions[i] == "--version" && i + 1 < cmdOptions.size()) {
            // ++i steps over the value, so that it is not taken for a key or a text as well.
            version = atoi(cmdOptions[++i].c_str());
        } else if (cmdOptions[i] == "--remove") {
            remove = true;
        } else {
            args.push_back(cmdOptions[i]);
        }
    }
    // Makes args[0] and args[1] exist for every verb below. A missing word is then an empty
    // string, and words beyond two are kept.
    args.resize(std::max<size_t>(args.size(), 2));
    if (verb == "fget" || verb == "fput") {
        VqCcrService file(args[0], "/var/zelt/tmp");
        if (verb == "fget") {
            int rc = file.readCcrFile();
            std::cout << "rc=" << rc << "\n";
            std::vector<std::string> lines;
            file.getCcrData(&lines);
            for (const std::string& l : lines) std::cout << "line=" << l << "\n";
            struct stat st;
            // Masked to the permission bits, so a private copy prints mode=600. If there is no
            // local copy, the line is left out.
            if (stat(file.getLocalPath().c_str(), &st) == 0) printf("mode=%o\n", unsigned(st.st_mode & 0777));
            fflush(stdout);
            // The copy is removed last, since the mode above is read from it.
            if (remove) std::cout << "removed=" << file.removeLocalCopy() << "\n";
        } else {
            file.setCcr(args[1]);
            std::cout << "rc=" << file.writeCcrFile() << "\n";
        }
    } else if (verb == "vget") {
        auto answer = VqCcrService::getKeyValue(args[0]);
        std::cout << "version=" << answer.first << "\nvalue=" << answer.second << "\n";
    } else if (verb == "vput") {
        auto answer = VqCcrService::setKeyValue({args[0], args[1]}, version);
        // first is true on failure here, the reverse of delKey below, where true is printed as
        // ok=1.
        std::cout << "failed=" << (answer.first ? 1 : 0) << "\ntext=" << answer.second << "\n";
    } else if (verb == "vdel") {
        std::cout << "ok=" << (VqCcrService::delKey(args[0], version) ? 1 : 0) << "\n";
    }
    std::cout.flush();
    userResponse = "silent";
    terminateProgram(0);
}

// cluster manager | release LEVEL | classcmd CLASS [NODES] | encode WORDS... |
// construct NODE | equal A B | check
int ProbeCli::runCluster() {
    std::vector<std::string> args = cmdOptions;
    // Padding the copy lets the branches index args freely, while cmdOptions keeps just the words
    // that were typed.
    args.resize(std::max<size_t>(args.size(), 3));
    if (verb == "manager") {
        std::cout << "manager=" << VqClusterInfo::getManagerNode() << "\n";
    } else if (verb == "collector") {
        std::cout << "collector=" << VqClusterInfo::getCollectorNode() << "\n";
    } else if (verb == "release") {
        nodeLevel_t level = nodeLevel_t(strtoul(args[0].c_str(), nullptr, 10));
        std::cout << "name=" << VqClusterInfo::releaseLevelToName(level) << "\n";
        // The same level is looked up again, so a result that depends on an earlier lookup shows
        // as a difference between the two lines.
        std::cout << "again=" << VqClusterInfo::releaseLevelToName(level) << "\n";
    } else if (verb == "classcmd") {
        std::set<std::string> nodes;
        if (!args[1].empty()) stringToSet(&nodes, args[1], ",");
        std::cout << VqClusterInfo::getNodeClassCmd(args[0], nodes) << "\n";
    } else if (verb == "encode") {
        std::cout << getEncodedCmdLine() << "\n";
    } else if (verb == "construct") {
        std::cout << constructCmd("CMD", args[0]) << "\n";
    } else if (verb == "equal") {
        std::cout << "equal=" << (areNodesEqual(args[0], args[1]) ? 1 : 0) << "\n";
    } else if (verb == "check") {
#ifdef VQPROBE_SMB
        checkResolvedNodes("", "");
#else
        checkResolvedNodes("checked");
#endif
        // Printed only if checkResolvedNodes came back.
        std::cout << "nodes ok\n";
    }
    std::cout.flush();
    userResponse = "silent";
    terminateProgram(0);
}

// respond TEXT STATUS [--message M]... [--delete]: the response and messages
// as given, ended by terminateProgram, or with --delete by destroying the
// object after a run with that status.
int ProbeCli::runRespond() {
    int status = cmdOptions.empty() ? 0 : atoi(cmdOptions[0].c_str());
    bool destroy = false;
    // Word 0 is the status, so options start at 1; the response text itself is the verb.
    for (size_t i = 1; i < cmdOptions.size(); ++i) {
        if (cmdOptions[i] == "--delete") destroy = true;
        // The word after --message is consumed here, so "--message --delete" pushes the text
        // --delete and does not set destroy.
        if (cmdOptions[i] == "--message" && i + 1 < cmdOptions.size()) pushMessage(cmdOptions[++i]);
    }
    userResponse = verb;
    if (!destroy) terminateProgram(status);
    // The status travels two ways: execCmdRc keeps it for the destructor, and the return value
    // passes through run to main, which deletes the object and exits with it.
    execCmdRc = status;
    return status;
}

int main(int argc, char** argv) {
    // Secrets are declared before the command object is given argv, so they are known by the time
    // the words are handled.
    VqErrorService::declareSecretOption("--secret");
    VqErrorService::declareSecretKey("secret");
    // Created with new so that main decides when the destructor runs; the --delete form of respond
    // relies on this.
    ProbeCli* cli = new ProbeCli(argc, argv);
    const char* dry = getenv("VQPROBE_DRYRUN");
    // Set before parsing, so that the parser already knows whether --dryrun counts. Another value
    // than 1 leaves it off.
    if (dry && strcmp(dry, "1") == 0) cli->setParserResultBit(VqCli::BIT_DRYRUN_HONOURED);
    // The result is kept and acted on two lines further down, after the parsed state has been
    // printed.
    int bad = cli->parseCmdLine(argc, argv);
    if (cli->getSubject().empty() || cli->getSubject() == "-h" || cli->getSubject() == "parse") cli->printParse();
    if (bad != 0) cli->terminateProgram(1);
    cli->checkEnvironment();
    if (cli->getSubject().empty() || cli->getSubject() == "-h") {
        delete cli;
        return 0;
    }
    // Does not come back: if no fault stops the program, runFault ends it itself.
    if (cli->getSubject() == "def") cli->runFault(cli->getVerb());
    int rc = cli->run();
    delete cli;
    return rc;
}
