// Cluster and node information. Names resolve through one map from each of a
// node's six designations to the lowest-numbered node that has it: the same
// answer as a walk in number order, without a scan per name.
#include "admin/vqutils/vqclusterinfo.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "admin/vqutils/vqccrservice.h"
#include "admin/vqutils/vqcli.h"
#include "admin/vqutils/vqerrorservice.h"
#include "admin/vqutils/vqexecute.h"
#include "admin/vqutils/vqfileio.h"
#include "admin/vqutils/vqprofile.h"
#include "admin/vqutils/vqtext.h"
#include "classes/basic/catmsg.h"

// Loads the member records of the cluster definition file into one shared ClusterState and answers
// questions about nodes from it. The first getInstance call fills the node set and the name map,
// while zelt.cfg is read later, when getZeltCfg first needs it. Name lookups go through
// toNodeIterator, which tries the name map, then, if control bit 0x1 is set, remembered answers
// and the qzcmi command. Node definitions are split by saveNodeDefinition and worked off by
// extractNodes, which opens up node files and node classes. Lookups do not load the member records
// themselves, so getInstance has to run first.
const std::string VqClusterInfo::NODES_FILE_PREFIX = "zelt";
const std::string VqClusterInfo::NODES_FILE_USER_PREFIX = "user";
const std::string VqClusterInfo::NODES_FILE_IPA = ".ipa";
// A class file is named by path, prefix, lower-case class name and suffix: class "Foo" is looked
// for as /var/zelt/gen/nodeFiles/zeltfoo.ipa and then as userfoo.ipa in the same directory.
const std::string VqClusterInfo::NODES_FILE_PATH = "/var/zelt/gen/nodeFiles/";
const std::string VqClusterInfo::QZCHNODECLASS = "/usr/qrv/zelt/bin/qzchnodeclass";
const std::string VqClusterInfo::QZCRNODECLASS = "/usr/qrv/zelt/bin/qzcrnodeclass";
const std::string VqClusterInfo::QZDELNODECLASS = "/usr/qrv/zelt/bin/qzdelnodeclass";
const char* const VqClusterInfo::CLUSTER_DEFINITION_FILE = "/var/zelt/gen/qzsdrfs";
const char* const VqClusterInfo::ZELT_CFG_FILE = "/var/zelt/gen/zelt.cfg";

namespace {

// byName and askedNames hold iterators into nodes. Inserting into a std::set keeps them valid, but
// erasing a node would leave them dangling, and a copy of this struct would still point into the
// old set.
struct ClusterState {
    std::set<VqClusterNode> nodes;
    std::map<std::string, VqClusterInfo::NodeIterator> byName;
    std::set<std::string> nodeDefinition;
    // extractNodes compares the address of this set with its output argument to decide whether
    // allNodes is to follow.
    std::set<std::string> validNodes;
    std::set<std::string> allNodes;
    std::set<std::string> invalidNodeDefinitions;
    std::map<nodeLevel_t, std::string> levelToName;
    // Empty means not read yet: getZeltCfg loads the file whenever it finds no entry here.
    std::map<std::string, std::string> zeltcfg;
    std::string localNodeName;
    // Answers of qzcmi host, so that each unknown name is asked once.
    std::map<std::string, VqClusterInfo::NodeIterator> askedNames;
    int controlState = 1;
};

// The state can exist without the instance, because static methods create it through st(); its
// node set is then still empty.
ClusterState* cs = nullptr;
VqClusterInfo* theInfo = nullptr;
// Set by tests only; empty: the product's paths.
std::string clusterDefinitionOverride;
std::string zeltCfgOverride;

std::string clusterDefinitionPath() {
    return clusterDefinitionOverride.empty() ? VqClusterInfo::CLUSTER_DEFINITION_FILE : clusterDefinitionOverride;
}

// Creates the state on first use. References into it last until the VqClusterInfo destructor
// deletes it, so they must not be kept across that.
ClusterState& st() {
    if (!cs) cs = new ClusterState;
    return *cs;
}

}  // namespace

