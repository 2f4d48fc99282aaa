// Test helpers of the catalog tests: the message table as rows, the share
// directory of the build, and a fixture that restores NLSPATH and closes
// the catalog after each test.
#pragma once

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "classes/basic/catalog.h"

namespace nlstest {

struct Row {
    int set, number;
    std::string text;
    int line;
};

// A table text is a C string body: \n \t \\ \" and octal escapes.
inline std::string unescape(const std::string& body) {
    std::string out;
    for (size_t i = 0; i < body.size(); i++) {
        char c = body[i];
        if (c != '\\' || i + 1 == body.size()) {
            out += c;
            continue;
        }
        char e = body[++i];
        switch (e) {
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case '\\': out += '\\'; break;
            case '"': out += '"'; break;
            default:
                if (e >= '0' && e <= '7') {
                    int v = 0, n = 0;
                    while (n < 3 && i < body.size() && body[i] >= '0' && body[i] <= '7') {
                        v = v * 8 + (body[i++] - '0');
                        n++;
                    }
                    i--;
                    out += char(v);
                } else {
                    out += e;
                }
        }
    }
    return out;
}

inline std::vector<Row> readMessageTable() {
    std::ifstream in(ZELT_SOURCE_DIR "/classes/basic/zelt.msgtab");
    EXPECT_TRUE(in.good()) << "cannot read the message table";
    std::vector<Row> rows;
    std::string line;
    for (int lineno = 1; std::getline(in, line); lineno++) {
        size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == '#') continue;
        size_t t1 = line.find('\t');
        size_t t2 = t1 == std::string::npos ? t1 : line.find('\t', t1 + 1);
        if (t2 == std::string::npos) {
            ADD_FAILURE() << "line " << lineno << " is not SET<tab>NUMBER<tab>TEXT";
            continue;
        }
        rows.push_back({std::stoi(line.substr(0, t1)), std::stoi(line.substr(t1 + 1, t2 - t1 - 1)),
                        unescape(line.substr(t2 + 1)), lineno});
    }
    return rows;
}

inline std::string shareDir() {
    const char* env = getenv("ZELT_SHARE_DIR");
    return env && *env ? env : ZELT_SHARE_DIR;
}

// Restores NLSPATH and closes the catalog after each test.
struct CatalogTest : ::testing::Test {
    std::string savedNlspath;
    bool hadNlspath = false;
    void SetUp() override {
        const char* p = getenv("NLSPATH");
        hadNlspath = p != nullptr;
        if (p) savedNlspath = p;
    }
    void TearDown() override {
        if (CatHandle) CleanupPelvoNLS();
        if (hadNlspath)
            setenv("NLSPATH", savedNlspath.c_str(), 1);
        else
            unsetenv("NLSPATH");
    }
};

}  // namespace nlstest
