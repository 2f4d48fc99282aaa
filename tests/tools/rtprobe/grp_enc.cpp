// rtprobe groups of the encoders: percy, pctenc, pctdec, kv, append.
// pctenc allocates exactly SIZE bytes for the output, so that a sanitizer
// build catches any write or read past the caller's buffer.
#include <cstdio>
#include <cstring>
#include <memory>

#include <string>

#include "pc/fc/encoders.h"
#include "tests/tools/rtprobe/probe.h"

namespace {

// A directive character: itself when graphic, else 0xNN.
void printChar(const char* key, char c) {
    // char may be signed, and a byte such as 0xE9 would then be negative and print as 0xffffffe9.
    // The blank fails the test below, so it prints visibly as 0x20.
    unsigned char u = (unsigned char)c;
    if (u > ' ' && u < 0x7F) printf(" %s=%c", key, c);
    else printf(" %s=0x%02x", key, u);
}

int runPercy(int argc, char** argv) {
    if (argc != 3) return rtprobe::usage("percy");
    PercyEncoder enc(argv[1]);
    fcString buffer;
    const char* out = nullptr;
    // out may point into buffer, so buffer has to stay alive until the text is printed.
    enc.encode(out, buffer, argv[2]);
    printf("%s\n", out);
    return 0;
}

int runPctenc(int argc, char** argv) {
    unsigned all = 0;
    // A fourth argument other than --all falls into the else branch, where argc is not 3, and
    // gives the usage text.
    if (argc == 4 && strcmp(argv[3], "--all") == 0) all = 1;
    else if (argc != 3) return rtprobe::usage("pctenc");
    int64_t size;
    // Zero and negative sizes pass on purpose of the test range, and the bounds are checked before
    // the cast to int below.
    if (!rtprobe::parseInt64(argv[2], &size) || size > (1 << 20) || size < -(1 << 20))
        return rtprobe::usageError("pctenc", "SIZE must be a number up to 1048576");
    // For a size of 0 or less one byte is allocated, which gives percentEncode a real pointer,
    // while the size it is told stays as given.
    std::unique_ptr<char[]> out(new char[size > 0 ? size : 1]);
    memset(out.get(), '#', size > 0 ? size : 1);
    int rc = percentEncode(out.get(), argv[1], int(size), all);
    printf("rc=%d\n", rc);
    // Printed whatever rc is, so a failed call also shows its output. With no room at all there is
    // no text to show.
    if (size > 0) printf("out=%s\n", out.get());
    return 0;
}

int runPctdec(int argc, char** argv) {
    if (argc != 2) return rtprobe::usage("pctdec");
    // Decoding happens in place, so argv[1] holds the result afterwards. A failure prints an empty
    // line and the command still returns 0.
    int rc = percentDecode(argv[1]);
    printf("%s\n", rc == 0 ? argv[1] : "");
    return 0;
}

// Every directive of SPEC in turn, one line each, until the end or a failure.
int runKv(int argc, char** argv) {
    if (argc != 2) return rtprobe::usage("kv");
    const char* p = argv[1];
    // The test comes last, so an empty SPEC is still parsed once and its result shown.
    do {
        // A new KVproto for each turn keeps settings of one directive out of the next.
        KVproto kv;
        const char* rest = p;
        int rc = kv.parse(p, rest);
        if (rc != 0) {
            // Offsets count from the start of SPEC, not of the current directive. A parse failure
            // is a result to show, hence the return of 0.
            printf("rc=%d at=%d\n", rc, int(rest - argv[1]));
            return 0;
        }
        printf("rc=0");
        printChar("kind", kv.kind);
        printf(" hex=%d", kv.hex ? 1 : 0);
        printChar("separator", kv.separator);
        printChar("escape", kv.escape);
        printChar("newline", kv.newline);
        printChar("quote", kv.quote);
        printChar("special", kv.special);
        printf(" rest=%d\n", int(rest - argv[1]));
        // The next turn starts where this one stopped. The loop relies on a successful parse
        // moving rest forward.
        p = rest;
    } while (*p);
    return 0;
}

int runAppend(int argc, char** argv) {
    if (argc < 3) return rtprobe::usage("append");
    // One Appender is parsed once and used for all items, so anything it keeps between calls
    // carries over from item to item.
    Appender app;
    const char* rest = nullptr;
    if (app.parse(argv[1], rest) != 0) return rtprobe::usageError("append", "bad directive");
    fcString out;
    for (int i = 2; i < argc; i++) {
        std::string bytes;
        if (!rtprobe::parseHexBytes(argv[i], &bytes))
            return rtprobe::usageError("append", "bad hex bytes");
        app(out, bytes.data(), unsigned(bytes.size()));
    }
    // The items may contain zero bytes, at which printf with %s would stop, so the length decides
    // how much is written.
    fwrite(out.c_str(), 1, size_t(out.length()), stdout);
    printf("\n");
    return 0;
}

}  // namespace

RTPROBE_GROUP(percy, "percy", "percy SPEC TEXT       TEXT escaped by a PercyEncoder built from SPEC",
              runPercy);
RTPROBE_GROUP(pctenc, "pctenc",
              "pctenc TEXT SIZE [--all]  rc=N and out=TEXT percent-encoded into SIZE bytes",
              runPctenc);
RTPROBE_GROUP(pctdec, "pctdec", "pctdec TEXT           TEXT percent-decoded", runPctdec);
RTPROBE_GROUP(kv, "kv",
              "kv SPEC               each directive of SPEC: rc=0 kind= hex= separator= escape= "
              "newline= quote= special= rest=OFFSET, or rc=-1 at=OFFSET",
              runKv);
RTPROBE_GROUP(append, "append",
              "append SPEC HEXBYTES...  the items (hex bytes) appended as SPEC's directive formats them",
              runAppend);
