// ctest-label: sql
// The file-heat registration without a runner factory, which start-up does
// not use: a prototype of its own, registered once, that then wins the name
// and fabricates working nodes; the settings keep their values when the
// configuration commands are absent.
#include <gtest/gtest.h>
#include <unistd.h>

#include "pc/sql/sqlxfheat.h"
#include "pc/sql/sqlxfun.h"
#include "tests/pc/sql/xfhost.h"

namespace {

class SecondHeatRegistration : public XfQuery {};

TEST_F(SecondHeatRegistration, RegistersItsOwnPrototypeOnce) {
    const int count = sqlXfunFunction::f_funtab.count();
    sqlFunction* first = sqlxFileHeat_use(nullptr);
    const int loss = fileHeatLossPercent, period = fileHeatPeriod;
    sqlFunction* second = sqlxFileHeat_use();
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    EXPECT_STREQ(second->name(), "computeFileHeat");
    EXPECT_EQ(sqlXfunFunction::f_funtab.count(), count + 1);
    EXPECT_EQ(sqlXfunFunction::find("COMPUTEFILEHEAT"), second) << "the newest registration wins";
    EXPECT_EQ(sqlxFileHeat_use(), second);
    EXPECT_EQ(sqlXfunFunction::f_funtab.count(), count + 1) << "registered once";
    if (access("/usr/qrv/zelt/bin/wqctl", X_OK) != 0 &&
        access("/usr/qrv/zelt/bin/qzlsconfig", X_OK) != 0) {
        EXPECT_EQ(fileHeatLossPercent, loss);
        EXPECT_EQ(fileHeatPeriod, period);
    }
    // Nodes it fabricates work like the others.
    xam.attrs = {{"vorq.FileHeat", std::string("\x00\x00\x03\xE8\x00\x00\x00\x01", 8)}};
    EXPECT_EQ(eval("computeFileHeat(0, XATTR('vorq.FileHeat'), 1)"), "+1.00000000000000E+003");
}

}  // namespace
