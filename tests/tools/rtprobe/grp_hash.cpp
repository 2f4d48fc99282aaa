// rtprobe groups of the hashing code: muhash, sha256, hmac.
// Digests print as lower-case hexadecimal, the form openssl prints, so that
// tests compare the two directly.
#include <cstdio>
#include <cstring>

#include "classes/basic/hashing.h"
#include "pc/fc/fcstring.h"
#include "tests/tools/rtprobe/probe.h"

namespace {

void printHex(const char* bytes, int len) {
    // The cast stops sign extension: a char holding byte 0x80 may be negative and would otherwise
    // print as ffffff80.
    for (int i = 0; i < len; i++) printf("%02x", (unsigned char)bytes[i]);
    printf("\n");
}

int runMuhash(int argc, char** argv) {
    const char* remix = nullptr;
    bool stored = false;
    // Text alone needs no further setup. "--remix" without its data makes argc 3 and ends in the
    // usage message.
    if (argc == 2) {
    } else if ((argc == 4 || argc == 5) && strcmp(argv[2], "--remix") == 0) {
        remix = argv[3];
        if (argc == 5) {
            if (strcmp(argv[4], "--stored") != 0) return rtprobe::usage("muhash");
            stored = true;
        }
    } else {
        return rtprobe::usage("muhash");
    }
    MUHash h;
    // The key is set up before re_mix changes it, and both must precede universalHash, whose
    // result depends on the key.
    h.set_mix(nullptr, 0, false);
    if (remix) h.re_mix(remix, unsigned(strlen(remix)), stored);
    printf("%08x\n", h.universalHash(argv[1], unsigned(strlen(argv[1]))));
    return 0;
}

// Returns 0 on success, otherwise the error code after reporting it, so callers only need to stop.
// The path "-" stands for standard input.
int readAll(const char* path, fcString& into) {
    Errno rc = into.appendFromFile(path);
    if (rc != 0) fprintf(stderr, "rtprobe: cannot read %s (error %d)\n", path, int(rc));
    return rc;
}

int runSha256(int argc, char**) {
    if (argc != 1) return rtprobe::usage("sha256");
    fcString data;
    if (readAll("-", data) != 0) return 1;
    MD_SHA256 md;
    char out[32];
    // The digest fills all 32 bytes of out, which printHex turns into 64 digits. It is binary and
    // has no terminating zero, hence the explicit length.
    md.digest(data.c_str(), data.length(), out);
    printHex(out, 32);
    return 0;
}

int runHmac(int argc, char** argv) {
    if (argc != 3) return rtprobe::usage("hmac");
    fcString key, data;
    // The key is read first, and if that fails the data file is not opened.
    if (readAll(argv[1], key) != 0 || readAll(argv[2], data) != 0) return 1;
    MD_SHA256 md;
    char out[32];
    md.hmac(key.c_str(), key.length(), data.c_str(), data.length(), out);
    printHex(out, 32);
    return 0;
}

}  // namespace

RTPROBE_GROUP(muhash, "muhash",
              "muhash TEXT [--remix DATA [--stored]]  hash of TEXT (key mixed with DATA); 8 hex digits",
              runMuhash);
RTPROBE_GROUP(sha256, "sha256", "sha256                SHA-256 of standard input; 64 hex digits",
              runSha256);
RTPROBE_GROUP(hmac, "hmac",
              "hmac KEYFILE DATAFILE HMAC-SHA-256 of DATAFILE's bytes keyed with KEYFILE's bytes",
              runHmac);
