// Call-home groups: the program object's view of them (the local node's
// group, its call-home node and master release), the node classes that follow
// them, commands run on many nodes through the remote-execution command with
// the package, connectivity and version checks, and the group commands.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "admin/cmdshell/cmdshell.h"
#include "admin/vqcallhome/vqcallhome.h"
#include "admin/vqutils/vqclusterinfo.h"
#include "admin/vqutils/vqerrorservice.h"
#include "admin/vqutils/vqfileio.h"
#include "admin/vqutils/vqtext.h"

namespace {

const std::string NODE_LIST_FILE = "/var/zelt/gen/nodeFiles/zeltall.rel";
const std::string NODE_LIST_COPY = "/var/zelt/tmp/zeltall.rel";
const std::string SERVERS_FILE = "/var/zelt/gen/nodeFiles/usercallhome_servers.rel";
const std::string AUTOCONFIG = "/usr/qrv/zelt/bin/qzcallhautoconfig";
const std::string ENMAIN = "/usr/qrv/zelt/data/callhome/etc/ENmain.properties";

// A new temporary file holding text; "" when it cannot be made.
std::string tempFile(const std::string& text) {
    // mkstemp writes the final name into this array, so it cannot be a pointer to a literal.
    char name[] = "/var/zelt/tmp/qzvqTemp.XXXXXXX";
    int fd = mkstemp(name);
    if (fd < 0) return "";
    bool ok = write(fd, text.data(), text.size()) == ssize_t(text.size());
    // The close stands first in the test so that it also happens after a short write; a file that
    // is not complete is removed.
    if (close(fd) != 0 || !ok) {
        unlink(name);
        return "";
    }
    return name;
}

// The given nodes that did not answer "<what> = ...<confirm>...".
std::set<std::string> nodesNotConfirming(const std::set<std::string>& nodes, const std::string& command,
                                         const std::string& what, const std::string& confirm) {
    // Starts with all nodes and strikes off those that confirm, so a node that is silent or out of
    // reach stays in the result. The names printed by the remote command must be spelled like
    // those in the set, or the erase finds nothing.
    std::set<std::string> left = nodes;
    ChNodesResult result = executeOnNodes(nodes, command);
    for (const auto& node : result.lines) {
        for (const std::string& line : node.second) {
            std::vector<std::string> pieces = split(line, " = ");
            // The label must match in full, the answer just has to contain the confirmation.
            // "sorvix available = passed rc=0" gives two pieces, since the "=" in "rc=0" has no
            // blanks around it.
            if (pieces.size() >= 2 && pieces[0] == what && pieces[1].find(confirm) != std::string::npos) {
                left.erase(node.first);
                break;
            }
        }
    }
    return left;
}

bool isExactHelpWord(const std::string& w) {
    static const char* const words[] = {"-?", "-h", "h", "-H", "H", "help", "--help", "?"};
    for (const char* h : words)
        if (w == h) return true;
    return false;
}

}  // namespace

// Runs the command on the nodes and sorts its output by node. The nodes go to the remote command
// in one temporary file, one per line, and a second, empty file takes the names it could not
// reach. The command is inserted as given, so the caller has to quote it for the shell.
ChNodesResult executeOnNodes(const std::set<std::string>& nodes, const std::string& command) {
    VQ_TRACE_FUNC();
    ChNodesResult result;
    std::string first = tempFile(toString(nodes, "\n"));
    std::string second = first.empty() ? "" : tempFile("");
    if (first.empty() || second.empty()) {
        if (!first.empty()) unlink(first.c_str());
        VqErrorService::pushNewMsg("Could not create temp file in /var/zelt/tmp");
        // Nothing was run, so all nodes are reported as not reached.
        result.unreached.assign(nodes.begin(), nodes.end());
        result.rc = 1;
        return result;
    }
    VqErrorService::pushNewMsg("Executing remote command on the following nodes: " + toString(nodes, "|"));
    std::vector<std::string> lines;
    result.rc = chServiceP->executeCMD(REMOTE_ONALL + first + " " + second + " " + command, &lines);
    unlink(first.c_str());
    // Has to be read between the command, which fills it, and the unlink below.
    VqFileIO unreached(second);
    if (unreached.readFile() == 0) unreached.getData(&result.unreached);
    unlink(second.c_str());
    for (const std::string& line : lines) {
        // "n1:  callhome installed = yes" is cut at 2: the node is "n1", and the text starts at 5,
        // behind the colon and two blanks. Lines without this mark belong to no node and are
        // dropped.
        size_t cut = line.find(":  ");
        if (cut == std::string::npos) continue;
        result.lines[line.substr(0, cut)].push_back(line.substr(cut + 3));
    }
    return result;
}

