// ctest-label: run
// The combined streams of one connection: the writer's bases write through
// one stream and one record count, the helper's reader takes bunch headers,
// candidate records with their bunch marks and inode-name records from it,
// and a stream that is neither a header nor the end marker is corrupt.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "classes/basic/runcodes.h"
#include "classes/basic/runctx.h"
#include "tests/tasking/streamcapture.h"
#include "util/run/combolist.h"

namespace {

class ComboStreams : public ::testing::Test {
protected:
    void SetUp() override {
        runcodes_reset_for_test();
        ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
    }
    void TearDown() override {
        ::close(sv[0]);
        ::close(sv[1]);
        runcodes_reset_for_test();
    }
    void sendRaw(const std::string& s) { ASSERT_EQ(static_cast<ssize_t>(s.size()), ::write(sv[0], s.data(), s.size())); }
    static PDR record(UInt64 inode, const char* path, bool more) {
        PDR r;
        r.inode = inode;
        r.generation = 1;
        r.path = path;
        r.poolName = "system";
        r.inBunch = more;
        return r;
    }
    int sv[2] = {-1, -1};
};

TEST_F(ComboStreams, OneWriterServesEveryRecordKindThroughOneStream) {
    {
        ComboListWriter w("", sv[0], "helper1:4000", '\n', '\r', true, false);
        EXPECT_EQ(0, w.writeCorr(3));
        EXPECT_EQ(0, w.PDRFileListWriter::write(record(7, "/vorq/fs1/a b", true)));
        EXPECT_EQ(0, w.PDRFileListWriter::write(record(8, "/vorq/fs1/c", false)));
        EXPECT_EQ(0, w.writeEOS());
        EXPECT_EQ(0, w.SimpFileListWriter::write(0x21, 2, "name", "/vorq/fs1/dir"));
        EXPECT_EQ(3u, w.stat_value()) << "candidate and inode-name records share one count";
        EXPECT_STREQ("ComboListWriter", w.className());
        EXPECT_STREQ("helper1:4000", w.instanceName());
    }
    ComboListReaderClient r(sv[1], "master:4000");
    int slot = -1;
    ASSERT_EQ(0, r.readCorr(slot));
    EXPECT_EQ(3, slot);
    PDR a, b;
    ASSERT_EQ(0, r.read(static_cast<GXR&>(a)));
    EXPECT_EQ(7u, a.inode);
    EXPECT_STREQ("/vorq/fs1/a b", a.path.c_str());
    EXPECT_TRUE(a.more_in_bunch()) << "the alternate end of record marks more of the bunch";
    ASSERT_EQ(0, r.read(static_cast<GXR&>(b)));
    EXPECT_EQ(8u, b.inode);
    EXPECT_FALSE(b.more_in_bunch());
    EXPECT_EQ(42, r.readCorr(slot));
    EXPECT_EQ(-1, slot);
    unsigned long long ino = 0, gen = 0;
    fcString name, dir;
    ASSERT_EQ(0, r.readNext(ino, gen, &name, &dir, nullptr));
    EXPECT_EQ(0x21u, ino);
    EXPECT_STREQ("name", name.c_str());
    EXPECT_STREQ("/vorq/fs1/dir", dir.c_str());
}

TEST_F(ComboStreams, BunchHeadersAndTheirEnd) {
    struct Case {
        const char* why;
        const char* bytes;
        int rc;
        int slot;
        bool reported;
    } cases[] = {
        {"a header", "(12)", 0, 12, false},
        {"the end marker with a newline", "!\n", 42, -1, false},
        {"the end marker with a carriage return", "!\r", 42, -1, false},
        {"the end of input", "", 42, -1, false},
        {"a readiness line where a header belongs", "Y:\n", 71, -1, true},
        {"a header without its parenthesis", "(12", 71, -1, true},
        {"the end marker followed by text", "!x", 71, -1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        int p[2];
        ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, p));
        ASSERT_EQ(static_cast<ssize_t>(strlen(c.bytes)), ::write(p[0], c.bytes, strlen(c.bytes)));
        ::close(p[0]);
        RunStreamCapture err(siderr);
        int slot = -5;
        {
            ComboListReaderClient r(p[1], "master:4000");
            EXPECT_EQ(c.rc, r.readCorr(slot));
        }
        ::close(p[1]);
        EXPECT_EQ(c.slot, slot);
        std::string e = err.text();
        EXPECT_EQ(c.reported, e.find("Error parsing work file master:4000. Service index: 14") != std::string::npos)
            << e;
    }
}

TEST_F(ComboStreams, ReaderKindsNameThemselves) {
    ComboListReaderServ s(sv[0], "helper1:4000");
    ComboListReaderClient c(sv[1], "master:4000");
    EXPECT_STREQ("ComboListReaderServ", s.className());
    EXPECT_STREQ("ComboListReaderClient", c.className());
    EXPECT_STREQ("helper1:4000", s.instanceName());
    EXPECT_EQ(0, s.errors());
}

}  // namespace
