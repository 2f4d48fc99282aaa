// ctest-label: run
// The policy engine's settings as `runprobe settings` prints them: each row
// is an argv and an environment, run in a fresh process, with the settings
// it must produce. "{pid}" and "{uniq}" in an expected value stand for the
// process id and unique text that the run printed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

using Strings = std::vector<std::string>;
using Expect = std::vector<std::pair<std::string, std::string>>;

// What one run left behind. rc is the exit code, or 128 plus the signal number when a signal ended
// the process. values holds the key=value lines cut out of out, while out and err keep the raw
// text for tests that look for messages.
struct Result {
    int rc = -1;
    std::map<std::string, std::string> values;
    std::string out;
    std::string err;
};

// The defaults give the run an input that ends at once and an error stream on a pipe.
struct RunOpts {
    std::string stdinText;
    bool stderrOnTerminal = false;
    // The first word here becomes the program that execve starts, and execve does not search PATH,
    // so it must be a full path.
    Strings prefix;  // words run before runprobe (setpriv ...)
};

// The variable in the test's own environment wins over the directory compiled in through the macro
// of the same name.
std::string binDir() {
    const char* d = getenv("ZELT_BIN_DIR");
    return d ? d : ZELT_BIN_DIR;
}

// Reads until the end of the stream or an error. A pipe reports its end only after the last copy
// of its write end is closed, so the caller must close its own copy first or this never returns.
std::string readAll(int fd) {
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, size_t(n));
    return text;
}

// Runs "runprobe settings ARGS" with exactly the environment given (plus a
// PATH and, unless given, a host-name command that does not depend on the
// machine).
Result runSettings(const Strings& args, const Strings& env, const RunOpts& opts = RunOpts()) {
    // The prefix words come before runprobe, so a wrapper such as setpriv starts first and then
    // executes runprobe with the remaining words.
    Strings words = opts.prefix;
    words.push_back(binDir() + "/runprobe");
    words.push_back("settings");
    words.insert(words.end(), args.begin(), args.end());
    // The row's own variables come first: getenv takes the first of a name.
    Strings envWords = env;
    envWords.push_back("PATH=/usr/bin:/bin");
    // This fixed answer is the source of "testhost" in the expected host names and in the banner.
    // A row that gives its own QZ_HOSTNAME_CMD overrides it.
    envWords.push_back("QZ_HOSTNAME_CMD=echo testhost");
    // Both arrays hold pointers into the strings of words and envWords, so neither vector may
    // change between here and execve. The casts are there because execve takes pointers to
    // non-const char, and the null entries mark the ends of the arrays.
    std::vector<char*> argv, envp;
    for (auto& w : words) argv.push_back(const_cast<char*>(w.c_str()));
    argv.push_back(nullptr);
    for (auto& w : envWords) envp.push_back(const_cast<char*>(w.c_str()));
    envp.push_back(nullptr);

    int outPipe[2], errPipe[2], inPipe[2];
    // These are EXPECT checks because the ASSERT macros return without a value and so cannot be
    // used in a function that returns a Result.
    EXPECT_EQ(pipe(outPipe), 0);
    EXPECT_EQ(pipe(errPipe), 0);
    EXPECT_EQ(pipe(inPipe), 0);
    // -1 means that no terminal was opened; the close calls further down test for it.
    int master = -1, slave = -1;
    if (opts.stderrOnTerminal) {
        EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    }
    pid_t pid = fork();
    if (pid == 0) {
        // The child puts its pipe ends in place of the three standard streams. With
        // stderrOnTerminal the error stream goes to the terminal instead, errPipe gets no text and
        // r.err stays empty.
        dup2(inPipe[0], 0);
        dup2(outPipe[1], 1);
        dup2(opts.stderrOnTerminal ? slave : errPipe[1], 2);
        // The standard streams are copies by now, so the originals can go. The write end of the
        // input pipe matters most: if the child kept it, its own standard input would never end.
        for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1], inPipe[0], inPipe[1]}) close(fd);
        if (master >= 0) close(master);
        if (slave >= 0) close(slave);
        execve(argv[0], argv.data(), envp.data());
        // Reached only when execve fails. _exit skips the exit handlers and the stdio buffers
        // copied from the test process, which would otherwise run or print twice. 127 is the
        // shell's code for a command that was not found.
        _exit(127);
    }
    // The parent lets go of the child's ends. While it held the write ends, readAll would wait
    // forever even after the child had exited.
    close(outPipe[1]);
    close(errPipe[1]);
    close(inPipe[0]);
    if (slave >= 0) close(slave);
    if (!opts.stdinText.empty()) {
        ssize_t n = write(inPipe[1], opts.stdinText.data(), opts.stdinText.size());
        EXPECT_EQ(n, ssize_t(opts.stdinText.size()));
    }
    // Closing the write end is what ends the child's input. With an empty stdinText this happens
    // without a byte written, so an option that reads standard input sees an empty one instead of
    // waiting.
    close(inPipe[1]);
    Result r;
    r.out = readAll(outPipe[0]);
    r.err = readAll(errPipe[0]);
    close(outPipe[0]);
    close(errPipe[0]);
    // The terminal's master side stays open until the output has been read, because writes to the
    // slave side fail once the master is closed.
    if (master >= 0) close(master);
    int status = 0;
    // The wait comes after the reading: a child blocked on a full pipe would never exit, and
    // waiting for it first would hang both processes.
    waitpid(pid, &status, 0);
    // A process killed by signal 9, for instance, gives 137, the way a shell reports it, so a
    // crash cannot pass for exit code 0.
    r.rc = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    size_t pos = 0;
    while (pos < r.out.size()) {
        size_t nl = r.out.find('\n', pos);
        // A last line without a newline still counts; it then runs to the end of the text.
        if (nl == std::string::npos) nl = r.out.size();
        std::string line = r.out.substr(pos, nl - pos);
        size_t eq = line.find('=');
        // The first '=' splits the line, so "sortOpts=--buffer-size=1G" gives the key sortOpts and
        // the value "--buffer-size=1G". Lines without '=' and lines that start with "refused "
        // stay in r.out but give no value. A key printed twice keeps its last value.
        if (eq != std::string::npos && line.compare(0, 8, "refused ") != 0)
            r.values[line.substr(0, eq)] = line.substr(eq + 1);
        pos = nl + 1;
    }
    return r;
}

// Fills the placeholders of an expected value from what the same run printed, since the process id
// and the unique text are not known beforehand. With runPid=42 and uniqueText=0A1B2C3D,
// "/l/x.{pid}.{uniq}" becomes "/l/x.42.0A1B2C3D".
std::string expand(std::string text, const Result& r) {
    auto replace = [&](const std::string& token, const std::string& value) {
        // The search restarts at the beginning after each replacement, so it ends only as long as
        // the value does not contain the token itself.
        for (size_t p; (p = text.find(token)) != std::string::npos;) text.replace(p, token.size(), value);
    };
    auto get = [&](const char* k) {
        auto it = r.values.find(k);
        // A key that was not printed gives "?", so the comparison fails with a visible mark in the
        // expected text and the map stays unchanged.
        return it == r.values.end() ? std::string("?") : it->second;
    };
    replace("{pid}", get("runPid"));
    replace("{uniq}", get("uniqueText"));
    return text;
}

