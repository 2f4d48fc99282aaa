// qzcallhome: the call-home administration program. The program object
// VqCallhome (a VqCli) with its configuration kept in the repository file
// "_callhomeconfig", the settings table, release versions, and the helpers
// of the handlers. The pure parts (file format, merging, look-ups, command
// sets, version values, option mapping, -Y reading, progress lines) are free
// functions, so that tests drive them without a program object.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "admin/vqutils/vqcli.h"

class VqCcrService;

typedef std::map<std::string, std::string> ChSection;
typedef std::map<std::string, ChSection> ChConfig;
typedef std::set<std::vector<std::string>> ChCommands;
typedef std::vector<std::map<std::string, std::string>> ChRows;

// ---- release versions ----

class VORQVersion {
public:
    explicit VORQVersion(const std::string& text);
    bool operator<(const VORQVersion& other) const;
    bool operator>(const VORQVersion& other) const { return other < *this; }
    bool operator==(const VORQVersion& other) const { return !(*this < other) && !(other < *this); }
    bool operator!=(const VORQVersion& other) const { return !(*this == other); }
    bool operator<=(const VORQVersion& other) const { return *this < other || *this == other; }
    bool operator>=(const VORQVersion& other) const { return *this > other || *this == other; }
    bool operator<(const std::string& t) const { return *this < VORQVersion(t); }
    bool operator>(const std::string& t) const { return *this > VORQVersion(t); }
    bool operator==(const std::string& t) const { return *this == VORQVersion(t); }
    bool operator!=(const std::string& t) const { return *this != VORQVersion(t); }
    bool operator<=(const std::string& t) const { return *this <= VORQVersion(t); }
    bool operator>=(const std::string& t) const { return *this >= VORQVersion(t); }
    const std::string& getText() const { return text; }
    const std::vector<int32_t>& getParts() const { return parts; }

private:
    std::string text;
    std::vector<int32_t> parts;
};

// The release from which groups use the system monitor instead of the script.
extern const char* const CH_SYSMON_RELEASE;

// ---- the settings table ----

class VqCallhomeExecute {
public:
    VqCallhomeExecute();
    // 0 when the key is a known setting, else 1.
    int validateOption(const std::string& key) const;
    const std::map<std::string, std::set<std::string>>& getSections() const { return sections; }

private:
    std::map<std::string, std::set<std::string>> sections;
    std::map<std::string, std::vector<std::string>> values;
};

// ---- the configuration file ----

// The text without leading and trailing blanks, tabs, line breaks, vertical
// tabs, form feeds and carriage returns ("" when it holds nothing else).
std::string chTrimmed(const std::string& text);
// Splits at every occurrence of sep; empty pieces kept; at least one piece.
std::vector<std::string> split(const std::string& text, const std::string& sep);
// Reads the file's lines into config; 0, or 1 for a broken file.
int chParseConfig(const std::vector<std::string>& lines, ChConfig* config);
// The file text of config; "" when config is empty.
std::string chFormatConfig(const ChConfig& config);
// Merges one section: empty values remove keys, an empty map the section.
void chMergeSection(ChConfig& config, const std::string& name, const ChSection& keys);
// The value of key in section, else in "global", else "unknown"; a missing
// section gives "unknown".
std::string chLookup(const ChConfig& config, const std::string& section, const std::string& key);
// The command lines that set the section's settings; false when the section
// is missing or config is empty.
bool chSectionToCmds(const ChConfig& config, const std::string& section, const VqCallhomeExecute& table,
                     ChCommands* cmds);

// ---- helpers of the handlers ----

// Overwrites the first occurrence of word in text with blanks and the
// replacement; 1 when replaced, 0 when absent; a replacement longer than the
// word ends the program with status 1.
int mapOption(char* text, const char* word, const char* replacement);
// Rows of -Y output (marker: the header text); "datatype" holds each line's type.
ChRows parseColonFormat(const std::vector<std::string>& lines, const std::string& marker);
// Every occurrence of from replaced by to, scanning on after each insert.
std::string replaceAllSubstrings(const std::string& text, const std::string& from, const std::string& to);
// Status rows of one progress file's lines (bit 0 current, bit 1 verbose,
// machine: -Y); skipped lines are traced.
std::vector<std::vector<std::string>> chProgressRows(const std::vector<std::string>& lines,
                                                     const std::string& groupName, uint64_t listFlags,
                                                     bool machine);
// A job identifier the system monitor may give: [A-Za-z0-9._-]+, not "." or "..".
bool chValidJobId(const std::string& id);

// ---- the program object ----

class VqCallhome final : public VqCli {
public:
    static const std::string TOPOLOGY_LABEL;
    static const std::string GLOBAL_LABEL;
    static const std::string GROUP_LABEL;
    static const std::string ccrFile;

    VqCallhome(int argc, char** argv);
    // The program object without its start-up: the command line is not
    // parsed, neither the environment nor the call-home nodes are checked
    // (for tests, which call parseCmdLine themselves).
    struct WithoutStartUp {};
    VqCallhome(int argc, char** argv, WithoutStartUp);
    ~VqCallhome();

