// ctest-label: rt.errno
// Internal errno values: both translation tables over their whole range, the
// fold of daemon codes, the ranges beyond the tables, round trips, the errno
// helpers, get_strerror's growth and failure paths and printErrnoMsg.
#include "classes/basic/vorqerrno.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "tests/classes/basic/fdcapture.h"
#include "tests/classes/basic/hookrecords.h"

// --- seams: strerror_r and nothrow new[] are replaced in this program -------

namespace {
// When set, strerror_r answers EIO with this text (a static string, as the
// GNU form does for known values) and records the buffer sizes it saw.
const char* fakeEioText = nullptr;
// When set, strerror_r answers EIO by filling the caller's buffer (cut to
// its size) with this text, as the GNU form does for values it formats.
const char* fakeEioInBuffer = nullptr;
// When non-zero, strerror_r sets this errno for EIO.
int fakeEioErrno = 0;
// Rounds in which strerror_r answers EIO with ERANGE before it gives a text.
int fakeEioErangeRounds = 0;
// One entry for each faked call, in call order. The tests read the growth of get_strerror's buffer
// from it, and TearDown empties it so that sizes do not carry over.
std::vector<size_t> seenSizes;
// Acts on the nothrow new[] of the whole program, not just on get_strerror, so a test must switch
// it off again.
bool failNothrowNew = false;
}  // namespace

// Takes the place of the C library's function of the same name, in the GNU form that returns a
// char pointer. The fakes are tried in a fixed order: ERANGE rounds, then another errno, then the
// static text, then the text written into the buffer. A test can so combine ERANGE rounds with a
// text that follows them.
extern "C" char* strerror_r(int errnum, char* buf, size_t size) noexcept {
    using Fn = char* (*)(int, char*, size_t);
    // RTLD_NEXT looks past this program's own definition. A plain lookup could find this function
    // again and recurse without end. The result is looked up once, on the first call.
    static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "strerror_r"));
    // Only EIO is ever faked, and only while a fake is set, so other values and unprepared tests
    // get the real texts.
    if (errnum == EIO && (fakeEioText || fakeEioInBuffer || fakeEioErrno || fakeEioErangeRounds)) {
        seenSizes.push_back(size);
        // Counted down first: with 2 rounds and a text set, calls one and two answer ERANGE and
        // the third reaches the text.
        if (fakeEioErangeRounds > 0) {
            fakeEioErangeRounds--;
            errno = ERANGE;
            // The buffer is handed back unwritten, so the caller has to look at errno before it
            // uses the text.
            return buf;
        }
        if (fakeEioErrno) {
            errno = fakeEioErrno;
            return buf;
        }
        // The buffer stays untouched and the text may be longer than size, so the caller must
        // measure the returned string itself.
        if (fakeEioText) return const_cast<char*>(fakeEioText);
        // snprintf keeps at most size - 1 characters and ends them with a null. 150 characters in
        // a buffer of 100 come back as 99, a valid string that gives no other sign of being cut.
        snprintf(buf, size, "%s", fakeEioInBuffer);
        return buf;
    }
    return real(errnum, buf, size);
}

// Takes its memory from the ordinary new[], so the delete[] calls in the tests suit it. Returning
// null is how the nothrow form reports failure.
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    if (failNothrowNew) return nullptr;
    return ::operator new[](size);
}