// ---------------- VqClusterNode ----------------

VqClusterNode::VqClusterNode()
    : errorService(VqErrorService::getInstance()), level(~nodeLevel_t(0)), number(-1) {
    VQ_TRACE_FUNC();
}

// strtoul and strtol yield 0 for text that does not start with a number, so such a field gives
// level 0 or number 0 and not the constructor's defaults.
void VqClusterNode::setLevel(const std::string& v) { level = nodeLevel_t(strtoul(v.c_str(), nullptr, 10)); }
void VqClusterNode::setNumber(const std::string& v) { number = int(strtol(v.c_str(), nullptr, 10)); }

// The number alone is a node's identity in the set: two records with the same number count as one
// node, whatever their names are.
bool VqClusterNode::operator<(const VqClusterNode& other) const { return number < other.number; }

bool VqClusterNode::equal(const VqClusterNode& other) const {
    VQ_TRACE_FUNC();
    return number == other.number;
}

bool VqClusterNode::equal(int n) const {
    VQ_TRACE_FUNC();
    return number == n;
}

// The number is compared as decimal text, so node 3 answers to "3" but not to "03".
bool VqClusterNode::equal(const std::string& name) const {
    VQ_TRACE_FUNC();
    return name == daemonShortName || name == daemonLongName || name == adminShortName || name == adminLongName ||
           name == daemonIP || name == std::to_string(number);
}

// ---------------- VqClusterInfo ----------------

VqClusterInfo::VqClusterInfo() {
    VQ_TRACE_FUNC();
    // Dropping the old pairs makes the next getZeltCfg read the configuration file again.
    st().zeltcfg.clear();
    const std::string path = clusterDefinitionPath();
    VqFileIO file(path);
    std::set<std::string> lines;
    // Without the member records no name could be resolved, so an unreadable file ends the process
    // with status 1 after the trace is written.
    if (file.readFile() != 0) {
        VqErrorService::pushNewMsg("Cannot read " + path + ". Terminate!");
        VqErrorService::pushNewMsg("terminateProgram");
        VqErrorService::writeTrace();
        exit(1);
    }
    // The lines arrive in a set, so they are processed in text order and identical lines collapse
    // into one.
    file.getData(&lines);
    getNodesMap(lines);
}

// Ends the life of all iterators and references handed out from the state. Both pointers are
// reset, so a later getInstance builds a new object and reads the definition file again.
VqClusterInfo::~VqClusterInfo() {
    VQ_TRACE_FUNC();
    delete cs;
    cs = nullptr;
    if (theInfo == this) theInfo = nullptr;
}

// The definition file is read in the constructor, so the call must come before the first
// getInstance to have an effect on it. The paths are kept outside ClusterState and therefore
// survive the destruction of the instance.
void VqClusterInfo::useFiles(const std::string& clusterDefinition, const std::string& zeltCfg) {
    clusterDefinitionOverride = clusterDefinition;
    zeltCfgOverride = zeltCfg;
}

VqClusterInfo* VqClusterInfo::getInstance() {
    VQ_TRACE_FUNC();
    // theInfo is set only after the constructor has returned, so code run by the constructor must
    // use st() and not getInstance, which would start a second construction.
    if (!theInfo) theInfo = new VqClusterInfo;
    return theInfo;
}

const std::set<VqClusterNode>& VqClusterInfo::getClusterNodes() {
    VQ_TRACE_FUNC();
    return st().nodes;
}

// The set is returned by reference and can be changed by the caller; passing it to extractNodes as
// the resolved set also updates allNodes.
std::set<std::string>& VqClusterInfo::getGoodNodes() {
    VQ_TRACE_FUNC();
    return st().validNodes;
}

std::set<std::string>& VqClusterInfo::getBadNodesDefinition() {
    VQ_TRACE_FUNC();
    return st().invalidNodeDefinitions;
}

std::set<std::string>& VqClusterInfo::getAllNodes() {
    VQ_TRACE_FUNC();
    return st().allNodes;
}

std::set<std::string>& VqClusterInfo::getNodeDefinition() {
    VQ_TRACE_FUNC();
    return st().nodeDefinition;
}

