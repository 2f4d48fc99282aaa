// The call-home configuration: the repository file "_callhomeconfig" with its
// topology of groups and the global settings, read and written here, merged
// section by section, looked up with the global section as fallback, and
// turned into the command lines that set a section's settings. The table of
// known settings lives here too.
#include <sstream>

#include "admin/vqcallhome/vqcallhome.h"
#include "admin/vqutils/vqccrservice.h"
#include "admin/vqutils/vqerrorservice.h"
#include "admin/vqutils/vqtext.h"

const std::string VqCallhome::TOPOLOGY_LABEL = "topology";
// Also the key of the global settings in the configuration map, which is why no group may bear
// this name.
const std::string VqCallhome::GLOBAL_LABEL = "global";
const std::string VqCallhome::GROUP_LABEL = "group";
const std::string VqCallhome::ccrFile = "_callhomeconfig";

namespace {

const std::string TRIM_CHARS = " \t\n\v\f\r";
const char* const TAG_TOPOLOGY = "<callhomeTopology>";
const char* const TAG_TOPOLOGY_END = "</callhomeTopology>";
const char* const TAG_GROUP = "<callhomeGroup>";
const char* const TAG_GROUP_END = "</callhomeGroup>";

// Looks for the tag anywhere in the line, so indentation does not matter. An opening tag is not
// found inside its closing tag, because the slash comes right after the "<"; the order of the
// tests in chParseConfig is therefore free.
bool contains(const std::string& line, const char* tag) { return line.find(tag) != std::string::npos; }

}  // namespace

std::string chTrimmed(const std::string& text) {
    size_t b = text.find_first_not_of(TRIM_CHARS);
    if (b == std::string::npos) return "";
    size_t e = text.find_last_not_of(TRIM_CHARS);
    return text.substr(b, e - b + 1);
}

// Gives back at least one piece and keeps empty ones: "a,,b" yields "a", "" and "b", and an empty
// text yields one empty piece. Callers that want words only have to drop the empty pieces
// themselves.
std::vector<std::string> split(const std::string& text, const std::string& sep) {
    std::vector<std::string> pieces;
    // Without this, an empty separator would be found at the same place for ever.
    if (sep.empty()) return {text};
    size_t start = 0;
    for (;;) {
        size_t at = text.find(sep, start);
        if (at == std::string::npos) break;
        pieces.push_back(text.substr(start, at - start));
        start = at + sep.size();
    }
    pieces.push_back(text.substr(start));
    return pieces;
}

// Keeps a stack of open labels with the global one at the bottom; a setting line belongs to the
// group or to the global section, depending on the top. Returns 1 for a closing tag that does not
// match, for text directly inside the topology and for a tag left open. After such a failure the
// map may hold the groups read so far.
int chParseConfig(const std::vector<std::string>& lines, ChConfig* config) {
    VQ_TRACE_FUNC();
    config->clear();
    std::vector<std::string> labels{VqCallhome::GLOBAL_LABEL};
    ChSection group, global;
    for (const std::string& line : lines) {
        if (contains(line, TAG_TOPOLOGY)) {
            labels.push_back(VqCallhome::TOPOLOGY_LABEL);
        } else if (contains(line, TAG_TOPOLOGY_END)) {
            // The stack is not empty here: the two places that pop do so just for a topology or
            // group label, so the global label at the bottom stays.
            if (labels.back() != VqCallhome::TOPOLOGY_LABEL) return 1;
            labels.pop_back();
        } else if (contains(line, TAG_GROUP)) {
            labels.push_back(VqCallhome::GROUP_LABEL);
        } else if (contains(line, TAG_GROUP_END)) {
            if (labels.back() != VqCallhome::GROUP_LABEL) return 1;
            labels.pop_back();
            auto name = group.find("name");
            if (name == group.end() || name->second.empty() || name->second == VqCallhome::GLOBAL_LABEL) {
                // A group is known by its name; "global" names the global settings.
                VqErrorService::pushNewMsg("VqCallhome::parseConfig: skipping a group without a valid name");
            } else {
                (*config)[name->second] = group;
            }
            // Done for skipped groups as well, or their settings would leak into the next group.
            group.clear();
        } else {
            std::string bare = chTrimmed(line);
            const std::string& top = labels.back();
            if (top == VqCallhome::GROUP_LABEL || top == VqCallhome::GLOBAL_LABEL) {
                if (bare.empty()) continue;
                size_t eq = line.find('=');
                if (eq == std::string::npos) {
                    VqErrorService::pushNewMsg("VqCallhome::parseConfig: skipping a line without '=': " + line);
                    continue;
                }
                // The value is all of the rest: it may hold "=" itself.
                std::string key = chTrimmed(line.substr(0, eq)), value = chTrimmed(line.substr(eq + 1));
                ChSection& target = top == VqCallhome::GROUP_LABEL ? group : global;
                // If a key occurs twice in a section, the later line wins.
                target[key] = value;
            } else if (!bare.empty()) {
                // Between the topology tags there may be groups and blank lines, nothing else.
                return 1;
            }
        }
    }
    // Anything above the global label is a topology or group that was not closed.
    if (labels.size() != 1) return 1;
    (*config)[VqCallhome::GLOBAL_LABEL] = global;
    // The global section is entered even when it has no settings, so a map that was read
    // successfully is not empty. setConfig and getConfig take an empty map as "not read yet", and
    // groupList takes fewer than two sections as "no groups".
    return 0;
}

