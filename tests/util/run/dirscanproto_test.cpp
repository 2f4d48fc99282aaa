// ctest-label: run
// Directory-scan lines: every line written and read back over a socketpair,
// the reader's error place for each broken line, and what the master's and
// the helper's receivers do with a line (queues, counters, answers).
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "tasking/lockthing.h"
#include "tests/tasking/streamcapture.h"
#include "util/run/dirscanprotoreader.h"
#include "util/run/dirscanprotowriter.h"
#include "util/run/runsettings.h"
#include "util/scan/agentstate.h"
#include "util/scan/dirscan.h"

namespace {

// Records every call as one text.
class Recorder : public DirScanProtoReader {
public:
    int recv_el(ThreadThing&, unsigned long long inode, unsigned long long generation, const char* n, int seq,
                char type) override {
        // The head takes at most 51 characters: 3 for "el ", two 64-bit hex numbers of 16, an int
        // of up to 11, a type of 2 and four spaces, so 96 bytes are enough. The name is appended
        // as a std::string instead, since it may be 4096 bytes long and would be cut here.
        char head[96];
        // Without the cast a negative char would be sign-extended: type '\xff' would print as
        // ffffffff instead of ff.
        snprintf(head, sizeof head, "el %llx %llx %d %x ", inode, generation, seq, static_cast<unsigned char>(type));
        calls.push_back(head + std::string(n));
        return 0;
    }
    int recv_rq(ThreadThing&) override {
        calls.push_back("rq");
        return 0;
    }
    int recv_fini(ThreadThing&) override {
        calls.push_back("fini");
        return 0;
    }
    // The sequence number comes last here but first in write_inf4 and on the line: write_inf4(7,
    // 3, 12, 99) is recorded as "inf 3 12 99 7".
    int recv_inf(ThreadThing&, unsigned busy, unsigned queued, unsigned long received, int seq) override {
        calls.push_back("inf " + std::to_string(busy) + " " + std::to_string(queued) + " " +
                        std::to_string(received) + " " + std::to_string(seq));
        return 0;
    }
    int recv_stat(ThreadThing&, unsigned long d, unsigned long f, unsigned long o, unsigned long e) override {
        calls.push_back("stat " + std::to_string(d) + " " + std::to_string(f) + " " + std::to_string(o) + " " +
                        std::to_string(e));
        return 0;
    }
    std::vector<std::string> calls;
};

// The two ends of one connection: a writer on one side, a reader on the other.
struct Pair {
    // One thread both writes and reads the connection, so a test may write only as much as the
    // socket buffer holds before it reads; one name of the longest length and a short line fit.
    Pair() {
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) abort();
        // From here the stream owns its descriptor, and the fclose in the destructor closes both.
        out = fdopen(sv[0], "w");
        in = fdopen(sv[1], "r");
        writer.adopt(out, "pair.w");
        reader.adopt(in, "pair.r");
    }
    ~Pair() {
        fclose(out);
        fclose(in);
    }
    FILE* out;
    FILE* in;
    DirScanProtoWriter writer;
    Recorder reader;
};

// What a stream of bytes gives: the read's result and the status.
struct Fed {
    int rc;
    int status;
    std::string err;
};
// The bytes go through a temporary file because its end is a real end of input; an open socket
// would leave the reader waiting where a case is cut short. With several reads only the last
// result is kept. The stream is closed on return, so the reader must not read again unless it
// adopts another one.
Fed feed(DirScanProtoReader& r, const std::string& bytes, int reads = 1) {
    FILE* f = tmpfile();
    fwrite(bytes.data(), 1, bytes.size(), f);
    // A stream may not go from writing to reading without a flush or a seek in between; rewind
    // does both and puts the reader at the first byte.
    rewind(f);
    r.adopt(f, "fed");
    ThreadThing self("fed", 0);
    Fed result{0, 0, ""};
    {
        // The error text has to be fetched inside this block, while the capture still exists.
        RunStreamCapture err(siderr);
        for (int k = 0; k < reads; k++) result.rc = r.read(self);
        result.err = err.text();
    }
    result.status = r.status();
    fclose(f);
    return result;
}

