// fuzz-libs: pcachescan zrt vorq
// The cache recovery scan's policy lists as the create, clone, declone and
// data steps read them (parsePathLine, parseShowLine), with the dirty-directory
// index they look parents up in (loadDirtyDirs). Input: the lists newDirs,
// newFiles, newClones, deClones, dirtyFiles, dirtyClones and dirtyDirs in
// this order, separated by NUL bytes, written beside a policy data list of a
// directory of the harness's own; the records go to /dev/null.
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

const char* const kLists[] = {"newDirs", "newFiles", "newClones", "deClones", "dirtyFiles", "dirtyClones", "dirtyDirs"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 16384) return 0;
    const std::string& dir = fuzzinput::privateDir("pcops-fuzz");
    std::vector<std::string> parts = fuzzinput::split(data, size, '\0');
    parts.resize(sizeof kLists / sizeof kLists[0]);
    R = RunState();
    R.policyDataList = dir + "/pdl";
    R.fsPath = dir + "/snap";
    R.snapPath = ".snapshots/snap1";
    for (size_t i = 0; i < parts.size(); ++i) fuzzinput::writeFile(R.policyDataList + "." + kLists[i], parts[i]);
    R.opsFileP = fopen("/dev/null", "w");
    if (!R.opsFileP) return 0;
    resetDirtyDirsIndex();
    doCreateOp();
    doCloneOp();
    doDecloneOp();
    doDataOp();
    uint64_t remote = 0;
    for (uint64_t ino : {uint64_t(0), uint64_t(10), uint64_t(size)}) getParentRemoteInode(ino, remote);
    fclose(R.opsFileP);
    R.opsFileP = nullptr;
    resetDirtyDirsIndex();
    return 0;
}
