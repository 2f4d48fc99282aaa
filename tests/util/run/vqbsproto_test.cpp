// ctest-label: run
// Slip lines: every line written and read back through a work file, the
// reader's error place for each broken line, the status after the end line
// and after an error, and the statistics record.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "classes/basic/runcodes.h"
#include "classes/basic/runctx.h"
#include "tasking/lockthing.h"
#include "tests/tasking/streamcapture.h"
#include "util/run/vqbslip.h"
#include "util/run/vqbsproto.h"

namespace {

// The directory is made on the first call and kept in a static, so all tests of one process share
// it and each needs a leaf name of its own. When mkdtemp fails, the files go directly into /tmp.
std::string tempPath(const char* leaf) {
    static std::string dir;
    if (dir.empty()) {
        // The template has to be a writable array, because mkdtemp replaces the X's in place.
        char tmpl[] = "/tmp/vqbsprotoXXXXXX";
        const char* d = mkdtemp(tmpl);
        dir = d ? d : "/tmp";
    }
    return dir + "/" + leaf;
}

std::string slurp(const std::string& path) {
    FILE* f = fopen(path.c_str(), "r");
    if (!f) return "<none>";
    std::string s;
    int c;
    while ((c = getc(f)) != EOF) s += static_cast<char>(c);
    fclose(f);
    return s;
}

void spit(const std::string& path, const std::string& text) {
    FILE* f = fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
}

// A receiver that reads what follows each line's head as the real sides do
// and records what it got.
class Recorder : public VQBSProtoReader {
public:
    // The bucket and the name arrive already parsed; the counted parameter string and the line end
    // are still unread and must be taken in that order. For "b:1:10!VqbsTester:7!parm: a" this
    // method reads "7!parm: a" and the newline. 6831 and 6893 are the places reported when one of
    // the two reads fails. A failure returns before the push, so got holds complete lines only.
    int recv_buck(ThreadThing&, unsigned long bucket, fcString& type) override {
        fcString parms;
        int count = 0;
        if (int rc = fread_str(count, parms, '\0', 6831)) return rc;
        if (int rc = readEOR(6893, -2)) return rc;
        got.push_back("b " + std::to_string(bucket) + " [" + type.c_str() + "] [" + parms.c_str() + "]");
        return 0;
    }
    // The result is read by its count and not up to a newline, so it may contain newlines itself;
    // only the readEOR after it looks for the end of the record.
    int recv_rqrpt(ThreadThing&, unsigned long bucket, int rc) override {
        fcString result;
        int count = 0;
        if (int e = fread_str(count, result, '\0', 6832)) return e;
        if (int e = readEOR(6892, -2)) return e;
        got.push_back("q " + std::to_string(bucket) + " " + std::to_string(rc) + " [" + result.c_str() + "]");
        return 0;
    }
    // Nothing is read here: the line end after "f:" is checked before this call, which is why
    // "f:x" fails with 6822, a place this class never passes.
    int recv_fini(ThreadThing&) override {
        got.push_back("f");
        return finiResult;
    }
    // Both numbers and the colon after the second belong to the head, so only the line end is
    // left: "s:1:2:x" gets this far and fails at 6829.
    int recv_stat(ThreadThing&, unsigned long bucks, unsigned long errors) override {
        if (int e = readEOR(6829, -2)) return e;
        got.push_back("s " + std::to_string(bucks) + " " + std::to_string(errors));
        return 0;
    }
    std::vector<std::string> got;
    int finiResult = 0;
};

void openReader(Recorder& r, const std::string& path) {
    // The ASSERT leaves only this helper when the open fails; the calling test carries on.
    ASSERT_EQ(r.reopen(path.c_str(), "r", false, false), 0);
    r.setEOR('\n', '\n');
}

TEST(VQBSProto, WriterLinesAreTheWireForm) {
    std::string path = tempPath("lines");
    VQBSProtoWriter w;
    ASSERT_EQ(w.reopen(path.c_str(), "w", false, false), 0);
    w.setEOR('\n', '\n');
    VQBSlip slip;
    slip.bs_bucket = 1;
    slip.set_name("VqbsTester");
    slip.bs_request = "parm: a";
    slip.bs_rc = 1;
    slip.bs_result = "2014-03-03@10:15:37";
    // Name, request and result stay unset here, to show that empty strings are still written with
    // their count, as "0!".
    VQBSlip empty;
    empty.bs_bucket = 7;
    EXPECT_EQ(w.write_start(), 0);
    EXPECT_EQ(w.write_buck(slip), 0);
    EXPECT_EQ(w.write_buck(empty), 0);
    EXPECT_EQ(w.write_rqrpt(&slip), 0);
    // A null slip still produces a full line, with bucket 0, code -1 and an empty result:
    // "q:0:-1:0!".
    EXPECT_EQ(w.write_rqrpt(nullptr), 0);
    EXPECT_EQ(w.write_stat(3, 1), 0);
    EXPECT_EQ(w.write_fini(), 0);
    // Two slips, two reports, one statistics line and one end line make the six.
    EXPECT_EQ(w.recordsWritten, 6u);  // "U:" goes without the record machinery
    w.close();
    EXPECT_EQ(slurp(path),
              "U:\n"
              "b:1:10!VqbsTester:7!parm: a\n"
              "b:7:0!:0!\n"
              "q:1:1:19!2014-03-03@10:15:37\n"
              "q:0:-1:0!\n"
              "s:3:1:\n"
              "f:\n");
    // A closed stream: the end line answers 32 and nothing is written.
    EXPECT_EQ(w.write_fini(), 32);
}

TEST(VQBSProto, ReaderDispatchesEveryLineAndEndsOnTheEndLine) {
    std::string path = tempPath("read");
    // The fifth line holds the largest 64-bit bucket and the smallest 32-bit code. Its count of 2
    // covers "a" and the first newline, so the second newline is the one that ends the record. The
    // line after "f:" is there to prove that reading stops.
    spit(path,
         "b:1:10!VqbsTester:7!parm: a\n"
         "b:7:0!:0!\n"
         "q:1:1:19!2014-03-03@10:15:37\n"
         "q:0:-1:0!\n"
         "q:18446744073709551615:-2147483648:2!a\n\n"
         "s:3:1:\n"
         "f:\n"
         "b:9:1!x:0!\n");
    Recorder r;
    openReader(r, path);
    // A normal end shows in two ways: the loop answers 0 while the status becomes 42.
    EXPECT_EQ(r.read_loop(), 0);
    EXPECT_EQ(static_cast<int>(r.pr_status), 42);
    std::vector<std::string> want = {
        "b 1 [VqbsTester] [parm: a]",
        "b 7 [] []",
        "q 1 1 [2014-03-03@10:15:37]",
        "q 0 -1 []",
        "q 18446744073709551615 -2147483648 [a\n]",
        "s 3 1",
        "f",
    };
    EXPECT_EQ(r.got, want);  // nothing read after the end line
    // A handler's result after "f:" becomes the status when it is not 0.
    spit(path, "f:\n");
    Recorder r2;
    r2.finiResult = 5;
    openReader(r2, path);
    EXPECT_EQ(r2.read_loop(), 5);
    EXPECT_EQ(static_cast<int>(r2.pr_status), 5);
}

TEST(VQBSProto, BrokenLinesGiveTheirErrorPlaceAndEndThePhase) {
    // Several inputs sit just past a limit: 18446744073709551616 is one more than an unsigned
    // 64-bit bucket holds, and 2147483648 and -2147483649 lie one outside a 32-bit code. In
    // "b:1:9!abc:0!" the count asks for 9 characters where only 7 remain, newline included.
    struct Case {
        const char* input;
        int place;
    } cases[] = {
        {"b:x:3!abc:0!\n", 6802},
        {"b1:3!abc:0!\n", 6802},
        {"b:1;3!abc:0!\n", 6802},
        {"b:-1:3!abc:0!\n", 6802},
        {"b:123456789012345678901:3!abc:0!\n", 6802},
        {"b:18446744073709551616:3!abc:0!\n", 6802},
        {"b:1:3!abc;0!\n", 6803},
        {"b:1:9!abc:0!\n", 6803},
        {"b:1:x!abc:0!\n", 6803},
        {"b:1:3!abc:x\n", 6831},
        {"b:1:3!abc:0!x\n", 6893},
        {"fx\n", 6821},
        {"f\n", 6821},
        {"f:x\n", 6822},
        {"f:", 6822},
        {"q:1\n", 6815},
        {"q:1:x:0!\n", 6815},
        {"q:1:2147483648:0!\n", 6815},
        {"q:1:-2147483649:0!\n", 6815},
        {"q:1:1:z\n", 6832},
        {"q:1:1:0!z\n", 6892},
        {"s:1\n", 6811},
        {"s:1:-1:\n", 6811},
        {"s:1:2:x\n", 6829},
        {"x:1\n", 6825},
        {"\n", 6825},
    };
    std::string path = tempPath("broken");
    for (const Case& c : cases) {
        spit(path, c.input);
        Recorder r;
        openReader(r, path);
        // The capture must exist before the read, since the error text goes to siderr while read
        // runs.
        RunStreamCapture err(siderr);
        ThreadThing tt("test");
        int rc = r.read(tt);
        std::string text = err.text();
        EXPECT_EQ(rc, 71) << c.input;
        // The line heads' errors set the status; what a receiver reads after
        // the head is its own to report.
        bool receivers = c.place == 6829 || c.place == 6831 || c.place == 6832 || c.place >= 6891;
        // The places from 6891 up stand for the two line-end checks, 6892 and 6893, made in
        // Recorder. Calling read directly, without read_loop, keeps the two kinds of error apart:
        // both return 71, but only a head error also changes pr_status.
        EXPECT_EQ(static_cast<int>(r.pr_status), receivers ? 0 : 71) << c.input;
        EXPECT_NE(text.find("Service index: " + std::to_string(c.place)), std::string::npos)
            << c.input << " -> " << text;
    }
}

TEST(VQBSProto, APeerThatGoesAwayEndsThePhaseAsLost) {
    std::string path = tempPath("eof");
    // An empty file is an end of input with no "f:" before it, which counts as a lost peer and not
    // as a normal end.
    spit(path, "");
    Recorder r;
    openReader(r, path);
    EXPECT_EQ(r.read_loop(), 71);
    EXPECT_EQ(static_cast<int>(r.pr_status), 71);
    EXPECT_TRUE(r.got.empty());
    // A status already set: the loop reads nothing.
    spit(path, "q:0:-1:0!\n");
    Recorder done;
    openReader(done, path);
    done.pr_status = 42;
    // The preset 42 is answered as 0, just as after a normal end.
    EXPECT_EQ(done.read_loop(), 0);
    EXPECT_TRUE(done.got.empty());
}

TEST(VQBSProto, Statistics) {
    VQBSStat total;
    EXPECT_STREQ(total.className(), "VQBSStat");
    EXPECT_EQ(total.st_id, 0xFFFFFFFFu);
    // Each call counts one slip and a nonzero code also counts an error, so 0, 3, 0 gives bucks:3
    // errors:1.
    total.count(0);
    total.count(3);
    total.count(0);
    fcString more("merge:2");
    total.stat_str_combine(more);
    char* buf = nullptr;
    size_t len = 0;
    FILE* f = open_memstream(&buf, &len);
    total.dump(f, false);
    VQBSStat one(4);
    one.dump(f, false);
    // open_memstream makes buf and len valid only after a flush or close, so the stream is closed
    // before they are read. The buffer then belongs to the test, which frees it.
    fclose(f);
    EXPECT_EQ(std::string(buf, len),
              " id:4294967295 bucks:3 errors:1 merge:2\n"
              " id:4 bucks:0 errors:0 \n");
    free(buf);
    // The work file is never opened, so both calls must answer 0 without a usable stream.
    WorkFile wf;
    EXPECT_EQ(total.write_ext(wf), 0);
    EXPECT_EQ(total.read_ext(wf), 0);
}

}  // namespace