// The queues' elements belong to whoever queued them: here, the test.
void drain(DirScan& ds, AgentState& agent) {
    while (QueueElement* e = ds.work.removeFirst()) delete e;
    while (QueueElement* e = agent.agentQueue.removeFirst()) delete e;
}

// The last letter differs from the others, so a name that loses its final byte or is shifted by
// one does not compare equal.
std::string name4096() { return std::string(4095, 'n') + "z"; }

TEST(DirScanProtoLines, EveryLineIsReadBackAsItWasWritten) {
    ThreadThing self("rt", 0);
    // The field call is the text the Recorder must hold afterwards, and status is the reader's own
    // status: 0 while reading may go on, 42 after the end line.
    struct Case {
        const char* why;
        std::function<int(DirScanProtoWriter&)> write;
        std::string call;
        int status;
    };
    // One case's lambda captures this by reference, so it must live as long as the table.
    const std::string longName = name4096();
    // A line carries the length of its name, as in "e:3:1:2:1!x" for sequence number 3, inode 1,
    // generation 2 and one byte of name. That is why a name may hold colons, bangs and newlines:
    // "a:b!c\nd\re" is taken as 9 bytes, not up to a delimiter. The largest values assume a 64-bit
    // unsigned long.
    const std::vector<Case> cases = {
        {"a directory without type", [](DirScanProtoWriter& w) { return w.write_el(0x1a, 2, "d/x", 5, 0); },
         "el 1a 2 5 0 d/x", 0},
        {"a name with the line's own bytes in it",
         [](DirScanProtoWriter& w) { return w.write_el(7, 0, "a:b!c\nd\re", 1, 0); }, "el 7 0 1 0 a:b!c\nd\re", 0},
        {"an empty name", [](DirScanProtoWriter& w) { return w.write_el(3, 4, "", 0, 0); }, "el 3 4 0 0 ", 0},
        {"the empty element of a helper with nothing to give",
         [](DirScanProtoWriter& w) { return w.write_el(0, 0, "", 0, 0); }, "el 0 0 0 0 ", 0},
        {"a name of the longest length",
         [&](DirScanProtoWriter& w) { return w.write_el(9, 9, longName.c_str(), 2, 0); }, "el 9 9 2 0 " + longName,
         0},
        {"a typed element", [](DirScanProtoWriter& w) { return w.write_el(0xabc, 1, "l", 3, 'D'); },
         "el abc 1 3 44 l", 0},
        {"the largest numbers",
         [](DirScanProtoWriter& w) { return w.write_el(ULLONG_MAX, ULLONG_MAX, "m", INT_MAX, '\xff'); },
         "el ffffffffffffffff ffffffffffffffff 2147483647 ff m", 0},
        {"a negative sequence number", [](DirScanProtoWriter& w) { return w.write_el(1, 1, "s", INT_MIN, 0); },
         "el 1 1 -2147483648 0 s", 0},
        {"a give-back request", [](DirScanProtoWriter& w) { return w.write_rq(); }, "rq", 0},
        {"agent information", [](DirScanProtoWriter& w) { return w.write_inf4(7, 3, 12, 99); }, "inf 3 12 99 7", 0},
        {"the master's acknowledgement", [](DirScanProtoWriter& w) { return w.write_inf4(41, 0, 0, 0); },
         "inf 0 0 0 41", 0},
        {"information with the largest counts",
         [](DirScanProtoWriter& w) { return w.write_inf4(-1, UINT_MAX, UINT_MAX, ULLONG_MAX); },
         "inf 4294967295 4294967295 18446744073709551615 -1", 0},
        {"statistics", [](DirScanProtoWriter& w) { return w.write_stat(1, 2, 3, 4); }, "stat 1 2 3 4", 0},
        {"statistics at their limit", [](DirScanProtoWriter& w) { return w.write_stat(ULONG_MAX, 0, 0, ULONG_MAX); },
         "stat 18446744073709551615 0 0 18446744073709551615", 0},
        {"the end of the walk", [](DirScanProtoWriter& w) { return w.write_fini(); }, "fini", 42},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // A new connection for each case, because calls, the status and recordsWritten add up or
        // stay set; the 42 of the end line would otherwise reach the next case.
        Pair p;
        // Nothing here flushes the stream, so the writer has to push its line out itself, or the
        // read below would wait forever.
        ASSERT_EQ(0, c.write(p.writer));
        // A second line behind it shows that the first was read exactly.
        if (c.status == 0) {
            // Left out after the end line, whose status 42 means that no further line is to be
            // read.
            ASSERT_EQ(0, p.writer.write_rq());
        }
        EXPECT_EQ(0, p.reader.read(self));
        if (c.status == 0) {
            EXPECT_EQ(0, p.reader.read(self));
        }
        ASSERT_FALSE(p.reader.calls.empty());
        EXPECT_EQ(c.call, p.reader.calls[0]);
        // The comparison of the whole vector also catches a line that was delivered twice or split
        // into two calls.
        if (c.status == 0) {
            EXPECT_EQ(std::vector<std::string>({c.call, "rq"}), p.reader.calls);
        }
        EXPECT_EQ(c.status, p.reader.status());
        EXPECT_EQ(c.status == 0 ? 2u : 1u, p.writer.recordsWritten);
    }
}

