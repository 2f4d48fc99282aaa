// Validation of a matched command line: the order of the checks, the value
// rule of each option type and the canonical rewrites (node names, token
// spelling, mappings). Every rejection ends the program with status 1.
#include <cstdlib>
#include <memory>

#include "admin/vqutils/vqcli.h"
#include "admin/vqutils/vqclusterinfo.h"
#include "admin/vqutils/vqcmd.h"
#include "admin/vqutils/vqerrorservice.h"
#include "admin/vqutils/vqprofile.h"
#include "admin/vqutils/vqtext.h"

namespace {

// The blanks belong to the separator, so a token may itself contain a blank or a bare "|".
const std::string tokenSeparator = " | ";

std::string quoted(const std::string& text) { return "'" + text + "'"; }

// A word that names an option or positional parameter, for look-ups.
const VqOption* findOption(const std::set<VqOption>& options, VqCli* cli, const std::string& name) {
    // The set is searched by element, so a temporary option carrying the name serves as the key.
    // The pointer returned leads into the set and is valid as long as that element stays there.
    auto it = options.find(VqOption(cli, name, VqCmd::NO, false, "", nullptr, 0));
    return it == options.end() ? nullptr : &*it;
}

// Needs exactly four parts: "1.2.3" has three, and "1..2.3" has an empty part that isInt refuses.
bool ipRule(const std::string& value) {
    std::vector<std::string> parts;
    stringToVector(&parts, value, ".");
    if (parts.size() != 4) return false;
    for (const std::string& p : parts)
        if (!isInt(p)) return false;
    return true;
}

// Wants exactly one "@" with something before it: "a@b" passes, "@b" and "a@b@c" fail.
bool emailRule(const std::string& value) {
    size_t at = value.find('@');
    return at != std::string::npos && at != 0 && value.find('@', at + 1) == std::string::npos;
}

// Lower case is refused, not converted: "US" passes and "us" fails.
bool countryRule(const std::string& value) {
    return value.size() == 2 && value[0] >= 'A' && value[0] <= 'Z' && value[1] >= 'A' && value[1] <= 'Z';
}

}  // namespace

// True when value contains none of chars, each taken singly: "a,b" fails for ";,". Empty chars
// forbid nothing. The legacy switch affects only which messages are pushed, not the result.
bool _verifyExclusiveChar(const std::string& chars, const std::string& value) {
    const bool legacy = vqLegacy();
    if (!legacy) VqErrorService::pushDebugMsg("_verifyExclusiveChar: " + chars + " in " + value);
    bool ok = chars.empty() || value.find_first_of(chars) == std::string::npos;
    if (legacy && !ok) {
        VqErrorService::pushNewMsg("_verifyExclusiveChar: verifyExclusiveChar failed");
    } else {
        VqErrorService::pushDebugMsg(ok ? "_verifyExclusiveChar: verifyExclusiveChar passed"
                                        : "_verifyExclusiveChar: verifyExclusiveChar failed");
    }
    return ok;
}

// Does nothing without a second handler, so callers need not test for one.
void VqCmd::queueHandler2() const {
    if (cmdFunc2P) cli->getFunctions().push_back(VqFunction(subject, subject, cmdFunc2P));
}

// Returns only when the local node's name is known and its release level is high enough; an
// unknown name is treated like a level that is too low.
void VqCmd::verifyNodeLevel(const std::string& name, nodeLevel_t level) const {
    VQ_TRACE_FUNC();
    const std::string& local = cli->getLocalNodeName();
    if (!local.empty() && cli->ensureMinReleaseLevel(local, level)) return;
    terminateWithMessage(userResponseInvalidLevel,
                         "For option " + name + ": VORQ release level on this node must be at least: " +
                             std::to_string(level),
                         true);
}

// ---------------- VqCmd ----------------

