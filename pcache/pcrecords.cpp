// The records of the recovery-operations file, one writer per layout, and the commands
// the scan runs: every word that comes from the command line or a work path is quoted
// for the shell by shellQuote, the one quoting rule of the scan; command lines are
// refused, never cut, when they exceed their buffer.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include "classes/basic/catmsg.h"
#include "classes/basic/console.h"
#include "pcache/pcscan.h"

namespace pcscan {

std::string shellQuote(const std::string& word) {
    std::string q = "'";
    for (char c : word) {
        if (c == '\'') q += "'\\''";
        else q += c;
    }
    q += '\'';
    return q;
}

bool fitCommand(const std::string& command, const char* what) {
    if (command.size() < kPathMax) return true;
    consprintf(stderr, CATMSG(61, 16), what, static_cast<int>(kPathMax));
    return false;
}

int my_system(const std::string& command, bool execCommand) {
    // With exec the shell becomes the command, so a signal that ends it shows as such.
    int status = system(execCommand ? ("exec " + command).c_str() : command.c_str());
    int rc = 0;
    if (status != 0) rc = (status & 0xff00) ? (status >> 8) & 0xff : status;
    if (rc != 0) consprintf(stderr, CATMSG(61, 4), command.c_str(), rc);
    return rc;
}

int queueFile(const std::string& file) {
    char nums[64];
    snprintf(nums, sizeof nums, " -s %u -i %u -F ", static_cast<unsigned>(R.recoverySeq),
             static_cast<unsigned>(R.snapId));
    std::string cmd = R.binDir + "/wqpcache " + shellQuote(R.fsName) + " queue -j " + shellQuote(R.filesetName) +
                      " -t recovery" + nums + shellQuote(file);
    if (!fitCommand(cmd, "queueing command")) return ENAMETOOLONG;
    return my_system(cmd, true);
}

int runResync() {
    std::string cmd = R.binDir + "/qzrxmctl " + shellQuote(R.fsName) + " resync -j " + shellQuote(R.filesetName) +
                      " -S " + shellQuote(R.snapName) + " -I " + std::to_string(R.snapId);
    if (!fitCommand(cmd, "resynchronisation command")) return ENAMETOOLONG;
    return my_system(cmd, true);
}

std::string formatSeconds(const HiResTime& t) {
    char buf[32];
    snprintf(buf, sizeof buf, "%u.%09u", t.seconds, t.nanoseconds);
    return buf;
}

// ---------------------------------------------------------------- record writers
void writeOp(int code, long long ino, long long parent, const char* name) {
    fprintf(R.opsFileP, "%d %lld %lld %s\n", code, ino, parent, name);
}

void writeOpByDir(int code, long long dirLocal, const char* name) {
    fprintf(R.opsFileP, "%d %d %lld %s\n", code, -1, dirLocal, name);
}

void writeLocalRemove(long long ino) { fprintf(R.opsFileP, "%d %lld %d\n", 8, ino, 0); }

void writeRename(long long ino, long long oldParent, const char* oldNameEnc, long long newParent,
                 const char* newName) {
    fprintf(R.opsFileP, "%d %lld %lld %s %lld %s\n", 10, ino, oldParent, oldNameEnc, newParent, newName);
}

void writeInodeOp(int code, long long ino) { fprintf(R.opsFileP, "%d %lld\n", code, ino); }

void writeDataRange(long long ino, long long valueA, unsigned state) {
    fprintf(R.opsFileP, "%d %lld %d %d %lld %u\n", 24, ino, 0, 0, valueA, state);
}

void writeCloneDataRange(long long ino, long long parent, long long valueA, unsigned state) {
    fprintf(R.opsFileP, "%d %lld %lld %d %lld %u\n", 24, ino, parent, 0, valueA, state);
}

void writeClone32(long long a, long long b, long long c, long long d, int sub, int x, int y, int z) {
    fprintf(R.opsFileP, "%d %lld %lld %lld %lld %d %d %d %d\n", 32, a, b, c, d, sub, x, y, z);
}

void writeCloneCreate(long long source, long long ino, long long parent, const char* name) {
    fprintf(R.opsFileP, "%d %lld %lld %lld %lld %d %d %d %d %s\n", 32, source, -1LL, ino, parent, 2, 1, 0, 0, name);
}

void writeMarker() { writeClone32(-1, -1, -1, -1, 14, 0, 0, 0); }

}  // namespace pcscan
