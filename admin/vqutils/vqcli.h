// The program object of every administration tool: construction (trace
// header, daemon state), the command-line parser, the user response and the
// queued messages, and the two ways a program ends. A tool derives from it,
// registers its command definitions in cmds and implements checkEnvironment.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "admin/vqutils/vqcmd.h"
#include "admin/vqutils/vqfunction.h"

class VqClusterInfo;

extern const std::string REMOTE_ONE1;
extern const std::string REMOTE_ONALL;
extern const std::string WQCTL_CHK_DAEMON_CMD;
extern const std::string VQUTILS_VERSION;
extern const std::string VQUTILS_DATE;
extern const std::string WQLSMGR_CMD;

class VqCli {
public:
    // Parser result bits.
    enum : unsigned long {
        BIT_HELP = 0x1,
        BIT_ALL_NODES = 0x2,
        BIT_NODE_LIST = 0x4,
        BIT_INTERACTIVE = 0x10,
        BIT_MACHINE_READABLE = 0x20,
        BIT_BAD_ARGS = 0x40,
        BIT_DRYRUN = 0x80,
        BIT_DRYRUN_HONOURED = 0x100,
        BIT_TOKENS_CASE_SENSITIVE = 0x200,
        BIT_DISPLAY_TABLE = 0x400,
        BIT_DISPLAY_LIST = 0x800,
    };
    static const char* const optstring;

    VqCli(int argc, char** argv, std::string helperCmd, std::string remoteVerb, std::string remoteSuffix);
    ~VqCli();
    VqCli(const VqCli&) = delete;
    VqCli& operator=(const VqCli&) = delete;

    virtual int checkEnvironment() = 0;

    int parseCmdLine(int argc, char** argv);
    [[noreturn]] void terminateProgram(int status);
    void pushMessage(const std::string& msg);
    int showMessages();
    int createMessages(std::ostream& out);
    int cleanupCmds(std::vector<VqCmd>::iterator it);
    // Older build: help and interactive adjustments after parsing, and the
    // command text (subject, verb, options, " -Y") in a buffer the object owns.
    int processHelp();
    int getCmdString(char** out);

    // The program object of this process, or null before one is built.
    static VqCli* instance();

    const std::string& getProgramName() const;
    const std::string& getSubject() const;
    const std::string& getVerb() const;
    const std::vector<std::string>& getCmdLineArgs() const;
    void setCmdLineArgs(const std::vector<std::string>& args);
    std::vector<std::string>& getCmdOptionVector();
    std::string getCmdOptions() const;
    void appendCmdOptions(const std::string& word);
    void clearCmdOptions();
    std::string getShellCmd() const;
    bool helpRequest() const;
    bool getInteractive() const;
    void setRemoteExecution(bool on);
    bool doRemoteExecution() const;
    unsigned long getParserBits() const;
    unsigned long getParserResultBit() const;
    bool hasAnyParserResultBits(unsigned long mask) const;
    void setParserResultBit(unsigned long mask);
    void unsetParserResultBit(unsigned long mask);
    void setMachineReadableOutput(bool on);
    bool getMachineReadableOutput() const;
    nodeLevel_t getMinReleaseLevel() const;
    void setMinReleaseLevel(nodeLevel_t level);
    nodeLevel_t getMinRemoteNodeLevel() const;
    void setMinRemoteNodeLevel(nodeLevel_t level);
    bool get_zeltdRunning() const;
    void set_zeltdRunningState();
    const std::string& getUserResponse() const;
    void setUserResponse(const std::string& text);
    int getExecCmdRc() const;
    void setExecCmdRc(int rc);
    bool getFullDecode() const;
    const std::string& getNodeDefinition() const;
    const std::string& getNodeOption() const;
    const std::map<std::string, std::vector<char>>& getBadArgs() const;
    std::vector<VqFunction>& getFunctions();

