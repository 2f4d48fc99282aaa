// rtprobe group of the daemon shared segment: shseg map [--unmap]. Prints the
// daemon's identity read from the segment and where the trace and assertion
// flag pointers point before and after unmapping.
#include <cstdio>
#include <cstring>

#include "classes/basic/loghooks.h"
#include "tasking/mastslav.h"
#include "tests/tools/rtprobe/probe.h"

namespace {

// Maps the daemon's shared segment, prints the identity fields read from it, and shows whether the
// trace and assertion flag pointers lead into the segment or to the process's private arrays. This
// reader takes an offset from SharedSegmentBase, so it may be used only while the segment is
// mapped; memcpy spares it any alignment demand. With --unmap the pointers and flags are printed a
// second time, so that both states can be compared.
template <typename T>
T field(size_t off) {
    T v;
    memcpy(&v, SharedSegmentBase + off, sizeof v);
    return v;
}

const char* whereIs(const UInt8* p, const UInt8* privateArray) {
    // Tested first, so this answer does not depend on a mapped segment. The range test below
    // leaves out the end address itself.
    if (p == privateArray) return "private";
    if (SharedSegmentBase && reinterpret_cast<const char*>(p) >= SharedSegmentBase &&
        reinterpret_cast<const char*>(p) < SharedSegmentBase + ShSeg::kLayoutEnd)
        return "segment";
    return "elsewhere";
}

void printPointers() {
    printf("TraceFlagsP=%s AssertFlagsP=%s\n", whereIs(TraceFlagsP, PrivateTraceFlagsArray),
           whereIs(AssertFlagsP, PrivateAssertFlagsArray));
}

// The levels that are not 0 and the switches that are not 1, as CLASS:VALUE.
void printFlags() {
    printf("traces=");
    // Empty until the first entry is printed, so it serves both as the comma between entries and
    // as the sign that the list needs the word none.
    const char* sep = "";
    for (int c = 0; c < ShSeg::kTraceLevels; c++)
        if (TraceFlagsP[c]) printf("%s%d:%d", sep, c, TraceFlagsP[c]), sep = ",";
    printf("%s asserts=", *sep ? "" : "none");
    sep = "";
    for (int c = 0; c < ShSeg::kAssertSwitches; c++)
        if (AssertFlagsP[c] != 1) printf("%s%d:%d", sep, c, AssertFlagsP[c]), sep = ",";
    printf("%s\n", *sep ? "" : "none");
}

int runShseg(int argc, char** argv) {
    bool unmap = argc == 3 && strcmp(argv[2], "--unmap") == 0;
    if (argc < 2 || strcmp(argv[1], "map") != 0 || (argc == 3 && !unmap) || argc > 3)
        return rtprobe::usage("shseg");
    int rc = MapSharedSeg();
    // A failed mapping is a result to show, not a command error: the pointers are still printed
    // and the status is 0.
    if (rc != 0) {
        printf("rc=%d\n", rc);
        printPointers();
        return 0;
    }
    printf("rc=0 pid=%d msgq=%d inc=%u base=0x%llx\n", field<Int32>(ShSeg::kPidOff),
           field<Int32>(ShSeg::kMsgQueueOff), field<UInt32>(ShSeg::kIncarnationOff),
           (unsigned long long)(uintptr_t)SharedSegmentBase);
    printf("ipv6=%d\n", field<Int32>(ShSeg::kIpv6Off) ? 1 : 0);
    printPointers();
    printFlags();
    if (unmap) {
        UnMapSharedSeg();
        printPointers();
        printFlags();
    }
    return 0;
}

}  // namespace

RTPROBE_GROUP(shseg, "shseg",
              "shseg map [--unmap]       MapSharedSeg: rc=R pid=P msgq=Q inc=I base=ADDR, ipv6=0|1,\n"
              "                          where TraceFlagsP/AssertFlagsP point (segment|private),\n"
              "                          traces=CLASS:LEVEL,... asserts=CLASS:V,... (levels not 0,\n"
              "                          switches not 1); --unmap then unmaps and prints both again",
              runShseg);
