// Where a command runs and how it is run: node definitions from -N and -a,
// the command definition's remote-node handling, release-level queries,
// encoding and quoting of command lines, and the run with its dry-run stop.
#include <cstdlib>
#include <iostream>

#include "admin/vqutils/vqcli.h"
#include "admin/vqutils/vqclusterinfo.h"
#include "admin/vqutils/vqerrorservice.h"
#include "admin/vqutils/vqexecute.h"
#include "admin/vqutils/vqtext.h"

namespace {

// Tab, newline, blank and the 32 ASCII punctuation characters.
const std::string& fullEncodeSet() {
    static const std::string set = [] {
        std::string s = "\t\n ";
        for (int c = 33; c < 127; ++c)
            if (!isalnum(c)) s += char(c);
        return s;
    }();
    return set;
}

}  // namespace

void VqCli::resolveNodeDefinition(const char* definition) {
    VQ_TRACE_FUNC();
    nodeDefinition = definition ? definition : "";
    std::set<std::string>& parts = VqClusterInfo::getNodeDefinition();
    std::set<std::string>& good = VqClusterInfo::getGoodNodes();
    std::set<std::string>& bad = VqClusterInfo::getBadNodesDefinition();
    parts.clear();
    good.clear();
    bad.clear();
    VqClusterInfo::saveNodeDefinition(&nodeDefinition, &parts);
    VqClusterInfo::extractNodes(&parts, &good, &bad);
    processBadNodes(&bad);
}

unsigned VqCli::processBadNodes(const std::set<std::string>* bad) {
    VQ_TRACE_FUNC();
    if (!bad) return 0;
    for (const std::string& b : *bad) pushMessage(b + " is not a valid node definition");
    return unsigned(bad->size());
}

void VqCli::checkResolvedNodes(const std::string& message) {
    VQ_TRACE_FUNC();
    if (!remoteExecution && !(parserBits & (BIT_ALL_NODES | BIT_NODE_LIST))) return;
    bool noneGood = VqClusterInfo::getGoodNodes().empty();
    bool anyBad = !VqClusterInfo::getBadNodesDefinition().empty();
    if (!noneGood && !anyBad) return;
    userResponse = anyBad ? "At least one non valid node was specified.\n" : "No valid cluster node(s) specified.";
    if (!message.empty()) pushMessage(message);
    terminateProgram(1);
}

bool VqCli::areNodesEqual(const std::string& a, const std::string& b) {
    VQ_TRACE_FUNC();
    std::string longA = VqClusterInfo::toAdminLongName(a);
    std::string longB = VqClusterInfo::toAdminLongName(b);
    if (longA.empty() || longB.empty()) {
        pushMessage("VqCli::areNodesEqual a null pointer was provided.");
        terminateProgram(1);
    }
    return longA == longB;
}

std::string VqCli::constructCmd(const std::string& cmd, const std::string& node) {
    VQ_TRACE_FUNC();
    const std::string local = getLocalNodeName();
    std::string target = node.empty() ? local : VqClusterInfo::toAdminLongName(node);
    if (!node.empty() && target.empty()) {
        pushMessage(node + " is not a valid node. Terminate!");
        terminateProgram(1);
    }
    if (local.empty()) {
        pushMessage("Cannot detect local node name. Terminate!");
        terminateProgram(1);
    }
    std::string result = target == local ? helperCmd + " " + cmd : REMOTE_ONE1 + node + remoteVerb + cmd + remoteSuffix;
    VqErrorService::pushNewMsg("VqCli::constructCmd cmd = " + result);
    return result;
}

std::string VqCli::getEncodedCmdLine() const {
    VQ_TRACE_FUNC();
    std::string line = "'\"", word;
    fullEncode(word, subject);
    line += word + " ";
    fullEncode(word, verb);
    line += word;
    for (const std::string& option : cmdOptions) {
        fullEncode(word, option);
        line += " " + word;
    }
    if (parserBits & (BIT_MACHINE_READABLE | BIT_DISPLAY_TABLE)) {
        fullEncode(word, "-Y");
        line += " " + word;
    }
    return line + "\"'";
}

const std::string& VqCli::getLocalNodeName() const {
    VQ_TRACE_FUNC();
    return VqClusterInfo::getLocalNodeName();
}

bool VqCli::getClusterMinReleaseLevel(nodeLevel_t* level, std::string* version) {
    VQ_TRACE_FUNC();
    const std::string* value = getValue(VqClusterInfo::getZeltCfg(), "minReleaseLevel");
    std::vector<std::string> parts;
    if (value) stringToVector(&parts, *value, " ");
    if (parts.size() == 2) {
        if (level) *level = nodeLevel_t(strtoul(parts[0].c_str(), nullptr, 10));
        if (version) *version = parts[1];
        VqErrorService::pushDebugMsg(" VqCli::getClusterMinReleaseLevel: " + parts[0] + " level = " + parts[1]);
        return false;
    }
    if (level) *level = 0;
    if (version) version->clear();
    return true;
}

nodeLevel_t VqCli::getClusterMinReleaseLevel() {
    VQ_TRACE_FUNC();
    nodeLevel_t level = 0;
    std::string version;
    getClusterMinReleaseLevel(&level, &version);
    return level;
}

