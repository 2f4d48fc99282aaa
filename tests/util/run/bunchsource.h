// Test and benchmark pieces of bunch serving: a source of candidate records
// in bunches (a GXRGenerator over positions, so a bunch checkout can take
// bunches back and read them again from their start), a helper's request
// channel and a helper's execution phase.
#pragma once

#include <string>
#include <vector>

#include "util/cand/pdrstream.h"
#include "util/run/combolist.h"
#include "util/run/exec/pdrexecute.h"
#include "util/run/pdrrqs.h"
#include "util/scan/inode2dir.h"

// Candidate records in bunches of the given sizes; record k is the file
// "/vorq/fs1/f<k>" with inode k + 1.
class ListSource : public GXRGenerator {
public:
    explicit ListSource(const std::vector<int>& sizes) : CondyThing(true) {
        for (int s : sizes)
            for (int i = 0; i < s; i++) more.push_back(i + 1 < s);
    }
    int read(GXR& record) override {
        if (pos == failAt) return 5;
        if (pos >= static_cast<long>(more.size())) return 42;
        PDR& r = static_cast<PDR&>(record);
        r.inode = static_cast<UInt64>(pos + 1);
        r.generation = 1;
        r.path = (pathOf(pos) + std::string(static_cast<size_t>(padding), 'x')).c_str();
        r.poolName = "system";
        r.inBunch = more[pos];
        pos++;
        return 0;
    }
    int getPos(long& p) override {
        p = pos;
        return 0;
    }
    int setPos(long p) override {
        pos = p;
        return 0;
    }
    static std::string pathOf(long k) { return "/vorq/fs1/f" + std::to_string(k); }
    long records() const { return static_cast<long>(more.size()); }

    std::vector<bool> more;
    long pos = 0;
    long failAt = -1;
    int padding = 0;  // bytes added to each path
};

// The helper's request channel over its command writer.
class LockedRequestReport : public pdrRequestReport, public MutexThing {
public:
    explicit LockedRequestReport(WorkFile& out) : MutexThing("MU"), out(out) {}
    int request(int kind, int ok, int errors, int skipped, int slot) override {
        static CodePlace cp("lockedRequest");
        MutexThing::lock(cp, nullptr);
        int rc = pdrSendRequest(out, kind, ok, errors, skipped, slot);
        MutexThing::unlock(cp, nullptr);
        return rc;
    }
    WorkFile& out;
};

// A helper's execution phase over its end of a connection: threads
// execution threads pull bunches through a request channel; onGroup sees
// the thread group before they start.
template <class OnGroup>
void runHelperExecution(int fd, const char* name, int index, int threads, OnGroup onGroup) {
    ThreadThing self("client", index);
    ComboListReaderClient reader(fd, name);
    ComboListWriter writer("", fd, name, '\n', '\r', true, false);
    LockedRequestReport report(writer);
    GXRGenShared shared(&reader, &reader);
    Inode2DirPathname paths;
    pdrExecuteMulti group;
    onGroup(group);
    group.pdrExecute(self, nullptr, "", "", shared, paths, false, threads, &report, true);
}
