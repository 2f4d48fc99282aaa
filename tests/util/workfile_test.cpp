// ctest-label: rt.clean
// The WorkFile core: error texts, opening by path and through a pipe, the
// open-failure message and warning code, and the clean-up of auto-remove
// files; StringVctrSeq's owned copies, null entry and argument vector.
#include "util/workfile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "classes/basic/runcodes.h"
#include "classes/basic/runctx.h"
#include "tests/tasking/streamcapture.h"
#include "util/stringvctrseq.h"

namespace {

TEST(WorkFileTest, ErrorTexts) {
    WorkFile wf;
    // With a null mode nothing is opened, so exit on error, set by the last argument, has nothing
    // to act on.
    wf.reopen("", nullptr, false, true);
    struct Case {
        int e;
        const char* text;
    };
    const Case cases[] = {
        {12, "Insufficient virtual memory"},
        {2, "No such file or directory"},
        {0, "Success"},
        {9999, "Unknown error 9999"},
    };
    for (const Case& c : cases) {
        // Sets the error by hand: strerror makes its text from sticky_error, so no call has to
        // fail.
        wf.sticky_error = c.e;
        EXPECT_STREQ(wf.strerror(), c.text) << c.e;
    }
}

TEST(WorkFileTest, NullModeOpensNothing) {
    WorkFile wf;
    EXPECT_EQ(wf.reopen("/nonexistent/file", nullptr, false, false), 0);
    EXPECT_EQ(wf.stream(), nullptr);
    EXPECT_STREQ(wf.get_filename(), "/nonexistent/file");
    EXPECT_STREQ(wf.instanceName(), "/nonexistent/file");
    EXPECT_STREQ(wf.className(), "WorkFile");
    EXPECT_STREQ(wf.type(), "WorkFile");
}

TEST(WorkFileTest, OpenFailureIsRecordedPrintedUnlessQuietAndWarned) {
    runcodes_reset_for_test();
    WorkFile wf;
    {
        // The inner scope ends the first capture, so that the second starts empty and shows that
        // the quiet open prints nothing. The warning code is kept outside the object, hence the
        // resets at both ends.
        RunStreamCapture err(siderr);
        EXPECT_EQ(wf.reopen("/nonexistent/dir/f", "r", false, false), ENOENT);
        EXPECT_EQ(err.text(), "[E] Error opening work file /nonexistent/dir/f: No such file or directory\n");
    }
    EXPECT_EQ(wf.sticky_error, ENOENT);
    EXPECT_EQ(get_warn_rc(), ENOENT);
    RunStreamCapture err(siderr);
    wf.setQuietOpen(true);
    EXPECT_EQ(wf.reopen("/nonexistent/dir/g", "r", false, false), ENOENT);
    EXPECT_EQ(err.text(), "");
    EXPECT_EQ(wf.reopen("", nullptr, false, true), 0);
    EXPECT_EQ(wf.sticky_error, 0);  // cleared by the next reopen
    runcodes_reset_for_test();
}

TEST(WorkFileTest, FileAndPipeModes) {
    char tmpl[] = "/tmp/workfile.XXXXXX";
    int fd = mkstemp(tmpl);
    ASSERT_GE(fd, 0);
    close(fd);
    WorkFile wf;
    ASSERT_EQ(wf.reopen(tmpl, "w", true, false), 0);
    fputs("hello\n", wf.stream());
    EXPECT_FALSE(wf.isPipe());
    ASSERT_EQ(wf.reopen("echo piped", "|r", false, false), 0);
    EXPECT_TRUE(wf.isPipe());
    // Reopening ran the clean-up: the auto-remove file is gone.
    EXPECT_NE(access(tmpl, F_OK), 0);
    char line[64] = "";
    ASSERT_NE(fgets(line, sizeof line, wf.stream()), nullptr);
    EXPECT_STREQ(line, "piped\n");
    EXPECT_EQ(wf.close(), 0);
    // The open succeeds because the shell starts well; the status 3 becomes known when close waits
    // for the command.
    ASSERT_EQ(wf.reopen("exit 3", "|r", false, false), 0);
    {
        RunStreamCapture err(siderr);
        EXPECT_NE(wf.close(), 0);  // the command's failure reaches the caller
    }
    runcodes_reset_for_test();
}

TEST(WorkFileTest, CleanupKeepsFilesWhenAskedOrNotAutoRemoved) {
    struct Case {
        bool autoRemove, keep, doNotWash, removed;
    };
    const Case cases[] = {
        {true, false, false, true},
        {true, true, false, false},
        {true, false, true, false},
        {false, false, false, false},
    };
    for (const Case& c : cases) {
        char tmpl[] = "/tmp/workfile.XXXXXX";
        int fd = mkstemp(tmpl);
        ASSERT_GE(fd, 0);
        close(fd);
        // The flag is read at the clean-up, so it must hold until the inner scope ends and is
        // cleared afterwards. A file goes when autoRemove is set and neither keep nor doNotWash
        // is.
        keepWorkFiles = c.keep;
        {
            WorkFile wf;
            ASSERT_EQ(wf.reopen(tmpl, "a", c.autoRemove, false), 0);
            if (c.doNotWash) wf.doNotWash();
        }
        keepWorkFiles = false;
        EXPECT_EQ(access(tmpl, F_OK) != 0, c.removed) << c.autoRemove << c.keep << c.doNotWash;
        // Clears away the kept files; where the object has removed its file, the call fails
        // without effect.
        unlink(tmpl);
    }
}

TEST(StringVctrSeqTest, OwnsCopiesAndCountsTheNullEntry) {
    StringVctrSeq seq;
    EXPECT_EQ(seq.count(), 0);
    // Even an empty sequence has an argument vector, made of the terminator alone.
    EXPECT_EQ(seq.argv()[0], nullptr);
    char word[] = "first";
    seq.append(word);
    // Changing the caller's array after append shows whether the sequence kept the pointer or a
    // copy.
    word[0] = 'F';
    seq.append("second");
    seq.append(nullptr);
    EXPECT_EQ(seq.count(), 3);
    EXPECT_STREQ(seq[0], "first");
    EXPECT_STREQ(seq[1], "second");
    EXPECT_EQ(seq[2], nullptr);
    // An index outside the list gives null as well, so the null entry at 2 and the missing one at
    // 3 differ in count alone.
    EXPECT_EQ(seq[3], nullptr);
    EXPECT_EQ(seq[-1], nullptr);
    EXPECT_STREQ(seq.argv()[1], "second");
    EXPECT_EQ(seq.argv()[3], nullptr);
}

TEST(StringVctrSeqTest, ArgumentVectorStaysTerminatedAsItGrows) {
    StringVctrSeq seq;
    for (int i = 0; i < 100; i++) {
        seq.append(std::to_string(i).c_str());
        // argv is asked again after each append, because growing may move the vector. After entry
        // i the terminator sits at i + 1.
        ASSERT_EQ(seq.argv()[i + 1], nullptr);
    }
    for (int i = 0; i < 100; i++) EXPECT_EQ(std::string(seq.argv()[i]), std::to_string(i));
}

}  // namespace