bool VqCmd::validate(std::string& helperCmd, std::string& v, std::vector<std::string>& words) const {
    VQ_TRACE_FUNC();
    VqErrorService::pushNewMsg("VqCmd::validate: helperCmd = " + helperCmd + " verb = " + v + " options = " +
                               toString(words, " "));
    VqErrorService::pushNewMsg("VqCmd::validate: doValidation = " + toString<bool>(validation));
    if (vqLegacy()) {
        // The older build: an empty verb shows the usage; "--help" is a verb.
        if (v.empty()) terminateWithMessage("", "", true);
        // Remote node handling comes before any word is checked, as it does in the newer branch
        // below.
        processRemoteNodeHandlingLegacy();
        if (validation) {
            processValidation(words);
        } else {
            queueHandler2();
        }
    } else if (v == "--help") {
        VqErrorService::pushNewMsg("VqCmd::validate: verb is help");
        terminateWithMessage("", "", true);
    }
    // An empty verb is fatal only with validation on; otherwise the steps below run with it still
    // empty.
    if (v.empty()) {
        VqErrorService::pushNewMsg("VqCmd::validate: verb is empty");
        if (validation) terminateWithMessage(prefixPS() + userResponseMissingArg, "", true);
    }
    if (!vqLegacy()) {
        processRemoteNodeHandling();
        processValidation(words);
        // Comes last, so it is reached only by a command line that passed validation.
        processChildSpec();
    }

    // Mappings wait until validation is over, because the options are looked up by the words as
    // typed. The loop does not stop at a match, so replacements can chain: with a to b followed by
    // b to c, the verb a ends as c.
    for (const auto& m : verbMappings)
        if (v == m.first) v = m.second;
    // Applies to all words, option values included, and compares exactly. Token values already
    // have the definition's spelling by now, so "NO" typed for the token "no" is still mapped.
    for (const auto& m : mappings)
        for (std::string& w : words)
            if (w == m.first) w = m.second;
    // Looked up by the verb after mapping, so the keys must be mapped names. Without an entry,
    // helperCmd keeps what the caller passed in.
    auto toCmd = verbToCmdMappings.find(v);
    if (toCmd != verbToCmdMappings.end()) helperCmd = toCmd->second;

    VqErrorService::pushDebugMsg("VqCmd::validate: verb = " + v + " options = " + toString(words, " ") +
                                 " parser bits = " + std::to_string(cli->getParserBits()));
    // The only return value: a rejected command line ends the program and does not come back as
    // false.
    return true;
}

void VqCmd::addWorkerFunction(const std::string& text, int (*handler)()) const {
    VqFunction function(subject, text, handler);
    function.setOperationMode(functionMode);
    function.setName(functionName);
    const std::vector<std::string>& words = cli->getCmdOptionVector();
    // The ID is the leading decimal number of the first word held by cli: "12ab" gives 12 and
    // "abc" gives 0. With no words no ID is set here.
    if (!words.empty()) function.setID(strtoull(words.front().c_str(), nullptr, 10));
    cli->getFunctions().push_back(function);
}

void VqCmd::processValidation(std::vector<std::string>& words) const {
    VQ_TRACE_FUNC();
    // Must come before verifyAllArgs, because the token checks read the parser bits to decide on
    // case sensitivity.
    cli->setParserResultBit(cmdBits);
    // With validation off the words are not looked at; the handler, if there is one, is simply
    // queued.
    if (!validation) {
        if (cmdFuncP) addWorkerFunction(subject, cmdFuncP);
        return;
    }
    const std::string whole = cli->getProgramName() + " " + subject + " " + verb;
    // Tested before the help request, so a command defined without options refuses even "--help".
    if (options.empty() && !words.empty())
        terminateWithMessage("'" + whole + "' does not allow any arguments.",
                             userResponseInvalidArg + quoted(toString(words, " ")), true);
    if (vqLegacy()) {
        verifyAllArgs(words);
        return;
    }
    // A help request must be defined as an option of the command. It then replaces the whole line,
    // so other arguments are dropped and mandatory ones are not demanded.
    if (cli->hasAnyParserResultBits(VqCli::BIT_HELP)) {
        if (!findOption(options, cli, "--help"))
            terminateWithMessage("'" + whole + "' does not has any argument that ask for help.",
                                 userResponseInvalidArg + quoted(toString(words, " ")), true);
        cli->setRemoteExecution(false);
        // Both cli's list and the caller's words are replaced, so the two agree on what is to be
        // run.
        cli->getCmdOptionVector() = {"--help"};
        words = {"--help"};
        return;
    }
    std::string result = verifyAllArgs(words);
    if (!result.empty()) terminateWithMessage(result, "", true);
}