// Adds member records to the nodes already held and then rebuilds the name map over all of them.
// Returns 1 only for empty input; skipped records, or no member record at all, still give 0.
int VqClusterInfo::getNodesMap(const std::set<std::string>& lines) {
    VQ_TRACE_FUNC();
    if (lines.empty()) return 1;
    ClusterState& s = st();
    for (const std::string& line : lines) {
        if (line.find("20_MEMBER_NODE") == std::string::npos) continue;
        std::vector<std::string> f;
        stringToVector(&f, line, ":");
        // The highest index used below is 17, so a record needs at least 18 fields; one with 17 is
        // reported and skipped before any field is touched.
        if (f.size() <= size_t(NODE_RLEASE_FIELD)) {
            VqErrorService::pushNewMsg("VqClusterInfo::getNodesMap: member record with " + std::to_string(f.size()) +
                                       " fields skipped: " + line);
            continue;
        }
        VqClusterNode node;
        node.setDaemonShortName(f[DAEMON_SHORT_NAME]);
        node.setDaemonLongName(f[DAEMON_LONG_NAME]);
        node.setNumber(f[NODE_NUMBER_FIELD]);
        node.setDaemonIP(f[DAEMON_IP]);
        node.setAdminShortName(f[ADMIN_SHORT_NAME]);
        node.setAdminLongName(f[ADMIN_LONG_NAME]);
        node.setRelease(f[NODE_RLEASE_FIELD]);
        node.setLevel(f[NODE_LEVEL_FIELD]);
        node.setOtherNodeRoles(f[OTHER_NODE_ROLES_FIELD]);
        // insert keeps the node already present, so of two records with the same number the one
        // processed first stays.
        s.nodes.insert(node);
    }
    // Rebuilt from nothing because a later call may bring in a node with a lower number, which
    // must then take over the names it shares with others.
    s.byName.clear();
    for (auto it = s.nodes.begin(); it != s.nodes.end(); ++it) {
        for (const std::string& key : {it->getDaemonShortName(), it->getDaemonLongName(), it->getAdminShortName(),
                                       it->getAdminLongName(), it->getDaemonIP(), std::to_string(it->getNumber())}) {
            // emplace does not overwrite, and nodes come in ascending number order: if nodes 1 and
            // 3 share a short name, it leads to node 1. Empty designations are left out so that
            // they do not become a key.
            if (!key.empty()) s.byName.emplace(key, it);
        }
    }
    return 0;
}

int VqClusterInfo::readZeltCfg() {
    VQ_TRACE_FUNC();
    const std::string path = zeltCfgOverride.empty() ? ZELT_CFG_FILE : zeltCfgOverride;
    VqFileIO file(path);
    // Tested apart from the read so that a missing file and an unreadable one leave different
    // messages; both return 1 and leave the map as it was.
    if (file.statFile() != 0) {
        VqErrorService::pushNewMsg("VqClusterInfo::readZeltCfg: File " + path + " does not exist. Terminate!");
        return 1;
    }
    std::vector<std::string> lines;
    if (file.readFile() != 0) {
        VqErrorService::pushNewMsg("VqClusterInfo::readZeltCfg: Cannot read " + path + "Terminate!");
        return 1;
    }
    file.getData(&lines);
    for (const std::string& line : lines) {
        // Only the first blank separates key and value, so "k a b" gives key "k" and value "a b".
        // Lines without a blank are passed over.
        size_t blank = line.find(' ');
        if (blank == std::string::npos) continue;
        std::string key = line.substr(0, blank);
        std::string value = line.substr(blank + 1);
        trim(key, whitespace);
        trim(value, whitespace);
        // Decides which duplicate counts: for "k 1" followed by "k 2" the assignment leaves "2",
        // while emplace keeps "1".
        if (vqProfile().lastCfgValueWins) {
            st().zeltcfg[key] = value;
        } else {
            st().zeltcfg.emplace(key, value);
        }
    }
    VqErrorService::pushNewMsg(std::string(vqProfile().lastCfgValueWins ? "VqCli" : "VqClusterInfo") +
                               "::readZeltCfg: success reading  " + path + ".");
    return 0;
}

