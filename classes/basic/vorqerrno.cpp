// Internal errno values: the two fixed translation tables, the fold of the
// daemon's own codes, errno helpers and the error-code messages.
// The tables are read-only; every function touches only the caller's errno
// (and, in printErrnoMsg, the caller's descriptor), so all are reentrant.
#include "classes/basic/vorqerrno.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "cfgmgr/clem.h"
#include "classes/basic/catmsg.h"
#include "classes/basic/trace.h"

// clang-format off
const Int32 vorq2linux[128] = {
    //  0    1    2    3    4    5    6    7    8    9
        0,   1,   2,   3,   4,   5,   6,   7,   8,   9,   //   0
       10,  11,  12,  13,  14,  15,  16,  17,  18,  19,   //  10
       20,  21,  22,  23,  24,  25,  26,  27,  28,  29,   //  20
       30,  31,  32,  33,  34,  42,  43,  44,  45,  46,   //  30
       47,  48,  49,  50,  51,  35,  16,  47, 124,  37,   //  40
       50,  51, 116,  53,  54, 115, 114,  88,  89,  90,   //  50
       91,  92,  93,  94,  95,  96,  97,  98,  99, 100,   //  60
      101, 102, 103, 104, 105, 106, 107, 108, 110, 111,   //  70
      112, 113,  85,  83,  87,  40,  36,  39, 122,  89,   //  80
       90,  91,  92,  66,  94,  95,  96,  97,  98,  99,   //  90
      100, 101, 102, 103, 104, 105, 106, 107, 108,  38,   // 100
      110, 111, 112, 113, 114, 109,  84, 125,  63,  62,   // 110
       74,  71,  61,  60, 124,  72,  67,  75,             // 120
};

const Int32 linux2vorq[130] = {
    //  0     1     2     3     4     5     6     7     8     9
        0,    1,    2,    3,    4,    5,    6,    7,    8,    9,   //   0
       10,   11,   12,   13,   14,   15,   16,   17,   18,   19,   //  10
       20,   21,   22,   23,   24,   25,   26,   27,   28,   29,   //  20
       30,   31,   32,   33,   34,   45,   86,   49,  109,   87,   //  30
       85, 1041,   35,   36,   37,   38,   39,   40,   41,   42,   //  40
       43,   44, 1052, 1053, 1054, 1055, 1056, 1057, 1058, 1059,   //  50
      123,  122,  119,  118, 1064, 1065,   93,  126, 1068, 1069,   //  60
     1070,  121,  125, 1073,  120,  127, 1076, 1077, 1078, 1079,   //  70
     1080, 1081, 1082, 1083,  116,   82, 1086,   84,   57,   58,   //  80
       59,   60,   61,   62,   63,   64,   65,   66,   67,   68,   //  90
       69,   70,   71,   72,   73,   74,   75,   76,   77,  115,   // 100
       78,   79,   80,   81,   56,   55,   52, 1117, 1118, 1119,   // 110
     1120, 1121,   88, 1123, 1124,  117, 1126, 1127, 1128, 1129,   // 120
};
// clang-format on

namespace {

// The fold of daemon codes, written as the table of its results: each range
// of codes [lo, hi] folds to `result`. Codes outside every range stay.
struct FoldRange {
    Int16 lo, hi, result;
};
// clang-format off
constexpr FoldRange foldRanges[] = {
    {246, 246, 0},
    {210, 210, 1}, {310, 310, 1}, {312, 314, 1}, {316, 316, 1}, {318, 318, 1}, {703, 703, 1},
    {711, 711, 1}, {722, 722, 1}, {726, 727, 1}, {730, 730, 1}, {778, 778, 1}, {799, 799, 1},
    {840, 840, 1},
    {786, 786, 2},
    {214, 214, 5}, {217, 218, 5}, {222, 222, 5}, {226, 230, 5}, {234, 234, 5}, {238, 238, 5},
    {249, 249, 5}, {251, 251, 5}, {319, 319, 5}, {678, 678, 5}, {682, 682, 5}, {684, 685, 5},
    {687, 691, 5}, {715, 715, 5}, {733, 733, 5}, {770, 770, 5}, {780, 782, 5},
    {223, 223, 11}, {239, 239, 11}, {302, 302, 11}, {311, 311, 11}, {681, 681, 11},
    {748, 748, 11},
    {204, 204, 12}, {305, 305, 12}, {324, 324, 12},
    {207, 207, 16}, {247, 247, 16}, {309, 309, 16}, {674, 674, 16}, {680, 680, 16},
    {202, 203, 22}, {215, 216, 22}, {240, 242, 22}, {301, 301, 22}, {317, 317, 22},
    {323, 323, 22}, {333, 334, 22}, {673, 673, 22}, {675, 677, 22}, {696, 696, 22},
    {709, 710, 22}, {720, 721, 22}, {742, 742, 22}, {752, 752, 22}, {763, 764, 22},
    {779, 779, 22}, {783, 785, 22}, {789, 789, 22}, {837, 837, 22},
    {692, 692, 23},
    {708, 708, 26},
    {213, 213, 28}, {219, 221, 28}, {244, 244, 28}, {252, 252, 28}, {751, 751, 28},
    {759, 759, 28},
    {679, 679, 46},
    {236, 236, 48}, {253, 253, 48}, {725, 725, 48},
    {208, 208, 52}, {211, 212, 52}, {224, 225, 52}, {248, 248, 52}, {307, 307, 52},
    {666, 672, 52}, {686, 686, 52},
    {719, 719, 70},
    {304, 304, 78}, {332, 332, 78}, {683, 683, 78},
    {231, 233, 80}, {235, 235, 80}, {693, 694, 80}, {717, 718, 80},
};
// clang-format on

constexpr Errno kFoldLow = 202;
constexpr Errno kFoldHigh = 840;
using FoldTable = std::array<Int16, kFoldHigh - kFoldLow + 1>;

// Direct look-up table built at compile time; a code listed twice would be
// a table error, so the build refuses it.
constexpr FoldTable buildFoldTable(bool* overlap) {
    FoldTable t{};
    std::array<bool, t.size()> seen{};
    for (size_t i = 0; i < t.size(); i++) t[i] = Int16(kFoldLow + Errno(i));
    for (const FoldRange& r : foldRanges)
        for (int c = r.lo; c <= r.hi; c++) {
            if (seen[c - kFoldLow]) *overlap = true;
            seen[c - kFoldLow] = true;
            t[c - kFoldLow] = r.result;
        }
    return t;
}
constexpr bool foldRangesOverlap() {
    bool overlap = false;
    buildFoldTable(&overlap);
    return overlap;
}
static_assert(!foldRangesOverlap(), "a daemon code appears twice in the fold table");
constexpr FoldTable foldTable = [] {
    bool unused = false;
    return buildFoldTable(&unused);
}();

// The internal value 749 has no slot in either table but leaves as 529.
constexpr Errno kSpecialOut = 749;
constexpr int kSpecialOutSystem = 529;

}  // namespace

