// ctest-label: standin
// Control requests: setting and removing attributes (6002), the two probes, pool,
// replication and compression changes, restripe and key rewrap; the form checks with
// the error offset at the bad part; all parts or none; descriptors outside the file
// systems; and injected refusals filling the matching hint's reason.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "tests/platform/libvorq/standin_fixture.h"
#include "tests/tools/vorqprobe/fcntlreq.h"

namespace {

using fcntlreq::Builder;

// Builds request buffers, sends them on a freshly opened descriptor and checks the return value
// and errno, the words written back into the request, and what is then stored for the file. The
// add helpers append a part and return its byte offset, finish completes the request before it is
// sent, and send collects the outcome. Afterwards reason reads the refused part, while attr and
// state read the file. Several tables run in order on one file, so a later row starts from what
// the earlier rows left behind.
struct Result {
    int rc = 0, err = 0;
    int32_t offset = 0;
};

class FcntlTest : public StandinTest {
protected:
    // extraConf is still empty at this point. A test that sets it must call writeConf again, which
    // rewrites vorq.conf and reloads the library.
    void SetUp() override {
        StandinTest::SetUp();
        mkdirs("d");
        writeFile(path("f"), "data");
        writeConf();
    }

    // The file system with three pools and two keys, plus extraConf.
    void writeConf() {
        // The tests lean on these values: 3 is the limit in the replication table, k1 and k2 are
        // the keys known to the rewrap test, and cold is the pool that refuses user data.
        conf(std::string("fs fs1\n  mount @FS@\n  max-replicas 3\n  keys k1 k2\n") +
             "  pool system id 0 block-size 256K size 10G used 1G\n"
             "  pool data id 1 block-size 1M size 100G used 0\n"
             "  pool cold id 2 block-size 1M size 1T used 0 nodata\n" + extraConf);
    }

    // The request is changed in place by the call, so callers read reasons and results from b
    // after this returns. openFlags replaces the default flags rather than adding to them; only
    // O_CLOEXEC is always added.
    Result send(const std::string& p, Builder& b, bool restripe = false, int openFlags = O_RDONLY | O_NONBLOCK) {
        Result r;
        int fd = open(p.c_str(), openFlags | O_CLOEXEC);
        EXPECT_GE(fd, 0) << p;
        errno = 0;
        r.rc = restripe ? vorq_restripe_file(fd, b.data(), 0) : vorq_fcntl(fd, b.data());
        // errno is saved before close, which could overwrite it.
        r.err = errno;
        r.offset = b.errorOffset();
        close(fd);
        return r;
    }

    // A failed lookup is recorded as a test failure but does not stop the test, and the zeroed
    // structure gives the caller defined values to compare.
    vorq_standin_state_t state(const std::string& p) {
        vorq_standin_state_t s{};
        EXPECT_EQ(vorq_standin_get_state(p.c_str(), &s), 0) << vorq_standin_error();
        return s;
    }

    // The text "<absent>" keeps a missing attribute apart from one with an empty value. The
    // returned length is used, so NUL bytes survive. A value over 256 bytes also makes getxattr
    // fail and would read as absent.
    static std::string attr(const std::string& p, const char* name) {
        char buf[256];
        ssize_t n = getxattr(p.c_str(), name, buf, sizeof buf);
        return n < 0 ? "<absent>" : std::string(buf, static_cast<size_t>(n));
    }

    // part is the byte offset an add helper returned. The word 4 bytes into the part is its type,
    // and the type decides where the reason word lies.
    static int32_t reason(const Builder& b, size_t part) {
        return b.get(part + fcntlreq::reasonOffset(b.get(part + 4)));
    }

