// The audit unit of the generic command client. Password values never reach a
// record: every argument after a password option, and a value attached to one
// with '=', is replaced before the text is built.
#include "cfgmgr/qzCliAudit.h"

#include <errno.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <syslog.h>
#include <unistd.h>

#include <vector>

#include "classes/basic/catmsg.h"
#include "classes/basic/ownfile.h"
#include "classes/basic/vorqerrno.h"

// Writes an audit record for a command that has ended, to the system log and, unless this setting
// is 2, to the daemon log as well. doAudit masks and joins the arguments, then audit has
// createAuditMsg build the record and logs it only on success. createAuditMsg masks the joined
// line again, which covers callers that pass a plain string and leaves already masked text as it
// is. Between the two logs the configuration listing is read, since it may clear a global
// timestamp flag before the daemon-log line is written.
Int32 cfgCmdAudit = 0;

namespace {

constexpr size_t kMaxRecord = 1024;

// "--swift-password" also with the typographic hyphen U+2010 in all three places.
const std::vector<std::string>& passwordOptions() {
    static const std::vector<std::string> options = {
        "--password", "--pwd", "--pw", "--ks-admin-pwd", "--ks-swift-pwd", "--db-password",
        "--admin-password", "--swift-password",
        "\xE2\x80\x90\xE2\x80\x90swift\xE2\x80\x90password"};
    return options;
}

std::string userOf(uid_t uid, bool* ok) {
    struct passwd pw, *res = nullptr;
    std::vector<char> buf(16384);
    *ok = getpwuid_r(uid, &pw, buf.data(), buf.size(), &res) == 0 || errno == 0;
    return res && res->pw_name ? res->pw_name : "";
}

const char* severityName(int n) {
    static const char* const names[] = {"undefined", "none", "emergency", "alert",
                                        "critical", "error", "warning", "notice",
                                        "configuration", "informational", "detail", "debug"};
    return n >= 0 && n < 12 ? names[n] : "";
}

}  // namespace

namespace {

// One word of a command line: a password option arms the masking of the next
// word; a password option with its value attached ("OPTION=VALUE") has the
// value replaced.
std::string maskWord(const std::string& word, bool* maskNext) {
    for (const std::string& o : passwordOptions()) {
        if (word == o) {
            *maskNext = true;
            return word;
        }
        // Requiring '=' right after the name keeps options that share a beginning apart: "--pwd=x"
        // is not taken for "--pw" and becomes "--pwd=*****", while "--pwdx=1" stays as it is.
        if (word.size() > o.size() && word.compare(0, o.size(), o) == 0 && word[o.size()] == '=')
            return o + "=*****";
    }
    return word;
}

}  // namespace

std::vector<std::string> maskPasswordArgs(int argc, const char* const* argv) {
    std::vector<std::string> out;
    bool maskNext = false;
    for (int i = 0; i < argc; i++) {
        if (maskNext) {
            out.push_back("*****");
            maskNext = false;
            continue;
        }
        out.push_back(maskWord(argv[i], &maskNext));
    }
    return out;
}

std::string maskPasswords(const std::string& line) {
    bool any = false;
    for (const std::string& o : passwordOptions()) any = any || line.find(o) != std::string::npos;
    // Without an option name in it the line keeps its exact spacing. Otherwise it is rebuilt with
    // single blanks: "a  --pw  x" becomes "a --pw *****".
    if (!any) return line;
    std::string out;
    bool maskNext = false;
    size_t at = 0;
    while (at < line.size()) {
        size_t b = line.find_first_not_of(' ', at);
        if (b == std::string::npos) break;
        size_t e = line.find(' ', b);
        std::string word = line.substr(b, e == std::string::npos ? std::string::npos : e - b);
        at = e == std::string::npos ? line.size() : e;
        if (!out.empty()) out += ' ';
        if (maskNext) {
            out += "*****";
            maskNext = false;
            continue;
        }
        out += maskWord(word, &maskNext);
    }
    return out;
}

// The checks run in order and give 1 for a bad moment or access, 2 for a failed user lookup, 3 for
// an empty command line and 4 for a null record. *record is written only when the result is 0.
int createAuditMsg(const AUDIT_TYPE& moment, const AUDIT_TYPE& access,
                   const std::string& commandLine, long rc, std::string* record) {
    if (moment == AUDIT_INVALID || access == AUDIT_INVALID) return 1;
    if ((moment != ENTRY && moment != EXIT) || (access != READ && access != CHANGE)) return 1;
    bool ok = true;
    std::string user = userOf(getuid(), &ok);
    if (!ok) return 2;
    if (commandLine.empty()) return 3;
    if (!record) return 4;
    std::string text;
    const char* gui = getenv("VORQ_GUI_USER");
    if (!gui) {
        text = "CLI " + user + " " + user + " ";
    } else {
        text = "GUI-CLI " + user + " ";
        // The name from the environment is used only when the real user id is root, and then at
        // most its first 32 bytes.
        if (gui[0] && getuid() == 0) text += std::string(gui).substr(0, 32) + " ";
        else text += "INVALID_GUI_USER ";
    }
    text += moment == ENTRY ? "[ENTRY, " : "[EXIT, ";
    text += access == READ ? "READ]" : "CHANGE]";
    std::string tail = moment == EXIT ? " RC=" + std::to_string(rc) : "";
    // Masking comes before the cut because it can lengthen the line: a one-letter value grows to
    // five asterisks.
    std::string line = maskPasswords(commandLine);
    // The 3 stands for the blank and the two quotes. A 40-byte prefix and " RC=0" leave 1024 - 48
    // = 976 bytes for the command line; std::min keeps the unsigned difference from wrapping.
    size_t room = kMaxRecord - std::min(kMaxRecord, text.size() + 3 + tail.size());
    if (line.size() > room) line.resize(room);
    *record = text + " '" + line + "'" + tail;
    return 0;
}

