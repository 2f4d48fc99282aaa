// rtprobe groups of the number texts and string utilities: num, like, hash.
// A parse prints "rc=0 value=..." or "rc=-1"; like prints match=0|1.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "pc/fc/ucnumconv.h"
#include "pc/fc/ucstring.h"
#include "tests/tools/rtprobe/probe.h"

namespace {

// Feeds command-line text to the number parsers, the LIKE matcher and the key hash, and prints
// each result as name=value. runNum picks the parser by its kind word; the eight integer kinds
// share this template, which chooses the signed or unsigned parser from the type at compile time.
// A text that a parser rejects is still a completed probe: its rc is printed and the command
// returns 0. Usage errors are kept for wrong command lines.
template <typename T>
int parseInteger(const char* text) {
    T v = 0;
    int len = int(strlen(text));
    int rc;
    if constexpr (std::is_signed_v<T>) rc = ucNumConv::char2Int(text, len, &v);
    else rc = ucNumConv::char2Uint(text, len, &v);
    // Widening the value to 64 bits lets one format serve all the widths of the same signedness.
    if (rc) printf("rc=%d\n", rc);
    else if constexpr (std::is_signed_v<T>) printf("rc=0 value=%" PRId64 "\n", int64_t(v));
    else printf("rc=0 value=%" PRIu64 "\n", uint64_t(v));
    return 0;
}

int runNum(int argc, char** argv) {
    if (argc < 3 || argc > 4) return rtprobe::usage("num");
    const char* kind = argv[1];
    const char* text = argv[2];
    if (strcmp(kind, "mantexp") == 0) {
        int64_t maxDigits = 30;
        // The upper limit equals the size of the digits array below; the two must change together.
        if (argc == 4 && (!rtprobe::parseInt64(argv[3], &maxDigits) || maxDigits < 0 || maxDigits > 1000))
            return rtprobe::usageError("num", "MAXDIGITS must be a number up to 1000");
        char digits[1000];
        int sign, nDigits, nFrac, exponent;
        int rc = ucNumConv::char2MantExp(text, int(strlen(text)), int(maxDigits), &sign, digits, &nDigits,
                                         &nFrac, &exponent);
        // The digits are printed by their count, so they need no terminating null.
        if (rc) printf("rc=%d\n", rc);
        else printf("rc=0 sign=%d digits=%.*s nfrac=%d exp=%d\n", sign, nDigits, digits, nFrac, exponent);
        return 0;
    }
    // Only mantexp takes a fourth word; for the other kinds it is a usage error.
    if (argc != 3) return rtprobe::usage("num");
    if (strcmp(kind, "double") == 0) {
        double v = 0;
        int rc = ucNumConv::char2Double(text, int(strlen(text)), &v);
        // 17 significant digits are enough to get the same double back when the text is read
        // again.
        if (rc) printf("rc=%d\n", rc);
        else printf("rc=0 value=%.17g\n", v);
        return 0;
    }
    if (strcmp(kind, "int8") == 0) return parseInteger<Int8>(text);
    if (strcmp(kind, "int16") == 0) return parseInteger<Int16>(text);
    if (strcmp(kind, "int32") == 0) return parseInteger<Int32>(text);
    if (strcmp(kind, "int64") == 0) return parseInteger<Int64>(text);
    if (strcmp(kind, "uint8") == 0) return parseInteger<UInt8>(text);
    if (strcmp(kind, "uint16") == 0) return parseInteger<UInt16>(text);
    if (strcmp(kind, "uint32") == 0) return parseInteger<UInt32>(text);
    if (strcmp(kind, "uint64") == 0) return parseInteger<UInt64>(text);
    return rtprobe::usageError("num", "unknown number kind");
}

int runLike(int argc, char** argv) {
    const char* escape = nullptr;
    if (argc == 5 && strcmp(argv[3], "--escape") == 0) escape = argv[4];
    else if (argc != 3) return rtprobe::usage("like");
    // wcMatch takes the text before the pattern, the reverse of the command line. Without --escape
    // the escape pointer stays null.
    printf("match=%d\n", ucString::wcMatch(argv[2], argv[1], '%', '_', escape));
    return 0;
}

int runHash(int argc, char** argv) {
    uint64_t buckets;
    if (argc != 3) return rtprobe::usage("hash");
    // The range is checked in 64 bits before the cast below, where 4294967296 would otherwise
    // become 0 buckets.
    if (!rtprobe::parseUInt64(argv[2], &buckets) || buckets > 0xFFFFFFFFu)
        return rtprobe::usageError("hash", "BUCKETS must be a number below 2^32");
    printf("bucket=%u\n", ucString::hash(argv[1], unsigned(buckets)));
    return 0;
}

}  // namespace

RTPROBE_GROUP(num, "num",
              "num int8|int16|int32|int64|uint8|uint16|uint32|uint64 TEXT   rc=0 value=N, or rc=-1\n"
              "num double TEXT       rc=0 value=D (%.17g), or rc=-1\n"
              "num mantexp TEXT [MAXDIGITS]   rc=0 sign=S digits=D nfrac=F exp=E, or rc=-1",
              runNum);
RTPROBE_GROUP(like, "like",
              "like PATTERN TEXT [--escape C]   LIKE with % and _: match=0|1", runLike);
RTPROBE_GROUP(hash, "hash", "hash KEY BUCKETS      multiplicative key hash: bucket=N", runHash);
