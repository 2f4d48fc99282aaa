// The program frame of qzcallhome: the program object with its start-up
// checks, the command line with its 20 command definitions, the forwarding of
// a request to the group's call-home node, and the command tables through
// which a request reaches its handler.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>

#include "admin/cmdshell/cmdshell.h"
#include "admin/vqcallhome/vqcallhome.h"
#include "admin/vqutils/vqccrservice.h"
#include "admin/vqutils/vqclusterinfo.h"
#include "admin/vqutils/vqerrorservice.h"
#include "admin/vqutils/vqtable.h"
#include "admin/vqutils/vqtext.h"
#include "classes/basic/catmsg.h"

// Both the VqCli base, which gets this path in the constructor, and checkForHelperScripts use it,
// so start-up tests the same script that the base is given.
const std::string CH_HELPER_SCRIPT = "/usr/qrv/zelt/bin/callhomeutils.pl";
// Callers append their words after a blank to form a shell command line, as ensureConfigInCCR
// does.
const std::string CH_QZSYSMONC = "/usr/qrv/zelt/bin/qzsysmonc";
// The support service that a call-home node must reach.
const std::string CH_SUPPORT_HOST = "support.vorq.example";
// The support client's connectivity test, run by the product's Java runtime.
const std::string CH_TEST_CLASS = "ChConnectivityTest";
const char* const CH_NO_GROUP_NODE =
    "Failed to obtain a valid call home node.\nA call home group for this node needs to be defined using group command.";

// Table handlers are plain C functions with a fixed signature and no object argument, so they
// reach the program object through this pointer. The constructor sets it, and it is null before
// and after the object's life.
VqCallhome* chServiceP = nullptr;
// Holds the usage text of the sub-table entered last. subTable sets it and usage prints it; it is
// empty until a sub-table has been entered.
std::string helpMsg;

