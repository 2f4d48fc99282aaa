// Command and option definitions: a command's subject, verb pattern, helper
// command or handler, usage text, typed options and positional parameters,
// rewrites and remote-node handling. A tool fills one VqCmd per command,
// copies it into the program object, and matches the command line with ==.
#pragma once

#include <cstdint>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "admin/vqutils/vqfunction.h"

// Declares the two types that hold a tool's command-line grammar. VqCmd is a reusable builder: a
// command overload of operator() starts a definition, the option overload and the add methods fill
// it, and the getters and validation methods read it. Each parameter is a VqOption in the
// command's set, with a copy of the handler and level that apply to it. Both types keep plain
// pointers to the VqCli and the error service, so copies of a definition share them.
typedef uint32_t nodeLevel_t;

class VqCli;
class VqOption;
class VqErrorService;

// Call order matters: a command overload of operator() or reset comes first, because it discards
// options and mappings added earlier.
class VqCmd {
public:
    // The numbers are part of the interface: trace lines print them.
    enum valueType : int {
        NO = 0,
        ANY = 1,
        ANY_INFINITE = 2,
        INT = 3,
        DECIMAL = 4,
        ALPHA = 5,
        IP = 6,
        EMAIL = 7,
        COUNTRY_CODE = 8,
        TOKEN_OPTION = 9,
        TOKEN = 10,
        TOKEN_AS_TYPE = 11,
        NODE = 12,
        ZEX_NODE = 13,
        NO_OR_ANY = 14,
        EXCLUSIV_CHAR = 15,
        TICKET_NUMBER = 16,
        // Of the older build only.
        FLOAT = 17,
        NO_VALIDATION = 18,
    };
    // Treatment of -a and -N.
    enum remoteNodes : int {
        NOT_ALLOWED = 0,
        PASS_THROUGH = 1,
        REMOTE = 2,
        IGNORED = 3,
        MANAGER_NODE = 4,
        COLLECTOR_NODE = 5,
    };

    static const std::string userResponseMissingValue;
    static const std::string userResponseInvalidValue;
    static const std::string userResponseMissingArg;
    static const std::string userResponseInvalidArg;
    static const std::string userResponseInvalidLevel;
    static const std::string userResponseIncorrectOption;

    VqCmd(VqCli* cli, const std::string& subject, const std::string& verb, const std::string& text,
          std::string (*usageFn)(), int (*handler)(), nodeLevel_t level);

    VqCmd& operator()(const std::string& subject, const std::string& verb, const std::string& helperCmd,
                      std::string (*usageFn)(), nodeLevel_t level);
    VqCmd& operator()(const std::string& subject, const std::string& verb, int (*handler)(),
                      std::string (*usageFn)(), nodeLevel_t level);
    // Level 0 asks cli for its minimum release level. Passing a handler together with a non-empty
    // helperCmd ends the program.
    void reset(const std::string& subject, const std::string& verb, const std::string& helperCmd,
               int (*handler)(), std::string (*usageFn)(), nodeLevel_t level);
    // Adds to the current command, unlike the other overloads, which start a new one. A null
    // handler or level 0 takes the command's own value.
    VqCmd& operator()(std::string name, valueType type, bool required, std::string tokens,
                      int (*handler)(), nodeLevel_t level);
    // Older build: a definition with a handler of two strings.
    VqCmd& operator()(const std::string& subject, const std::string& verb, VqHandler2 handler,
                      std::string (*usageFn)());
    // Null unless the latest definition was started with a VqHandler2, since reset clears it.
    VqHandler2 getCmdFunc2P() const { return cmdFunc2P; }
    void verifyNodeLevel(const std::string& name, nodeLevel_t level) const;
    static const std::string& missingArgText();

    // A repeated source word in any of these three mappings ends the program.
    void addMapping(const std::string& from, const std::string& to);
    void addVerbMapping(const std::string& from, const std::string& to);
    void addVerbToCmdMapping(const std::string& verb, const std::string& cmd);
    void setFunctionMode(VqFunction::MODES mode, const std::string& name);
    void setChildAsDeamon(bool on);
    void processChildSpec() const;
    void disableValidation();
    bool validationEnabled() const;
    void setRemoteNodeHandling(remoteNodes handling);
    remoteNodes getRemoteNodeHandling() const;
    void displayAsTable();
    void displayAsList();