// expect names only the settings that the row is about; other printed settings are not compared.
// args must contain the path too, which is why rows start from dev or with().
struct Row {
    const char* name;
    Strings args;
    Strings env;
    Expect expect;
};

// Runs the rows in order, one process per row. A wrong exit code or a missing key returns from
// this function and drops the rows after it, while a wrong value is reported and the checks go on.
// The trace adds the row's name to either report.
void checkRows(const std::vector<Row>& rows) {
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Result r = runSettings(row.args, row.env);
        ASSERT_EQ(r.rc, 0) << r.err;
        for (const auto& [key, value] : row.expect) {
            // find is used instead of [], so that a missing key is reported as missing and not as
            // an empty value. This matters for the many settings whose expected value is the empty
            // string.
            auto it = r.values.find(key);
            ASSERT_NE(it, r.values.end()) << "no key " << key;
            EXPECT_EQ(it->second, expand(value, r)) << key;
        }
    }
}

const Strings dev = {"/vorq/fs1"};
// Puts the path first and the options after it. It works on a copy, so dev stays the same for the
// next row.
Strings with(Strings more) {
    Strings a = dev;
    a.insert(a.end(), more.begin(), more.end());
    return a;
}

// The child gets no variables from the test's own environment, so a QZ_ variable set in the
// developer's shell cannot change these defaults. The two path rows mark the limit of slash
// removal: "/vorq/fs1///" loses three slashes, but "/" must not become an empty path.
TEST(RunSettings, DefaultsOfEveryOption) {
    checkRows({{"no option",
                dev,
                {},
                {{"path", "/vorq/fs1"},       {"verbflags", "0x1"},        {"progressMsgs", "0"},
                 {"msgLevel", "-1"},          {"xThreads", "24"},          {"nThreads", "24"},
                 {"iscanThreads", "2"},       {"iscanMBuckets", "-17"},    {"iscanChunk", "-32"},
                 {"bunchNumbr", "100"},       {"bunchSplitWeight", "0"},   {"fastChoice", "0"},
                 {"split_SLOP", "0.2"},       {"split_COUNT", "2048000"},  {"split_DIVISOR", "64"},
                 {"split_SAMPL", "213"},      {"max_sort_bytes", "411000111"},
                 {"max_merge_files", "12"},   {"useMaxdepth", "-2"},       {"orphSet", "3"},
                 {"qosClass", "maintenance"}, {"policyFile", "-"},         {"messagesFile", "-"},
                 {"periSecs", "15"},          {"procMode", "yes"},         {"act", "1"},
                 {"moveImm", "1"},            {"enableIPv6", "0"},         {"masterHost", "testhost"},
                 {"sortOpts", "-S8%"},        {"localTmpDir", "/tmp"},     {"sharedTmpDir", ""},
                 {"debugNum", "0x0"},         {"execFilelists", "0"},      {"stayinFileset", "0"},
                 {"stayinInodeSpace", "0"},   {"iScanByNumber", "0"},      {"iRule0", "0"},
                 {"xReEval", "0"},            {"execRoundRobin", "0"},     {"rxmLocal", "0"},
                 {"secretStdin", "0"},        {"slavemode", "0"},          {"portLow", "0"},
                 {"portHigh", "0"},           {"nodeList", ""},            {"hashSeed", ""},
                 {"snapName", ""},            {"filesetName", ""},         {"dynaSpec", ""},
                 {"xtableFile", ""},          {"inputFilelist", ""},       {"inputPathlist", ""},
                 {"m4Defines", ""},           {"secretSet", "1"},          {"hostName", "testhost"}}},
               {"trailing slashes go, the first character stays", {"/vorq/fs1///"}, {}, {{"path", "/vorq/fs1"}}},
               {"a lone slash stays", {"/"}, {}, {{"path", "/"}}}});
}

