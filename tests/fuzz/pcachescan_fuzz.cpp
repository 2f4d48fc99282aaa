// fuzz-libs: pcachescan zrt vorq
// The cache recovery scan's readers of work lists and list lines: the input serves as
// the deleted list, the home listing and the directory-removal list of one run (the
// merges and the tree walk over arbitrary lines and loops), and each of its lines goes
// through the field readers, the state letters, the escape undo and the rename ordering.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pcache/pcscan.h"
#include "tests/fuzz/fuzzinput.h"

using namespace pcscan;

namespace {

// A directory of the harness's own: the scan replaces its output lists
// (never writes through an entry at their names), so they may not be
// shared names such as /dev/null.
const std::string& workDir() {
    static std::string dir;
    if (dir.empty()) {
        char tmpl[] = "/tmp/pcachescan-fuzzXXXXXX";
        if (mkdtemp(tmpl)) dir = tmpl;
    }
    return dir;
}

std::string workFile() { return workDir() + "/input"; }
std::string outputFile(const char* name) { return workDir() + "/" + name; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return 0;
    if (workDir().empty()) return 0;
    const std::string file = workFile();
    FILE* f = fopen(file.c_str(), "w");
    if (!f) return 0;
    fwrite(data, 1, size, f);
    fclose(f);
    R = RunState();
    R.deleteList = R.homeList = file;
    R.rmdirList = outputFile("rmdir");
    R.cleanupList = outputFile("cleanup");
    R.deletedCloneList = outputFile("deletedclones");
    R.fsetmode = size & 1 ? 6 : 0;
    R.opsFileP = fopen("/dev/null", "w");
    if (!R.opsFileP) return 0;
    doDeleteOps();
    R.rmdirList = file;
    doRmdirTree();

    std::vector<Rename> renames;
    for (const std::string& line : fuzzinput::split(data, size, '\n')) {
        HomeEntry h;
        parseHomeLine(line, h);
        Fields fl(line);
        long long n;
        std::string word, rest;
        unsigned mode, state;
        while (fl.num(n)) {
        }
        if (fl.word(word, kNameMax)) getPcacheFlags(word.c_str(), mode, state);
        if (fl.sep()) fl.rest(rest, kEscapedPathMax);
        std::unique_ptr<char[]> text = fuzzinput::copy(line.data(), line.size(), true);
        escapeUndo(text.get(), line.size());
        // "P1 NAME1 P2 NAME2": a rename between two directories.
        Fields r(line);
        long long p1, p2;
        std::string a, b;
        if (renames.size() < 64 && r.num(p1) && r.word(a, kNameMax) && r.num(p2) && r.word(b, kNameMax)) {
            Rename x;
            x.ino = renames.size() + 1;
            x.oldParent = static_cast<uint64_t>(p1);
            x.oldName = a;
            x.newParent = static_cast<uint64_t>(p2);
            x.newName = b;
            renames.push_back(x);
        }
    }
    R.renameOpsList = outputFile("renameops");
    orderRenameOps(renames);
    fclose(R.opsFileP);
    R.opsFileP = nullptr;
    return 0;
}
