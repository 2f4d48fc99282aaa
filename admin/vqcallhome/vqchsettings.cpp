// The settings commands: capability, customer information, proxy and
// schedules, each through the legacy helper script for groups whose master is
// older, else through the system monitor, and their list tables built from
// the configuration. Also the in-place option mapping, the conversion of
// option words into settings and the reader of -Y output.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "admin/vqcallhome/vqcallhome.h"
#include "admin/vqutils/vqerrorservice.h"
#include "admin/vqutils/vqtext.h"

// Replaces the first occurrence of word in place and fills the rest with blanks, so the text keeps
// its length and needs no new storage: "--task daily" becomes "-F     daily". It matches any
// substring, not only whole words. Returns 1 if something was replaced, else 0.
int mapOption(char* text, const char* word, const char* replacement) {
    size_t wl = strlen(word), rl = strlen(replacement);
    // A longer replacement would overwrite the text behind the word, so it ends the program. This
    // is tested even when text is null.
    if (rl > wl) {
        fprintf(stderr, "error at mapOption(..) replacement string has length %i. Maximum allowed %i\n", int(rl),
                int(wl));
        exit(1);
    }
    if (!text || wl == 0) return 0;
    char* at = strstr(text, word);
    if (!at) return 0;
    memset(at, ' ', wl);
    memcpy(at, replacement, rl);
    // Moves the closing quote up to the shorter word, so that the padding falls outside: "--task"
    // in quotes becomes "-F" in quotes followed by blanks. The blank is written first because with
    // equal lengths both writes hit the same place and the quote must remain.
    if (at > text && at[-1] == '"' && at[wl] == '"') {
        at[wl] = ' ';
        at[rl] = '"';
    }
    return 1;
}

// Each header line, known by the marker, names the columns for its type, and later data lines of
// that type become one map each. A header with columns name and value followed by a matching data
// line gives a row with the keys name, value and datatype.
ChRows parseColonFormat(const std::vector<std::string>& lines, const std::string& marker) {
    std::vector<std::string> markerPieces;
    stringToVector(&markerPieces, marker, ":");
    size_t drop = split(marker, ":").size();
    std::map<std::string, std::vector<std::string>> columns;
    ChRows rows;
    for (const std::string& line : lines) {
        if (chTrimmed(line).empty()) continue;
        std::string text = line;
        trimRight(text, "\n\r");
        std::vector<std::string> pieces = split(text, ":");
        // The type is the second field, or the first if the second is missing or empty. It ties
        // data lines to their header.
        std::string type = pieces.size() > 1 && !pieces[1].empty() ? pieces[1] : pieces[0];
        if (type.empty()) continue;
        std::vector<std::string> rest;
        if (pieces.size() > drop) rest.assign(pieces.begin() + long(drop), pieces.end());
        if (line.find(marker) != std::string::npos) {
            // A later header of the same type replaces the columns for the lines after it.
            columns[type] = rest;
            continue;
        }
        std::map<std::string, std::string> row;
        const std::vector<std::string>& names = columns[type];
        // Goes by the header's columns: a missing value becomes "", and surplus values are
        // dropped. A data line whose type has had no header yields a row with datatype alone.
        for (size_t i = 0; i < names.size(); ++i) {
            std::string value;
            // Decoding comes after the split, so an encoded colon (%3A) inside a value does not
            // separate fields.
            if (i < rest.size()) vqpct::percentDecode(value, rest[i]);
            row[names[i]] = value;
        }
        // Removes the entry of columns without a name.
        row.erase("");
        row["datatype"] = type;
        rows.push_back(row);
    }
    return rows;
}