void logMessage(MsgSev_t severity, MsgSev_t maskLevel, const char* text) {
    if (!text) return;
    static const int masks[] = {0, 0, 1, 3, 7, 15, 31, 63, 63, 127, 127, 255};
    // The mask applies to the whole process and outlasts this call. Level 4 gives 7, which lets
    // emergency, alert and critical through; levels 0 and 1 leave the mask unchanged.
    if (maskLevel > 0 && maskLevel < 12 && masks[maskLevel]) setlogmask(masks[maskLevel]);
    static const int prio[] = {LOG_INFO, LOG_INFO, LOG_EMERG, LOG_ALERT, LOG_CRIT, LOG_ERR,
                               LOG_WARNING, LOG_NOTICE, LOG_NOTICE, LOG_INFO, LOG_INFO, LOG_DEBUG};
    openlog("zelt", LOG_PID | LOG_NDELAY, LOG_USER);
    // A severity outside the table is logged as LOG_INFO. The text goes through "%s" so that
    // percent signs in a command line are not read as conversions.
    syslog(prio[severity >= 0 && severity < 12 ? severity : 0], "%s", text);
    closelog();
}

void audit(const AUDIT_TYPE& moment, const AUDIT_TYPE& access, const std::string& commandLine,
           long rc, std::string* record) {
    if (createAuditMsg(moment, access, commandLine, rc, record) == 0)
        logMessage(MsgSevInformational, MsgSevUndefined, record->c_str());
}

AUDIT_TYPE stringToAuditType(const char* text) {
    if (!text || !*text) return AUDIT_INVALID;
    static const char* const names[] = {"ENTRY", "EXIT", "READ", "CHANGE"};
    // The index becomes the enumerator, so the names must stay in the order of AUDIT_TYPE.
    for (int i = 0; i < 4; i++)
        if (strcasecmp(text, names[i]) == 0) return AUDIT_TYPE(i);
    return AUDIT_INVALID;
}

MsgSev_t stringToMsgSev(const char* text) {
    if (!text) return MsgSevUndefined;
    size_t n = strlen(text);
    int match = -1;
    // Text matches as a prefix in either case, but must fit one name only: "deb" gives 11, while
    // "de" fits detail and debug and counts as undefined. Empty text fits every name and ends the
    // same way.
    for (int i = 0; i < 12; i++) {
        if (strncasecmp(severityName(i), text, n) != 0) continue;
        if (match >= 0) return MsgSevUndefined;
        match = i;
    }
    return match < 0 ? MsgSevUndefined : MsgSev_t(match);
}

void doAudit(const CmdMap* row, int argc, char** argv, int rc) {
    if (getenv("QZCMDRUN") || !row || !row->audit || cfgCmdAudit == 0) return;
    // Masked word by word before joining, so that a value holding blanks is
    // masked whole.
    std::string line;
    std::vector<std::string> words = maskPasswordArgs(argc, argv);
    for (size_t i = 0; i < words.size(); i++) line += (i ? " " : "") + words[i];
    std::string record;
    audit(EXIT, CHANGE, line, rc, &record);
    if (cfgCmdAudit == 2) return;
    FILE* cfg = fopen(kCfgListing, "re");
    if (!cfg) {
        consprintf(stderr, CATMSG(9, 43), kCfgListing);
    } else {
        char buf[1024];
        std::string stamp;
        long level = -1;
        while ((stamp.empty() || level < 0) && fgets(buf, sizeof buf, cfg)) {
            buf[strcspn(buf, "\n")] = '\0';
            const char* blank = strchr(buf, ' ');
            if (!blank) continue;
            if (strncmp(buf, "zeltLogTimeStampISO8601", 23) == 0) stamp = blank + 1 + strspn(blank + 1, " ");
            else if (strncmp(buf, "minReleaseLevel", 15) == 0) level = strtol(blank + 1, nullptr, 10);
        }
        fclose(cfg);
        // level is still -1 when the listing has no minReleaseLevel line, and that clears the flag
        // too. If the listing cannot be opened, the flag keeps its value.
        if (level <= 1599 || stamp.rfind("no", 0) == 0) zeltLogTimeStampISO8601 = 0;
    }
    FILE* log = fopenOwnFile(kDaemonLog, OwnFile::Append, 0666);
    if (!log) {
        consprintf(stderr, CATMSG(9, 44), kDaemonLog, errno ? VORQErrnoFull(errno) : 0);
        return;
    }
    consprintf(log, "[I] %s\n", record.c_str());
    fclose(log);
}
