// ctest-label: run
// Work service lines: every line round-trips through its encoder and decoder
// (counted texts holding newlines, an empty snapshot name, the documented
// example of the parameter line), broken records give their error places,
// and the independent fake peer reads what our encoders write.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "classes/basic/runcodes.h"
#include "tests/tasking/streamcapture.h"
#include "util/run/mtconx.h"
#include "util/run/xsproto.h"

namespace {

// A read stream over exactly the given bytes.
struct MemIn {
    // The stream reads this buffer in place, so the string has to outlive f; the destructor closes
    // f before the members go.
    std::string bytes;
    FILE* f;
    explicit MemIn(const std::string& b) : bytes(b) {
        // An empty record reads from /dev/null instead, since fmemopen may refuse a buffer of size
        // zero; either way the first read gives the end of input.
        f = bytes.empty() ? fopen("/dev/null", "r") : fmemopen(&bytes[0], bytes.size(), "r");
    }
    ~MemIn() { fclose(f); }
    // Drains what a reader left behind, which shows exactly how far it read. The int keeps a 0xff
    // byte apart from EOF.
    std::string rest() {
        std::string r;
        int c;
        while ((c = getc(f)) != EOF) r += char(c);
        return r;
    }
};

// Copies by length and not up to the first NUL, so a text with a NUL byte inside compares in full.
std::string str(const fcString& s) { return std::string(s.c_str(), size_t(s.length())); }

TEST(XsProto, TheDocumentedParameterLine) {
    XsParams p;
    p.flags = XS_FLAG_MOVE_IMM;
    p.masterPid = 812;
    p.serveIndex = 3;
    p.mBuckets = 32;
    p.lBits = 14;
    p.rootInode = 3;
    p.path = "/mnt/fs";
    p.fsName = "fs1";
    fcString out;
    xsEncodeParams(p, out);
    // After the prefix come revision, flags, master pid, serve index, buckets, bits and root
    // inode, then each text as length, bang and bytes. "/mnt/fs" has 7 bytes, hence "7!/mnt/fs";
    // the snapshot name was never set and still takes its place as "0!". The revision comes from
    // the default of XsParams.
    EXPECT_EQ("wqmig-serv:421:1:812:3:32:14:3:7!/mnt/fs:3!fs1:0!\n", str(out));
}

TEST(XsProto, ParameterLinesRoundTrip) {
    struct Case {
        const char* why;
        UInt32 flags, buckets;
        UInt64 inode;
        // These are std::string and not char pointers because one row holds NUL bytes, which need
        // an explicit length.
        std::string path, fs, snap;
    } cases[] = {
        {"every flag and an empty snapshot name", 0x3f, 32, 3, "/vorq/fs1", "fs1", ""},
        {"a path holding newlines, colons and bangs", 0x8, 1, 0x1234abcdULL, "/vorq/fs1/a\nb:3!c\r", "fs1", "s"},
        {"a negative bucket count as its unsigned image", 0, UInt32(-1), ~0ULL, "/", "f", "snap 1"},
        {"the longest fields", 0x10, 7, 42, std::string(4096, 'p'), std::string(1024, 'f'), std::string(1024, 's')},
        {"a NUL byte inside a name", 0, 0, 0, std::string("/a\0b", 4), "fs", std::string("\0", 1)},
    };
    for (const Case& c : cases) {
        XsParams p;
        p.flags = c.flags;
        p.masterPid = 4242;
        p.serveIndex = 17;
        p.mBuckets = c.buckets;
        p.lBits = 20;
        p.rootInode = c.inode;
        // Passing the length keeps a NUL inside the text; a plain C string would end there.
        p.path.set(c.path.data(), int(c.path.size()));
        p.fsName.set(c.fs.data(), int(c.fs.size()));
        p.snapName.set(c.snap.data(), int(c.snap.size()));
        fcString line;
        xsEncodeParams(p, line);
        // The extra word stands for the next record on the same stream. A reader that took one
        // byte too many, or left the newline, would change what rest() returns below.
        MemIn in(str(line) + "next");
        XsParams q;
        ASSERT_EQ(0, xsReadParams(in.f, q)) << c.why;
        EXPECT_EQ(421, q.revision);
        EXPECT_EQ(c.flags, q.flags) << c.why;
        EXPECT_EQ(4242u, q.masterPid);
        EXPECT_EQ(17u, q.serveIndex);
        // UInt32(-1) travels as 4294967295 and must come back as the same 32 bits, neither refused
        // nor cut down.
        EXPECT_EQ(c.buckets, q.mBuckets) << c.why;
        EXPECT_EQ(20u, q.lBits);
        EXPECT_EQ(c.inode, q.rootInode) << c.why;
        EXPECT_EQ(c.path, str(q.path)) << c.why;
        EXPECT_EQ(c.fs, str(q.fsName)) << c.why;
        EXPECT_EQ(c.snap, str(q.snapName)) << c.why;
        EXPECT_EQ("next", in.rest()) << "the reader stops right after the line";
    }
}

TEST(XsProto, BrokenParameterLinesGiveTheirPlace) {
    // One byte beyond the longest texts that the round trip accepts, 4096 for the path and 1024
    // for a name. The announced length matches the data, so these rows can fail only by the limit
    // and not by a short text.
    std::string longPath = "4097!" + std::string(4097, 'p');
    std::string longName = "1025!" + std::string(1025, 'n');
    struct Case {
        const char* why;
        std::string line;
        // The stage at which reading stopped. A separator counts with what follows it: seven
        // numbers and a newline fail as XS_PARAM_FIELDS, while seven numbers, a colon and then no
        // length fail as XS_PARAM_PATH. In the same way a missing colon after the path is reported
        // as XS_PARAM_FSNAME.
        int place;
    } cases[] = {
        {"another prefix", "wqmig-serx:421:1:1:1:1:1:1:1!/:1!f:0!\n", XS_PARAM_FIELDS},
        {"only the revision", "wqmig-serv:421\n", XS_PARAM_FIELDS},
        {"a field that is no number", "wqmig-serv:421:1:x:1:1:1:1:1!/:1!f:0!\n", XS_PARAM_FIELDS},
        {"seven of the eight fields", "wqmig-serv:421:1:1:1:1:1:1\n", XS_PARAM_FIELDS},
        {"no path length", "wqmig-serv:421:1:1:1:1:1:1:/:1!f:0!\n", XS_PARAM_PATH},
        {"a revision beyond the int range", "wqmig-serv:99999999999:1:1:1:1:1:1:1!/:1!f:0!\n", XS_PARAM_FIELDS},
        {"a pid beyond 32 bits", "wqmig-serv:421:1:4294967296:1:1:1:1:1!/:1!f:0!\n", XS_PARAM_FIELDS},
        {"a path longer than 4096 bytes", "wqmig-serv:421:1:1:1:1:1:1:" + longPath + ":1!f:0!\n", XS_PARAM_PATH},
        {"a negative path length", "wqmig-serv:421:1:1:1:1:1:1:-1!/:1!f:0!\n", XS_PARAM_PATH},
        {"a path cut short", "wqmig-serv:421:1:1:1:1:1:1:9!/ab", XS_PARAM_PATH},
        {"a file-system name longer than 1024", "wqmig-serv:421:1:1:1:1:1:1:1!/:" + longName + ":0!\n",
         XS_PARAM_FSNAME},
        {"a file-system name cut short", "wqmig-serv:421:1:1:1:1:1:1:1!/:5!fs", XS_PARAM_FSNAME},
        {"no colon before the name", "wqmig-serv:421:1:1:1:1:1:1:1!/3!fs1:0!\n", XS_PARAM_FSNAME},
        {"a snapshot name longer than 1024", "wqmig-serv:421:1:1:1:1:1:1:1!/:1!f:" + longName + "\n",
         XS_PARAM_SNAPNAME},
        {"a snapshot name cut short", "wqmig-serv:421:1:1:1:1:1:1:1!/:1!f:4!ab", XS_PARAM_SNAPNAME},
        {"no newline after the snapshot name", "wqmig-serv:421:1:1:1:1:1:1:1!/:1!f:0!x", XS_PARAM_END},
        {"the end of input after the snapshot name", "wqmig-serv:421:1:1:1:1:1:1:1!/:1!f:0!", XS_PARAM_END},
        {"an empty record", "", XS_PARAM_FIELDS},
    };
    for (const Case& c : cases) {
        MemIn in(c.line);
        XsParams q;
        EXPECT_EQ(c.place, xsReadParams(in.f, q)) << c.why;
    }
}

// The revision is judged before the rest: "188:0" returns 0 although most fields are absent, while
// a 421 line that short is refused. A result of 0 therefore doesn't prove that the other fields
// were filled; the revision has to be compared first.
TEST(XsProto, AnOlderMasterIsRecognisedByItsRevision) {
    for (const char* line : {"wqmig-serv:420:1:812:3:32:14:3:7!/mnt/fs:3!fs1:0!\n", "wqmig-serv:188:0\n"}) {
        MemIn in(line);
        XsParams q;
        EXPECT_EQ(0, xsReadParams(in.f, q)) << line;
        EXPECT_LT(q.revision, XS_CMD_REVISION) << line;
    }
}

TEST(XsProto, PolicyLines) {
    // Newlines inside the text, one of them at its end, force the reader to go by the count and
    // not by lines.
    std::string text = "RULE 'a' LIST 'x'\nWHERE NAME LIKE '%\n%'\n";
    fcString line;
    xsEncodePolicy(1766793600ULL, text.data(), int(text.size()), line);
    EXPECT_EQ("wqmig-policy:1766793600:" + std::to_string(text.size()) + "!" + text + "\n", str(line));
    // The empty text still needs its "0!" and newline, and the 200000 bytes show that the 4096
    // limit of a path doesn't hold for policies.
    for (const std::string& t : {text, std::string(), std::string(200000, 'R')}) {
        fcString l;
        xsEncodePolicy(7, t.data(), int(t.size()), l);
        MemIn in(str(l));
        UInt64 when = 0;
        fcString got;
        ASSERT_EQ(0, xsReadPolicy(in.f, when, got)) << t.size();
        EXPECT_EQ(7u, when);
        EXPECT_EQ(t, str(got));
    }
    struct Case {
        const char* why;
        std::string line;
        // A length is part of the head only as far as its syntax goes. The row with 2000000000
        // passes the head and fails as XS_POLICY_TEXT, once the input ends after three bytes.
        int place;
    } cases[] = {
        {"another prefix", "wqmig-polic:1:1!x\n", XS_POLICY_HEAD},
        {"no time", "wqmig-policy::1!x\n", XS_POLICY_HEAD},
        {"a negative length", "wqmig-policy:1:-1!x\n", XS_POLICY_HEAD},
        {"a length without its bang", "wqmig-policy:1:1x\n", XS_POLICY_HEAD},
        {"a huge length with little data", "wqmig-policy:1:2000000000!abc", XS_POLICY_TEXT},
        {"a text cut short", "wqmig-policy:1:5!ab", XS_POLICY_TEXT},
        {"no newline after the text", "wqmig-policy:1:1!xy", XS_POLICY_END},
    };
    for (const Case& c : cases) {
        MemIn in(c.line);
        UInt64 when;
        fcString got;
        EXPECT_EQ(c.place, xsReadPolicy(in.f, when, got)) << c.why;
    }
}

TEST(XsProto, Greetings) {
    fcString line;
    // Each kind of connection has its own prefix and its own revision, so 188 and 421 are not to
    // be compared with each other.
    xsEncodeGreeting(XS_GREET_MSG, XS_MSG_REVISION, line);
    EXPECT_EQ("wqmig-cmsg:188\n", str(line));
    xsEncodeGreeting(XS_GREET_CMD, XS_CMD_REVISION, line);
    EXPECT_EQ("wqmig-clnt:421\n", str(line));
    struct Case {
        const char* line;
        XsGreeting kind;
        int revision;
        // Parsing and accepting are separate steps: an old revision is still recognised and
        // reported, then refused. The revision is a minimum for commands, as 422 passes and 420
        // doesn't. The closing newline may be absent.
        bool accepted;
    } cases[] = {
        {"wqmig-cmsg:188\n", XS_GREET_MSG, 188, true},
        {"wqmig-cmsg:187\n", XS_GREET_MSG, 187, false},
        {"wqmig-clnt:421\n", XS_GREET_CMD, 421, true},
        {"wqmig-clnt:422", XS_GREET_CMD, 422, true},
        {"wqmig-clnt:420\n", XS_GREET_CMD, 420, false},
        {"wqmig-clnt:1\n", XS_GREET_CMD, 1, false},
        {"wqmig-clnt:\n", XS_GREET_NONE, 0, false},
        {"wqmig-clnt:42x\n", XS_GREET_NONE, 0, false},
        {"wqmig-serv:421\n", XS_GREET_NONE, 0, false},
        {"GET / HTTP/1.0\n", XS_GREET_NONE, 0, false},
        {"", XS_GREET_NONE, 0, false},
    };
    for (const Case& c : cases) {
        int rev = 0;
        XsGreeting k = xsParseGreeting(c.line, strlen(c.line), rev);
        EXPECT_EQ(c.kind, k) << c.line;
        // In rows without a valid greeting the revision is only a filler, so it isn't compared.
        if (k != XS_GREET_NONE) {
            EXPECT_EQ(c.revision, rev) << c.line;
        }
        // Also run for XS_GREET_NONE, which must be refused as well.
        EXPECT_EQ(c.accepted, xsGreetingAccepted(k, rev)) << c.line;
    }
}

TEST(XsProto, ReadinessAndExitLines) {
    fcString line;
    xsEncodeExit(-3, line);
    EXPECT_EQ("X:-3\n", str(line));
    struct Case {
        const char* line;
        XsReady kind;
        // Meaningful for XS_READY_X only. The number must fill the rest of the line, with an
        // optional newline: "X:71" passes, while "X:" and "X:7a" are bad.
        int code;
    } cases[] = {
        {"Y:\n", XS_READY_Y, 0},    {"X:0\n", XS_READY_X, 0},   {"X:71", XS_READY_X, 71},
        {"X:-1\n", XS_READY_X, -1}, {"Y:x\n", XS_READY_BAD, 0}, {"X:\n", XS_READY_BAD, 0},
        {"X:7a\n", XS_READY_BAD, 0}, {"T:\n", XS_READY_BAD, 0}, {"", XS_READY_BAD, 0},
    };
    for (const Case& c : cases) {
        int code = 0;
        EXPECT_EQ(c.kind, xsParseReady(c.line, strlen(c.line), code)) << c.line;
        if (c.kind == XS_READY_X) {
            EXPECT_EQ(c.code, code) << c.line;
        }
    }
}

TEST(XsProto, Commands) {
    // Checks the encoder against the parser without fixing the letters here; the parser has to
    // give back the same command for each.
    for (XsCommand cmd : {XS_CMD_DIRSCAN, XS_CMD_ISCAN, XS_CMD_SLIPS, XS_CMD_EXEC, XS_CMD_END}) {
        fcString line;
        xsEncodeCommand(cmd, line);
        XsCommand back = XS_CMD_END;
        ASSERT_EQ(0, xsParseCommand(line.c_str(), size_t(line.length()), back)) << line.c_str();
        EXPECT_EQ(cmd, back);
    }
    // Unlike greetings and readiness lines, a command must end in its newline and be alone in the
    // buffer: "D:" is refused, and so are two commands in one piece.
    for (const char* bad : {"Q:\n", "D:", "D:x\n", "d:\n", "", "D:\nI:\n", "Y:\n"}) {
        XsCommand back;
        EXPECT_EQ(XS_COMMAND_UNKNOWN, xsParseCommand(bad, strlen(bad), back)) << bad;
    }
}

TEST(XsProto, MessageConnectionLines) {
    fcString line;
    xsEncodeAnnounce(12, line);
    EXPECT_EQ("<12>\n", str(line));
    struct Case {
        const char* line;
        // No row is an error: what isn't exactly an announcement, a keepalive or a debug line
        // counts as console text. An announcement needs a positive index and nothing after the
        // bracket, so "<0>" and "<12> text" both go to the console.
        XsMsgKind kind;
        int index;
    } cases[] = {
        {"<12>\n", XS_MSG_ANNOUNCE, 12},
        {"<>\n", XS_MSG_KEEPALIVE, 0},
        {"~ debug line\n", XS_MSG_DEBUG, 0},
        {"!+! counter\n", XS_MSG_DEBUG, 0},
        {"<0>\n", XS_MSG_CONSOLE, 0},
        {"<-3>\n", XS_MSG_CONSOLE, 0},
        {"<12> text\n", XS_MSG_CONSOLE, 0},
        {"[I] a console line\n", XS_MSG_CONSOLE, 0},
        {"\n", XS_MSG_CONSOLE, 0},
    };
    for (const Case& c : cases) {
        int index = 0;
        EXPECT_EQ(c.kind, xsClassifyMessage(c.line, strlen(c.line), index)) << c.line;
        if (c.kind == XS_MSG_ANNOUNCE) {
            EXPECT_EQ(c.index, index);
        }
    }
}

TEST(XsProto, DiagnosticCommands) {
    struct Case {
        const char* line;
        XsDiagKind kind;
        // Null where the row makes no statement about the flags.
        const char* flags;
        int signal;
    } cases[] = {
        {"d 057", XS_DIAG_FLAGS, "057", 0},
        {"d gzx\n", XS_DIAG_FLAGS, "gzx", 0},
        {"k 15", XS_DIAG_KILL, nullptr, 15},
        {"k 9\n", XS_DIAG_KILL, nullptr, 9},
        {"T:\n", XS_DIAG_END, nullptr, 0},
        {"k x", XS_DIAG_BAD, nullptr, 0},
        {"k -1", XS_DIAG_BAD, nullptr, 0},
        {"k 99", XS_DIAG_BAD, nullptr, 0},
        {"d ", XS_DIAG_BAD, nullptr, 0},
        {"q 1", XS_DIAG_BAD, nullptr, 0},
    };
    for (const Case& c : cases) {
        fcString flags;
        int sig = 0;
        EXPECT_EQ(c.kind, xsParseDiag(c.line, strlen(c.line), flags, sig)) << c.line;
        if (c.flags) {
            EXPECT_STREQ(c.flags, flags.c_str());
        }
        if (c.kind == XS_DIAG_KILL) {
            EXPECT_EQ(c.signal, sig);
        }
    }
    // With its two leading characters the line is 68 bytes long; 66 letters are one more than
    // allowed.
    std::string longFlags = "d " + std::string(66, 'g');
    fcString flags;
    int sig;
    EXPECT_EQ(XS_DIAG_BAD, xsParseDiag(longFlags.data(), longFlags.size(), flags, sig)) << "at most 65 letters";
}

TEST(XsProto, BunchRequests) {
    // The values are in the order in which they are sent, with the slot last.
    XsRequest r{1, 10, 2, 3, 7};
    fcString line;
    xsEncodeRequest(r, line);
    // The encoder adds no line end; the caller supplies the one its stream uses.
    EXPECT_EQ("r:1:10:2:3:7", str(line));
    // Requests with a negative slot or kind, whose signs must survive the trip.
    XsRequest first{1, 0, 0, 0, -1}, last{-1, 0, 0, 0, -1};
    for (const XsRequest& q : {r, first, last}) {
        fcString l;
        xsEncodeRequest(q, l);
        // XS_REQUEST_MAX bounds the encoded text without its line end.
        EXPECT_LE(l.length(), XS_REQUEST_MAX);
        // The parser accepts a request without an end, or with either of the two record ends.
        for (const char* eor : {"", "\n", "\r"}) {
            std::string text = str(l) + eor;
            XsRequest back;
            ASSERT_TRUE(xsParseRequest(text.data(), text.size(), back)) << text;
            EXPECT_EQ(q.kind, back.kind);
            EXPECT_EQ(q.ok, back.ok);
            EXPECT_EQ(q.errors, back.errors);
            EXPECT_EQ(q.skipped, back.skipped);
            EXPECT_EQ(q.slot, back.slot);
        }
    }
    // Exactly five numbers are required: four, six, an empty one or one beyond the int range make
    // the request invalid.
    for (const char* bad : {"r:1:2:3:4\n", "r:1:2:3:4:5:6\n", "r:1:2:x:4:5\n", "r:1:2::4:5\n", "q:1:2:3:4:5",
                            "r:", "", "r:1:2:3:4:99999999999\n"}) {
        XsRequest back;
        EXPECT_FALSE(xsParseRequest(bad, strlen(bad), back)) << bad;
    }
}

TEST(XsProto, BunchHeaders) {
    fcString line;
    // No line end follows the parenthesis, as the first record of the bunch comes directly after
    // it.
    xsEncodeBunchHeader(5, line);
    EXPECT_EQ("(5)", str(line));
    struct Case {
        const char* why;
        std::string bytes;
        // 0 is a header, 42 the end of the bunches and 71 a broken line. The end of input counts
        // as a regular end, the same as the "!" marker.
        int rc;
        int slot;
        // What remains unread after the call, or null where a broken line makes that of no
        // interest.
        const char* rest;
    } cases[] = {
        {"a header and its records", "(5)rec1\rrec2\n", 0, 5, "rec1\rrec2\n"},
        {"the end marker", "!\n", 42, 0, ""},
        {"the end marker with the alternate end", "!\r", 42, 0, ""},
        {"the end of input", "", 42, 0, ""},
        {"a bang with something else", "!x", 71, 0, nullptr},
        {"no closing parenthesis", "(5", 71, 0, nullptr},
        {"no number", "()", 71, 0, nullptr},
        {"another line", "Y:\n", 71, 0, nullptr},
    };
    for (const Case& c : cases) {
        MemIn in(c.bytes);
        int slot = 0;
        // Either of the two record ends may close the "!" marker. After a header nothing more is
        // taken: of "(5)rec1..." only the three bytes "(5)" are gone.
        EXPECT_EQ(c.rc, xsReadBunchHeader(in.f, '\n', '\r', slot)) << c.why;
        if (c.rc == 0) {
            EXPECT_EQ(c.slot, slot) << c.why;
        }
        if (c.rest) {
            EXPECT_EQ(c.rest, in.rest()) << c.why;
        }
    }
}

TEST(XsProto, ABrokenRecordIsReportedWithItsPlace) {
    // The run codes outlive a single test, so what earlier tests left is cleared first.
    runcodes_reset_for_test();
    RunStreamCapture err(siderr);
    // The reporter itself returns 71, so a caller can hand its result straight on.
    EXPECT_EQ(71, xsReportBroken("cmd<3>", XS_PARAM_PATH));
    // The place passed in shows up as the service index of the message, so renumbering
    // XS_PARAM_PATH changes this text.
    EXPECT_EQ("[E] Error parsing work file cmd<3>. Service index: 3115\n", err.text());
}

// The fake peer, which decodes independently, reads what our encoders wrote.
TEST(XsProto, TheFakePeerReadsOurParameterAndPolicyLines) {
    Mtconx mc(0, 0, false);
    // Listening starts before the fork, so the port is known for the peer's arguments and its
    // connect can't come too early.
    mc.setup_listenSock();
    std::string where = "127.0.0.1:" + std::to_string(mc.port());
    int out[2];
    ASSERT_EQ(0, pipe(out));
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        // Not the device of that name but a pipe whose write end is closed, which gives the peer
        // an immediate end of input on stdin.
        int devnull[2];
        if (pipe(devnull) == 0) {
            dup2(devnull[0], 0);
            close(devnull[1]);
        }
        // The environment overrides the directory that was compiled in.
        std::string path = std::string(getenv("ZELT_BIN_DIR") ? getenv("ZELT_BIN_DIR") : ZELT_BIN_DIR) + "/xspeer";
        // The peer reads in the order of these words, so the parent has to write its parameters,
        // policy and bunches in that same order.
        execl(path.c_str(), path.c_str(), "--connect", where.c_str(), "params", "policy", "bunches",
              static_cast<char*>(nullptr));
        // Reached only when the exec failed. _exit leaves out the exit handlers and buffered
        // output inherited from the test process.
        _exit(127);
    }
    // While the parent held this end, the read loop below would never see the end of the peer's
    // output.
    close(out[1]);
    int fd = accept(mc.listenSocket(), nullptr, nullptr);
    ASSERT_GE(fd, 0);
    XsParams p;
    p.flags = 0x21;
    p.masterPid = 99;
    p.serveIndex = 2;
    p.mBuckets = 8;
    p.lBits = 12;
    p.rootInode = 0xabc;
    p.path = "/vorq/fs1/dir\nwith newline";
    p.fsName = "fs1";
    // l is used again for each line, as an encoder replaces what it held; bytes gathers the whole
    // conversation.
    fcString bytes, l;
    xsEncodeParams(p, l);
    bytes += l;
    xsEncodePolicy(1234, "RULE x\n", 7, l);
    bytes += l;
    xsEncodeBunchHeader(4, l);
    bytes += l;
    // Records inside a bunch end in "\r" and the last one in "\n", so the peer counts three here.
    bytes += "a\rb\rc\n";
    xsEncodeBunchHeader(0, l);
    bytes += l;
    // One record for slot 0, then the marker that ends the bunches.
    bytes += "d\n!\n";
    ASSERT_EQ(ssize_t(bytes.length()), write(fd, bytes.c_str(), size_t(bytes.length())));
    // Closes only the sending direction: the peer sees the end of input after the last byte.
    shutdown(fd, SHUT_WR);
    std::string got;
    char buf[4096];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0) got.append(buf, size_t(n));
    close(out[0]);
    close(fd);
    close(mc.listenSocket());
    int st;
    // Reaped only after its output was read to the end, so the peer can't be stuck on a full pipe
    // while the test waits for it.
    waitpid(pid, &st, 0);
    // Flags and inode are printed in hexadecimal, the other numbers in decimal. "end" is the byte
    // after the last counted text, which shows that the peer's count agrees with ours even across
    // the newline in the path.
    EXPECT_EQ(
        "params rev=421 flags=21 pid=99 index=2 buckets=8 bits=12 inode=abc path=b'/vorq/fs1/dir\\nwith newline' "
        "fs=b'fs1' snap=b'' end=b'\\n'\n"
        "policy time=1234 text=b'RULE x\\n' end=b'\\n'\n"
        "bunch slot=4 records=3\nbunch slot=0 records=1\nbunches=end\n",
        got);
}