namespace {

const std::string CALLHOME_VERSION = "4.2.3-7.000";
const std::string CALLHOME_DATE = "20171114";

// usage prints these texts with fputs, which adds no line break, so each text has to end with its
// own.
const char* const groupHelpMsg =
    "Usage:\n\tqzcallhome group add GroupName server [--node {all | ChildNode[,ChildNode...]}]\n\tqzcallhome group "
    "list [--long]\n\tqzcallhome group delete GroupName\n\tqzcallhome group auto [--server {all | "
    "ServerName[,ServerName...]} | --force |\n\t                        --enable | --disable]\n";
const char* const capabilityHelpMsg =
    "Usage:\n\tqzcallhome capability list\n\tqzcallhome capability enable\n\tqzcallhome capability disable\n";
const char* const infoHelpMsg =
    "Usage:\n\tqzcallhome info list\n\tqzcallhome info change\n\tqzcallhome info change --customer-name "
    "CustomerName\n\tqzcallhome info change --customer-id CustomerId\n\tqzcallhome info change --email "
    "Email\n\tqzcallhome info change --country-code CountryCode\n";
const char* const proxyHelpMsg =
    "Usage:\n\tqzcallhome proxy enable [--with-proxy-auth]\n\tqzcallhome proxy disable\n\tqzcallhome proxy "
    "list\n\tqzcallhome proxy change\n\tqzcallhome proxy change --proxy-location ProxyLocation\n\tqzcallhome proxy "
    "change --proxy-port ProxyPort\n\tqzcallhome proxy change --proxy-username ProxyUsername\n\tqzcallhome proxy "
    "change --proxy-password ProxyPassword\n";
const char* const scheduleHelpMsg =
    "Usage:\n\tqzcallhome schedule list\n\tqzcallhome schedule add --task {DAILY | WEEKLY}\n\tqzcallhome schedule "
    "delete --task {DAILY | WEEKLY}\n";
const char* const runHelpMsg =
    "Usage:\n\tqzcallhome run GatherSend --task {DAILY | WEEKLY}\n\tqzcallhome run SendFile --file file [--desc DESC "
    "| --tkr {xxxxx.yyy.zzz | QSxxxxxxxxx}]\n";
const char* const statusHelpMsg =
    "Usage:\n\tqzcallhome status list [--task {DAILY | WEEKLY | SENDFILE | SENDTKRDATA}]\n\t                       "
    "[--numbers num] [--verbose]\n\tqzcallhome status delete {--task {DAILY | WEEKLY | SENDFILE | SENDTKRDATA} "
    "|\n\t                          --starttime time | --starttimebefore time | --all}\n";
const char* const testHelpMsg = "Usage:\n\tqzcallhome test connection\n";
const char* const qzsysmonHelpMsg = "Usage:\n\tqzcallhome qzsysmon query <command>\n";

// Upper and lower case spellings are both listed as tokens, and defineCommands also maps each
// pair. A new task name therefore needs its two tokens here and a mapping there.
const char* const TASK_TOKENS = "DAILY | WEEKLY | daily | weekly";
const char* const STATUS_TOKENS = "DAILY | WEEKLY | SENDFILE | SENDTKRDATA | daily | weekly | sendfile | sendtkrdata";

extern "C" {
// Declared ahead because cmdTable points to these functions, while their bodies further down need
// the sub-tables that follow it.
int groupCmd(const char*, char*, int);
int capabilityCmd(const char*, char*, int);
int infoCmd(const char*, char*, int);
int proxyCmd(const char*, char*, int);
int scheduleCmd(const char*, char*, int);
int runCmd(const char*, char*, int);
int statusCmd(const char*, char*, int);
int testCmd(const char*, char*, int);
int qzsysmonCmd(const char*, char*, int);
}

// Each row holds a name, a second spelling and the handler. executeCommand gets no row count, so
// the row of nulls must stay last in this table and in the sub-tables. The words "group list" go
// from here to groupCmd, then through groupCmdTable to groupList.
const CmdTableEntry cmdTable[] = {
    {"--help", "?", helpCmd, nullptr},          {"group", "grp", groupCmd, nullptr},
    {"capability", "cap", capabilityCmd, nullptr}, {"info", "info", infoCmd, nullptr},
    {"proxy", "proxy", proxyCmd, nullptr},       {"schedule", "sch", scheduleCmd, nullptr},
    {"run", "run", runCmd, nullptr},             {"status", "stat", statusCmd, nullptr},
    {"test", "test", testCmd, nullptr},          {"qzsysmon", "qzsysmon", qzsysmonCmd, nullptr},
    {nullptr, nullptr, nullptr, nullptr}};
const CmdTableEntry groupCmdTable[] = {{"--help", "-h", usage, nullptr},
                                       {"list", "ls", groupList, nullptr},
                                       {"add", "add", groupAdd, nullptr},
                                       {"delete", "del", groupDel, nullptr},
                                       {"auto", "auto", groupAuto, nullptr},
                                       {nullptr, nullptr, nullptr, nullptr}};
const CmdTableEntry capabilityCmdTable[] = {{"--help", "-h", usage, nullptr},
                                            {"list", "ls", capabilityList, nullptr},
                                            {"enable", "enabale", capabilityEnable, nullptr},
                                            {"disable", "disabale", capabilityDisable, nullptr},
                                            {nullptr, nullptr, nullptr, nullptr}};
const CmdTableEntry infoCmdTable[] = {{"--help", "-h", usage, nullptr},
                                      {"list", "ls", infoList, nullptr},
                                      {"change", "change", infoChange, nullptr},
                                      {nullptr, nullptr, nullptr, nullptr}};
const CmdTableEntry proxyCmdTable[] = {{"--help", "-h", usage, nullptr},
                                       {"enable", "enable", proxyEnable, nullptr},
                                       {"disable", "disable", proxyDisable, nullptr},
                                       {"list", "ls", proxyList, nullptr},
                                       {"change", "ch", proxyChange, nullptr},
                                       {nullptr, nullptr, nullptr, nullptr}};
const CmdTableEntry scheduleCmdTable[] = {{"--help", "-h", usage, nullptr},
                                          {"list", "ls", scheduleList, nullptr},
                                          {"add", "add", scheduleAdd, nullptr},
                                          {"delete", "del", scheduleDelete, nullptr},
                                          {nullptr, nullptr, nullptr, nullptr}};
const CmdTableEntry runCmdTable[] = {{"--help", "-h", usage, nullptr},
                                     {"gathersend", "gs", runGatherSend, nullptr},
                                     {"sendfile", "sf", runSendFile, nullptr},
                                     {nullptr, nullptr, nullptr, nullptr}};
const CmdTableEntry statusCmdTable[] = {{"--help", "-h", usage, nullptr},
                                        {"list", "list", statusList, nullptr},
                                        {"delete", "del", statusDelete, nullptr},
                                        {nullptr, nullptr, nullptr, nullptr}};
const CmdTableEntry testCmdTable[] = {{"--help", "?", usage, nullptr},
                                      {"connection", "connection", testConnection, nullptr},
                                      {nullptr, nullptr, nullptr, nullptr}};
const CmdTableEntry qzsysmonCmdTable[] = {{"--help", "-h", usage, nullptr},
                                          {"query", "query", qzsysmonQuery, nullptr},
                                          {nullptr, nullptr, nullptr, nullptr}};

// The text must be stored before the table is walked, because a "--help" row calls usage, which
// has no parameter for the text and reads helpMsg.
int subTable(const char* text, const char* prompt, char* rest, const CmdTableEntry* table, int interactive) {
    helpMsg = text;
    return executeCommand(prompt, rest, table, interactive);
}

extern "C" {
// These wrappers tie a subject to its usage text and its sub-table, which the fixed handler
// signature gives no way to pass in.
int groupCmd(const char* p, char* r, int i) { return subTable(groupHelpMsg, p, r, groupCmdTable, i); }
int capabilityCmd(const char* p, char* r, int i) { return subTable(capabilityHelpMsg, p, r, capabilityCmdTable, i); }
int infoCmd(const char* p, char* r, int i) { return subTable(infoHelpMsg, p, r, infoCmdTable, i); }
int proxyCmd(const char* p, char* r, int i) { return subTable(proxyHelpMsg, p, r, proxyCmdTable, i); }
int scheduleCmd(const char* p, char* r, int i) { return subTable(scheduleHelpMsg, p, r, scheduleCmdTable, i); }
int runCmd(const char* p, char* r, int i) { return subTable(runHelpMsg, p, r, runCmdTable, i); }
int testCmd(const char* p, char* r, int i) { return subTable(testHelpMsg, p, r, testCmdTable, i); }
int qzsysmonCmd(const char* p, char* r, int i) { return subTable(qzsysmonHelpMsg, p, r, qzsysmonCmdTable, i); }
// Unlike the other subjects, status needs a call-home node. The test is skipped for a help request
// or a missing verb, so those still get through to the sub-table on a node outside any group.
int statusCmd(const char* p, char* r, int i) {
    VqCallhome* ch = chServiceP;
    if (ch->getCallhomeNode().empty() && !ch->helpRequest() && !ch->getVerb().empty()) {
        ch->response() = "This node is not a member of a callhome group. Cannot execute this command.";
        ch->pushMessage("Execute this command on a node which is a member of a callhome group.");
        VqErrorService::pushNewMsg("statusCmd: Execution not possible on a non callhome group member.");
        ch->terminateProgram(1);
    }
    return subTable(statusHelpMsg, p, r, statusCmdTable, i);
}
}  // extern "C"

}  // namespace