// Writes what chParseConfig reads: the groups within the topology tags, the global settings after
// the closing tag. They are gathered in two strings because the global section may come up
// anywhere among the groups. An empty map gives an empty text, while a map with just an empty
// global section still gives the two topology tags.
std::string chFormatConfig(const ChConfig& config) {
    if (config.empty()) return "";
    std::string groups, globals;
    for (const auto& section : config) {
        if (section.first == VqCallhome::GLOBAL_LABEL) {
            for (const auto& kv : section.second) globals += kv.first + " = " + kv.second + "\n";
            continue;
        }
        groups += std::string("    ") + TAG_GROUP + "\n";
        for (const auto& kv : section.second) groups += "        " + kv.first + " = " + kv.second + "\n";
        groups += std::string("    ") + TAG_GROUP_END + "\n";
    }
    return std::string(TAG_TOPOLOGY) + "\n" + groups + TAG_TOPOLOGY_END + "\n" + globals;
}

// Merges by key, with empty input meaning removal. Merging {email: "", weekly: enabled} into
// {email: a, daily: enabled} drops email, keeps daily and adds weekly. A section that exists is
// deleted altogether when keys is empty.
void chMergeSection(ChConfig& config, const std::string& name, const ChSection& keys) {
    auto it = config.find(name);
    if (it == config.end()) {
        // A new section is taken over as given, including keys with empty values, and it is
        // created even if keys is empty.
        config[name] = keys;
        return;
    }
    if (keys.empty()) {
        config.erase(it);
        return;
    }
    for (const auto& kv : keys) {
        if (kv.second.empty()) {
            it->second.erase(kv.first);
        } else {
            it->second[kv.first] = kv.second;
        }
    }
}

// The section's own value comes first, then the global one, then the word "unknown". An empty
// value in the section counts as found and hides the global one. The global section is not
// consulted for a section that does not exist.
std::string chLookup(const ChConfig& config, const std::string& section, const std::string& key) {
    if (section.empty()) return "unknown";
    auto it = config.find(section);
    if (it == config.end()) return "unknown";
    auto kv = it->second.find(key);
    if (kv != it->second.end()) return kv->second;
    auto global = config.find(VqCallhome::GLOBAL_LABEL);
    if (global != config.end()) {
        kv = global->second.find(key);
        if (kv != global->second.end()) return kv->second;
    }
    return "unknown";
}