TEST(DirScanProtoLines, ThePhaseLineGoesFirstOnceAndATooLongNameIsNotSent) {
    FILE* f = tmpfile();
    DirScanProtoWriter w;
    w.adopt(f, "tmp");
    // The owed phase line is written ahead of the next record and the debt is then cleared: the
    // element gets "D:" before it, the end line does not. The last "D:" comes from write_begin2.
    w.phaseOwed = true;
    ASSERT_EQ(0, w.write_el(1, 2, "x", 3, 0));
    ASSERT_EQ(0, w.write_fini());
    // The refusal must leave no trace: neither a byte in the file nor a count in recordsWritten,
    // which stays at 3 (phase line, element, end line) until write_begin2 makes it 4.
    EXPECT_EQ(36, w.write_el(1, 2, std::string(DirScan::maxPath + 1, 'y').c_str(), 4, 0));
    ASSERT_EQ(0, w.write_begin2());
    EXPECT_EQ(4u, w.recordsWritten);
    rewind(f);
    std::string all;
    // An int is needed to tell EOF from a byte of value 0xff.
    for (int c; (c = getc(f)) != EOF;) all += static_cast<char>(c);
    EXPECT_EQ("D:\ne:3:1:2:1!x\nf:\nD:\n", all);
    fclose(f);
}

