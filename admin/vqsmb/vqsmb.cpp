// VqSmb: construction, the environment check and the search for the SMB net
// node (this node, else the first member by name whose database answers
// "yes", else on old clusters the export-services list), and the two ways
// the matched command runs.
#include "admin/vqsmb/vqsmb.h"

#include <map>
#include <set>
#include <vector>

#include "admin/vqutils/vqclusterinfo.h"
#include "admin/vqutils/vqerrorservice.h"
#include "admin/vqutils/vqtext.h"

const std::string QZSMB_VERSION = "4.2.3-6.001";
const std::string QZSMB_DATE = "20171110";
const std::string QZSMB_CMD = "";

VqSmb* smbServiceP = nullptr;

namespace {

const char* const HAS_CTDB_CMD = "/usr/qrv/zelt/bin/qzremote exechasctdb 2>/dev/null";
const char* const ZEX_SERVICE_LIST_CMD = "/usr/qrv/zelt/bin/qzzex service list -a -Y";
const char* const NO_CTDB_RESPONSE = "[E] No healthy CTDB available; Check if SMB is running.";
// The last level at which the export-services list still names the SMB node.
const nodeLevel_t LAST_BACKWARD_LEVEL = 1699;

// The text has to be the whole answer with its newline; "yes" followed by more lines counts as no.
bool answersYes(const std::string& text) { return text == "yes\n"; }

}  // namespace

// Reads the field that ends just before the closing colon and newline. For "a:b:node1:\n" n is 11,
// the backward search for a colon starts at index 8 and finds the one at 3, and the five
// characters from index 4 give "node1".
std::string backwardSearchField(const std::string& line) {
    const size_t n = line.size();
    // Shorter lines have no room for a field, and n - 3 is unsigned, so it would wrap to a huge
    // index for n below 3.
    if (n < 4) return "";
    size_t p = line.rfind(':', n - 3);
    if (p == std::string::npos || p >= n - 3) return "";
    return line.substr(p + 1, n - 3 - p);
}

VqSmb::VqSmb(int argc, char** argv) : VqCli(argc, argv, QZSMB_CMD, " execqzsmb ", " ") {
    VqErrorService::pushNewMsg(QZSMB_VERSION);
    VqErrorService::pushNewMsg(QZSMB_DATE);
    // A backslash is allowed in this program's arguments.
    illegalChars = "*;";
    // Names the cluster definition does not know designate no node.
    VqClusterInfo::setControlState(VqClusterInfo::getControlState() & ~0x1);
}

VqSmb::~VqSmb() { remoteCmd.clear(); }

int VqSmb::checkEnvironment() {
    resolveNodeDefinition("all");
    // Set before the node search, because getSmbNetNode clears it again when this node itself
    // answers yes.
    remoteExecution = true;
    std::set<std::string> zexNodes, others;
    VqClusterInfo::filterNodes("X", &VqClusterInfo::getGoodNodes(), &zexNodes, &others);
    if (zexNodes.empty()) {
        VqErrorService::pushDebugMsg("VqSmb::checkEnvironment: no zex node available.");
        userResponse = "No zex node available. Please verify if zex is enabled.";
        terminateProgram(1);
    }
    const std::string& node = getSmbNetNode();
    VqErrorService::pushDebugMsg("VqSmb::checkEnvironment: smb net node: " + node);
    return 0;
}

// The first call searches and stores the name, later calls return the stored one. A caller that
// gets an answer has a name, since a failed search ends the program in here.
const std::string& VqSmb::getSmbNetNode() {
    VqErrorService::pushDebugMsg("VqSmb::getSmbNetNode: begin");
    if (smbNetNode) return *smbNetNode;
    VqErrorService::pushDebugMsg("VqSmb::getSmbNetNode: start search");
    std::vector<std::string> lines;
    executeCMD(HAS_CTDB_CMD, &lines);
    if (!lines.empty() && answersYes(lines.front())) {
        smbNetNode = getLocalNodeName();
        remoteExecution = false;
    } else {
        searchSmbNetNode();
    }
    // The fallback for old clusters can return without a node, so the result is tested once more.
    if (!smbNetNode) {
        VqErrorService::pushDebugMsg("VqSmb::getSmbNetNode: no node found.");
        userResponse = NO_CTDB_RESPONSE;
        terminateProgram(1);
    }
    VqErrorService::pushDebugMsg("VqSmb::getSmbNetNode: Done: found " + *smbNetNode);
    return *smbNetNode;
}