// Walks the words as a small state machine. An option's hasValue() says how to take the next word:
// 0 not as a value, 1 as an optional value, 2 as a required one. For "--size 5 x", where --size
// requires a value, "--size" sets state 2, "5" is checked against it and resets the state, and "x"
// is looked up as "#0#".
std::string VqCmd::verifyAllArgs(std::vector<std::string>& words) const {
    VQ_TRACE_FUNC();
    // Starts with all mandatory options and shrinks as they are met; what is left at the end was
    // not given. The unique_ptr frees the set.
    std::unique_ptr<std::set<VqOption>> missing(getMandatoryOptions());
    int valueState = 0;
    const VqOption* last = nullptr;
    unsigned positional = 0;
    bool anyInfinite = false;
    const bool legacy = vqLegacy();
    if (legacy) verifyNodeLevel(subject + " " + verb, nodeLevel);

    // By reference, so the canonical values from verifyType replace the words in the caller's
    // vector.
    for (std::string& word : words) {
        // A required value is taken whatever it looks like, even when it starts with "--".
        if (valueState == 2) {
            word = verifyType(word, *last);
            missing->erase(*last);
            valueState = 0;
            continue;
        }
        if (valueState == 1) {
            missing->erase(*last);
            valueState = 0;
            // An optional value may not start with "--". Such a word falls through with the state
            // back at 0 and is looked up as an option.
            if (word.compare(0, 2, "--") != 0) {
                word = verifyType(word, *last);
                continue;
            }
            // The optional value is absent: the word is the next option.
        }
        // Only reached if hasValue() returned something other than 0, 1 or 2.
        if (valueState != 0) {
            cli->setUserResponse("Program error at VqCmd::verifyAllArgs");
            cli->terminateProgram(1);
        }
        last = findOption(options, cli, word);
        if (last) {
            valueState = last->hasValue();
            missing->erase(*last);
            continue;
        }
        // Positional parameters are stored among the options under the names "#0#", "#1#" and so
        // on, so one look-up serves both kinds.
        std::string positionalName("#");
        positionalName += std::to_string(positional);
        positionalName += '#';
        const VqOption* param = findOption(options, cli, positionalName);
        // Advances for unmatched words too, so a parameter's number is its place among the words
        // that are neither options nor their values.
        ++positional;
        if (param) {
            // From here on, words beyond the defined positions are accepted without a type check.
            // With ANY_INFINITE at "#1#", a third word finds no "#2#" and still passes.
            if (param->getType() == ANY_INFINITE) anyInfinite = true;
            word = verifyType(word, *param);
            missing->erase(*param);
            last = param;
        } else if (!anyInfinite) {
            terminateWithMessage(userResponseInvalidArg + quoted(word), "", true);
        } else {
            VqErrorService::pushDebugMsg("VqCmd::verifyAllArgs: skip termination because ANY_INFINITE is defined.");
        }
    }
    // The older build wants even an optional value when the option ends the line.
    if (valueState == 2 || (legacy && valueState == 1)) {
        VqErrorService::pushDebugMsg("VqCmd::verifyAllArgs check type true but no more arguments.");
        // last cannot be null here: the state is nonzero only directly after a word that matched
        // an option.
        terminateWithMessage(userResponseMissingValue + "Option " + last->getName() +
                                 " needs a value of type: " + last->getTypeStrg(),
                             "", true);
    }
    if (!missing->empty()) {
        std::string list;
        for (const VqOption& o : *missing) list += (list.empty() ? "" : "\n  ") + o.toStrg();
        VqErrorService::pushDebugMsg("VqCmd::verifyAllArgs: missing mandatory options: \n  " + list);
        terminateWithMessage(missingArgText(), "", true);
    }
    // Queued only if no handler is waiting yet, so handlers that verifyType queued for single
    // options take precedence over the command's own.
    if (cmdFuncP && cli->getFunctions().empty()) addWorkerFunction(subject, cmdFuncP);
    // The last resort of the older mode, tried after both option handlers and cmdFuncP.
    if (legacy && cli->getFunctions().empty()) queueHandler2();
    VqErrorService::pushDebugMsg("VqCmd::verifyAllArgs: done");
    return "";
}

