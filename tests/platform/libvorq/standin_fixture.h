// Test fixture for the libvorq stand-in: a temporary stand-in directory and a tree to
// declare as a file system, with helpers to write vorq.conf and files. Every test gets
// its own directories; VORQ_STANDIN_DIR points at them and the library is reloaded.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/libvorq/include/vorq.h"
#include "platform/libvorq/include/vorq_standin.h"

class StandinTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/vorq-test.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        base = tmpl;
        sd = base + "/sd";
        fs = base + "/fs";
        ASSERT_EQ(mkdir(sd.c_str(), 0755), 0);
        ASSERT_EQ(mkdir(fs.c_str(), 0755), 0);
        setenv("VORQ_STANDIN_DIR", sd.c_str(), 1);
        vorq_standin_reload();
    }

    void TearDown() override {
        vorq_standin_reload();
        std::string cmd = "rm -rf '" + base + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }

    // Writes vorq.conf; "@FS@" in the text stands for the tree's path.
    void conf(const std::string& text) {
        std::string t = text;
        for (size_t p; (p = t.find("@FS@")) != std::string::npos;) t.replace(p, 4, fs);
        for (size_t p; (p = t.find("@BASE@")) != std::string::npos;) t.replace(p, 6, base);
        writeFile(sd + "/vorq.conf", t);
        vorq_standin_reload();
    }

    // One file system fs1 over the tree, with two pools.
    void basicConf(const std::string& extra = "") {
        conf("fs fs1\n"
             "  mount @FS@\n"
             "  pool system id 0 block-size 256K size 10G used 1G\n"
             "  pool data id 1 block-size 1M size 100G used 0\n" +
             extra);
    }

    static void writeFile(const std::string& path, const std::string& text) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << text;
    }

    void mkdirs(const std::string& rel) {
        std::string cmd = "mkdir -p '" + fs + "/" + rel + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }

    std::string path(const std::string& rel) const { return rel.empty() ? fs : fs + "/" + rel; }

    static ino_t realIno(const std::string& p) {
        struct stat st {};
        return lstat(p.c_str(), &st) == 0 ? st.st_ino : 0;
    }

    std::string base, sd, fs;
};
