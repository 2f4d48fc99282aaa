// The command tree of the SMB program: the definitions it matches the
// command line against, the helper-script command lines, the usage texts,
// and the handlers it carries out itself (the "net conf" registry settings
// and the test of Samba's net command).
#include <sys/stat.h>

#include <vector>

#include "admin/vqsmb/vqsmb.h"
#include "admin/vqutils/vqerrorservice.h"
#include "admin/vqutils/vqtext.h"
#include "classes/basic/catmsg.h"

namespace {

const std::string BIN = "/usr/qrv/zelt/bin/";
const std::string LSEXPORT = BIN + "qzzexsmblsexport";
const std::string ADDEXPORT = BIN + "qzzexsmbcrexport";
const std::string CHANGEEXPORT = BIN + "qzzexsmbchexport";
const std::string REMOVEEXPORT = BIN + "qzzexsmbdelexport";
const std::string CMDEXPORTACL = BIN + "qzzexsmbexportacl";
const std::string CHANGECONFIG = BIN + "qzzexsmbchconfig";
const std::string LISTCONFIG = BIN + "qzzexsmblsconfig";
const std::string NET = BIN + "net";
// The characters an export name must not contain.
const std::string EXCLUDED_NAME_CHARS = "%<>*?|\\+=;,\"";
const size_t USAGE_MAX = 8191;

// A set-66 usage text with the program name for every "%s".
std::string usageText(const char* text) {
    std::string result = text;
    replaceAllSubstrg(result, "%s", "qzsmb");
    if (result.size() > USAGE_MAX) result.resize(USAGE_MAX);
    return result;
}

// S, a blank, S again, " qzsmb ", the subject, a blank and the verb.
std::string helperLine(const std::string& script, const std::string& subject, const std::string& verb) {
    return script + " " + script + " qzsmb " + subject + " " + verb;
}

// Alternatives separated by "|"; a pattern beginning with " | " admits the
// empty verb, the empty pattern only the empty verb.
bool verbMatches(const std::string& pattern, const std::string& verb) {
    std::vector<std::string> alternatives;
    size_t begin = 0;
    for (;;) {
        size_t bar = pattern.find('|', begin);
        std::string piece = pattern.substr(begin, bar == std::string::npos ? std::string::npos : bar - begin);
        trim(piece, " ");
        if (piece == verb) return true;
        // Tested after the comparison, so the piece behind the last bar still counts.
        if (bar == std::string::npos) return false;
        begin = bar + 1;
    }
}

// Runs each command, echoing its output; the first that fails is named in
// the response.
int runNetConf(const std::vector<std::string>& cmds) {
    std::string failed;
    for (const std::string& cmd : cmds)
        if (smbServiceP->executeCMD(cmd, nullptr) != 0 && failed.empty()) failed = cmd;
    if (failed.empty()) return 1;
    smbServiceP->setUserResponse("The net conf command failed: " + failed);
    return -1;
}

int invalidNetConf() {
    VqErrorService::pushNewMsg("netConfGetDel: " + smbServiceP->getVerb() + "invalid number of options.");
    smbServiceP->setUserResponse("invalid net conf command");
    return -1;
}

}  // namespace

std::string qzsmbHelp() { return usageText(CATMSG(66, 13)); }
std::string configHelp() { return usageText(CATMSG(66, 22)); }
std::string exportHelp() { return usageText(CATMSG(66, 24)); }
std::string exportaclHelp() { return usageText(CATMSG(66, 26)); }

int testSmbNet(const std::string&, const std::string&) {
    struct stat st;
    // A missing binary is told apart from one that does not work, so the two cases get different
    // responses.
    if (stat(NET.c_str(), &st) != 0) {
        smbServiceP->setUserResponse("Not a zex node or smb not enabled.");
        return -1;
    }
    std::vector<std::string> lines;
    // The command is started without arguments, and a result of 255 is taken as the sign that it
    // works; 0 or another code is reported as stopped or broken.
    if (smbServiceP->executeCMD(NET + " 2>/dev/null", &lines) == 255) {
        smbServiceP->setUserResponse("The net command is available on node: " + smbServiceP->getLocalNodeName());
        return 0;
    }
    smbServiceP->setUserResponse("Smb stopped or broken.");
    return -1;
}

// Takes one leading word followed by pairs and builds one command for each pair. The words s, a,
// 1, b, 2 give "conf setparm s a 1" and "conf setparm s b 2".
int netConfSet(const std::string&, const std::string&) {
    const std::vector<std::string>& words = smbServiceP->getCmdOptionVector();
    const size_t n = words.size();
    // A leading word plus pairs makes an odd count of at least 3; an even count would leave the
    // last pair incomplete.
    if (n <= 2 || n % 2 == 0) return invalidNetConf();
    const std::string base = NET + " conf " + smbServiceP->getVerb() + " " + words[0];
    std::vector<std::string> cmds;
    for (size_t i = 1; i + 1 < n; i += 2) cmds.push_back(base + " " + words[i] + " " + words[i + 1]);
    return runNetConf(cmds);
}