    const std::string& getSubject() const;
    const std::string& getVerb() const;
    const std::string& getCmd() const;
    int (*getCmdFuncP() const)();
    nodeLevel_t getNodeLevel() const;
    // Refers to the live set, so its contents change with the next reset or added option.
    const std::set<VqOption>& getOptions() const;
    unsigned long getCmdBits() const;
    std::string getUsage() const;
    // The caller owns the returned set and must delete it.
    std::set<VqOption>* getMandatoryOptions() const;
    std::string allNames() const;
    // Keep the definition on the left: its verb is split into alternatives, while the right-hand
    // verb is compared whole.
    bool operator==(const VqCmd& other) const;
    bool operator<(const VqCmd& other) const;

    // Does not return. In legacy mode the usage is shown whatever showUsage says, and a help
    // request exits with 0 instead of 1.
    [[noreturn]] void terminateWithMessage(const std::string& response, const std::string& message,
                                           bool showUsage) const;

    bool validate(std::string& helperCmd, std::string& verb, std::vector<std::string>& options) const;
    void processValidation(std::vector<std::string>& options) const;
    std::string verifyAllArgs(std::vector<std::string>& options) const;
    std::string verifyType(std::string& value, const VqOption& option) const;
    void processRemoteNodeHandling() const;
    void processRemoteNodeHandlingLegacy() const;

private:
    void runOnManagerNode() const;
    void runOnCollectorNode() const;
    [[noreturn]] void programError(const std::string& response, const std::string& message) const;
    void addWorkerFunction(const std::string& text, int (*handler)()) const;
    void queueHandler2() const;
    std::string prefixPS() const;

    // Together with functionName and childAsDaemon, this setting survives reset and stays in force
    // until it is set again.
    VqFunction::MODES functionMode = VqFunction::DIRECT;
    std::string functionName;
    VqErrorService* errorService = nullptr;
    // Not owned, and used without a null check by reset (for level 0), programError and
    // terminateWithMessage.
    VqCli* cli = nullptr;
    std::string subject;
    std::string verb;
    std::string cmd;
    std::string (*usageFn)() = nullptr;
    // Null while cmd holds the helper command; reset clears one when it sets the other.
    int (*cmdFuncP)() = nullptr;
    VqHandler2 cmdFunc2P = nullptr;
    std::set<VqOption> options;
    std::map<std::string, std::string> mappings;
    std::map<std::string, std::string> verbMappings;
    std::map<std::string, std::string> verbToCmdMappings;
    // Starts at 0 so that the first reset has no earlier level to keep in legacy mode.
    nodeLevel_t nodeLevel = 0;
    remoteNodes remoteNodeHandling = REMOTE;
    // Number of the next positional parameter, used to build names such as "#0#"; back to 0 on
    // reset.
    uint32_t positionalCount = 0;
    // While this is false, adding an option is a program error.
    bool validation = true;
    // Display bits: the table bit alone means a table, table and list bits together mean a list.
    unsigned long cmdBits = 0;
    bool childAsDaemon = false;
};

// Defined after VqCmd because it uses the nested type VqCmd::valueType, which cannot be declared
// ahead of its class.
class VqOption {
public:
    VqOption(VqCli* cli, const std::string& name, VqCmd::valueType type, bool required,
             const std::string& tokens, int (*handler)(), nodeLevel_t level);
    VqOption& operator()(const std::string& name, VqCmd::valueType type, bool required, const std::string& tokens);
    // Compares names only; two options with the same name cannot both be in a command's set.
    bool operator<(const VqOption& other) const;

    const std::string& getName() const;
    VqCmd::valueType getType() const;
    bool isRequired() const;
    const std::string& getTokens() const;
    nodeLevel_t getNodeLevel() const;
    int (*getCmdFuncP() const)();
    int hasValue() const;
    std::string getTypeStrg() const;
    std::string toStrg() const;
    // May change type, so it cannot be called on the const elements returned by getOptions.
    bool procesTokenAsType();
    bool verifyExclusiveChar(std::string& value) const;
    bool verifyToken(std::string value) const;
    bool checkArgType(std::string& value);
    // The value as a trace line may show it: masked for a secret option.
    std::string traceValue(const std::string& value) const;

private:
    VqCli* cli;
    std::string name;
    // Fixed after construction except through operator() and procesTokenAsType.
    VqCmd::valueType type;
    bool required;
    std::string tokens;
    VqErrorService* errorService;
    nodeLevel_t nodeLevel;
    int (*cmdFuncP)();
};

std::ostream& operator<<(std::ostream& out, const VqOption& option);
std::string toString(VqCmd::valueType type);