namespace {

// --- the translation tables, written as their ranges ------------------------

struct Span {
    // Spans of one value write their offset as target minus source, so the target can be read off:
    // {35, 35, 45 - 35} turns 35 into 45. Longer spans shift a whole run: {42, 51, -7} turns 42
    // into 35 and 51 into 44.
    int lo, hi;   // inclusive
    int offset;   // result = value + offset
};

// System value -> internal value, 35..129.
const Span systemToInternal[] = {
    {35, 35, 45 - 35},   {36, 36, 86 - 36},   {37, 37, 49 - 37},   {38, 38, 109 - 38},
    {39, 39, 87 - 39},   {40, 40, 85 - 40},   {41, 41, 1000},      {42, 51, -7},
    {52, 59, 1000},      {60, 60, 123 - 60},  {61, 61, 122 - 61},  {62, 62, 119 - 62},
    {63, 63, 118 - 63},  {64, 65, 1000},      {66, 66, 93 - 66},   {67, 67, 126 - 67},
    {68, 70, 1000},      {71, 71, 121 - 71},  {72, 72, 125 - 72},  {73, 73, 1000},
    {74, 74, 120 - 74},  {75, 75, 127 - 75},  {76, 83, 1000},      {84, 84, 116 - 84},
    {85, 85, 82 - 85},   {86, 86, 1000},      {87, 87, 84 - 87},   {88, 108, -31},
    {109, 109, 115 - 109}, {110, 113, -32},   {114, 114, 56 - 114}, {115, 115, 55 - 115},
    {116, 116, 52 - 116}, {117, 121, 1000},   {122, 122, 88 - 122}, {123, 124, 1000},
    {125, 125, 117 - 125}, {126, 129, 1000},
};

// Internal value -> system value, 35..127.
const Span internalToSystem[] = {
    {35, 44, 7},          {45, 45, 35 - 45},   {46, 46, 16 - 46},   {47, 47, 0},
    {48, 48, 124 - 48},   {49, 49, 37 - 49},   {50, 51, 0},         {52, 52, 116 - 52},
    {53, 54, 0},          {55, 55, 115 - 55},  {56, 56, 114 - 56},  {57, 77, 31},
    {78, 81, 32},         {82, 82, 85 - 82},   {83, 83, 0},         {84, 84, 87 - 84},
    {85, 85, 40 - 85},    {86, 86, 36 - 86},   {87, 87, 39 - 87},   {88, 88, 122 - 88},
    {89, 92, 0},          {93, 93, 66 - 93},   {94, 108, 0},        {109, 109, 38 - 109},
    {110, 114, 0},        {115, 115, 109 - 115}, {116, 116, 84 - 116}, {117, 117, 125 - 117},
    {118, 118, 63 - 118}, {119, 119, 62 - 119}, {120, 120, 74 - 120}, {121, 121, 71 - 121},
    {122, 122, 61 - 122}, {123, 123, 60 - 123}, {124, 124, 0},      {125, 125, 72 - 125},
    {126, 126, 67 - 126}, {127, 127, 75 - 127},
};

// Gives the offset result of the span that holds v. A value in no span is a gap in the test's own
// table: it fails the test at once, and -999 matches no table entry, so the caller's comparison
// fails too.
int lookUp(const Span* spans, size_t n, int v) {
    // Both numberings agree up to 34, so the span tables start at 35. Negative values also leave
    // here unchanged.
    if (v <= 34) return v;
    for (size_t i = 0; i < n; i++)
        if (v >= spans[i].lo && v <= spans[i].hi) return v + spans[i].offset;
    ADD_FAILURE() << "value " << v << " is in no span";
    return -999;
}
// Good for values up to 129; anything higher is in no span and reports a failure.
int expectedFromSystem(int e) {
    return lookUp(systemToInternal, std::size(systemToInternal), e);
}
// Takes internal values up to 127 that are already folded. expectedToSystem sends larger ones down
// its other branches.
int expectedToSystemTable(int i) { return lookUp(internalToSystem, std::size(internalToSystem), i); }

// The fold table: result -> the daemon codes folded to it.
const std::map<int, std::vector<std::pair<int, int>>> foldGroups = {
    {0, {{246, 246}}},
    {1, {{210, 210}, {310, 310}, {312, 314}, {316, 316}, {318, 318}, {703, 703}, {711, 711},
         {722, 722}, {726, 727}, {730, 730}, {778, 778}, {799, 799}, {840, 840}}},
    {2, {{786, 786}}},
    {5, {{214, 214}, {217, 218}, {222, 222}, {226, 230}, {234, 234}, {238, 238}, {249, 249},
         {251, 251}, {319, 319}, {678, 678}, {682, 682}, {684, 685}, {687, 691}, {715, 715},
         {733, 733}, {770, 770}, {780, 782}}},
    {11, {{223, 223}, {239, 239}, {302, 302}, {311, 311}, {681, 681}, {748, 748}}},
    {12, {{204, 204}, {305, 305}, {324, 324}}},
    {16, {{207, 207}, {247, 247}, {309, 309}, {674, 674}, {680, 680}}},
    {22, {{202, 203}, {215, 216}, {240, 242}, {301, 301}, {317, 317}, {323, 323}, {333, 334},
          {673, 673}, {675, 677}, {696, 696}, {709, 710}, {720, 721}, {742, 742}, {752, 752},
          {763, 764}, {779, 779}, {783, 785}, {789, 789}, {837, 837}}},
    {23, {{692, 692}}},
    {26, {{708, 708}}},
    {28, {{213, 213}, {219, 221}, {244, 244}, {252, 252}, {751, 751}, {759, 759}}},
    {46, {{679, 679}}},
    {48, {{236, 236}, {253, 253}, {725, 725}}},
    {52, {{208, 208}, {211, 212}, {224, 225}, {248, 248}, {307, 307}, {666, 672}, {686, 686}}},
    {70, {{719, 719}}},
    {78, {{304, 304}, {332, 332}, {683, 683}}},
    {80, {{231, 233}, {235, 235}, {693, 694}, {717, 718}}},
};

// Spreads the grouped spans into one entry per code, so {312, 314} under result 1 becomes 312, 313
// and 314, each giving 1.
std::map<int, int> foldedCodes() {
    std::map<int, int> folded;
    for (const auto& [result, spans] : foldGroups)
        for (auto [lo, hi] : spans)
            for (int c = lo; c <= hi; c++) {
                // Checked before the assignment, because a code listed in two groups would
                // silently take the later result and the expected values would be wrong without
                // notice.
                EXPECT_EQ(folded.count(c), 0u) << "code " << c << " listed twice in the test";
                folded[c] = result;
            }
    return folded;
}

// The map is built on the first call and kept, so a duplicate in the groups is reported in
// whichever test calls first. Codes in no group come back as they are: 202 gives 22, 500 gives
// 500.
int expectedFold(int code) {
    static const std::map<int, int> folded = foldedCodes();
    auto it = folded.find(code);
    return it == folded.end() ? code : it->second;
}

// Internal value -> system value by the rules, independent of the library.
int expectedToSystem(int code) {
    // Folding has to come before the table, since a fold gives an internal value and not a system
    // one. 208 folds to 52, which the table turns into 116; 679 folds to 46, which becomes 16; 246
    // folds to 0 and stays 0.
    if (code == 0) return 0;
    int f = expectedFold(code);
    // Negative codes leave before the table lookup and the subtraction, so INT_MIN comes back
    // whole.
    if (f < 0) return f;
    if (f <= 127) return expectedToSystemTable(f);
    if (f == 749) return 529;
    // Undoes the 1000 added to system values without an internal counterpart: 1041 gives 41, and
    // 1000 gives 0.
    if (f > 999) return f - 1000;
    return f;
}

// The array and the function are checked separately, as either could go wrong alone. The round
// trip needs each system value to have its own internal value: 110 becomes 78 and returns as 110,
// while the unmapped 41 travels as 1041.
TEST(ErrnoTables, EverySystemValueZeroTo129) {
    for (int e = 0; e <= 129; e++) {
        SCOPED_TRACE("system value " + std::to_string(e));
        EXPECT_EQ(linux2vorq[e], expectedFromSystem(e));
        EXPECT_EQ(VORQErrnoFull(e), expectedFromSystem(e));
        EXPECT_EQ(VORQToSystemErrnoFull(VORQErrnoFull(e)), e) << "round trip";
    }
}

// No round trip is asked for here, because it does not hold for every internal value. 46 leaves as
// 16, and system value 16 comes back as internal 16, not 46.
TEST(ErrnoTables, EveryInternalValueZeroTo127) {
    for (int i = 0; i <= 127; i++) {
        SCOPED_TRACE("internal value " + std::to_string(i));
        EXPECT_EQ(vorq2linux[i], expectedToSystemTable(i));
        EXPECT_EQ(VORQToSystemErrnoFull(i), expectedToSystemTable(i));
    }
}

TEST(ErrnoFold, WholeTableAndEverythingAround) {
    // The table lists 202..840; 150..900 shows that its neighbours stay put.
    for (int c = 150; c <= 900; c++) {
        SCOPED_TRACE("code " + std::to_string(c));
        EXPECT_EQ(FoldVORQErrno(c), expectedFold(c));
    }
    // Codes just outside the table and far from it, negatives and both int limits included, where
    // an index derived from the code would miss the table.
    for (int c : {-1, -666, 0, 1, 127, 201, 841, 999, 1000, INT_MAX, INT_MIN})
        EXPECT_EQ(FoldVORQErrno(c), c) << c;
}

// Covers the codes above the internal table but below the 1000 offset. Folded ones go through the
// table, others such as 300 keep their number, and 749 alone gets a value of its own.
TEST(ErrnoToSystem, Values128To999FoldFirst) {
    for (int c = 128; c <= 999; c++) {
        SCOPED_TRACE("code " + std::to_string(c));
        EXPECT_EQ(VORQToSystemErrnoFull(c), expectedToSystem(c));
    }
}

TEST(ErrnoToSystem, ThousandAndUpAndNegatives) {
    struct Case {
        const char* why;
        int in, out;
    } cases[] = {
        {"unmapped system value", 1041, 41},
        {"same-number internal out of the table", 1124, 124},
        {"first of the range", 1000, 0},
        {"large", 1000000, 999000},
        {"int max", INT_MAX, INT_MAX - 1000},
        {"failed with errno 0", -1, -1},
        {"negative", -5, -5},
        {"quiet code", -666, -666},
        {"int min", INT_MIN, INT_MIN},
        {"device not ready leaves as EBUSY", 46, 16},
        {"the special value", 749, 529},
        {"folds to success", 246, 0},
        {"folds to EINVAL", 202, 22},
        {"unfolded daemon code", 500, 500},
        {"end of stream", 139, 139},
    };
    for (const Case& c : cases) EXPECT_EQ(VORQToSystemErrnoFull(c.in), c.out) << c.why;
}

TEST(ErrnoFromSystem, BeyondTheTableAndNegatives) {
    struct Case {
        const char* why;
        int in, out;
    } cases[] = {
        {"zero", 0, 0},           {"negative", -5, -5},     {"minus one", -1, -1},
        {"int min", INT_MIN, INT_MIN}, {"unmapped", 41, 1041}, {"past the table", 130, 1130},
        {"large", 4095, 5095},
    };
    for (const Case& c : cases) EXPECT_EQ(VORQErrnoFull(c.in), c.out) << c.why;
    // Every system value past the table survives the round trip.
    for (int e = 130; e < 5000; e++) ASSERT_EQ(VORQToSystemErrnoFull(VORQErrnoFull(e)), e) << e;
    // INT_MAX - 1000 is the largest value that can take the offset: adding 1000 gives exactly
    // INT_MAX, and one more would overflow int.
    for (int e : {9999, 65535, 1 << 20, INT_MAX - 1000})
        EXPECT_EQ(VORQToSystemErrnoFull(VORQErrnoFull(e)), e) << e;
}

// The fold comes before the cap: 840 gives 1, where capping first would give 255. The result is
// not a system value, as 749 gives 255 and not 529. The cap works only upwards, so -3 stays.
TEST(ErrnoQz, FoldedAndCapped) {
    struct Case {
        int in, out;
    } cases[] = {
        {202, 22}, {300, 255}, {1041, 255}, {246, 0}, {255, 255}, {256, 255},
        {749, 255}, {2, 2},    {139, 139}, {-3, -3}, {0, 0},     {840, 1},
    };
    for (const Case& c : cases) EXPECT_EQ(VORQToQZErrno(c.in), c.out) << c.in;
}

// Each step sets errno itself, so none depends on what the one before left. ENAMETOOLONG is 36 on
// Linux and reads as 86, and 200 lies past the table and reads as 1200.
TEST(ErrnoHelpers, ReadAndSetInInternalTerms) {
    errno = ENAMETOOLONG;
    EXPECT_EQ(cxiErrno(), 86);
    errno = 0;
    EXPECT_EQ(cxiErrno(), 0);
    errno = 200;  // no internal counterpart
    EXPECT_EQ(cxiErrno(), 1200);

    cxiSetErrno(46);
    EXPECT_EQ(errno, EBUSY);
    cxiSetErrno(202);
    EXPECT_EQ(errno, EINVAL);
    cxiSetErrno(1041);
    EXPECT_EQ(errno, 41);
    // errno still holds 41 from the call above, so the 0 read back shows that code 0 clears it and
    // is not skipped.
    cxiSetErrno(0);
    EXPECT_EQ(errno, 0);

    // A failed call that left errno at 0 would otherwise read as success. The checked form gives
    // -1 in that case and the usual translation in others, so ESTALE, 116, gives 52.
    errno = 0;
    EXPECT_EQ(cxiErrnoChecked(), -1) << "failure reported while errno was 0";
    errno = ESTALE;
    EXPECT_EQ(cxiErrnoChecked(), 52);
}

TEST(ErrnoHelpers, CheckedWithErrnoZeroWritesItsTracePoint) {
    StandinDir d;
    TraceDevice dev(d, 4);
    {
        TraceLevel off(2, 0);
        errno = 0;
        EXPECT_EQ(cxiErrnoChecked(), -1);
        EXPECT_TRUE(recordsOf(d, 812648618).empty()) << "class 2 off";
    }
    TraceLevel on(2, 1);
    // Set again because the file reads and checks in between may have changed errno, and the trace
    // point depends on its being 0.
    errno = 0;
    EXPECT_EQ(cxiErrnoChecked(), -1);
    errno = ENOENT;
    EXPECT_EQ(cxiErrnoChecked(), 2) << "a set errno writes nothing";
    std::vector<TraceRecord> recs = recordsOf(d, 812648618);
    // One record for three calls: the call with class 2 off and the one with ENOENT added nothing.
    // The test stops here on any other count, as recs[0] would not exist in an empty list.
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].count, 0u);
    EXPECT_EQ(recs[0].kind, 250u);
}