// Reads the file on first use and hands out the shared map. A failed read does not come back to
// the caller as an error but ends the program. A file without any pair leaves the map empty and is
// read again on the next call.
const std::map<std::string, std::string>& VqClusterInfo::getZeltCfg() {
    VQ_TRACE_FUNC();
    if (!st().zeltcfg.empty()) return st().zeltcfg;
    if (readZeltCfg() != 0) {
        // VqCli reports the failure only if its instance exists already; otherwise the message and
        // exit below apply.
        if (vqProfile().legacyParse && VqCli::instance()) {
            // The older build reports like any other failure of the program.
            VqCli::instance()->setUserResponse("Failed");
            VqCli::instance()->terminateProgram(1);
        }
        fputs(CATMSG(66, 92), stderr);
        VqErrorService::pushNewMsg("VqClusterInfo::getZeltCfg: execution of readZeltCfg failed");
        VqErrorService::pushNewMsg("VqClusterInfo::getZeltCfg: Terminate");
        VqErrorService::writeTrace();
        exit(1);
    }
    return st().zeltcfg;
}

// Resolves any designation of a node, cheapest source first. The result for an unknown name is the
// end of the node set, which callers must test with isNode before they dereference it.
VqClusterInfo::NodeIterator VqClusterInfo::toNodeIterator(const std::string& name) {
    VQ_TRACE_FUNC();
    ClusterState& s = st();
    if (name.empty()) return s.nodes.end();
    auto it = s.byName.find(name);
    if (it != s.byName.end()) return it->second;
    // With the bit clear, earlier qzcmi answers are not used either, so the result depends on the
    // member records alone.
    if (!(s.controlState & 0x1)) return s.nodes.end();
    auto asked = s.askedNames.find(name);
    if (asked != s.askedNames.end()) return asked->second;
    NodeIterator answer = askQzcmi(name);
    // Failures are remembered as well: the stored end iterator saves another command run for a
    // name that qzcmi could not match to a member.
    s.askedNames.emplace(name, answer);
    return answer;
}

// Has qzcmi translate a name into words that may be known designations. It searches byName
// directly and not through toNodeIterator, since an unknown word would otherwise start the next
// qzcmi call.
VqClusterInfo::NodeIterator VqClusterInfo::askQzcmi(const std::string& name) {
    ClusterState& s = st();
    std::vector<std::string> lines;
    // The older build keeps the command's error output apart, and its texts.
    const bool legacy = vqLegacy();
    // The name can come straight from a node definition, so it is quoted to reach the command as a
    // single argument.
    int rc = _executeCMD("/usr/qrv/zelt/bin/qzcmi host " + shellQuote(name) + (legacy ? "" : " 2>&1"), &lines);
    if (rc != 0 || lines.empty()) {
        VqErrorService::pushNewMsg(legacy ? "VqClusterInfo::getNodesMap: Fatal error: Cannot detect admin IP. qzcmi host failed"
                                          : "VqClusterInfo::getNodesMap: Cannot detect admin IP. qzcmi host failed");
        return s.nodes.end();
    }
    std::string first = lines.front();
    trimRight(first, "\n");
    std::vector<std::string> words;
    stringToVector(&words, first, " ");
    // Three words are required in both modes, although only two of them are looked at; this keeps
    // the index 2 below within range.
    if (words.size() < 3) {
        VqErrorService::pushNewMsg(
            legacy ? "VqClusterInfo::getNodesMap: Fatal error:  Cannot detect admin IP. Bad response from qzcmi host"
                   : "VqClusterInfo::getNodesMap: Cannot detect admin IP. Bad response from qzcmi host");
        return s.nodes.end();
    }
    // The older build takes the first or the third word.
    for (const std::string& word : {words[0], legacy ? words[2] : words[1]}) {
        auto known = s.byName.find(word);
        if (!word.empty() && known != s.byName.end()) return known->second;
    }
    return s.nodes.end();
}

