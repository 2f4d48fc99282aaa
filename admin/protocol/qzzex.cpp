// qzzex: the export services. Five subjects hand everything after the subject
// to their script; "address" has a table of verbs and, under "policy", the
// address distribution policies. Command-line words reach the scripts quoted
// by main (in both modes), text typed at the prompt as it was typed.
#include "admin/protocol/protoshell.h"

#include <stdio.h>
#include <string.h>

// Commands take one of two routes from cmdTable. Service, node, log, state and events go straight
// to runScript, while address goes through its own table and, for "policy", through a second one
// before reaching runScript. Each caller of runScript also hands over the help that fits its
// level, so a command with too many words gets the main, address or policy usage. Help answers
// return 22; other script statuses pass through unchanged.
static void printUsage(int interactive) {
    if (interactive) {
        PROTO_SHOW(17, "");
    } else {
        PROTO_SHOW(16, protoName());
    }
}

// Both modes get the same text with the program name filled in, so the interactive flag is
// ignored. The policy help below works the same way.
static int addressHelp(const char*, char*, int) {
    printf("\n");
    PROTO_SHOW(15, protoName());
    return 22;
}

static int addressPolicyHelp(const char*, char*, int) {
    printf("\n");
    PROTO_SHOW(33, protoName());
    return 22;
}

// The help handler is called with null for prompt and rest, so only handlers that ignore these two
// may be passed in.
static int runScript(const char* script, const char* identity, char* rest, int interactive, CmdHandler help) {
    int status = protoRunScript(script, identity, nullptr, 0, rest);
    if (status == PROTO_TOO_MANY_WORDS) return help(nullptr, nullptr, interactive);
    return status;
}

// Gives printUsage the shape of a CmdHandler, so that the subjects without a help of their own can
// pass it to runScript.
static int usageHelp(const char*, char*, int interactive) {
    printUsage(interactive);
    return 22;
}

static int serviceCmd(const char*, char* rest, int interactive) {
    return runScript("qzzexservice", "service", rest, interactive, usageHelp);
}
static int nodeCmd(const char*, char* rest, int interactive) {
    return runScript("qzzexnode", "node", rest, interactive, usageHelp);
}
// The script text already carries a first word. That is how log, state and events share qzzexlog
// and still ask it for different things.
static int logCmd(const char*, char* rest, int interactive) {
    return runScript("qzzexlog log", "log", rest, interactive, usageHelp);
}
static int stateCmd(const char*, char* rest, int interactive) {
    return runScript("qzzexlog state", "state", rest, interactive, usageHelp);
}
static int eventsCmd(const char*, char* rest, int interactive) {
    return runScript("qzzexlog events", "events", rest, interactive, usageHelp);
}

static int addressListCmd(const char*, char* rest, int interactive) {
    return runScript("qzzexnetlsaddress", "address/list", rest, interactive, addressHelp);
}
static int addressAddCmd(const char*, char* rest, int interactive) {
    return runScript("qzzexnetaddaddress", "address/add", rest, interactive, addressHelp);
}
static int addressRemoveCmd(const char*, char* rest, int interactive) {
    return runScript("qzzexnetdeladdress", "address/remove", rest, interactive, addressHelp);
}
static int addressMoveCmd(const char*, char* rest, int interactive) {
    return runScript("qzzexnetmvaddress", "address/move", rest, interactive, addressHelp);
}
static int addressChangeCmd(const char*, char* rest, int interactive) {
    return runScript("qzzexnetchaddress", "address/change", rest, interactive, addressHelp);
}