    std::string extraConf;
};

// The rows form one story on one attribute: "xy" is created, replaced by "zz", emptied and
// removed. Reordering them changes the expected results.
TEST_F(FcntlTest, SetAttributeCreatesReplacesAndRemoves) {
    std::string f = path("f");
    struct Case {
        const char* why;
        std::string name;
        const char* value;  // null: remove
        // False means replace only, so the attribute must already exist; with true it may be
        // created.
        bool createOk;
        int err;            // also the reason word
        std::string after;  // the stored user.vorq.a afterwards
    } cases[] = {
        {"replace only, absent", "vorq.a", "xy", false, ENODATA, "<absent>"},
        {"remove, absent", "vorq.a", nullptr, true, ENODATA, "<absent>"},
        {"create", "vorq.a", "xy", true, 0, "xy"},
        {"replace only, present", "vorq.a", "zz", false, 0, "zz"},
        {"empty value", "vorq.a", "", true, 0, ""},
        {"remove", "vorq.a", nullptr, true, 0, "<absent>"},
        {"no known prefix", "foo.a", "v", true, EINVAL, "<absent>"},
        {"system names are not set this way", "system.posix_acl_access", "v", true, EINVAL, "<absent>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        Builder b;
        std::string v = c.value ? c.value : "";
        // A null pointer asks for removal, while a pointer to an empty string stores an empty
        // value, so the two cannot share the text alone.
        size_t p = fcntlreq::addSetXattr(b, c.name, c.value ? &v : nullptr, c.createOk);
        b.finish();
        Result r = send(f, b);
        EXPECT_EQ(r.rc, c.err ? -1 : 0);
        // On success errno is compared with itself, so its value is left open; only a refusal has
        // a fixed errno.
        EXPECT_EQ(r.err, c.err ? c.err : r.err);
        if (c.err) {
            EXPECT_EQ(reason(b, p), c.err);
            // The header takes 16 bytes, so the first and only part starts at offset 16.
            EXPECT_EQ(r.offset, 16);
        }
        // The request names the attribute vorq.a and the file system stores it as user.vorq.a.
        // Rows that use another name check that this one stays absent.
        EXPECT_EQ(attr(f, "user.vorq.a"), c.after);
    }
    // Raw values keep their NUL bytes.
    Builder b;
    // The length 3 is given because a string built from the literal alone would end at the NUL and
    // hold just "a".
    std::string raw("a\0b", 3);
    fcntlreq::addSetXattr(b, "vorq.raw", &raw, true);
    b.finish();
    EXPECT_EQ(send(f, b).rc, 0);
    EXPECT_EQ(attr(f, "user.vorq.raw"), raw);
}

TEST_F(FcntlTest, MalformedRequestsAreRefusedAtTheBadPart) {
    struct Case {
        const char* why;
        void (*build)(Builder&);
        bool restripe;
        // With a 16-byte header and a 32-byte probe, a second part starts at 48. A total of 40
        // cuts the probe short, so the error is at 16; a total of 56 leaves 8 stray bytes after
        // it, so the error is at 48. Faults of the request as a whole are reported at 0.
        int32_t offset;
    } cases[] = {
        {"total below the header", [](Builder& b) { b.finish(12); }, false, 0},
        {"version 2", [](Builder& b) { fcntlreq::addProbe(b, VORQ_PT_PROBE_COMPRESS), b.finish(-1, 2); }, false, 0},
        {"over 64 KiB", [](Builder& b) { b.finish(VORQ_FCNTL_MAX_LEN + 8); }, false, 0},
        {"unknown type", [](Builder& b) { fcntlreq::addProbe(b, VORQ_PT_PROBE_COMPRESS), b.addPart(9999, 24), b.finish(); }, false, 48},
        {"part runs past the total", [](Builder& b) { fcntlreq::addProbe(b, VORQ_PT_PROBE_COMPRESS), b.finish(40); }, false, 16},
        {"total longer than the parts", [](Builder& b) { fcntlreq::addProbe(b, VORQ_PT_PROBE_COMPRESS), b.finish(56); }, false, 48},
        {"part shorter than its type", [](Builder& b) { b.addPart(VORQ_PT_CHANGE_REPL, 24), b.finish(); }, false, 16},
        {"restripe outside vorq_restripe_file", [](Builder& b) { fcntlreq::addRestripe(b), b.finish(); }, false, 16},
        {"restripe without its hint", [](Builder& b) { fcntlreq::addPool(b, "data"), b.finish(); }, true, 0},
        {"restripe options that do not match", [](Builder& b) { fcntlreq::addPool(b, "data"), fcntlreq::addRestripe(b, 2), b.finish(); }, true, 48},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        Builder b;
        c.build(b);
        // Several rows expect offset 0, which an untouched word could hold by chance; -7 matches
        // no row.
        b.put(8, -7);  // the error offset must be written
        Result r = send(path("f"), b, c.restripe);
        EXPECT_EQ(r.rc, -1);
        EXPECT_EQ(r.err, EINVAL);
        // A total of 12 does not cover the 16-byte header, so nothing is demanded of the error
        // offset in that row.
        if (b.get(0) >= 16) {
            EXPECT_EQ(r.offset, c.offset);
        }
        // Some rows carry a valid change to the data pool beside the bad part, so the pool must
        // still be system.
        EXPECT_EQ(state(path("f")).pool, std::string("system")) << "nothing changed";
    }
    Builder header;
    header.finish();
    EXPECT_EQ(send(path("f"), header).rc, 0) << "a request of only the header";
}

TEST_F(FcntlTest, PoolChangeAndItsRefusals) {
    ASSERT_EQ(symlink("f", path("lnk").c_str()), 0);
    struct Case {
        const char* why;
        std::string target, pool;
        // O_PATH with O_NOFOLLOW opens the link itself; an ordinary open would follow it to f and
        // change that file instead.
        int openFlags;
        // 0 marks a row that must succeed. The refusals share EINVAL, so the reason word is what
        // tells them apart.
        int32_t reason;
    } cases[] = {
        {"unknown pool", "f", "nope", O_RDONLY, 7},
        {"pool without user data", "f", "cold", O_RDONLY, 8},
        {"directory to a data pool", "d", "data", O_RDONLY, 9},
        {"symbolic link", "lnk", "data", O_PATH | O_NOFOLLOW, 10},
        {"directory to system", "d", "system", O_RDONLY, 0},
        {"file to data", "f", "data", O_RDONLY, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        Builder b;
        fcntlreq::addProbe(b, VORQ_PT_PROBE_COMPRESS);  // the pool hint is not the first part
        // Behind the header and the probe this part starts at 48, so an error offset that always
        // named the first part, 16, would be caught.
        size_t p = fcntlreq::addPool(b, c.pool);
        b.finish();
        Result r = send(path(c.target), b, false, c.openFlags);
        if (c.reason) {
            EXPECT_EQ(r.rc, -1);
            EXPECT_EQ(r.err, EINVAL);
            EXPECT_EQ(reason(b, p), c.reason);
            EXPECT_EQ(r.offset, static_cast<int32_t>(p)) << "the hint's offset";
        } else {
            EXPECT_EQ(r.rc, 0) << r.err;
            EXPECT_EQ(state(path(c.target)).pool, c.pool);
        }
    }
    vorq_fssnap_handle* h = vorq_get_fssnaphandle_by_name("fs1", nullptr);
    ASSERT_NE(h, nullptr);
    vorq_ino64_t highest = 0;
    // Opened after the changes, so the scan has to read the new pool rather than the one the file
    // started with.
    vorq_iscan_t* s = vorq_open_inodescan64(h, nullptr, &highest);
    const vorq_iattr64_t* ia = nullptr;
    ASSERT_EQ(vorq_stat_inode64(s, realIno(path("f")), highest, &ia), 0);
    ASSERT_NE(ia, nullptr);
    EXPECT_EQ(ia->ia_datapoolid, 1u) << "the next scan shows the pool";
    // The data pool is configured with 1M blocks and system with 256K, so the block size must
    // follow the pool.
    EXPECT_EQ(ia->ia_blocksize, 1024u * 1024);
    // The scan was opened from h, so it is closed before h is freed.
    vorq_close_inodescan(s);
    vorq_free_fssnaphandle(h);
}

// The file starts with count 1 and maximum 2 for both metadata and data, under a file system limit
// of 3. Changes add up: once data is at 3 and 3, the last row fails because a maximum of 2 would
// lie below the stored count.
TEST_F(FcntlTest, ReplicationChangesAndLimits) {
    struct Case {
        const char* why;
        int32_t m, mm, d, dm;
        // The two values are the refused number and the bound it broke: 4 against 3 when
        // max-replicas is exceeded, 3 against 2 when a count passes its maximum.
        int32_t reason, value1, value2;
        unsigned repl_meta, maxrepl_meta, repl_data, maxrepl_data;  // afterwards
    } cases[] = {
        {"metadata count above max-replicas", 4, 0, 0, 0, 1, 4, 3, 1, 2, 1, 2},
        {"metadata maximum above max-replicas", 0, 5, 0, 0, 2, 5, 3, 1, 2, 1, 2},
        {"data count below 1", 0, 0, -1, 0, 3, -1, 3, 1, 2, 1, 2},
        {"data maximum above max-replicas", 0, 0, 0, 4, 4, 4, 3, 1, 2, 1, 2},
        {"data count above its maximum", 0, 0, 3, 0, 3, 3, 2, 1, 2, 1, 2},
        {"raise data with its maximum", 0, 0, 3, 3, 0, 0, 0, 1, 2, 3, 3},
        {"0 leaves values unchanged", 2, 0, 0, 0, 0, 0, 0, 2, 2, 3, 3},
        {"lowering a maximum below its count", 0, 0, 0, 2, 3, 3, 2, 2, 2, 3, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        Builder b;
        size_t p = fcntlreq::addRepl(b, c.m, c.mm, c.d, c.dm);
        b.finish();
        Result r = send(path("f"), b);
        EXPECT_EQ(r.rc, c.reason ? -1 : 0);
        if (c.reason) {
            EXPECT_EQ(r.err, EINVAL);
            EXPECT_EQ(b.get(p + offsetof(vorq_fcntl_repl_t, errReason)), c.reason);
            EXPECT_EQ(b.get(p + offsetof(vorq_fcntl_repl_t, errValue1)), c.value1);
            EXPECT_EQ(b.get(p + offsetof(vorq_fcntl_repl_t, errValue2)), c.value2);
        }
        // Read after refused rows too, to show that a refusal leaves all four numbers as they
        // were.
        vorq_standin_state_t s = state(path("f"));
        EXPECT_EQ(s.repl_meta, c.repl_meta);
        EXPECT_EQ(s.maxrepl_meta, c.maxrepl_meta);
        EXPECT_EQ(s.repl_data, c.repl_data);
        EXPECT_EQ(s.maxrepl_data, c.maxrepl_data);
    }
}

TEST_F(FcntlTest, CompressionAndProbes) {
    Builder on;
    fcntlreq::addCompress(on, true);
    on.finish();
    ASSERT_EQ(send(path("f"), on).rc, 0);
    EXPECT_EQ(state(path("f")).compressed, 1);
    // The same fact is visible twice, as the compressed field and as a bit in xflags, and both
    // must agree.
    EXPECT_EQ(state(path("f")).xflags & VORQ_WINFLAG_COMPRESSED, unsigned(VORQ_WINFLAG_COMPRESSED));
    Builder off;
    fcntlreq::addCompress(off, false);
    off.finish();
    ASSERT_EQ(send(path("f"), off).rc, 0);
    EXPECT_EQ(state(path("f")).compressed, 0);

    Builder dir;
    size_t p = fcntlreq::addCompress(dir, true);
    dir.finish();
    Result r = send(path("d"), dir);
    EXPECT_EQ(r.rc, -1);
    // A directory is refused with ENOSYS, not the EINVAL of the pool and replication refusals.
    EXPECT_EQ(r.err, ENOSYS);
    EXPECT_EQ(reason(dir, p), 32);

    // A probe changes nothing and returns 0 even when the answer is no. The answer is in the
    // result words, where 0 means supported.
    auto probe = [&](int32_t type, int32_t* w1, int32_t* w2) {
        Builder b;
        size_t at = fcntlreq::addProbe(b, type);
        b.finish();
        // 16 bytes of header and 32 of probe, the sizes the offsets in the malformed-request table
        // rest on.
        EXPECT_EQ(b.size(), 48u);
        Result pr = send(path("f"), b);
        EXPECT_EQ(pr.rc, 0);
        *w1 = b.get(at + offsetof(vorq_fcntl_probe_t, result1));
        *w2 = b.get(at + offsetof(vorq_fcntl_probe_t, result2));
    };
    int32_t w1 = -1, w2 = -1;
    probe(VORQ_PT_PROBE_COMPRESS, &w1, &w2);
    EXPECT_EQ(w1, 0);
    probe(VORQ_PT_PROBE_SNAPMIG, &w1, &w2);
    EXPECT_EQ(w1, 0);
    EXPECT_EQ(w2, 0);

    extraConf = "  compression no\n  snapshot-migration no\n";
    writeConf();
    probe(VORQ_PT_PROBE_COMPRESS, &w1, &w2);
    EXPECT_EQ(w1, 1);
    probe(VORQ_PT_PROBE_SNAPMIG, &w1, &w2);
    EXPECT_EQ(w1, 0);
    // Compression answers in the first word, but switched-off snapshot migration shows as 1 in the
    // second while the first stays 0.
    EXPECT_EQ(w2, 1);
    Builder c;
    p = fcntlreq::addCompress(c, true);
    c.finish();
    r = send(path("f"), c);
    EXPECT_EQ(r.err, ENOSYS);
    // errno is ENOSYS here as for the directory, so only the reason, 35 instead of 32, tells the
    // two cases apart.
    EXPECT_EQ(reason(c, p), 35);
}

TEST_F(FcntlTest, AllPartsOrNone) {
    // A refused part stops the ones before it from applying.
    Builder b;
    std::string v = "1";
    fcntlreq::addSetXattr(b, "vorq.a", &v, true);
    fcntlreq::addPool(b, "data");
    // 9 is above the limit of 3. The bad part comes last, so the two good parts before it would
    // already be applied if parts were handled one at a time.
    size_t bad = fcntlreq::addRepl(b, 9, 0, 0, 0);
    b.finish();
    Result r = send(path("f"), b);
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(r.offset, static_cast<int32_t>(bad));
    EXPECT_EQ(attr(path("f"), "user.vorq.a"), "<absent>");
    EXPECT_EQ(state(path("f")).pool, std::string("system"));

    // An attribute the file system refuses when it is written undoes the earlier one.
    Builder big;
    // 60000 bytes still fit into a request of at most 64 KiB, so the form checks pass and the
    // refusal can only come when the attribute is written.
    std::string huge(60000, 'h');
    fcntlreq::addSetXattr(big, "vorq.a", &v, true);
    size_t second = fcntlreq::addSetXattr(big, "vorq.big", &huge, true);
    big.finish();
    r = send(path("f"), big);
    if (r.rc == 0) GTEST_SKIP() << "this file system takes 60000-byte attributes";
    // Which errno a file system gives for an oversized attribute varies, so any nonzero reason
    // will do.
    EXPECT_NE(reason(big, second), 0);
    EXPECT_EQ(r.offset, static_cast<int32_t>(second));
    EXPECT_EQ(attr(path("f"), "user.vorq.a"), "<absent>");
}

TEST_F(FcntlTest, RestripeAppliesTheHintsAndCountsAMove) {
    Builder b;
    // A data count of 2 is within the starting maximum of 2, so the maximum can be left at 0,
    // meaning unchanged.
    fcntlreq::addRepl(b, 0, 0, 2, 0);
    fcntlreq::addPool(b, "data");
    fcntlreq::addRestripe(b);
    b.finish();
    Result r = send(path("f"), b, true);
    ASSERT_EQ(r.rc, 0) << r.err;
    vorq_standin_state_t s = state(path("f"));
    EXPECT_EQ(s.pool, std::string("data"));
    EXPECT_EQ(s.repl_data, 2u);
    EXPECT_EQ(s.moves, 1u);
    Builder only;
    fcntlreq::addRestripe(only);
    only.finish();
    ASSERT_EQ(send(path("f"), only, true).rc, 0);
    // A restripe without other hints still counts as a move, so the counter goes from 1 to 2.
    EXPECT_EQ(state(path("f")).moves, 2u);
    int fd = open(path("f").c_str(), O_RDONLY);
    errno = 0;
    // The same request succeeded with 0 as the third argument, so the 1 is what gets refused.
    EXPECT_EQ(vorq_restripe_file(fd, only.data(), 1), -1);
    EXPECT_EQ(errno, EINVAL);
    close(fd);
}

TEST_F(FcntlTest, KeyRewrap) {
    const char* kv[] = {"key=k1"};
    ASSERT_EQ(vorq_standin_set(path("f").c_str(), 1, kv), 0) << vorq_standin_error();
    // The refusals run first and must leave k1 in place, so the last row still finds it. A wrong
    // current key gives EINVAL, an unconfigured new key ENOENT.
    struct Case {
        const char* why;
        const char *from, *to;
        int err;
        const char* after;
    } cases[] = {
        {"from is not the file's key", "k2", "k1", EINVAL, "k1"},
        {"unknown to", "k1", "k9", ENOENT, "k1"},
        {"rewrap", "k1", "k2", 0, "k2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        int fd = open(path("f").c_str(), O_RDONLY);
        errno = 0;
        int rc = vorq_enc_file_rewrap_key(fd, c.from, c.to);
        close(fd);
        EXPECT_EQ(rc, c.err ? -1 : 0);
        if (c.err) {
            EXPECT_EQ(errno, c.err);
        }
        EXPECT_EQ(std::string(state(path("f")).key), c.after);
    }
}

TEST_F(FcntlTest, DescriptorsOutsideAndNullRequests) {
    Builder b;
    // A request of only the header is valid on a file inside the tree, so the refusals below are
    // due to the descriptor.
    b.finish();
    int pipefd[2];
    ASSERT_EQ(pipe(pipefd), 0);
    // Lies beside the declared tree, not under it, though in the same temporary directory.
    std::string outside = base + "/outside";
    writeFile(outside, "x");
    int ofd = open(outside.c_str(), O_RDONLY);
    struct Case {
        const char* why;
        int fd;
        int err;
    } cases[] = {
        {"a pipe", pipefd[0], EINVAL},
        {"a file outside", ofd, EINVAL},
        {"not a descriptor", 999, EBADF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        errno = 0;
        EXPECT_EQ(vorq_fcntl(c.fd, b.data()), -1);
        EXPECT_EQ(errno, c.err);
        errno = 0;
        EXPECT_EQ(vorq_enc_file_rewrap_key(c.fd, "k1", "k2"), -1);
        EXPECT_EQ(errno, c.err);
    }
    close(pipefd[0]);
    close(pipefd[1]);
    close(ofd);
    int fd = open(path("f").c_str(), O_RDONLY);
    errno = 0;
    // The descriptor is good this time, so the null request alone causes EINVAL.
    EXPECT_EQ(vorq_fcntl(fd, nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
    close(fd);
}

TEST_F(FcntlTest, InjectedRefusalsFillTheMatchingHint) {
    writeFile(path("bad1"), "x");
    // The first rule matches by path and fires once; the second has no path and so applies to f as
    // well.
    extraConf = "inject vorq_fcntl path=*/bad* errno=22 reason=7 count=1\n"
                "inject vorq_restripe_file errno=1 reason=36\n";
    writeConf();
    Builder b;
    fcntlreq::addCompress(b, true);
    size_t pool = fcntlreq::addPool(b, "data");
    b.finish();
    Result r = send(path("bad1"), b);
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(r.err, EINVAL);
    // Reason 7 belongs to pool changes, so it must land in the pool part although the compression
    // part comes first.
    EXPECT_EQ(reason(b, pool), 7);
    EXPECT_EQ(r.offset, static_cast<int32_t>(pool));
    Builder again;
    fcntlreq::addPool(again, "data");
    again.finish();
    EXPECT_EQ(send(path("bad1"), again).rc, 0) << "count=1 fires once";

    Builder rs;
    fcntlreq::addPool(rs, "system");
    size_t hint = fcntlreq::addRestripe(rs);
    rs.finish();
    r = send(path("f"), rs, true);
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(r.err, EPERM);
    // The reason goes to the restripe hint, not to the pool part before it, and errno 1 from the
    // rule arrives as EPERM.
    EXPECT_EQ(reason(rs, hint), 36);
}

}  // namespace
