// Command and option definitions: starting a definition, adding options and
// mappings, matching, the type texts, and the end of the program with a
// response. Faults in a definition are the tool's own and end at once.
#include "admin/vqutils/vqcmd.h"

#include <memory>

#include "admin/vqutils/vqcli.h"
#include "admin/vqutils/vqerrorservice.h"
#include "admin/vqutils/vqprofile.h"
#include "admin/vqutils/vqtext.h"

// Keeps the definition of one command and ends the program when a definition or a call is wrong. A
// tool calls the command overloads of VqCmd::operator(), which go through reset and wipe the
// previous definition, then adds options and mappings to the emptied object. Each option becomes a
// VqOption in a set ordered by name, taking its handler and level from the command unless it
// brings its own. Command-line words are matched through operator==, which splits the verb text
// into alternatives. Both programError and terminateWithMessage leave through the VqCli object, so
// cli must be valid before a definition starts.
const std::string VqCmd::userResponseMissingValue = "Missing value. ";
const std::string VqCmd::userResponseInvalidValue = "Invalid value: ";
const std::string VqCmd::userResponseMissingArg = "Missing arguments. ";
const std::string VqCmd::userResponseInvalidArg = "Invalid argument: ";
const std::string VqCmd::userResponseInvalidLevel = "Invalid release:";
const std::string VqCmd::userResponseIncorrectOption = "Incorrect option: ";

static const std::string optionSeparator = " | ";

// The older build numbers its fifteen value types apart; traces print them.
static int legacyTypeNumber(VqCmd::valueType type) {
    // Types without a number in the older build get 100 plus their own enumerator, which keeps
    // them clear of 0 to 14: ANY_INFINITE (2) becomes 102, DECIMAL (4) becomes 104. Numbers below
    // 100 are therefore not interchangeable between the two modes.
    switch (type) {
    case VqCmd::NO: return 0;
    case VqCmd::ANY: return 1;
    case VqCmd::INT: return 2;
    case VqCmd::FLOAT: return 3;
    case VqCmd::ALPHA: return 4;
    case VqCmd::IP: return 5;
    case VqCmd::EMAIL: return 6;
    case VqCmd::COUNTRY_CODE: return 7;
    case VqCmd::TOKEN: return 8;
    case VqCmd::TOKEN_OPTION: return 9;
    case VqCmd::TOKEN_AS_TYPE: return 10;
    case VqCmd::NODE: return 11;
    case VqCmd::ZEX_NODE: return 12;
    case VqCmd::NO_VALIDATION: return 13;
    case VqCmd::EXCLUSIV_CHAR: return 14;
    default: return 100 + int(type);
    }
}

// The result depends on the mode at the time of the call: INT gives "3", or "2" in legacy mode,
// and FLOAT gives "17", or "3" in legacy mode. It is meant for trace text, so do not parse it back
// into a valueType.
std::string toString(VqCmd::valueType type) {
    return std::to_string(vqLegacy() ? legacyTypeNumber(type) : int(type));
}

// Both branches return a string with static storage, so callers may keep the reference. The legacy
// text differs from userResponseMissingArg by a single letter, which matters to anything that
// compares responses.
const std::string& VqCmd::missingArgText() {
    static const std::string singular = "Missing argument. ";
    return vqLegacy() ? singular : userResponseMissingArg;
}

// ---------------- VqCmd ----------------

VqCmd::VqCmd(VqCli* c, const std::string& s, const std::string& v, const std::string& text,
             std::string (*usage)(), int (*)(), nodeLevel_t level)
    : errorService(VqErrorService::getInstance()), cli(c) {
    VQ_TRACE_FUNC();
    // The text argument takes reset's helperCmd place, so it ends up in cmd. No handler is handed
    // on, hence the object starts in helper-command mode.
    reset(s, v, text, nullptr, usage, level);
}

