// ctest-label: run
// The master's readiness check of a helper between phases: "Y:" and "X:%d"
// pass, anything else (a failed read included) is a broken record reported
// with place 7801 and warning 71; the liveness look-up by serving number;
// and a connection's thread record, which thread dumps may read while the
// connection ends.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "classes/basic/runcodes.h"
#include "util/run/xservice.h"
#include "util/run/xsserv.h"
#include "util/workfile.h"

namespace {

TEST(XServiceServing, ReadinessLines) {
    struct Case {
        const char* sent;  // then the end of input
        int rc;
        bool reported;
    };
    const Case cases[] = {
        {"Y:\n", 0, false},      {"X:5\n", 5, false},  {"X:0\n", 0, false}, {"X:-3\n", -3, false},
        {"Q:\n", 71, true},      {"Y:x\n", 71, true},  {"X:\n", 71, true},  {"X:5x\n", 71, true},
        {"", 71, true},          {"P:\n", 71, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("line: ") + c.sent);
        runcodes_reset_for_test();
        int p[2];
        ASSERT_EQ(0, pipe(p));
        ASSERT_EQ(static_cast<ssize_t>(strlen(c.sent)), write(p[1], c.sent, strlen(c.sent)));
        close(p[1]);
        WorkFile in;
        ASSERT_EQ(0, in.reopen(p[0], "node7:1234", "r", false));
        close(p[0]);
        XService xs;
        ThreadThing tt("serv", 4);
        testing::internal::CaptureStderr();
        EXPECT_EQ(c.rc, xs.isClientRdy(tt, in));
        std::string err = testing::internal::GetCapturedStderr();
        if (c.reported) {
            EXPECT_NE(std::string::npos, err.find("[E] Error parsing work file node7:1234. Service index: 7801\n"))
                << err;
            EXPECT_EQ(71, get_warn_rc());
        } else {
            EXPECT_EQ("", err);
            EXPECT_EQ(0, get_warn_rc());
        }
        in.close();
    }
}

TEST(XServiceServing, AliveIndexOfFindsOnlyLiveEntriesOfThatNumber) {
    XService xs;
    int a = -1, b = -1;
    xs.regAlive(3, a, nullptr, "n1");
    xs.regAlive(5, b, nullptr, "n2");
    EXPECT_EQ(a, xs.aliveIndexOf(3));
    EXPECT_EQ(b, xs.aliveIndexOf(5));
    EXPECT_EQ(-1, xs.aliveIndexOf(4));
    xs.decAlive(3, a);
    EXPECT_EQ(-1, xs.aliveIndexOf(3));
    EXPECT_EQ(b, xs.aliveIndexOf(5));
}

// The master's end dumps every thread record (debug bit 0x04) while serving
// threads may still be ending. A connection's record names its node by the
// connection's own name: the record must leave the registry before that
// text is freed, or the dump reads freed memory (the sanitizer builds see it).
TEST(XServiceServing, ThreadDumpsNeverReadTheNameOfAConnectionThatEnds) {
    char buf[4096];
    FILE* sink = fmemopen(buf, sizeof buf, "w");
    ASSERT_NE(nullptr, sink);
    std::atomic<bool> done{false};
    std::thread dumper([&] {
        while (!done.load()) {
            rewind(sink);
            ThreadThing::printTTs(sink, "~ ");
        }
    });
    for (int i = 0; i < 3000; i++) {
        auto* c = new XsServConn(-1, i);
        c->name = "helper-node-with-a-longer-name.vorq.test:47001";
        c->tt.node = c->name.c_str();
        delete c;
    }
    done = true;
    dumper.join();
    fclose(sink);
}

}  // namespace
