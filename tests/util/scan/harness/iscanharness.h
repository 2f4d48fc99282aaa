// Test harness of the inode-scan bunch server: the helper reads the served
// bunches from its connection as a name list, runs the sorted-list inode
// scan with its write-all visitor and sends the candidate records and the
// end of stream back; the master serves each connection with IscanMulti in
// a thread of its own. Test-only: linked into wqdev.
#pragma once

#include <vector>

#include "tests/util/scan/harness/dscanharness.h"

class Inode2NameDBReader;
class MigPolicyMTDR;
class PDRWriter;

struct IscanServed {
    unsigned long long sent = 0, done = 0, received = 0;
    int rc = 0;
};

// A forked helper's scan over the bunches of fd; killAfter >= 0: SIGKILL
// itself once it has written that many candidate records.
int harness_iscan_helper(int fd, MigPolicyMTDR* visitor, long killAfter);
// Serves list to every helper at once; one result per helper.
std::vector<IscanServed> harness_iscan_serve(std::vector<HarnessHelper>& helpers, Inode2NameDBReader& list,
                                             PDRWriter& out, MigPolicyMTDR* visitor);
