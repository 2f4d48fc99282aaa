// ctest-label: cmd
// The request handlers over socket pairs: parameter and file-list messages
// byte for byte, the 511-byte pieces, the caller buffer's size check, inode
// lists with bad lengths, the length-prefixed blocks and the exit mapping;
// the command trace's file.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "cfgmgr/cmdobj.h"

namespace {

// Gives the four bytes of a word with the highest first, as the messages carry them: 36 becomes 00
// 00 00 24 in hex.
std::string be32(UInt32 v) {
    std::string s(4, '\0');
    s[0] = char(v >> 24), s[1] = char(v >> 16), s[2] = char(v >> 8), s[3] = char(v);
    return s;
}

// A connected pair of stream sockets: the code under test gets the client end and the test plays
// the daemon on the other. The destructor closes both, so a test that closes an end itself must
// set it to -1, or the number would be closed twice.
struct Pair {
    int client = -1, daemon = -1;
    Pair() {
        int sv[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        client = sv[0];
        daemon = sv[1];
    }
    ~Pair() {
        if (client >= 0) close(client);
        if (daemon >= 0) close(daemon);
    }
    void send(const std::string& s) { ASSERT_EQ(write(daemon, s.data(), s.size()), ssize_t(s.size())); }
    // Collects what has arrived, until nothing more comes for 20 milliseconds or the stream ends.
    // It never waits for a given length, so a missing reply shows as an empty string instead of a
    // hang.
    std::string take() {
        std::string got;
        char buf[4096];
        for (;;) {
            // select changes the set and may change the timeout, so both are built anew in each
            // round.
            fd_set r;
            FD_ZERO(&r);
            FD_SET(daemon, &r);
            timeval tv = {0, 20000};
            if (select(daemon + 1, &r, nullptr, nullptr, &tv) <= 0) break;
            ssize_t n = read(daemon, buf, sizeof buf);
            if (n <= 0) break;
            got.append(buf, size_t(n));
        }
        return got;
    }
};

// Makes a file with the given text and returns its path; the caller has to unlink it.
std::string tempFile(const std::string& text) {
    char path[] = "/tmp/cmdrequests_testXXXXXX";
    int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, text.data(), text.size()), ssize_t(text.size()));
    close(fd);
    return path;
}

TEST(SendParams, HeaderWordsThenTheArguments) {
    Pair p;
    CommandObj c;
    c.conSock = p.client;
    c.cookie = 0x01020304;
    const char* argv[] = {"wqcmd", "fs1", ""};
    EXPECT_EQ(c.sendparams(p.client, 36, 3, argv), 0);
    // The third header word counts the argument bytes with their terminators: 6 for "wqcmd", 4 for
    // "fs1" and 1 for the empty string make 11. The literal needs its explicit length because a
    // plain conversion would stop at the first zero byte.
    EXPECT_EQ(p.take(), be32(36) + be32(3) + be32(11) + be32(0x01020304) +
                            std::string("wqcmd\0fs1\0\0", 11));
    int len = 0;
    Errno rc = 0;
    // No arguments at all is an error: no message is built, and the reason comes back through rc.
    EXPECT_EQ(c.buildCommandMsg(36, 0, argv, &len, &rc), nullptr);
    EXPECT_EQ(rc, 22);
    // The socket belongs to the Pair, which closes it, so the object lets go of it first.
    c.conSock = -1;
}

// Builds a file-list message from the text, checks its header and returns the list alone. A null
// message gives an empty string, so callers must look at rc as well to tell failure from an empty
// list.
std::string fileList(const char* command, const char* option, const std::string& text,
                     Errno* rc) {
    std::string path = tempFile(text);
    const char* argv[] = {command, "fs1", option, path.c_str()};
    CommandObj c;
    c.cookie = 9;
    int len = 0;
    // The message is an array the caller owns, hence the array form of unique_ptr.
    std::unique_ptr<char[]> msg(c.buildDiskDescMsg(5, 4, argv, &len, rc, 0));
    // The text has already been read into the message, so the file can go before the checks.
    unlink(path.c_str());
    if (!msg) return "";
    EXPECT_EQ(std::string(msg.get(), 16), be32(5) + be32(0) + be32(UInt32(len - 16)) + be32(9));
    // The header takes 16 bytes and one more follows the list. For "a;b" len is 20: the header
    // says 4 and 3 characters are returned.
    return std::string(msg.get() + 16, size_t(len - 17));
}