TEST(DirScanProtoLines, ABrokenLineEndsTheReadingAtItsPlace) {
    struct Case {
        const char* why;
        std::string bytes;
        int place;
    };
    // The place tells how far the parsing came. For e and r, 5111 means bad fields, 5113 a bad or
    // short name, 5119 no newline where the line should end. "e:1:2:3:10!abc" promises ten bytes
    // and has three, so 5113; "e:1:2:3:2!abc" yields its two bytes and then finds "c" instead of
    // the newline, so 5119. The other letters have places ending in 1 for the fields and 9 for the
    // end. The overflowing numbers are one above the limit, such as 2147483648 for an int.
    const std::vector<Case> cases = {
        {"e with three fields", "e:1:2:3!x\n", 5111},
        {"e with a sign on the inode", "e:1:-2:3:1!x\n", 5111},
        {"e without the bang", "e:1:2:3:1x\n", 5111},
        {"e with a sequence number beyond 32 bits", "e:2147483648:2:3:1!x\n", 5111},
        {"e with an inode beyond 64 bits", "e:1:10000000000000000:3:1!x\n", 5111},
        {"e with nothing after the letter", "e", 5111},
        {"r without its type", "r:1:2:3:1!x\n", 5111},
        {"r with a type beyond one byte", "r:1:2:3:100:1!x\n", 5111},
        {"e with a name longer than the limit", "e:1:2:3:4097!" + std::string(4097, 'a') + "\n", 5113},
        {"e with a negative name length", "e:1:2:3:-1!\n", 5113},
        {"e with the name cut short", "e:1:2:3:10!abc", 5113},
        {"e with more name than its length", "e:1:2:3:2!abc\n", 5119},
        {"e without a newline at the end", "e:1:2:3:1!a", 5119},
        {"i with three fields", "i:1:2:3\n", 5121},
        {"i with a letter in a count", "i:1:2:x:3\n", 5121},
        {"i with a busy count beyond 32 bits", "i:1:4294967296:0:0\n", 5121},
        {"i with more behind it", "i:1:2:3:4:5\n", 5129},
        {"s with three fields", "s:1:2:3\n", 5131},
        {"s with a negative count", "s:1:-2:3:4\n", 5131},
        {"s with more behind it", "s:1:2:3:4x\n", 5139},
        {"g without the colon", "g\n", 5141},
        {"g with something behind it", "g:x\n", 5149},
        {"f without the colon", "fx\n", 5151},
        {"f with something behind it", "f:x\n", 5159},
        {"f at the end of the input", "f:", 5159},
        {"an unknown letter", "x:1\n", 5161},
        {"the phase line, which is not a line of the walk", "D:\n", 5161},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // The reader must be new each time, as a broken line leaves its status at 71.
        Recorder r;
        Fed got = feed(r, c.bytes);
        EXPECT_EQ(71, got.rc);
        EXPECT_EQ(71, got.status);
        // The newline belongs to the search text so that a longer number starting with the same
        // digits does not match.
        EXPECT_NE(std::string::npos, got.err.find("Service index: " + std::to_string(c.place) + "\n")) << got.err;
        // A line is checked to its end before a receiver method is called, so a broken one has no
        // partial effect.
        EXPECT_TRUE(r.calls.empty());
    }
}

TEST(DirScanProtoLines, TheLoopStopsAtTheEndLineAndAtALostConnection) {
    Recorder r;
    FILE* f = tmpfile();
    // The last "g:" stands behind the end line and must not be delivered; the list of calls below
    // ends with "fini".
    fputs("g:\ni:0:1:2:3\nf:\ng:\n", f);
    rewind(f);
    r.adopt(f, "loop");
    EXPECT_EQ(0, r.read_loop());
    EXPECT_EQ(42, r.status());
    EXPECT_EQ(std::vector<std::string>({"rq", "inf 1 2 3 0", "fini"}), r.calls);
    EXPECT_EQ(0, r.read_loop()) << "a set status returns at once";
    fclose(f);

    Recorder lost;
    // The first read takes the request and succeeds; the second meets the end of the input without
    // an end line, which counts as a lost connection and gives 71.
    Fed got = feed(lost, "g:\n", 2);
    EXPECT_EQ(71, got.rc);
    EXPECT_EQ(71, got.status);
}

// A scan, one agent of it, the receiver under test and its writer; the
// master's agents have thresholds 12/6/2, a helper's own agent 6/3/1.
template <class Recvr>
struct Side {
    explicit Side(bool helper) : agent(1, helper ? 3 : 2, helper ? 6 : 12, helper ? 3 : 6, helper ? 1 : 2) {}
    // The tests unpack a Side with structured bindings, which go by declaration order: reordering
    // these four members would bind the names ds, agent, r and w to the wrong objects.
    DirScan ds;
    AgentState agent;
    Recvr r;
    DirScanProtoWriter w;
};