// --- get_strerror --------------------------------------------------------------

struct StrerrorFakes : ::testing::Test {
    // Runs after a failed ASSERT too. The fakes are globals, and later tests print the real EIO
    // text. The two text pointers also refer to strings local to a test body, which are gone by
    // now.
    void TearDown() override {
        fakeEioText = nullptr;
        fakeEioInBuffer = nullptr;
        fakeEioErrno = 0;
        fakeEioErangeRounds = 0;
        failNothrowNew = false;
        seenSizes.clear();
    }
};

// The text is a new[] array that the caller owns, so each success is paired with a delete[]. For
// values the C library does not know, get_strerror puts its own wording in place of the library's.
TEST_F(StrerrorFakes, KnownAndUnknownValues) {
    char* text = nullptr;
    ASSERT_EQ(get_strerror(0, ENOENT, &text), 0);
    EXPECT_STREQ(text, strerror(ENOENT));
    delete[] text;

    for (int unknown : {5000, -3, 999999}) {
        text = nullptr;
        ASSERT_EQ(get_strerror(0, unknown, &text), 0) << unknown;
        EXPECT_EQ(std::string(text), "Error code " + std::to_string(unknown));
        delete[] text;
    }
}

// 250 characters need 251 bytes with the closing null. Buffers of 100 and 200 are too small, and
// 300 is the first that holds them.
TEST_F(StrerrorFakes, LongStaticTextGrowsBufferBy100UntilItFits) {
    std::string longText(250, 'x');
    fakeEioText = longText.c_str();
    char* text = nullptr;
    ASSERT_EQ(get_strerror(0, EIO, &text), 0);
    EXPECT_EQ(std::string(text), longText);
    delete[] text;
    EXPECT_EQ(seenSizes, (std::vector<size_t>{100, 200, 300}));
}