void VqSmb::searchSmbNetNode() {
    VqErrorService::pushDebugMsg("VqSmb::searchSmbNetNode: start");
    std::map<std::string, std::string> answers;
    executeCMDonAll("exechasctdb 2>/dev/null", "", &answers);
    // The map is walked in key order, so the same set of answers leads to the same node.
    for (const auto& entry : answers) {
        if (!answersYes(entry.second)) continue;
        std::string name = entry.first;
        // A key may carry a colon, as in "node2:", which has to go before the name is looked up.
        replaceAllSubstrg(name, ":", "");
        std::string longName = VqClusterInfo::toAdminLongName(name);
        if (longName.empty()) continue;
        smbNetNode = longName;
        VqErrorService::pushDebugMsg("VqSmb::searchSmbNetNode: found " + longName);
        return;
    }
    // Level 1699 goes on to the export-services list, 1700 ends the program here.
    if (getClusterMinReleaseLevel() > LAST_BACKWARD_LEVEL) {
        VqErrorService::pushDebugMsg("VqSmb::searchSmbNetNode: no node found.");
        userResponse = NO_CTDB_RESPONSE;
        terminateProgram(1);
    }
    backwardCompatibilitySearchNode();
}

void VqSmb::backwardCompatibilitySearchNode() {
    VqErrorService::pushNewMsg("VqSmb::backwardCompatibilitySearchNode: start");
    // runRemote reads this flag and then runs the helper script line instead of the encoded
    // command.
    compatibilityFlags |= BACKWARD_COMPATIBLE;
    std::vector<std::string> lines;
    executeCMD(ZEX_SERVICE_LIST_CMD, &lines);
    for (const std::string& line : lines) {
        // The first line that shows SMB as running decides: the loop ends there even if its name
        // is not resolved, which leaves smbNetNode unset.
        if (line.find("SMB:running:yes") == std::string::npos) continue;
        std::string name = backwardSearchField(line);
        std::string longName = name.empty() ? "" : VqClusterInfo::toAdminLongName(name);
        if (!longName.empty()) smbNetNode = longName;
        break;
    }
    if (!smbNetNode)
        VqErrorService::pushNewMsg("VqSmb::backwardCompatibilitySearchNode: end no net conf node found");
}

int VqSmb::runRemote() {
    VqErrorService::pushNewMsg("VqCallhome::main remote execution");
    if (compatibilityFlags & BACKWARD_COMPATIBLE) {
        // Commands the program carries out itself have no helper to run there.
        if (shellCmd.empty()) {
            userResponse = "The command " + subject + " " + verb +
                           " cannot run in backward compatibility mode: the SMB net node runs an older release.";
            return 1;
        }
        quoteOptions(nullptr);
        std::string line = getShellCmdOptions();
        VqErrorService::pushNewMsg("VqCallhome::main remote backward compatibility cmd: " + line);
        return executeCMD(line, nullptr) == 0 ? 0 : 1;
    }
    // checkEnvironment has either set smbNetNode or ended the program, so it holds a value here.
    std::string cmd = constructCmd(getEncodedCmdLine(), *smbNetNode);
    VqErrorService::pushNewMsg("VqCallhome::main remote cmd: " + cmd);
    return executeCMD(cmd, nullptr) == 0 ? 0 : 1;
}

int VqSmb::runLocal() {
    VqErrorService::pushNewMsg("VqCallhome::main local execution");
    quoteOptions(nullptr);
    // The parser turns -Y into a bit and keeps it out of cmdOptions, so it has to be put back as a
    // word.
    if (getMachineReadableOutput()) cmdOptions.push_back("-Y");
    if (!functions.empty()) {
        for (VqFunction& function : functions) {
            int rc = function.execute();
            if (rc == 0) continue;
            // A handler that returns 0 lets the next one run. Other values stop the loop: -1 makes
            // the exit status 1, and a value such as the 1 from runNetConf means done and gives 0.
            return rc == -1 ? 1 : 0;
        }
        return 0;
    }
    return executeCMD(getShellCmdOptions(), nullptr) == 0 ? 0 : 1;
}
