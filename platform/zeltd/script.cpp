// Script files: one step per line, words separated by blanks, a word in
// double quotes may hold blanks and the escapes of the record file; '#'
// begins a comment line. "command N" (or "command *") starts a command's
// steps. Every step is checked here, so that a bad script stops the daemon
// before it serves anything.
#include "platform/zeltd/script.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "platform/cescape.h"

namespace {

// One row of the step table. Each character of numeric is one digit naming an argument index,
// counted from 0 after the verb, so "012" on "ask" makes its first three arguments integers. Only
// indexes 0 to 9 can be named this way.
struct VerbShape {
    const char* verb;
    int minArgs;
    int maxArgs;      // -1: any number
    const char* numeric;  // positions (digits) that must be integers
};

// Print kinds take SET NUM FORMAT then the format's arguments.
const VerbShape kVerbs[] = {
    {"stdout", 3, -1, "01"},  {"stderr", 3, -1, "01"},   {"yesno", 3, -1, "01"},
    {"ask", 4, -1, "012"},    {"locale", 1, 1, "0"},     {"catalog", 3, 3, "01"},
    {"errtext", 1, 1, "0"},   {"params", 0, 0, ""},      {"reset", 0, 0, ""},
    {"edit", 2, 2, "1"},      {"filelist", 0, 0, ""},    {"criteria", 0, 0, ""},
    {"callback", 1, 1, "0"},  {"buffer", 1, 1, "0"},     {"inodes", 1, -1, ""},
    {"done", 1, 1, ""},       {"noconnect", 0, 0, ""},   {"badcookie", 0, 0, ""},
    {"shortgreeting", 0, 0, ""}, {"close", 0, 0, ""},    {"shortheader", 1, 1, "0"},
    {"bump", 0, 0, ""},       {"nopid", 0, 0, ""},       {"kind", 1, 1, "0"},
    {"raw", 1, -1, ""},       {"sleep", 1, 1, "0"},      {"intrude", 0, 1, "0"},
};

// Base 0 lets strtoll take hexadecimal and octal forms, such as 0x1F, as well as decimal ones. The
// whole text must be used up, so "5x" fails. Only the form is checked, not the range.
bool isInteger(const std::string& s) {
    // strtoll on an empty text stops at the terminator at once, which the test below would take
    // for success.
    if (s.empty()) return false;
    char* end = nullptr;
    strtoll(s.c_str(), &end, 0);
    return *end == '\0';
}

// Appends the words of one line to words, or returns false with the reason in why. A quote is
// special only at the start of a word: ab"c is taken literally. A closing quote ends the word even
// without a blank after it, so "a"b gives the two words a and b.
bool splitWords(const std::string& line, std::vector<std::string>* words, std::string* why) {
    size_t i = 0;
    while (i < line.size()) {
        // A carriage return counts as a blank, so files with CRLF line ends read the same.
        if (line[i] == ' ' || line[i] == '\t' || line[i] == '\r') {
            i++;
            continue;
        }
        std::string word;
        if (line[i] == '"') {
            size_t j = i + 1;
            std::string raw;
            for (; j < line.size() && line[j] != '"'; j++) {
                raw += line[j];
                // A backslash takes the next character along, so an escaped quote does not end the
                // word. The pair is kept as written in raw, since the escapes are decoded in one
                // go after the end is found.
                if (line[j] == '\\' && j + 1 < line.size()) raw += line[++j];
            }
            if (j >= line.size()) {
                *why = "unterminated quoted word";
                return false;
            }
            if (!cescape::unescape(raw, &word)) {
                *why = "bad escape in quoted word";
                return false;
            }
            i = j + 1;
        } else {
            size_t j = i;
            while (j < line.size() && line[j] != ' ' && line[j] != '\t' && line[j] != '\r') j++;
            word = line.substr(i, j - i);
            i = j;
        }
        words->push_back(word);
    }
    return true;
}

// Looks up the verb in kVerbs and tests the argument count, then the numeric positions. A verb
// missing from the table is an error, so a new step needs a row there as well as code that plays
// it.
bool checkStep(const ScriptStep& step, std::string* why) {
    for (const VerbShape& v : kVerbs) {
        if (step.verb != v.verb) continue;
        int n = int(step.args.size());
        if (n < v.minArgs || (v.maxArgs >= 0 && n > v.maxArgs)) {
            *why = "wrong number of words for " + step.verb;
            return false;
        }
        for (const char* p = v.numeric; *p; p++) {
            int k = *p - '0';
            // The test k < n skips an optional argument that was not given, such as the count of
            // "intrude".
            if (k < n && !isInteger(step.args[size_t(k)])) {
                *why = "not a number: " + step.args[size_t(k)];
                return false;
            }
        }
        if (step.verb == "done") {
            const std::string& a = step.args[0];
            // Accepts a plain number such as "4" or an errno form such as "errno=5"; the prefix is
            // 6 characters long, so substr(6) leaves "5".
            if (!isInteger(a) && !(a.rfind("errno=", 0) == 0 && isInteger(a.substr(6)))) {
                *why = "done needs RC or errno=E";
                return false;
            }
        }
        return true;
    }
    *why = "unknown step " + step.verb;
    return false;
}

}  // namespace

// An exact command number wins over the "command *" entry under -1. Null means that neither
// exists, and runServe then plays the built-in command. The pointer refers into the map, so it
// holds only while that entry is kept.
const std::vector<ScriptStep>* DialogueScripts::find(int type) const {
    auto it = byCommand.find(type);
    if (it == byCommand.end()) it = byCommand.find(-1);
    return it == byCommand.end() ? nullptr : &it->second;
}

// Stops at the first bad line and sets err only on failure. Steps read before that line stay in
// scripts, which the caller must not go on to use.
bool loadScript(const char* path, DialogueScripts* scripts, std::string* err) {
    FILE* f = fopen(path, "re");
    if (!f) {
        *err = std::string(path) + ": " + strerror(errno);
        return false;
    }
    char buf[8192];
    int lineNo = 0;
    int current = -2;  // no "command" line yet
    bool ok = true;
    while (ok && fgets(buf, sizeof buf, f)) {
        lineNo++;
        std::string line(buf);
        if (!line.empty() && line.back() == '\n') line.pop_back();
        std::vector<std::string> words;
        std::string why;
        if (!splitWords(line, &words, &why)) {
            ok = false;
        } else if (words.empty() || words[0][0] == '#') {
            continue;
        } else if (words[0] == "command") {
            if (words.size() != 2 || (words[1] != "*" && !isInteger(words[1]))) {
                why = "command needs a number or *";
                ok = false;
            } else {
                current = words[1] == "*" ? -1 : atoi(words[1].c_str());
                // Creates the entry even if no step follows. Such a command is found with an empty
                // list and plays nothing, instead of falling back to "*" or to the built-in
                // command. A second block for the same number adds to the first.
                scripts->byCommand[current];
            }
        } else if (current == -2) {
            why = "step before any command line";
            ok = false;
        } else {
            ScriptStep step;
            step.verb = words[0];
            step.args.assign(words.begin() + 1, words.end());
            // File and line are stored with the step, since the text itself is gone once the file
            // is closed.
            step.file = path;
            step.line = lineNo;
            if (checkStep(step, &why)) scripts->byCommand[current].push_back(step);
            else ok = false;
        }
        if (!ok) *err = std::string(path) + ":" + std::to_string(lineNo) + ": " + why;
    }
    fclose(f);
    return ok;
}