// At 100 bytes the fake gives 99 characters, which fill the buffer exactly. That has to be taken
// as cut and tried again; at 200 the 150 characters leave room to spare and are accepted.
TEST_F(StrerrorFakes, TextCutToTheBufferCountsAsNotFitting) {
    std::string longText(150, 'y');
    fakeEioInBuffer = longText.c_str();
    char* text = nullptr;
    ASSERT_EQ(get_strerror(0, EIO, &text), 0);
    EXPECT_EQ(std::string(text), longText);
    delete[] text;
    EXPECT_EQ(seenSizes, (std::vector<size_t>{100, 200}));
}

// The ten-character text would fit the first buffer, so the growth to 300 comes from errno alone.
TEST_F(StrerrorFakes, ErangeGrowsTheBuffer) {
    fakeEioErangeRounds = 2;
    fakeEioText = "short text";
    char* text = nullptr;
    ASSERT_EQ(get_strerror(0, EIO, &text), 0);
    EXPECT_STREQ(text, "short text");
    delete[] text;
    EXPECT_EQ(seenSizes, (std::vector<size_t>{100, 200, 300}));
}

// An errno other than ERANGE is no reason to retry: one call is made, and the text is built from
// the number asked for, EIO being 5. The function still returns 0.
TEST_F(StrerrorFakes, OtherErrnoGivesErrorCodeText) {
    fakeEioErrno = EINVAL;
    char* text = nullptr;
    ASSERT_EQ(get_strerror(0, EIO, &text), 0);
    EXPECT_STREQ(text, "Error code 5");
    delete[] text;
    EXPECT_EQ(seenSizes.size(), 1u);
}

