// wqcmd: the multi-call client of the administration commands. The name it runs
// under picks the row of its table; the whole argument vector goes to the daemon.
// Beside that: the local node-status query, the retries of expelling nodes while
// no cluster manager answers, and the audit record of changing commands.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "cfgmgr/cmdobj.h"
#include "cfgmgr/fsetjunction.h"
#include "cfgmgr/qzCliAudit.h"
#include "classes/basic/catalog.h"
#include "classes/basic/catmsg.h"
#include "classes/basic/hires.h"
#include "classes/basic/loghooks.h"
#include "tasking/mastslav.h"

namespace {

// Turns the name the process was started under into a command number and sends the arguments on
// through a CommandObj. main finds the row first, answers nqStatus by itself, and otherwise maps
// the shared segment, reads the audit setting from it, calls main_loop or the expel loop, and
// hands the result to doAudit. The order matters, because segField reads straight from the mapped
// segment. The row with a null name ends the table, and both loops in main stop on it, so new rows
// go above it.
const CmdMap cmdMap[] = {
    {"wqaddpdisk", "", 68, 1, 0, 1},          {"wqadddisk", "", 6, 0, 0, 1},
    {"wqauth", "", 45, 0, 0, 0},              {"wqchcarrier", "", 77, 1, 0, 1},
    {"wqchdisk", "qzchdisk", 9, 0, 0, 1},     {"wqchpdisk", "", 78, 1, 0, 1},
    {"wqchrecgroup", "", 70, 1, 0, 1},        {"wqchfs", "qzchfs", 5, 0, 0, 1},
    {"wqchmgr", "qzchmgr", 31, 0, 0, 1},      {"wqchpool", "", 27, 1, 0, 1},
    {"wqcrfileset", "", 52, 0, 1, 1},         {"wqcrrecgroup", "", 2, 1, 0, 1},
    {"wqcrfs", "", 1, 0, 0, 1},               {"wqcrvdisk", "", 60, 1, 0, 1},
    {"wqctl", "", 26, 1, 0, 0},               {"wqdbfs", "", 15, 0, 0, 0},
    {"wqdbvdisk", "", 66, 1, 0, 0},           {"wqdefquotaoff", "qzdefquotaoff", 38, 1, 0, 1},
    {"wqdefquotaon", "qzdefquotaon", 37, 1, 0, 1}, {"wqdefragfs", "qzdefragfs", 29, 0, 0, 0},
    {"wqdeldisk", "", 7, 0, 0, 1},            {"wqdelfileset", "", 53, 0, 1, 1},
    {"wqdelpdisk", "", 71, 1, 0, 1},          {"wqdelrecgroup", "", 12, 1, 0, 1},
    {"wqdelfs", "", 3, 0, 0, 1},              {"wqdelvdisk", "", 61, 1, 0, 1},
    {"wqdiag", "qzdiag", 76, 1, 0, 0},        {"wqdsh", "", 32, 1, 0, 0},
    {"wqfileid", "", 43, 0, 0, 0},            {"wqfsck", "qzfsck", 11, 0, 0, 0},
    {"wqfsctl", "qzfsctl", 44, 0, 0, 1},      {"wqinjectfs", "", 28, 0, 0, 1},
    {"wqlspdisk", "", 75, 1, 0, 0},           {"wqlsrecgroup", "", 69, 1, 0, 0},
    {"wqlsrecoverygroupevents", "", 79, 1, 0, 0}, {"wqlsvdisk", "", 74, 1, 0, 0},
    {"wqnsddiscover", "", 49, 0, 0, 0},       {"wqnsdrediscover", "", 64, 1, 0, 0},
    {"wqperf", "", 58, 0, 0, 0},              {"wqquotaoff", "qzquotaoff", 19, 1, 0, 1},
    {"wqquotaon", "qzquotaon", 18, 1, 0, 1},  {"wqremount", "qzremount", 62, 1, 0, 0},
    {"wqressnapshot", "qzrestorefs", 35, 0, 0, 0}, {"wqrestripefs", "qzrestripefs", 13, 0, 0, 1},
    {"wqrpldisk", "", 8, 0, 0, 1},            {"wqunmount", "", 59, 0, 0, 0},
    {"wqexpelnode", "qzexpelnode", 67, 1, 0, 1}, {"wqrecgroupserver", "", 73, 1, 0, 0},
    {"wqcheckquota", "qzcheckquota", 23, 1, 0, 0}, {"wqdefedquota", "qzdefedquota", 39, 1, 0, 1},
    {"wqrepquota", "qzrepquota", 21, 1, 0, 0}, {"wqchstoragepool", "", 82, 0, 0, 1},
    {"wqchqos", "qzchqos", 84, 0, 0, 1},      {"wqlsqos", "qzlsqos", 83, 0, 0, 0},
    {"wqloadkeymgr", "", 85, 1, 0, 0},        {"wqydrlslsec", "", 86, 1, 0, 0},
    {nullptr, nullptr, 0, 0, 0, 0},
};


// Copies with memcpy because an offset into the segment need not suit the alignment of T. The
// segment must be mapped before the call, and T must be a plain type that may be copied byte by
// byte. No lock is taken here, so two calls may see values from different moments.
template <typename T>
T segField(size_t off) {
    T v;
    memcpy(&v, SharedSegmentBase + off, sizeof v);
    return v;
}

// The node-status query, from the segment alone.
int getNQStatus(const char* prog, bool machine) {
    cmdPrintf("wqctl nqStatus %s\n", machine ? "-Y" : "");
    const char* cluster = "local";
    const char* node = "Down";
    const char* quorum = "NotJoined";
    int rc;
    std::string detail;
    // Without a segment there is nothing to read, so the node stays Down and the result is 50.
    // This path also skips the unmapping further down.
    if (CommandObj::init_seg_e() != 0) {
        rc = 50;
        detail = " (unable to map shared segment)";
        cmdPrintf("nqStatus: unable to map shared segment, %s:%s:%s:%d\n", cluster, node, quorum, rc);
    } else {
        Int32 pid = segField<Int32>(ShSeg::kPidOff);
        UInt32 interval = segField<UInt32>(0x41A24);
        // A negative pid is reported as arbitrating: result 3, with node and quorum left at their
        // starting values Down and NotJoined.
        if (pid < 0) {
            rc = 3;
            detail = " (arbitrating)";
            cmdPrintf("nqStatus: pid %d, checkInt %d, %s:%s:%s:%d\n", pid, int(interval), cluster, node,
                      quorum, rc);
        } else {
            HiResTime last(segField<UInt32>(0x41A18), segField<UInt32>(0x41A1C));
            struct timeval tv;
            gettimeofday(&tv, nullptr);
            // The cast comes before the multiplication so that the product is formed in 64 bits;
            // seconds since 1970 times 1000000000 would not fit in 32.
            long long nowNs = (long long)tv.tv_sec * 1000000000LL + (long long)tv.tv_usec * 1000;
            long long lastNs = (long long)last.seconds * 1000000000LL + last.nanoseconds;
            // The distance is taken without sign, so a clock that was set back does not yield a
            // negative age that would pass as fresh.
            long long diff = nowNs > lastNs ? nowNs - lastNs : lastNs - nowNs;
            // The node counts as up while the last update is less than 16 intervals away. With an
            // interval of 10 the limit is 160 seconds: 159 is Up, exactly 160 is Unresponsive. An
            // interval of 0 can never give Up.
            bool up = diff < 16LL * interval * 1000000000LL;
            node = up ? "Up" : "Unresponsive";
            quorum = segField<Int32>(0x41A20) == 3 ? "Active" : "NotJoined";
            // An unresponsive node still returns 0; the difference shows in the node state, not in
            // the result.
            rc = 0;
            if (!up) {
                char buf[64];
                // This has to run before the trace below, which prints the same buf.
                detail = std::string(" (last health update: ") +
                         sPrintHiResTime(buf, last, "(zero-time)", "(never)") + ")";
                cmdPrintf("nqStatus: pid %d, checkInt %d, %s:%s:%s:%d lastCheck %s\n", pid,
                          int(interval), cluster, node, quorum, rc, buf);
            } else {
                cmdPrintf("nqStatus: pid %d, checkInt %d, %s:%s:%s:%d\n", pid, int(interval), cluster,
                          node, quorum, rc);
            }
        }
        CommandObj::unMapSharedSeg(0);
    }
    if (machine) {
        // The machine form is a header and one record with matching fields, for example
        // wqctl::local:Up:Active:0: for a healthy member. The detail text appears in the readable
        // form alone.
        printf("cmdName:HEADER:cluster:nodeStatus:quorumState:rc:\n");
        printf("%s::%s:%s:%s:%d:\n", prog, cluster, node, quorum, rc);
    } else {
        printf("cluster: %s\n", cluster);
        printf("node status: %s%s\n", node, detail.c_str());
        printf("quorum state: %s\n", quorum);
    }
    return rc;
}

}  // namespace

