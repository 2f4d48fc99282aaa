// Test helper for the choice tests: a stand-in file system "fs1" mounted at
// DIR/fs with the pools "system" (id 0) and "data" (id 1), 1000 KB of 1 KB
// blocks each and the used amounts given, with the pool map read from it.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/libvorq/include/vorq_standin.h"
#include "util/scan/poolmodel.h"

// Returns the mount point (DIR/fs); the stand-in directory is DIR/sd.
inline std::string makeTwoPoolFs(const std::string& dir, const char* systemUsed, const char* dataUsed,
                                 PoolMap& pools) {
    std::string fs = dir + "/fs";
    mkdir((dir + "/sd").c_str(), 0755);
    mkdir(fs.c_str(), 0755);
    std::ofstream c(dir + "/sd/vorq.conf");
    c << "fs fs1\n  mount " << fs << "\n  pool system id 0 block-size 1K size 1000K used " << systemUsed
      << "\n  pool data id 1 block-size 1K size 1000K used " << dataUsed << "\n";
    c.close();
    setenv("VORQ_STANDIN_DIR", (dir + "/sd").c_str(), 1);
    vorq_standin_reload();
    EXPECT_EQ(populatePoolMap(pools, fs.c_str()), 0);
    return fs;
}