namespace {

// Runs the legacy form when it applies; true with *rc set when it ran.
bool legacy(const char* subj, const char* vrb, char* rest, int* rc) {
    VqCallhome* ch = chServiceP;
    // On false *rc is left unset, so callers may read it only after true.
    if (!ch->useLegacyBackEnd()) return false;
    *rc = ch->executeCHcmd(subj, vrb, rest, nullptr, "");
    return true;
}

// Reads the options as pairs and drops the first two characters of each name: "--email", "a@b"
// becomes email = "a@b". A repeated option keeps its last value, and a single word left over at
// the end is ignored.
int changeSettingsBasedOnOptions() {
    VqCallhome* ch = chServiceP;
    const std::vector<std::string>& words = ch->options();
    ChSection settings;
    for (size_t i = 0; i + 1 < words.size(); i += 2)
        settings[words[i].size() > 2 ? words[i].substr(2) : std::string()] = words[i + 1];
    // Fewer than two words leave nothing to set, which ends with code 2.
    if (settings.empty()) {
        ch->response() = "No parameters specified";
        ch->setRc(2);
        return 2;
    }
    return ch->changeSettingViaQzsysmon(settings);
}

// The sections in table order: "global" first, then the groups.
std::vector<const std::pair<const std::string, ChSection>*> tableOrder(ChConfig& config) {
    // The result points into config and copies nothing, so it is valid only as long as those
    // entries exist.
    std::vector<const std::pair<const std::string, ChSection>*> out;
    auto g = config.find(VqCallhome::GLOBAL_LABEL);
    if (g != config.end()) out.push_back(&*g);
    for (const auto& s : config)
        if (s.first != VqCallhome::GLOBAL_LABEL) out.push_back(&s);
    return out;
}

// Reads a missing key as "" and, unlike operator[], adds nothing to the section.
std::string valueOf(const ChSection& s, const std::string& key) {
    auto it = s.find(key);
    return it == s.end() ? "" : it->second;
}

}  // namespace

extern "C" int capabilityEnable(const char*, char* rest, int) {
    int rc;
    if (legacy("capability", "enable", rest, &rc)) return rc;
    return chServiceP->changeSettingViaQzsysmon("enabled", "true");
}

extern "C" int capabilityDisable(const char*, char* rest, int) {
    int rc;
    if (legacy("capability", "disable", rest, &rc)) return rc;
    return chServiceP->changeSettingViaQzsysmon("enabled", "false");
}

extern "C" int capabilityList(const char*, char* rest, int) {
    int rc;
    if (legacy("capability", "list", rest, &rc)) return rc;
    std::vector<std::vector<std::string>> rows{{"group", "callHomeNode", "status"}};
    for (const auto* s : tableOrder(chServiceP->getConfigMap())) {
        // Sections without the key get no row. With the key, any value other than "true" is shown
        // as disabled.
        if (!s->second.count("enabled")) continue;
        bool global = s->first == VqCallhome::GLOBAL_LABEL;
        rows.push_back({s->first, global ? " --- " : valueOf(s->second, "callhomeNode"),
                        valueOf(s->second, "enabled") == "true" ? "enabled" : "disabled"});
    }
    chShowTable(rows);
    return 0;
}

extern "C" int infoChange(const char*, char* rest, int) {
    int rc;
    if (legacy("info", "change", rest, &rc)) return rc;
    return changeSettingsBasedOnOptions();
}

extern "C" int infoList(const char*, char*, int) {
    // operator[] creates the global section if there is none, so the table then shows a row with
    // empty values.
    ChSection& g = chServiceP->getConfigMap()[VqCallhome::GLOBAL_LABEL];
    chShowTable({{"group", "customerName", "customerID", "email", "countryCode"},
                 {"global", valueOf(g, "customer-name"), valueOf(g, "customer-id"), valueOf(g, "email"),
                  valueOf(g, "country-code")}});
    return 0;
}

extern "C" int proxyEnable(const char*, char* rest, int) {
    int rc;
    if (legacy("proxy", "enable", rest, &rc)) return rc;
    VqCallhome* ch = chServiceP;
    const std::string& g = VqCallhome::GLOBAL_LABEL;
    auto fail = [&](const char* text) {
        ch->response() = text;
        return 1;
    };
    // These checks run before any setting is changed, and only when the legacy helper did not take
    // the command.
    if (!ch->isConfigAttributeDefinedAndNotEmpty(g, "proxy-location"))
        return fail("Please define proxy-location prior to enabling proxy");
    if (!ch->isConfigAttributeDefinedAndNotEmpty(g, "proxy-port"))
        return fail("Please define proxy-port prior to enabling proxy");
    bool auth = false;
    for (const std::string& w : ch->options()) auth = auth || w == "--with-proxy-auth";
    if (auth) {
        if (!ch->isConfigAttributeDefinedAndNotEmpty(g, "proxy-username"))
            return fail("Please define proxy-username prior to enabling authenticated proxy");
        if (ch->getConfigAttribute(g, "proxy-password") == "unknown")
            return fail("Please define proxy-password prior to enabling authenticated proxy");
    }
    // Both settings go in one call. Without --with-proxy-auth the first is written as "false", so
    // a plain enable also turns off authentication that was on before.
    return ch->changeSettingViaQzsysmon({{"proxy-auth-enabled", auth ? "true" : "false"}, {"proxy-enabled", "true"}});
}