int main(int argc, char** argv) {
    logInit(argv[0]);
    // Command tracing is set up only when the environment names a place for it.
    if (const char* dir = getenv("VORQ_CMD_TRACING_LOC")) cmdPrintfInit(argv[0], dir);
    const char* prog = shortProgramName(argv[0]);
    if (strcmp(prog, "wqcmd") == 0) {
        for (const CmdMap* r = cmdMap; r->name; r++) printf("%s\n", r->name);
        return 0;
    }
    const CmdMap* row = nullptr;
    // The first row that fits wins, by name or by alias. The test of alias[0] keeps rows without
    // an alias from being compared by it. Started as qzchfs, the program finds the wqchfs row and
    // sends command 5.
    for (const CmdMap* r = cmdMap; r->name && !row; r++)
        if (strcmp(prog, r->name) == 0 || (r->alias[0] && strcmp(prog, r->alias) == 0)) row = r;
    if (!row) {
        fprintf(stderr, CATMSG(9, 42), prog);
        return 1;
    }
    InitPelvoNLS();
    // Kept to the end of the process, as every client keeps its command object.
    static CommandObj* cmd = new CommandObj();
    // Handled ahead of init_seg, so that an unmapped segment becomes a reported state through
    // init_seg_e. Both words are compared without regard to case, and -Y counts only directly
    // after nqStatus.
    if (row->type == 26 && argc > 1 && strcasecmp(argv[1], "nqStatus") == 0) {
        int rc = getNQStatus(prog, argc > 2 && strcasecmp(argv[2], "-Y") == 0);
        cmdPrintf("wqctl nqStatus rc %d\n", rc);
        return rc;
    }
    // Command 59 is sent below with a fixed count of 4 and with argv[1], so exactly three
    // arguments must be present.
    if (row->type == 59 && argc != 4) return 22;
    CommandObj::init_seg();
    cfgCmdAudit = segField<Int32>(0x41A28);

    const char* const* params = argv;
    int rc;
    switch (row->type) {
    case 31:
        // With -R the command becomes 65 and argv[2] takes the place of the null second argument.
        // The vector itself is passed unchanged, -R included.
        if (argc >= 3 && strcmp(argv[1], "-R") == 0)
            rc = cmd->main_loop(65, argv[2], argc, params, nullptr, nullptr, 0, -1);
        else
            rc = cmd->main_loop(31, nullptr, argc, params, nullptr, nullptr, 0, -1);
        break;
    case 45:
        rc = cmd->main_loop(45, nullptr, argc, params, nullptr, nullptr, 0, -1);
        break;
    case 59:
        rc = cmd->main_loop(59, argv[1], 4, params, nullptr, nullptr, 0, -1);
        // These three results are folded into 2, so the audit record and the exit status both
        // carry 2.
        if (rc == 5 || rc == 48 || rc == 218) rc = 2;
        break;
    case 67:
        rc = cmdExpelLoop(cmd, row->name, CommandType(row->type), argc, argv);
        break;
    default:
        // The condition groups as (noFileSystem or argc below 2), so argv[1] is passed as the file
        // system just for rows that take one and when an argument exists.
        rc = cmd->main_loop(CommandType(row->type), row->noFileSystem || argc < 2 ? nullptr : argv[1],
                            argc, params, nullptr, nullptr, 0, -1);
        break;
    }
    // Comes after the switch so that the record gets the final result. The early returns above,
    // such as the nqStatus query, do not pass here.
    doAudit(row, argc, argv, rc);
    delete cmd;
    cmd = nullptr;
    return rc;
}
