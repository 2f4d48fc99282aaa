// fuzz-libs: vqsmb vqutils zrt
// qzsmb's command line as its main takes it: the program object's parse
// (VqCli::parseCmdLine, older build) and, without bad arguments, qzsmb's own
// (VqSmb::parseCmdLine: the command table, the verb patterns and the
// validation). The first byte picks a subject and verb among the commands
// whose options are passed on unvalidated; the rest, cut at NUL bytes, are
// the option words. The other commands end the program on most options.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "admin/vqsmb/vqsmb.h"
#include "tests/fuzz/vqclifixture.h"

const VqProfile vqProgramProfile = vqOlderBuildProfile;

namespace {

const char* const kCommands[][2] = {
    {"export", "list"},       {"config", "change"},     {"config", "list"},        {"exportacl", "getid"},
    {"exportacl", "list"},    {"exportacl", "add"},     {"exportacl", "change"},   {"exportacl", "remove"},
    {"exportacl", "replace"}, {"exportacl", "delete"},  {"netconf", "setparm"},    {"netconf", "getparm"},
    {"netconf", "delparm"},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 4096) return 0;
    const auto& command = kCommands[data[0] % (sizeof kCommands / sizeof kCommands[0])];
    std::vector<std::string> words = {command[0], command[1]};
    if (size > 1) {
        std::vector<std::string> options = fuzzinput::split(data + 1, size - 1, '\0');
        if (options.size() > 64) return 0;
        words.insert(words.end(), options.begin(), options.end());
    }
    // A backslash is allowed in this program's arguments.
    vqclifuzz::Words argv("qzsmb", words, "*;");
    if (!argv.usable()) return 0;
    vqclifuzz::beforeProgram();
    {
        VqSmb smb(argv.argc(), argv.data());
        smbServiceP = &smb;
        if (smb.VqCli::parseCmdLine(argv.argc(), argv.data()) == 0) smb.parseCmdLine(argv.argc(), argv.data());
        smb.setUserResponse("silent");
        smbServiceP = nullptr;
    }
    vqclifuzz::afterProgram("qzsmb");
    return 0;
}
