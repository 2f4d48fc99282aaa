// fuzz-libs: buhelper pcrulesexp zrt
// The keyword table: the input's first line is the keyword, its length picks
// the argument count; the arguments name files in a directory of the harness's
// own, so no job touches anything else.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "util/backup/buhelper.h"

namespace {
std::string dir;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (dir.empty()) {
        char templ[] = "/tmp/buhelper-kw-XXXXXX";
        if (!mkdtemp(templ)) abort();
        dir = templ;
        // Standard error stays: the sanitizers report there (-close_fd_mask=2 quiets it).
        if (!freopen("/dev/null", "w", stdout)) abort();
        unsetenv("QZBACKUP_QOPT_CMD");
        unsetenv("QZBACKUP_EXPIRE_CMD");
        unsetenv("QZBACKUP_BACKUP_CMD");
        unsetenv("QZBACKUP_UPDATE_CMD");
    }
    std::string keyword(reinterpret_cast<const char*>(data), size);
    size_t nl = keyword.find('\n');
    int count = static_cast<int>((nl == std::string::npos ? size : size - nl) % 10);
    if (nl != std::string::npos) keyword.resize(nl);
    std::vector<std::string> words = {"wqbuhelper", keyword};
    for (int i = 0; i < count; i++) words.push_back(i == 5 ? "1" : dir + "/a" + std::to_string(i));
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    buhelper::buhelperMain(static_cast<int>(words.size()), argv.data());
    return 0;
}