TEST_F(StrerrorFakes, AllocationFailureGives12AndNullText) {
    failNothrowNew = true;
    // Starts as a non-null value that is never dereferenced, so the null found afterwards must
    // have been written by get_strerror. There is nothing to delete on this path.
    char* text = reinterpret_cast<char*>(1);
    EXPECT_EQ(get_strerror(0, ENOENT, &text), 12);
    EXPECT_EQ(text, nullptr);
}

// --- printErrnoMsg -------------------------------------------------------------

std::string printed(int quiet, Errno code, StripeGroup* sg = nullptr) {
    // Descriptor 2 is standard error, where the messages go. The return value is checked here for
    // every code, the silent ones included, so the callers compare text only.
    FdCapture cap(2);
    EXPECT_EQ(printErrnoMsg(quiet, code, sg), 0);
    return cap.finish();
}

// The message is chosen by the code as given, before any fold. 679 folds to 46 but prints the
// quota text and not "Device not ready", and 202 keeps its own sentence although it folds to 22.
TEST(PrintErrnoMsg, FixedMessagesWithoutTheirTag) {
    const std::map<int, std::string> fixed = {
        {2, "Specified entity, such as a disk or file system, does not exist.\n"},
        {7, "File system table full.\n"},
        {12, "Not enough memory to allocate internal data structure.\n"},
        {30, "File system is read-only.\n"},
        {46, "Device not ready.\n"},
        {50, "Cannot establish connection.\n"},
        {112, "No attribute found.\n"},
        {120, "Error in communications between zeltd daemon and client program.\n"},
        {124, "The RXM target does not support this operation. Run qzrxmconfig on the RXM target "
              "cluster.\n"},
        {202, "Actual sector size does not match given sector size.\n"},
        {203, "Device type not supported.\n"},
        {207, "File system cannot be mounted in restricted mode and ro or rw concurrently\n"},
        {208, "Disk marked as stopped or offline.\n"},
        {212, "The current file system manager failed and no new manager will be appointed. This "
              "may cause nodes mounting the file system to experience mount failures.\n"},
        {214, "Inconsistency in file system metadata.\n"},
        {234, "Inconsistency in file system metadata.\n"},
        {215, "Configuration invalid or inconsistent between different nodes.\n"},
        {217, "Too many disks are unavailable.\n"},
        {218, "Too many disks are unavailable.\n"},
        {224, "No log available.\n"},
        {226, "Some file system data or metadata has been lost.\n"},
        {228, "Unable to access vital system metadata. Too many disks are unavailable or the "
              "filesystem is corrupted.\n"},
        {230, "Must execute qzfsck before mount.\n"},
        {231, "Not a manager\n"},
        {236, "Incompatible file system format.\n"},
        {241, "Quota initialization/start-up failed.\n"},
        {245, "Quota initialization/start-up failed.\n"},
        {679, "Quota initialization/start-up failed.\n"},
        {247, "Too many nodes in cluster (max 16384) or file system (max 16384).\n"},
        {253, "File system has been deleted.\n"},
        {309, "File system is mounted\n"},
        {323, "Parameter incompatibility.  File system block size is larger than maxblocksize "
              "parameter.\n"},
        {332, "Unable to quiesce all nodes; some processes are busy or holding required "
              "resources.\n"},
        {668, "File system unmounted due to loss of cluster membership.\n"},
        {671, "KLOM is not active.\n"},
        {685, "DMAPI event is not sent to the session node.\n"},
        {693, "Message failed because the destination node refused the connection.\n"},
        {695, "Unable to perform i/o to the disk.  This node is either fenced\nfrom accessing the "
              "disk or this node's disk lease has expired.\n"},
        {720, "Security configuration data is inconsistent or unavailable.\n"},
        {721, "Failed to load or initialize security library.\n"},
        {725, "File system has been renamed.\n"},
        {753, "File system is not mounted.\n"},
        {756, "Too many disks unavailable for this server to continue serving a RecoveryGroup.\n"},
        {771, "The rxm fileset is not in active state.\n"},
        {773, "The peer snapshot is in progress. Queue cannot be flushed now.\n"},
    };
    for (const auto& [code, text] : fixed) EXPECT_EQ(printed(0, code), text) << "code " << code;
}