VqCmd& VqCmd::operator()(const std::string& s, const std::string& v, const std::string& helperCmd,
                         std::string (*usage)(), nodeLevel_t level) {
    VQ_TRACE_FUNC();
    reset(s, v, helperCmd, nullptr, usage, level);
    return *this;
}

VqCmd& VqCmd::operator()(const std::string& s, const std::string& v, VqHandler2 handler,
                         std::string (*usage)()) {
    VQ_TRACE_FUNC();
    // Passing the stored nodeLevel keeps the level of the previous definition; if that is still 0,
    // reset asks the program for its minimum. The handler has to be stored after this call,
    // because reset sets cmdFunc2P to null.
    reset(s, v, "", nullptr, usage, nodeLevel);
    cmdFunc2P = handler;
    return *this;
}

VqCmd& VqCmd::operator()(const std::string& s, const std::string& v, int (*handler)(),
                         std::string (*usage)(), nodeLevel_t level) {
    VQ_TRACE_FUNC();
    reset(s, v, "", handler, usage, level);
    return *this;
}

// Shared by the constructor and the command overloads of operator(). It drops options, mappings
// and positional numbering, so everything belonging to a command must be added after it.
// functionMode, functionName and childAsDaemon are not touched and carry over to the next
// definition on the same object.
void VqCmd::reset(const std::string& s, const std::string& v, const std::string& helperCmd,
                  int (*handler)(), std::string (*usage)(), nodeLevel_t level) {
    VQ_TRACE_FUNC();
    // Zero stands for "no level given" and is replaced first, so that the legacy comparison below
    // works on a real level. With 5 stored and 3 given, legacy mode keeps 5 while the newer mode
    // takes 3.
    if (level == 0) level = cli->getMinReleaseLevel();
    const bool legacy = vqLegacy();
    // A definition object reused for the next command never lowers its level.
    if (legacy && nodeLevel > level) level = nodeLevel;
    cmdFunc2P = nullptr;
    subject = s;
    verb = v;
    options.clear();
    mappings.clear();
    verbMappings.clear();
    verbToCmdMappings.clear();
    positionalCount = 0;
    usageFn = usage;
    // A command runs either through a handler or through a helper command. A handler together with
    // a non-empty helperCmd ends the program; otherwise the unused one of the two is cleared, so
    // that cmdFuncP and cmd are not both set.
    if (handler) {
        if (!helperCmd.empty()) {
            const std::string response =
                legacy ? "helper script and function command is specified"
                       : "helper script and function command is specified or non of them is specified.";
            VqErrorService::pushDebugMsg("VqCmd::reset: invalid code: " + response);
            terminateWithMessage(response, "invalid code", true);
        }
        cmdFuncP = handler;
        cmd = "";
    } else {
        cmd = helperCmd;
        cmdFuncP = nullptr;
    }
    remoteNodeHandling = REMOTE;
    validation = true;
    cmdBits = 0;
    nodeLevel = level;
    // The options were cleared above, so allNames yields just the subject and verb here, for
    // example "node - add:".
    VqErrorService::pushDebugMsg("VqCmd::reset: set command: " + allNames() + "->" +
                                 (cmdFuncP ? std::string("set function pointer") : "helperCmd = " + cmd));
    if (!usageFn && !legacy) VqErrorService::pushNewMsg("VqCmd::reset: no usage specified.");
}

// For mistakes in the tool's own definitions, not in user input. It exits with status 1 and is
// declared noreturn, so the callers' code after it may rely on the checked condition.
void VqCmd::programError(const std::string& response, const std::string& message) const {
    cli->setUserResponse(response);
    cli->pushMessage(message);
    cli->terminateProgram(1);
}

