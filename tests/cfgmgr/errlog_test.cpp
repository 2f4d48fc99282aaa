// ctest-label: cmd
// Error-log records: the table of error kinds, the record formatter's width,
// string, number and hex-dump rules, the tag, and that the system log is
// opened once per process. openlog and syslog are definitions of our own,
// which take over from the C library's: records are captured, never sent.
#include <gtest/gtest.h>

#include <syslog.h>
#include <unistd.h>

#include <cstdarg>
#include <cstring>
#include <string>

#include "cfgmgr/errlog.h"
#include "classes/basic/loghooks.h"
#include "tests/classes/basic/tracefixture.h"

#include <vector>

namespace {
// Filled by the replacements below and shared by the tests in this process, so a test that checks
// them has to reset them first.
int openlogCalls = 0;
std::string openlogIdent;
std::vector<std::pair<int, std::string>> records;

// Formats the record at once, as the arguments are valid only during the call, and keeps it with
// its priority. Text beyond 2047 characters is cut.
void capture(int pri, const char* format, va_list args) {
    char line[2048];
    vsnprintf(line, sizeof line, format, args);
    records.emplace_back(pri, line);
}
}  // namespace

// Stands outside the unnamed namespace and has C linkage, because the logging code's call must be
// resolved to this definition by its plain name.
extern "C" void openlog(const char* ident, int, int) {
    openlogCalls++;
    openlogIdent = ident ? ident : "";
}

extern "C" void syslog(int pri, const char* format, ...) {
    va_list args;
    va_start(args, format);
    capture(pri, format, args);
    va_end(args);
}

// The fortified form of syslog, which optimised builds may call instead.
extern "C" void __syslog_chk(int pri, int, const char* format, ...) {
    va_list args;
    va_start(args, format);
    capture(pri, format, args);
    va_end(args);
}

