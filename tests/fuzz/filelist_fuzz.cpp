// fuzz-libs: zcmd zrt
// List files named on a client's command line, as the file-list request
// reads them: the first byte picks the option, the rest is the file.
#include <stdio.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>

#include "cfgmgr/cmdobj.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static std::string path = "/tmp/filelist_fuzz." + std::to_string(getpid());
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return 0;
    fwrite(data + 1, 1, size - 1, f);
    fclose(f);
    static const char* const kOptions[] = {"-F", "-S", "--delete-paths", "--inode-criteria"};
    static const char* const kNames[] = {"wqcmd", "wqlssnapshot"};
    int pick = data[0] % 4;
    const char* argv[] = {kNames[(data[0] >> 2) & 1], "fs1", kOptions[pick], path.c_str()};
    CommandObj cmd;
    int len = 0;
    Errno rc = 0;
    std::unique_ptr<char[]> msg(cmd.buildDiskDescMsg(1, 4, argv, &len, &rc, pick == 3 ? 1 : 0));
    unlink(path.c_str());
    return 0;
}