// Adds one option or positional parameter to the current command and returns the object, so calls
// can be chained. The name and tokens are taken by value because the positional branch rewrites
// them. After a NO_VALIDATION entry, or after disableValidation, another call ends the program
// until reset turns validation on again.
VqCmd& VqCmd::operator()(std::string name, valueType type, bool required, std::string tokens,
                         int (*handler)(), nodeLevel_t level) {
    VQ_TRACE_FUNC();
    if (!validation)
        programError("Program error at  VqCmd::operator()", "Adding options is not allowed if validation is disabled.");
    // A missing handler or a zero level is inherited from the command at this moment. Options
    // already added do not follow later changes of the command.
    if (!handler) handler = cmdFuncP;
    if (level == 0) level = nodeLevel;
    if (type == NO_VALIDATION) {
        // Not an option: the definition passes its words on unchecked.
        VqErrorService::pushDebugMsg("VqCmd::operator: set doValidation to false");
        validation = false;
        return *this;
    }
    VqErrorService::pushDebugMsg("VqCmd::operator(): name = " + name);
    // Anything not starting with "--" is a positional parameter, so a short name works only as a
    // later alias, as in "--all | -a". A positional carries either a name or tokens, not both,
    // since the name is about to move into tokens.
    if (name.empty() || name.compare(0, 2, "--") != 0) {
        VqErrorService::pushDebugMsg("VqCmd::operator(): name is not an option: " + name);
        if (!name.empty() && !tokens.empty())
            programError("Program error at  VqCmd::operator()",
                         "possitional parameter >" + name + "< cannot have token >" + tokens + "<");
        // The descriptive name becomes the token text, and NO becomes ANY because a positional is
        // itself a value. Name "file" with type NO is thus stored as type ANY with tokens "file".
        if (tokens.empty()) {
            tokens = name;
            if (type == NO) type = ANY;
        }
        if (type == NO)
            programError("Program error at  VqCmd::operator() check type of token", "A token must not have type VqCMD::NO");
        // Positionals get the generated names "#0#", "#1#" and so on, which keeps them distinct in
        // the set. As '#' sorts before '-', they come ahead of the dashed options when the set is
        // walked.
        std::string positional(1, '#');
        positional += std::to_string(positionalCount);
        positional += '#';
        name = std::move(positional);
        ++positionalCount;
    }
    std::vector<std::string> aliases;
    stringListToContainer(name, optionSeparator, &aliases);
    // Each alias is stored as an option of its own with the same type, tokens, handler and level.
    // "--all | -a" therefore gives two entries, and if it is required, both carry the required
    // flag. A name that is already in the set ends the program.
    for (const std::string& alias : aliases) {
        VqOption option(cli, alias, type, required, tokens, handler, level);
        if (!options.insert(option).second)
            programError("Program error at  VqCmd::addMapping", "Verb " + alias + " already replaced!");
        VqErrorService::pushDebugMsg("VqCmd::operator(): set option: " + alias + " {" + tokens + "}" +
                                     (required ? " is mandatory" : " not mandatory") + " type " + toString(type));
    }
    return *this;
}

// A second rewrite for the same source word is treated as a definition error and does not
// overwrite the first. The two verb mappings below follow the same rule, each with its own map.
void VqCmd::addMapping(const std::string& from, const std::string& to) {
    VQ_TRACE_FUNC();
    if (!mappings.emplace(from, to).second)
        programError("Program error at  VqCmd::addMapping", from + " already replaced");
}

void VqCmd::addVerbMapping(const std::string& from, const std::string& to) {
    VQ_TRACE_FUNC();
    if (!verbMappings.emplace(from, to).second)
        programError("Program error at  VqCmd::addVerbMapping", from + " already replaced");
}

void VqCmd::addVerbToCmdMapping(const std::string& v, const std::string& c) {
    VQ_TRACE_FUNC();
    if (!verbToCmdMappings.emplace(v, c).second)
        programError("Program error at  VqCmd::addVerbToCmdMapping", v + " already mapped");
}

void VqCmd::setFunctionMode(VqFunction::MODES mode, const std::string& name) {
    VQ_TRACE_FUNC();
    functionMode = mode;
    functionName = name;
}

void VqCmd::setChildAsDeamon(bool on) {
    VQ_TRACE_FUNC();
    childAsDaemon = on;
}