namespace {

// Passes its arguments on as formatErrlogText wants them, by pointer to a started va_list, and
// returns the text.
std::string fmt(const char* format, ...) {
    char out[1024];
    va_list args;
    va_start(args, format);
    formatErrlogText(out, sizeof out, format, &args);
    va_end(args);
    return out;
}

TEST(ErrlogTable, EveryKindAndTheUnknownId) {
    struct Case {
        UInt32 id;
        const char* label;
        int number;
        const char* formatStart;
    } cases[] = {
        {0x94B1F045, "ZELT_FSSTRUCT", 2, "Invalid disk data structure."},
        {0x1AE6D59C, "ZELT_LONGDISKIO", 3, "Unusually long disk I/O"},
        {0xC954F85D, "ZELT_SYSTEM_UNMOUNT", 4, "Unrecoverable file system"},
        {0x9C6C05FA, "ZELT_DISKFAIL", 5, "Disk failure."},
        {0xAB429E38, "ZELT_QUENDIX", 6, "Reason code %d"},
        {0xB628743B, "ZELT_QUOTA", 7, "Quota server"},
        {0xE699CB8A, "ZELT_ENVIRON", 8, "Reason Code %d,"},
        {0x4DC797C6, "ZELT_SYSTEM_WARNING", 9, "File system warning."},
        {0x157E5F74, "ZELT_PDISK_FAILED", 11, "Pdisk Failed:"},
        {0x5DCF6F0A, "ZELT_PDISK_RECOVERED", 12, "Pdisk Recovered:"},
        {0x7046FC32, "ZELT_REPLACE_PDISK", 13, "Replace Pdisk:"},
        {0x87955743, "ZELT_REBUILD_FAILED", 14, "Rebuild Failed:"},
        {0x3EF71BF3, "ZELT_PDISK_PATH_FAILED", 15, "Pdisk Path Failed:"},
        {0x12345678, "ZELT_UNKNOWN", 0, "Error: Unknown error ID"},
    };
    for (const Case& c : cases) {
        char format[256] = "", label[32] = "";
        // Many ids are above 0x7FFFFFFF and become negative as int; the bits stay the same, and
        // those are what the lookup has to match.
        EXPECT_EQ(GetDefFormatStr(format, int(c.id), label), c.number) << c.label;
        EXPECT_STREQ(label, c.label);
        // The table holds only the start of each format, so just that many characters are
        // compared.
        EXPECT_EQ(strncmp(format, c.formatStart, strlen(c.formatStart)), 0) << format;
    }
    char format[256] = "", label[32] = "";
    // The recovery id gives number 0, as an unknown id does, so only the label tells the two
    // apart.
    EXPECT_EQ(GetDefFormatStr(format, int(kRecoveryErrorId), label), 0);
    EXPECT_STREQ(label, "ZELT_RECOVERY");
}

TEST(ErrlogFormat, WidthsStringsNumbersAndDrops) {
    // Unlike in printf, the width is a minimum and a maximum at once: "ab" is padded on the right
    // to 8 characters and a text of 12 is cut to 8.
    EXPECT_EQ(fmt("[%8s]", "ab"), "[ab      ]");
    EXPECT_EQ(fmt("[%8s]", "abcdefghijkl"), "[abcdefgh]");
    EXPECT_EQ(fmt("[%s]", "whole text"), "[whole text]");
    EXPECT_EQ(fmt("rc = %d.", -17), "rc = -17.");
    // Conversions the formatter does not know vanish without taking an argument. Here %x, %% and
    // the lone % at the end all print nothing, so a doubled percent sign does not give one.
    EXPECT_EQ(fmt("a%xb%%c%"), "abc");
    EXPECT_EQ(fmt("Disk failure.  Volume %s. rc = %d. Physical volume %s", "fs1", 5, "sdb"),
              "Disk failure.  Volume fs1. rc = 5. Physical volume sdb");
}

// The width of %h is a number of bytes, printed in rows of 8. 20 gives rows of 8, 8 and 4, but 5
// gives 8 bytes, which fits rounding up to whole four-byte words. The data must therefore be as
// long as the rounded width.
TEST(ErrlogFormat, HexDumps) {
    unsigned char data[32];
    for (int i = 0; i < 32; i++) data[i] = static_cast<unsigned char>(0xA0 + i);
    EXPECT_EQ(fmt("%20h", data),
              "\n A0 A1 A2 A3 A4 A5 A6 A7 \n A8 A9 AA AB AC AD AE AF \n B0 B1 B2 B3 \n");
    EXPECT_EQ(fmt("%5h", data), "\n A0 A1 A2 A3 A4 A5 A6 A7 \n");
}

TEST(ErrlogFormat, StopsAtTheBufferEnd) {
    char out[12];
    va_list* none = nullptr;
    // The null argument list is fine only because the format has no conversion that would read
    // from it. A buffer of 12 holds 11 characters and the terminator.
    formatErrlogText(out, sizeof out, "0123456789abcdef", none);
    EXPECT_STREQ(out, "0123456789a");
    // A number that does not fit ends the output there.
    auto num = [](const char* f, int v) {
        char small[8];
        va_list args;
        // A va_list can be started only in a variadic function, which the lambda is not, so the
        // call goes through this static member.
        struct Holder {
            static void call(char* o, int n, const char* ff, ...) {
                va_list a;
                va_start(a, ff);
                formatErrlogText(o, n, ff, &a);
                va_end(a);
            }
        };
        (void)args;
        Holder::call(small, sizeof small, f, v);
        return std::string(small);
    };
    // After "abcd" the 8-byte buffer has room for 3 more characters and the terminator, too little
    // for the 5 digits. The number is left out whole, and so is the x, although it alone would
    // fit.
    EXPECT_EQ(num("abcd%dx", 12345), "abcd");
}

TEST(ErrlogTag, CounterAboveThePid) {
    UInt32 a = logGetTag(), b = logGetTag();
    // The low 24 bits are the process id and the top 8 a counter. For process 0x1234 a tag
    // 0x05001234 is followed by 0x06001234, and the mask below lets the counter wrap from 255 to
    // 0.
    EXPECT_EQ(a & 0xFFFFFF, UInt32(getpid()) & 0xFFFFFF);
    EXPECT_EQ((b >> 24), ((a >> 24) + 1) & 0xFF);
}

// The log is opened with the first record of the process, so no test that runs earlier in the same
// process may write one; otherwise the count would stay 0 here.
TEST(ErrlogOpen, OnceWithTheIdentityAndTheRecordLines) {
    openlogCalls = 0;
    records.clear();
    argv0ForLogrecs = const_cast<char*>("wqcmd");
    // One generic error makes two records, the identity line and the detail line. The program name
    // stands only before the first.
    EXPECT_EQ(logGenIF(0, "x.cpp", 1, 7, 8, 9, nullptr), 0);
    // An empty format selects the text of the table for this id, and the arguments after it fill
    // that text.
    EXPECT_EQ(LOGSPECIFIC(0, 0x9C6C05FAu, 5u, "", "fs1", 5, "sdb"), 0);
    // A format of its own replaces the table's, and each line of the text becomes a record with
    // the full heading repeated.
    EXPECT_EQ(LOGSPECIFIC(0, kRecoveryErrorId, 6u, "recovered %s\nline two", "fs2"), 0);
    EXPECT_EQ(LOGSPECIFIC(0, 0x1u, 7u, ""), 0);
    EXPECT_EQ(logGenIF(0, "y.cpp", 2, 0, 0, 0, nullptr), 0);
    EXPECT_EQ(openlogCalls, 1);
    EXPECT_EQ(openlogIdent, "zelt");
    std::vector<std::pair<int, std::string>> expect = {
        {LOG_ERR, "wqcmd: Error=ZELT_GENERIC, ID=0x30D9195E, Tag=9"},
        {LOG_ERR, "Generic error in x.cpp line 1  retCode 7, reasonCode 8"},
        {LOG_ERR, "Error=ZELT_DISKFAIL, ID=0x9C6C05FA, Tag=5:   Disk failure.  Volume fs1. rc = 5. Physical volume sdb"},
        {LOG_ERR, "Error=ZELT_RECOVERY, ID=0x9206143D, Tag=6:   recovered fs2"},
        {LOG_ERR, "Error=ZELT_RECOVERY, ID=0x9206143D, Tag=6:   line two"},
        {LOG_ERR, "Error=ZELT_UNKNOWN, ID=0x1, Tag=7:   Error: Unknown error ID"},
        {LOG_ERR, "wqcmd: Error=ZELT_GENERIC, ID=0x30D9195E, Tag=0"},
        {LOG_ERR, "Generic error in y.cpp line 2  retCode 0, reasonCode 0"},
    };
    EXPECT_EQ(records, expect);
    cxiErrorLogEntry_t bad = {};
    // A kind LogError does not handle is refused with -1.
    bad.kind = 3;
    EXPECT_EQ(LogError(0, &bad), -1);
}

// Each record written is one text record of trace class 2 while that class is
// traced; a record of another kind, or a class level of 0, writes none.
TEST(ErrlogTrace, OneTextRecordPerRecordWhileTheClassIsTraced) {
    StandinDir dir;
    TraceDevice device(dir, 4);
    argv0ForLogrecs = const_cast<char*>("wqcmd");
    {
        TraceLevel level(2, 1);
        EXPECT_EQ(logGenIF(0, "x.cpp", 12, 7, 8, 9, nullptr), 0);
        EXPECT_EQ(LOGSPECIFIC(0, 0x9C6C05FAu, 5u, "", "fs1", 5, "sdb"), 0);
        EXPECT_EQ(LOGSPECIFIC(0, 0x1u, 6u, ""), 0);
        cxiErrorLogEntry_t bad = {};
        bad.kind = 3;
        EXPECT_EQ(LogError(0, &bad), -1);
    }
    {
        // With the class level at 0 the call still succeeds and reaches the system log, but leaves
        // no trace record.
        TraceLevel off(2, 0);
        EXPECT_EQ(logGenIF(0, "quiet.cpp", 1, 0, 0, 0, nullptr), 0);
    }
    std::vector<TraceRecord> got = dir.records();
    // Of the five calls only three are traced: the bad kind and the one at level 0 add nothing. A
    // generic error counts once here although it makes two log records. The check must be fatal,
    // since the loop below indexes expect by this size.
    ASSERT_EQ(got.size(), 3u);
    const char* expect[] = {
        "LogError: Error=ZELT_GENERIC, ID=0x30D9195E, Tag=9, file x.cpp line 12 retCode 7 reasonCode 8",
        "LogError: Error=ZELT_DISKFAIL, ID=0x9C6C05FA, Tag=5",
        "LogError: Error=ZELT_UNKNOWN, ID=0x1, Tag=6",
    };
    for (size_t i = 0; i < got.size(); i++) {
        EXPECT_EQ(got[i].kind, unsigned(kTraceKindText));
        EXPECT_EQ(got[i].hook, 0x4C4F4745u);
        EXPECT_EQ(got[i].text, expect[i]);
    }
}

TEST(ErrlogAssertData, CutToItsBuffer) {
    std::string big(600, 'x');
    // Of the 600 characters 451 are kept, so the cut text takes 452 bytes with its terminator.
    EXPECT_EQ(strlen(logAssertData("%s", big.c_str())), 451u);
    EXPECT_STREQ(logAssertData("v=%d", 3), "v=3");
}

}  // namespace
