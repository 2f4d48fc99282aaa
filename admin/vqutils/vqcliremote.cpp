// Where a command runs and how it is run: node definitions from -N and -a,
// the command definition's remote-node handling, release-level queries,
// encoding and quoting of command lines, and the run with its dry-run stop.
#include <unistd.h>

#include <cstdlib>
#include <iostream>

#include "admin/vqutils/vqcli.h"
#include "admin/vqutils/vqclusterinfo.h"
#include "admin/vqutils/vqerrorservice.h"
#include "admin/vqutils/vqexecute.h"
#include "admin/vqutils/vqprofile.h"
#include "admin/vqutils/vqtext.h"

namespace {

// Tab, newline, blank and the 32 ASCII punctuation characters.
const std::string& fullEncodeSet() {
    // Built once, on the first call, and shared by every later one. The percent sign is itself in
    // the set, so a literal % in an option is encoded too and cannot be taken for the start of an
    // escape when the line is decoded.
    static const std::string set = [] {
        std::string s = "\t\n ";
        // Codes 33 to 126 are the printable characters after the blank: 94 codes, less 62 letters
        // and digits, leaves the 32 punctuation characters.
        for (int c = 33; c < 127; ++c)
            if (!isalnum(c)) s += char(c);
        return s;
    }();
    return set;
}

}  // namespace

// Splits the definition into parts, then sorts the parts into the good and bad sets that
// VqClusterInfo holds for the whole program. A null definition counts as an empty one. Bad parts
// only queue messages here; ending the program over them is left to checkResolvedNodes, which
// reads the same sets.
void VqCli::resolveNodeDefinition(const char* definition) {
    VQ_TRACE_FUNC();
    nodeDefinition = definition ? definition : "";
    std::set<std::string>& parts = VqClusterInfo::getNodeDefinition();
    std::set<std::string>& good = VqClusterInfo::getGoodNodes();
    std::set<std::string>& bad = VqClusterInfo::getBadNodesDefinition();
    // The three sets are references to shared state, so they are emptied first; otherwise nodes
    // from an earlier definition would stay among the targets.
    parts.clear();
    good.clear();
    bad.clear();
    VqClusterInfo::saveNodeDefinition(&nodeDefinition, &parts);
    VqClusterInfo::extractNodes(&parts, &good, &bad);
    processBadNodes(&bad);
}

// Queues one message per entry and returns the number of entries; a null set counts as none. As
// the input is a set, a definition given twice is reported once.
unsigned VqCli::processBadNodes(const std::set<std::string>* bad) {
    VQ_TRACE_FUNC();
    if (!bad) return 0;
    for (const std::string& b : *bad) pushMessage(b + " is not a valid node definition");
    return unsigned(bad->size());
}

// Does nothing unless the command runs remotely or nodes were asked for with the all-nodes or
// node-list bit. After that it returns only when there is at least one good node and no bad one.
// One bad node among several good ones is enough to end the program with status 1.
void VqCli::checkResolvedNodes(const std::string& message) {
    VQ_TRACE_FUNC();
    if (!remoteExecution && !(parserBits & (BIT_ALL_NODES | BIT_NODE_LIST))) return;
    bool noneGood = VqClusterInfo::getGoodNodes().empty();
    bool anyBad = !VqClusterInfo::getBadNodesDefinition().empty();
    if (!noneGood && !anyBad) return;
    // A bad node takes precedence over an empty good set: with no good and one bad node, the user
    // reads the text about the non valid node.
    userResponse = anyBad ? "At least one non valid node was specified.\n" : "No valid cluster node(s) specified.";
    if (!message.empty()) pushMessage(message);
    terminateProgram(1);
}

