// ctest-label: standin
// The stand-in's configuration: every kind of bad configuration is named with its line,
// a bad configuration makes every call fail with EINVAL and one stderr line per process,
// and a missing configuration means no file systems, silently.
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/libvorq/src/confwords.h"
#include "tests/platform/libvorq/standin_fixture.h"

namespace {

// The errors of one check run as pairs of line number and message, in the order they were
// reported.
struct Found {
    std::vector<std::pair<int, std::string>> errors;
};

// The callback given to vorq_standin_check. ctx is the Found that check passes along, so the cast
// must match that type. The message is copied into a string and does not depend on msg staying
// valid after the callback returns.
void collect(void* ctx, const char*, int line, const char* msg) {
    static_cast<Found*>(ctx)->errors.emplace_back(line, msg);
}

class ConfigTest : public StandinTest {
protected:
    // Checks the configuration the test has just written. Configuration errors do not make the
    // call itself negative; they arrive through collect and are returned for the caller to judge.
    Found check() {
        Found f;
        EXPECT_GE(vorq_standin_check(nullptr, collect, &f), 0);
        return f;
    }
};

struct BadCase {
    const char* name;
    const char* text;  // after "fs fs1 / mount @FS@" on lines 1 and 2
    int line;
    const char* message;  // a part of the message
};

const BadCase kBad[] = {
    {"unknown keyword", "  colour blue\n", 3, "unknown keyword colour"},
    {"inodes out of range", "  inodes 0\n", 3, "inodes out of range"},
    {"max-replicas out of range", "  max-replicas 4\n", 3, "max-replicas out of range"},
    {"bad yes/no", "  quotas maybe\n", 3, "quotas: yes or no"},
    {"devno out of range", "  devno 240:70000\n", 3, "devno out of range"},
    {"duplicate pool name", "  pool a id 1 size 1G\n  pool a id 2 size 1G\n", 4, "duplicate pool name a"},
    {"duplicate pool id", "  pool a id 1 size 1G\n  pool b id 1 size 1G\n", 4, "duplicate pool id 1"},
    {"pool used above size", "  pool a id 1 size 1G used 2G\n", 3, "used is above size"},
    {"bad block size", "  pool a id 1 size 1G block-size 1000\n", 3, "block-size out of range"},
    {"duplicate fileset name", "  fileset f id 1 junction d1\n  fileset f id 2 junction d2\n", 4,
     "duplicate fileset name f"},
    {"duplicate fileset id", "  fileset f id 1 junction d1\n  fileset g id 1 junction d2\n", 4,
     "duplicate fileset id 1"},
    {"fileset named root", "  fileset root id 1 junction d1\n", 3, "duplicate fileset name root"},
    {"junction outside the mount", "  fileset f id 1 junction ../x\n", 3, "junction outside its mount"},
    {"junction not a directory", "  fileset f id 1 junction file\n", 3, "junction file is not a directory"},
    {"duplicate snapshot name", "  snapshot s id 1\n  snapshot s id 2\n", 4, "duplicate snapshot name s"},
    {"duplicate snapshot id", "  snapshot s id 1\n  snapshot t id 1\n", 4, "duplicate snapshot id 1"},
    {"reversed holes", "  snapshot s id 1 holes 10-5\n", 3, "reversed holes range 10-5"},
    {"snapshot of an unknown fileset", "  snapshot s id 1 fileset nope\n", 3, "unknown fileset nope"},
    {"unknown default pool", "  default-pool nope\n", 3, "default-pool nope is not a pool"},
    {"bad qos value", "  qos active other=fast\n", 3, "qos: bad class other=fast"},
    {"bad quota type", "  quota owner 1 usage 1K\n", 3, "quota: unknown type owner"},
    {"inject without errno", "inject vorq_stat count=1\n", 3, "inject: errno= is needed"},
    {"inject of a foreign call", "inject stat errno=5\n", 3, "inject: a vorq_ call is needed"},
    {"unterminated quote", "  device \"/dev/x\n", 3, "unterminated quote"},
    // Fileset and snapshot names are path components: "." and ".." would leave the store.
    {"fileset named ..", "  fileset .. id 1 junction d1\n", 3, "fileset: a name is needed"},
    {"fileset named .", "  fileset . id 1 junction d1\n", 3, "fileset: a name is needed"},
    {"snapshot named ..", "  snapshot .. id 1\n", 3, "snapshot: a name is needed"},
    {"snapshot named .", "  snapshot . id 1\n", 3, "snapshot: a name is needed"},
    {"snapshot name with a slash", "  snapshot a/b id 1\n", 3, "snapshot: a name is needed"},
    // Numbers are the whole token: no blank or sign that strtoull would take.
    {"number with a leading blank", "  inodes \" 10\"\n", 3, "inodes out of range"},
    {"number with a blank and a sign", "  inode-mask \" -1\"\n", 3, "inode-mask out of range"},
    {"qos value with a leading blank", "  qos active \"other= 5\"\n", 3, "qos: bad class"},
};

TEST_F(ConfigTest, EachBadConfigurationIsNamedWithItsLine) {
    // The junction cases need these entries: d1 and d2 let the other fileset faults stand alone,
    // and the plain file lets "junction file" get as far as the check for a directory.
    writeFile(fs + "/file", "x");
    mkdirs("d1");
    mkdirs("d2");
    for (const BadCase& c : kBad) {
        SCOPED_TRACE(c.name);
        conf(std::string("fs fs1\n  mount @FS@\n") + c.text);
        Found f = check();
        // Exactly one error also means that a bad line causes no follow-up errors. The test must
        // stop here on a mismatch, because the next lines read errors[0], which an empty list does
        // not have.
        ASSERT_EQ(f.errors.size(), 1u) << (f.errors.empty() ? "" : f.errors[0].second + " / " + f.errors.back().second);
        EXPECT_EQ(f.errors[0].first, c.line);
        // Only a part of the message is compared, so wording around it may change without breaking
        // the table.
        EXPECT_NE(f.errors[0].second.find(c.message), std::string::npos) << f.errors[0].second;
    }
}

// A NUL byte inside a word: numbers, paths and patterns would be read only up to it.
TEST_F(ConfigTest, WordsWithANulByteAreRefused) {
    using namespace std::string_literals;
    // d1 has to exist, so that a junction cut off at its NUL byte would name a real directory and
    // only the NUL check can refuse it.
    mkdirs("d1");
    struct Case {
        const char* name;
        // A std::string rather than a const char*, since a plain C string would end at the NUL
        // byte under test.
        std::string text;  // after "fs fs1 / mount @FS@" on lines 1 and 2
        const char* message;
    };
    // The s suffix keeps the full length of each literal, NUL included. Literals are split after
    // \0 where a digit follows, because "\02" would be a single byte with the value 2 instead of a
    // NUL and the character 2. Read only up to the NUL, the first entry would pass as the number
    // 10.
    const Case cases[] = {
        {"number", "  inodes 10\0" "99\n"s, "inodes out of range"},
        {"number ending in NUL", "  inodes 10\0\n"s, "inodes out of range"},
        {"pool id", "  pool a id 1\0" "2 size 1G\n"s, "pool a: id out of range"},
        {"devno", "  devno 240:1\0" "7\n"s, "devno out of range"},
        {"holes", "  snapshot s id 1 holes 5\0" "9\n"s, "bad holes range"},
        {"inject count", "inject vorq_stat errno=5 count=1\0" "0\n"s, "inject: count out of range"},
        {"qos value", "  qos active other=5\0" "0\n"s, "qos: bad class"},
        {"mount", "  mount @FS@\0" "/x\n"s, "mount: a NUL byte in the path"},
        {"device", "  device /dev/x\0" "y\n"s, "device: a NUL byte in the name"},
        {"junction", "  fileset f id 1 junction d1\0" "x\n"s, "a NUL byte in the junction"},
        {"inject path", "inject vorq_stat errno=5 path=/a\0" "b\n"s, "inject: a NUL byte in the path pattern"},
        {"log", "log @BASE@/calls\0" "x\n"s, "log: a NUL byte in the path"},
        {"snapshot-dir", "snapshot-dir @BASE@/store\0" "x\n"s, "snapshot-dir: a NUL byte in the path"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Joining std::string values keeps the NUL bytes; going through c_str() here would cut the
        // text short.
        conf("fs fs1\n  mount @FS@\n" + c.text);
        Found f = check();
        ASSERT_EQ(f.errors.size(), 1u);
        EXPECT_EQ(f.errors[0].first, 3);
        EXPECT_NE(f.errors[0].second.find(c.message), std::string::npos) << f.errors[0].second;
    }
}

// File-system names become folders of the stand-in directory and the snapshot store.
TEST_F(ConfigTest, DotNamesAreNoFileSystemNames) {
    for (const char* name : {"..", "."}) {
        SCOPED_TRACE(name);
        conf(std::string("fs ") + name + "\n  mount @FS@\n");
        Found f = check();
        // Only the first error is pinned down, so a refused fs line may bring further errors from
        // the lines that belong to its block.
        ASSERT_FALSE(f.errors.empty());
        EXPECT_EQ(f.errors[0].first, 1);
        EXPECT_EQ(f.errors[0].second, "fs needs one name");
        errno = 0;
        // The lookup fails because the whole configuration is bad, hence EINVAL. ENOENT is the
        // answer for a name that is merely not configured.
        EXPECT_EQ(vorq_get_fssnaphandle_by_name(name, nullptr), nullptr);
        EXPECT_EQ(errno, EINVAL);
    }
    // Names that merely hold dots stay valid.
    conf("fs fs.1\n  mount @FS@\n  snapshot ...s id 1\n");
    // Both "fs.1" and "...s" contain dots without being "." or "..", so a check that refused
    // leading dots or every dot would fail here.
    EXPECT_TRUE(check().errors.empty());
}

// Fileset and snapshot names hold any bytes but '/', NUL, tab and newline; written as
// the set-up tool writes words, each reads back unchanged and names its fileset.
TEST_F(ConfigTest, FilesetAndSnapshotNamesOfAnyBytesReadBack) {
    using namespace std::string_literals;
    // The list aims at characters that word splitting treats specially: blanks, quotes,
    // backslashes and the comment sign, both at the start and inside a name. The name of 255 bytes
    // is the longest accepted; one of 256 is refused further down.
    const std::string names[] = {
        "a b$c;d", "quote\"in", "back\\slash", "\\", "\"", "#hash", "x#y", "'single'", ".hidden", "...",
        "tail\r", "$(touch x)", "\\n", std::string(255, 'n'), "\xc3\xa9t\xc3\xa9", "-j",
    };
    mkdirs("d");
    for (const std::string& n : names) {
        SCOPED_TRACE(n);
        std::vector<std::string> w;
        // The first half of the round trip: quoteWord writes the name and splitWords reads it
        // back. The line must give the four words fileset, name, id and 1, so "a b$c;d" may not
        // fall apart at its blank.
        ASSERT_TRUE(vorqconf::splitWords("fileset " + vorqconf::quoteWord(n) + " id 1", w));
        ASSERT_EQ(w.size(), 4u);
        EXPECT_EQ(w[1], n);
        EXPECT_TRUE(vorqconf::validFilesetName(n));
        // The name is written three times, the last time as the snapshot's reference to its
        // fileset. If the spellings did not read back alike, check would report an unknown
        // fileset.
        conf("fs fs1\n  mount @FS@\n  fileset " + vorqconf::quoteWord(n) + " id 3 junction d\n  snapshot " +
             vorqconf::quoteWord(n) + " id 4 fileset " + vorqconf::quoteWord(n) + "\n");
        Found f = check();
        // The message after << is evaluated only when the assertion fails, so errors[0] is not
        // touched while the list is empty.
        ASSERT_TRUE(f.errors.empty()) << f.errors[0].second;
        // The raw name is passed here, not the quoted one, which shows that the configuration
        // stored exactly these bytes. c_str() loses nothing because no name in the list contains a
        // NUL.
        vorq_fssnap_handle* h = vorq_get_fset_snaphandle_by_name("fs1", n.c_str(), nullptr);
        ASSERT_NE(h, nullptr) << errno;
        vorq_free_fssnaphandle(h);
    }
    // Every other word reads back as well, a newline in a path too.
    for (const std::string& word : {"with\nnewline"s, "\n"s, ""s, "a\\nb"s, "tab\there"s}) {
        std::vector<std::string> w;
        ASSERT_TRUE(vorqconf::splitWords(vorqconf::quoteWord(word), w));
        // This holds for the empty word too, so quoteWord has to write something visible for it;
        // otherwise the line would split into no words.
        ASSERT_EQ(w.size(), 1u);
        // A real newline and the two characters backslash and n are both in the list, so the
        // written forms of the two must differ.
        EXPECT_EQ(w[0], word);
    }
    // Written before: an escaped quote or backslash, a name without quotes.
    conf("fs fs1\n  mount @FS@\n  fileset \"a\\\"b\\\\c\" id 3 junction d\n  fileset plain id 4 junction d/e\n");
    // The second fileset has its junction at d/e, which must exist before check looks at it.
    mkdirs("d/e");
    ASSERT_TRUE(check().errors.empty());
    // The first name is what the escaped text "a\"b\\c" must read as: a, quote, b, backslash, c.
    for (const char* n : {"a\"b\\c", "plain"}) {
        vorq_fssnap_handle* h = vorq_get_fset_snaphandle_by_name("fs1", n, nullptr);
        EXPECT_NE(h, nullptr) << n;
        if (h) vorq_free_fssnaphandle(h);
    }
    // Refused: empty, too long, '/', NUL, tab, newline, "." and "..".
    for (const std::string& n : {""s, std::string(256, 'n'), "a/b"s, "a\0b"s, "a\tb"s, "a\nb"s, "."s, ".."s}) {
        // The quoted form is used for the trace because some of these names hold a NUL, a tab or a
        // newline.
        SCOPED_TRACE(vorqconf::quoteWord(n));
        EXPECT_FALSE(vorqconf::validFilesetName(n));
        // Quoting carries the forbidden bytes through word splitting intact, so the refusal comes
        // from the name check. An unquoted "a\tb" would be split into two words instead.
        conf("fs fs1\n  mount @FS@\n  fileset " + vorqconf::quoteWord(n) + " id 3 junction d\n");
        Found f = check();
        ASSERT_EQ(f.errors.size(), 1u);
        EXPECT_EQ(f.errors[0].second, "fileset: a name is needed");
    }
}

TEST_F(ConfigTest, MountErrorsAcrossBlocks) {
    mkdirs("inner");
    struct Case {
        const char* name;
        std::string text;
        const char* message;
    };
    // These faults need more than one line or block to show. The devices "/dev/x" and "x" clash
    // because a bare name is taken as one under /dev. In the devno case block b sets no number, so
    // what collides with 240:2 is the number it is given by default.
    const Case cases[] = {
        {"mount missing", "fs a\n  pool system id 0 size 1G\n", "mount is needed"},
        {"mount not a directory", "fs a\n  mount @FS@/nope\n", "is not a directory"},
        {"nested mounts", "fs a\n  mount @FS@\nfs b\n  mount @FS@/inner\n", "lie inside each other"},
        {"duplicate file system", "fs a\n  mount @FS@\nfs a\n  mount @FS@/inner\n", "duplicate file system a"},
        {"duplicate device", "fs a\n  mount @FS@\n  device /dev/x\nfs b\n  mount @BASE@/sd\n  device x\n",
         "duplicate device /dev/x"},
        {"duplicate devno", "fs a\n  mount @FS@\n  devno 240:2\nfs b\n  mount @BASE@/sd\n",
         "duplicate devno 240:2"},
        {"stand-in directory inside a mount", "fs a\n  mount @BASE@\n", "stand-in directory lies inside"},
        {"snapshot store inside a mount", "snapshot-dir @FS@/store\nfs a\n  mount @FS@\n",
         "snapshot store lies inside"},
        {"pool outside a block", "pool system id 0 size 1G\n", "pool outside an fs block"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        conf(c.text);
        Found f = check();
        ASSERT_FALSE(f.errors.empty());
        bool seen = false;
        // Looks through all errors instead of expecting one, since a fault that involves whole
        // blocks may be reported along with others.
        for (const auto& e : f.errors) seen = seen || e.second.find(c.message) != std::string::npos;
        EXPECT_TRUE(seen) << f.errors[0].second;
    }
}

TEST_F(ConfigTest, TheSketchConfigurationIsValid) {
    // The junction of fileset f1 must be an existing directory, or the configuration would not be
    // valid.
    mkdirs("proj/f1");
    // One configuration that uses nearly all keywords together, including forms that differ from a
    // plain number: a comment after a value, "used files", "nodata", a qos class set to inf and
    // one with a negative value.
    conf("fs fs1\n"
         "  device /dev/fs1\n"
         "  mount @FS@\n"
         "  devno 240:1                 # st_dev of everything in it\n"
         "  inodes 2000000\n"
         "  inodes-per-block 512\n"
         "  inode-mask 0\n"
         "  max-replicas 3\n"
         "  compression yes\n"
         "  snapshot-migration yes\n"
         "  quotas yes\n"
         "  dirent-generation exact\n"
         "  default-pool system\n"
         "  pool system id 0 block-size 256K size 10G used 1G\n"
         "  pool data id 1 block-size 1M size 100G used files\n"
         "  pool cold id 2 block-size 1M size 1T used 0 nodata\n"
         "  fileset f1 id 1 junction proj/f1 independent\n"
         "  snapshot s1 id 7\n"
         "  snapshot s2 id 8 fileset f1 old holes 5000-5999\n"
         "  qos active maintenance=inf other=50 slow=-200\n"
         "  quota user 1000 usage 500K soft 1M hard 2M\n"
         "  keys k1 k2\n"
         "inject vorq_get_fssnaphandle_by_name errno=13 nonroot\n"
         "inject vorq_fcntl path=*/bad* errno=22 reason=7 count=1\n"
         "log @BASE@/calls.log\n");
    Found f = check();
    EXPECT_TRUE(f.errors.empty()) << (f.errors.empty() ? "" : f.errors[0].second);
}

TEST_F(ConfigTest, BadConfigurationFailsEveryCallWithOneLineOnce) {
    conf("fs fs1\n  mount @FS@\n  colour blue\n");
    // Capturing has to start before the first call, because that call reads the configuration and
    // prints the error.
    testing::internal::CaptureStderr();
    struct stat st {};
    errno = 0;
    EXPECT_EQ(vorq_stat(fs.c_str(), &st), -1);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_EQ(vorq_get_fssnaphandle_by_name("fs1", nullptr), nullptr);
    EXPECT_EQ(errno, EINVAL);
    // The third failing call. Since the captured text is compared as a whole below, a second line
    // from this or the previous call would fail the test.
    EXPECT_EQ(vorq_lib_init(0), -1);
    EXPECT_EQ(errno, EINVAL);
    std::string err = testing::internal::GetCapturedStderr();
    std::string expected = "libvorq: " + sd + "/vorq.conf:3: unknown keyword colour\n";
    EXPECT_EQ(err, expected);
}

TEST_F(ConfigTest, MissingConfigurationMeansNoFileSystemsSilently) {
    for (bool dirToo : {false, true}) {
        SCOPED_TRACE(dirToo ? "no stand-in directory" : "no vorq.conf");
        if (dirToo) setenv("VORQ_STANDIN_DIR", (base + "/absent").c_str(), 1);
        // The reload comes after the variable is changed, so that the calls below start afresh
        // with the new directory.
        vorq_standin_reload();
        testing::internal::CaptureStderr();
        EXPECT_EQ(vorq_lib_init(0), 0);
        errno = 0;
        // With nothing configured, a lookup by name finds no such file system and gives ENOENT,
        // while calls by path give EINVAL because the path lies in no configured mount.
        EXPECT_EQ(vorq_get_fssnaphandle_by_name("fs1", nullptr), nullptr);
        EXPECT_EQ(errno, ENOENT);
        struct stat st {};
        EXPECT_EQ(vorq_stat(fs.c_str(), &st), -1);
        EXPECT_EQ(errno, EINVAL);
        EXPECT_EQ(vorq_get_fssnaphandle_by_path(fs.c_str()), nullptr);
        EXPECT_EQ(errno, EINVAL);
        // Reading the captured text also ends the capture, which lets the next pass start its own.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
}

TEST_F(ConfigTest, StandinDirectoryDefaultsWhenTheVariableIsEmpty) {
    setenv("VORQ_STANDIN_DIR", "", 1);
    // An empty variable counts as an unset one. No reload is made between the changes in this
    // test, so vorq_standin_dir must follow the variable as it is now.
    EXPECT_STREQ(vorq_standin_dir(), "/var/zelt/standin");
    unsetenv("VORQ_STANDIN_DIR");
    EXPECT_STREQ(vorq_standin_dir(), "/var/zelt/standin");
    // Sets the variable to the test's own directory again, which also checks that a non-empty
    // value is returned unchanged.
    setenv("VORQ_STANDIN_DIR", sd.c_str(), 1);
    EXPECT_EQ(std::string(vorq_standin_dir()), sd);
}

TEST_F(ConfigTest, ConfigurationIsReadOncePerProcess) {
    basicConf();
    // This first call reads the configuration, which must happen before the file is replaced
    // below.
    EXPECT_EQ(vorq_lib_init(0), 0);
    vorq_fssnap_handle* h = vorq_get_fssnaphandle_by_name("fs1", nullptr);
    ASSERT_NE(h, nullptr);
    vorq_free_fssnaphandle(h);
    // A changed file is not read again without a reload.
    writeFile(sd + "/vorq.conf", "fs other\n  mount " + fs + "\n");
    // The file on disk now defines only "other", so finding fs1 proves that the answer comes from
    // the configuration already held in memory.
    h = vorq_get_fssnaphandle_by_name("fs1", nullptr);
    EXPECT_NE(h, nullptr);
    vorq_free_fssnaphandle(h);
    vorq_standin_reload();
    // After the reload the new file counts: it is valid but has no fs1, which gives ENOENT and not
    // EINVAL.
    EXPECT_EQ(vorq_get_fssnaphandle_by_name("fs1", nullptr), nullptr);
    EXPECT_EQ(errno, ENOENT);
}

}  // namespace
