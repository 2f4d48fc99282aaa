// rtprobe group fcstring: drives fcString from the command line. appendf-len
// counts the formatting passes with a registered printf conversion, so the
// one-pass/two-pass bound shows as the library really behaves.
#include <printf.h>

#include <cstdio>
#include <cstring>

#include "pc/fc/fcstring.h"
#include "tests/tools/rtprobe/probe.h"

namespace {

// Counts the calls of widthHandler. appendfLen clears it just before formatting, so afterwards it
// holds how many times one appendf ran the conversion.
int passes = 0;
// The handler gets no argument from the format call, so appendfLen hands it the wanted length
// through this variable.
int width = 0;

// "%W": writes `width` characters and counts each call.
int widthHandler(FILE* stream, const struct printf_info*, const void* const*) {
    passes++;
    for (int i = 0; i < width; i++) fputc('x', stream);
    // The result must equal the number of characters written: printf adds it to its own total, and
    // that total is what tells a formatter how much room the text needs.
    return width;
}

// Tells printf that %W consumes no arguments, so the 0 that appendfLen passes after the format is
// never fetched.
int noArgs(const struct printf_info*, size_t, int*, int*) { return 0; }

// Writes length() bytes instead of using %s, so a zero byte inside the string would not cut the
// output short.
void printRaw(const char* key, const fcString& s) {
    printf("%s=", key);
    fwrite(s.c_str(), 1, size_t(s.length()), stdout);
    printf("\n");
}

int appendfLen(int argc, char** argv) {
    int64_t n = 0;
    if (argc != 2) return rtprobe::usage("fcstring");
    if (!rtprobe::parseInt64(argv[1], &n) || n < 0 || n > 100000000)
        return rtprobe::usageError("fcstring", "appendf-len needs a length 0..100000000");
    // The registration holds for the whole process and must come before the first format that
    // contains %W.
    if (register_printf_specifier('W', widthHandler, noArgs) != 0) {
        fprintf(stderr, "rtprobe: cannot register the counting conversion\n");
        return 1;
    }
    // Both globals must be set before appendf, because the handler reads width and raises passes
    // on every formatting pass. The range check above keeps the int conversion exact.
    width = int(n);
    passes = 0;
    fcString s;
    const char* format = "%W";  // a variable: the compiler does not know %W
    int r = s.appendf(format, 0);
    printf("result=%d passes=%d length=%d capacity=%d\n", r, passes, s.length(), s.capacity());
    // The exit status is 0 only when appendf reports exactly the requested number of characters.
    return r == width ? 0 : 1;
}

int token(int argc, char** argv) {
    if (argc != 3 || strlen(argv[2]) != 1)
        return rtprobe::usageError("fcstring", "token needs a text and a one-character delimiter");
    const char* text = argv[1];
    const char* cursor = text;
    // cursor and remaining form the scan state. fromNextToken gets their addresses and moves them
    // on, while text stays at the start so that the printed offset is a distance from it.
    int remaining = int(strlen(text));
    fcString tok;
    // The test comes last so that an empty text still makes one call and prints one line. The loop
    // ends once remaining is down to 0.
    do {
        tok.fromNextToken(&cursor, &remaining, argv[2][0]);
        printf("token=%s offset=%d remaining=%d\n", tok.c_str(), int(cursor - text), remaining);
    } while (remaining > 0);
    return 0;
}

int escape(int argc, char** argv) {
    if (argc != 4) return rtprobe::usage("fcstring");
    fcString s(argv[1]);
    s.escape(fcString(argv[2]), fcString(argv[3]));
    printRaw("escaped", s);
    return 0;
}

int hexify(int argc, char** argv) {
    if (argc != 2) return rtprobe::usage("fcstring");
    fcString s;
    s.hexify_append(argv[1], int(strlen(argv[1])));
    printRaw("hex", s);
    return 0;
}

// Negative positions and counts are let through to the substring call. The INT32 limits only make
// sure that the int conversions below keep the value.
int substr(int argc, char** argv) {
    int64_t pos = 0, n = 0;
    if (argc != 4) return rtprobe::usage("fcstring");
    if (!rtprobe::parseInt64(argv[2], &pos) || !rtprobe::parseInt64(argv[3], &n) ||
        pos < INT32_MIN || pos > INT32_MAX || n < INT32_MIN || n > INT32_MAX)
        return rtprobe::usageError("fcstring", "substr needs two numbers");
    fcString s(argv[1]);
    printRaw("sub", s(int(pos), int(n)));
    return 0;
}

int appendCaps(int argc, char** argv) {
    if (argc < 2) return rtprobe::usage("fcstring");
    int64_t counts[64];
    // This bound must be checked before the parsing loop, which writes one entry of counts per
    // argument.
    if (argc - 1 > 64) return rtprobe::usageError("fcstring", "append-cap takes at most 64 counts");
    for (int i = 1; i < argc; i++)
        if (!rtprobe::parseInt64(argv[i], &counts[i - 1]) || counts[i - 1] < 0 ||
            counts[i - 1] > 100000000)
            return rtprobe::usageError("fcstring", "append-cap needs byte counts 0..100000000");
    fcString s;
    for (int i = 0; i < argc - 1; i++) {
        fcString piece;
        int n = int(counts[i]);
        // Appending in place takes three steps in this order: get room for n bytes, fill them,
        // then report them with didAppend so that the length includes them.
        memset(piece.ptrForAppending(n), 'a', size_t(n));
        piece.didAppend(n);
        // Only s carries over between steps, so the printed capacity shows how it grows. Counts 10
        // and 20 give length=10 and then length=30.
        s += piece;
        printf("length=%d capacity=%d\n", s.length(), s.capacity());
    }
    return 0;
}

// Each subcommand gets argc and argv moved on by one, so its own name is argv[0] and its operands
// start at argv[1]. The argc checks above count that name.
int run(int argc, char** argv) {
    if (argc < 2) return rtprobe::usage("fcstring");
    const char* sub = argv[1];
    if (strcmp(sub, "appendf-len") == 0) return appendfLen(argc - 1, argv + 1);
    if (strcmp(sub, "token") == 0) return token(argc - 1, argv + 1);
    if (strcmp(sub, "escape") == 0) return escape(argc - 1, argv + 1);
    if (strcmp(sub, "hexify") == 0) return hexify(argc - 1, argv + 1);
    if (strcmp(sub, "substr") == 0) return substr(argc - 1, argv + 1);
    if (strcmp(sub, "append-cap") == 0) return appendCaps(argc - 1, argv + 1);
    return rtprobe::usageError("fcstring", "unknown fcstring subcommand");
}

}  // namespace

RTPROBE_GROUP(fcstring, "fcstring",
              "fcstring appendf-len N       appendf of N characters to an empty string: result, passes, length, capacity\n"
              "fcstring token TEXT D        fromNextToken over TEXT with delimiter D: token=T offset=O remaining=R per call\n"
              "fcstring escape TEXT SPECIALS ESC   escape TEXT: escaped=...\n"
              "fcstring hexify TEXT         hexify_append of TEXT: hex=...\n"
              "fcstring substr TEXT POS N   TEXT(POS, N): sub=...\n"
              "fcstring append-cap N...     append N bytes per step: length=L capacity=C per step",
              run);
