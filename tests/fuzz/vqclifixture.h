// What the administration tools' fuzz targets share: a program object that
// checks nothing of its environment, the cluster definition and daemon
// configuration in files of a private temporary directory (made once per
// process, rewritten per input), the traces written there too, and the
// program's output dropped. The harness defines the profile its program
// builds with; it must keep the daemon probe off, which runs a command.
#pragma once

#include <getopt.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "admin/vqutils/vqcli.h"
#include "admin/vqutils/vqclusterinfo.h"
#include "admin/vqutils/vqerrorservice.h"
#include "admin/vqutils/vqprofile.h"
#include "admin/vqutils/vqtext.h"
#include "tests/fuzz/fuzzinput.h"

namespace vqclifuzz {

class FuzzCli final : public VqCli {
public:
    FuzzCli(int argc, char** argv) : VqCli(argc, argv, "/usr/qrv/zelt/bin/fuzzhelper", " execfuzz ", " ") {}
    int checkEnvironment() override { return 0; }
};

// The cluster of the administration library's tests.
inline const char* const clusterDefinition =
    "%%home%%:03_COMMENT::1:vorq cluster definition for the fuzz targets\n"
    "MEMBER_NODE::20_MEMBER_NODE::1:node1:10.0.0.1:node1.vorq.test::quorum-manager:client::::node1d.vorq.test:"
    "node1a:1800:5.1.0:Linux\n"
    "MEMBER_NODE::20_MEMBER_NODE::2:node2:10.0.0.2:node2.vorq.test:::client::::node2d.vorq.test:node2a:1700:5.0.5:"
    "Linux\n"
    "MEMBER_NODE::20_MEMBER_NODE::3:node3:10.0.0.3:node3.vorq.test::X:client::::node3d.vorq.test:node3a:1800:5.1.0:"
    "Linux\n";
inline const char* const zeltCfg = "myNodeConfigNumber 1\nminReleaseLevel 1800 5.1.0\nccrEnabled yes\n";

struct Files {
    std::string dir;
    std::string clusterDefinition;
    std::string zeltCfg;
    std::string nodeFile;
};

inline Files*& theFiles() {
    static Files* f = nullptr;
    return f;
}

// Made on first use: the directory, the library pointed at its files, the
// standard streams of the program object dropped, and libFuzzer's signal
// handlers (its timeout alarm, the sanitizers' reports) kept in place of
// those the error service installs.
inline const Files& files() {
    Files*& f = theFiles();
    if (f) return *f;
    struct sigaction saved[NSIG];
    for (int s = 1; s < NSIG; ++s) sigaction(s, nullptr, &saved[s]);
    VqErrorService::getInstance();
    for (int s = 1; s < NSIG; ++s) sigaction(s, &saved[s], nullptr);
    f = new Files;
    // Removed at the process's end with what the library wrote into it.
    f->dir = fuzzinput::privateDir("vqclifuzz");
    f->clusterDefinition = f->dir + "/qzsdrfs";
    f->zeltCfg = f->dir + "/zelt.cfg";
    f->nodeFile = f->dir + "/nodes";
    fuzzinput::writeFile(f->clusterDefinition, clusterDefinition);
    fuzzinput::writeFile(f->zeltCfg, zeltCfg);
    fuzzinput::writeFile(f->nodeFile, "node2\nnode3a\n");
    VqClusterInfo::useFiles(f->clusterDefinition, f->zeltCfg);
    VqErrorService::setLogDirectory(f->dir);
    std::cout.rdbuf(nullptr);
    std::cerr.rdbuf(nullptr);
    return *f;
}

// Before a program object is built: names the cluster does not know are not
// asked of qzcmi (which runs a command). The object's end empties the
// cluster state, so this holds for one input.
inline void beforeProgram() {
    files();
    VqClusterInfo::setControlState(0);
}

// After the program object is gone: its traces and log files removed, and
// getopt's place moved off the input's words (the parser restarts at
// optind 1, where getopt keeps its pointer into the last argument list).
// getopt keeps the ordering of the option string it was first called with,
// so the reset runs with the parser's own.
inline void afterProgram(const std::string& program = "fuzzcli") {
    VqErrorService::resetTraces();
    const Files& f = files();
    unlink((f.dir + "/" + program + ".log").c_str());
    unlink((f.dir + "/debug" + program + ".log").c_str());
    static char word0[] = "fuzzcli";
    static char word1[] = "-a";
    static char* words[] = {word0, word1, nullptr};
    optind = 0;
    opterr = 0;
    while (getopt(2, words, VqCli::optstring) != -1) {
    }
}

// The word as the parser sees it: with --fullDecode last, the program object
// decodes every word in place into its own length, up to the first NUL.
inline std::string parsedWord(const std::string& word, bool fullDecode) {
    if (!fullDecode) return word;
    std::string decoded;
    vqpct::percentDecode(decoded, word);
    decoded.resize(std::min(decoded.size(), word.size()));
    return decoded.substr(0, decoded.find('\0'));
}

// The input, cut at NUL bytes, as the words after the program name: a
// program object is built over them and parses them. Words that end the
// program are refused.
// The words after the program name as an argument list of exact-size
// copies; empty when a word would end the program (a character of illegal,
// or in the older build --dryrun among the options, which that build never
// honours).
class Words {
public:
    Words(const char* program, const std::vector<std::string>& words, const std::string& illegal) {
        const bool legacy = vqProfile().legacyParse;
        const bool fullDecode = !words.empty() && words.back() == "--fullDecode";
        for (size_t i = 0; i < words.size(); ++i) {
            std::string w = parsedWord(words[i], fullDecode);
            if (w.find_first_of(illegal) != std::string::npos) return;
            toLower(w);
            if (legacy && i >= 2 && w == "--dryrun") return;
        }
        texts.push_back(std::make_unique<fuzzinput::CText>(program));
        for (const std::string& w : words) texts.push_back(std::make_unique<fuzzinput::CText>(w));
        for (auto& t : texts) argv.push_back(t->data());
        argv.push_back(nullptr);
    }
    bool usable() const { return !texts.empty(); }
    int argc() const { return int(argv.size() - 1); }
    char** data() { return argv.data(); }

private:
    std::vector<std::unique_ptr<fuzzinput::CText>> texts;
    std::vector<char*> argv;
};

inline void parseCmdLine(const uint8_t* data, size_t size) {
    if (size > 4096) return;
    std::vector<std::string> words = fuzzinput::split(data, size, '\0');
    if (words.size() > 64) return;
    Words argv("fuzzcli", words, "*;\\");
    if (!argv.usable()) return;
    const int argc = argv.argc();
    beforeProgram();
    {
        FuzzCli cli(argc, argv.data());
        cli.setParserResultBit(VqCli::BIT_DRYRUN_HONOURED);
        cli.parseCmdLine(argc, argv.data());
        // Once more over the same words, as qzsmb parses them twice.
        cli.parseCmdLine(argc, argv.data());
        std::string line = cli.getEncodedCmdLine();
        std::vector<std::string> quoted;
        cli.quoteOptions(&quoted);
        char* text = nullptr;
        cli.getCmdString(&text);
        cli.setUserResponse("silent");
    }
    afterProgram();
}

}  // namespace vqclifuzz