extern "C" int helpCmd(const char*, char*, int) {
    fputs(CATMSG(66, 71), stderr);
    return 1;
}

// Shared by the "--help" rows of all sub-tables. What it prints depends on the last subTable call,
// and it returns 1 just as helpCmd does.
extern "C" int usage(const char*, char*, int) {
    // No catalog is opened: the text is the current sub-table's usage.
    fputs(CatGets(66, 0, helpMsg.c_str()), stderr);
    return 1;
}

// Runs one line, with an empty prompt and the interactive flag off. The line is passed on as a
// writable char pointer, so callers hand over their own buffer and not a string constant.
int chDispatch(char* line) { return executeCommand("", line, cmdTable, 0); }

// Needs a live program object, since the output form and the words for the machine-readable lines
// come from it. The flush sends the rows out at once, so that they are not held back behind
// messages written to stderr.
void chShowTable(const std::vector<std::vector<std::string>>& rows) {
    VqCallhome* ch = chServiceP;
    if (ch->getMachineReadableOutput()) {
        machineReadableOutput(ch->getProgramName(), ch->getSubject(), ch->getVerb(), rows);
    } else {
        formatedOutput(rows, '-');
    }
    std::cout.flush();
}

// The two pointers start as null and the object registers itself in chServiceP first. The public
// constructor delegates to this one, so whatever is set here is ready before the command line is
// parsed.
VqCallhome::VqCallhome(int argc, char** argv, WithoutStartUp)
    : VqCli(argc, argv, CH_HELPER_SCRIPT, " execqzcallhome_2 ", " "),
      ccrService(nullptr),
      settingsTable(nullptr) {
    VQ_TRACE_FUNC();
    chServiceP = this;
    // The same level as the definitions in defineCommands use; once a command is chosen,
    // parseCmdLine takes minReleaseLevel from that command.
    setMinReleaseLevel(1600);
    // This object owns both allocations and frees them in the destructor.
    ccrService = new VqCcrService(ccrFile, "/var/zelt/tmp");
    settingsTable = new VqCallhomeExecute();
    VqErrorService::pushNewMsg(CALLHOME_VERSION);
    VqErrorService::pushNewMsg(CALLHOME_DATE);
}