// Tests the empty good set first, so with no good and one bad node this form reports the missing
// node, where the one-argument form reports the bad one.
void VqCli::checkResolvedNodes(const std::string& noNodeText, const std::string& nonClusterText) {
    VQ_TRACE_FUNC();
    if (VqClusterInfo::getGoodNodes().empty()) {
        VqErrorService::pushDebugMsg("VqCli::checkResolvedNodes: no node");
        userResponse = noNodeText.empty() ? "No node(s) specified." : noNodeText;
        terminateProgram(1);
    }
    if (!VqClusterInfo::getBadNodesDefinition().empty()) {
        VqErrorService::pushDebugMsg("VqCli::checkResolvedNodes: non cluster node");
        userResponse = nonClusterText.empty() ? "At least one non cluster node was specified." : nonClusterText;
        terminateProgram(1);
    }
}

// Compares admin long names, so two spellings of one node are equal once both resolve to the same
// long name. A name that does not resolve ends the program rather than giving false, so call this
// only with names expected to be known.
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

// Builds the text to run but does not run it. An empty node means the local one. The local form
// puts a blank between helper and command; the remote form joins its five pieces as they are, so
// REMOTE_ONE1, remoteVerb and remoteSuffix have to bring their own blanks. The remote form uses
// the node name as the caller gave it, not the long name.
std::string VqCli::constructCmd(const std::string& cmd, const std::string& node) {
    VQ_TRACE_FUNC();
    const std::string local = getLocalNodeName();
    std::string target = node.empty() ? local : VqClusterInfo::toAdminLongName(node);
    if (!node.empty() && target.empty()) {
        pushMessage(node + " is not a valid node. Terminate!");
        terminateProgram(1);
    }
    // Needed before the comparison below: with an empty node and an unknown local name, target and
    // local would both be empty, compare equal and select the local helper.
    if (local.empty()) {
        pushMessage("Cannot detect local node name. Terminate!");
        terminateProgram(1);
    }
    std::string result = target == local ? helperCmd + " " + cmd : REMOTE_ONE1 + node + remoteVerb + cmd + remoteSuffix;
    VqErrorService::pushNewMsg("VqCli::constructCmd cmd = " + result);
    return result;
}

// Encodes subject, verb and each option separately and joins them with plain blanks, so the
// receiver can split at blanks and then decode each word. Subject fs, verb list and option "a b"
// become three words, the last with its blank encoded. The single quotes are used up by the local
// shell, which leaves the double quotes for the next one.
std::string VqCli::getEncodedCmdLine() {
    VQ_TRACE_FUNC();
    const bool legacy = vqProfile().legacyRemote;
    // The older build carries -Y as an option word, which stays behind.
    if (legacy && getMachineReadableOutput()) cmdOptions.push_back("-Y");
    std::string line = "'\"", word;
    fullEncodeWord(word, subject);
    line += word + " ";
    fullEncodeWord(word, verb);
    line += word;
    for (const std::string& option : cmdOptions) {
        // The same word variable serves every option, which works because the encoder replaces its
        // content instead of appending to it.
        fullEncodeWord(word, option);
        line += " " + word;
    }
    // Outside the legacy profile -Y goes only into the encoded line and cmdOptions stays
    // unchanged. Table display asks for it as well, not just machine-readable output.
    if (!legacy && (parserBits & (BIT_MACHINE_READABLE | BIT_DISPLAY_TABLE))) {
        fullEncode(word, "-Y");
        line += " " + word;
    }
    return line + "\"'";
}

const std::string& VqCli::getLocalNodeName() const {
    VQ_TRACE_FUNC();
    return VqClusterInfo::getLocalNodeName();
}

// The return value is true on failure and false on success. The configuration value must split
// into exactly two words: "1720 5.2.0" gives level 1720 and version "5.2.0". A missing value or
// another word count gives level 0 and an empty version. Either output pointer may be null.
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

// Drops the failure flag, so 0 stands for a level that could not be read; a caller comparing
// against a minimum then sees the lowest possible level.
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

// Gives 0 when the local node is not found in the cluster information, so an unknown node fails
// any comparison with a non-zero minimum.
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