int VqClusterInfo::getControlState() { return st().controlState; }
void VqClusterInfo::setControlState(int state) { st().controlState = state; }

// Valid only for iterators of the current state, since those of different sets cannot be compared.
bool VqClusterInfo::isNode(NodeIterator it) { return it != st().nodes.end(); }

// Returns "" and leaves a message if the name does not resolve. A known node whose record has no
// admin long name also gives "", but without a message.
std::string VqClusterInfo::toAdminLongName(const std::string& name) {
    VQ_TRACE_FUNC();
    NodeIterator it = toNodeIterator(name);
    if (!isNode(it)) {
        VqErrorService::pushNewMsg("VqClusterInfo::toAdminLongName: illegal node: " + name);
        return "";
    }
    return it->getAdminLongName();
}

std::string VqClusterInfo::toAdminShortName(const std::string& name) {
    VQ_TRACE_FUNC();
    NodeIterator it = toNodeIterator(name);
    if (!isNode(it)) {
        VqErrorService::pushNewMsg("VqClusterInfo::toAdminShortName: illegal node: " + name);
        return "";
    }
    return it->getAdminShortName();
}

// Returns 0 for a name that does not resolve. A caller that must tell this from a node numbered 0
// can test toNodeIterator with isNode.
int VqClusterInfo::toNodeNumber(const std::string& name) {
    VQ_TRACE_FUNC();
    NodeIterator it = toNodeIterator(name);
    if (!isNode(it)) {
        VqErrorService::pushNewMsg("VqClusterInfo::toNodeNumber: illegal node: " + name);
        return 0;
    }
    return it->getNumber();
}

const std::string& VqClusterInfo::getLocalNodeName() {
    VQ_TRACE_FUNC();
    ClusterState& s = st();
    // The configured number is looked up as text, which works because getNodesMap also enters each
    // node's number as a key.
    const std::string* number = getValue(getZeltCfg(), "myNodeConfigNumber");
    NodeIterator it = number ? toNodeIterator(*number) : s.nodes.end();
    // Computed anew on each call and stored in the state, so the returned reference shows the
    // result of the latest call.
    s.localNodeName = isNode(it) ? it->getAdminLongName() : std::string();
    return s.localNodeName;
}

bool VqClusterInfo::hasNodeRole(const std::string& node, const std::string& role) {
    VQ_TRACE_FUNC();
    NodeIterator it = toNodeIterator(node);
    // A substring test: role "ab" is found in "ab,cd" and also in "abc". An empty role matches any
    // node that resolves.
    return isNode(it) && it->getOtherNodeRoles().find(role) != std::string::npos;
}

// Adds to parts without clearing it, and the set merges repeats: "n1,n2,n1" adds n1 and n2. A null
// argument gives 1.
int VqClusterInfo::saveNodeDefinition(const std::string* text, std::set<std::string>* parts) {
    VQ_TRACE_FUNC();
    if (!text || !parts) return 1;
    std::vector<std::string> pieces;
    stringToVector(&pieces, *text, ",");
    parts->insert(pieces.begin(), pieces.end());
    return 0;
}