// Parsing comes first so that "--version" can answer "Version:4.2.3-7.000" and end with 0 without
// the helper script, CCR or the monitoring service. The call-home nodes are updated last, after
// checkEnvironment has made sure that the configuration is in CCR.
VqCallhome::VqCallhome(int argc, char** argv) : VqCallhome(argc, argv, WithoutStartUp{}) {
    parseCmdLine(argc, argv);
    if (subject == "--version") {
        userResponse = "Version:" + CALLHOME_VERSION;
        terminateProgram(0);
    }
    groupName.clear();
    checkEnvironment();
    updateCallhomeNodes();
}

// The local configuration copy is removed while ccrService and the settings table still exist.
VqCallhome::~VqCallhome() {
    VQ_TRACE_FUNC();
    removeLocalConfigCopy();
    delete ccrService;
    ccrService = nullptr;
    delete settingsTable;
    settingsTable = nullptr;
    // If a second object was created later, chServiceP already points to that one and must survive
    // the end of this one.
    if (chServiceP == this) chServiceP = nullptr;
}

// Any failure of stat counts as a missing script, and only its presence is tested, not whether it
// can be run. The response is "silent" because the message has already gone to stderr.
void VqCallhome::checkForHelperScripts() {
    VQ_TRACE_FUNC();
    struct stat st;
    if (stat(CH_HELPER_SCRIPT.c_str(), &st) == 0) return;
    fputs(CATMSG(66, 96), stderr);
    userResponse = "silent";
    terminateProgram(1);
}

// This check leaves through exit and not through terminateProgram, so it has to write the trace
// and flush stderr itself. exit does not destroy local objects, so a VqCallhome held in a local
// variable gets no destructor call on this path.
void VqCallhome::checkIfCCrIsEnabled() {
    VQ_TRACE_FUNC();
    if (isCCrEnabled()) return;
    VqErrorService::pushNewMsg("CCR is not enabled. Terminate.");
    fputs(CATMSG(66, 93), stderr);
    VqErrorService::pushNewMsg("Terminate from VqCallhome::checkIfCCrIsEnabled");
    VqErrorService::writeTrace();
    fflush(stderr);
    exit(1);
}

// The command's error output is merged into its normal output, so that the failure text lands in
// lines and can be shown to the user. The program then ends with the command's own non-zero
// status.
void VqCallhome::ensureConfigInCCR() {
    VQ_TRACE_FUNC();
    std::vector<std::string> lines;
    int rc = executeCMD(CH_QZSYSMONC + " callhome ensureConfigInCCR 2>&1", &lines);
    if (rc == 0) return;
    std::string text = toString(lines, "");
    // The match depends on the exact wording of qzsysmonc. With any other wording the raw text is
    // shown in place of the restart advice.
    if (text.find("The monitoring service is down and does not respond") != std::string::npos) {
        userResponse =
            "Call Home requires the monitoring service to run, however it is down and does not respond.\nPlease "
            "restart the monitoring service using: qzsysmoncontrol restart";
    } else {
        userResponse = text;
    }
    terminateProgram(rc);
}

// The order matters: CCR must be known to be enabled before the configuration is looked for in it.
// Each check ends the program itself on failure, so a return means that all three passed, and the
// result is always 0.
int VqCallhome::checkEnvironment() {
    VQ_TRACE_FUNC();
    checkForHelperScripts();
    checkIfCCrIsEnabled();
    ensureConfigInCCR();
    return 0;
}

