// fuzz-libs: vorq_internal
// The stand-in's per-file state table and a snapshot copy's manifest as the
// library reads them back, and the state changes and NFSv4 ACL texts that
// the set-up tool hands in. The input is written to files of a private
// temporary directory and read from there.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/libvorq/src/standin_internal.h"

namespace {

// A plain array: still there when the exit handler runs after the statics are gone.
char g_dir[] = "/tmp/zelt-fuzz-vorqstate.XXXXXX";

// The directory and the files the runs wrote, when the process ends normally.
void removeWorkDir() {
    std::error_code ec;
    std::filesystem::remove_all(g_dir, ec);
}

const std::string& workDir() {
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
    if (size > 65536) return 0;
    const std::string attrs = workDir() + "/attrs";
    const std::string manifest = workDir() + "/copy.map";
    if (!writeFile(attrs, data, size) || !writeFile(manifest, data, size)) __builtin_trap();

    vorqsi::StateTable table(attrs);
    table.refresh();
    vorqsi::FileState state;
    for (uint64_t number : {0, 1, 3, 4096})
        if (table.lookup(number, 1, state)) vorqsi::formatStateRecord(number, 1, state);
    vorqsi::Manifest map;
    map.load(manifest);
    vorqsi::Identity id;
    map.lookup(1, id);

    // Each line as a KEY=VALUE change and as an ACL text.
    vorqsi::FsCfg fs;
    fs.name = "fs1";
    fs.pools.push_back(vorqsi::PoolCfg{});
    fs.pools.back().name = "system";
    std::string text(reinterpret_cast<const char*>(data), size);
    size_t start = 0;
    for (int lines = 0; start <= text.size() && lines < 64; lines++) {
        size_t nl = text.find('\n', start);
        std::string line = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
        size_t eq = line.find('=');
        std::string err;
        if (eq != std::string::npos) vorqsi::checkStateKey(fs, line.substr(0, eq), line.substr(eq + 1), &err);
        std::vector<vorq_acl_nfs4_ace_t> aces;
        vorqsi::parseNfs4Acl(line, aces);
        if (nl == std::string::npos) break;
        start = nl + 1;
    }
    return 0;
}
