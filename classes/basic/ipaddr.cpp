// IpAddr: construction from socket addresses, classification, texts and
// resolution through getaddrinfo. Resolution prefers the first result that
// is not link-local (fe80:), since a link-local address is useless to a peer
// on another link; failures are only the result 22, nothing is printed.
#include "classes/basic/ipaddr.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <strings.h>

#include <cstdio>

namespace {
// Addresses of both families share one 16-byte form, so no family is stored: the twelve prefix
// bytes decide it. Constructors and setters fill the array, with setMapped building the IPv4
// values; toSockaddr, tostring and isPrivate then branch on isIPv4 and take an IPv4 address from
// the last four bytes. parse passes resolver results through the sockaddr constructor, and
// getIpAddr turns either list form into an IpAddr. The "none" value fails the prefix test, so it
// counts as IPv6 wherever isNone is not asked first.
const unsigned char kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};

void setMapped(unsigned char* bytes, const void* v4) {
    memcpy(bytes, kMappedPrefix, sizeof kMappedPrefix);
    memcpy(bytes + 12, v4, 4);
}

// Number of leading one bits of b when b is ones followed by zeros, else -1.
int contiguousOnes(unsigned char b) {
    int ones = 0;
    while (ones < 8 && (b & (0x80 >> ones))) ones++;
    // Narrowing drops the counted ones, so a nonzero rest means a one bit after the first zero:
    // 0xF0 gives 4 with rest 0, while 0xF5 leaves 0x50 and gives -1.
    unsigned char rest = (unsigned char)(b << ones);
    return rest == 0 ? ones : -1;
}
}  // namespace

// The casts read a whole sockaddr_in or sockaddr_in6, so sa must lie in storage of that size. Port
// and IPv6 scope are not kept.
IpAddr::IpAddr(const sockaddr& sa) {
    if (sa.sa_family == AF_INET) {
        const sockaddr_in& in = reinterpret_cast<const sockaddr_in&>(sa);
        setMapped(bytes, &in.sin_addr);
    } else if (sa.sa_family == AF_INET6) {
        const sockaddr_in6& in6 = reinterpret_cast<const sockaddr_in6&>(sa);
        memcpy(bytes, &in6.sin6_addr, sizeof bytes);
    } else {
        memset(bytes, 0xFF, sizeof bytes);
        ZASSERT_ALWAYS_AT(!"Invalid sa_family", "classes/basic/ipaddr", 147);
    }
}

IpAddr IpAddr::ipfromint(unsigned v) {
    IpAddr a;
    if (v != 0xFFFFFFFFu) setMapped(a.bytes, &v);
    return a;
}

bool IpAddr::isIPv4() const { return memcmp(bytes, kMappedPrefix, sizeof kMappedPrefix) == 0; }

bool IpAddr::isNone() const { return *this == IpAddr(); }

bool IpAddr::isZero() const {
    for (unsigned char b : bytes)
        if (b) return false;
    return true;
}

int IpAddr::getFamily() const { return isIPv4() ? AF_INET : AF_INET6; }

int IpAddr::getSocklen() const { return isIPv4() ? 16 : 28; }

void IpAddr::setLoopback(bool ipv6) {
    if (ipv6) {
        memset(bytes, 0, sizeof bytes);
        bytes[15] = 1;
    } else {
        const unsigned char v4[4] = {127, 0, 0, 1};
        setMapped(bytes, v4);
    }
}

void IpAddr::setAny(bool ipv6) {
    if (ipv6) {
        memset(bytes, 0, sizeof bytes);
    } else {
        const unsigned char v4[4] = {0, 0, 0, 0};
        setMapped(bytes, v4);
    }
}

sockaddr_storage* IpAddr::toSockaddr(int port, sockaddr_storage* ss) const {
    // Clears the fields not set below, such as the IPv6 flow label and scope id.
    memset(ss, 0, sizeof *ss);
    if (isIPv4()) {
        sockaddr_in* in = reinterpret_cast<sockaddr_in*>(ss);
        in->sin_family = AF_INET;
        in->sin_port = htons((uint16_t)port);
        memcpy(&in->sin_addr, bytes + 12, 4);
    } else {
        sockaddr_in6* in6 = reinterpret_cast<sockaddr_in6*>(ss);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons((uint16_t)port);
        memcpy(&in6->sin6_addr, bytes, sizeof bytes);
    }
    return ss;
}

IpAddr IpAddr::operator^(const IpAddr& o) const {
    IpAddr r;
    for (int i = 0; i < 16; i++) r.bytes[i] = bytes[i] ^ o.bytes[i];
    return r;
}

IpAddr IpAddr::operator&(const IpAddr& o) const {
    IpAddr r;
    for (int i = 0; i < 16; i++) r.bytes[i] = bytes[i] & o.bytes[i];
    return r;
}