Errno VORQErrnoFull(int sysErrno) {
    if (sysErrno < 1) return sysErrno;
    if (sysErrno <= 129) return linux2vorq[sysErrno];
    // Wraps instead of overflowing for values no system produces.
    return Errno(UInt32(sysErrno) + 1000u);
}

Errno FoldVORQErrno(Errno code) {
    if (code < kFoldLow || code > kFoldHigh) return code;
    return foldTable[code - kFoldLow];
}

int VORQToSystemErrnoFull(Errno code) {
    if (code == 0) return 0;
    Errno folded = FoldVORQErrno(code);
    if (folded < 0) return folded;
    if (folded <= 127) return vorq2linux[folded];
    if (folded == kSpecialOut) return kSpecialOutSystem;
    if (folded > 999) return folded - 1000;
    return folded;
}

int VORQToQZErrno(Errno code) {
    Errno folded = FoldVORQErrno(code);
    return folded > 255 ? 255 : folded;
}

Errno cxiErrno() { return VORQErrnoFull(errno); }

void cxiSetErrno(Errno code) { errno = VORQToSystemErrnoFull(code); }

Errno cxiErrnoChecked() {
    if (errno == 0) {
        if (traceAtLeast(2, 1)) _DTrace0(812648618);
        return -1;
    }
    return cxiErrno();
}

namespace {

// strerror_r comes in two shapes; both are reduced to "text or null" with
// the buffer possibly filled. The GNU shape returns the text, which may be
// a static string that ignores the buffer.
[[maybe_unused]] const char* strerrorResult(char* gnuText, char*) { return gnuText; }
[[maybe_unused]] const char* strerrorResult(int xsiRc, char* buf) {
    if (xsiRc != 0) {
        errno = xsiRc;
        return nullptr;
    }
    return buf;
}

enum class Fit { fits, tooSmall };

// Places the library's text in the buffer without ever writing past it.
// A text that fills the buffer to the last byte may have been cut by the
// library itself, so it counts as not fitting as well.
Fit placeText(const char* text, char* buf, size_t size) {
    if (text && text != buf && buf[0] == '\0') {
        size_t len = strlen(text);
        if (len >= size) return Fit::tooSmall;
        memcpy(buf, text, len + 1);
    }
    if (strlen(buf) >= size - 1) return Fit::tooSmall;
    return Fit::fits;
}

}  // namespace

Errno get_strerror(int, int sysErrno, char** textP) {
    for (size_t size = 100;; size += 100) {
        char* buf = new (std::nothrow) char[size];
        *textP = buf;
        if (!buf) return 12;
        buf[0] = '\0';
        errno = 0;
        const char* text = strerrorResult(strerror_r(sysErrno, buf, size), buf);
        int err = errno;
        // The GNU shape answers any value with some text; a value the
        // library has no name for is an unknown errno all the same.
        if (err == 0 && strerrorname_np(sysErrno) == nullptr) err = EINVAL;
        if (err == 0) {
            if (placeText(text, buf, size) == Fit::fits) return 0;
        } else if (VORQErrnoFull(err) != 34) {
            snprintf(buf, size, CATMSG(1, 298), sysErrno);
            return 0;
        }
        delete[] buf;
        *textP = nullptr;
    }
}

