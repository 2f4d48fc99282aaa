// ctest-label: restore
// The command line of the restore: every option, the checks in their order
// (each failing one prints the usage text and gives 255), the derived
// settings and the option texts of the engine runs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/restore/restorectx.h"
#include "util/restore/restoreopts.h"
#include "util/restore/restorepolicy.h"

namespace {

// The context is reset first, so no setting of an earlier line carries over; what a line sets is
// then read from rctx by the test. The arguments come by value because the parser takes writable
// char pointers, and these point into the strings held here. The return value is the parser's own
// code, 0 or 255.
int parse(std::vector<std::string> args, std::string* err = nullptr) {
    resetRestoreCtx();
    std::vector<char*> av{const_cast<char*>("/usr/qrv/zelt/bin/wqrestorefileset")};
    for (std::string& a : args) av.push_back(a.data());
    // The capture spans just the parser call and has to be ended before returning, whatever the
    // code, or the next capture could not start.
    testing::internal::CaptureStderr();
    int rc = parseRestoreArgs(int(av.size()), av.data());
    std::string e = testing::internal::GetCapturedStderr();
    if (err) *err = e;
    return rc;
}

TEST(RestoreOpts, RefusedLines) {
    // Three of the strings are one character over their limits: 4096 against 4095, 1024 against
    // 1023, 1280 against 1279. The eleven digits get a "g" added in the table, which makes 12
    // against 11 and keeps the unit letter, so that only the length can be at fault.
    std::string longF(4096, 'f'), longN(1024, 'n'), longT(1280, 't'), longM(11, '1');
    struct Case {
        const char* why;
        std::vector<std::string> args;
    } cases[] = {
        {"an unknown option", {"fs1", "-o", "s1", "-z"}},
        {"an option glued to its value", {"fs1", "-os1"}},
        {"-M without its unit letter", {"fs1", "-o", "s1", "-M", "4k"}},
        {"-M empty", {"fs1", "-o", "s1", "-M", ""}},
        {"an option without its value", {"fs1", "-o"}},
        {"-m without its value", {"fs1", "-o", "s1", "-m"}},
        {"no -o", {"fs1", "-j", "f1"}},
        {"no device in the work-unit form", {"LIST", "/tmp/l", "-o", "s1"}},
        {"-F without a new snapshot", {"fs1", "-o", "s1", "-j", "f1", "-F", "/tmp/r"}},
        {"-n took no name, so -F has none", {"fs1", "-j", "f1", "-o", "s1", "-n", "-F", "/tmp/r"}},
        {"a new snapshot without -j", {"fs1", "-o", "s1", "-n", "s2"}},
        {"a new snapshot with -i", {"fs1", "-o", "s1", "-j", "f1", "-n", "s2", "-i"}},
        {"-i without -j", {"fs1", "-o", "s1", "-i"}},
        {"-j root with -i", {"fs1", "-o", "s1", "-j", "root", "-i"}},
        {"-m not a number", {"fs1", "-o", "s1", "-m", "many"}},
        {"-m zero", {"fs1", "-o", "s1", "-m", "0"}},
        {"-m negative", {"fs1", "-o", "s1", "-m", "-3"}},
        {"-m with trailing text", {"fs1", "-o", "s1", "-m", "4x"}},
        {"-F over 4095 characters", {"fs1", "-j", "f1", "-o", "s1", "-n", "s2", "-F", longF}},
        {"-N over 1023 characters", {"fs1", "-o", "s1", "-N", longN}},
        {"-t over 1279 characters", {"fs1", "-o", "s1", "-t", longT}},
        {"-M over 11 characters", {"fs1", "-o", "s1", "-M", longM + "g"}},
    };
    for (const Case& c : cases) {
        std::string err;
        EXPECT_EQ(parse(c.args, &err), 255) << c.why;
        // The rfind with start 0 matches at the very beginning only: for these lines nothing may
        // be printed ahead of the usage text.
        EXPECT_EQ(err.rfind("Usage: wqrestorefileset\n    { Device -o SnapShot }", 0), 0u)
            << c.why << ": " << err;
    }
}

TEST(RestoreOpts, TooFewArguments) {
    // No words, a device alone, the work-unit form without its file list.
    for (const std::vector<std::string>& words : {std::vector<std::string>{}, {"fs1"}, {"LIST"}}) {
        std::string err;
        EXPECT_EQ(parse(words, &err), 255);
        size_t few = err.find("Too few arguments specified.");
        // Here a message precedes the usage text, so the two positions are compared instead of
        // expecting the usage text at position 0.
        EXPECT_NE(few, std::string::npos) << err;
        EXPECT_LT(few, err.find("Usage: wqrestorefileset")) << err;
    }
}

TEST(RestoreOpts, TestFormEndsAtOnce) {
    EXPECT_EQ(parse({"TEST"}), 0);
    EXPECT_EQ(rctx.form, FormTest);
    // The same -z is refused as unknown in the other form. After the word TEST the remaining words
    // are not checked.
    EXPECT_EQ(parse({"TEST", "-z", "anything"}), 0);
    EXPECT_EQ(rctx.form, FormTest);
}

TEST(RestoreOpts, AcceptedLinesAndSettings) {
    ASSERT_EQ(parse({"/dev/fs1", "-o", "s1", "-j", "f1", "-b", "7", "-m", "500", "-N", "n1,n2",
                     "-x", "-E", "-v", "2", "-M", "4g", "-r", "fs2", "-e"}),
              0);
    EXPECT_EQ(rctx.form, FormMain);
    EXPECT_STREQ(rctx.deviceP, "/dev/fs1");
    // Only this copy loses the /dev/ prefix; deviceP keeps the name as it was typed.
    EXPECT_STREQ(rctx.plainDevice, "fs1");
    EXPECT_EQ(rctx.maxFiles, 7);
    // -b sets both sizes to 7, while -B in the next command line changes maxFiles alone and leaves
    // unitSize at 100.
    EXPECT_EQ(rctx.unitSize, 7);
    EXPECT_EQ(rctx.threads, 200) << "-m above 200 gives 200";
    EXPECT_STREQ(rctx.nodeSpec, "n1,n2");
    EXPECT_TRUE(rctx.noXAttr);
    EXPECT_TRUE(rctx.encryptEA);
    EXPECT_TRUE(rctx.keepTemp) << "-v 2 keeps the workspace";
    EXPECT_TRUE(rctx.snapdiffEncode);
    EXPECT_STREQ(rctx.fdeviceP, "fs2");
    EXPECT_STREQ(rctx.exePolicy, "/usr/qrv/zelt/bin/wqapolicy");
    EXPECT_STREQ(rctx.pcacheOpt, "");

    ASSERT_EQ(parse({"fs1", "-o", "s1", "-P", "-q", "-B", "9", "-k"}), 0);
    // With -P both commands get the qzrxmlocal program in front, and the name of the restore
    // command follows it as an argument. The line before, without -P, has the bare path for the
    // policy command.
    EXPECT_STREQ(rctx.exeRestore, "/usr/qrv/zelt/bin/qzrxmlocal wqrestorefileset");
    EXPECT_STREQ(rctx.exePolicy, "/usr/qrv/zelt/bin/qzrxmlocal wqapolicy");
    EXPECT_STREQ(rctx.pcacheOpt, "-t");
    EXPECT_EQ(rctx.Verb, 0);
    EXPECT_EQ(rctx.maxFiles, 9);
    EXPECT_EQ(rctx.unitSize, 100);
    EXPECT_TRUE(rctx.keepTemp);
    EXPECT_STREQ(rctx.fdeviceP, "fs1") << "fdevice defaults to the device";
    // Without -m the count is 24, the same number that the option texts below carry as "-m 24".
    EXPECT_EQ(rctx.threads, 24);

    ASSERT_EQ(parse({"fs1", "-j", "f1", "-o", "s1", "-n", "s2", "-F", "/tmp/r"}), 0);
    EXPECT_TRUE(rctx.pCacheDiff);
    EXPECT_STREQ(rctx.snapNewP, "s2");
    // A closing -n without a name is accepted. Difference mode is then told by pCacheDiff and not
    // by the name, which stays empty; -F is what makes a name necessary.
    ASSERT_EQ(parse({"fs1", "-j", "f1", "-o", "s1", "-n"}), 0);
    EXPECT_TRUE(rctx.pCacheDiff);
    EXPECT_STREQ(rctx.snapNewP, "");
    ASSERT_EQ(parse({"fs1", "-o", "s1", "-o", "s2"}), 0);
    EXPECT_STREQ(rctx.snapOldP, "s2") << "a later option overrides an earlier one";
}

TEST(RestoreOpts, WorkUnitFormDecodesItsNames) {
    // In this form the device comes with -d, as the second word is the list file. Names arrive
    // percent-encoded: "fs%27x" gives a quote, "f%201" a blank, "s%3A1" a colon and %2F a slash.
    ASSERT_EQ(parse({"LIST", "/tmp/list.1", "-d", "fs%27x", "-j", "f%201", "-o", "s%3A1", "-t",
                     "%2Fvorq%2Ffs1%2F.RestoreTemp5", "-p", "3", "-c", "5", "-B", "10"}),
              0);
    EXPECT_EQ(rctx.form, FormList);
    EXPECT_STREQ(rctx.workFileList, "/tmp/list.1");
    EXPECT_STREQ(rctx.deviceP, "fs'x");
    EXPECT_STREQ(rctx.filesetP, "f 1");
    EXPECT_STREQ(rctx.snapOldP, "s:1");
    EXPECT_STREQ(rctx.shareDir, "/vorq/fs1/.RestoreTemp5");
    EXPECT_EQ(rctx.phase, 3);
    EXPECT_EQ(rctx.parentPid, 5);
    ASSERT_EQ(parse({"LIST", "/tmp/l", "-d", "fs1", "-o", "s1"}), 0);
    EXPECT_STREQ(rctx.deviceP, "fs1") << "a plain value decodes to itself";
}

TEST(RestoreOpts, OptionTextsEncodeAndQuote) {
    ASSERT_EQ(parse({"fs'1", "-o", "s 1", "-j", "f1", "-i", "-N", "a b", "-B", "10", "-P"}), 0);
    // The option texts contain the workspace path, so shareDir has to be filled between parsing
    // and building. Its quote character has to survive both the percent encoding and the shell
    // quoting checked below.
    snprintf(rctx.shareDir, sizeof rctx.shareDir, "/vorq/fs'1/.RestoreTemp9.3");
    ASSERT_EQ(buildOptionTexts(), 0);
    EXPECT_STREQ(rctx.pcOpt, "-m 24 -B 10 -N 'a b' -L 1 --irule0");
    // This text differs from pcOpt in the -B value alone: the largest 32-bit signed number stands
    // in place of 10.
    EXPECT_STREQ(rctx.sortPcOpt, "-m 24 -B 2147483647 -N 'a b' -L 1 --irule0");
    // These options are percent-encoded instead of quoted, the dot included (%2E), and the
    // work-unit form decodes them again. The double blanks belong to the expected text, since the
    // comparison is byte for byte.
    EXPECT_STREQ(rctx.commExeOpt,
                 "-d fs%271 -j f1 -o s%201 -t %2Fvorq%2Ffs%271%2F%2ERestoreTemp9%2E3 -B 10  -v 1  -P -i");
    // A quote inside a quoted shell word is written as: close the quotes, an escaped quote, open
    // them again. So fs'1 becomes 'fs'\''1'.
    EXPECT_STREQ(rctx.restoreLogFile, ">> '/vorq/fs'\\''1/.RestoreTemp9.3/qzrestorefs.log' 2>&1");
    char exeOpt[2048], pcCmd[8192], opFile[4096];
    // This call comes after buildOptionTexts because it reuses commExeOpt and the log text. The
    // list name is joined to shareDir, plain in opFile and shell-quoted in the command.
    ASSERT_EQ(buildPhaseTexts(4, "opList.link.del", false, exeOpt, sizeof exeOpt, pcCmd, sizeof pcCmd,
                              opFile, sizeof opFile),
              0);
    EXPECT_EQ(std::string(exeOpt), std::string(rctx.commExeOpt) + " -p 4");
    EXPECT_STREQ(opFile, "/vorq/fs'1/.RestoreTemp9.3/opList.link.del");
    EXPECT_EQ(std::string(pcCmd),
              "/usr/qrv/zelt/bin/qzrxmlocal wqapolicy 'fs'\\''1' -P '/vorq/fs'\\''1/.RestoreTemp9.3/policy'"
              " -g '/vorq/fs'\\''1/.RestoreTemp9.3'  -r '/vorq/fs'\\''1/.RestoreTemp9.3/opList.link.del' "
              "-m 24 -B 10 -N 'a b' -L 1 --irule0 -t " + std::string(rctx.restoreLogFile));
    // The true argument selects the variant with the large -B value, which then shows in exeOpt
    // too.
    ASSERT_EQ(buildPhaseTexts(3, "opList.regPlus.del", true, exeOpt, sizeof exeOpt, pcCmd,
                              sizeof pcCmd, opFile, sizeof opFile),
              0);
    EXPECT_NE(std::string(pcCmd).find(".3' -r '"), std::string::npos) << "one blank before -r in phase 3";
    EXPECT_NE(std::string(exeOpt).find("-B 2147483647"), std::string::npos);
    // The texts are fixed when they are built, so a change of Verb takes effect only after
    // building again. With 0 the output goes to /dev/null instead of the log.
    rctx.Verb = 0;
    ASSERT_EQ(buildOptionTexts(), 0);
    EXPECT_STREQ(rctx.restoreLogFile, "> /dev/null 2>&1");
}

}  // namespace