std::string VqCli::getClusterMinReleaseVersion() {
    VQ_TRACE_FUNC();
    nodeLevel_t level = 0;
    std::string version;
    getClusterMinReleaseLevel(&level, &version);
    return version;
}

nodeLevel_t VqCli::getNodeReleaseLevel() {
    VQ_TRACE_FUNC();
    auto it = VqClusterInfo::toNodeIterator(VqClusterInfo::getLocalNodeName());
    return VqClusterInfo::isNode(it) ? it->getLevel() : 0;
}

std::string VqCli::getNodeReleaseVersion() {
    VQ_TRACE_FUNC();
    auto it = VqClusterInfo::toNodeIterator(VqClusterInfo::getLocalNodeName());
    return VqClusterInfo::isNode(it) ? it->getRelease() : std::string();
}

bool VqCli::ensureMinReleaseLevel(const std::string& node, nodeLevel_t level) const {
    VQ_TRACE_FUNC();
    if (level == 0) level = minReleaseLevel;
    auto it = VqClusterInfo::toNodeIterator(node);
    if (!VqClusterInfo::isNode(it)) {
        VqErrorService::pushNewMsg("ensureMinReleaseLevel: node " + node + " not found.");
        return false;
    }
    if (it->getLevel() >= level) return true;
    VqErrorService::pushNewMsg("ensureMinReleaseLevel: node " + node + " must have min release " +
                               std::to_string(level) + " it has: " + std::to_string(it->getLevel()));
    return false;
}

bool VqCli::isCCrEnabled() {
    VQ_TRACE_FUNC();
    const std::string* value = getValue(VqClusterInfo::getZeltCfg(), "ccrEnabled");
    return value && *value == "yes";
}

void VqCli::fullEncode(std::string& out, const std::string& text) const {
    VQ_TRACE_FUNC();
    vqpct::percentEncode(out, text, fullEncodeSet());
}

void VqCli::decode(std::string& out, const std::string& text) {
    VQ_TRACE_FUNC();
    vqpct::percentDecode(out, text);
}

void VqCli::decode(std::vector<std::string>& out, const std::vector<std::string>& in) {
    VQ_TRACE_FUNC();
    std::vector<std::string> result;
    for (const std::string& s : in) {
        std::string d;
        vqpct::percentDecode(d, s);
        result.push_back(d);
    }
    out.swap(result);
}

void VqCli::quoteOptions(std::vector<std::string>* out) {
    VQ_TRACE_FUNC();
    std::vector<std::string> quoted;
    for (const std::string& word : cmdOptions) quoted.push_back(shellQuote(word));
    if (out) {
        *out = quoted;
    } else {
        cmdOptions = quoted;
    }
}

std::string VqCli::getShellCmdOptions() const {
    VQ_TRACE_FUNC();
    std::string text = shellCmd + " " + toString(cmdOptions, " ");
    if (parserBits & (BIT_MACHINE_READABLE | BIT_DISPLAY_TABLE)) text += " -Y";
    return text;
}

int VqCli::executeCMD(const std::string& cmd, std::vector<std::string>* lines) {
    VQ_TRACE_FUNC();
    VqErrorService::pushNewMsg("VqCli::executeCMD: cmd = " + cmd);
    if ((parserBits & BIT_DRYRUN) && (parserBits & BIT_DRYRUN_HONOURED)) {
        VqErrorService::pushNewMsg("VqCli::executeCMD: terminate: dry run specified.");
        userResponse = cmd;
        terminateProgram(0);
    }
    execCmdRc = _executeCMD(cmd, lines);
    return execCmdRc;
}

void VqCmd::processRemoteNodeHandling() const {
    VQ_TRACE_FUNC();
    if (cli->doRemoteExecution()) {
        if (cli->getMinRemoteNodeLevel() < nodeLevel) cli->setMinRemoteNodeLevel(nodeLevel);
        const std::string& option = cli->getNodeOption();
        const std::string psv = cli->getProgramName() + " " + subject + " " + cli->getVerb();
        switch (remoteNodeHandling) {
        case NOT_ALLOWED:
            terminateWithMessage(psv + ": " + userResponseIncorrectOption + option + " " +
                                     "Remote execution by -a, -N is not allowed.",
                                 "", true);
        case PASS_THROUGH:
            cli->setRemoteExecution(false);
            cli->appendCmdOptions("-N");
            cli->appendCmdOptions(toString(VqClusterInfo::getGoodNodes(), ","));
            VqErrorService::pushDebugMsg("VqCmd::processRemoteNodeHandling: remote execution is changed to passthrough");
            break;
        case REMOTE:
            break;
        case IGNORED:
            cli->setRemoteExecution(false);
            break;
        case MANAGER_NODE:
        case COLLECTOR_NODE:
            terminateWithMessage(cli->getProgramName() + " " + subject + ": " + userResponseIncorrectOption + option,
                                 "", true);
        }
        return;
    }
    // Without -a and -N only the manager and collector handlings act; until
    // the manager and collector look-ups exist the command stays local.
}