// Works parts off until it is empty, putting the contents of files and classes back into it. Each
// part is tried as a node first, then as a file, then as a class, so a node name hides a file of
// the same name. The output sets are added to, not cleared. Unresolved parts do not change the
// return value 0; null or empty input gives 1.
int VqClusterInfo::extractNodes(std::set<std::string>* parts, std::set<std::string>* resolved,
                                std::set<std::string>* unresolved) {
    VQ_TRACE_FUNC();
    if (!parts || !resolved || !unresolved || parts->empty()) return 1;
    // Files and classes already expanded: a cycle between them ends here.
    std::set<std::string> expanded;
    while (!parts->empty()) {
        std::string part = *parts->begin();
        // Removed before its contents are put back, so a file that lists itself returns as a new
        // part and meets the expanded check.
        parts->erase(parts->begin());
        std::string name = part.empty() ? std::string() : toAdminLongName(part);
        if (!name.empty()) {
            resolved->insert(name);
            continue;
        }
        if (part.empty()) {
            unresolved->insert(part);
            continue;
        }
        // processNodeClass ignores case, so "Foo" and "foo" must count as the same class here.
        // File names keep their case.
        std::string classKey = part;
        toLower(classKey);
        // If file A lists B and B lists A, the second A stops here. It goes into neither output
        // set, as its contents are already accounted for.
        if (expanded.count("file:" + part) || expanded.count("class:" + classKey)) continue;
        std::set<std::string> lines;
        if (processNodeFile(part, &lines) == 0) {
            expanded.insert("file:" + part);
        } else if (processNodeClass(part, &lines) == 0) {
            expanded.insert("class:" + classKey);
        } else {
            unresolved->insert(part);
            continue;
        }
        parts->insert(lines.begin(), lines.end());
    }
    // Only a run on the class-wide set updates allNodes; VqNodesDefinition passes its own sets and
    // leaves the shared state alone.
    if (resolved == &st().validNodes) st().allNodes = *resolved;
    VqErrorService::pushDebugMsg("VqClusterInfo::extractNodes: resolved: " + std::to_string(resolved->size()) +
                                 " unresolved: " + std::to_string(unresolved->size()));
    return 0;
}

int VqClusterInfo::processNodeFile(const std::string& path, std::set<std::string>* parts) {
    VQ_TRACE_FUNC();
    if (!parts) return 1;
    VqFileIO file(path);
    // Directories, devices and pipes are refused before a read is tried, and extractNodes then
    // goes on to the class lookup.
    if (file.statFile() != 0 || !S_ISREG(file.getStat().st_mode) || file.readFile() != 0) return 1;
    std::set<std::string> lines;
    file.getData(&lines);
    parts->insert(lines.begin(), lines.end());
    return 0;
}

// The file with the "zelt" prefix comes first, so it hides one with the "user" prefix for the same
// class name.
int VqClusterInfo::processNodeClass(const std::string& name, std::set<std::string>* parts) {
    VQ_TRACE_FUNC();
    if (!parts) return 1;
    std::string lower = name;
    toLower(lower);
    VqFileIO file(NODES_FILE_PATH + NODES_FILE_PREFIX + lower + NODES_FILE_IPA);
    if (file.statFile() != 0) {
        file.setFileName(NODES_FILE_PATH + NODES_FILE_USER_PREFIX + lower + NODES_FILE_IPA);
        if (file.statFile() != 0) return 1;
    }
    std::set<std::string> lines;
    // A class without members counts as a failure, so extractNodes reports its name as unresolved
    // instead of dropping it silently.
    if (file.readFile() != 0 || file.getData(&lines) != 0 || lines.empty()) return 1;
    parts->insert(lines.begin(), lines.end());
    return 0;
}

// Takes the fourth word of the last output line as the manager's name and resolves it, so "a b c
// n1" leads to the admin long name of n1. Each failure gives "" with a message.
std::string VqClusterInfo::getManagerNode() {
    VQ_TRACE_FUNC();
    std::vector<std::string> lines;
    int rc = _executeCMD(WQLSMGR_CMD, &lines);
    if (rc != 0) {
        VqErrorService::pushNewMsg("VqClusterInfo::getManagerNode: list nodes manager rc = " + std::to_string(rc));
        VqErrorService::pushNewMsg("    response: " + toString(lines, ""));
        return "";
    }
    if (lines.empty()) {
        VqErrorService::pushNewMsg("VqClusterInfo::getManagerNode: list nodes manager empty response.");
        return "";
    }
    std::string last = lines.back();
    trimRight(last, "\n");
    std::vector<std::string> words;
    stringToVector(&words, last, " ");
    if (words.size() < 4) {
        VqErrorService::pushNewMsg("VqClusterInfo::getManagerNode qzlsmgr unexpected output format");
        return "";
    }
    return toAdminLongName(words[3]);
}