// Takes "--outdated" and "--current" out of the words, as no command definition declares them and
// validate runs on what is left. "--verbose" stays in because "status list" declares it. If both
// of the first two are given, the later one wins.
void VqCallhome::parseCmdLineBits(std::vector<std::string>& words) {
    for (size_t i = 0; i < words.size();) {
        if (words[i] == "--outdated") {
            // Clears bit 0 and leaves the rest: flags of 3 (current and verbose) become 2. The
            // index is not advanced after an erase, because the next word has moved into this
            // position.
            listFlags &= ~uint64_t(1);
            words.erase(words.begin() + long(i));
        } else if (words[i] == "--current") {
            listFlags |= 1;
            words.erase(words.begin() + long(i));
        } else {
            if (words[i] == "--verbose") listFlags |= 2;
            ++i;
        }
    }
}

// Rebuilds the whole list on each call. One VqCmd object is filled, copied into cmds and reset for
// the next command. A subject and verb without an entry here are refused by parseCmdLine, even if
// a dispatch table has a row for them.
void VqCallhome::defineCommands() {
    VQ_TRACE_FUNC();
    cmds.clear();
    const nodeLevel_t level = 1600;
    VqCmd def(this, "group", "list | ls", "", nullptr, nullptr, level);
    // push_back stores a copy, so def can be reset afterwards without touching the stored command.
    // The handling decides about forwarding: runMain considers only REMOTE commands for the
    // call-home node.
    auto finish = [&](VqCmd::remoteNodes handling) {
        def.setRemoteNodeHandling(handling);
        cmds.push_back(def);
    };
    // The arguments give the word, the kind of value it takes (NO for a plain switch) and whether
    // it must be present; TOKEN options also list their permitted values.
    def("--long", VqCmd::NO, false, "", nullptr, level);
    finish(VqCmd::NOT_ALLOWED);

    def.reset("group", "add", "", nullptr, nullptr, level);
    def("GroupName", VqCmd::ANY, true, "", nullptr, level);
    def("server", VqCmd::NODE, true, "", nullptr, level);
    def("--node", VqCmd::NODE, false, "", nullptr, level);
    finish(VqCmd::NOT_ALLOWED);

    def.reset("group", "delete | del", "", nullptr, nullptr, level);
    def("GroupName", VqCmd::ANY, true, "", nullptr, level);
    def.addMapping("--help", "-h");
    finish(VqCmd::NOT_ALLOWED);

    def.reset("group", "auto", "", nullptr, nullptr, level);
    def("--server", VqCmd::NODE, false, "", nullptr, level);
    def("--force", VqCmd::NO, false, "", nullptr, level);
    def("--enable", VqCmd::NO, false, "", nullptr, level);
    def("--disable", VqCmd::NO, false, "", nullptr, level);
    def.addMapping("--help", "-h");
    finish(VqCmd::NOT_ALLOWED);

    // Verbs that take no options of their own can share one definition, as list and disable do
    // here and again under proxy.
    def.reset("capability", "list | ls | disable", "", nullptr, nullptr, level);
    finish(VqCmd::NOT_ALLOWED);
    def.reset("capability", "enable", "", nullptr, nullptr, level);
    finish(VqCmd::NOT_ALLOWED);
    def.reset("schedule", "list | ls", "", nullptr, nullptr, level);
    finish(VqCmd::NOT_ALLOWED);

    // Only the first bar separates subject from verbs. "schedule|delete | del" is cut at position
    // 8 into "schedule" and "delete | del", where the second bar remains as the divider between
    // verb spellings.
    for (const char* s : {"schedule|add", "schedule|delete | del", "run|GatherSend"}) {
        std::string sv = s;
        size_t bar = sv.find('|');
        def.reset(sv.substr(0, bar), sv.substr(bar + 1), "", nullptr, nullptr, level);
        def("--task", VqCmd::TOKEN, true, TASK_TOKENS, nullptr, level);
        def.addMapping("--task", "-F");
        def.addMapping("DAILY", "daily");
        def.addMapping("WEEKLY", "weekly");
        finish(VqCmd::NOT_ALLOWED);
    }

    def.reset("run", "SendFile", "", nullptr, nullptr, level);
    def("--file", VqCmd::ANY, true, "", nullptr, level);
    def("--desc", VqCmd::ANY, false, "", nullptr, level);
    def("--tkr", VqCmd::TICKET_NUMBER, false, "", nullptr, level);
    // The short form -F belongs to --file here but to --task in the three commands above, so its
    // meaning depends on the verb.
    def.addMapping("--file", "-F");
    finish(VqCmd::NOT_ALLOWED);

    def.reset("status", "list | ls", "", nullptr, nullptr, level);
    def("--task", VqCmd::TOKEN, false, STATUS_TOKENS, nullptr, level);
    def("--numbers", VqCmd::INT, false, "", nullptr, level);
    def("--verbose", VqCmd::NO, false, "", nullptr, level);
    def.addMapping("--numbers", "-n");
    def.addMapping("--verbose", "-v");
    // toUpper changes the copy in place, so the loop registers pairs such as "DAILY" with "daily"
    // for the four status tasks.
    for (const char* t : {"daily", "weekly", "sendfile", "sendtkrdata"}) {
        std::string upper = t;
        toUpper(upper);
        def.addMapping(upper, t);
    }
    finish(VqCmd::REMOTE);

    def.reset("status", "delete | del", "", nullptr, nullptr, level);
    def("--task", VqCmd::TOKEN, false, STATUS_TOKENS, nullptr, level);
    // Both spellings are declared as options, and the mappings below tie each mixed-case form to
    // its lower-case one.
    for (const char* o : {"--startTime", "--startTimeBefore", "--starttime", "--starttimebefore"})
        def(o, VqCmd::ANY, false, "", nullptr, level);
    def("--all", VqCmd::NO, false, "", nullptr, level);
    def.addMapping("--starttime", "--startTime");
    def.addMapping("--starttimebefore", "--startTimeBefore");
    for (const char* t : {"daily", "weekly", "sendfile", "sendtkrdata"}) {
        std::string upper = t;
        toUpper(upper);
        def.addMapping(upper, t);
    }
    finish(VqCmd::REMOTE);

    def.reset("info", "list | ls", "", nullptr, nullptr, level);
    finish(VqCmd::NOT_ALLOWED);
    // No option is mandatory, so a bare "info change" is accepted, as its usage text shows. The
    // same holds for "proxy change".
    def.reset("info", "change", "", nullptr, nullptr, level);
    def("--email", VqCmd::EMAIL, false, "", nullptr, level);
    def("--country-code", VqCmd::COUNTRY_CODE, false, "", nullptr, level);
    def("--customer-name", VqCmd::ANY, false, "", nullptr, level);
    def("--customer-id", VqCmd::ANY, false, "", nullptr, level);
    finish(VqCmd::NOT_ALLOWED);

    def.reset("proxy", "list | ls | disable", "", nullptr, nullptr, level);
    finish(VqCmd::NOT_ALLOWED);
    def.reset("proxy", "enable", "", nullptr, nullptr, level);
    def("--with-proxy-auth", VqCmd::NO, false, "", nullptr, level);
    finish(VqCmd::NOT_ALLOWED);
    def.reset("proxy", "change", "", nullptr, nullptr, level);
    def("--proxy-location", VqCmd::ANY, false, "", nullptr, level);
    def("--proxy-port", VqCmd::INT, false, "", nullptr, level);
    def("--proxy-username", VqCmd::ANY, false, "", nullptr, level);
    def("--proxy-password", VqCmd::ANY, false, "", nullptr, level);
    finish(VqCmd::NOT_ALLOWED);

    def.reset("test", "connection", "", nullptr, nullptr, level);
    finish(VqCmd::REMOTE);
    def.reset("qzsysmon", "query", "", nullptr, nullptr, level);
    def("command", VqCmd::ANY, true, "", nullptr, level);
    finish(VqCmd::NOT_ALLOWED);
}