// Translates the settings that stand in the section itself, without falling back to the global
// ones. It returns false, leaving cmds as it was, if there is no configuration or no such section.
bool chSectionToCmds(const ChConfig& config, const std::string& section, const VqCallhomeExecute& table,
                     ChCommands* cmds) {
    VQ_TRACE_FUNC();
    if (config.empty() || !cmds) return false;
    auto it = config.find(section);
    if (it == config.end()) return false;
    cmds->clear();
    // Both start with two words, so a size above 2 later tells that at least one option was added
    // and the command is worth running.
    std::vector<std::string> proxy{"proxy", "change"}, info{"info", "change"};
    for (const auto& kv : it->second) {
        const std::string& key = kv.first;
        const std::string& value = kv.second;
        VqErrorService::pushNewMsg("VqCallhome::configSectionToCmds keyValue: " + key + " = " + value);
        // "unknown" is what chLookup answers for a missing setting, so it must not be sent out as
        // a real value.
        if (value == "unknown") continue;
        if (table.validateOption(key) != 0) {
            VqErrorService::pushNewMsg("VqCallhome::configSectionToCmds failed validation: " + key + " = " + value);
            continue;
        }
        // These settings share one command: a port of 8080 adds "--proxy-port" and "8080" to
        // "proxy change", and further proxy settings are appended behind them.
        if (key == "proxy-username" || key == "proxy-location" || key == "proxy-password" || key == "proxy-port") {
            proxy.push_back("--" + key);
            proxy.push_back(value);
        } else if (key == "country-code" || key == "customer-name" || key == "email" || key == "customer-id") {
            info.push_back("--" + key);
            info.push_back(value);
        } else if (key == "daily" || key == "weekly") {
            // Upper-casing works in place, hence the copy. "daily = enabled" becomes "schedule add
            // --task DAILY"; any other value becomes "schedule delete --task DAILY".
            std::string task = key;
            toUpper(task);
            cmds->insert({"schedule", value == "enabled" ? "add" : "delete", "--task", task});
        } else if (key == "enabled") {
            cmds->insert({"capability", value == "true" ? "enable" : "disable"});
        }
    }
    if (proxy.size() > 2) cmds->insert(proxy);
    if (info.size() > 2) cmds->insert(info);
    // The loop above passes over the two switches, because they have to be judged together. One
    // proxy command results in either case: a missing "proxy-enabled" means disable, and
    // authentication matters just when the proxy is on.
    auto enabled = it->second.find("proxy-enabled");
    if (enabled == it->second.end() || enabled->second != "true") {
        cmds->insert({"proxy", "disable"});
    } else {
        auto auth = it->second.find("proxy-auth-enabled");
        if (auth != it->second.end() && auth->second == "true") {
            cmds->insert({"proxy", "enable", "--with-proxy-auth"});
        } else {
            cmds->insert({"proxy", "enable"});
        }
    }
    for (const auto& c : *cmds) VqErrorService::pushNewMsg("VqCallhome::configSectionToCmds commands: " + toString(c, " "));
    return true;
}

// ---- the settings table ----

VqCallhomeExecute::VqCallhomeExecute() {
    VQ_TRACE_FUNC();
    VqErrorService::pushNewMsg("Create VqCallhomeExecute object.");
    sections["proxy"] = {"proxy-location", "proxy-port",    "proxy-username", "proxy-password",   "proxy-auth-enabled",
                         "proxy-enabled",  "proxy-disabled", "proxy-enable",  "proxy-auth-enable"};
    sections["info"] = {"customer-name", "customer-id", "email", "country-code"};
    sections["capability"] = {"enabled", "disabled"};
    const std::string connect = "/usr/qrv/zelt/bin/yrr/connectivity/yrrConnect.properties";
    const std::string enmain = "/usr/qrv/zelt/data/callhome/etc/ENmain.properties";
    // An entry names the properties file and the property in it. Where the setting itself implies
    // the value, as with "enabled", the value follows.
    values["proxy-location"] = {connect, "CUSTOMER_SUPPLIED_HTTP_PROXY_LOCATION_1"};
    values["proxy-port"] = {connect, "CUSTOMER_SUPPLIED_HTTP_PROXY_PORT_1"};
    values["proxy-username"] = {connect, "CUSTOMER_SUPPLIED_HTTP_PROXY_USERID_1"};
    values["proxy-password"] = {enmain, "ProxyPassword"};
    values["proxy-auth-enable"] = {enmain, "UseProxyAuthentication"};
    values["proxy-enable"] = {connect, "CUSTOMER_SUPPLIED_HTTP_PROXY_ENABLED", "YES", "DIRECT_LAN_CONNECT_ALLOWED", "NO"};
    values["proxy-disable"] = {"CUSTOMER_SUPPLIED_HTTP_PROXY_ENABLED", "NO", "DIRECT_LAN_CONNECT_ALLOWED", "YES"};
    values["enabled"] = {enmain, "EnableCallHome", "true"};
    values["disabled"] = {enmain, "EnableCallHome", "false"};
    // These have no property behind them but must be in the table: validateOption looks for the
    // name alone, and chSectionToCmds would otherwise leave out settings such as "daily" or
    // "email".
    for (const char* k : {"list", "proxy-enabled", "proxy-auth-enabled", "customer-name", "customer-id", "email",
                          "country-code", "daily", "weekly"})
        values[k] = {};
    VqErrorService::pushNewMsg("VqCallhomeExecute object created.");
}

// Returns 0 for a known name and 1 for an unknown one. Topology keys such as "callhomeNode" are
// not in the table, so chSectionToCmds passes over them when it handles a group.
int VqCallhomeExecute::validateOption(const std::string& key) const { return values.count(key) ? 0 : 1; }

