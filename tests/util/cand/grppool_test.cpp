// ctest-label: cand
// First fit over a group pool's members and the slack array's order.
#include <gtest/gtest.h>

#include <vector>

#include "util/cand/grppool.h"

namespace {

// Builds matching inputs for the placement calls: the group `g` holds the ordered members with
// their limits, while `pools` holds sizes and occupancy. The two are joined only by pool name, so
// names within one group must differ.
struct Group {
    GroupPool g;
    PoolMap pools;
    // Members (name, LIMIT, total KB, occupied KB) in THEN order.
    Group(std::initializer_list<std::tuple<const char*, double, Int64, Int64>> members) {
        int pos = 0;
        for (auto& [name, limit, total, occ] : members) {
            auto* e = new GrpPoolE;
            e->name = name;
            e->limit = limit;
            e->position = pos++;
            g.append(e);
            PBUR& p = pools[name];
            p.totalKB = total;
            p.occupiedKB = occ;
        }
    }
};

// A member takes a record when occupied plus new KB stays at or below LIMIT percent of its total.
// In the second case 95 percent of 1000 is 950: 900 + 30 fits in a, the next would make 960 and
// goes to b, and the third fits in neither.
TEST(GroupPoolFirstFit, PlacesInThenOrderUnderLimits) {
    struct Case {
        double limA, limB;
        Int64 occA, occB;
        std::vector<Int64> kbs;
        std::vector<Int32> want;  // position, or -1 for 28
    } cases[] = {
        {100, 100, 900, 900, {30, 30, 30, 30}, {0, 0, 0, 1}},
        {95, 95, 900, 900, {30, 30, 30}, {0, 1, -1}},
        {0, 100, 0, 900, {50, 50, 1}, {1, 1, -1}},
        {100, 100, 1000, 0, {10}, {1}},
        {50, 100, 0, 0, {600, 400, 100}, {1, 0, 0}},
    };
    for (const Case& c : cases) {
        Group gr{{"a", c.limA, 1000, c.occA}, {"b", c.limB, 1000, c.occB}};
        // Carried from record to record within a case, because the call may move it past full
        // members.
        Int32 first = 0;
        for (size_t i = 0; i < c.kbs.size(); i++) {
            Int32 pos = -1;
            int rc = first_fit_pool_in_group(pos, c.kbs[i], first, gr.g, gr.pools);
            if (c.want[i] < 0) {
                EXPECT_EQ(rc, 28) << "record " << i;
            } else {
                EXPECT_EQ(rc, 0) << "record " << i;
                EXPECT_EQ(pos, c.want[i]) << "record " << i;
            }
        }
    }
}

TEST(GroupPoolFirstFit, FullMembersAtTheFrontAreSkippedLater) {
    Group gr{{"a", 100, 100, 100}, {"b", 100, 100, 0}};
    Int32 first = 0, pos = -1;
    ASSERT_EQ(first_fit_pool_in_group(pos, 10, first, gr.g, gr.pools), 0);
    EXPECT_EQ(pos, 1);
    EXPECT_EQ(first, 1);
    // The call itself charges the 10 KB to the chosen pool, which is how later records see less
    // room.
    EXPECT_EQ(gr.pools["b"].occupiedKB, 10);
}

TEST(GroupPoolSlack, ArrayStaysOrderedFromLargeToSmall) {
    GrpPoolE e[4];
    Int64 slack[4] = {5, 9, 5, 1};
    GrpPoolE* a[5] = {};
    int n = 0;
    for (int i = 0; i < 4; i++) {
        e[i].position = i;
        e[i].slackKB = slack[i];
        resort_slack_insert(&e[i], a, n);
    }
    ASSERT_EQ(n, 4);
    auto order = [&] {
        std::vector<int> v;
        for (int i = 0; i < n; i++) v.push_back(a[i]->position);
        return v;
    };
    // equal slack keeps insertion order
    EXPECT_EQ(order(), (std::vector<int>{1, 0, 2, 3}));
    e[1].slackKB = 3;  // falls behind the two members of 5
    // The second argument is an index into the sorted array, not a member's position: member 1
    // with slack 9 stood at index 0.
    resort_slack_reduced(a, 0, n);
    EXPECT_EQ(order(), (std::vector<int>{0, 2, 1, 3}));
    e[3].slackKB = 5;  // rises past 3, not past an equal 5
    resort_slack_increased(a, 3, n);
    EXPECT_EQ(order(), (std::vector<int>{0, 2, 3, 1}));
}

}  // namespace
