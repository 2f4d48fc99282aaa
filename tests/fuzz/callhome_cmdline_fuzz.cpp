// fuzz-libs: vqcallhome cmdshell vqutils zrt
// qzcallhome's command line as its start-up takes it (VqCallhome::parseCmdLine:
// the program object's parse, the list bits, the command table, the
// validation of the options and their rewrites). The first byte picks a
// command of the program's table and one spelling of its verb; the rest,
// cut at NUL bytes, are the words after them. The program ends (exit) on
// every word its validation refuses, so the harness parses the words once
// with the plain program object and refuses inputs whose parsed options do
// not fit the command (an unknown option, a value of the wrong kind, a
// mandatory option missing, remote execution where the command allows
// none, a dry run the program does not honour), never repairing them.
// Options naming nodes are left out: resolving them asks the cluster.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "admin/vqcallhome/vqcallhome.h"
#include "admin/vqutils/vqtext.h"
#include "tests/fuzz/vqclifixture.h"

const VqProfile vqProgramProfile = {
    "vqutils: 5.0.2-0.000", "vqutils: 20180621", true, true, false, nullptr, false, false, false, false, false,
};

namespace {

enum Kind { None, Any, Int, Task, StatusTask, Email, Country };

struct Option {
    const char* name;
    Kind kind;
    bool required;
};

struct Command {
    const char* subject;
    std::vector<const char*> verbs;
    std::vector<Option> options;
    const char* positional;  // the one positional parameter, or null
    bool remote;             // -N and -a are allowed
};

const std::vector<Command>& commands() {
    static const std::vector<Command> table = {
        {"group", {"list", "ls"}, {{"--long", None, false}}, nullptr, false},
        {"group", {"delete", "del"}, {}, "GroupName", false},
        {"group", {"auto"}, {{"--force", None, false}, {"--enable", None, false}, {"--disable", None, false}}, nullptr,
         false},
        {"capability", {"list", "ls", "disable"}, {}, nullptr, false},
        {"capability", {"enable"}, {}, nullptr, false},
        {"schedule", {"list", "ls"}, {}, nullptr, false},
        {"schedule", {"add"}, {{"--task", Task, true}}, nullptr, false},
        {"schedule", {"delete", "del"}, {{"--task", Task, true}}, nullptr, false},
        {"run", {"GatherSend"}, {{"--task", Task, true}}, nullptr, false},
        {"run", {"SendFile"}, {{"--file", Any, true}, {"--desc", Any, false}}, nullptr, false},
        {"status",
         {"list", "ls"},
         {{"--task", StatusTask, false}, {"--numbers", Int, false}, {"--verbose", None, false}},
         nullptr,
         true},
        {"status",
         {"delete", "del"},
         {{"--task", StatusTask, false},
          {"--starttime", Any, false},
          {"--starttimebefore", Any, false},
          {"--all", None, false}},
         nullptr,
         true},
        {"info", {"list", "ls"}, {}, nullptr, false},
        {"info",
         {"change"},
         {{"--email", Email, false},
          {"--country-code", Country, false},
          {"--customer-name", Any, false},
          {"--customer-id", Any, false}},
         nullptr,
         false},
        {"proxy", {"list", "ls", "disable"}, {}, nullptr, false},
        {"proxy", {"enable"}, {{"--with-proxy-auth", None, false}}, nullptr, false},
        {"proxy",
         {"change"},
         {{"--proxy-location", Any, false},
          {"--proxy-port", Int, false},
          {"--proxy-username", Any, false},
          {"--proxy-password", Any, false}},
         nullptr,
         false},
        {"test", {"connection"}, {}, nullptr, true},
        {"qzsysmon", {"query"}, {}, "command", false},
    };
    return table;
}

bool oneOf(std::string value, const std::vector<std::string>& tokens) {
    toUpper(value);
    for (std::string t : tokens) {
        toUpper(t);
        if (t == value) return true;
    }
    return false;
}

bool valueFits(Kind kind, const std::string& value) {
    switch (kind) {
    case None: return false;
    case Any: return value.compare(0, 2, "--") != 0;
    // The validation's own rule (no leading zeros), without a sign.
    case Int: return value.size() <= 9 && value.compare(0, 1, "-") != 0 && isInt(value);
    case Task: return oneOf(value, {"daily", "weekly"});
    case StatusTask: return oneOf(value, {"daily", "weekly", "sendfile", "sendtkrdata"});
    case Email: {
        size_t at = value.find('@');
        return at != std::string::npos && at != 0 && value.find('@', at + 1) == std::string::npos;
    }
    case Country: return value.size() == 2 && value[0] >= 'A' && value[0] <= 'Z' && value[1] >= 'A' && value[1] <= 'Z';
    }
    return false;
}

// Whether the command's validation takes these parsed options.
bool fits(const Command& cmd, const std::vector<std::string>& parsed) {
    std::vector<std::string> words;
    for (const std::string& w : parsed)
        if (w != "--outdated" && w != "--current") words.push_back(w);
    std::set<std::string> missing;
    for (const Option& o : cmd.options)
        if (o.required) missing.insert(o.name);
    bool positionalTaken = false;
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string& w = words[i];
        if (cmd.positional && w == cmd.positional) return false;
        const Option* found = nullptr;
        for (const Option& o : cmd.options)
            if (w == o.name) found = &o;
        if (found) {
            missing.erase(found->name);
            if (found->kind == None) continue;
            if (i + 1 >= words.size() || !valueFits(found->kind, words[i + 1])) return false;
            ++i;
            continue;
        }
        if (!cmd.positional || positionalTaken || w.compare(0, 1, "-") == 0) return false;
        positionalTaken = true;
    }
    if (cmd.positional && !positionalTaken) return false;
    return missing.empty();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 4096) return 0;
    const std::vector<Command>& table = commands();
    const Command& cmd = table[data[0] % table.size()];
    std::vector<std::string> words = {cmd.subject, cmd.verbs[(data[0] / table.size()) % cmd.verbs.size()]};
    if (size > 1) {
        std::vector<std::string> options = fuzzinput::split(data + 1, size - 1, '\0');
        if (options.size() > 64) return 0;
        words.insert(words.end(), options.begin(), options.end());
    }
    for (std::string w : words) {
        toLower(w);
        if (w == "--dryrun") return 0;
    }
    vqclifuzz::Words argv("qzcallhome", words, "*;\\");
    if (!argv.usable()) return 0;

    bool take = false;
    vqclifuzz::beforeProgram();
    {
        vqclifuzz::FuzzCli plain(argv.argc(), argv.data());
        if (plain.parseCmdLine(argv.argc(), argv.data()) == 0)
            take = plain.helpRequest() ||
                   ((cmd.remote || !plain.doRemoteExecution()) && fits(cmd, plain.getCmdOptionVector()));
        plain.setUserResponse("silent");
    }
    vqclifuzz::afterProgram();
    if (!take) return 0;

    vqclifuzz::beforeProgram();
    {
        VqCallhome ch(argv.argc(), argv.data(), VqCallhome::WithoutStartUp{});
        ch.parseCmdLine(argv.argc(), argv.data());
        std::string line = ch.getEncodedCmdLine();
        std::vector<std::string> quoted;
        ch.quoteOptions(&quoted);
        ch.setUserResponse("silent");
    }
    vqclifuzz::afterProgram("qzcallhome");
    return 0;
}