// A connected TCP pair over the loopback: reading end, peer end.
static void loopbackPair(int& reading, int& peer) {
    int l = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(l, 1), 0);
    // Port 0 in the bind let the kernel choose a free port; the address is read back here because
    // connect needs the real one.
    ASSERT_EQ(getsockname(l, reinterpret_cast<sockaddr*>(&a), &len), 0);
    peer = socket(AF_INET, SOCK_STREAM, 0);
    // One thread can connect before it accepts, because the listen queue completes the connection.
    ASSERT_EQ(connect(peer, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    reading = accept(l, nullptr, nullptr);
    ASSERT_GE(reading, 0);
    close(l);
}

TEST(VQBSProto, APeerLostByAResetOrByItsEndGivesTheSameCode) {
    struct Case {
        const char* why;
        bool reset;
    } cases[] = {{"the peer's end of input", false}, {"a reset (closed with linger 0)", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Without this the warning code left by the first case could satisfy the get_warn_rc check
        // of the second.
        runcodes_reset_for_test();
        RunStreamCapture err(siderr);
        int fd = -1, peer = -1;
        loopbackPair(fd, peer);
        if (c.reset) {
            // Linger switched on with a time of 0 makes close send a reset instead of an orderly
            // end of input.
            linger l{1, 0};
            ASSERT_EQ(setsockopt(peer, SOL_SOCKET, SO_LINGER, &l, sizeof l), 0);
        }
        // The peer is gone before the reader is opened, so the loop meets the loss on its first
        // read.
        close(peer);
        Recorder r;
        r.reopen(fd, "helper1:4000", "r", false);
        r.setEOR('\n', '\n');
        EXPECT_EQ(r.read_loop(), 71);
        EXPECT_EQ(static_cast<int>(r.pr_status), 71);
        EXPECT_EQ(get_warn_rc(), 71);
        std::string e = err.text();
        if (c.reset) {
            EXPECT_NE(std::string::npos, e.find("helper1:4000")) << "the reset is reported: " << e;
        }
        r.close(nullptr);
    }
}