// A node without an answer is reported as lacking the packages, so groupAdd refuses it.
std::set<std::string> getNodesWithoutCallhomePackages(const std::set<std::string>& nodes) {
    VQ_TRACE_FUNC();
    return nodesNotConfirming(nodes, "execchcommand verifyinstallation", "callhome installed", "yes");
}

std::set<std::string> getNodesUnableToReachSorvix(const std::set<std::string>& nodes) {
    VQ_TRACE_FUNC();
    return nodesNotConfirming(nodes, "execchcommand verifybackend", "sorvix available", "passed rc=0");
}

std::map<std::string, VORQVersion> getNodesVersions(const std::set<std::string>& nodes) {
    VQ_TRACE_FUNC();
    std::map<std::string, VORQVersion> versions;
    ChNodesResult result = executeOnNodes(nodes, "qzversion2");
    for (const auto& node : result.lines) {
        std::vector<std::string> pieces = split(toString(node.second, ""), ":");
        // The release is the fifth field between colons. Fewer than six fields mean an unusable
        // answer, recorded as 0.0.0.0. A node that printed nothing gets no entry at all, so
        // callers have to check for that.
        std::string v = pieces.size() < 6 ? "0.0.0.0" : chTrimmed(pieces[4]);
        versions.emplace(node.first, VORQVersion(v));
    }
    return versions;
}

// ---- the group view ----

void VqCallhome::updateCallhomeNodes() {
    // Reloads the configuration and rebuilds the view that isCurrNodeInCallhomeGroup and
    // getThisGroupMasterVersion rely on. The node sets and the call-home node start empty, while
    // groupName keeps its value if the local node is not found in a group.
    VQ_TRACE_FUNC();
    parseConfig();
    callhomeNodes.clear();
    childNodes.clear();
    callhomeNode.clear();
    const std::string& local = getLocalNodeName();
    for (const auto& section : config) {
        auto ch = section.second.find("callhomeNode");
        if (ch != section.second.end()) callhomeNodes.insert(ch->second);
        auto children = section.second.find("callhomeChildNodes");
        if (children == section.second.end()) continue;
        std::set<std::string> members;
        stringToSet(&members, children->second, ",");
        childNodes.insert(members.begin(), members.end());
        // The local node is looked for among the child nodes alone. That finds a call-home node
        // too, because groupAdd puts the server into its own group's list.
        if (!local.empty() && members.count(local)) {
            callhomeNode = ch != section.second.end() ? ch->second : "";
            groupName = section.first;
        }
    }
}

// Uses the sets from the last updateCallhomeNodes and does not reread the configuration itself.
bool VqCallhome::isCurrNodeInCallhomeGroup() const {
    VQ_TRACE_FUNC();
    const std::string& local = VqClusterInfo::getLocalNodeName();
    return callhomeNodes.count(local) || childNodes.count(local);
}

VORQVersion VqCallhome::getThisGroupMasterVersion() const {
    VQ_TRACE_FUNC();
    std::string v = getConfigAttribute(groupName, "masterReleaseVersion");
    // An unknown release becomes the lowest version, so useLegacyBackEnd treats such a group as an
    // old one.
    return VORQVersion(v == "unknown" ? "0.0.0.0" : v);
}

// Rereads the repository on each call. The reference points to a member that the next update
// clears and refills, so a caller that needs today's state later must copy the set.
const std::set<std::string>& VqCallhome::getCallhomeNodes() {
    updateCallhomeNodes();
    return callhomeNodes;
}

const std::set<std::string>& VqCallhome::getCallhomeChilds() {
    updateCallhomeNodes();
    return childNodes;
}