// One agent over a socketpair: the receiver under test reads what the test
// writes, and its answers come back on the other end.
class Receivers : public ::testing::Test {
protected:
    // Each direction has a connection of its own, so the test can end the answers without touching
    // the lines it sends.
    void SetUp() override {
        int sv[2];
        ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
        toRecvr = fdopen(sv[0], "w");
        fromPeer = fdopen(sv[1], "r");
        fromRecvrFd = sv[0];
        ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
        answersIn = fdopen(sv[0], "r");
        answersOut = fdopen(sv[1], "w");
        // A process-wide setting that a test may change; TearDown puts it back so that the order
        // of the tests does not matter.
        oldRecovery = qRecovery;
    }
    void TearDown() override {
        qRecovery = oldRecovery;
        for (FILE* f : {toRecvr, fromPeer, answersIn, answersOut}) fclose(f);
    }
    // Sends lines to the receiver and lets it read that many.
    void send(DirScanProtoReader& r, const std::string& lines, int count) {
        // The count must not exceed the number of complete lines sent: this end stays open, so one
        // read too many would block instead of meeting the end of the input. Results are appended,
        // and tests that index from 0 again clear them first.
        fputs(lines.c_str(), toRecvr);
        fflush(toRecvr);
        for (int k = 0; k < count; k++) results.push_back(r.read(self));
    }
    // The receiver reads what the test sends, the writer's lines are the answers.
    void link(DirScan& ds, AgentState& agent, DirScanProtoReader& r, DirScanProtoWriter& w) {
        r.adopt(fromPeer, "recvr.in");
        w.adopt(answersOut, "recvr.out");
        agent.init(&ds, &r, &w);
    }
    // The answers written so far, as one text.
    std::string answers() {
        // The flush must come before the shutdown, or buffered answers are lost. The shutdown
        // gives getc an end of input; without it the loop would wait for more. It also makes this
        // a last step: nothing can be written to answersOut afterwards, so a test calls it once.
        fflush(answersOut);
        shutdown(fileno(answersOut), SHUT_WR);
        std::string all;
        for (int c; (c = getc(answersIn)) != EOF;) all += static_cast<char>(c);
        return all;
    }
    ThreadThing self{"recv", 0};
    FILE *toRecvr, *fromPeer, *answersIn, *answersOut;
    int fromRecvrFd = -1;
    bool oldRecovery = true;
    std::vector<int> results;
};

TEST_F(Receivers, TheMasterCountsGivenBackDirectoriesAndAcknowledgesThemWithThreeZeros) {
    Side<DirScanMasterRecvr> side(false);
    auto& [ds, agent, r, w] = side;
    link(ds, agent, r, w);
    // The first line, with inode 0 and no name, is the empty element: it raises emptyAnswers, but
    // is neither queued, counted as received nor acknowledged. The r line reads as number 17,
    // inode 0x2a, generation 1, type 0x44 ('D') and four bytes of name.
    send(r, "e:0:0:0:0!\nr:17:2a:1:44:4!d/e1\ne:18:2b:0:2!e2\n", 3);
    EXPECT_EQ(std::vector<int>({0, 0, 0}), results);
    EXPECT_EQ(1u, agent.emptyAnswers);
    EXPECT_EQ(2u, agent.received);
    EXPECT_EQ(2u, ds.queued);
    auto* first = static_cast<DirQElement*>(ds.work.first());
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(std::string("d/e1"), first->path.c_str());
    EXPECT_EQ(0x2aull, first->ino);
    EXPECT_EQ('D', first->type);
    EXPECT_EQ(0, first->corr) << "the master's own queue needs no acknowledgement";
    EXPECT_EQ("i:17:0:0:0\ni:18:0:0:0\n", answers());
    drain(ds, agent);
}