// Most rows give one option and check its setting. The -V words combine three bits: regular is 1,
// inode-only 2 and dirent-only 4, so inode is 1 + 2 = 3, not-regular 2 + 4 = 6 and any 7. For -M,
// a quote inside the value closes the quoted text, adds an escaped quote and opens it again, so
// it's becomes 'it'\''s'. The last rows cover the ways of writing options: joined values, long
// names, a shortened long name and bundled letters.
TEST(RunSettings, EveryOptionSetsItsSetting) {
    checkRows({
        {"-m", with({"-m", "5"}), {}, {{"xThreads", "5"}}},
        {"-n", with({"-n", "7"}), {}, {{"nThreads", "7"}}},
        {"-s", with({"-s", "/l"}), {}, {{"localTmpDir", "/l"}, {"useTmpDir", "/l"}}},
        {"-g", with({"-g", "/s"}), {}, {{"sharedTmpDir", "/s"}}},
        {"-f", with({"-f", "/p/fl."}), {}, {{"filelistPrefix", "/p/fl."}}},
        {"-i suppresses the inode list name", with({"-i", "in.lst"}), {},
         {{"inputFilelist", "in.lst"}, {"inodelistName", ""}}},
        {"-r adds one list per occurrence, commas kept", with({"-r", "a,b", "-r", "c"}), {},
         {{"execFilelists", "2"}, {"execFilelist.0", "a,b"}, {"execFilelist.1", "c"}}},
        {"-q", with({"-q"}), {}, {{"execRoundRobin", "1"}}},
        {"-t", with({"-t"}), {}, {{"rxmLocal", "1"}}},
        {"-e", with({"-e"}), {}, {{"xReEval", "1"}}},
        {"-P", with({"-P", "pol.txt"}), {}, {{"policyFile", "pol.txt"}}},
        {"-D", with({"-D", "2026-01-02@03:04"}), {}, {{"effDateText", "2026-01-02@03:04"}}},
        {"-N", with({"-N", "n1,n2"}), {}, {{"nodeList", "n1,n2"}}},
        {"-B negative", with({"-B", "-3"}), {}, {{"bunchNumbr", "-3"}}},
        {"-A", with({"-A", "9"}), {}, {{"iscanMBuckets", "9"}}},
        {"-a", with({"-a", "3"}), {}, {{"iscanThreads", "3"}}},
        {"-S", with({"-S", "snap1"}), {}, {{"snapName", "snap1"}}},
        {"-M quoted for the shell", with({"-M", "A=b c", "-M", "Q=it's"}), {},
         {{"m4Defines", " -D 'A=b c' -D 'Q=it'\\''s'"}}},
        {"-R with a dash stays", with({"-R", "--buffer-size=1G"}), {}, {{"sortOpts", "--buffer-size=1G"}}},
        {"-E fast", with({"-E", "fast"}), {}, {{"fastChoice", "1"}}},
        {"-E 1", with({"-E", "1"}), {}, {{"fastChoice", "1"}}},
        {"-E exact", with({"-E", "EXACT"}), {}, {{"fastChoice", "0"}}},
        {"-E -1", with({"-E", "-1"}), {}, {{"fastChoice", "-1"}}},
        {"-w", with({"-w", "0.5"}), {}, {{"split_SLOP", "0.5"}}},
        {"-o", with({"-o", "99"}), {}, {{"split_COUNT", "99"}}},
        {"-p", with({"-p", "8"}), {}, {{"split_DIVISOR", "8"}}},
        {"-v", with({"-v", "100"}), {}, {{"split_SAMPL", "100"}}},
        {"-O", with({"-O", "5000000000"}), {}, {{"max_sort_bytes", "5000000000"}}},
        {"-U", with({"-U", "7"}), {}, {{"max_merge_files", "7"}}},
        {"-J fileset", with({"-J", "fileset"}), {}, {{"stayinFileset", "1"}, {"stayinInodeSpace", "0"}}},
        {"-J inode-space", with({"-J", "inode-space"}), {}, {{"stayinFileset", "0"}, {"stayinInodeSpace", "1"}}},
        {"-J filesystem", with({"-J", "filesystem"}), {}, {{"stayinFileset", "0"}, {"stayinInodeSpace", "0"}}},
        {"-F", with({"-F", "paths"}), {}, {{"inputPathlist", "paths"}}},
        {"-K", with({"-K"}), {}, {{"iScanByNumber", "1"}}},
        {"-H -1", with({"-H", "-1"}), {}, {{"useMaxdepth", "-1"}}},
        {"-H 3", with({"-H", "3"}), {}, {{"useMaxdepth", "3"}}},
        {"-C", with({"-C", "other"}), {}, {{"qosClass", "other"}}},
        {"-b", with({"-b"}), {}, {{"bunchSplitWeight", "1"}}},
        {"-T", with({"-T", "/opt/mysort"}), {}, {{"sortCmd", "/opt/mysort"}}},
        {"-c", with({"-c", "100"}), {}, {{"iscanChunk", "100"}}},
        {"-y", with({"-y", "fset1"}), {}, {{"filesetName", "fset1"}}},
        {"-l", with({"-l", "mod.so,a,b"}), {}, {{"dynaSpec", "mod.so,a,b"}}},
        {"-X", with({"-X", "mhost"}), {}, {{"masterHost", "mhost"}}},
        {"-Y with an empty input makes a secret", with({"-Y"}), {}, {{"secretStdin", "1"}, {"secretSet", "1"}}},
        {"-z 0", with({"-z", "0"}), {}, {{"periSecs", "0"}}},
        {"-Z yes", with({"-Z", "yes"}), {}, {{"enableIPv6", "1"}}},
        {"-Z anything else", with({"-Z", "on"}), {}, {{"enableIPv6", "0"}}},
        {"-V 1", with({"-V", "1"}), {}, {{"orphSet", "1"}}},
        {"-V 7", with({"-V", "7"}), {}, {{"orphSet", "7"}}},
        {"-V regular", with({"-V", "regular"}), {}, {{"orphSet", "1"}}},
        {"-V inode-only", with({"-V", "inode-only"}), {}, {{"orphSet", "2"}}},
        {"-V inode", with({"-V", "inode"}), {}, {{"orphSet", "3"}}},
        {"-V dirent-only", with({"-V", "dirent-only"}), {}, {{"orphSet", "4"}}},
        {"-V not-regular", with({"-V", "not-regular"}), {}, {{"orphSet", "6"}}},
        {"-V any", with({"-V", "any"}), {}, {{"orphSet", "7"}}},
        {"-h", with({"-h"}), {}, {{"iRule0", "1"}}},
        {"-k", with({"-k", "tab.txt"}), {}, {{"xtableFile", "tab.txt"}}},
        {"the value in the same word", with({"-m9", "-Itest"}), {}, {{"xThreads", "9"}, {"procMode", "test"}}},
        {"long forms with = and with the next word", with({"--exec-threads=4", "--scope", "FileSet", "--processing=defer"}), {},
         {{"xThreads", "4"}, {"stayinFileset", "1"}, {"procMode", "defer"}}},
        {"a long name by its prefix", with({"--dir-thr=6"}), {}, {{"nThreads", "6"}}},
        {"a bundle of flags", with({"-qeK"}), {}, {{"execRoundRobin", "1"}, {"xReEval", "1"}, {"iScanByNumber", "1"}}},
    });
}

// Debug numbers are read with their C prefix: 041 is octal, 4 * 8 + 1 = 33, the same as 0x21, and
// its bits 0x20 and 0x01 switch on keepWorkFiles and debugg. Letter case is ignored for the word
// of -I but counts for -Z, where "yes" works and "YES" does not. A sort option without a leading
// dash is taken as a size and gets "-S " in front.
TEST(RunSettings, PlanningExamples) {
    checkRows({
        {"-I TEST is test", with({"-I", "TEST"}), {}, {{"procMode", "test"}}},
        {"-E best gives -1", with({"-E", "best"}), {}, {{"fastChoice", "-1"}}},
        {"-V dirent gives 5", with({"-V", "dirent"}), {}, {{"orphSet", "5"}}},
        {"-U 0 gives 2", with({"-U", "0"}), {}, {{"max_merge_files", "2"}}},
        {"-U 1 gives 2", with({"-U", "1"}), {}, {{"max_merge_files", "2"}}},
        {"-Z YES leaves IPv6 off", with({"-Z", "YES"}), {}, {{"enableIPv6", "0"}}},
        {"-r a,b names one list file", with({"-r", "a,b"}), {}, {{"execFilelists", "1"}, {"execFilelist.0", "a,b"}}},
        {"-R 50% becomes -S 50%", with({"-R", "50%"}), {}, {{"sortOpts", "-S 50%"}}},
        {"-d 0x21", with({"-d", "0x21"}), {}, {{"debugNum", "0x21"}, {"debugg", "1"}, {"keepWorkFiles", "1"}, {"timeStamps", "0"}}},
        {"-d 041", with({"-d", "041"}), {}, {{"debugNum", "0x21"}, {"debugg", "1"}, {"keepWorkFiles", "1"}, {"timeStamps", "0"}}},
    });
}