std::string VqClusterInfo::getCollectorNode() {
    VQ_TRACE_FUNC();
    VqCcrService collectors("collectors", "/var/zelt/tmp");
    // Only 0 goes on to the data; the other codes differ just in the message and all return "".
    switch (collectors.readCcrFile()) {
    case 0: break;
    case 1: VqErrorService::pushNewMsg("VqHealth::getCollectorNode no file named 'collectors' in ccr."); return "";
    case 2:
        VqErrorService::pushNewMsg("VqHealth::getCollectorNode unknown error while getting file 'collectors' from ccr.");
        return "";
    default: VqErrorService::pushNewMsg("VqHealth::getCollectorNode error while reading file 'collectors' from ccr."); return "";
    }
    std::vector<std::string> lines;
    collectors.getCcrData(&lines);
    return collectorFromEntries(toString(lines, ""));
}

std::string VqClusterInfo::collectorFromEntries(const std::string& text) {
    std::set<std::string> entries;
    stringToSet(&entries, text, ";");
    std::string standby;
    // The set is walked in text order. The first active entry ends the search, while later standby
    // entries replace earlier ones: "n1:standby;n2:standby" gives n2, and adding "n3:active" gives
    // n3.
    for (const std::string& entry : entries) {
        size_t colon = entry.find(':');
        if (colon == std::string::npos) continue;
        std::string node = entry.substr(0, colon), state = entry.substr(colon + 1);
        trim(node, whitespace);
        trim(state, whitespace);
        if (state == "active") return node;
        if (state == "standby") standby = node;
    }
    return standby;
}

// Looks the level up in the map first and otherwise searches the qzprodname script with grep. A
// level without a matching line is returned as its number and not stored, so the next call
// searches again.
std::string VqClusterInfo::releaseLevelToName(nodeLevel_t level) {
    VQ_TRACE_FUNC();
    ClusterState& s = st();
    const std::string number = std::to_string(level);
    auto cached = s.levelToName.find(level);
    if (cached != s.levelToName.end()) {
        VqErrorService::pushDebugMsg("VqClusterInfo::releaseLevelToName: release " + number + " from map: " +
                                     cached->second);
        return cached->second;
    }
    std::vector<std::string> lines;
    _executeCMD("grep '" + number + ")  result=' /usr/qrv/zelt/bin/qzprodname", &lines);
    if (lines.empty()) {
        VqErrorService::pushDebugMsg("VqClusterInfo::releaseLevelToName: release " + number + " was not resolved.");
        return number;
    }
    std::string text = toString(lines, "");
    size_t open = text.find('"');
    std::string name;
    if (open != std::string::npos) {
        size_t close = text.find('"', open + 1);
        // Takes the text between the first two quotes. In 12)  result="5.1" they stand at 12 and
        // 16, so 3 characters from 13 on give 5.1. Without a closing quote the rest of the text is
        // taken.
        name = text.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1);
    }
    s.levelToName[level] = name;
    VqErrorService::pushDebugMsg("VqClusterInfo::releaseLevelToName: release " + number + " from file: " + name);
    return name;
}

// Only builds the command line; running it is left to the caller. An empty class name gives ""
// with a message.
std::string VqClusterInfo::getNodeClassCmd(const std::string& className, const std::set<std::string>& nodes) {
    VQ_TRACE_FUNC();
    if (className.empty()) {
        VqErrorService::pushNewMsg("VqCli::getNodeClassCmd: No nodeclass specified.");
        return "";
    }
    const std::string members = toString(nodes, ",");
    std::string lower = className;
    toLower(lower);
    VqFileIO rel(NODES_FILE_PATH + NODES_FILE_USER_PREFIX + lower + ".rel");
    std::string cmd;
    // The .rel file tells whether the user class exists: without it the class is created, with it
    // the members are replaced, or the class is deleted if the node list is empty.
    if (rel.statFile() != 0) {
        cmd = QZCRNODECLASS + " " + shellQuote(className) + " -N " + shellQuote(members);
    } else if (!nodes.empty()) {
        cmd = QZCHNODECLASS + " " + shellQuote(className) + " replace -N " + shellQuote(members);
    } else {
        cmd = QZDELNODECLASS + " " + shellQuote(className);
    }
    return cmd + " 2>/dev/null";
}