// Returns the value in canonical form, having also changed the caller's string, or ends the
// program. The error text depends on the option's type.
std::string VqCmd::verifyType(std::string& value, const VqOption& option) const {
    VQ_TRACE_FUNC();
    VqErrorService::pushDebugMsg("VqCmd::verifyType: " + option.traceValue(value) + " option " + option.getName() +
                                 " " + option.getTypeStrg());
    // checkArgType is not const, while the option belongs to a const set, so the check runs on a
    // copy.
    VqOption copy = option;
    if (copy.checkArgType(value)) {
        if (option.getCmdFuncP()) {
            // Built after the check, so the handler receives the canonical value and not the
            // spelling typed.
            VqFunction function(option.getName(), value, option.getCmdFuncP());
            function.setOperationMode(functionMode);
            function.setName(functionName);
            const std::vector<std::string>& words = cli->getCmdOptionVector();
            if (!words.empty()) function.setID(strtoull(words.front().c_str(), nullptr, 10));
            cli->getFunctions().push_back(function);
        }
        VqErrorService::pushDebugMsg("VqCmd::verifyType: passed");
        return value;
    }
    VqErrorService::pushDebugMsg("VqCmd::verifyType: failed");
    std::string response = vqLegacy() ? std::string() : prefixPS();
    VqCmd::valueType type = option.getType();
    if (option.getName().empty()) {
        response += userResponseInvalidArg + quoted(value);
    } else if (type == NODE || type == ZEX_NODE) {
        // Node types get their own text, as the failure lies in resolving names and not in the
        // form of the value.
        response += "Invalid nodes definition: Can not resolve " + quoted(value);
    } else if (type == TOKEN && !vqLegacy()) {
        response += userResponseIncorrectOption + quoted(value);
    } else {
        response += userResponseInvalidValue + quoted(value);
        VqErrorService::pushDebugMsg("VqCmd::verifyType: error reason not detected.");
        VqErrorService::pushDebugMsg("VqCmd::verifyType: type = " + option.getTypeStrg());
    }
    // Does not return, which is why no value is returned after it.
    terminateWithMessage(response, "Required argument type: " + option.getTypeStrg(), true);
}

// ---------------- VqOption ----------------

bool VqOption::verifyToken(std::string value) const {
    // value is a copy, so the upper-casing below does not reach the caller; canonicalToken does
    // the rewriting.
    VQ_TRACE_FUNC();
    std::vector<std::string> list;
    stringListToContainer(tokens, tokenSeparator, &list);
    bool caseSensitive = cli->hasAnyParserResultBits(VqCli::BIT_TOKENS_CASE_SENSITIVE);
    // Both sides are converted, so the definition may list its tokens in any case.
    if (!caseSensitive) {
        toUpper(value);
        for (std::string& t : list) toUpper(t);
    }
    VqErrorService::pushDebugMsg("VqOption::verifyToken token to be tested: " + traceValue(value) +
                                 (caseSensitive ? " (not case insensitive)" : " (case insensitive)"));
    for (const std::string& t : list)
        if (t == value) return true;
    return false;
}