// The flag set here changes how the error service reacts to SIGCHLD and SIGUSR1, so it has to be
// set before the child can send either.
void VqCmd::processChildSpec() const {
    VQ_TRACE_FUNC();
    if (childAsDaemon) VqErrorService::setControlFlag(VqErrorService::CHILD_AS_DAEMON);
}

void VqCmd::disableValidation() {
    VQ_TRACE_FUNC();
    validation = false;
}

bool VqCmd::validationEnabled() const {
    VQ_TRACE_FUNC();
    return validation;
}

void VqCmd::setRemoteNodeHandling(remoteNodes handling) {
    VQ_TRACE_FUNC();
    remoteNodeHandling = handling;
}

VqCmd::remoteNodes VqCmd::getRemoteNodeHandling() const {
    VQ_TRACE_FUNC();
    return remoteNodeHandling;
}

void VqCmd::displayAsTable() {
    VQ_TRACE_FUNC();
    if (cli->helpRequest()) return;
    cmdBits |= VqCli::BIT_DISPLAY_TABLE;
    // Clears the list bit in case displayAsList ran earlier; list output is the combination of
    // both bits, table output is the table bit alone. The cast widens the constant before it is
    // inverted, so higher bits of cmdBits survive.
    cmdBits &= ~(unsigned long)VqCli::BIT_DISPLAY_LIST;
}

void VqCmd::displayAsList() {
    VQ_TRACE_FUNC();
    if (cli->helpRequest()) return;
    cmdBits |= VqCli::BIT_DISPLAY_TABLE | VqCli::BIT_DISPLAY_LIST;
}

const std::string& VqCmd::getSubject() const {
    VQ_TRACE_FUNC();
    return subject;
}

const std::string& VqCmd::getVerb() const {
    VQ_TRACE_FUNC();
    return verb;
}

const std::string& VqCmd::getCmd() const {
    VQ_TRACE_FUNC();
    return cmd;
}

int (*VqCmd::getCmdFuncP() const)() {
    VQ_TRACE_FUNC();
    return cmdFuncP;
}

nodeLevel_t VqCmd::getNodeLevel() const {
    VQ_TRACE_FUNC();
    return nodeLevel;
}

const std::set<VqOption>& VqCmd::getOptions() const {
    VQ_TRACE_FUNC();
    return options;
}

unsigned long VqCmd::getCmdBits() const { return cmdBits; }

std::string VqCmd::getUsage() const {
    VQ_TRACE_FUNC();
    return usageFn ? usageFn() : std::string();
}

// Returns a new set holding copies, which the caller must delete. It is not null when no option is
// required, just empty.
std::set<VqOption>* VqCmd::getMandatoryOptions() const {
    VQ_TRACE_FUNC();
    auto* required = new std::set<VqOption>;
    for (const VqOption& o : options)
        if (o.isRequired()) required->insert(o);
    return required;
}

// Joins subject, verb and options in name order, adding the type text where a value is possible.
// Subject "node", verb "add" and an INT option "--id" give "node - add: --id INTEGER".
std::string VqCmd::allNames() const {
    VQ_TRACE_FUNC();
    std::string text = subject + " - " + verb + ":";
    for (const VqOption& o : options) {
        text += ' ';
        text += o.getName();
        if (o.hasValue()) {
            text += ' ';
            text += o.getTypeStrg();
        }
    }
    return text;
}

// Not symmetric: the left side is the pattern, the right side the single verb to find. "add |
// create" == "add" holds, but with the sides swapped the set contains just "add" and the whole
// text "add | create" is not found in it.
bool VqCmd::operator==(const VqCmd& other) const {
    VQ_TRACE_FUNC();
    if (subject != other.subject) return false;
    std::set<std::string> verbs;
    stringToSet(&verbs, verb, optionSeparator);
    return verbs.count(other.verb) != 0;
}