extern "C" int proxyDisable(const char*, char* rest, int) {
    int rc;
    if (legacy("proxy", "disable", rest, &rc)) return rc;
    return chServiceP->changeSettingViaQzsysmon({{"proxy-auth-enabled", "false"}, {"proxy-enabled", "false"}});
}

extern "C" int proxyChange(const char*, char* rest, int) {
    int rc;
    if (legacy("proxy", "change", rest, &rc)) return rc;
    return changeSettingsBasedOnOptions();
}

extern "C" int proxyList(const char*, char* rest, int) {
    int rc;
    if (legacy("proxy", "list", rest, &rc)) return rc;
    std::vector<std::vector<std::string>> rows{
        {"group", "proxyAuthEnabled", "proxyEnabled", "proxyLocation", "proxyPort", "proxyUsername"}};
    for (const auto* s : tableOrder(chServiceP->getConfigMap())) {
        // The presence of the proxy-username key decides whether a section is listed. Its value
        // may be empty.
        if (!s->second.count("proxy-username")) continue;
        rows.push_back({s->first, valueOf(s->second, "proxy-auth-enabled"), valueOf(s->second, "proxy-enabled"),
                        valueOf(s->second, "proxy-location"), valueOf(s->second, "proxy-port"),
                        valueOf(s->second, "proxy-username")});
    }
    chShowTable(rows);
    return 0;
}

namespace {

// Common part of add and delete. The system monitor route stores the state under the task's name:
// the options "--task", "daily" with state "enabled" set daily = "enabled".
int scheduleSet(const char* vrb, char* rest, const char* state) {
    VqCallhome* ch = chServiceP;
    if (ch->useLegacyBackEnd()) {
        if (rest) {
            mapOption(rest, "--task", "-F");
            mapOption(rest, "DAILY", "daily");
            mapOption(rest, "WEEKLY", "weekly");
        }
        return ch->executeCHcmd("schedule", vrb, rest, nullptr, "");
    }
    const std::vector<std::string>& words = ch->options();
    // words[1] is read below, so at least an option and its value must be there.
    if (words.size() < 2) {
        ch->response() = "No parameters specified";
        return 2;
    }
    return ch->changeSettingViaQzsysmon(words[1], state);
}

}  // namespace

extern "C" int scheduleAdd(const char*, char* rest, int) { return scheduleSet("add", rest, "enabled"); }
extern "C" int scheduleDelete(const char*, char* rest, int) { return scheduleSet("delete", rest, "disabled"); }

extern "C" int scheduleList(const char*, char* rest, int) {
    int rc;
    if (legacy("schedule", "list", rest, &rc)) return rc;
    std::vector<std::vector<std::string>> rows{{"group", "scheduleType", "isEnabled", "confFile"}};
    // Up to two rows per section, one for each schedule key it has. The state is shown as stored,
    // and the file name is made from the key, as in "daily.conf".
    for (const auto* s : tableOrder(chServiceP->getConfigMap()))
        for (const char* key : {"daily", "weekly"})
            if (s->second.count(key)) rows.push_back({s->first, key, valueOf(s->second, key), std::string(key) + ".conf"});
    // The heading is left out of machine output, where it would not parse as a table row. The
    // flush puts it out before chShowTable runs.
    if (!chServiceP->getMachineReadableOutput()) {
        std::cout << "=== List of registered schedule tasks ===\n\n";
        std::cout.flush();
    }
    chShowTable(rows);
    return 0;
}