bool IpAddr::isLoopback() const {
    IpAddr lo;
    lo.setLoopback(true);
    if (*this == lo) return true;
    lo.setLoopback(false);
    return *this == lo;
}

bool IpAddr::isPrivate() const {
    // The mask keeps the top two bits, so second bytes 0xC0 to 0xFF match.
    if (!isIPv4()) return bytes[0] == 0xFE && (bytes[1] & 0xC0) == 0xC0;  // fec0::/10
    const unsigned char* v4 = bytes + 12;
    // For 172 the high half of the second byte must be 16: 172.31 passes (31 & 0xF0 is 16), 172.32
    // does not.
    return v4[0] == 10 || (v4[0] == 172 && (v4[1] & 0xF0) == 16) ||
           (v4[0] == 192 && v4[1] == 168);
}

char* IpAddr::tostring(char* buf, size_t size) const {
    if (!buf || size == 0) return buf;
    buf[0] = '\0';
    if (isNone()) {
        if (size > strlen("<none>")) strcpy(buf, "<none>");
    } else if (isIPv4()) {
        if (!inet_ntop(AF_INET, bytes + 12, buf, socklen_t(size))) buf[0] = '\0';
    } else {
        if (!inet_ntop(AF_INET6, bytes, buf, socklen_t(size))) buf[0] = '\0';
    }
    return buf;
}

char* IpAddr::tostringm(char* buf, size_t size) const {
    if (!buf || size == 0) return buf;
    const int first = isIPv4() ? 12 : 0;
    int bits = 0, i = first;
    while (i < 16 && bytes[i] == 0xFF) {
        bits += 8;
        i++;
    }
    if (i < 16) {
        int ones = contiguousOnes(bytes[i]);
        bool isMask = ones >= 0;
        for (int j = i + 1; isMask && j < 16; j++) isMask = bytes[j] == 0;
        if (!isMask) return tostring(buf, size);
        bits += ones;
    }
    snprintf(buf, size, "%d", bits);
    return buf;
}

int IpAddr::parse(const char* host, unsigned allowV6, IpArray* all) {
    if (!host) return 22;
    while (*host == ' ' || *host == '\t') host++;

    addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* results = nullptr;
    int rc;
    if (allowV6) {
        hints.ai_family = AF_INET6;
        // IPv4 hosts come back as mapped IPv6 addresses, which the constructor copies unchanged
        // and isIPv4 recognizes.
        hints.ai_flags = AI_ALL | AI_V4MAPPED;
        rc = getaddrinfo(host, nullptr, &hints, &results);
        if (rc == EAI_AGAIN) {
            // A resolver without IPv6 answers may only be busy for AF_INET6.
            hints.ai_family = AF_INET;
            rc = getaddrinfo(host, nullptr, &hints, &results);
        }
    } else {
        hints.ai_family = AF_INET;
        rc = getaddrinfo(host, nullptr, &hints, &results);
    }
    if (rc != 0 || !results) {
        if (rc == 0) freeaddrinfo(results);
        return 22;
    }

    bool taken = false;
    int result = 0;
    for (addrinfo* r = results; r; r = r->ai_next) {
        if (!r->ai_addr) continue;
        IpAddr found(*r->ai_addr);
        // Until a result is accepted, each one overwrites this object; if all are link-local, the
        // last stays stored although 22 is returned.
        if (!taken) {
            *this = found;
            char text[64];
            found.tostring(text, sizeof text);
            taken = strncasecmp(text, "fe80:", 5) != 0;
        }
        if (all) {
            // addElem also returns 0 for a duplicate, so repeated results do not stop the walk.
            // The list receives link-local addresses as well.
            int added = all->addElem(&found);
            if (added != 0) {
                result = taken ? added : 22;
                break;
            }
        } else if (taken) {
            break;
        }
    }
    freeaddrinfo(results);
    if (result != 0) return result;
    return taken ? 0 : 22;
}

// The range check depends on assertion switch 1, so the caller must keep ndx within the list
// itself. kind sets the element size: 4-byte words or 16-byte IpAddr values.
IpAddr CommArray::getIpAddr(int ndx) const {
    // Written out so that a negative index is caught as well.
    if (AssertFlagsP[1] && !(ndx >= 0 && ndx < nAddrs))
        logAssertFailed(2, "classes/basic/ipaddr", 430, ndx, nAddrs, 0, nullptr, "ndx < nAddrs");
    if (kind == 1) return IpAddr::ipfromint(static_cast<const UInt32*>(addrs)[ndx]);
    if (kind == 2) return static_cast<const IpAddr*>(addrs)[ndx];
    ZASSERT_ALWAYS_AT(!"Invalid CAtype", "classes/basic/ipaddr", 440);
    return IpAddr();
}