// A level of 0 stands for the program's own minReleaseLevel, not for "no minimum". An unknown node
// yields false, just like one that is too old; only the queued message tells the two apart.
bool VqCli::ensureMinReleaseLevel(const std::string& node, nodeLevel_t level) const {
    VQ_TRACE_FUNC();
    if (level == 0) level = minReleaseLevel;
    auto it = VqClusterInfo::toNodeIterator(node);
    if (!VqClusterInfo::isNode(it)) {
        VqErrorService::pushNewMsg("ensureMinReleaseLevel: node " + node + " not found.");
        return false;
    }
    // The minimum itself is enough: with level 1700, a node at 1700 passes and one at 1699 does
    // not. The profile below changes only the wording of the message, not the result.
    if (it->getLevel() >= level) return true;
    if (vqProfile().legacyRemote) {
        VqErrorService::pushNewMsg("ensureMinReleaseLevel: remove node from nodes list " + node +
                                   " min release node level " + std::to_string(level) +
                                   " currenly: " + std::to_string(it->getLevel()));
        return false;
    }
    VqErrorService::pushNewMsg("ensureMinReleaseLevel: node " + node + " must have min release " +
                               std::to_string(level) + " it has: " + std::to_string(it->getLevel()));
    return false;
}

// Only the exact value "yes" counts as enabled; a missing entry or any other spelling gives false.
bool VqCli::isCCrEnabled() {
    VQ_TRACE_FUNC();
    const std::string* value = getValue(VqClusterInfo::getZeltCfg(), "ccrEnabled");
    return value && *value == "yes";
}

void VqCli::fullEncode(std::string& out, const std::string& text) const {
    VQ_TRACE_FUNC();
    vqpct::percentEncode(out, text, fullEncodeSet());
}

void VqCli::fullEncodeWord(std::string& out, const std::string& word) const {
    if (word.empty()) {
        out = "%00";
        return;
    }
    fullEncode(out, word);
}

void VqCli::decode(std::string& out, const std::string& text) {
    VQ_TRACE_FUNC();
    vqpct::percentDecode(out, text);
}

// Collects into a local vector and swaps at the end, so the caller may pass the same vector as
// input and output.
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

// With a target vector cmdOptions stays as it is; with null the quoted words replace it. In the
// null form a second call would quote the already quoted words again.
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

// Joins the options as they stand, without quoting them. Under the legacy profile no -Y is added
// here.
std::string VqCli::getShellCmdOptions() const {
    VQ_TRACE_FUNC();
    std::string text = shellCmd + " " + toString(cmdOptions, " ");
    if (vqProfile().legacyRemote) return text;
    if (parserBits & (BIT_MACHINE_READABLE | BIT_DISPLAY_TABLE)) text += " -Y";
    return text;
}

// The other run methods here, the helper run and both all-node runs, end in this one, so the
// dry-run stop and the stored return code cover them as well.
int VqCli::executeCMD(const std::string& cmd, std::vector<std::string>* lines) {
    VQ_TRACE_FUNC();
    VqErrorService::pushNewMsg("VqCli::executeCMD: cmd = " + cmd);
    // Both bits are needed: one without the other lets the command run. When both are set the
    // finished command text becomes the user response and the program ends with status 0 before
    // anything is started.
    if ((parserBits & BIT_DRYRUN) && (parserBits & BIT_DRYRUN_HONOURED)) {
        VqErrorService::pushNewMsg("VqCli::executeCMD: terminate: dry run specified.");
        userResponse = cmd;
        terminateProgram(0);
    }
    execCmdRc = _executeCMD(cmd, lines);
    return execCmdRc;
}

// Builds the command text, has constructCmd put the helper in front by passing an empty node, and
// runs it through the two-argument form.
int VqCli::executeCMD(const std::string& subj, const std::string& vrb, const char* optionsBuffer,
                      std::vector<std::string>* lines, const std::string& helper) {
    VQ_TRACE_FUNC();
    if (!helper.empty()) helperCmd = helper;
    std::string text;
    // The buffer is used only when it is given and the program is interactive. It then has to hold
    // the whole command, since subject and verb are not added to it.
    if (!optionsBuffer || !interactive) {
        quoteOptions(nullptr);
        std::vector<std::string> words{subj.empty() ? subject : subj, vrb.empty() ? verb : vrb};
        words.insert(words.end(), cmdOptions.begin(), cmdOptions.end());
        // Added to the local word list after the options were copied, so cmdOptions does not gain
        // a -Y from this run.
        if (getMachineReadableOutput()) words.push_back("-Y");
        text = toString(words, " ");
    } else {
        text = std::string(" ") + optionsBuffer;
    }
    int rc = executeCMD(constructCmd(text, ""), lines);
    // Goes back to the helper set at the start, not to the value before this call, so a
    // replacement lasts for one run only.
    helperCmd = initialHelperCmd;
    return rc;
}

