// Test helper for the candidate-list tests: a fresh temporary directory
// (removed with everything in it when the test program ends), a whole file's
// bytes, and whether a name exists.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

inline std::vector<std::string>& candTempDirs() {
    static struct Dirs {
        std::vector<std::string> made;
        ~Dirs() {
            std::error_code ignored;
            for (const std::string& d : made) std::filesystem::remove_all(d, ignored);
        }
    } dirs;
    return dirs.made;
}

inline std::string candTempDir(const char* tag) {
    std::string tmpl = std::string("/tmp/") + tag + ".XXXXXX";
    EXPECT_NE(mkdtemp(tmpl.data()), nullptr);
    candTempDirs().push_back(tmpl);
    return tmpl;
}

inline std::string slurp(const std::string& path) {
    std::string out;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    fclose(f);
    return out;
}

inline bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }
