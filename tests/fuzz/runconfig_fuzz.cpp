// fuzz-libs: wqrun pcrulesexp zrt vorq
// Settings a run takes from outside: the input is cut at NUL bytes into
// - the output of the configuration command, as getqzconfig and
//   readConfigValue read it in both forms (a runner answers with the text
//   instead of starting the command);
// - QZ_ESCAPE_CHARS, QZ_SORT_EOR and QZ_LIST_EOR through build_escape_specs,
//   and a text escaped with the escape sets built and unescaped again, which
//   must give the text back when the set keeps its end of record out;
// - the environment of readRunNames (the list names, the remote shell, the
//   error-injection limit), set as the variables' values.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pc/pcrulesexp.h"
#include "util/run/runenv.h"
#include "util/run/runsettings.h"
#include "util/workfile.h"
#include "tests/fuzz/fuzzinput.h"

namespace {

// Answers every command with the given output and status.
class CannedRunner : public VirtPosix {
public:
    FILE* open(const char*, const char*, void** handle) override {
        *handle = this;
        if (text.empty()) return fopen("/dev/null", "r");
        return fmemopen(const_cast<char*>(text.data()), text.size(), "r");
    }
    int lastError() override { return 5; }
    int close(FILE* stream, void*) override {
        fclose(stream);
        return status;
    }
    void release() override {}
    std::string text;
    int status = 0;
};

const char* part(const std::vector<std::string>& parts, size_t i) {
    return i < parts.size() ? parts[i].c_str() : nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 8192) return 0;
    std::vector<std::string> parts = fuzzinput::split(data, size, '\0');

    CannedRunner runner;
    runner.text = parts[0];
    runner.status = int(size % 3);
    for (bool rootForm : {true, false}) {
        fcString out;
        pcRulesExp::readConfigValue("/usr/qrv/zelt/bin/qzlsconfig", rootForm, "tscCmdPortRange", out, &runner);
        if (out.length() > int(parts[0].size())) __builtin_trap();
    }
    fcString value;
    pcRulesExp::getqzconfig("zeltdDebugLevel", value, &runner);

    build_escape_specs(part(parts, 1), part(parts, 2), part(parts, 3));
    if (const char* text = part(parts, 4)) {
        for (const char* spec : {escbadsubSort, escbadsubList}) {
            const char* out = nullptr;
            fcString buffer;
            int n = WorkFile::escapeIfReq(out, buffer, text, spec, size % 2 == 0);
            std::string escaped = n ? std::string(out, size_t(n)) : std::string(text);
            std::string copy = escaped;
            int back = WorkFile::escapeUndo(copy.data(), int(copy.size()), spec);
            // With an escape character and an end of record of their own,
            // the text comes back whole.
            if (n && spec[0] && spec[1] && spec[0] != spec[1] && spec[2] && spec[2] != spec[0] &&
                std::string(copy.c_str(), size_t(back < 0 ? 0 : back)) != text)
                __builtin_trap();
        }
    }

    static const char* const names[] = {"QZ_MXPOLICY_FILE", "QZ_INODELIST_FILE", "QZ_WGHTDLIST_FILE",
                                        "QZ_PTNLIST_FILE",  "QZ_CHOSNLIST_FILE", "QZ_DSH_CMD",
                                        "QZ_DSH_OPTS",      "QZ_MIGRATE_CMD",    "QZ_POLICY_EINJECT_LIMIT"};
    for (size_t i = 0; i < sizeof names / sizeof names[0]; i++) {
        const char* v = part(parts, 5 + i);
        if (v)
            setenv(names[i], v, 1);
        else
            unsetenv(names[i]);
    }
    readRunNames();
    return 0;
}