// Returns only on success, with 0; bad arguments and unsupported commands end the program. Without
// a verb it stops early and selects no command.
int VqCallhome::parseCmdLine(int argc, char** argv) {
    VQ_TRACE_FUNC();
    int bad = VqCli::parseCmdLine(argc, argv);
    if (bad != 0) {
        VqErrorService::pushNewMsg("VqCallhome::parseCmdLine: bad args found: " + std::to_string(bad));
        terminateProgram(1);
    }
    // Saved before help handling, parseCmdLineBits and validate can alter the options, because
    // runMain needs them as typed when it forwards the command.
    savedCmdOptions = cmdOptions;
    // Dropping the verb skips the definition look-up and leaves only the subject to dispatch:
    // "group list --help" becomes the line "group " in runMain.
    if (helpRequest()) {
        verb.clear();
        cmdOptions.clear();
    }
    if (verb.empty()) return 0;
    parseCmdLineBits(cmdOptions);
    defineCommands();
    // Holds the verb as typed, so the comparison in VqCmd has to find "ls" within a definition's
    // "list | ls".
    VqCmd wanted(this, subject, verb, "", nullptr, nullptr, 0);
    auto it = cmds.begin();
    for (; it != cmds.end(); ++it)
        if (*it == wanted) break;
    if (it == cmds.end()) {
        pushMessage("\"" + programName + " " + subject + " [options]\" does not support the specified options.");
        terminateProgram(1);
    }
    // The chosen definition is expected at the front afterwards. currentCmd points into cmds, so
    // the list must not be rebuilt or extended while that pointer is in use.
    cleanupCmds(it);
    currentCmd = &cmds[0];
    shellCmd = currentCmd->getCmd();
    currentCmd->validate(shellCmd, verb, cmdOptions);
    // Built after validate, so that the list reflects the options as they stand once validation is
    // done.
    cmdLineArgs.clear();
    cmdLineArgs.push_back(subject);
    cmdLineArgs.push_back(verb);
    cmdLineArgs.insert(cmdLineArgs.end(), cmdOptions.begin(), cmdOptions.end());
    minReleaseLevel = currentCmd->getNodeLevel();
    return 0;
}