TEST(FileList, PiecesSeparatorsAndBlanks) {
    // The command picks the separator, semicolon or comma, and the option decides how blanks are
    // treated. A separator inside a name is doubled so that it can be told from one between names.
    // The 600-character line becomes pieces of 511 and 89 with a separator between them, just as
    // if they were two names.
    struct Case {
        const char* name;
        const char* command;
        const char* option;
        std::string text;
        std::string expect;
    } cases[] = {
        {"-F: comments dropped, separator doubled, blanks kept after a slash", "wqcmd", "-F",
         "  /p/x  \n#c\nc;d\n", "/p/x  ;c;;d"},
        {"fileset command: comma, comments kept", "wqlinkfileset", "-F", "  /p/x  \n#c\nc;d\n",
         "/p/x  ,#c,c;d"},
        {"blank lines take back their separator", "wqcmd", "--delete-paths", "a\n   \n\tb \r\n",
         "a;b"},
        {"backslash keeps trailing blanks too", "wqcmd", "-F", "\\x  \n", "\\x  "},
        {"-S keeps every blank", "wqcmd", "-S", " a \n", " a "},
        {"a long line in 511-byte pieces", "wqcmd", "-F", std::string(600, 'x') + "\n",
         std::string(511, 'x') + ";" + std::string(89, 'x')},
        {"a comma in a fileset list is doubled", "wqlssnapshot", "-S", "a,b\n", "a,,b"},
    };
    for (const Case& k : cases) {
        // Starting from -1 shows that the call itself stores the 0 on success.
        Errno rc = -1;
        EXPECT_EQ(fileList(k.command, k.option, k.text, &rc), k.expect) << k.name;
        EXPECT_EQ(rc, 0) << k.name;
    }
}

// An absent option and a file that cannot be opened both give 2, while an option without a value
// after it gives 22.
TEST(FileList, MissingOptionOrFile) {
    CommandObj c;
    int len;
    Errno rc;
    const char* none[] = {"wqcmd", "fs1"};
    EXPECT_EQ(c.buildDiskDescMsg(5, 2, none, &len, &rc, 0), nullptr);
    EXPECT_EQ(rc, 2);
    const char* last[] = {"wqcmd", "fs1", "-F"};
    EXPECT_EQ(c.buildDiskDescMsg(5, 3, last, &len, &rc, 0), nullptr);
    EXPECT_EQ(rc, 22);
    // The option counts only from the second argument on.
    const char* first[] = {"-F", "x"};
    EXPECT_EQ(c.buildDiskDescMsg(5, 2, first, &len, &rc, 0), nullptr);
    EXPECT_EQ(rc, 2);
    const char* missing[] = {"wqcmd", "--inode-criteria", "/nonexistent/file"};
    EXPECT_EQ(c.buildDiskDescMsg(5, 3, missing, &len, &rc, 1), nullptr);
    EXPECT_EQ(rc, 2);
}