// The policy value is a fixed part of the command text, and rest follows it. Unlike the other
// commands here, the policy commands pass no identity.
static int addressPolicyNoneCmd(const char*, char* rest, int interactive) {
    return runScript("qzchconfig zexAddressDistributionPolicy=none", nullptr, rest, interactive, addressPolicyHelp);
}
static int addressPolicyLoadCmd(const char*, char* rest, int interactive) {
    return runScript("qzchconfig zexAddressDistributionPolicy=balanced-load", nullptr, rest, interactive,
                     addressPolicyHelp);
}
static int addressPolicyNodeCmd(const char*, char* rest, int interactive) {
    return runScript("qzchconfig zexAddressDistributionPolicy=node-affinity", nullptr, rest, interactive,
                     addressPolicyHelp);
}
static int addressPolicyEvenCmd(const char*, char* rest, int interactive) {
    return runScript("qzchconfig zexAddressDistributionPolicy=even-coverage", nullptr, rest, interactive,
                     addressPolicyHelp);
}

// There are no help rows because addressPolicyCmd answers help words and an empty rest before it
// looks here.
static const CmdTableEntry addressPolicyCmdTable[] = {
    {"none", "none", addressPolicyNoneCmd, nullptr},
    {"balanced-load", "load", addressPolicyLoadCmd, nullptr},
    {"node-affinity", "node", addressPolicyNodeCmd, nullptr},
    {"even-coverage", "even", addressPolicyEvenCmd, nullptr},
    {nullptr, nullptr, nullptr, nullptr},
};

static int addressPolicyCmd(const char* prompt, char* rest, int interactive) {
    if (protoIsHelpWord(rest) || protoIsEmpty(rest)) return addressPolicyHelp(prompt, rest, interactive);
    // Dispatches directly rather than through protoSubShell, so "policy" needs its value on the
    // same line, as in "address policy even".
    return executeCommand(prompt, rest, addressPolicyCmdTable, interactive);
}

static const CmdTableEntry addressCmdTable[] = {
    {"help", "?", addressHelp, nullptr},
    {"--help", "-h", addressHelp, nullptr},
    {"quit", "q", protoReturn, nullptr},
    {"list", "list", addressListCmd, nullptr},
    {"add", "add", addressAddCmd, nullptr},
    {"remove", "rm", addressRemoveCmd, nullptr},
    {"move", "mv", addressMoveCmd, nullptr},
    {"change", "change", addressChangeCmd, nullptr},
    {"policy", "policy", addressPolicyCmd, nullptr},
    {nullptr, nullptr, nullptr, nullptr},
};

// A bare "address" is a help request, so the address verbs have no prompt of
// their own.
static int addressCmd(const char* prompt, char* rest, int interactive) {
    // Only "help" and "?" are tested here; "--help" and "-h" reach the same addressHelp through
    // their row in addressCmdTable.
    if (!strcmp(rest, "help") || !strcmp(rest, "?") || protoIsEmpty(rest))
        return addressHelp(prompt, rest, interactive);
    return protoSubShell(prompt, "address", rest, addressCmdTable, interactive);
}

// "add" is the short form of address at this level but a verb one level down, so "add add x" means
// "address add x".
static const CmdTableEntry cmdTable[] = {
    {"help", "?", helpCmd, nullptr},
    {"--help", "-h", helpCmd, nullptr},
    {"quit", "q", exitCmd, nullptr},
    {"service", "serv", serviceCmd, nullptr},
    {"node", "conf", nodeCmd, nullptr},
    {"log", "log", logCmd, nullptr},
    {"address", "add", addressCmd, nullptr},
    {"state", "state", stateCmd, nullptr},
    {"events", "events", eventsCmd, nullptr},
    {nullptr, nullptr, nullptr, nullptr},
};

// The subject; under "address" the verb; under "address policy" the policy.
static int tableWords(int count, char* const* words) {
    // Traced through: "node x" gives 1, "address add x" gives 2, "address policy even" gives 3.
    // "address policy" without a value gives 2, because the count is checked before a third word
    // is assumed.
    if (count < 2 || !protoWordIs(words[0], "address", "add")) return 1;
    if (count < 3 || !protoWordIs(words[1], "policy", nullptr)) return 2;
    return 3;
}

int main(int argc, char** argv) {
    static const ProtoProgram program = {"qzzex", cmdTable, printUsage, tableWords, PROTO_QUOTE_ALL};
    return protoMain(argc, argv, &program);
}