void VqCallhome::setCallhomeNodeClasses() {
    VQ_TRACE_FUNC();
    // The groups are changed by other programs, the monitor's client or the auto-configuration
    // script, so the map in memory may be out of date here.
    parseConfig();
    std::set<std::string> servers, clients;
    for (const auto& section : config) {
        auto ch = section.second.find("callhomeNode");
        if (ch != section.second.end() && !ch->second.empty()) servers.insert(ch->second);
        auto children = section.second.find("callhomeChildNodes");
        if (children != section.second.end()) stringToSet(&clients, children->second, ",");
    }
    // An empty name left over from a list must not become a member of the class.
    clients.erase("");
    executeCMD(VqClusterInfo::getNodeClassCmd("CALLHOME_SERVERS", servers), nullptr);
    executeCMD(VqClusterInfo::getNodeClassCmd("CALLHOME_CLIENTS", clients), nullptr);
}

// Removes the first match and returns 1, or returns 0 if there is none. Case is ignored on copies,
// so the stored words keep their spelling.
int VqCallhome::removeOption(const std::string& word, bool ignoreCase) {
    VQ_TRACE_FUNC();
    std::string wanted = word;
    if (ignoreCase) toLower(wanted);
    for (auto it = cmdOptions.begin(); it != cmdOptions.end(); ++it) {
        std::string w = *it;
        if (ignoreCase) toLower(w);
        if (w == wanted) {
            cmdOptions.erase(it);
            // The erase has made the iterator invalid, so the loop must not go on.
            return 1;
        }
    }
    return 0;
}

// ---- the group commands ----

extern "C" int groupAdd(const char*, char*, int) {
    VqCallhome* ch = chServiceP;
    std::vector<std::string>& words = ch->options();
    std::vector<std::string> children;
    // The option is taken out before the words are counted, so it may stand anywhere: "--node a,b
    // g1 s1" leaves "g1" and "s1" as group and server. A "--node" without a value is dropped and
    // adds no children.
    auto opt = std::find(words.begin(), words.end(), "--node");
    if (opt != words.end()) {
        if (opt + 1 != words.end()) {
            children = split(*(opt + 1), ",");
            words.erase(opt, opt + 2);
        } else {
            words.erase(opt);
        }
    }
    if (words.size() < 2) {
        ch->response() = "Missing arguments. ";
        return 1;
    }
    const std::string group = words[0], server = words[1];
    std::vector<std::string> list;
    for (const std::string& c : children)
        if (!c.empty() && std::find(list.begin(), list.end(), c) == list.end()) list.push_back(c);
    // The server belongs to its own group even if it was not listed; updateCallhomeNodes depends
    // on that to recognise it.
    if (std::find(list.begin(), list.end(), server) == list.end()) list.push_back(server);
    std::set<std::string> nodes(list.begin(), list.end());

    // All checks come before the group is created, so a refusal leaves the configuration as it
    // was. The packages are needed on every node of the group, the connection to the support host
    // just on the server.
    std::set<std::string> missing = getNodesWithoutCallhomePackages(nodes);
    if (!missing.empty()) {
        ch->response() = "No call home packages installed on the following nodes: " + toString(missing, ", ");
        return 1;
    }
    if (!getNodesUnableToReachSorvix({server}).empty()) {
        ch->response() = "The call home node has no connectivity to " + CH_SUPPORT_HOST +
                         "\nPlease check the settings for it and proxy settings if used.";
        return 1;
    }
    std::map<std::string, VORQVersion> versions = getNodesVersions({server});
    auto v = versions.find(server);
    std::string version = v == versions.end() ? "" : v->second.getText();
    // Makes the stored list independent of the order typed: "--node c,a" with server "b" gives
    // "a,b,c".
    std::sort(list.begin(), list.end());
    std::string cmd = CH_QZSYSMONC + " callhome addGroup " + shellQuote(group) + " " + shellQuote(server) + " " +
                      shellQuote(version) + " " + shellQuote(toString(list, ","));
    std::vector<std::string> lines;
    int rc = ch->executeCMD(cmd, &lines);
    ch->response() = toString(lines, "");
    // The node classes are derived from the stored groups, so they are renewed once the new group
    // is in the repository.
    if (rc == 0) ch->setCallhomeNodeClasses();
    return rc;
}

