// fuzz-libs: vorq_internal
// The stand-in's configuration file (vorq.conf) as the library reads it at
// its first call: the words of each line, every keyword's checks and the
// checks across file systems; and the words the set-up tool writes reading back
// unchanged. The input is written to a file of a private
// temporary stand-in directory and read from there.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/libvorq/src/confwords.h"
#include "platform/libvorq/src/standin_internal.h"

namespace {

// A plain array: still there when the exit handler runs after the statics are gone.
char g_dir[] = "/tmp/zelt-fuzz-vorqconf.XXXXXX";

// The directory and the files the runs wrote, when the process ends normally.
void removeWorkDir() {
    std::error_code ec;
    std::filesystem::remove_all(g_dir, ec);
}

const std::string& standin() {
    static std::string dir = [] {
        if (!mkdtemp(g_dir)) __builtin_trap();
        std::atexit(removeWorkDir);
        return std::string(g_dir);
    }();
    return dir;
}

bool writeFile(const std::string& path, const uint8_t* data, size_t size) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = fwrite(data, 1, size, f) == size;
    return fclose(f) == 0 && ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 16384) return 0;
    const std::string file = standin() + "/vorq.conf";
    if (!writeFile(file, data, size)) __builtin_trap();
    vorqsi::Config cfg;
    std::vector<vorqsi::ConfigError> errors;
    vorqsi::parseConfig(file, standin(), cfg, errors);
    for (const vorqsi::FsCfg& fs : cfg.fss) {
        fs.systemPool();
        fs.devno();
        vorqsi::filesetOf(fs, "a/b/c");
        vorqsi::junctionFlags(fs, "a");
        for (const vorqsi::FilesetCfg& fset : fs.filesets) vorqsi::inodeSpaceOf(fs, &fset);
    }
    // The number and size words alone, as the keywords read them.
    std::string text(reinterpret_cast<const char*>(data), size);
    uint64_t n = 0;
    vorqsi::parseNumber(text, n);
    vorqsi::parseSize(text, n);
    std::vector<std::string> words;
    vorqconf::splitWords(text, words);
    // Every word the set-up tool writes reads back as that one word.
    for (const std::string& w : {text, words.empty() ? std::string() : words[0]}) {
        std::vector<std::string> back;
        if (!vorqconf::splitWords(vorqconf::quoteWord(w), back) || back.size() != 1 || back[0] != w) __builtin_trap();
    }
    return 0;
}
