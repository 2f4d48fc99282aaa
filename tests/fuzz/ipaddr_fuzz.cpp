// fuzz-libs: zrt
// Numeric IP address texts (IPv4 in its dotted forms, IPv6, mapped forms)
// resolved, collected and written back as text, masks and classifications.
// Only texts the resolver takes as numbers go on: a host name would start a
// name look-up, which is no parser of the input.
#include <netdb.h>

#include <cstddef>
#include <cstdint>

#include "classes/basic/ipaddr.h"
#include "tests/fuzz/fuzzinput.h"

namespace {

bool numericHost(const char* host, int family) {
    addrinfo hints{};
    hints.ai_family = family;
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo* res = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &res) != 0) return false;
    freeaddrinfo(res);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 256) return 0;
    fuzzinput::CText text(std::string(reinterpret_cast<const char*>(data), size));
    const char* host = text.c_str();
    while (*host == ' ' || *host == '\t') host++;
    // IPv4 texts are numbers for both forms of the call (IPv6 maps them).
    const bool v4 = numericHost(host, AF_INET);
    const bool v6 = v4 || numericHost(host, AF_INET6);
    for (unsigned allowV6 = 0; allowV6 < 2; allowV6++) {
        if (!(allowV6 ? v6 : v4)) continue;
        IpAddr addr;
        IpArray all;
        if (addr.parse(text.c_str(), allowV6, &all) != 0) continue;
        char buf[64], small[8];
        addr.tostring(buf, sizeof buf);
        addr.tostring(small, sizeof small);
        addr.tostringm(buf, sizeof buf);
        addr.tostringm(small, sizeof small);
        addr.isPrivate();
        addr.isLoopback();
        addr.isIPv4();
        sockaddr_storage ss;
        addr.toSockaddr(2049, &ss);
        IpAddr copy(*reinterpret_cast<const sockaddr*>(&ss));
        (void)(copy == addr);
        (void)(addr & copy);
    }
    return 0;
}