// ---- the program object's configuration ----

int VqCallhome::parseConfig() {
    // Replaces the whole map in memory with the repository's state, so changes made by setConfig
    // and not yet written are lost. Callers need not test the result, as failures end the program
    // here.
    VQ_TRACE_FUNC();
    int rc = ccrService->readCcrFile();
    std::vector<std::string> lines;
    if (rc == 0) ccrService->getCcrData(&lines);
    // The local copy may hold the proxy password: it stays no longer than this read.
    ccrService->removeLocalCopy();
    if (rc != 0) {
        VqErrorService::pushNewMsg("Could not read the call home configuration from the CCR, rc = " + std::to_string(rc));
        userResponse = "Could not read the call home configuration from the CCR";
        terminateProgram(1);
    }
    if (chParseConfig(lines, &config) != 0) {
        VqErrorService::pushNewMsg("Call home CCR configuration parser is broken");
        userResponse = "Call home CCR configuration parser is broken";
        terminateProgram(1);
    }
    return 0;
}

// Returns 1 and leaves out untouched if no configuration has been read.
int VqCallhome::getConfig(std::string* out) const {
    VQ_TRACE_FUNC();
    if (config.empty()) return 1;
    *out = chFormatConfig(config);
    return 0;
}

// Returns 1 just for a missing configuration; a failure to store it ends the program. The text has
// to be handed over with setCcr before writeCcrFile sends it on.
int VqCallhome::writeConfig() {
    VQ_TRACE_FUNC();
    std::string text;
    if (getConfig(&text) == 1) {
        VqErrorService::pushNewMsg("VqCallhome::writeConfig: No config available.");
        return 1;
    }
    if (ccrService->setCcr(text) != 0) {
        VqErrorService::pushNewMsg("VqCallhome::writeConfig: cannot set config");
        terminateProgram(1);
    }
    int rc = ccrService->writeCcrFile();
    // Comes before the status test, because the program ends there on failure and the local copy
    // would be left behind.
    ccrService->removeLocalCopy();
    if (rc != 0) {
        VqErrorService::pushNewMsg("VqCallhome::writeConfig: cannot write to ccr config");
        terminateProgram(1);
    }
    VqErrorService::pushNewMsg("VqCallhome::writeConfig: success");
    return 0;
}

void VqCallhome::removeLocalConfigCopy() {
    VQ_TRACE_FUNC();
    // There may be no repository service yet when this is called.
    if (ccrService) ccrService->removeLocalCopy();
}

// Changes the map in memory; writeConfig must follow to store it.
int VqCallhome::setConfig(const std::pair<std::string, ChSection>& section) {
    VQ_TRACE_FUNC();
    // Without reading first, the section would be merged into an empty map, and a following
    // writeConfig would replace the whole repository file with that one section.
    if (config.empty()) {
        VqErrorService::pushDebugMsg("VqCallhome::setConfig: config empty");
        parseConfig();
    }
    std::string text = "VqCallhome::setConfig: " + section.first + ">>\n";
    for (const auto& kv : section.second) text += kv.first + " = " + kv.second + "\n";
    VqErrorService::pushDebugMsg(text + "<<\n");
    chMergeSection(config, section.first, section.second);
    return 0;
}

std::string VqCallhome::getConfigAttribute(const std::string& section, const std::string& key) const {
    VQ_TRACE_FUNC();
    return chLookup(config, section, key);
}

bool VqCallhome::isConfigAttributeDefinedAndNotEmpty(const std::string& section, const std::string& key) const {
    VQ_TRACE_FUNC();
    std::string v = getConfigAttribute(section, key);
    // Because chLookup stops at the first hit, a value left empty in the group counts as not set
    // even if the global section has one.
    return v != "unknown" && !v.empty();
}

// Takes the group's own value or else the global one, and accepts nothing but the exact word
// "true". An empty group name yields false.
bool VqCallhome::isCapabilityEnabled() const {
    VQ_TRACE_FUNC();
    return getConfigAttribute(groupName, "enabled") == "true";
}

bool VqCallhome::configSectionToCmds(const std::string& section, ChCommands* cmds, bool reread) {
    VQ_TRACE_FUNC();
    // Needed when another program may have changed the repository since the last read, as in
    // groupAuto after its script has run. It discards unsaved changes.
    if (reread) parseConfig();
    return chSectionToCmds(config, section, *settingsTable, cmds);
}