extern "C" int groupList(const char*, char*, int) {
    VqCallhome* ch = chServiceP;
    const ChConfig& config = ch->getConfigMap();
    // The global section is there after any successful read, so a single section means that there
    // are no groups.
    if (config.size() < 2) {
        ch->response() = "No callhome group defined.";
        return 1;
    }
    bool longNames = ch->getCmdOptions() == "--long";
    auto convert = [&](const std::string& n) {
        std::string c = longNames ? VqClusterInfo::toAdminLongName(n) : VqClusterInfo::toAdminShortName(n);
        // Names that cannot be converted show as dashes, so the column does not stay blank.
        return c.empty() ? std::string("------") : c;
    };
    std::vector<std::vector<std::string>> rows{{"callHomeGroup", "callHomeNode", "callHomeChildNodes"}};
    for (const auto& section : config) {
        if (section.first == VqCallhome::GLOBAL_LABEL) continue;
        auto node = section.second.find("callhomeNode");
        auto children = section.second.find("callhomeChildNodes");
        std::vector<std::string> shown;
        if (children != section.second.end()) {
            std::vector<std::string> pieces;
            stringToVector(&pieces, children->second, ",");
            for (const std::string& p : pieces) shown.push_back(convert(p));
        }
        rows.push_back({section.first, convert(node == section.second.end() ? "" : node->second), toString(shown, ",")});
    }
    chShowTable(rows);
    return 0;
}

extern "C" int groupDel(const char*, char*, int) {
    VqCallhome* ch = chServiceP;
    const std::vector<std::string>& words = ch->options();
    std::string group = words.empty() ? "" : words[0];
    std::vector<std::string> lines;
    int rc = ch->executeCMD(CH_QZSYSMONC + " callhome deleteGroup " + shellQuote(group), &lines);
    ch->response() = toString(lines, "");
    if (rc != 0) return rc;
    std::set<std::string> nodes;
    // The second line of the client's output carries the nodes, from position 36 up to but not
    // including the last character. A line of 42 characters gives the five from 36 to 40; with 37
    // the list is empty.
    if (lines.size() >= 2 && lines[1].size() >= 37) {
        std::string text = lines[1].substr(36, lines[1].size() - 37);
        std::vector<std::string> pieces = split(text, " ");
        if (!pieces.empty() && !pieces[0].empty())
            for (const std::string& p : pieces)
                if (!p.empty()) nodes.insert(p);
    }
    // The group is already gone from the configuration, so the client's output is the source for
    // its former members. Their answers do not change the result: the deletion stands.
    if (!nodes.empty()) executeOnNodes(nodes, "execchcommand chlocaldisable " + ENMAIN);
    ch->setCallhomeNodeClasses();
    ch->response() = "Successfully deleted";
    return rc;
}

