// The group-pool spreading: after the exact choice, each group pool's list of
// chosen records is distributed over the group's member pools by first fit
// under the members' LIMIT values, then moved by maximum slack, in at most
// three passes; the moves go to the chosen-record writer with the member's
// position as the record's class.
#pragma once

#include "util/cand/pdrfilelist.h"
#include "util/scan/migpolicy.h"
#include "util/scan/poolmodel.h"

// The largest code of all group pools (0 when all went well).
int migrate_for_group_pools(MigPolicyMTDR& visitor, PoolMap& pools, PDRWriterXHelper* out, const char* listPrefix);
// Removes the group pools' lists of chosen records (unless work files are
// kept), once the spreading has read them.
void remove_group_pool_lists(MigPolicyMTDR& visitor);

// First fit of a record of kb KB from member *first on: 0 with the member's
// position in position (the pool's occupancy raised), or 28 when none fits.
int first_fit_pool_in_group(Int32& position, Int64 kb, Int32& first, GroupPool& group, PoolMap& pools);

// The slack array: members ordered by slack from large to small.
void resort_slack_insert(GrpPoolE* e, GrpPoolE** array, int& count);
void resort_slack_reduced(GrpPoolE** array, int pos, int count);
void resort_slack_increased(GrpPoolE** array, int pos, int count);

// Reports an error of the planning step named by what (message 449).
void grppl_error(const char* group, const char* what);