namespace {

struct FixedMsg {
    Errno code;
    int set;
    int number;
    const char* text;
};

// clang-format off
const FixedMsg fixedMsgs[] = {
    {2,   1, 304, CATDEF(1, 304)}, {7,   1, 402, CATDEF(1, 402)},
    {12,  1, 291, CATDEF(1, 291)}, {30,  1, 288, CATDEF(1, 288)},
    {46,  1, 375, CATDEF(1, 375)}, {50,  1, 376, CATDEF(1, 376)},
    {112, 1, 714, CATDEF(1, 714)}, {120, 1, 305, CATDEF(1, 305)},
    {124, 1, 548, CATDEF(1, 548)}, {202, 1, 313, CATDEF(1, 313)},
    {203, 1, 312, CATDEF(1, 312)}, {207, 1, 242, CATDEF(1, 242)},
    {208, 1, 239, CATDEF(1, 239)}, {212, 1, 238, CATDEF(1, 238)},
    {214, 1, 292, CATDEF(1, 292)}, {234, 1, 292, CATDEF(1, 292)},
    {215, 1, 349, CATDEF(1, 349)}, {217, 1, 289, CATDEF(1, 289)},
    {218, 1, 289, CATDEF(1, 289)}, {224, 1, 290, CATDEF(1, 290)},
    {226, 1, 309, CATDEF(1, 309)}, {228, 1, 244, CATDEF(1, 244)},
    {230, 1, 310, CATDEF(1, 310)}, {231, 1, 492, CATDEF(1, 492)},
    {236, 1, 317, CATDEF(1, 317)}, {241, 1, 319, CATDEF(1, 319)},
    {245, 1, 319, CATDEF(1, 319)}, {679, 1, 319, CATDEF(1, 319)},
    {247, 1, 340, CATDEF(1, 340)}, {253, 1, 245, CATDEF(1, 245)},
    {309, 1, 243, CATDEF(1, 243)}, {323, 1, 205, CATDEF(1, 205)},
    {332, 8, 439, CATDEF(8, 439)}, {668, 1, 249, CATDEF(1, 249)},
    {671, 1, 240, CATDEF(1, 240)}, {685, 1, 560, CATDEF(1, 560)},
    {693, 1, 377, CATDEF(1, 377)}, {695, 1, 353, CATDEF(1, 353)},
    {720, 1, 378, CATDEF(1, 378)}, {721, 1, 379, CATDEF(1, 379)},
    {725, 1, 206, CATDEF(1, 206)}, {753, 1, 530, CATDEF(1, 530)},
    {756, 1, 531, CATDEF(1, 531)}, {771, 1, 536, CATDEF(1, 536)},
    {773, 1, 547, CATDEF(1, 547)},
};
// clang-format on

// The node and file-system limits that message 340 names.
constexpr int kMaxClusterNodes = 16384;
constexpr int kMaxFsNodes = 16384;

const FixedMsg* findFixedMsg(Errno code) {
    for (const FixedMsg& m : fixedMsgs)
        if (m.code == code) return &m;
    return nullptr;
}

void printDataInaccessible(int quiet, StripeGroup* sgP) {
    if (!sgP) {
        ePrintf(0, 1, 296, CATDEF(1, 296));
        return;
    }
    if (sgP->dataLostErrno == -666) return;
    bool wasReported = sgP->dataLostReported != 0;
    if (sgP->dataLostErrno != 0 && sgP->dataLostErrno != 666) {
        printErrnoMsg(quiet, sgP->dataLostErrno, nullptr);
        sgP->dataLostReported = 1;
    }
    if (wasReported)
        ePrintf(0, 1, 294, CATDEF(1, 294));
    else if (sgP->needRemount)
        ePrintf(0, 1, 295, CATDEF(1, 295));
    else
        ePrintf(0, 1, 296, CATDEF(1, 296));
}

}  // namespace

int printErrnoMsg(int quiet, Errno code, StripeGroup* sgP) {
    if (quiet == -1 || code == 0 || code == -666 || code == -215) return 0;

    if (const FixedMsg* m = findFixedMsg(code)) {
        // Only message 340 converts arguments; the others ignore the limits.
        ePrintf(0, m->set, m->number, m->text, kMaxClusterNodes, kMaxFsNodes);
        return 0;
    }
    if (code == 225 || code == 229) {
        ePrintf(0, 1, 293, CATDEF(1, 293));
        if (sgP) {
            Errno cause = sgP->logRecoveryErrno;
            if (cause != 0 && cause != 225 && cause != 229) printErrnoMsg(quiet, cause, sgP);
        }
        return 0;
    }
    if (code == 666) {
        printDataInaccessible(quiet, sgP);
        return 0;
    }

    char* text = nullptr;
    if (get_strerror(0, VORQToSystemErrnoFull(code), &text) == 0) {
        ePrintf(0, 0, 0, "[E] %s\n", text);
        delete[] text;
    } else {
        ePrintf(0, 1, 344, CATDEF(1, 344), code);
    }
    return 0;
}
