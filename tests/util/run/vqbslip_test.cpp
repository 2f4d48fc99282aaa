// ctest-label: cand
// Slip base: counted request and result texts through a work file, the dump
// line, the registry of slip types, the master's numbering and local run, and
// test slips sent round through the in-process dispatcher's workers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

#include "tasking/lockthing.h"
#include "tests/tools/slipdisp/inprocslips.h"
#include "util/run/vqbsmaster.h"
#include "util/run/vqbslip.h"
#include "util/workfile.h"

namespace {

std::string makeTempDir() {
    // mkdtemp replaces the X characters in place, so the template has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/vqbslipXXXXXX";
    const char* d = mkdtemp(tmpl);
    return d ? d : "/tmp";
}

std::string slurp(const std::string& path) {
    FILE* f = fopen(path.c_str(), "r");
    // A file that cannot be opened gives a marker text, so a comparison can tell it from an empty
    // file.
    if (!f) return "<none>";
    std::string s;
    // getc returns an int; held in a char, EOF could not be told from a byte of value 255.
    int c;
    while ((c = getc(f)) != EOF) s += static_cast<char>(c);
    fclose(f);
    return s;
}

TEST(VQBSlip, CountedTextsRoundTrip) {
    std::string dir = makeTempDir();
    std::string path = dir + "/req";
    // Request and result are written one after the other with no separator, so "parm: a" gives
    // 7!parm: a7!parm: a. The second text can be read only if the first read stops exactly at its
    // count.
    struct Case {
        const char* name;
        const char* text;
        const char* wire;
    } cases[] = {
        {"an empty text is 0!", "", "0!"},
        {"a plain text", "parm: a", "7!parm: a"},
        {"newlines and bangs travel counted", "a\n!b", "4!a\n!b"},
    };
    for (const Case& c : cases) {
        VQBSlip out;
        out.bs_request = c.text;
        out.bs_result = c.text;
        WorkFile wf;
        ASSERT_EQ(wf.reopen(path.c_str(), "w", false, false), 0);
        EXPECT_GE(out.write_req_parms(wf), 0) << c.name;
        EXPECT_GE(out.write_result(wf), 0) << c.name;
        wf.close();
        EXPECT_EQ(slurp(path), std::string(c.wire) + c.wire) << c.name;
        VQBSlip in;
        // The old text must be replaced and not kept or added to; the row with the empty text
        // depends on this most.
        in.bs_request = "stale";
        ASSERT_EQ(wf.reopen(path.c_str(), "r", false, false), 0);
        EXPECT_EQ(in.read_req_parms(wf), 0) << c.name;
        EXPECT_EQ(in.read_result(wf), 0) << c.name;
        wf.close();
        EXPECT_STREQ(in.bs_request.c_str(), c.text) << c.name;
        EXPECT_STREQ(in.bs_result.c_str(), c.text) << c.name;
    }
    // A text shorter than its count is corruption, not a short read.
    FILE* f = fopen(path.c_str(), "w");
    // The count promises 9 characters and only 3 follow, so the read has to report an error.
    fputs("9!abc", f);
    fclose(f);
    WorkFile wf;
    ASSERT_EQ(wf.reopen(path.c_str(), "r", false, false), 0);
    VQBSlip in;
    EXPECT_NE(in.read_req_parms(wf), 0);
    wf.close();
    // The file goes first, because rmdir removes only an empty directory.
    unlink(path.c_str());
    rmdir(dir.c_str());
}

TEST(VQBSlip, DumpAndCopy) {
    VQBSlip s;
    s.set_name("PMSJob");
    s.bs_bucket = 12;
    s.bs_rc = -1;
    s.bs_repost = 1;
    char buf[128] = {};
    FILE* f = fmemopen(buf, sizeof buf, "w");
    s.dump(f, true);
    s.dump(f, false);
    // The stream is buffered, so the text is sure to be in buf only after the close.
    fclose(f);
    // Both forms stand back to back: bucket 12, the type name, code -1 and re-post flag 1, with a
    // colon after the first and a newline after the second.
    EXPECT_STREQ(buf, "Buck:12 PMSJob -1 1:Buck:12 PMSJob -1 1\n");
    VQBSlip t;
    t.bs_rc = 3;
    t.bs_result = "r";
    s.copy_res(t);
    EXPECT_EQ(s.bs_rc, 3);
    EXPECT_STREQ(s.bs_result.c_str(), "r");
    VQBSlipFactory plain;
    VQBSlip* p = plain.newVQBSlip();
    EXPECT_EQ(p->bs_rc, 0);
    EXPECT_EQ(p->bs_repost, 0);
    // The -1 says that no helper has had the slip; the helper numbers used in these tests start at
    // 1.
    EXPECT_EQ(p->bs_helperIndex, -1);
    delete p;
}

TEST(VQBSlip, Registry) {
    VQBSFactoryRegistrar reg;
    // The registry hands back the very pointers it was given, so a factory has to live as long as
    // its name is registered.
    VQBSlipFactory a, b;
    EXPECT_EQ(reg.lookup("x"), nullptr);
    reg.registr("x", &a);
    reg.registr("x", &b);
    EXPECT_EQ(reg.lookup("x"), &b) << "the last registration holds";
    reg.registr("", &a);
    EXPECT_EQ(reg.lookup(""), &a) << "an empty type name is a name like any";
    reg.registr("x", nullptr);
    EXPECT_EQ(reg.lookup("x"), nullptr) << "a null factory removes the name";
    EXPECT_EQ(reg.names(), std::vector<std::string>{""}) << "and its place in the order";
    reg.registr("x", &a);
    EXPECT_EQ(reg.names(), (std::vector<std::string>{"", "x"})) << "a name comes back at the end";
    reg.registr("x", nullptr);
    EXPECT_EQ(reg.make("x"), nullptr);
    VqbsTester::registr(reg);
    VQBSlip* t = reg.make("VqbsTester");
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t->bs_name.c_str(), "VqbsTester");
    EXPECT_EQ(t->bs_rc, -1);
    EXPECT_EQ(t->bs_repost, 1);
    delete t;
}

