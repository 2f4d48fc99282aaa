// rtprobe group of the address code: ip parse|str|mask|private|loopback|array.
// Only "parse" goes through the resolver; every other subcommand takes a
// numeric address (inet_pton) so that it never waits for a name server.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdio>
#include <cstring>

#include "classes/basic/ipaddr.h"
#include "tests/tools/rtprobe/probe.h"

namespace {

const char kUsage[] =
    "ip parse HOST [--v4] [--all]  resolve: rc=N, addr=TEXT, with --all all=TEXT,...\n"
    "ip str ADDR|0xV           text, family=inet|inet6, socklen=N (0xV: IPv4 value)\n"
    "ip mask ADDR              netmask as a bit count, else the address text\n"
    "ip private ADDR           1 or 0\n"
    "ip loopback ADDR          1 or 0\n"
    "ip array OP ADDR ...      OP add|remove|find|match; per step OP=RESULT n=N capacity=C";

// A numeric IPv4 or IPv6 text, or 0x followed by an IPv4 value (host order).
bool numericAddr(const char* text, IpAddr* out) {
    uint64_t v;
    if (strncmp(text, "0x", 2) == 0 && rtprobe::parseUInt64(text, &v) && v <= 0xFFFFFFFFu) {
        *out = IpAddr::ipfromint(htonl(UInt32(v)));
        return true;
    }
    sockaddr_storage ss;
    // Clearing the storage leaves the port, and for IPv6 the flow and scope fields, at zero, since
    // inet_pton fills in only the address bytes.
    memset(&ss, 0, sizeof ss);
    // Both pointers view the same storage, which is large and aligned enough for either family.
    // The family is set only after the matching inet_pton succeeds.
    sockaddr_in* in = reinterpret_cast<sockaddr_in*>(&ss);
    sockaddr_in6* in6 = reinterpret_cast<sockaddr_in6*>(&ss);
    if (inet_pton(AF_INET, text, &in->sin_addr) == 1) {
        in->sin_family = AF_INET;
    } else if (inet_pton(AF_INET6, text, &in6->sin6_addr) == 1) {
        in6->sin6_family = AF_INET6;
    } else {
        return false;
    }
    *out = IpAddr(*reinterpret_cast<sockaddr*>(&ss));
    return true;
}

// A null key prints the bare address text without "key=".
void printAddr(const char* key, const IpAddr& a) {
    char text[64];
    a.tostring(text, sizeof text);
    if (key) printf("%s=%s\n", key, text);
    else printf("%s\n", text);
}

// runIp has already checked that argv[2], the host, exists, so options are read from argv[3] on.
int runParse(int argc, char** argv) {
    unsigned allowV6 = 1;
    bool wantAll = false;
    for (int i = 3; i < argc; i++) {
        if (strcmp(argv[i], "--v4") == 0) allowV6 = 0;
        else if (strcmp(argv[i], "--all") == 0) wantAll = true;
        else return rtprobe::usage("ip");
    }
    IpAddr a;
    IpArray all;
    // The array is passed only with --all. The resolver's result is output, not exit status: a
    // failed lookup prints its rc and still returns 0.
    int rc = a.parse(argv[2], allowV6, wantAll ? &all : nullptr);
    printf("rc=%d\n", rc);
    printAddr("addr", a);
    if (wantAll) {
        printf("all=");
        for (unsigned i = 0; i < all.getN(); i++) {
            char text[64];
            // The comma goes before each element except the first, so an empty array prints just
            // "all=".
            printf("%s%s", i ? "," : "", all[i].tostring(text, sizeof text));
        }
        printf("\n");
    }
    return 0;
}

int runArray(int argc, char** argv) {
    // argv[0] and argv[1] are the group name and "array", and the rest are pairs of step and
    // address, so argc must be even and at least 4.
    if (argc < 4 || argc % 2 != 0) return rtprobe::usage("ip");
    // One array lives through all the steps, so each result depends on the steps before it. "add A
    // find A" looks for A in the array that the first step changed.
    IpArray arr;
    for (int i = 2; i < argc; i += 2) {
        const char* op = argv[i];
        IpAddr a;
        // Arguments are checked step by step, so a bad address or step name stops the run after
        // the lines of earlier steps have been printed.
        if (!numericAddr(argv[i + 1], &a)) return rtprobe::usageError("ip", "not an address");
        int result;
        if (strcmp(op, "add") == 0) result = arr.addElem(&a);
        else if (strcmp(op, "remove") == 0) result = arr.removeip(a);
        else if (strcmp(op, "find") == 0) result = arr.find(a);
        else if (strcmp(op, "match") == 0) result = arr.match(a);
        else return rtprobe::usageError("ip", "unknown array step");
        printf("%s=%d n=%u capacity=%u\n", op, result, arr.getN(), arr.getCapacity());
    }
    return 0;
}

int runIp(int argc, char** argv) {
    if (argc < 3) return rtprobe::usage("ip");
    const char* sub = argv[1];
    // parse and array are sent off before the numeric check, because parse accepts host names and
    // array takes a varying number of arguments.
    if (strcmp(sub, "parse") == 0) return runParse(argc, argv);
    if (strcmp(sub, "array") == 0) return runArray(argc, argv);
    if (argc != 3) return rtprobe::usage("ip");
    IpAddr a;
    if (!numericAddr(argv[2], &a)) return rtprobe::usageError("ip", "not an address");
    if (strcmp(sub, "str") == 0) {
        printAddr(nullptr, a);
        // numericAddr accepts only IPv4 and IPv6, so whatever is not AF_INET is reported as inet6.
        printf("family=%s\n", a.getFamily() == AF_INET ? "inet" : "inet6");
        printf("socklen=%d\n", a.getSocklen());
    } else if (strcmp(sub, "mask") == 0) {
        char text[64];
        printf("%s\n", a.tostringm(text, sizeof text));
    } else if (strcmp(sub, "private") == 0) {
        printf("%d\n", a.isPrivate() ? 1 : 0);
    } else if (strcmp(sub, "loopback") == 0) {
        printf("%d\n", a.isLoopback() ? 1 : 0);
    } else {
        return rtprobe::usageError("ip", "unknown subcommand");
    }
    return 0;
}

}  // namespace

RTPROBE_GROUP(ip, "ip", kUsage, runIp);