// Subjects sort in descending order. Within a subject, two commands count as equivalent when the
// verb text of one is among the alternatives of the other. Otherwise the shorter verb text comes
// first, and equal lengths sort in descending order, so "del" precedes "add" and both precede
// "delete".
bool VqCmd::operator<(const VqCmd& other) const {
    VQ_TRACE_FUNC();
    if (subject > other.subject) return true;
    if (subject < other.subject) return false;
    std::set<std::string> mine, theirs;
    stringToSet(&mine, verb, optionSeparator);
    stringToSet(&theirs, other.verb, optionSeparator);
    if (mine.count(other.verb) || theirs.count(verb)) return false;
    return verb.size() < other.verb.size() || (verb.size() == other.verb.size() && verb > other.verb);
}

void VqCmd::terminateWithMessage(const std::string& response, const std::string& message, bool showUsage) const {
    VQ_TRACE_FUNC();
    VqErrorService::pushDebugMsg("VqCmd::terminateWithMessage: response: " + response + " msg: " + message);
    VqErrorService::pushDebugMsg("VqCmd::terminateWithMessage: subject: " + subject + " verb: " + verb +
                                 " options " + cli->getCmdOptions());
    // An empty response is passed on as the word "silent" rather than as an empty text.
    cli->setUserResponse(response.empty() ? std::string("silent") : response);
    if (!message.empty()) cli->pushMessage(message);
    if (vqLegacy()) {
        // The older build always shows the usage and ends well on a help request.
        if (usageFn) {
            cli->setUserResponse(response + "\n" + usageFn());
        } else if (!cmd.empty()) {
            cli->executeCMD(cmd, nullptr);
        }
        cli->terminateProgram(cli->helpRequest() ? 0 : 1);
    }
    // A usage function is preferred; without one the helper command is run to show its own help.
    // When neither exists, the response set above stands. With an empty response the usage text
    // starts without a leading line break.
    if (showUsage) {
        if (usageFn) {
            cli->setUserResponse((response.empty() ? std::string() : response + "\n") + usageFn());
        } else if (!cmd.empty()) {
            VqErrorService::pushNewMsg("VqCmd::terminateWithMessage: No help defined, use helper script.");
            cli->executeCMD(cmd, nullptr);
        }
    }
    cli->terminateProgram(1);
}

std::string VqCmd::prefixPS() const { return cli->getProgramName() + " " + cli->getSubject() + ": "; }

// ---------------- VqOption ----------------

VqOption::VqOption(VqCli* c, const std::string& n, VqCmd::valueType t, bool r, const std::string& tk,
                   int (*handler)(), nodeLevel_t level)
    : cli(c), name(n), type(t), required(r), tokens(tk), errorService(VqErrorService::getInstance()),
      nodeLevel(level), cmdFuncP(handler) {
    VQ_TRACE_FUNC();
}

// Replaces name, type, required flag and tokens but keeps the handler, level and cli. Since the
// name is the sort key, this cannot be applied to an element inside a set, whose elements are
// const.
VqOption& VqOption::operator()(const std::string& n, VqCmd::valueType t, bool r, const std::string& tk) {
    VQ_TRACE_FUNC();
    name = n;
    type = t;
    required = r;
    tokens = tk;
    return *this;
}

// The name alone decides identity, which is how operator() of VqCmd detects a repeated option even
// if type or tokens differ.
bool VqOption::operator<(const VqOption& other) const { return name < other.name; }

const std::string& VqOption::getName() const { return name; }
VqCmd::valueType VqOption::getType() const { return type; }
bool VqOption::isRequired() const { return required; }
const std::string& VqOption::getTokens() const { return tokens; }
nodeLevel_t VqOption::getNodeLevel() const { return nodeLevel; }
int (*VqOption::getCmdFuncP() const)() { return cmdFuncP; }

// Gives 0 for no value, 1 for TOKEN_OPTION and NO_OR_ANY, and 2 for the rest. allNames tests it as
// a plain yes or no, so both non-zero results look alike there.
int VqOption::hasValue() const {
    VQ_TRACE_FUNC();
    switch (type) {
    case VqCmd::NO: return 0;
    case VqCmd::TOKEN_OPTION:
    case VqCmd::NO_OR_ANY: return 1;
    default: return 2;
    }
}