    int checkEnvironment() override;
    int parseCmdLine(int argc, char** argv);
    std::string getCallhomeNode() const { return callhomeNode; }
    // The call-home node's admin long name; ends the program when the
    // configured name designates no cluster member.
    std::string resolvedCallhomeNode();
    bool localIsCallhomeNode();

    // configuration
    int parseConfig();
    int getConfig(std::string* out) const;
    int writeConfig();
    int setConfig(const std::pair<std::string, ChSection>& section);
    std::string getConfigAttribute(const std::string& section, const std::string& key) const;
    bool isConfigAttributeDefinedAndNotEmpty(const std::string& section, const std::string& key) const;
    bool isCapabilityEnabled() const;
    bool configSectionToCmds(const std::string& section, ChCommands* cmds, bool reread);
    ChConfig& getConfigMap() { return config; }
    const VqCallhomeExecute& getSettingsTable() const { return *settingsTable; }

    // groups
    void updateCallhomeNodes();
    bool isCurrNodeInCallhomeGroup() const;
    VORQVersion getThisGroupMasterVersion() const;
    void setCallhomeNodeClasses();
    int removeOption(const std::string& word, bool ignoreCase);
    const std::set<std::string>& getCallhomeNodes();
    const std::set<std::string>& getCallhomeChilds();
    const std::string& getGroupName() const { return groupName; }

    // back ends
    int executeCHcmd(const std::string& subject, const std::string& verb, const char* rest,
                     std::vector<std::string>* lines, const std::string& otherScript);
    // The words go quoted to qzsysmonc here, or to the remote qzcallhome, which
    // quotes each word again.
    int runQzsysmonCmdOnCallhomeNode(const std::vector<std::string>& words, std::vector<std::string>* lines);
    int changeSettingViaQzsysmon(const ChSection& settings);
    int changeSettingViaQzsysmon(const std::string& key, const std::string& value);
    bool useLegacyBackEnd() const;

    // runs and status
    int readProgressFile(const std::string& task, std::vector<std::vector<std::string>>* rows);
    // Set when readProgressFile refused a progress file that is not a regular file.
    bool progressRefused = false;

    uint64_t listFlags = 0;
    // Exposed for main: forwarding and the end of the run.
    int runMain();
    void removeLocalConfigCopy();

    // Words of the command line, as the handlers see them.
    std::vector<std::string>& options() { return cmdOptions; }
    std::string& response() { return userResponse; }
    void setRc(int rc) { execCmdRc = rc; }
    VqCmd* getCurrentCmd() const { return currentCmd; }
    std::string& helper() { return helperCmd; }
    void parseCmdLineBits(std::vector<std::string>& words);

private:
    void defineCommands();
    void checkForHelperScripts();
    void checkIfCCrIsEnabled();
    void ensureConfigInCCR();

    std::string groupName;
    VqCcrService* ccrService;
    std::set<std::string> childNodes;
    std::set<std::string> callhomeNodes;
    std::string callhomeNode;
    VqCallhomeExecute* settingsTable;
    ChConfig config;
};

extern VqCallhome* chServiceP;
extern std::string helpMsg;

// Product paths and fixed settings.
extern const std::string CH_HELPER_SCRIPT;
extern const std::string CH_QZSYSMONC;
extern const std::string CH_SUPPORT_HOST;
extern const std::string CH_TEST_CLASS;
extern const char* const CH_NO_GROUP_NODE;

// Command-table handlers (vqchdispatch.cpp and the handler sources).
extern "C" {
int helpCmd(const char*, char*, int);
int usage(const char*, char*, int);
int groupList(const char*, char*, int);
int groupAdd(const char*, char*, int);
int groupDel(const char*, char*, int);
int groupAuto(const char*, char*, int);
int capabilityList(const char*, char*, int);
int capabilityEnable(const char*, char*, int);
int capabilityDisable(const char*, char*, int);
int infoList(const char*, char*, int);
int infoChange(const char*, char*, int);
int proxyEnable(const char*, char*, int);
int proxyDisable(const char*, char*, int);
int proxyList(const char*, char*, int);
int proxyChange(const char*, char*, int);
int scheduleList(const char*, char*, int);
int scheduleAdd(const char*, char*, int);
int scheduleDelete(const char*, char*, int);
int runGatherSend(const char*, char*, int);
int runSendFile(const char*, char*, int);
int statusList(const char*, char*, int);
int statusDelete(const char*, char*, int);
int testConnection(const char*, char*, int);
int qzsysmonQuery(const char*, char*, int);
}
// The top command table.
int chDispatch(char* line);

// Shared by the list handlers: prints rows (first the header) as -Y or a table.
void chShowTable(const std::vector<std::vector<std::string>>& rows);
// Remote-execution result of executeOnNodes.
struct ChNodesResult {
    std::vector<std::string> unreached;
    std::map<std::string, std::vector<std::string>> lines;
    int rc = 1;
};
ChNodesResult executeOnNodes(const std::set<std::string>& nodes, const std::string& command);