    // Node, release-level, encoding and execution services.
    void resolveNodeDefinition(const char* definition);
    unsigned processBadNodes(const std::set<std::string>* bad);
    void checkResolvedNodes(const std::string& message);
    // The older build's form: its own texts for no node and for a node
    // outside the cluster ("" for the default texts), whatever the bits say.
    void checkResolvedNodes(const std::string& noNodeText, const std::string& nonClusterText);
    bool areNodesEqual(const std::string& a, const std::string& b);
    std::string constructCmd(const std::string& cmd, const std::string& node);
    std::string getEncodedCmdLine();
    const std::string& getLocalNodeName() const;
    bool getClusterMinReleaseLevel(nodeLevel_t* level, std::string* version);
    nodeLevel_t getClusterMinReleaseLevel();
    std::string getClusterMinReleaseVersion();
    nodeLevel_t getNodeReleaseLevel();
    std::string getNodeReleaseVersion();
    bool ensureMinReleaseLevel(const std::string& node, nodeLevel_t level) const;
    bool isCCrEnabled();
    void fullEncode(std::string& out, const std::string& text) const;
    // One word of an encoded line: fullEncode, and "%00" for the empty word, which
    // the receiving side's --fullDecode turns back into an empty argument (an empty
    // encoded word would vanish when the remote side splits the line at blanks).
    void fullEncodeWord(std::string& out, const std::string& word) const;
    void decode(std::string& out, const std::string& text);
    void decode(std::vector<std::string>& out, const std::vector<std::string>& in);
    void quoteOptions(std::vector<std::string>* out);
    std::string getShellCmdOptions() const;
    int executeCMD(const std::string& cmd, std::vector<std::string>* lines);
    // The older build's local helper run: subject and verb (the parsed ones
    // when empty), the quoted option words or, in interactive mode, the
    // buffer; a non-empty helper replaces the helper command for this call.
    int executeCMD(const std::string& subject, const std::string& verb, const char* optionsBuffer,
                   std::vector<std::string>* lines, const std::string& helper);
    int executeCMDonAll(const std::string& verb, const std::string& cmdLine,
                        std::map<std::string, std::string>* result);

protected:
    bool remoteExecution = false;
    std::string nodeDefinition;
    std::string nodeOption;
    std::vector<std::string> cmdLineArgs;
    std::string verb;
    std::string subject;
    std::vector<std::string> cmdOptions;
    std::vector<std::string> savedCmdOptions;
    std::string shellCmd;
    VqCmd* currentCmd = nullptr;
    std::vector<VqCmd> cmds;
    std::string programName;
    bool helpRequested = false;
    std::vector<VqFunction> functions;
    int execCmdRc = 1;
    bool fullDecode = false;
    std::string illegalChars;
    bool interactive = false;
    std::string helperCmd;
    std::string initialHelperCmd;
    nodeLevel_t minRemoteNodeLevel = 0;
    unsigned long parserBits = 0;
    std::map<std::string, std::vector<char>> badArgs;
    std::list<std::string> messages;
    std::string remoteVerb;
    std::string remoteSuffix;
    nodeLevel_t minReleaseLevel = 0;
    bool zeltdRunning = false;
    VqClusterInfo* clusterInfo = nullptr;
    std::string userResponse;
    char* cmdStringBuffer = nullptr;

private:
    std::string makeTempFile(const std::set<std::string>* lines);
    void makeOnAllFiles(const std::set<std::string>& nodes, std::string& nodeFile, std::string& secondFile);
    int executeCMDonAllLegacy(const std::string& verb, const std::string& cmdLine,
                              std::map<std::string, std::string>* result);
    void collectOnAll(const std::vector<std::string>& lines, std::map<std::string, std::string>* result);
    void addBadArg(const char* key, char option);
    std::string badArgLine(const std::string& key, const std::vector<char>& options) const;
    std::ostream& messageStream() const;
};

// True when value holds none of the characters in chars.
bool _verifyExclusiveChar(const std::string& chars, const std::string& value);