// Each level up to 6 keeps the bits of the one below and adds its own: 0x81, then 0x42 more for
// 0xc3, 0x04 for 0xc7, 0x108 for 0x1cf, 0x10 for 0x1df and 0x20 for 0x1ff. Level 0 differs from
// giving no -L, which leaves 0x1. In the last row bits carried over from level 6 would show as
// 0x1ff instead of 0x81.
TEST(RunSettings, MessageLevelsStartFromZero) {
    checkRows({
        {"-L 0 clears the initial bit", with({"-L", "0"}), {}, {{"verbflags", "0x0"}, {"progressMsgs", "0"}}},
        {"-L 1", with({"-L", "1"}), {}, {{"verbflags", "0x81"}, {"progressMsgs", "1"}}},
        {"-L 2", with({"-L", "2"}), {}, {{"verbflags", "0xc3"}, {"progressMsgs", "1"}}},
        {"-L 3", with({"-L", "3"}), {}, {{"verbflags", "0xc7"}}},
        {"-L 4", with({"-L", "4"}), {}, {{"verbflags", "0x1cf"}}},
        {"-L 5", with({"-L", "5"}), {}, {{"verbflags", "0x1df"}}},
        {"-L 6", with({"-L", "6"}), {}, {{"verbflags", "0x1ff"}}},
        {"-L 9 is 6", with({"-L", "9"}), {}, {{"verbflags", "0x1ff"}}},
        {"the last -L wins, from 0 again", with({"-L", "6", "-L", "1"}), {}, {{"verbflags", "0x81"}}},
    });
}

// act and moveImm are separate switches: defer keeps act at 1 and clears moveImm, while test does
// the reverse. The mode is printed in its fixed spelling even when it was typed in lower case. -W
// is what makes a helper; a host and a port alone leave slavemode at 0.
TEST(RunSettings, ProcessingModesAndHelperMode) {
    checkRows({
        {"yes", with({"-I", "yes"}), {}, {{"act", "1"}, {"moveImm", "1"}, {"xDeferToFilelist", "0"}}},
        {"defer", with({"-I", "defer"}), {}, {{"act", "1"}, {"moveImm", "0"}, {"xDeferToFilelist", "1"}}},
        {"test", with({"-I", "test"}), {}, {{"act", "0"}, {"moveImm", "1"}, {"xxSetXattr", "1"}}},
        {"testExternalExecs", with({"-I", "testexternalexecs"}), {}, {{"procMode", "testExternalExecs"}, {"act", "1"}}},
        {"prepare", with({"-I", "prepare"}), {}, {{"act", "0"}, {"xPDRwriting", "1"}}},
        {"archive", with({"-I", "archive"}), {}, {{"act", "0"}, {"xArchiving", "1"}}},
        {"buckets", with({"-I", "buckets"}), {}, {{"act", "0"}, {"xBuckets", "1"}}},
        {"-W with host and port is a helper", with({"-W", "-X", "mhost", "-x", "4000"}), {},
         {{"slavemode", "1"}, {"masterHost", "mhost"}, {"portLow", "4000"}}},
        {"host and port without -W is a master", with({"-X", "mhost", "-x", "4000"}), {}, {{"slavemode", "0"}}},
        {"-N equal to -X is dropped", with({"-N", "mhost", "-X", "mhost"}), {}, {{"nodeList", ""}}},
        {"-N other than -X stays", with({"-N", "n1", "-X", "mhost"}), {}, {{"nodeList", "n1"}}},
    });
}

// The low end never exceeds the high end: 4000-3990 ends up as 4000 to 4000, because the high end
// is raised and the low end is kept.
TEST(RunSettings, PortRangeForms) {
    checkRows({
        {"one number is one port", with({"-x", "4000"}), {}, {{"portLow", "4000"}, {"portHigh", "4000"}}},
        {"a lower high end is raised", with({"-x", "4000-3990"}), {}, {{"portLow", "4000"}, {"portHigh", "4000"}}},
        {"a range", with({"-x", "4000-4010"}), {}, {{"portLow", "4000"}, {"portHigh", "4010"}}},
        {"0 lets the system choose", with({"-x", "0"}), {}, {{"portLow", "0"}, {"portHigh", "0"}}},
    });
}

// An option beats its variable, and a variable beats the default. In the rows here a variable that
// is set but empty acts like one that is not set. An option with the value 0 still counts as
// given: -d 0 hides the variable's 0x21 and leaves no bits. The host-name row writes \\n so that
// the printf command, not the C++ compiler, makes the line breaks. The expected default sort path
// depends on whether the machine has /etc/debian_version.
TEST(RunSettings, OptionsOverEnvironmentAndEmptyVariables) {
    checkRows({
        {"debug bits from the environment", dev, {"QZ_POLICY_DEBUG_BITS=0x21"},
         {{"debugNum", "0x21"}, {"debugg", "1"}, {"keepWorkFiles", "1"}}},
        {"octal debug bits from the environment", dev, {"QZ_POLICY_DEBUG_BITS=041"},
         {{"debugNum", "0x21"}, {"debugg", "1"}, {"keepWorkFiles", "1"}}},
        {"decimal debug bits", dev, {"QZ_POLICY_DEBUG_BITS=33"}, {{"debugNum", "0x21"}}},
        {"-d wins over the variable", with({"-d", "0x40"}), {"QZ_POLICY_DEBUG_BITS=0x21"},
         {{"debugNum", "0x40"}, {"debugv", "1"}, {"debugg", "0"}, {"keepWorkFiles", "0"}}},
        {"-d 0 changes nothing", with({"-d", "0"}), {"QZ_POLICY_DEBUG_BITS=0x21"},
         {{"debugNum", "0x0"}, {"debugg", "0"}, {"keepWorkFiles", "0"}}},
        {"every debug bit", with({"-d", "0x1ef"}), {},
         {{"debugg", "1"}, {"timeStamps", "1"}, {"statThreads", "1"}, {"periThreads", "1"},
          {"sepDebug", "0"}, {"keepWorkFiles", "1"}, {"debugv", "1"}, {"debugx", "1"}, {"debugz", "1"}}},
        {"set but empty debug bits", dev, {"QZ_POLICY_DEBUG_BITS="}, {{"debugNum", "0x0"}}},
        {"period from the environment", dev, {"QZ_POLICY_DEBUG_SECONDS=5"}, {{"periSecs", "5"}}},
        {"-z wins over the period variable", with({"-z", "3"}), {"QZ_POLICY_DEBUG_SECONDS=5"}, {{"periSecs", "3"}}},
        {"set but empty period", dev, {"QZ_POLICY_DEBUG_SECONDS="}, {{"periSecs", "15"}}},
        {"stub size kept as given", dev, {"QZ_POLICY_MIGRATE_STUBSIZE=64"}, {{"migrate_stubsize", "64"}}},
        {"shared directory from the environment", dev, {"QZ_SHR_DIR=/s"}, {{"sharedTmpDir", "/s"}, {"localTmpDir", "/s"}}},
        {"-g wins over QZ_SHR_DIR", with({"-g", "/g"}), {"QZ_SHR_DIR=/s"}, {{"sharedTmpDir", "/g"}}},
        {"set but empty shared directory", dev, {"QZ_SHR_DIR="}, {{"sharedTmpDir", ""}, {"sharedSubDir", ""}}},
        {"local directory from the environment", dev, {"QZ_TMP_DIR=/e"}, {{"localTmpDir", "/e"}}},
        {"-s wins over QZ_TMP_DIR", with({"-s", "/l"}), {"QZ_TMP_DIR=/e"}, {{"localTmpDir", "/l"}}},
        {"set but empty local directory", dev, {"QZ_TMP_DIR="}, {{"localTmpDir", "/tmp"}}},
        {"-f wins over QZ_FILELIST_PREFIX", with({"-f", "/o/"}), {"QZ_FILELIST_PREFIX=/e/"}, {{"filelistPrefix", "/o/"}}},
        {"QZ_FILELIST_PREFIX", dev, {"QZ_FILELIST_PREFIX=/e/"}, {{"filelistPrefix", "/e/"}}},
        {"-T wins over QZ_SORT_CMD", with({"-T", "/o/sort"}), {"QZ_SORT_CMD=/e/sort"}, {{"sortCmd", "/o/sort"}}},
        {"QZ_SORT_CMD", dev, {"QZ_SORT_CMD=/e/sort"}, {{"sortCmd", "/e/sort"}}},
        {"set but empty sort command", dev, {"QZ_SORT_CMD="},
         {{"sortCmd", access("/etc/debian_version", F_OK) == 0 ? "LC_ALL=C /usr/bin/sort" : "LC_ALL=C /bin/sort"}}},
        {"-R wins over QZ_SORT_OPTS", with({"-R", "-S1G"}), {"QZ_SORT_OPTS=-S2G"}, {{"sortOpts", "-S1G"}}},
        {"QZ_SORT_OPTS without a dash", dev, {"QZ_SORT_OPTS=4G"}, {{"sortOpts", "-S 4G"}}},
        {"set but empty sort options", dev, {"QZ_SORT_OPTS="}, {{"sortOpts", "-S8%"}}},
        {"the host-name command's first line", dev, {"QZ_HOSTNAME_CMD=printf 'h1\\nh2\\n'"},
         {{"hostName", "h1"}, {"masterHost", "h1"}}},
    });
}