TEST(VQBSlip, TestSlipCode) {
    // The three codes agree with the remainder of the last character's value divided by 3: 55 is
    // 18 times 3 plus 1, 48 leaves 0 and 53 leaves 2.
    struct Case {
        const char* result;
        int code;
    } cases[] = {
        {"2014-03-03@10:15:37", 1},  // '7' is 55
        {"2014-03-03@10:15:30", 0},  // '0' is 48
        {"2014-03-03@10:15:35", 2},  // '5' is 53
    };
    for (const Case& c : cases) EXPECT_EQ(VqbsTestSlip::code_of(fcString(c.result)), c.code) << c.result;
    VqbsTestSlip s;
    ThreadThing tt("test");
    VQBSthreadResource* res = nullptr;
    s.execute(tt, res);
    // The stamp has the form of the texts above, 19 characters long. Its last digit depends on the
    // clock, so the code is checked against the text itself.
    EXPECT_EQ(s.bs_result.length(), 19);
    EXPECT_EQ(s.bs_rc, VqbsTestSlip::code_of(s.bs_result));
}

// A slip that counts its callbacks and deletes itself there.
std::atomic<int> g_selfDeleted{0};
// One class serves as slip and as factory. The registered object only makes new ones and must
// never be posted, because the callback deletes the object it runs on.
class SelfDeletingSlip : public VQBSlip, public VQBSlipFactory {
public:
    SelfDeletingSlip() { set_name("selfdel"); }
    VQBSlip* newVQBSlip() override { return new SelfDeletingSlip(); }
    void execute(ThreadThing&, VQBSthreadResource*&) override {
        bs_result = bs_request;
        bs_result += "!done";
        bs_rc = 5;
    }
    int callback(ThreadThing&) override {
        // Counts only a slip whose code and result both came back. "!done" alone has 5 characters,
        // so a longer result proves that the request text travelled too.
        if (bs_rc == 5 && bs_result.length() > 5) g_selfDeleted++;
        delete this;
        return 0;
    }
};