void VqClusterInfo::defineAllNode(const std::string& name) {
    VQ_TRACE_FUNC();
    ClusterState& s = st();
    // The name is copied before the other sets are cleared, so it may refer to an element of one
    // of them. It is not checked against the member records.
    s.allNodes = {name};
    s.validNodes.clear();
    s.invalidNodeDefinitions.clear();
}

void VqClusterInfo::defineAllNode(const std::set<std::string>& nodes) {
    VQ_TRACE_FUNC();
    ClusterState& s = st();
    // Assigned before the clearing below, so that a caller can pass the set from getGoodNodes; the
    // other order would empty it first.
    s.allNodes = nodes;
    s.validNodes.clear();
    s.invalidNodeDefinitions.clear();
}

int VqClusterInfo::filterNodes(nodeLevel_t minLevel, const std::set<std::string>* nodes,
                               std::set<std::string>* passed, std::set<std::string>* skipped) {
    VQ_TRACE_FUNC();
    if (!passed || !skipped) {
        VqErrorService::pushNewMsg("VqClusterInfo::filterNodes: a null pointer was specified.");
        return 0;
    }
    // Cleared before the input is read, so nodes must not be the same set as passed or skipped.
    passed->clear();
    skipped->clear();
    const bool legacy = vqLegacy();
    if (!nodes || nodes->empty()) {
        VqErrorService::pushDebugMsg("VqClusterInfo::filterNodes: empty input");
        // The older mode carries on with empty input in order to write its result message; the
        // outcome is 0 either way.
        if (!legacy) return 0;
    }
    if (nodes) {
        for (const std::string& name : *nodes) {
            NodeIterator it = toNodeIterator(name);
            if (!isNode(it)) {
                VqErrorService::pushDebugMsg("VqClusterInfo::filterNodes: invalid " + name);
                // A level equal to the minimum passes: with minimum 10, level 9 is skipped and 10
                // passes. Unknown nodes are skipped too, and names are stored as given, not as
                // admin long names.
                skipped->insert(name);
            } else if (it->getLevel() < minLevel) {
                if (legacy) VqErrorService::pushDebugMsg("VqClusterInfo::filterNodes: old " + name);
                skipped->insert(name);
            } else {
                passed->insert(name);
            }
        }
    }
    if (legacy) {
        std::string names;
        for (const std::string& n : *passed) names += (names.empty() ? "" : " ") + n;
        VqErrorService::pushDebugMsg("VqClusterInfo::filterNodes: result for min release " + std::to_string(minLevel) +
                                     " = " + names);
    }
    return int(passed->size());
}

int VqClusterInfo::filterNodes(const std::string& role, const std::set<std::string>* nodes,
                               std::set<std::string>* with, std::set<std::string>* without) {
    VQ_TRACE_FUNC();
    if (!with || !without) {
        VqErrorService::pushNewMsg("VqClusterInfo::filterNodes: a null pointer was specified.");
        return 0;
    }
    with->clear();
    without->clear();
    if (!nodes) return 0;
    for (const std::string& name : *nodes) {
        // An empty role means no filtering: each name passes without a lookup, even one that no
        // node has.
        if (role.empty()) {
            with->insert(name);
            continue;
        }
        NodeIterator it = toNodeIterator(name);
        if (isNode(it) && it->getOtherNodeRoles().find(role) != std::string::npos) {
            with->insert(name);
        } else {
            without->insert(name);
        }
    }
    return int(with->size());
}

// ---------------- VqNodesDefinition ----------------

VqNodesDefinition::VqNodesDefinition(const std::string& definition) : clusterInfo(VqClusterInfo::getInstance()) {
    VQ_TRACE_FUNC();
    // The member initializer has already called getInstance, so the member records are loaded when
    // the parts are resolved here.
    VqClusterInfo::saveNodeDefinition(&definition, &parts);
    VqClusterInfo::extractNodes(&parts, &resolved, &unresolved);
}