// A token written in another case becomes the token's own spelling, so that
// the definition's mappings, which compare exactly, apply to it.
static bool canonicalToken(std::string& value, const std::string& tokens, VqCli* cli) {
    std::vector<std::string> list;
    stringListToContainer(tokens, tokenSeparator, &list);
    // Exact matches go first. If tokens differ only in case, as in "a | A", typing "A" keeps "A"
    // and does not turn into "a".
    for (const std::string& t : list)
        if (t == value) return true;
    if (cli->hasAnyParserResultBits(VqCli::BIT_TOKENS_CASE_SENSITIVE)) return false;
    std::string upper = value;
    toUpper(upper);
    // t is a copy that gets upper-cased, so the defined spelling is saved first: with "yes | No",
    // the value "NO" becomes "No".
    for (std::string t : list) {
        std::string original = t;
        toUpper(t);
        if (t == upper) {
            value = original;
            return true;
        }
    }
    return false;
}

bool VqOption::verifyExclusiveChar(std::string& value) const {
    VQ_TRACE_FUNC();
    // For this option type, tokens holds the forbidden characters and not a list of words.
    return _verifyExclusiveChar(tokens, value);
}

// Tests value against the option's type. Only token and node types rewrite it; the others leave it
// as typed.
bool VqOption::checkArgType(std::string& value) {
    VQ_TRACE_FUNC();
    std::unique_ptr<VqNodesDefinition> nodes;
    // Built from the value as given, before procesTokenAsType runs. For other types the pointer
    // stays null, so only the node cases may use it.
    if (type == VqCmd::NODE || type == VqCmd::ZEX_NODE) nodes.reset(new VqNodesDefinition(value));
    if (!procesTokenAsType()) return false;
    VqErrorService::pushDebugMsg("VqOption::checkArgType: strg " + traceValue(value) + " type " + toString(type));
    bool ok = true;
    switch (type) {
    case VqCmd::INT: ok = isInt(value); break;
    case VqCmd::DECIMAL: ok = isDecimal(value); break;
    case VqCmd::FLOAT: ok = isFloat(value); break;
    case VqCmd::ALPHA: ok = isStringAlpha(value); break;
    case VqCmd::IP: ok = ipRule(value); break;
    case VqCmd::EMAIL: ok = emailRule(value); break;
    case VqCmd::COUNTRY_CODE: ok = countryRule(value); break;
    case VqCmd::TOKEN_OPTION:
        // An empty value is accepted, unlike for TOKEN. The && lets canonicalToken rewrite the
        // value only after verifyToken has accepted it.
        ok = value.empty() || (verifyToken(value) && canonicalToken(value, tokens, cli));
        break;
    case VqCmd::TOKEN: ok = verifyToken(value) && canonicalToken(value, tokens, cli); break;
    case VqCmd::NODE:
    case VqCmd::ZEX_NODE: {
        ok = nodes->getUnresolved().empty();
        // ZEX_NODE adds a condition: one resolved node landing in without is enough to refuse the
        // whole list.
        if (ok && type == VqCmd::ZEX_NODE) {
            std::set<std::string> with, without;
            VqClusterInfo::filterNodes("X", &nodes->getResolved(), &with, &without);
            ok = without.empty();
        }
        // Replaces what was typed with the resolved nodes, joined by commas, and only once all
        // checks have passed.
        if (ok) value = toString(nodes->getResolved(), ",");
        break;
    }
    case VqCmd::EXCLUSIV_CHAR: ok = verifyExclusiveChar(value); break;
    case VqCmd::TICKET_NUMBER: ok = isStringTKR(value); break;
    // Types without a case of their own are accepted unchanged.
    default: break;
    }
    if (!ok) VqErrorService::pushDebugMsg("VqOption::checkArgType: strg failed.");
    return ok;
}