// An empty node name skips the look-up and ends the program in the same way as an unknown one, so
// a returned name is never empty.
std::string VqCallhome::resolvedCallhomeNode() {
    VQ_TRACE_FUNC();
    std::string name = callhomeNode.empty() ? std::string() : VqClusterInfo::toAdminLongName(callhomeNode);
    if (name.empty()) {
        VqErrorService::pushNewMsg("VqCallhome: the call home node '" + callhomeNode + "' is no cluster member");
        userResponse = CH_NO_GROUP_NODE;
        terminateProgram(1);
    }
    return name;
}

// Compares admin long names on both sides. Without a valid call-home node it does not return false
// but ends the program.
bool VqCallhome::localIsCallhomeNode() { return resolvedCallhomeNode() == getLocalNodeName(); }

// Runs the parsed command here or on the call-home node. The status is both returned and kept in
// execCmdRc.
int VqCallhome::runMain() {
    VQ_TRACE_FUNC();
    // Only the forwarding rule decides where a command runs.
    setRemoteExecution(false);
    std::string target;
    // The node is resolved only after the other tests, since resolving ends the program for an
    // unknown node; commands that are not REMOTE still run with such a configuration. currentCmd
    // is tested before it is used. If the target is this node, forwarding stays off, so a command
    // that has reached its target is not sent on again.
    if (!callhomeNode.empty() && !verb.empty() && currentCmd &&
        currentCmd->getRemoteNodeHandling() == VqCmd::REMOTE && getThisGroupMasterVersion() >= CH_SYSMON_RELEASE) {
        target = resolvedCallhomeNode();
        if (target != getLocalNodeName()) setRemoteExecution(true);
    }
    int rc;
    if (doRemoteExecution()) {
        // Parsing removed words such as "--current", and the remote program has to parse them
        // itself, so the typed options are put back before the command line is encoded.
        cmdOptions = savedCmdOptions;
        // The node name becomes part of a shell command line and is therefore quoted.
        std::string cmd = REMOTE_ONE1 + shellQuote(target) + remoteVerb + getEncodedCmdLine() + remoteSuffix;
        VqErrorService::pushNewMsg("VqCallhome::main remote cmd: " + cmd);
        rc = executeCMD(cmd, nullptr);
        // There is no local response to add to what the remote command reports.
        userResponse = "silent";
    } else {
        // Points into programName, so it is valid only as long as that string is not changed.
        progname = programName.c_str();
        // Only subject and verb are dispatched; handlers read the options from the program object.
        // For "schedule add --task DAILY" the line is "schedule add", which leads through
        // scheduleCmd to scheduleAdd.
        std::string line = subject + " " + verb;
        VqErrorService::pushNewMsg("VqCallhome::main local cmd: " + line);
        // Dispatch needs a writable C string. Copying the characters leaves out the end mark, so
        // it is added: "status list" has 11 characters and takes 12 bytes.
        std::vector<char> buffer(line.begin(), line.end());
        buffer.push_back('\0');
        rc = chDispatch(buffer.data());
    }
    execCmdRc = rc;
    return rc;
}