// The switch keys of the test letters, and the letter that flips each.
const std::vector<std::pair<char, std::pair<const char*, const char*>>> kTestLetters = {
    {'C', {"clientInProcess", "1"}}, {'F', {"skipFcntl", "1"}},   {'K', {"chunkXXIPB", "1"}},
    {'L', {"lsLong", "1"}},          {'M', {"memcleaning", "1"}}, {'O', {"dbOnePass", "1"}},
    {'Q', {"qRecovery", "0"}},       {'R', {"reuseInodeList", "1"}}, {'S', {"lsShort", "1"}},
    {'X', {"multiExecTest", "1"}},   {'e', {"eInject", "1"}},     {'h', {"phasePause", "1"}},
    {'i', {"iPause", "1"}},          {'p', {"profiling", "1"}},   {'r', {"skipPdrSort", "1"}},
    {'s', {"servOnly", "1"}},        {'x', {"expcode", "1"}},
};

// Runs once per letter and checks all switches of the table each time, so a letter that also moves
// another switch is caught. Upper and lower case are different letters: S sets lsShort and s sets
// servOnly.
TEST(RunSettings, EachTestLetterSetsOnlyItsSwitch) {
    for (const auto& [letter, keyValue] : kTestLetters) {
        // The letter stands between z and 9, which are not in the table, so it must be found in
        // the middle of the text and its neighbours must change nothing. For C the value is "zC9".
        std::string env = std::string("QZ_POLICY_DEVTEST=z") + letter + "9";
        SCOPED_TRACE(env);
        Result r = runSettings(dev, {env});
        ASSERT_EQ(r.rc, 0) << r.err;
        for (const auto& [other, otherKey] : kTestLetters) {
            bool flipped = other == letter;
            // The untouched value is the opposite of what the letter sets. Q is the entry that
            // needs this: its letter sets qRecovery to 0, so with other letters 1 is expected.
            const char* off = strcmp(otherKey.second, "1") == 0 ? "0" : "1";
            // [] gives an empty string for a key that was not printed, which matches neither 0 nor
            // 1 and so fails here.
            EXPECT_EQ(r.values[otherKey.first], flipped ? otherKey.second : off) << otherKey.first;
        }
    }
}

// The limit variable has an effect only together with the letter e; alone it leaves the limit at
// 0.
TEST(RunSettings, ErrorInjectionLimitOnlyWithTheLetter) {
    checkRows({
        {"limit with e", dev, {"QZ_POLICY_DEVTEST=e", "QZ_POLICY_EINJECT_LIMIT=5"}, {{"eInjectLimit", "5"}}},
        {"limit without e", dev, {"QZ_POLICY_EINJECT_LIMIT=5"}, {{"eInjectLimit", "0"}}},
    });
}

// Tries the on letter and the off letter of each message bit by itself, then combinations where
// the order matters. The table has no row for bit 0x04.
TEST(RunSettings, MessageTuningLettersInOrderAfterMsgLevel) {
    struct Flag {
        char on, off;
        unsigned bit;
    } flags[] = {{'i', 'I', 0x01}, {'a', 'A', 0x02}, {'x', 'X', 0x08}, {'r', 'R', 0x10},
                 {'n', 'N', 0x20}, {'e', 'E', 0x40}, {'t', 'T', 0x80}, {'l', 'L', 0x100}};
    std::vector<Row> rows;
    char hex[16];
    for (const Flag& f : flags) {
        // Starting from -L 0, where no bits are set, the on letter must leave exactly its own bit.
        // The row stores a copy of the text, so the buffer can be used again right away.
        snprintf(hex, sizeof hex, "0x%x", f.bit);
        rows.push_back({"", with({"-L", "0"}), {std::string("QZ_POLICY_MSGTUNE=") + f.on}, {{"verbflags", hex}}});
        // Starting from -L 6, where all of 0x1ff is set, the off letter must remove exactly its
        // own bit. For X that is 0x1ff without 0x08, which is 0x1f7.
        snprintf(hex, sizeof hex, "0x%x", 0x1ffu & ~f.bit);
        rows.push_back({"", with({"-L", "6"}), {std::string("QZ_POLICY_MSGTUNE=") + f.off}, {{"verbflags", hex}}});
    }
    // The names point into the rows' own environment strings, so they are set after the last
    // push_back. A vector that grows moves its rows, and pointers taken earlier could be left
    // dangling. From here on rows must not change.
    for (Row& r : rows) r.name = r.env[0].c_str();
    checkRows(rows);
    // Letters are applied from left to right after -L, so the later of two opposite letters wins.
    // P shows that the progress switch is separate from the bits: -L 1 sets both, and P clears
    // progressMsgs but leaves verbflags at 0x81.
    checkRows({
        {"on then off", with({"-L", "0"}), {"QZ_POLICY_MSGTUNE=iI"}, {{"verbflags", "0x0"}}},
        {"off then on", with({"-L", "0"}), {"QZ_POLICY_MSGTUNE=Ii"}, {{"verbflags", "0x1"}}},
        {"tuning after -L", with({"-L", "1"}), {"QZ_POLICY_MSGTUNE=P"}, {{"progressMsgs", "0"}, {"verbflags", "0x81"}}},
        {"p switches progress on", dev, {"QZ_POLICY_MSGTUNE=p"}, {{"progressMsgs", "1"}}},
        {"w and W", dev, {"QZ_POLICY_MSGTUNE=Ww"}, {{"prostartMsgs", "1"}}},
        {"W last", dev, {"QZ_POLICY_MSGTUNE=wW"}, {{"prostartMsgs", "0"}}},
        {"y asks for the terminal form", dev, {"QZ_POLICY_MSGTUNE=y"}, {{"prottyMsgs", "1"}}},
        {"1 sends progress to the output stream", dev, {"QZ_POLICY_MSGTUNE=1"}, {{"progressStream", "stdout"}}},
        {"the last of 1 and 2 wins", dev, {"QZ_POLICY_MSGTUNE=12"}, {{"progressStream", "stderr"}}},
        {"2 then 1", dev, {"QZ_POLICY_MSGTUNE=21"}, {{"progressStream", "stdout"}}},
        {"other letters are ignored", with({"-L", "0"}), {"QZ_POLICY_MSGTUNE=zZ9?"}, {{"verbflags", "0x0"}, {"progressStream", "stderr"}}},
        {"set but empty tuning", dev, {"QZ_POLICY_MSGTUNE="}, {{"verbflags", "0x1"}}},
    });
}