std::string VqOption::getTypeStrg() const {
    VQ_TRACE_FUNC();
    switch (type) {
    case VqCmd::NO: return "NO argument";
    case VqCmd::ANY: return "ANY argument";
    case VqCmd::ANY_INFINITE: return "ANY arguments";
    case VqCmd::INT: return "INTEGER";
    case VqCmd::DECIMAL: return "DECIMAL";
    case VqCmd::ALPHA: return "ALPHA = [a-z][A-Z]";
    case VqCmd::IP: return "IP number";
    case VqCmd::EMAIL: return "EMAIL address";
    case VqCmd::COUNTRY_CODE: return "A valid ISO 3166-1 alpha-2 code (A-Z)";
    case VqCmd::TOKEN_OPTION:
    case VqCmd::TOKEN: return "member of {" + tokens + "}";
    case VqCmd::TOKEN_AS_TYPE: return tokens;
    case VqCmd::NODE: return "Node(s) as ID, short / long name, IP, node class or nodes file.";
    case VqCmd::ZEX_NODE: return "ZEX Node(s) as ID, short / long name, IP, node class or nodes file.";
    case VqCmd::NO_OR_ANY: return "NO or ANY argument.";
    case VqCmd::EXCLUSIV_CHAR: return "string without any char out of {" + tokens + "}";
    case VqCmd::TICKET_NUMBER:
        return "A TKR identifier, in the format xxxxx.yyy.zzz or a Case identifier, in the format QSxxxxxxxxx";
    case VqCmd::FLOAT: return "FLOAT";
    case VqCmd::NO_VALIDATION: return "UNKNOWN";
    }
    // The switch has no default label, so a compiler can point out a new enumerator that lacks a
    // text. This return covers values outside the enumerators.
    return "UNKNOWN";
}

std::string VqOption::toStrg() const {
    VQ_TRACE_FUNC();
    return name + " " + getTypeStrg() + (required ? " which is required." : " which is not requiered. ");
}

std::ostream& operator<<(std::ostream& out, const VqOption& option) { return out << option.toStrg(); }

// Turns a TOKEN_AS_TYPE option into the type that its tokens name, and leaves other types alone.
// It changes the option, so one taken from a command's const set has to be copied first. False
// means that tokens did not hold exactly one type name.
bool VqOption::procesTokenAsType() {
    VQ_TRACE_FUNC();
    if (type != VqCmd::TOKEN_AS_TYPE) return true;
    std::vector<std::string> pieces;
    stringToVector(&pieces, tokens, optionSeparator);
    if (pieces.size() != 1) {
        VqErrorService::pushNewMsg("VqOption::procesTokenAsType: Error: Wrong token as type definition: " +
                                   toString(type) + " -> " + tokens);
        return false;
    }
    // DECIMAL is accepted in the newer mode and FLOAT in legacy mode only. A name not listed here
    // leaves the type at TOKEN_AS_TYPE and still returns true; tokens keeps its text in each case.
    if (tokens == "INT") {
        type = VqCmd::INT;
    } else if (tokens == "DECIMAL" && !vqLegacy()) {
        type = VqCmd::DECIMAL;
    } else if (tokens == "FLOAT" && vqLegacy()) {
        type = VqCmd::FLOAT;
    } else if (tokens == "ALPHA") {
        type = VqCmd::ALPHA;
    }
    VqErrorService::pushDebugMsg("VqOption::procesTokenAsType mapped to : " + tokens);
    return true;
}

// The mask has a fixed length, so it does not show how long the value is. The lookup uses this
// option's exact name, so each alias has to be declared secret itself.
std::string VqOption::traceValue(const std::string& value) const {
    return VqErrorService::isSecretOption(name) ? std::string("********") : value;
}
