// libstubmod.so: a stub-making module for the image restorer's tests. Each call is logged
// to stubmod.log in the stand-in directory ($VORQ_STANDIN_DIR, else /var/zelt/standin),
// with the inode and generation of each handle. stubmod.conf there may hold the lines
// "init-fail" (initialisation fails) and "fail-ino N" (the stub of inode N fails).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "platform/dmapi/dmapi.h"

#define STUB_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::string dir() {
    const char* d = getenv("VORQ_STANDIN_DIR");
    return d && *d ? d : "/var/zelt/standin";
}

void logLine(const std::string& text) {
    FILE* f = fopen((dir() + "/stubmod.log").c_str(), "a");
    if (!f) return;
    fprintf(f, "%s\n", text.c_str());
    fclose(f);
}

bool initFails = false;
std::set<unsigned long long> failing;

void readConf() {
    std::ifstream in(dir() + "/stubmod.conf");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream w(line);
        std::string k;
        w >> k;
        if (k == "init-fail") initFails = true;
        unsigned long long n;
        if (k == "fail-ino" && w >> n) failing.insert(n);
    }
}

}  // namespace

STUB_EXPORT int initStubRecreation(int arg) {
    readConf();
    logLine("initStubRecreation " + std::to_string(arg) + (initFails ? " fail" : ""));
    return initFails ? 1 : 0;
}

STUB_EXPORT int dmMakeStubFile(void* hanp, size_t hlen, int verbose) {
    dm_ino_t ino = 0;
    dm_igen_t gen = 0;
    if (dm_handle_to_ino(hanp, hlen, &ino) != 0 || dm_handle_to_igen(hanp, hlen, &gen) != 0) {
        logLine("dmMakeStubFile bad-handle");
        errno = EINVAL;
        return -1;
    }
    bool fails = failing.count(ino) != 0;
    logLine("dmMakeStubFile ino=" + std::to_string(ino) + " gen=" + std::to_string(gen) +
            " verbose=" + std::to_string(verbose) + (fails ? " fail" : ""));
    if (fails) {
        errno = EIO;
        return -1;
    }
    return 0;
}

STUB_EXPORT int exitStubRecreation(void) {
    logLine("exitStubRecreation");
    return 0;
}