// A new temporary file, created 0600 by mkstemp and filled through its own
// descriptor, so that no other process can put a link in its place. "" on
// failure.
std::string VqCli::makeTempFile(const std::set<std::string>* lines) {
    // A writable array, because mkstemp overwrites the trailing X characters in place; afterwards
    // name holds the real path.
    char name[] = "/var/zelt/tmp/qzvqTemp.XXXXXXX";
    int fd = mkstemp(name);
    if (fd < 0) return "";
    bool ok = true;
    if (lines) {
        std::string text;
        for (const std::string& l : *lines) text += l + "\n";
        // A short write counts as a failure, since a truncated node list would silently leave
        // nodes out of the run.
        ok = write(fd, text.data(), text.size()) == ssize_t(text.size());
    }
    // close comes first in the condition so that the descriptor is released even after a failed
    // write. Its own result matters too, as a write error may surface only at close; the
    // incomplete file is then removed.
    if (close(fd) != 0 || !ok) {
        unlink(name);
        return "";
    }
    return name;
}

// The two files of an all-node run: the node list and an empty one for the
// answers. Ends the program when either cannot be made.
void VqCli::makeOnAllFiles(const std::set<std::string>& nodes, std::string& nodeFile, std::string& secondFile) {
    nodeFile = makeTempFile(&nodes);
    // Tried only once the first file exists. If this one fails, the first is the only file left to
    // remove below.
    secondFile = nodeFile.empty() ? "" : makeTempFile(nullptr);
    if (nodeFile.empty() || secondFile.empty()) {
        if (!nodeFile.empty()) unlink(nodeFile.c_str());
        VqErrorService::pushDebugMsg("VqCli::executeCMDonAll: cannot create temp file");
        VqErrorService::pushNewMsg("Please check access and disk space for /var/zelt/tmp");
        userResponse = "Cannot create temp file";
        terminateProgram(1);
    }
}

// Narrows the good nodes to those at minRemoteNodeLevel or above, writes them to the node file,
// runs the remote command over them and sorts the answers by node. The answers are collected
// whatever the return code is, so result may hold output of a failed run.
int VqCli::executeCMDonAll(const std::string& remoteVerbText, const std::string& cmdLine,
                           std::map<std::string, std::string>* result) {
    VQ_TRACE_FUNC();
    if (vqProfile().legacyRemote) return executeCMDonAllLegacy(remoteVerbText, cmdLine, result);
    std::set<std::string> selected, below;
    VqClusterInfo::filterNodes(minRemoteNodeLevel, &VqClusterInfo::getGoodNodes(), &selected, &below);
    // Replaces the earlier bad set with the nodes dropped for their level. The run goes on with
    // the others and stops only when none is left and at least one was dropped.
    VqClusterInfo::getBadNodesDefinition() = below;
    if (selected.empty() && !below.empty()) {
        userResponse = "There is at least one node with node level below " +
                       VqClusterInfo::releaseLevelToName(minRemoteNodeLevel) + ".\n" +
                       "Review qzchconfig release=LATEST for how to update release levels.";
        VqErrorService::pushNewMsg(userResponse);
        return 1;
    }
    std::string nodeFile, secondFile;
    makeOnAllFiles(selected, nodeFile, secondFile);
    std::string cmd = REMOTE_ONALL + nodeFile + " " + secondFile + " " + remoteVerbText;
    // Level 1799 takes the first branch, where the shell runs the encoder and puts its output into
    // the command; 1800 takes the second, where this process encodes the line. The caller's
    // cmdLine counts only in the first; the second builds the line from subject, verb and options.
    if (minRemoteNodeLevel < 1800) {
        VqErrorService::pushDebugMsg("VqCli::executeCMDonAll: depricated code used.");
        std::string plain = cmdLine.empty() ? subject + " " + verb + " " + toString(cmdOptions, " ") : cmdLine;
        cmd += "$(/usr/qrv/zelt/bin/qzcmi fullEncode " + shellQuote(plain) + " 2>&1)";
    } else {
        VqErrorService::pushDebugMsg("VqCli::executeCMDonAll: new code used.");
        cmd += " " + getEncodedCmdLine();
    }
    std::vector<std::string> lines;
    int rc = executeCMD(cmd, &lines);
    // The command reads the files by name while it runs, so they can go only after executeCMD has
    // returned.
    unlink(nodeFile.c_str());
    unlink(secondFile.c_str());
    collectOnAll(lines, result);
    return rc;
}