// Codes 2 and 5 do print with selector 0, so here the selector alone silences them. Negative codes
// are silent even when the positive one has a message, as with -215 and 215.
TEST(PrintErrnoMsg, SilentCases) {
    EXPECT_EQ(printed(-1, 2), "") << "quiet selector";
    EXPECT_EQ(printed(-1, 5), "") << "quiet selector";
    for (int code : {0, -666, -215}) EXPECT_EQ(printed(0, code), "") << code;
}

// Codes without a fixed message become system values first, so internal 52 prints the ESTALE text,
// while 1052 prints the text of system value 52. The fallback shows the translated number too: 749
// appears as 529.
TEST(PrintErrnoMsg, OtherCodesPrintTheSystemText) {
    EXPECT_EQ(printed(0, 5), std::string(strerror(EIO)) + "\n");
    EXPECT_EQ(printed(0, 52), std::string(strerror(ESTALE)) + "\n") << "internal ESTALE";
    EXPECT_EQ(printed(0, 1052), std::string(strerror(52)) + "\n") << "no internal counterpart";
    EXPECT_EQ(printed(0, 1041), "Error code 41\n") << "unknown to the C library";
    EXPECT_EQ(printed(0, 749), "Error code 529\n") << "unknown to the C library";
    EXPECT_EQ(printed(1, 5), std::string(strerror(EIO)) + "\n") << "any other selector prints";
}