TEST(ReadString, LengthWithinTheCallerBuffer) {
    const char buf[] = "abcdef";
    {
        Pair p;
        CommandObj c;
        c.conSock = p.client;
        EXPECT_EQ(c.readString(nullptr), 120);
        c.conSock = -1;
    }
    {
        // main_loop's buffer size is what readString checks against; without a
        // command the size is 0, so any length is refused with 22.
        Pair p;
        CommandObj c;
        c.conSock = p.client;
        p.send(be32(3));
        // The refusal is returned and also sent to the daemon: the reply is the word 14 followed
        // by the result.
        EXPECT_EQ(c.readString(buf), 22);
        EXPECT_EQ(p.take(), be32(14) + be32(22));
        // Length 0 fits even a buffer of size 0, so it is accepted and answered with 0.
        p.send(be32(0));
        EXPECT_EQ(c.readString(buf), 0);
        EXPECT_EQ(p.take(), be32(14) + be32(0));
        // Only half of a length word arrives before the stream ends, which gives 120. A further
        // call on the same object gives 73 instead.
        p.send(std::string("\0\0", 2));
        close(p.daemon);
        p.daemon = -1;
        EXPECT_EQ(c.readString(buf), 120);
        EXPECT_EQ(c.readString(buf), 73);
        c.conSock = -1;
    }
}

// The bytes are a name length, the file name, then chunks each with its own length, ended by
// length 0. Names and chunks of 1024 bytes are both refused, one above the limit of 1023.
TEST(InodeList, BadLengthsAreRefused) {
    struct Case {
        const char* name;
        std::string bytes;
        Errno expect;
    } cases[] = {
        {"length 0: nothing to do", be32(0), 0},
        {"a name of 1024 bytes", be32(1024) + std::string(1024, 'n'), 120},
        {"short name", be32(10) + "abc", 120},
        {"short length", std::string("\0\0", 2), 120},
        {"a chunk above 1023", be32(22) + "/tmp/cmdreq_inodes.out" + be32(1024), 120},
        {"chunks written after the first", be32(22) + "/tmp/cmdreq_inodes.out" + be32(1) + "H" +
                                                  be32(3) + "1 2" + be32(0), 0},
    };
    for (const Case& k : cases) {
        Pair p;
        CommandObj c;
        p.send(k.bytes);
        // Ending the daemon's sending side makes a short message run into end of file; without it
        // the read would wait for the missing bytes. The other direction stays open.
        shutdown(p.daemon, SHUT_WR);
        EXPECT_EQ(c.recevInterestingInodes(p.client), k.expect) << k.name;
    }
    FILE* f = fopen("/tmp/cmdreq_inodes.out", "r");
    ASSERT_NE(f, nullptr);
    char line[16] = "";
    EXPECT_NE(fgets(line, sizeof line, f), nullptr);
    fclose(f);
    unlink("/tmp/cmdreq_inodes.out");
    // The last case sent "H" and then "1 2", yet the file starts with "1 2": the first chunk is
    // taken in but not written there.
    EXPECT_STREQ(line, "1 2");
}

TEST(ConnBlocks, LengthPrefixedRoundTripAndErrors) {
    Pair p;
    EXPECT_EQ(vorqCmdConnSendData(p.client, "hello", 5), 0);
    char buf[8];
    int got = 0;
    EXPECT_EQ(vorqCmdConnRecvData(p.daemon, buf, sizeof buf, &got), 0);
    EXPECT_EQ(std::string(buf, size_t(got)), "hello");
    EXPECT_EQ(vorqCmdConnSendData(p.client, "toolongtext", 11), 0);
    // The block of 11 bytes is larger than the 8-byte buffer, so it is refused rather than cut.
    EXPECT_EQ(vorqCmdConnRecvData(p.daemon, buf, sizeof buf, &got), 120);
    // Clears whatever is left of the refused block, so that the next receive starts at a length
    // word and not in the middle of old text.
    p.take();
    EXPECT_EQ(vorqCmdConnSendData(p.client, "", 0), 0);
    char* data = nullptr;
    // This overload allocates the buffer itself. An empty block gives 2 and a null pointer, so
    // there is nothing to free; after a success the caller must delete[] the data.
    EXPECT_EQ(vorqCmdConnRecvData(p.daemon, &data, &got), 2);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(vorqCmdConnSendData(p.client, "xyz", 3), 0);
    EXPECT_EQ(vorqCmdConnRecvData(p.daemon, &data, &got), 0);
    EXPECT_EQ(std::string(data, size_t(got)), "xyz");
    delete[] data;
    std::string shortBlock = be32(9) + "ab";
    // The block announces 9 bytes but holds 2, so 4 + 2 = 6 are written. Closing the end then
    // turns the wait for the other 7 into an error.
    ASSERT_EQ(write(p.client, shortBlock.data(), shortBlock.size()), 6);
    close(p.client);
    p.client = -1;
    EXPECT_EQ(vorqCmdConnRecvData(p.daemon, &data, &got), 120);
}

