// The two back ends of qzcallhome: the legacy helper script, run with the
// subject, the verb and the quoted option words, and the system monitor's
// client, locally or on the call-home node through the remote-execution
// command and qzcallhome there. Also the pass-through query and the
// connectivity test, which runs the support client's test with the product's
// Java runtime.
#include <ctime>
#include <iostream>

#include "admin/vqcallhome/vqcallhome.h"
#include "admin/vqutils/vqerrorservice.h"
#include "admin/vqutils/vqtext.h"

namespace {

const std::string JAVA = "/usr/qrv/zelt/java/jre/bin/java";
const std::string JAVA_CLASSPATH = "/usr/qrv/zelt/bin/yrr/:/usr/qrv/zelt/bin/yrr/YRRBase/*";

// Appends a blank and the word in single quotes.
void appendQuotedWord(std::string& out, const std::string& word) {
    out.push_back(' ');
    out.append(shellQuote(word));
}

// The text ends in a line break of its own, so testConnection's "Starting time" line, which adds
// another, is followed by an empty line.
std::string now() {
    time_t t = time(nullptr);
    char buf[64];
    struct tm tmv;
    localtime_r(&t, &tmv);
    // The C library's ctime form, with its own line break.
    strftime(buf, sizeof buf, "%a %b %e %H:%M:%S %Y\n", &tmv);
    return buf;
}

}  // namespace

// Works from left to right and goes on behind the inserted text, so a replacement that itself
// contains the searched text is not replaced again. With "a" to "aa", "aba" becomes "aaba", the
// search resumes at 2, and the result is "aabaa".
std::string replaceAllSubstrings(const std::string& text, const std::string& from, const std::string& to) {
    // An empty search text matches at every position, so the loop below would not come to an end
    // with a non-empty replacement.
    if (from.empty()) return text;
    std::string out = text;
    size_t at = 0;
    while ((at = out.find(from, at)) != std::string::npos) {
        out.replace(at, from.size(), to);
        at += to.size();
    }
    return out;
}

// Runs the helper script once. An empty subj or vrb stands for the object's own subject or verb,
// and otherScript takes the helper's place for this call alone.
int VqCallhome::executeCHcmd(const std::string& subj, const std::string& vrb, const char* rest,
                             std::vector<std::string>* lines, const std::string& otherScript) {
    VQ_TRACE_FUNC();
    std::string words = (subj.empty() ? subject : subj) + " " + (vrb.empty() ? verb : vrb);
    std::string saved = helperCmd;
    if (!otherScript.empty()) helperCmd = otherScript;
    std::string text;
    // In interactive mode the rest of the typed line goes in as it stands, without quoting;
    // otherwise the stored option words are quoted one by one.
    if (rest && *rest && getInteractive()) {
        text = words + " " + rest;
        VqErrorService::pushDebugMsg("VqCli::executeCMD: options from buffer = " + text);
    } else {
        text = words;
        for (const std::string& w : cmdOptions) appendQuotedWord(text, w);
        VqErrorService::pushDebugMsg("VqCli::executeCMD: options from args = " + text);
    }
    std::string cmd = constructCmd(text, "");
    int rc = executeCMD(cmd, lines);
    // The swap above must not outlast the call, so a return added before this point has to restore
    // the helper as well.
    helperCmd = saved;
    return rc;
}

int VqCallhome::runQzsysmonCmdOnCallhomeNode(const std::vector<std::string>& words, std::vector<std::string>* lines) {
    VQ_TRACE_FUNC();
    if (localIsCallhomeNode()) {
        std::string cmd = CH_QZSYSMONC + " callhome";
        for (const std::string& w : words) appendQuotedWord(cmd, w);
        return executeCMD(cmd, lines);
    }
    std::string encoded;
    fullEncode(encoded, toString(words, " "));
    // Two layers of quotes: the local shell uses up the single ones, and the double ones stay in
    // the argument to hold it together for the next shell.
    std::string arg = "'\"qzsysmon query " + encoded + "\"'";
    return executeCMD(REMOTE_ONE1 + shellQuote(resolvedCallhomeNode()) + " execqzcallhome_2 " + arg, lines);
}

// Passes all settings in one command as alternating keys and values, so {daily: enabled} ends in
// changeConfig 'daily' 'enabled'. The output becomes the user's response, and the status is both
// stored and returned.
int VqCallhome::changeSettingViaQzsysmon(const ChSection& settings) {
    VQ_TRACE_FUNC();
    std::string cmd = CH_QZSYSMONC + " callhome changeConfig";
    for (const auto& kv : settings) {
        appendQuotedWord(cmd, kv.first);
        appendQuotedWord(cmd, kv.second);
    }
    std::vector<std::string> lines;
    int rc = executeCMD(cmd, &lines);
    userResponse = toString(lines, "");
    execCmdRc = rc;
    return rc;
}

int VqCallhome::changeSettingViaQzsysmon(const std::string& key, const std::string& value) {
    return changeSettingViaQzsysmon(ChSection{{key, value}});
}

bool VqCallhome::useLegacyBackEnd() const {
    return getThisGroupMasterVersion() < std::string(CH_SYSMON_RELEASE) && isCurrNodeInCallhomeGroup();
}

extern "C" int qzsysmonQuery(const char*, char*, int) {
    VqCallhome* ch = chServiceP;
    std::string query = ch->options().empty() ? "" : ch->options()[0];
    std::string cmd = CH_QZSYSMONC + " callhome";
    // The query arrives as one option and is cut at blanks; runs of blanks leave empty pieces,
    // which are dropped.
    for (const std::string& w : split(query, " "))
        if (!w.empty()) appendQuotedWord(cmd, w);
    std::vector<std::string> lines;
    int rc = ch->executeCMD(cmd, &lines);
    std::cout << toString(lines, "");
    std::cout.flush();
    ch->response() = "silent";
    // No return statement follows: the function relies on terminateProgram not coming back.
    ch->terminateProgram(rc);
}

extern "C" int testConnection(const char*, char*, int) {
    VqCallhome* ch = chServiceP;
    if (!ch->isCurrNodeInCallhomeGroup()) {
        ch->response() = CH_NO_GROUP_NODE;
        return 1;
    }
    std::vector<std::string> report{"## Starting connectivity test between the call home node and NQX\n",
                                    "Call home node: " + ch->getCallhomeNode() + "\n", "Starting time: " + now() + "\n"};
    std::vector<std::string> lines;
    // The class path is one word: its "*" is for the runtime, not the shell.
    int rc = ch->executeCMD(JAVA + " -classpath " + shellQuote(JAVA_CLASSPATH) + " " + CH_TEST_CLASS, &lines);
    report.insert(report.end(), lines.begin(), lines.end());
    report.push_back("End time: " + now());
    std::string text = toString(report, "");
    // Set before the status is looked at, so the user gets the report of a failed test too.
    ch->response() = text;
    if (rc != 0) {
        VqErrorService::pushNewMsg("testConnection: the connectivity test ended with status " + std::to_string(rc));
        return 1;
    }
    // A run that ends with status 0 can still report a failed step in its text, so the text
    // decides here.
    return text.find("NOT OK") != std::string::npos ? 1 : 0;
}