extern "C" int groupAuto(const char*, char* rest, int) {
    VqCallhome* ch = chServiceP;
    if (rest && *rest) VqErrorService::pushDebugMsg(std::string("vqcallhomeExecute::groupAuto: bufP = ") + rest);
    VqErrorService::pushDebugMsg("vqcallhomeExecute::groupAuto: args = " + toString(ch->getCmdLineArgs(), " "));
    // Stored before the script runs, so that the later reread and deployment see it. The word is
    // then removed because the remaining options are passed on to the script.
    if (ch->getCmdOptions().find("--enable") != std::string::npos) {
        ch->setConfig({VqCallhome::GLOBAL_LABEL, {{"enabled", "true"}}});
        ch->writeConfig();
        ch->removeOption("--enable", true);
    }
    VqFileIO nodeList(NODE_LIST_FILE);
    std::set<std::string> nodes;
    std::string content;
    if (nodeList.readFile() == 0) {
        nodeList.getData(&nodes);
        nodeList.getData(&content);
    }
    // A blank line in the file would otherwise count as a node.
    nodes.erase("");
    unsigned removed = 0;
    for (auto it = nodes.begin(); it != nodes.end();) {
        if (ch->ensureMinReleaseLevel(*it, 1600)) {
            ++it;
        } else {
            // The erase returns the next node, so the iterator is advanced in one branch or the
            // other, not in both.
            it = nodes.erase(it);
            ++removed;
        }
    }
    const std::string level = std::to_string(ch->getMinReleaseLevel());
    // A node list that could not be read also ends up here, as the set is then still empty.
    if (nodes.empty()) {
        ch->pushMessage("No nodes available with min release level " + level);
        ch->response() = "Terminate execution.";
        ch->terminateProgram(1);
    }
    if (removed) {
        ch->pushMessage("Some nodes do not have min release level " + level);
        ch->pushMessage("Number of nodes exclude from processing: " + std::to_string(removed));
    }
    VqFileIO copy(NODE_LIST_COPY);
    copy.setData(content);
    // The auto-configuration reads the copy: without it the step cannot run.
    if (int err = copy.writeFile()) {
        ch->pushMessage("Could not write " + NODE_LIST_COPY + ": " + strerror(err));
        ch->response() = "Terminate execution.";
        ch->terminateProgram(1);
    }
    std::set<std::string> existing;
    bool force = std::find(ch->options().begin(), ch->options().end(), "--force") != ch->options().end();
    // Has to be taken before the script creates or changes groups, and as a copy, because later
    // calls refill the member. With "--force" it stays empty, so the settings go to all servers.
    if (!force) existing = ch->getCallhomeNodes();
    // The blanks are not empty, so executeCHcmd does not put in the stored subject and verb, and
    // the null buffer makes it pass the quoted option words.
    int rc = ch->executeCHcmd(" ", " ", nullptr, nullptr, AUTOCONFIG);
    ch->response() = rc == 0 ? "Success" : "Failed";
    // Only a help word as a whole word skips the deployment; a node name may hold "-h".
    bool help = rest && std::string(rest) == "-h";
    for (const std::string& w : ch->getCmdLineArgs()) help = help || isExactHelpWord(w);
    for (const std::string& w : ch->options()) help = help || isExactHelpWord(w);
    if (help || rc != 0) {
        VqErrorService::pushNewMsg("vqcallhomeExecute::groupAuto: skip deploying global config. rc = " +
                                   std::to_string(rc));
        return rc;
    }
    ch->setCallhomeNodeClasses();
    ChCommands cmds;
    // Rereads the repository, since the script may have changed it.
    if (!ch->configSectionToCmds(VqCallhome::GLOBAL_LABEL, &cmds, true)) {
        ch->response() = "Failed";
        ch->pushMessage("The call home configuration has no global section: no settings to deploy.");
        return 1;
    }
    struct stat st;
    if (stat(SERVERS_FILE.c_str(), &st) != 0) {
        ch->response() = "Failed";
        ch->pushMessage("The list of call home servers " + SERVERS_FILE + " is missing.");
        return 1;
    }
    VqErrorService::pushNewMsg("vqcallhomeExecute::groupAuto: prepare remote execution");
    VqFileIO serversFile(SERVERS_FILE);
    std::vector<std::string> servers;
    if (serversFile.readFile() == 0) serversFile.getData(&servers);
    VqErrorService::pushNewMsg("vqcallhomeExecute::groupAuto: CH-SERVERS: " + toString(servers, ""));
    std::cout << (progname ? progname : "qzcallhome") << ": [I] deploy configuration.\n";
    std::cout.flush();
    // The configuration may hold names in another form than the server list, so both the stored
    // and the long form are kept for the comparison below.
    std::set<std::string> existingLong;
    for (const std::string& e : existing) {
        existingLong.insert(e);
        std::string l = VqClusterInfo::toAdminLongName(e);
        if (!l.empty()) existingLong.insert(l);
    }
    std::set<std::string> relevant;
    for (std::string s : servers) {
        s = chTrimmed(s);
        if (s.empty()) continue;
        std::string l = VqClusterInfo::toAdminLongName(s);
        if (l.empty()) l = s;
        // Servers that were there before the run keep their settings: with "n1" known and "n1" and
        // "n2" in the list, just "n2" receives the commands.
        if (!existingLong.count(l)) relevant.insert(l);
    }
    for (const std::vector<std::string>& c : cmds) {
        std::string text, word;
        for (const std::string& w : c) {
            // Encoded word by word, so that a blank inside a value, as in a customer name, is not
            // mistaken for the gap between two words.
            ch->fullEncodeWord(word, w);
            text += (text.empty() ? "" : " ") + word;
        }
        // The single quotes are for the local shell; the double ones remain to hold the text
        // together on the remote side.
        std::string wrapped = "'\"" + text + "\"'";
        VqErrorService::pushNewMsg("Existed callhome nodes:" + toString(existing, ", "));
        VqErrorService::pushNewMsg("Relevant nodes:" + toString(relevant, ", "));
        if (relevant.empty()) continue;
        ChNodesResult result = executeOnNodes(relevant, "execqzcallhome_2 " + wrapped);
        // The first command that fails ends the program; those sent before it stay in effect on
        // the nodes.
        if (result.rc != 0) {
            ch->response() = "Problem with qzcommon/qzremote. See /var/zelt/tmp/qzcallhome.log for details";
            ch->terminateProgram(1);
        }
    }
    return rc;
}