TEST(CommandObjBasics, ExitMappingAndNames) {
    CommandObj c;
    c.commandActive = 1;
    EXPECT_EQ(c.exit_command(0), 0);
    EXPECT_EQ(c.commandActive, 0);
    c.commandActive = 1;
    // The internal code is mapped to a system one on the way out, and the command is marked
    // inactive on failure just as on success.
    EXPECT_EQ(c.exit_command(73), 104);
    EXPECT_EQ(c.commandActive, 0);
    EXPECT_EQ(c.exit_command(710), 22);
    EXPECT_EQ(VORQToSystemErrno(0), 0);
    EXPECT_EQ(VORQToSystemErrno(120), 74);
    const char* qz[] = {"/usr/qrv/zelt/bin/qzchfs", nullptr};
    const char* wq[] = {"wqchfs", nullptr};
    // A command given with its full directory is still recognised.
    EXPECT_TRUE(CommandObj::is_qz_command(qz));
    EXPECT_FALSE(CommandObj::is_qz_command(wq));
    EXPECT_EQ(c.conSock, -1);
    EXPECT_EQ(c.daemonIncarnation, 0xFFFFFFFFu);
}

}  // namespace

// The trace's name is known in advance (directory, program, process id), and
// the directory is often /tmp: an entry planted there is replaced, its target
// never written or truncated.
TEST(CommandTrace, PlantedEntriesAtTheNameAreReplacedNotFollowed) {
    char dir[] = "/tmp/cmdtrace_testXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string d(dir), victim = d + "/victim";
    // Must match the name cmdPrintfInit builds: only the last part of the program path, "tracer",
    // goes into it.
    const std::string name = d + "/zelt_cmd.tracer." + std::to_string(getpid());
    struct Case {
        const char* why;
        bool planted;  // a link to the victim, else a regular file of someone else's
    } cases[] = {{"a link to another file", true}, {"a file left at the name", false}};
    for (const Case& k : cases) {
        FILE* v = fopen(victim.c_str(), "w");
        ASSERT_NE(v, nullptr);
        fputs("keep\n", v);
        fclose(v);
        // Removes the trace of the round before; otherwise symlink or link would fail because the
        // name exists.
        unlink(name.c_str());
        if (k.planted) {
            ASSERT_EQ(symlink(victim.c_str(), name.c_str()), 0);
        } else {
            // A hard link shares the victim's inode, so opening the name and truncating it would
            // wipe the victim although no symbolic link is involved.
            ASSERT_EQ(link(victim.c_str(), name.c_str()), 0);
        }
        ASSERT_EQ(cmdPrintfInit("/usr/bin/tracer", dir), 0) << k.why;
        cmdPrintf("one line\n");
        struct stat st {};
        // lstat does not follow links, so a symbolic link still in place would fail the
        // regular-file check instead of passing as its target.
        ASSERT_EQ(lstat(name.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode)) << k.why;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << k.why;
        // One name only: an inode still shared with the victim would count 2.
        EXPECT_EQ(st.st_nlink, 1u) << k.why;
        char got[16] = "";
        v = fopen(victim.c_str(), "r");
        ASSERT_NE(v, nullptr);
        EXPECT_NE(fgets(got, sizeof got, v), nullptr);
        fclose(v);
        EXPECT_STREQ(got, "keep\n") << k.why;
    }
    cmdPrintfInit("/usr/bin/tracer", "/nonexistent-dir-of-the-trace-test");  // closes the trace
    unlink(name.c_str());
    unlink(victim.c_str());
    // rmdir removes only an empty directory, so both files have to be gone first.
    rmdir(dir);
}

