// ctest-label: rt.nls
// CatGets with and without a catalog, its refusal of catalog texts whose
// conversions differ from the default, what it leaves untouched (errno,
// the signal mask), and the locale's yes/no helpers.
#include "classes/basic/catalog.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>

#include "tests/classes/basic/nlsfixture.h"

namespace {

using nlstest::CatalogTest;

// The comparisons are of pointers: without a usable catalog CatGets hands back the caller's own
// default, not a copy. Cleanup with nothing open reports -1.
TEST_F(CatalogTest, WithoutCatalogTheDefaultItself) {
    ASSERT_EQ(CatHandle, nullptr);
    const char* def = "Error code %d";
    EXPECT_EQ(CatGets(1, 298, def), def);
    errno = 0;
    EXPECT_EQ(CleanupPelvoNLS(), -1) << "nothing open";

    setenv("NLSPATH", "/nonexistent/%N", 1);
    // NLSPATH has to be set before this call, since the catalog is looked up along it when it is
    // opened.
    InitPelvoNLS();
    EXPECT_EQ(CatGets(1, 298, def), def) << "catalog not found";
}

// Builds a small catalog with gencat in a fresh directory.
class TestCatalog {
public:
    explicit TestCatalog(const std::string& source) {
        // mkdtemp writes the chosen name into its argument, so this must be a writable array and
        // not a string literal.
        char tmpl[] = "/tmp/zcatXXXXXX";
        dir_ = mkdtemp(tmpl);
        // The stream is a temporary that is closed at the end of the statement, so the source is
        // fully on disk before gencat starts.
        std::ofstream(dir_ + "/t.msg") << source;
        pid_t pid = fork();
        if (pid == 0) {
            execlp("gencat", "gencat", (dir_ + "/zelt.cat").c_str(), (dir_ + "/t.msg").c_str(),
                   (char*)nullptr);
            // Reached only if gencat could not be started. _exit leaves without running the exit
            // handlers and stdio flushes inherited from the test program, and 127 makes ok() false
            // in the parent.
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        ok_ = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    // Both files go first because rmdir removes only an empty directory.
    ~TestCatalog() {
        unlink((dir_ + "/t.msg").c_str());
        unlink((dir_ + "/zelt.cat").c_str());
        rmdir(dir_.c_str());
    }
    bool ok() const { return ok_; }
    // catopen replaces %N with the catalog name, so a search for zelt.cat finds the file built in
    // dir_.
    std::string nlspath() const { return dir_ + "/%N"; }

private:
    std::string dir_;
    bool ok_ = false;
};

TEST_F(CatalogTest, CatalogTextsMustKeepTheDefaultsConversions) {
    TestCatalog cat(
        "$quote \"\n$set 1\n"
        "298 \"Fehlercode %d\"\n"
        "300 \"Datei %s fehlt\"\n"
        "301 \"Wert %s\"\n"
        "302 \"%s und %d\"\n"
        "303 \"ohne Umwandlung\"\n");
    ASSERT_TRUE(cat.ok()) << "gencat failed";
    setenv("NLSPATH", cat.nlspath().c_str(), 1);
    InitPelvoNLS();
    ASSERT_NE(CatHandle, nullptr);

    // A text whose conversions differ would make a later printf read its arguments with the wrong
    // types, or read one that was not passed. Message 298 serves both ways: it is taken for a
    // default with %d and refused for one without.
    struct Case {
        const char* why;
        int number;
        const char* def;
        const char* expect;  // null: the default itself
    } cases[] = {
        {"same conversion", 298, "Error code %d", "Fehlercode %d"},
        {"same string conversion", 300, "Unable to open file %s.\n", "Datei %s fehlt"},
        {"string where an int is passed", 301, "Value %d", nullptr},
        {"conversions swapped", 302, "%d and %s", nullptr},
        {"conversion missing from the catalog", 303, "with %s", nullptr},
        {"conversion the default lacks", 298, "Error code", nullptr},
        {"no such message", 399, "Missing %s", nullptr},
    };
    for (const Case& c : cases) {
        // An accepted text is compared by content, a refusal by address, which proves that the
        // default itself came back.
        const char* got = CatGets(1, c.number, c.def);
        if (c.expect)
            EXPECT_STREQ(got, c.expect) << c.why;
        else
            EXPECT_EQ(got, c.def) << c.why;
    }
}

TEST_F(CatalogTest, LeavesErrnoAndSignalMaskAsTheyWere) {
    TestCatalog cat("$set 1\n298 Fehlercode %d\n");
    ASSERT_TRUE(cat.ok());
    setenv("NLSPATH", cat.nlspath().c_str(), 1);
    InitPelvoNLS();
    ASSERT_NE(CatHandle, nullptr);

    // Both starting states are needed: code that simply unblocked signals when done would pass
    // with SIGUSR1 unblocked and fail with it blocked.
    for (bool usr1BlockedBefore : {false, true}) {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGUSR1);
        pthread_sigmask(usr1BlockedBefore ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
        // 298 is in the catalog and 777 is not, so the found and the missing path are both
        // covered.
        for (int number : {298, 777}) {
            errno = 1234;
            CatGets(1, number, "Error code %d");
            EXPECT_EQ(errno, 1234) << number;
            sigset_t now;
            // With a null set the call changes nothing and just reports the current mask.
            pthread_sigmask(SIG_BLOCK, nullptr, &now);
            EXPECT_EQ(sigismember(&now, SIGUSR1), usr1BlockedBefore ? 1 : 0);
        }
        pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    }
}

// Two texts agree if they take the same argument types in the same order; flags, width and
// precision digits do not matter, and %% takes nothing. Length modifiers do matter, with q equal
// to ll and Z equal to z. A star takes an int of its own, and positional arguments and %n do not
// match here. A lone % at the end counts as no conversion.
TEST(SameConversions, ArgumentTypesInOrder) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    } cases[] = {
        {"plain", "other text", true},
        {"%d", "%i", true},
        {"%x items", "%u", true},
        {"%5.2f", "%g", true},
        {"%-10s|", "%s", true},
        {"100%% of %s", "%s", true},
        {"%%d", "", true},
        {"%lld", "%qd", true},
        {"%zu", "%Zu", true},
        {"%d", "%s", false},
        {"%s %d", "%d %s", false},
        {"%d", "%ld", false},
        {"%*d", "%d", false},
        {"%.*s", "%s", false},
        {"%1$s", "%s", false},
        {"%s%n", "%s", false},
        {"%s", "", false},
        {"%c", "%lc", false},
        {"%hhd", "%hd", false},
        {"trailing %", "trailing %", true},
        {"%d %s", "%d", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sameConversions(c.a, c.b), c.same) << '"' << c.a << "\" vs \"" << c.b << '"';
        // The comparison must not depend on which text is the default, so the swapped pair has to
        // give the same answer.
        EXPECT_EQ(sameConversions(c.b, c.a), c.same) << "reversed: " << c.a;
    }
}

TEST(NlsValues, DaemonItemNumbers) {
    struct Case {
        int vorq, sys;
    } both[] = {{46, 0x50002}, {47, 0x50003}};
    for (const Case& c : both) {
        EXPECT_EQ(VORQToSystemNlsVal(c.vorq), c.sys);
        EXPECT_EQ(SystemToVORQNlsVal(c.sys), c.vorq);
    }
    // The neighbours of the two mapped pairs, together with 0 and -1, come back unchanged in both
    // directions.
    for (int other : {0, 45, 48, 0x50000, 0x50004, -1}) {
        EXPECT_EQ(VORQToSystemNlsVal(other), other);
        EXPECT_EQ(SystemToVORQNlsVal(other), other);
    }
}

TEST(NlsValues, YesAndNoFallBackInTheCLocale) {
    setlocale(LC_ALL, "C");
    EXPECT_STREQ(new_nl_langinfo(0x50002), "yes");
    EXPECT_STREQ(new_nl_langinfo(0x50003), "no");
    EXPECT_STREQ(new_nl_langinfo(CODESET), nl_langinfo(CODESET)) << "other items pass through";

    char* text = nullptr;
    ASSERT_EQ(get_std_nls_str(0, 0x50002, &text), 0);
    EXPECT_STREQ(text, "yes");
    // The caller owns the returned text, which is released as an array.
    delete[] text;
}

}  // namespace
