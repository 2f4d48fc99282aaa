// Test helper for code that writes to the trace device: a private stand-in
// directory (VORQ_STANDIN_DIR) with a trace0 file, the device opened into
// TraceDevHandle in a chosen writing mode, and a reader of trace0.log.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "classes/basic/loghooks.h"
#include "classes/basic/trace.h"
#include "platform/kmod/kmodseam.h"

struct TraceRecord {
    std::vector<unsigned char> raw;
    unsigned magic = 0, len = 0, thread = 0, hook = 0, count = 0, kind = 0, textLen = 0;
    std::vector<UInt64> words;  // every 8-byte word after the header, text area excluded
    std::string text;           // text area up to its NUL
};

inline UInt64 leGet(const unsigned char* p, int n) {
    UInt64 v = 0;
    for (int i = n - 1; i >= 0; i--) v = (v << 8) | p[i];
    return v;
}

class StandinDir {
public:
    StandinDir() {
        char templ[] = "/tmp/standin-test-XXXXXX";
        dir = mkdtemp(templ);
        setenv("VORQ_STANDIN_DIR", dir.c_str(), 1);
    }
    ~StandinDir() {
        std::string cmd = "rm -rf '" + dir + "'";
        if (system(cmd.c_str()) != 0) {
        }
    }
    std::string path(const char* name) const { return dir + "/" + name; }
    void write(const char* name, const std::string& content) const {
        std::ofstream(path(name), std::ios::binary) << content;
    }
    std::string read(const char* name) const {
        std::ifstream in(path(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    bool exists(const char* name) const { return access(path(name).c_str(), F_OK) == 0; }

    // Splits trace0.log into records; a record that does not parse fails the test.
    std::vector<TraceRecord> records() const {
        std::string log = read("trace0.log");
        std::vector<TraceRecord> out;
        size_t at = 0;
        while (at < log.size()) {
            const unsigned char* p = reinterpret_cast<const unsigned char*>(log.data()) + at;
            TraceRecord r;
            r.magic = unsigned(leGet(p, 2));
            r.len = unsigned(leGet(p + 2, 2));
            if (r.len < 24 || at + r.len > log.size()) {
                ADD_FAILURE() << "bad record at " << at;
                break;
            }
            r.raw.assign(p, p + r.len);
            r.thread = unsigned(leGet(p + 4, 4));
            r.hook = unsigned(leGet(p + 16, 4));
            r.count = p[20];
            r.kind = p[21];
            r.textLen = unsigned(leGet(p + 22, 2));
            unsigned before = r.kind < 20 && r.kind < r.count ? r.kind : r.count;
            const unsigned char* q = p + 24;
            for (unsigned i = 0; q < p + r.len; i++) {
                if ((r.kind < 20 && i == before) || (r.kind == 252 && i == 0)) {
                    r.text.assign(reinterpret_cast<const char*>(q),
                                  strnlen(reinterpret_cast<const char*>(q), r.textLen));
                    q += r.textLen;
                    if (r.kind == 252) break;
                    continue;
                }
                r.words.push_back(leGet(q, 8));
                q += 8;
            }
            out.push_back(r);
            at += r.len;
        }
        return out;
    }

    std::string dir;
};

// Opens the stand-in trace device into TraceDevHandle and sets the writing
// mode; restores the closed state at the end.
class TraceDevice {
public:
    explicit TraceDevice(const StandinDir& d, int mode, int openFlags = O_RDWR,
                         off_t bufferLen = 4096) {
        int fd = open(d.path("trace0").c_str(), O_CREAT | O_RDWR, 0644);
        if (fd >= 0) {
            if (ftruncate(fd, bufferLen) != 0) ADD_FAILURE() << "ftruncate";
            close(fd);
        }
        TraceDevHandle = kmodOpen("/dev/trace0", openFlags);
        EXPECT_GE(TraceDevHandle, 0);
        DTrace.mode = mode;
    }
    ~TraceDevice() {
        DTrace.mode = 0;
        if (TraceDevHandle >= 0) kmodClose(TraceDevHandle);
        TraceDevHandle = -1;
    }
};

// Sets one trace class's level for the scope.
class TraceLevel {
public:
    TraceLevel(int cls, int level) : cls_(cls), saved_(TraceFlagsP[cls]) {
        TraceFlagsP[cls] = UInt8(level);
    }
    ~TraceLevel() { TraceFlagsP[cls_] = saved_; }

private:
    int cls_;
    UInt8 saved_;
};