// When get_strerror cannot allocate, the number printed is the internal code, 52, and not the
// system value 116 it stands for.
TEST(PrintErrnoMsg, StrerrorFailurePrintsTheCode) {
    failNothrowNew = true;
    std::string out = printed(0, 52);
    // Switched back by hand before the check, since this test has no fixture to do it.
    failNothrowNew = false;
    EXPECT_EQ(out, "Error code 52\n");
}

// With a descriptor, 225 and 229 add a second line that tells the recorded cause, here 2.
TEST(PrintErrnoMsg, LogRecoveryWithAndWithoutDescriptor) {
    EXPECT_EQ(printed(0, 225), "Log recovery failed.\n");
    StripeGroup sg = {2, 0, 0, 0};
    EXPECT_EQ(printed(0, 229, &sg),
              "Log recovery failed.\nSpecified entity, such as a disk or file system, does not "
              "exist.\n");
    // These causes add no line: 0 means none is recorded, and 225 or 229 would only repeat the
    // first line.
    for (Errno cause : {0, 225, 229}) {
        sg.logRecoveryErrno = cause;
        EXPECT_EQ(printed(0, 225, &sg), "Log recovery failed.\n") << cause;
    }
}

// The three texts build on each other, each longer one starting with the shorter. The short one is
// used once the loss has been reported, even if a remount is needed; otherwise the remount flag
// picks between the other two.
TEST(PrintErrnoMsg, DataInaccessible) {
    const std::string short294 = "Some file system data are inaccessible at this time.\n";
    const std::string plain296 = short294 + "Check error log for additional information.\n";
    const std::string remount295 =
        plain296 +
        "After correcting the problem, the file system must be unmounted and then\nmounted again "
        "to restore normal data access.\n";
    const std::string entity = "Specified entity, such as a disk or file system, does not exist.\n";

    EXPECT_EQ(printed(0, 666), plain296) << "no descriptor";

    struct Case {
        const char* why;
        StripeGroup before;
        std::string out;
        int reportedAfter;
    } cases[] = {
        {"cause already told elsewhere", {0, -666, 0, 0}, "", 0},
        {"no cause", {0, 0, 0, 0}, plain296, 0},
        {"no cause, remount needed", {0, 0, 0, 1}, remount295, 0},
        {"already reported", {0, 0, 1, 1}, short294, 1},
        {"cause is the code itself", {0, 666, 0, 0}, plain296, 0},
        {"first report of a cause", {0, 2, 0, 0}, entity + plain296, 1},
        {"cause reported before", {0, 2, 1, 0}, entity + short294, 1},
        {"first report, remount", {0, 2, 0, 1}, entity + remount295, 1},
    };
    for (Case& c : cases) {
        // A copy, because printErrnoMsg writes to the descriptor: telling a cause of its own sets
        // dataLostReported to 1. Without such a cause the flag stays as it was, so the full text
        // may be printed again.
        StripeGroup sg = c.before;
        EXPECT_EQ(printed(0, 666, &sg), c.out) << c.why;
        EXPECT_EQ(sg.dataLostReported, c.reportedAfter) << c.why;
    }

    // The second message of the same cause is the short one.
    StripeGroup sg = {0, 2, 0, 0};
    // Only the effect on sg matters here, so the text is dropped. This call tells cause 2 and sets
    // the flag, which makes the next one end with the short text.
    printed(0, 666, &sg);
    EXPECT_EQ(printed(0, 666, &sg), entity + short294);
}

}  // namespace
