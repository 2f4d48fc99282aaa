// ctest-label: unit backup
// The candidate lines of the policy engine's own writer (wqdev pdr encode)
// and those of the backup tests' fixture helper (bufixture) for the same
// table rows: both read through readPolicyRecord give the same record, and
// the lines differ in nothing but the weight field, which the helper writes
// as zeros and the backup helper never reads. So the fixtures cannot drift
// from the engine's format.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include <unistd.h>

#include "util/backup/buhelper.h"

using namespace buhelper;

namespace {

struct Row {
    const char* name;
    const char* ino;        // hex
    const char* gen;        // hex
    const char* state;      // hex
    std::string path;       // the path's bytes as the engine gets them
    const char* fixturePath;  // the same path in the fixture's notation
    const char* show;       // mtime, ctime, size, fileset [, migration state]
};

class TempDir {
public:
    TempDir() {
        char templ[] = "/tmp/buengine-XXXXXX";
        dir = mkdtemp(templ);
    }
    ~TempDir() {
        std::string cmd = "rm -rf '" + dir + "'";
        if (system(cmd.c_str()) != 0) {
        }
    }
    std::string file(const char* name) const { return dir + "/" + name; }
    std::string dir;
};

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// The engine's line: wqdev takes its texts from files (@FILE), so that any
// byte reaches it unchanged.
std::string engineLine(const TempDir& t, const Row& r) {
    writeFile(t.file("path"), r.path);
    writeFile(t.file("show"), r.show);
    std::string cmd = std::string(ZELT_BIN_DIR) + "/wqdev pdr encode class=1 weight=0 ino=0x" + r.ino +
                      " gen=0x" + r.gen + " kb=4 rule=0 hash=0 poolid=0 flags=0x" + r.state + " path=@" +
                      t.file("path") + " pool=system show=@" + t.file("show") + " > " + t.file("engine");
    EXPECT_EQ(system(cmd.c_str()), 0) << cmd;
    std::string out = readFile(t.file("engine"));
    size_t rc = out.rfind("rc=0\n");
    EXPECT_NE(rc, std::string::npos) << out;
    return rc == std::string::npos ? out : out.substr(0, rc);
}

// The fixture's line: its table notation writes times with 'T' for the blank.
std::string fixtureLine(const TempDir& t, const Row& r) {
    std::string show = r.show;
    for (size_t at = 0, blanks = 0; at < show.size(); at++)
        if (show[at] == ' ' && ++blanks % 2 == 1 && blanks < 4) show[at] = 'T';
    writeFile(t.file("table"), std::string(r.ino) + " " + r.gen + " " + r.state + " " + r.fixturePath + " " + show +
                                   "\n");
    std::string cmd = "python3 " + std::string(ZELT_SOURCE_DIR) + "/tests/tools/bufixture/bufixture candidates " +
                      t.file("fixture") + " < " + t.file("table");
    EXPECT_EQ(system(cmd.c_str()), 0) << cmd;
    return readFile(t.file("fixture"));
}

struct Read {
    int rc = 0;
    UInt64 ino = 0, gen = 0;
    UInt32 state = 0;
    std::string path, show, fileset, migState;
    bool escaped = false;
};

Read readBack(const std::string& line) {
    FILE* f = fmemopen(const_cast<char*>(line.data()), line.size(), "r");
    Read out;
    if (!f) {
        ADD_FAILURE() << "fmemopen";
        return out;
    }
    PolicyRecord rec;
    out.rc = readPolicyRecord(f, rec, true);
    fclose(f);
    if (out.rc != 0 && out.rc != 2) return out;
    out.ino = rec.ino;
    out.gen = rec.gen;
    out.state = rec.state;
    out.path = rec.path ? rec.path : "";
    out.show = rec.show ? rec.show : "";
    out.fileset = rec.fileset ? rec.fileset : "";
    out.migState = rec.migState ? rec.migState : "";
    out.escaped = rec.escaped;
    return out;
}

// The weight is the second colon field.
std::string withoutWeight(const std::string& line) {
    size_t a = line.find(':'), b = a == std::string::npos ? a : line.find(':', a + 1);
    return b == std::string::npos ? line : line.substr(0, a + 1) + line.substr(b);
}

TEST(EngineLines, TheFixtureWritesWhatTheEngineWrites) {
    const char* times = "2026-01-01 10:00:00.000001 2026-01-01 10:00:00.000002 4096";
    const Row rows[] = {
        {"a plain record with a migration state", "2a", "1", "0", "dir/f", "dir/f", "resdnt"},
        {"blanks and UTF-8 in the path, no migration state", "1f00", "3", "0", "a b/\xc3\xa9t\xc3\xa9",
         "a\\x20b/\xc3\xa9t\xc3\xa9", nullptr},
        {"large numbers and state b", "123456789abc", "7fffffff", "b", "big", "big", "migrat"},
        {"a lone backslash stays as it is", "2b", "2", "c", "a\\b", "a\\\\b", "resdnt"},
        {"a newline makes the path escaped (and unsupported)", "2c", "1", "0", "a\nb", "esc:a\\\\nb", "resdnt"},
        {"an escaped path doubles its backslashes", "2d", "1", "0", "x\\y\nz", "esc:x\\\\\\\\y\\\\nz", nullptr},
    };
    TempDir t;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        std::string show = std::string(times) + " root" + (r.show ? std::string(" ") + r.show : "");
        Row full = r;
        full.show = show.c_str();
        std::string engine = engineLine(t, full);
        std::string fixture = fixtureLine(t, full);
        EXPECT_EQ(withoutWeight(fixture), withoutWeight(engine));
        Read a = readBack(engine), b = readBack(fixture);
        EXPECT_EQ(a.rc, b.rc);
        EXPECT_EQ(a.ino, strtoull(r.ino, nullptr, 16));
        EXPECT_EQ(a.ino, b.ino);
        EXPECT_EQ(a.gen, b.gen);
        EXPECT_EQ(a.state, UInt32(strtoul(r.state, nullptr, 16)));
        EXPECT_EQ(a.state, b.state);
        EXPECT_EQ(a.path, b.path);
        EXPECT_EQ(a.escaped, b.escaped);
        EXPECT_EQ(a.show, b.show);
        EXPECT_EQ(a.fileset, b.fileset);
        EXPECT_EQ(a.migState, b.migState);
    }
}

}  // namespace