// Unlike in netConfSet, each word after the first makes a command of its own: s, a, b gives two.
int netConfGetDel(const std::string&, const std::string&) {
    const std::vector<std::string>& words = smbServiceP->getCmdOptionVector();
    if (words.size() < 2) return invalidNetConf();
    const std::string base = NET + " conf " + smbServiceP->getVerb() + " " + words[0];
    std::vector<std::string> cmds;
    for (size_t i = 1; i < words.size(); ++i) cmds.push_back(base + " " + words[i]);
    return runNetConf(cmds);
}

// Second stage of parsing: VqCli::parseCmdLine must have filled subject, verb and cmdOptions
// before, and the arguments given here are not used. It comes back only when a definition with a
// non-empty verb matched; otherwise it prints a text and ends the program.
int VqSmb::parseCmdLine(int, char* const*) {
    if (subject == "--help") {
        userResponse = qzsmbHelp();
        terminateProgram(1);
    }
    if (subject == "--version") {
        userResponse = "Version: " + QZSMB_VERSION;
        terminateProgram(0);
    }
    // On the older build the base parser sets the subject to "-h" when the command line is empty;
    // help words typed as the subject arrive as "--help".
    if (subject.empty() || subject == "-h") {
        userResponse = qzsmbHelp();
        terminateProgram(1);
    }
    // Help for a subject is handled as an empty verb, which selects that subject's usage text
    // below. smbNet and netconf have no definition for an empty verb, so they get the usage of the
    // whole program.
    if (verb == "--help") verb.clear();
    remoteCmd = subject + " " + verb + " " + toString(cmdOptions, " ");
    VqErrorService::pushNewMsg("VqSmb::parseCmdLine: remoteCmd:" + remoteCmd);

    std::vector<VqCmd> defs;
    VqCmd def(this, "export", "", "", exportHelp, nullptr, 0);
    // def is refilled for the next definition, so the vector has to receive its copy before that
    // call.
    defs.push_back(def);
    def("export", "list", helperLine(LSEXPORT, subject, verb), exportHelp, 0).disableValidation();
    defs.push_back(def);
    def("export", "add | change | remove", "", exportHelp, 0);
    def.addVerbToCmdMapping("add", helperLine(ADDEXPORT, subject, verb));
    def.addVerbToCmdMapping("change", helperLine(CHANGEEXPORT, subject, verb));
    def.addVerbToCmdMapping("remove", helperLine(REMOVEEXPORT, subject, verb));
    def(EXCLUDED_NAME_CHARS, VqCmd::EXCLUSIV_CHAR, true, "", nullptr, 0);
    def("path", VqCmd::ANY, false, "", nullptr, 0);
    def("--key-info", VqCmd::ANY, false, "", nullptr, 0);
    def("--option", VqCmd::ANY, false, "", nullptr, 0);
    def("--remove", VqCmd::ANY, false, "", nullptr, 0);
    def("--force", VqCmd::NO, false, "", nullptr, 0);
    defs.push_back(def);
    def("config", "", "", configHelp, 0);
    defs.push_back(def);
    // An empty verb fits this pattern too, but the definition before it is found first.
    def("config", " | change | list", "", configHelp, 0).disableValidation();
    def.addVerbToCmdMapping("change", helperLine(CHANGECONFIG, subject, verb));
    def.addVerbToCmdMapping("list", helperLine(LISTCONFIG, subject, verb));
    defs.push_back(def);
    def("exportacl", "", "", exportaclHelp, 0);
    defs.push_back(def);
    def("exportacl", " | getid | list | add | change | remove | replace | delete", helperLine(CMDEXPORTACL, subject, verb),
        exportaclHelp, 0)
        .disableValidation();
    defs.push_back(def);
    def("smbNet", "test", testSmbNet, nullptr);
    def.setRemoteNodeHandling(VqCmd::IGNORED);
    defs.push_back(def);
    def("netconf", "setparm", netConfSet, nullptr);
    def.disableValidation();
    defs.push_back(def);
    def("netconf", "getparm | delparm", netConfGetDel, nullptr);
    def.disableValidation();
    defs.push_back(def);

    // Points into defs, so nothing may be added to the vector from here on.
    const VqCmd* match = nullptr;
    for (const VqCmd& d : defs)
        if (d.getSubject() == subject && verbMatches(d.getVerb(), verb)) {
            match = &d;
            break;
        }
    if (!match) {
        VqErrorService::pushDebugMsg("VqSmb::parseCmdLine: not resolved: subject: " + subject + " verb: " + verb);
        userResponse = qzsmbHelp();
        terminateProgram(1);
    }
    // Handled before validate, so a request for usage does not depend on the options given with
    // it.
    if (verb.empty()) {
        userResponse = match->getUsage();
        terminateProgram(1);
    }
    VqErrorService::pushDebugMsg("VqSmb::parseCmdLine: resolved: subject: " + subject + " verb: " + verb);
    shellCmd = match->getCmd();
    match->validate(shellCmd, verb, cmdOptions);
    return 0;
}
