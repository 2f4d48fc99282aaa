// Test fixture of the device stand-ins: a temporary stand-in directory that
// VORQ_STANDIN_DIR names for the test's lifetime, readers of the stand-in's
// logs, and a runner of the zeltd-standin tool that writes segment images.
// The user window of images made here is the build's default one (the
// sanitizer builds keep it out of their runtime's ranges).
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "tasking/mastslav.h"

namespace standin {

inline uint64_t testUserBase() { return ShSeg::kUserMinDefault; }

constexpr uint64_t kKernelStart = 0xFFFF880000000000ULL;

inline std::string hex(uint64_t v) {
    char b[32];
    snprintf(b, sizeof b, "0x%llx", (unsigned long long)v);
    return b;
}

// The window file of a stand-in image: user range, optionally kernel range.
inline std::string windowText(uint64_t userMin, uint64_t userMax, uint64_t kernelStart = 0,
                              uint64_t kernelEnd = 0) {
    std::string t = "userMin " + hex(userMin) + "\nuserMax " + hex(userMax) + "\n";
    if (kernelStart) t += "kernelStart " + hex(kernelStart) + "\nkernelEnd " + hex(kernelEnd) + "\n";
    return t;
}

class Dir {
public:
    Dir() {
        char tmpl[] = "/tmp/standin-test.XXXXXX";
        const char* made = mkdtemp(tmpl);
        path_ = made ? made : "";
        setenv("VORQ_STANDIN_DIR", path_.c_str(), 1);
    }
    ~Dir() {
        unsetenv("VORQ_STANDIN_DIR");
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    Dir(const Dir&) = delete;
    Dir& operator=(const Dir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    bool exists(const std::string& name) const { return access(file(name).c_str(), F_OK) == 0; }

    void write(const std::string& name, const std::string& bytes) const {
        std::ofstream(file(name), std::ios::binary | std::ios::trunc) << bytes;
    }
    std::string read(const std::string& name) const {
        std::ifstream in(file(name), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::vector<std::string> lines(const std::string& name) const {
        std::vector<std::string> out;
        std::ifstream in(file(name));
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
    // Overwrites bytes of a stand-in file at an offset (patching an image).
    bool patch(const std::string& name, off_t off, const void* data, size_t len) const {
        int fd = open(file(name).c_str(), O_WRONLY);
        if (fd < 0) return false;
        bool ok = pwrite(fd, data, len, off) == ssize_t(len);
        close(fd);
        return ok;
    }

    // Runs "zeltd-standin mkseg DIR ARGS..." with the build's user window
    // unless the arguments name one; returns its exit status.
    int mkseg(std::initializer_list<std::string> args = {}) const {
        return mkseg(std::vector<std::string>(args));
    }
    int mkseg(const std::vector<std::string>& args) const {
        std::vector<std::string> argv = {std::string(ZELT_BIN_DIR) + "/zeltd-standin", "mkseg",
                                         path_};
        bool baseGiven = false;
        for (const std::string& a : args) {
            argv.push_back(a);
            baseGiven = baseGiven || a == "--user-base";
        }
        if (!baseGiven) {
            argv.push_back("--user-base");
            argv.push_back(hex(testUserBase()));
        }
        return run(argv);
    }

private:
    static int run(const std::vector<std::string>& args) {
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            execv(argv[0], argv.data());
            _exit(127);
        }
        int status = 0;
        if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    std::string path_;
};

}  // namespace standin