// The older build's all-node run: the targets are the members at or above
// the program's minimum level; the encoded line from cluster level 1720 on,
// the legacy encoder's form below.
int VqCli::executeCMDonAllLegacy(const std::string& remoteVerbText, const std::string& cmdLine,
                                 std::map<std::string, std::string>* result) {
    std::set<std::string> passed, skipped;
    VqClusterInfo::filterNodes(minReleaseLevel, &VqClusterInfo::getAllNodes(), &passed, &skipped);
    VqClusterInfo::getGoodNodes() = passed;
    VqClusterInfo::getBadNodesDefinition() = skipped;
    VqErrorService::pushDebugMsg("VqCli::executeCMDonAll: filter to : " + std::to_string(minReleaseLevel));
    VqErrorService::pushDebugMsg("VqCli::executeCMDonAll: remote nodes: " + toString(passed, ","));
    // Emptied before the early return below, so a caller who gets 1 for lack of targets does not
    // find the answers of an earlier run.
    if (result) result->clear();
    if (passed.empty()) {
        // Nothing to ask: the run is not started at all.
        userResponse = "No remote node with node level " + std::to_string(minReleaseLevel) + " available.";
        VqErrorService::pushNewMsg("VqCli::executeCMDonAll: " + userResponse);
        return 1;
    }
    std::string nodeFile, secondFile;
    makeOnAllFiles(passed, nodeFile, secondFile);
    std::string cmd = REMOTE_ONALL + nodeFile + " " + secondFile + " " + remoteVerbText;
    nodeLevel_t clusterLevel = 0;
    // Without a usable minReleaseLevel entry the level stays 0, which selects the encoder form.
    getClusterMinReleaseLevel(&clusterLevel, nullptr);
    if (clusterLevel > 1719) {
        cmd += " " + getEncodedCmdLine();
    } else {
        std::string plain = cmdLine.empty() ? subject + " " + verb + " " + toString(cmdOptions, " ") : cmdLine;
        // -Y is added to the text here because only the other branch calls getEncodedCmdLine,
        // which adds it itself.
        if (getMachineReadableOutput()) plain += " -Y";
        // The encoded line is a word of its own: glued to a remote verb such
        // as "exechasctdb 2>/dev/null" it would rename the redirection target.
        if (!plain.empty() && cmd.back() != ' ') cmd += ' ';
        if (!plain.empty()) cmd += "$(/usr/qrv/zelt/bin/qzcmi fullEncode " + shellQuote(plain) + " 2>&1)";
    }
    std::vector<std::string> lines;
    int rc = executeCMD(cmd, &lines);
    unlink(nodeFile.c_str());
    unlink(secondFile.c_str());
    collectOnAll(lines, result);
    return rc;
}

