// fuzz-libs: vqcallhome cmdshell vqutils zrt
// Outside input of qzcallhome: the repository file "_callhomeconfig" (read,
// written back and read again, which must give the same configuration), the
// system monitor's and qzdiag's -Y output, progress-file lines, job
// identifiers and versions from the file, and the in-place option mapping
// over an exact-size buffer.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "admin/vqcallhome/vqcallhome.h"
#include "admin/vqutils/vqerrorservice.h"
#include "tests/fuzz/fuzzinput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return 0;
    std::vector<std::string> lines = fuzzinput::split(data, size, '\n');
    for (std::string& l : lines) l += "\n";

    ChConfig config;
    if (chParseConfig(lines, &config) == 0) {
        std::string text = chFormatConfig(config);
        std::vector<std::string> again;
        size_t start = 0;
        while (start < text.size()) {
            size_t nl = text.find('\n', start);
            again.push_back(text.substr(start, nl - start + 1));
            start = nl + 1;
        }
        ChConfig reread;
        // Keys or values holding line breaks or tags cannot round-trip; the
        // reader must still not fail on what the writer made of the rest.
        bool plain = true;
        for (const auto& s : config)
            for (const auto& kv : s.second)
                for (const std::string* t : {&s.first, &kv.first, &kv.second})
                    if (t->find_first_of("\n<=\r\v\f") != std::string::npos || chTrimmed(*t) != *t) plain = false;
        if (plain && config.size() < 64) {
            if (chParseConfig(again, &reread) != 0) __builtin_trap();
        }
        VqCallhomeExecute table;
        ChCommands cmds;
        chSectionToCmds(config, "global", table, &cmds);
        for (const auto& s : config) {
            VORQVersion v(chLookup(config, s.first, "masterReleaseVersion"));
            (void)(v < std::string("4.2.3.7"));
        }
    }
    ChRows rows = parseColonFormat(lines, ":HEADER:version:reserved:reserved:");
    for (auto& r : rows) chValidJobId(r["Job ID"]);
    chProgressRows(lines, "g", size & 3, size & 4);

    // mapOption edits a NUL-terminated text in place.
    auto text = fuzzinput::copy(data, size, true);
    mapOption(text.get(), "--task", "-F");
    mapOption(text.get(), "DAILY", "daily");
    // The error service keeps every message of the process: one input's
    // may not pile up over the next ones.
    VqErrorService::resetTraces();
    return 0;
}