// Our decoders read what the fake peer's independent encoders write.
TEST(XsProto, OurDecodersReadTheFakePeersLines) {
    char tmpl[] = "/tmp/xsproto_test.XXXXXX";
    std::string dir = mkdtemp(tmpl);
    std::string portFile = dir + "/port";
    std::string path = std::string(getenv("ZELT_BIN_DIR") ? getenv("ZELT_BIN_DIR") : ZELT_BIN_DIR) + "/xspeer";
    pid_t pid = fork();
    if (pid == 0) {
        int devnull[2];
        if (pipe(devnull) == 0) {
            dup2(devnull[0], 0);
            close(devnull[1]);
        }
        // A script of steps, which the reads below follow one for one. The peer turns the two
        // characters "\\n" into a real newline, and the colon that closes send-params leaves the
        // snapshot name empty.
        execl(path.c_str(), path.c_str(), "--listen", portFile.c_str(), "greet-cmd", "greet-msg:187",
              "send-params:421:3f:7:2:4294967295:10:abc:/vorq/fs1/x\\ny:fs1:", "send-policy:99:RULE\\n",
              "ready", "exit:71", "request:1:5:0:1:3", "announce:4", "keepalive", "send-bunch:7:a,b,c",
              "end-bunches", static_cast<char*>(nullptr));
        _exit(127);
    }
    int port = 0;
    // Waits up to about ten seconds (1000 times 10 ms) for the peer to write its port; a file that
    // is missing or still empty leaves port at 0.
    for (int i = 0; i < 1000 && port == 0; i++) {
        std::ifstream f(portFile);
        if (!(f >> port)) usleep(10000);
    }
    ASSERT_GT(port, 0);
    Mtconx mc(port, port, false);
    int fd = -1;
    ASSERT_EQ(0, mc.connect(fd, "127.0.0.1", 0));
    // From here on everything is read through this one stream. It buffers ahead, so a direct read
    // from fd would miss bytes; fclose also closes fd.
    FILE* in = fdopen(fd, "r");
    char line[256];
    int rev = 0;
    ASSERT_TRUE(fgets(line, sizeof line, in));
    EXPECT_EQ(XS_GREET_CMD, xsParseGreeting(line, strlen(line), rev));
    EXPECT_EQ(421, rev);
    ASSERT_TRUE(fgets(line, sizeof line, in));
    EXPECT_EQ(XS_GREET_MSG, xsParseGreeting(line, strlen(line), rev));
    // 187 is one below the required 188: recognised, but not accepted.
    EXPECT_FALSE(xsGreetingAccepted(XS_GREET_MSG, rev));
    XsParams p;
    // Read from the stream and not with fgets, which would cut the record at the newline inside
    // the path.
    ASSERT_EQ(0, xsReadParams(in, p));
    EXPECT_EQ(0x3fu, p.flags);
    EXPECT_EQ(4294967295u, p.mBuckets);
    EXPECT_EQ(0xabcu, p.rootInode);
    EXPECT_EQ("/vorq/fs1/x\ny", str(p.path));
    EXPECT_EQ("", str(p.snapName));
    UInt64 when = 0;
    fcString text;
    ASSERT_EQ(0, xsReadPolicy(in, when, text));
    EXPECT_EQ(99u, when);
    EXPECT_EQ("RULE\n", str(text));
    int code = 0;
    // Works only if xsReadPolicy also consumed the newline after the text; otherwise this would
    // fetch an empty line.
    ASSERT_TRUE(fgets(line, sizeof line, in));
    EXPECT_EQ(XS_READY_Y, xsParseReady(line, strlen(line), code));
    ASSERT_TRUE(fgets(line, sizeof line, in));
    EXPECT_EQ(XS_READY_X, xsParseReady(line, strlen(line), code));
    EXPECT_EQ(71, code);
    XsRequest r;
    ASSERT_TRUE(fgets(line, sizeof line, in));
    ASSERT_TRUE(xsParseRequest(line, strlen(line), r));
    EXPECT_EQ(3, r.slot);
    EXPECT_EQ(1, r.skipped);
    int index = 0;
    ASSERT_TRUE(fgets(line, sizeof line, in));
    EXPECT_EQ(XS_MSG_ANNOUNCE, xsClassifyMessage(line, strlen(line), index));
    EXPECT_EQ(4, index);
    ASSERT_TRUE(fgets(line, sizeof line, in));
    EXPECT_EQ(XS_MSG_KEEPALIVE, xsClassifyMessage(line, strlen(line), index));
    int slot = 0;
    ASSERT_EQ(0, xsReadBunchHeader(in, '\n', '\r', slot));
    EXPECT_EQ(7, slot);
    // The header reader stopped after the parenthesis, and fgets doesn't stop at "\r", so the
    // three records arrive as one line.
    ASSERT_TRUE(fgets(line, sizeof line, in));
    EXPECT_STREQ("a\rb\rc\n", line);
    EXPECT_EQ(42, xsReadBunchHeader(in, '\n', '\r', slot));
    fclose(in);
    int st;
    waitpid(pid, &st, 0);
    // Also catches a failed exec, which would end with 127.
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    std::string cmd = "rm -rf '" + dir + "'";
    (void)!system(cmd.c_str());
}

}  // namespace