// The per-node answers of an all-node run by node, the -Y header lines under
// " 0", " 1", ...; without a caller's map they are printed.
void VqCli::collectOnAll(const std::vector<std::string>& lines, std::map<std::string, std::string>* result) {
    std::map<std::string, std::string> own;
    std::map<std::string, std::string>& out = result ? *result : own;
    out.clear();
    const bool machine = (parserBits & BIT_MACHINE_READABLE) != 0;
    std::set<std::string> headers;
    for (const std::string& line : lines) {
        // A node name ends at the first colon or blank, and the answer starts three characters
        // after the start of that separator: "n1:  abc" has its cut at 2 and its text at 5, giving
        // n1 and "abc".
        size_t cut = line.find_first_of(": ");
        if (cut == std::string::npos) {
            // Not from the remote-execution command: the line names itself.
            std::string key = line;
            trimRight(key, "\n");
            // Creates an empty entry for the node but leaves any text already collected for it in
            // place.
            out[key];
            continue;
        }
        std::string node = line.substr(0, cut);
        // The length test guards substr, which throws when the start lies beyond the end: "n1: "
        // has 4 characters and a start of 5, so its text is empty.
        std::string text = cut + 3 <= line.size() ? line.substr(cut + 3) : std::string();
        // Each node sends its own copy of a header; the set keeps one of each. Outside
        // machine-readable mode such a line stays in its node's text.
        if (machine && text.find(":HEADER:") != std::string::npos) {
            headers.insert(text);
        } else {
            // Lines of one node are joined without a separator, so they depend on carrying their
            // own line ends.
            out[node] += text;
        }
    }
    unsigned counter = 0;
    // The leading blank sorts before letters and digits, so the headers come ahead of the node
    // entries when the map is walked. Keys sort as text: " 10" would come before " 2".
    for (const std::string& h : headers) {
        std::string key(" ");
        key += std::to_string(counter++);
        out[key] = h;
    }
    if (!result) {
        std::string all;
        for (const auto& entry : out) all += entry.second;
        if (machine && !vqProfile().legacyRemote) replaceAllSubstrg(all, "\n\n", "\n");
        std::cout << all;
        std::cout.flush();
    }
}

// With remote execution requested, the command's handling mode rejects it, turns it into an
// option, drops it or lets it stand. Without it, only MANAGER_NODE has an effect: the run moves to
// the manager unless that is the local node.
void VqCmd::processRemoteNodeHandlingLegacy() const {
    VQ_TRACE_FUNC();
    if (cli->doRemoteExecution()) {
        VqErrorService::pushDebugMsg("processRemoteNodeHandling: doRemoteExecution true, hande remote nodes = " +
                                     std::to_string(int(remoteNodeHandling)));
        switch (remoteNodeHandling) {
        case NOT_ALLOWED:
        case MANAGER_NODE:
            // There is no break, so this relies on terminateWithMessage not returning; otherwise
            // control would run on into PASS_THROUGH.
            terminateWithMessage(cli->getProgramName() + " " + cli->getSubject() + ": " +
                                     userResponseIncorrectOption + cli->getNodeOption(),
                                 "", true);
        case PASS_THROUGH:
            // The command runs locally and receives the nodes as an option: good nodes n1 and n2
            // become the words -N and "n1,n2".
            cli->setRemoteExecution(false);
            cli->appendCmdOptions("-N");
            cli->appendCmdOptions(toString(VqClusterInfo::getGoodNodes(), ","));
            VqErrorService::pushNewMsg("processRemoteNodeHandling: remote execution is changed to passthrough");
            break;
        case IGNORED:
            cli->setRemoteExecution(false);
            VqErrorService::pushNewMsg("processRemoteNodeHandling: set doRemoteExecution to false");
            break;
        default:
            break;
        }
        return;
    }
    VqErrorService::pushDebugMsg("processRemoteNodeHandling: doRemoteExecution false");
    if (remoteNodeHandling != MANAGER_NODE) return;
    std::string manager = VqClusterInfo::getManagerNode();
    if (manager.empty())
        terminateWithMessage("Cannot detect cluster manager node.",
                             "If zeltd is not running, run qzstartup or execute the command from an other node "
                             "where zeltd is running.",
                             true);
    if (manager == cli->getLocalNodeName()) {
        VqErrorService::pushNewMsg("processRemoteNodeHandling: local node is cluster manager");
        return;
    }
    cli->setRemoteExecution(true);
    VqErrorService::pushNewMsg("processRemoteNodeHandling: transfer execution to node: " + manager);
    VqClusterInfo::defineAllNode(manager);
}

