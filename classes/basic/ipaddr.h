// Network addresses: IpAddr holds every address as 16 bytes in network order,
// IPv4 in its IPv4-mapped IPv6 form, and the all-ones address means "none".
// AddrArray<T> is a small growable address list (two elements inline) with
// de-duplicating insertion and masked matching; CommArray is a read-only view
// of an address list in either IPv4-word or full form.
#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <cstring>

#include "classes/basic/zassert.h"
#include "classes/basic/zbasetypes.h"

template <class T>
class AddrArray;
class IpAddr;
typedef AddrArray<IpAddr> IpArray;

class IpAddr {
public:
    IpAddr() { memset(bytes, 0xFF, sizeof bytes); }  // no address
    explicit IpAddr(const sockaddr& sa);

    // v is an IPv4 address in network order; 0xFFFFFFFF gives no address.
    static IpAddr ipfromint(unsigned v);

    bool isIPv4() const;
    bool isNone() const;
    int getFamily() const;
    int getSocklen() const;
    void setLoopback(bool ipv6);
    void setAny(bool ipv6);
    sockaddr_storage* toSockaddr(int port, sockaddr_storage* ss) const;

    IpAddr operator^(const IpAddr& o) const;
    IpAddr operator&(const IpAddr& o) const;
    bool operator==(const IpAddr& o) const { return memcmp(bytes, o.bytes, sizeof bytes) == 0; }
    bool operator!=(const IpAddr& o) const { return !(*this == o); }
    bool isZero() const;

    bool isLoopback() const;
    bool isPrivate() const;
    char* tostring(char* buf, size_t size) const;
    char* tostringm(char* buf, size_t size) const;  // netmask as a bit count
    // Resolves a host name or address text; 0, 22 or the insertion result.
    int parse(const char* host, unsigned allowV6, IpArray* all);

    unsigned char bytes[16];  // network order
};

// An address with a second address-sized field.
struct IpAddrX : IpAddr {
    IpAddr second;
};

// An interface address with a second address-sized field and three 8-byte fields.
struct NetIface : IpAddr {
    IpAddr second;
    UInt64 aux[3] = {0, 0, 0};
};

static_assert(sizeof(IpAddr) == 16 && sizeof(IpAddrX) == 32 && sizeof(NetIface) == 56,
              "address records have fixed sizes");

// T is IpAddr or a record that begins with one; lookups use only that IpAddr.
template <class T>
class AddrArray {
public:
    AddrArray() : elems(inlineRoom), n(0), capacity(2) {}
    virtual ~AddrArray() {
        if (elems != inlineRoom) delete[] elems;
    }
    AddrArray(const AddrArray&) = delete;
    AddrArray& operator=(const AddrArray&) = delete;

    // The mask that match() applies to element i.
    virtual IpAddr getMask(unsigned i) {
        (void)i;
        return IpAddr();
    }

    unsigned getN() const { return n; }
    unsigned getCapacity() const { return capacity; }
    void clear() { n = 0; }

    T& getElem(unsigned i) {
        ZASSERT_AT(1, i < n, "classes/basic/ipaddr.h", 264);
        return elems[i];
    }
    T& operator[](unsigned i) { return getElem(i); }

    int find(const IpAddr& a) const {
        for (unsigned i = 0; i < n; i++)
            if (static_cast<const IpAddr&>(elems[i]) == a) return int(i);
        return -1;
    }

    int addElem(const T* e) {
        if (!e) return 22;  // EINVAL
        if (find(*e) >= 0) return 0;
        if (n == capacity) {
            T* grown = new T[capacity + 16];
            for (unsigned i = 0; i < n; i++) grown[i] = elems[i];
            memset(static_cast<void*>(grown + capacity), 0, 16 * sizeof(T));
            if (elems != inlineRoom) delete[] elems;
            elems = grown;
            capacity += 16;
        }
        elems[n++] = *e;
        return 0;
    }

    int removeip(const IpAddr& a) {
        int at = find(a);
        if (at < 0) return 2;  // ENOENT
        for (unsigned i = unsigned(at); i + 1 < n; i++) elems[i] = elems[i + 1];
        n--;
        return 0;
    }

    // First element, skipping loopback ones, whose address equals a under its mask.
    int match(const IpAddr& a) {
        for (unsigned i = 0; i < n; i++) {
            const IpAddr& e = elems[i];
            if (e.isLoopback()) continue;
            if (((e ^ a) & getMask(i)).isZero()) return int(i);
        }
        return -1;
    }

private:
    T* elems;
    unsigned n;
    unsigned capacity;
    T inlineRoom[2];
};

// A view of a caller's address list: kind 1 holds 32-bit IPv4 values in
// network order, kind 2 holds IpAddr values.
class CommArray {
public:
    CommArray(int kind, int nAddrs, const void* addrs) : kind(kind), nAddrs(nAddrs), addrs(addrs) {}
    IpAddr getIpAddr(int ndx) const;

    int kind;
    int nAddrs;
    const void* addrs;
};
