// fuzz-libs: zeltd_script
// Dialogue scripts of the daemon stand-in, from a file.
#include <stdio.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "platform/zeltd/script.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::string path = "/tmp/zeltdscript_fuzz." + std::to_string(getpid());
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return 0;
    fwrite(data, 1, size, f);
    fclose(f);
    DialogueScripts scripts;
    std::string err;
    loadScript(path.c_str(), &scripts, &err);
    unlink(path.c_str());
    return 0;
}
