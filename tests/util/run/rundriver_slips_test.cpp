// ctest-label: run
// The run registers the slip types a work service carries, each under the
// name the receiving side looks up, and each makes a fresh slip.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "util/run/driver/rundriver.h"
#include "util/run/vqbslip.h"

namespace {

TEST(RunSlipTypes, EachTypeIsRegisteredAndMakesASlip) {
    VQBSFactoryRegistrar reg;
    registerRunSlipTypes(reg);
    std::vector<std::string> order{"VqbsTester", "split_bw", "BISnProto", "PMSJob"};
    EXPECT_EQ(reg.names(), order) << "registered in the run's order";
    for (const char* name : {"VqbsTester", "split_bw", "BISnProto", "PMSJob"}) {
        SCOPED_TRACE(name);
        ASSERT_NE(reg.lookup(name), nullptr);
        std::unique_ptr<VQBSlip> slip(reg.make(name));
        EXPECT_NE(slip, nullptr);
        EXPECT_EQ(std::string(slip->bs_name.c_str()), name);
    }
    // A bucket slip made from a line starts unrun and is posted again when
    // its helper is lost.
    std::unique_ptr<VQBSlip> bucket(reg.make("BISnProto"));
    EXPECT_EQ(bucket->bs_rc, -1);
    EXPECT_EQ(bucket->bs_repost, 1);
    EXPECT_EQ(reg.lookup("Bucket"), nullptr) << "no other type is registered";
    registerRunSlipTypes(reg);
    EXPECT_NE(reg.lookup("PMSJob"), nullptr) << "a second registration replaces the first";
    EXPECT_EQ(reg.names(), order) << "and keeps the order";
}

}  // namespace
