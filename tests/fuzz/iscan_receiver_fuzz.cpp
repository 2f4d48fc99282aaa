// fuzz-libs: wqengine wqrun vorq zrt
// What a helper sends back in the inode-scan phase of a run with helpers:
// its candidate records, read by the master's receiver (IscanMulti::pdr_rcvr)
// through the candidate reader over the connection, with the more-in-bunch
// mark as the alternate end of record, counted against the rules of a small
// policy and written to a candidate writer that keeps nothing. The policy
// is compiled once over a stand-in file system in a temporary directory.
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "classes/basic/runcodes.h"
#include "classes/basic/runctx.h"
#include "platform/libvorq/include/vorq_standin.h"
#include "tasking/lockthing.h"
#include "util/cand/pdr.h"
#include "util/cand/pdrfilelist.h"
#include "util/run/runsettings.h"
#include "util/scan/iscanmulti.h"
#include "util/scan/migpolicy.h"
#include "util/scan/poolmodel.h"

namespace {

class Discard : public PDRWriterAB {
public:
    Discard() : PDRWriterAB("") {}
    int write(PDRal&) override { return 0; }
    int close() override { return 0; }
};

MigPolicyMTDR* policy() {
    static MigPolicyMTDR* v = [] {
        FILE* devnull = fopen("/dev/null", "w");
        siderr = devnull;
        sidout = devnull;
        sidbug = devnull;
        const char* base = getenv("TMPDIR");
        std::string dir = std::string(base && *base ? base : "/tmp") + "/fuzz_iscan_receiver.XXXXXX";
        if (!mkdtemp(dir.data())) abort();
        std::string fs = dir + "/fs";
        mkdir((dir + "/sd").c_str(), 0700);
        mkdir(fs.c_str(), 0700);
        FILE* c = fopen((dir + "/sd/vorq.conf").c_str(), "w");
        if (!c) abort();
        fprintf(c, "fs fs1\n  mount %s\n  pool system id 0 block-size 256K size 10G used 1G\n", fs.c_str());
        fclose(c);
        setenv("VORQ_STANDIN_DIR", (dir + "/sd").c_str(), 1);
        vorq_standin_reload();
        static PoolMap pools;
        if (populatePoolMap(pools, fs.c_str()) != 0) abort();
        build_escape_specs(nullptr, nullptr, nullptr);
        policyHashZero = true;
        static std::string text =
            "RULE 'x' EXCLUDE WHERE NAME = 'a'\nRULE 'l' LIST 'all'\nRULE 'm' MIGRATE TO POOL 'system'\n";
        auto* p = new MigPolicyMTDR(fs.c_str(), text.c_str(), "p", 1000000, pools, 0, nullptr, false, false, false);
        if (p->errors()) abort();
        return p;
    }();
    return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 16384) return 0;
    MigPolicyMTDR* v = policy();
    int fd = memfd_create("records", MFD_CLOEXEC);
    if (fd < 0) return 0;
    size_t done = 0;
    while (done < size) {
        ssize_t n = write(fd, data + done, size - done);
        if (n <= 0) break;
        done += size_t(n);
    }
    std::string path = "/proc/self/fd/" + std::to_string(fd);
    {
        PDRFileListReader reader(path.c_str(), escbadsubList, false, false);
        reader.setEOR(escbadsubList[1], '\r');
        Discard out;
        IscanMulti im(&reader, &out, nullptr, v, nullptr, 0);
        im.pdr_rcvr();
        if (im.done > im.received) __builtin_trap();
    }
    close(fd);
    for (int k = 0; k < v->nRules; k++) v->stats[k] = RuleStats();
    v->noRule = 0;
    runcodes_reset_for_test();
    return 0;
}