TEST_F(Receivers, TheMasterStoresTheAgentsStateAndAsksForBalancingOnlyWhenNeeded) {
    Side<DirScanMasterRecvr> side(false);
    auto& [ds, agent, r, w] = side;
    link(ds, agent, r, w);
    struct Case {
        const char* why;
        unsigned long long sent;
        long long requests;
        std::string line;
        bool balance;
    };
    // A line gives busy, queued and received after its number. In flight is sent minus received: 6
    // - 5 = 1, and with 5 queued that makes 6, the target, so balancing is wanted. With 8 queued
    // and 6 in flight the sum is above 6 and the queue below 12, so it is not. 13 queued exceeds
    // 12, but less 2 already asked back it is 11. 8 - 20 wraps around to a huge unsigned number,
    // which again exceeds 12.
    const std::vector<Case> cases = {
        {"queue and flight at the target", 6, 0, "i:0:1:5:5\n", true},
        {"between the thresholds", 10, 0, "i:0:2:8:4\n", false},
        {"above the upper threshold", 20, 0, "i:0:2:13:7\n", true},
        {"above it, but enough already asked back", 20, 2, "i:0:2:13:7\n", false},
        {"more asked back than queued: the unsigned sum is large", 20, 20, "i:0:2:8:4\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        agent.sent = c.sent;
        agent.requests = c.requests;
        // Both flags are cleared by hand, since a true left from the case before would hide that
        // this line asked for nothing.
        ds.rebalance = false;
        ds.agentPosted = false;
        results.clear();
        send(r, c.line, 1);
        EXPECT_EQ(0, results[0]);
        EXPECT_EQ(c.balance, ds.rebalance);
        EXPECT_EQ(c.balance, ds.agentPosted);
    }
    EXPECT_EQ(5u, agent.infos);
    // The state is replaced by each line, not added up: these are the numbers of the last case,
    // "i:0:2:8:4".
    EXPECT_EQ(2, agent.busyReaders);
    EXPECT_EQ(8u, agent.queued);
    EXPECT_EQ(4u, agent.reportedReceived);

    send(r, "s:10:20:30:4\n", 1);
    EXPECT_EQ(10u, agent.directories);
    EXPECT_EQ(20u, agent.files);
    EXPECT_EQ(30u, agent.others);
    EXPECT_EQ(4u, agent.errors);
}

TEST_F(Receivers, TheMasterTakesAcknowledgementsAndGoesOnAfterAStrayOne) {
    Side<DirScanMasterRecvr> side(false);
    auto& [ds, agent, r, w] = side;
    link(ds, agent, r, w);
    for (const char* n : {"a", "b", "c"}) ASSERT_EQ(0, ds.EnqueueWork(self, "", n, 5, 0, 0, 'D'));
    // Taking the three out for the agent puts them in flight under the numbers 1 to 3, which the
    // acknowledgement of 2 below relies on.
    for (int k = 0; k < 3; k++) ASSERT_NE(nullptr, ds.simpleDequeue(self, agent));
    std::string err;
    {
        RunStreamCapture capture(siderr);
        // A well-formed line that does not fit the state returns 71 from its read but leaves the
        // reader's status alone, unlike a broken line, which sets it. So the end line behind the
        // two stray ones is still read.
        send(r, "i:2:0:0:0\ni:9:0:0:0\ng:\nf:\n", 4);
        err = capture.text();
    }
    EXPECT_EQ(0, results[0]) << "the first two are acknowledged";
    EXPECT_EQ(71, results[1]) << "a number that is not in flight";
    EXPECT_EQ(71, results[2]) << "the master never expects g:";
    EXPECT_EQ(0, results[3]);
    EXPECT_EQ(42, r.status()) << "the stray lines did not end the reading";
    EXPECT_TRUE(agent.finished);
    // The error place is reported for broken lines; its absence shows that these were refused by
    // the receiver and not by the parser.
    EXPECT_EQ(std::string::npos, err.find("Service index")) << err;
    drain(ds, agent);
}

TEST_F(Receivers, TheHelperQueuesWhatComesAndAnswersWithItsState) {
    qRecovery = false;
    Side<DirScanSlaveRecvr> side(true);
    auto& [ds, agent, r, w] = side;
    link(ds, agent, r, w);
    // With recovery off the receiver acknowledges at once, giving the element's number and then
    // its own state: "i:4:0:1:1" is number 4, none busy, one queued, one received.
    send(r, "e:4:10:1:2!d1\nr:5:11:1:44:2!d2\n", 2);
    EXPECT_EQ(std::vector<int>({0, 0}), results);
    EXPECT_EQ(2u, ds.queued);
    EXPECT_EQ(2u, agent.reportedReceived);
    EXPECT_TRUE(ds.postWhenOver);
    EXPECT_TRUE(ds.postWhenLow);
    // With recovery on, the checkpoint acknowledges; the receiver reports 0,
    // and says nothing at all once the queue is above its target.
    qRecovery = true;
    // The target is 3. The first of these makes the queue 3 long and is reported with number 0;
    // the next two make it 4 and 5 and get no answer.
    send(r, "e:6:12:1:2!d3\ne:7:13:1:2!d4\ne:8:14:1:2!d5\n", 3);
    EXPECT_EQ(5u, ds.queued);
    EXPECT_EQ("i:4:0:1:1\ni:5:0:2:2\ni:0:0:3:3\n", answers());
    drain(ds, agent);
}

TEST_F(Receivers, TheHelperGivesBackItsFirstDirectoryOrTheEmptyElement) {
    Side<DirScanSlaveRecvr> side(true);
    auto& [ds, agent, r, w] = side;
    link(ds, agent, r, w);
    ASSERT_EQ(0, ds.EnqueueWork(self, "", "top/sub", 0x99, 3, 0, 0));
    // The first request takes the queued directory, the second finds the queue empty and is
    // answered with the empty element, so the master gets a reply either way.
    send(r, "g:\ng:\n", 2);
    EXPECT_EQ(std::vector<int>({0, 0}), results);
    EXPECT_EQ(0u, ds.queued);
    ASSERT_FALSE(agent.agentQueue.isEmpty()) << "given back, not yet acknowledged";
    // The scan chooses the number, so it is read from the element. It must be above 0, as 0 stands
    // for an element that needs no acknowledgement.
    int seq = static_cast<DirQElement*>(agent.agentQueue.first())->corr;
    EXPECT_GT(seq, 0);
    // The master's acknowledgement frees it; a second one for it is stray.
    results.clear();
    send(r, "i:" + std::to_string(seq) + ":0:0:0\n", 1);
    EXPECT_EQ(0, results[0]);
    EXPECT_TRUE(agent.agentQueue.isEmpty());
    // Results are not cleared here, so these two lines land at index 1 and 2.
    send(r, "i:" + std::to_string(seq) + ":0:0:0\ns:1:2:3:4\n", 2);
    EXPECT_EQ(71, results[1]);
    EXPECT_EQ(71, results[2]) << "the helper never expects statistics";
    EXPECT_EQ(0, r.status());
    // Inode 0x99 and generation 3 come back as queued, and 7 is the length of "top/sub".
    EXPECT_EQ("e:" + std::to_string(seq) + ":99:3:7!top/sub\ni:0:0:0:0\ne:0:0:0:0!\ni:0:0:0:0\n", answers());
    drain(ds, agent);
}

TEST_F(Receivers, TheHelpersEndLineAndALostMasterBothEndTheLocalWalk) {
    for (bool lost : {false, true}) {
        SCOPED_TRACE(lost ? "lost master" : "end line");
        // New objects for each round: done and agentPosted would otherwise still be set from the
        // round before.
        DirScan ds;
        AgentState agent(1, 3, 6, 3, 1);
        DirScanSlaveRecvr r;
        DirScanProtoWriter w;
        FILE* f = tmpfile();
        // The lost master is a request followed by the end of the input, with no end line; the
        // request itself is still served.
        fputs(lost ? "g:\n" : "f:\n", f);
        rewind(f);
        r.adopt(f, "s.r");
        w.adopt(answersOut, "s.w");
        agent.init(&ds, &r, &w);
        r.read_loop();
        EXPECT_EQ(lost ? 71 : 42, r.status());
        EXPECT_TRUE(ds.done);
        EXPECT_TRUE(ds.agentPosted);
        // The monitor sees the end at once.
        EXPECT_EQ(0, r.monitor_local_state(self, nullptr));
        fclose(f);
    }
}

}  // namespace