// In these runs the error stream is a terminal and the output stream is a pipe, so the result
// tells which of the two was tested. With "12" the stream ends up as the error stream again, and
// that is a terminal.
TEST(RunSettings, TerminalTestOfTheProgressStream) {
    struct Case {
        const char* name;
        const char* tune;
        // The expected prottyMsgs value, written as runprobe prints it.
        const char* tty;
    } cases[] = {
        {"a terminal gets the terminal form", "", "1"},
        {"Y turns the form and the test off", "QZ_POLICY_MSGTUNE=pY", "0"},
        {"progress on the output stream, which is no terminal", "QZ_POLICY_MSGTUNE=1", "0"},
        {"back to the error stream", "QZ_POLICY_MSGTUNE=12", "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunOpts opts;
        opts.stderrOnTerminal = true;
        Strings env;
        // An empty tune leaves the variable out altogether instead of passing an empty one.
        if (*c.tune) env.push_back(c.tune);
        Result r = runSettings(dev, env, opts);
        ASSERT_EQ(r.rc, 0);
        EXPECT_EQ(r.values["prottyMsgs"], c.tty);
    }
    // The counterpart: without any tuning, an error stream on a pipe must not get the terminal
    // form. The local name hides the system call pipe inside this test, which does not need it.
    Result pipe = runSettings(dev, {});
    EXPECT_EQ(pipe.values["prottyMsgs"], "0");
}

// The default -A belongs to the default remote shell: a command from QZ_DSH_CMD gets no options
// unless QZ_DSH_OPTS gives them. The quotes around the -t wrapper are part of the setting's value.
// An explicit QZ_MIGRATE_CMD replaces the wrapper even with -t.
TEST(RunSettings, CommandDefaultsAsRoot) {
    if (getuid() != 0) GTEST_SKIP() << "needs root";
    checkRows({
        {"root defaults", dev, {},
         {{"runAsRoot", "1"}, {"dshCmd", "/usr/qrv/zelt/bin/wqstarthelper -w"}, {"dshOpts", "-A"},
          {"migrateCmd", "/usr/qrv/zelt/bin/qzhelp-apolicy"}, {"rmCmd", "/bin/rm"}, {"mvCmd", "/bin/mv"},
          {"rmdirCmd", "/bin/rmdir"}, {"shellCmd", "/bin/bash"}}},
        {"a remote shell of one's own has no default options", dev, {"QZ_DSH_CMD=/x/rsh"},
         {{"dshCmd", "/x/rsh"}, {"dshOpts", ""}}},
        {"options of one's own", dev, {"QZ_DSH_OPTS=-B"}, {{"dshOpts", "-B"}}},
        {"-t: the local-context wrapper, quotes included", with({"-t"}), {},
         {{"migrateCmd", "\"/usr/qrv/zelt/bin/qzrxmlocal qzhelp-apolicy\""}}},
        {"QZ_MIGRATE_CMD wins over -t", with({"-t"}), {"QZ_MIGRATE_CMD=/x/start"}, {{"migrateCmd", "/x/start"}}},
        {"command variables", dev,
         {"QZ_RM_CMD=/x/rm", "QZ_MV_CMD=/x/mv", "QZ_RMDIR_CMD=/x/rmdir", "QZ_SHELL_CMD=/x/sh"},
         {{"rmCmd", "/x/rm"}, {"mvCmd", "/x/mv"}, {"rmdirCmd", "/x/rmdir"}, {"shellCmd", "/x/sh"}}},
    });
}

// The same defaults for a user who is not root. The test itself must start as root, because only
// then can setpriv switch to another user.
TEST(RunSettings, CommandDefaultsUnprivileged) {
    if (getuid() != 0) GTEST_SKIP() << "needs root to drop to nobody";
    if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "no setpriv";
    RunOpts opts;
    // User and group become 65534 and the supplementary groups are dropped, so no group membership
    // of root still opens files to the run.
    opts.prefix = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    Result r = runSettings(dev, {}, opts);
    // setpriv ends with 126 or 127 when it cannot execute the program, for instance when a
    // directory above the build tree is closed to other users. That says nothing about the
    // settings, so the test is skipped.
    if (r.rc == 126 || r.rc == 127) GTEST_SKIP() << "the build tree is not reachable for nobody";
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(r.values["runAsRoot"], "0");
    EXPECT_EQ(r.values["dshCmd"], "/usr/bin/pdsh -w");
    EXPECT_EQ(r.values["dshOpts"], "");
    EXPECT_EQ(r.values["migrateCmd"], "/usr/qrv/zelt/bin/qzhelp-apolicy");
    // The default options are empty here, so a printed -x can only come from the variable. No
    // second skip is needed, as the first run has shown that the program can be reached.
    Result t = runSettings(with({"-t"}), {"QZ_DSH_OPTS=-x"}, opts);
    ASSERT_EQ(t.rc, 0) << t.err;
    EXPECT_EQ(t.values["migrateCmd"], "\"/usr/qrv/zelt/bin/qzrxmlocal qzhelp-apolicy\"");
    EXPECT_EQ(t.values["dshOpts"], "-x");
}

// The setting is three bytes in hex: the escape character, the record end and the replacement
// letter. The default 5c0a6e is a backslash, a newline and n. QZ_ESCAPE_CHARS gives the first and
// third byte, so "%x" yields 25 and 78, and a missing character yields 00. QZ_SORT_EOR and
// QZ_LIST_EOR give the middle byte of their own setting. Here an empty variable is not the same as
// an unset one: it yields 00 instead of the default.
TEST(RunSettings, EscapeSpecifications) {
    checkRows({
        {"defaults", dev, {}, {{"escbadsubSort", "5c0a6e"}, {"escbadsubList", "5c0a6e"}}},
        {"list records ended by NUL", dev, {"QZ_LIST_EOR=0"}, {{"escbadsubList", "5c006e"}, {"escbadsubSort", "5c0a6e"}}},
        {"another list end", dev, {"QZ_LIST_EOR=;"}, {{"escbadsubList", "5c3b6e"}}},
        {"set but empty list end is NUL", dev, {"QZ_LIST_EOR="}, {{"escbadsubList", "5c006e"}}},
        {"escape and replacement", dev, {"QZ_ESCAPE_CHARS=%x"}, {{"escbadsubSort", "250a78"}, {"escbadsubList", "250a78"}}},
        {"one character gives a NUL replacement", dev, {"QZ_ESCAPE_CHARS=%"}, {{"escbadsubSort", "250a00"}}},
        {"set but empty escape characters", dev, {"QZ_ESCAPE_CHARS="}, {{"escbadsubSort", "000a00"}}},
        {"a newline sort end is the default", dev, {"QZ_SORT_EOR=\n"}, {{"escbadsubSort", "5c0a6e"}}},
    });
}

// Without a shared directory the names fall under the local one, and the settings for the run
// directory and its work files stay empty. prem4Name and chosnPreName are built by adding a suffix
// to another name, so QZ_CHOSNLIST_FILE=/v/cl also moves the second file to /v/cl.pre. Names given
// by variables are used as they are, without the process id or the unique text.
TEST(RunSettings, FileNamesWithoutSharedDirectory) {
    checkRows({
        {"local names", with({"-s", "/l"}), {},
         {{"ixPrefix", "/l/qzPolicy.ix.{pid}.{uniq}"},
          {"grpPrefix", "/l/qzPolicy.grp.{pid}.{uniq}"},
          {"filelistPrefix", "/l/qzapplypolicy.{pid}.{uniq}"},
          {"qspillName", "/l/qzPolicy.qspill.{pid}.{uniq}"},
          {"diagFileName", "/l/qzPolicy.diag.{pid}.{uniq}"},
          {"ptnmerrName", "/l/qzPolicy.ptn-merr.{pid}.{uniq}"},
          {"mxpolicyName", "/l/qzPolicy.policy.{pid}.{uniq}"},
          {"prem4Name", "/l/qzPolicy.policy.{pid}.{uniq}.pre-m4"},
          {"inodelistName", "/l/qzPolicy.inodelist.{pid}.{uniq}"},
          {"wghtdlistName", "/l/qzPolicy.wghtdlist.{pid}.{uniq}"},
          {"ptnlistName", "/l/qzPolicy.ptnlist.{pid}.{uniq}"},
          {"chosnlistName", "/l/qzPolicy.chosnlist.{pid}.{uniq}"},
          {"chosnPreName", "/l/qzPolicy.chosnlist.{pid}.{uniq}.pre"},
          {"runDirName", ""}, {"runDirPath", ""}, {"sharedSubDir", ""}, {"markerFile", ""},
          {"pilPrefix", ""}, {"pwlPrefix", ""}, {"prqPrefix", ""}, {"ptmPrefix", ""}}},
        {"name variables", dev,
         {"QZ_MXPOLICY_FILE=/v/mx", "QZ_INODELIST_FILE=/v/il", "QZ_WGHTDLIST_FILE=/v/wl",
          "QZ_PTNLIST_FILE=/v/pl", "QZ_CHOSNLIST_FILE=/v/cl", "QZ_IX_FILE=/v/ix.", "QZ_GROUPPOOL_PREFIX=/v/gp."},
         {{"mxpolicyName", "/v/mx"}, {"prem4Name", "/v/mx.pre-m4"}, {"inodelistName", "/v/il"},
          {"wghtdlistName", "/v/wl"}, {"ptnlistName", "/v/pl"}, {"chosnlistName", "/v/cl"},
          {"chosnPreName", "/v/cl.pre"}, {"ixPrefix", "/v/ix."}, {"grpPrefix", "/v/gp."}}},
        {"-i wins over QZ_INODELIST_FILE", with({"-i", "in"}), {"QZ_INODELIST_FILE=/v/il"}, {{"inodelistName", ""}}},
    });
}

// With -g the work files go to a qz_tmp directory inside the run directory, and the marker file
// there repeats the run directory's name: -u run7 gives /s/run7/qz_tmp/run7. The spill file lies
// directly in /s, outside the run directory. The local directory falls back to the shared one only
// when neither -s nor QZ_TMP_DIR names another.
TEST(RunSettings, FileNamesWithSharedDirectory) {
    checkRows({
        {"-g alone: the local directory is the shared one", with({"-g", "/s"}), {},
         {{"localTmpDir", "/s"},
          {"runDirName", "qzPolicy.{pid}.{uniq}"},
          {"runDirPath", "/s/qzPolicy.{pid}.{uniq}"},
          {"sharedSubDir", "/s/qzPolicy.{pid}.{uniq}/qz_tmp"},
          {"markerFile", "/s/qzPolicy.{pid}.{uniq}/qz_tmp/qzPolicy.{pid}.{uniq}"},
          {"pilPrefix", "/s/qzPolicy.{pid}.{uniq}/qz_tmp/PIL."},
          {"pilmerrPrefix", "/s/qzPolicy.{pid}.{uniq}/qz_tmp/pil-merr."},
          {"pwlPrefix", "/s/qzPolicy.{pid}.{uniq}/qz_tmp/PWL."},
          {"pwlmerrPrefix", "/s/qzPolicy.{pid}.{uniq}/qz_tmp/pwl-merr."},
          {"prqPrefix", "/s/qzPolicy.{pid}.{uniq}/qz_tmp/PRQ."},
          {"ptmPrefix", "/s/qzPolicy.{pid}.{uniq}/qz_tmp/PTM."},
          {"ptnlistName", "/s/qzPolicy.{pid}.{uniq}/qz_tmp/Ptn."},
          {"ptnmerrName", "/s/qzPolicy.{pid}.{uniq}/qz_tmp/ptn-merr."},
          {"qspillName", "/s/qzPolicy.qspill.{pid}.{uniq}"}}},
        {"-u names the run directory", with({"-g", "/s", "-u", "run7"}), {},
         {{"runDirName", "run7"}, {"runDirPath", "/s/run7"}, {"markerFile", "/s/run7/qz_tmp/run7"}}},
        {"-s keeps local names local", with({"-g", "/s", "-s", "/l"}), {},
         {{"localTmpDir", "/l"}, {"wghtdlistName", "/l/qzPolicy.wghtdlist.{pid}.{uniq}"}}},
        {"QZ_TMP_DIR beside -g", with({"-g", "/s"}), {"QZ_TMP_DIR=/e"}, {{"localTmpDir", "/e"}}},
        {"the partition variable is not read with a shared directory", with({"-g", "/s", "-u", "r"}),
         {"QZ_PTNLIST_FILE=/v/pl"}, {{"ptnlistName", "/s/r/qz_tmp/Ptn."}}},
    });
}

// The shared secret is printed as a SHA-256 digest, so a known input gives a known value.
TEST(RunSettings, SecretAndBucketHashKey) {
    // SHA-256 of "abc" and of "seed".
    const std::string abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    // With -Y the text comes from standard input, and exactly the three bytes are hashed. A
    // newline added to the input would change the digest.
    RunOpts in;
    in.stdinText = "abc";
    Result r = runSettings(with({"-Y"}), {}, in);
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(r.values["sharedRand"], abc);
    // The input is "other" but the digest must be that of "abc", which proves that the text of -G
    // takes the place of the standard input.
    Result seeded = runSettings(with({"-Y", "-G", "abc"}), {}, RunOpts{"other", false, {}});
    EXPECT_EQ(seeded.values["sharedRand"], abc);
    // Without -Y each run makes its own secret, and its own unique text.
    Result a = runSettings(dev, {}), b = runSettings(dev, {});
    EXPECT_NE(a.values["sharedRand"], b.values["sharedRand"]);
    EXPECT_NE(a.values["uniqueText"], b.values["uniqueText"]);
    // The unique text becomes part of file names, so its form is checked as well: exactly eight
    // hex digits, with letters in upper case.
    for (const Result* x : {&a, &b}) {
        ASSERT_EQ(x->values.at("uniqueText").size(), 8u);
        EXPECT_EQ(x->values.at("uniqueText").find_first_not_of("0123456789ABCDEF"), std::string::npos);
    }
}

// The secret and the unique text need random bytes. When the source fails, the run must end with a
// message and an exit code before it has created a file.
TEST(RunSettings, FailingRandomSourceEndsTheRun) {
    // mkdtemp writes the final name over the six X characters, so this has to be a writable array
    // and not a pointer to a literal.
    char dir[] = "/tmp/runsettings.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string empty = std::string(dir) + "/empty";
    // Opened and closed at once, just to have a file of zero bytes.
    close(open(empty.c_str(), O_CREAT | O_WRONLY, 0600));
    struct Case {
        const char* name;
        std::string source;
        int rc;
        const char* text;
    } cases[] = {
        {"no source", std::string(dir) + "/missing", 2, "!!problem with authMakeRandomSecret: No such file or directory (2)"},
        {"a source that gives too few bytes", empty, 42, "!!problem with authMakeRandomSecret"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // -s points the local work files at the test's directory, so anything the run leaves there
        // is found by the rmdir at the end.
        Result r = runSettings(with({"-s", dir}), {"RUNPROBE_RANDOM_SOURCE=" + c.source});
        EXPECT_EQ(r.rc, c.rc);
        EXPECT_NE(r.err.find(c.text), std::string::npos) << r.err;
        // The reason for the end also appears on the output stream, as "fatal=2" for the missing
        // source and "fatal=42" for the short one.
        EXPECT_NE(r.out.find("fatal=" + std::to_string(c.rc)), std::string::npos) << r.out;
        // The run must stop before it prints the settings that depend on random bytes.
        EXPECT_EQ(r.values.count("uniqueText"), 0u);
    }
    unlink(empty.c_str());
    // rmdir removes only an empty directory. The test has already deleted its own file, so success
    // means that neither run added one.
    EXPECT_EQ(rmdir(dir), 0) << "the refused run left a file behind";
}

// Debug bit 0x10 moves the debug text into a file of its own. The first half checks the default
// name and the file's mode, the second half a name start given by QZ_POLICY_DEBUG_FILE.
TEST(RunSettings, SeparateDebugFileIsNewAndPrivate) {
    char dir[] = "/tmp/runsettings.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    // 0x11 is 0x10 for the separate file plus 0x01 for the banner, so there is text to look for in
    // the file.
    Result r = runSettings(with({"-d", "0x11"}), {std::string("QZ_TMP_DIR=") + dir});
    ASSERT_EQ(r.rc, 0) << r.err;
    std::string name = expand(std::string(dir) + "/qzPolicy.debug.{pid}.{uniq}", r);
    EXPECT_EQ(r.values["debugFileName"], name);
    struct stat st;
    // lstat does not follow links, so a symbolic link under this name would fail the regular-file
    // check below.
    ASSERT_EQ(lstat(name.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // Exactly read and write for the owner and nothing for group or others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The banner went to the debug file, not to the error stream.
    FILE* f = fopen(name.c_str(), "r");
    ASSERT_NE(f, nullptr);
    char line[256] = {};
    ASSERT_NE(fgets(line, sizeof line, f), nullptr);
    fclose(f);
    // rfind with position 0 asks whether the line starts with this text.
    EXPECT_EQ(std::string(line).rfind("~ ", 0), 0u);
    EXPECT_EQ(r.err.find("instance"), std::string::npos);
    // Removed now, because the directory serves the second run as well and must be empty at the
    // end.
    unlink(name.c_str());

    char stemDir[] = "/tmp/runsettings.XXXXXX";
    ASSERT_NE(mkdtemp(stemDir), nullptr);
    std::string stem = std::string(stemDir) + "/dbg.";
    // QZ_TMP_DIR is still set, but the given stem decides where the file goes: "dbg." is followed
    // by the process id, a dot and the unique text.
    Result abs = runSettings(with({"-d", "0x10"}), {std::string("QZ_TMP_DIR=") + dir, "QZ_POLICY_DEBUG_FILE=" + stem});
    ASSERT_EQ(abs.rc, 0) << abs.err;
    std::string absName = expand(stem + "{pid}.{uniq}", abs);
    EXPECT_EQ(abs.values["debugFileName"], absName);
    // unlink succeeds only if the file exists, so this also checks that it was created under the
    // printed name. The two rmdir calls then show that nothing else was left in either directory.
    EXPECT_EQ(unlink(absName.c_str()), 0);
    EXPECT_EQ(rmdir(stemDir), 0);
    EXPECT_EQ(rmdir(dir), 0);
}

// Debug bit 0x01 prints the command line and the instance even at message level 0, so the banner
// does not depend on -L. It names the command wqapolicy although the process is runprobe, and each
// argument is followed by a space, also the last.
TEST(RunSettings, BannerWithDebugBitOne) {
    Result r = runSettings(with({"-d", "1", "-L", "0"}), {});
    ASSERT_EQ(r.rc, 0) << r.err;
    std::string expected = expand("~ wqapolicy /vorq/fs1 -d 1 -L 0 \n~  instance {pid}.{uniq} (proto-rev-421) on testhost\n", r);
    size_t at = r.err.find(expected);
    ASSERT_NE(at, std::string::npos) << r.err;
    // The build line comes first, a debug line of its own.
    ASSERT_EQ(r.err.rfind("~ ", 0), 0u) << r.err;
    // at is where the banner starts. The first line break must lie before it, which proves that at
    // least one whole line was printed ahead of it; a banner at position 0 would fail.
    EXPECT_LT(r.err.find('\n'), at + 1);
    // 0x20 sets another debug bit without 0x01, and then no banner may appear.
    Result quiet = runSettings(with({"-d", "0x20"}), {});
    EXPECT_EQ(quiet.err.find("instance"), std::string::npos) << quiet.err;
}

}  // namespace