// A slip that hands its code to the test and deletes itself.
class RecordingSlip : public VQBSlip {
public:
    explicit RecordingSlip(std::atomic<int>* rc) : r_rc(rc) {}
    int callback(ThreadThing&) override {
        // The pointer and the code are copied out first because no member may be touched after the
        // delete. Storing last means that a test that sees the code knows the slip is gone.
        std::atomic<int>* rc = r_rc;
        int code = bs_rc;
        delete this;
        rc->store(code);
        return 0;
    }
    // Points at an atomic owned by the test, which must stay alive until the callback has run.
    std::atomic<int>* r_rc;
};

TEST(VQBSMasterState, NumbersAndRunsLocallyWithoutDispatcher) {
    VQBSMasterState master;
    ThreadThing tt("test");
    VQBSlip a, b;
    // A slip whose bucket is 0 gets the next number, while 40 is kept and does not move the
    // counter: a becomes 1 and c becomes 2, not 41.
    b.bs_bucket = 40;
    EXPECT_EQ(master.post_bs(tt, &a), 0);
    EXPECT_EQ(master.post_bs(tt, &b), 0);
    VQBSlip c;
    EXPECT_EQ(master.post_bs(tt, &c), 0);
    EXPECT_EQ(a.bs_bucket, 1u);
    EXPECT_EQ(b.bs_bucket, 40u) << "a numbered slip keeps its number";
    EXPECT_EQ(c.bs_bucket, 2u);
    VqbsTester tester;
    EXPECT_EQ(tester.testi(tt, &master, 0), 0);
    EXPECT_EQ(tester.testi(tt, &master, 4), 0);
    EXPECT_EQ(master.idle_receivers(), 0);
}

TEST(InProcSlipDispatcher, SlipsTravelThroughWorkFiles) {
    std::string dir = makeTempDir();
    static SelfDeletingSlip proto;
    // Workers make their own copy of a slip from its type name through the global registry, so
    // both types must be registered before anything is posted.
    globalVQBSRegistrar.registr("selfdel", &proto);
    VqbsTester::registr(globalVQBSRegistrar);
    VQBSMasterState master;
    ThreadThing tt("test");
    {
        // The inner block ends the dispatcher before the checks that follow it, so the count of
        // 40, the idle count of 0 and the empty directory are tested after its workers have
        // finished.
        InProcSlipDispatcher disp(4, dir.c_str());
        // Give the workers time to wait first: they count once installed.
        for (int i = 0; i < 2000 && master.idle_receivers() < 4; i++) {
            usleep(1000);
            if (i == 50) disp.install(&master);
        }
        EXPECT_EQ(master.idle_receivers(), 4) << "every waiting worker is an idle receiver";
        VqbsTester tester;
        EXPECT_EQ(tester.testi(tt, &master, 60), 0);
        g_selfDeleted = 0;
        for (int i = 0; i < 40; i++) {
            SelfDeletingSlip* s = new SelfDeletingSlip();
            s->bs_request.appendf("req %d", i);
            ASSERT_EQ(master.post_bs(tt, s), 0);
        }
        // An unknown type fails with 71 and still comes back.
        std::atomic<int> rc{-100};
        RecordingSlip* odd = new RecordingSlip(&rc);
        odd->set_name("no such type");
        ASSERT_EQ(master.post_bs(tt, odd), 0);
        // Waits 2000 polls of 1 ms at most; -100 is the starting value and means that the callback
        // has not run.
        for (int i = 0; i < 2000 && rc.load() == -100; i++) usleep(1000);
        EXPECT_EQ(rc.load(), 71);
    }
    EXPECT_EQ(g_selfDeleted.load(), 40);
    EXPECT_EQ(master.idle_receivers(), 0);
    EXPECT_EQ(rmdir(dir.c_str()), 0) << "the workers removed their work files";
    // The registry outlives this test, so the name is taken out again.
    globalVQBSRegistrar.registr("selfdel", nullptr);
}

}  // namespace