// Call it after the node definition has been resolved, because PASS_THROUGH reads the good nodes.
// It may change remoteExecution, the options and the node sets, which the later run depends on.
void VqCmd::processRemoteNodeHandling() const {
    VQ_TRACE_FUNC();
    if (cli->doRemoteExecution()) {
        // Only ever raises the minimum, so the strictest requirement holds. executeCMDonAll later
        // filters its targets by this value.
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
            // These two modes choose their own target node, so a node option from the user is
            // rejected instead of being combined with it.
            terminateWithMessage(cli->getProgramName() + " " + subject + ": " + userResponseIncorrectOption + option,
                                 "", true);
        }
        return;
    }
    if (remoteNodeHandling == MANAGER_NODE) runOnManagerNode();
    if (remoteNodeHandling == COLLECTOR_NODE) runOnCollectorNode();
}

void VqCmd::runOnCollectorNode() const {
    std::string collector = VqClusterInfo::getCollectorNode();
    if (collector.empty())
        terminateWithMessage("Could not find any active collector node.",
                             "Include collector nodes to the colCandidates with qzperfmon config update --collectors"
                             " and activate at least one of them with systemctl start pmcollector. Ccr has to run "
                             "for this command.",
                             true);
    std::string name = VqClusterInfo::toAdminLongName(collector);
    // Falls back to the name as reported when it has no long form, so the collector can still be
    // addressed.
    if (name.empty()) name = collector;
    if (name == cli->getLocalNodeName()) return;
    cli->setRemoteExecution(true);
    VqErrorService::pushNewMsg("VqCmd::processRemoteNodeHandling: transfer execution to node: " + name);
    // Both sets get the single target because the two all-node runs differ in their source: the
    // current one starts from the good nodes, the legacy one from all nodes.
    VqClusterInfo::getGoodNodes() = {name};
    VqClusterInfo::getAllNodes() = {name};
    VqClusterInfo::getBadNodesDefinition().clear();
}

void VqCmd::runOnManagerNode() const {
    std::string manager = VqClusterInfo::getManagerNode();
    if (manager.empty()) {
        const std::string response = "Cannot detect cluster manager node.";
        // With the daemon running, the hint to start it would mislead, so the program ends here
        // with the plain response; the next call is reached only when it is not running.
        if (cli->get_zeltdRunning()) terminateWithMessage(response, "", true);
        terminateWithMessage(response,
                             "The VORQ daemon process zeltd is not running. Run qzstartup or execute the "
                             "command from an other node where zeltd is running.",
                             false);
    }
    auto node = VqClusterInfo::toNodeIterator(manager);
    const nodeLevel_t required = 1600;
    // Checked before the comparison with the local node, so it applies to a local manager too. A
    // manager at 1599 ends the program, one at 1600 passes, and one absent from the cluster
    // information skips the test.
    if (VqClusterInfo::isNode(node) && node->getLevel() < required)
        terminateWithMessage("Cannot access cluster manager node.",
                             "The cluster manager node " + manager + " is " +
                                 VqClusterInfo::releaseLevelToName(node->getLevel()) +
                                 " Required: " + VqClusterInfo::releaseLevelToName(required),
                             false);
    if (manager == cli->getLocalNodeName()) return;
    cli->setRemoteExecution(true);
    VqErrorService::pushNewMsg("VqCmd::processRemoteNodeHandling: transfer execution to node: " + manager);
    std::set<std::string> target{manager}, passed, skipped;
    // Applies this command's own level to the manager. If the manager is below it, the good set
    // ends up empty and the manager is in the bad set, and a checkResolvedNodes call made
    // afterwards ends the program.
    VqClusterInfo::filterNodes(nodeLevel, &target, &passed, &skipped);
    VqClusterInfo::getGoodNodes() = passed;
    VqClusterInfo::getAllNodes() = passed;
    VqClusterInfo::getBadNodesDefinition() = skipped;
}
