// ctest-label: rt.ip
// IpAddr classification, texts, socket addresses and numeric resolution;
// AddrArray growth, de-duplication, removal and matching; CommArray.
// Only numeric addresses and localhost are resolved: no name server is needed.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/un.h>

#include <string>
#include <vector>

#include "classes/basic/ipaddr.h"

namespace {

// A numeric address text, link-local ones included (parse would refuse those).
IpAddr addr(const char* text) {
    // Zeroing the whole storage first leaves the port, the flow information and the scope id at
    // zero, whichever family is filled in below.
    sockaddr_storage ss;
    memset(&ss, 0, sizeof ss);
    sockaddr_in* in = reinterpret_cast<sockaddr_in*>(&ss);
    sockaddr_in6* in6 = reinterpret_cast<sockaddr_in6*>(&ss);
    if (inet_pton(AF_INET, text, &in->sin_addr) == 1) {
        in->sin_family = AF_INET;
    } else {
        // EXPECT, not ASSERT: the fatal form needs a function that returns void, and this one
        // returns an address. A mistyped text is therefore reported with its content and the test
        // goes on.
        EXPECT_EQ(inet_pton(AF_INET6, text, &in6->sin6_addr), 1) << text;
        in6->sin6_family = AF_INET6;
    }
    // The family field decides which of the two layouts the constructor reads, so it has to be set
    // before this call.
    return IpAddr(*reinterpret_cast<const sockaddr*>(&ss));
}

// 64 bytes hold the longest IPv6 text (45 characters and the NUL). The returned std::string copies
// the text before the local buffer goes out of scope.
std::string str(const IpAddr& a) {
    char buf[64];
    return a.tostring(buf, sizeof buf);
}

// The same wrapper as str, but for tostringm, which writes a prefix length where the address is a
// contiguous mask.
std::string mask(const IpAddr& a) {
    char buf[64];
    return a.tostringm(buf, sizeof buf);
}

// Restores the assertion switch of class 1 when a test changed it.
struct AssertClass1 {
    // The old value is saved in the initializer list, before the body overwrites the flag. The
    // destructor puts it back at the end of the scope, also when an ASSERT leaves the test early.
    explicit AssertClass1(UInt8 v) : saved(AssertFlagsP[1]) { AssertFlagsP[1] = v; }
    ~AssertClass1() { AssertFlagsP[1] = saved; }
    UInt8 saved;
};

}  // namespace

TEST(IpAddr, Classification) {
    struct Case { const char* text; const char* shown; int family; bool loopback, priv; };
    const Case cases[] = {
        {"10.1.2.3", "10.1.2.3", AF_INET, false, true},
        {"::ffff:10.1.2.3", "10.1.2.3", AF_INET, false, true},  // mapped form is IPv4
        {"::1", "::1", AF_INET6, true, false},
        {"127.0.0.1", "127.0.0.1", AF_INET, true, false},
        {"127.0.0.2", "127.0.0.2", AF_INET, false, false},
        {"::", "::", AF_INET6, false, false},
        {"0.0.0.0", "0.0.0.0", AF_INET, false, false},
        {"9.255.255.255", "9.255.255.255", AF_INET, false, false},
        {"11.0.0.0", "11.0.0.0", AF_INET, false, false},
        {"172.15.255.255", "172.15.255.255", AF_INET, false, false},
        {"172.16.0.0", "172.16.0.0", AF_INET, false, true},
        {"172.31.255.255", "172.31.255.255", AF_INET, false, true},
        {"172.32.0.0", "172.32.0.0", AF_INET, false, false},
        {"192.168.0.1", "192.168.0.1", AF_INET, false, true},
        {"192.169.0.1", "192.169.0.1", AF_INET, false, false},
        {"fe80::1", "fe80::1", AF_INET6, false, false},  // link-local is not private
        {"febf::1", "febf::1", AF_INET6, false, false},
        {"fec0::1", "fec0::1", AF_INET6, false, true},
        {"feff::1", "feff::1", AF_INET6, false, true},
        {"2001:db8::1", "2001:db8::1", AF_INET6, false, false},
        // The IPv4 ranges do not apply to the same bytes in IPv6 form.
        {"::a01:203", "::10.1.2.3", AF_INET6, false, false},
    };
    for (const Case& c : cases) {
        IpAddr a = addr(c.text);
        EXPECT_EQ(str(a), c.shown) << c.text;
        EXPECT_EQ(a.getFamily(), c.family) << c.text;
        // 16 and 28 are the sizes of sockaddr_in and sockaddr_in6, so the length follows the
        // family that getFamily reports.
        EXPECT_EQ(a.getSocklen(), c.family == AF_INET ? 16 : 28) << c.text;
        EXPECT_EQ(a.isLoopback(), c.loopback) << c.text;
        EXPECT_EQ(a.isPrivate(), c.priv) << c.text;
    }
}

// A default-constructed IpAddr stands for "no address". Its sixteen 0xFF bytes lack the mapped
// IPv4 prefix, which is why it counts as AF_INET6 with the longer socket length.
TEST(IpAddr, NoAddressIsAllOnes) {
    IpAddr none;
    for (unsigned char b : none.bytes) EXPECT_EQ(b, 0xFF);
    EXPECT_EQ(str(none), "<none>");
    EXPECT_EQ(none.getFamily(), AF_INET6);
    EXPECT_EQ(none.getSocklen(), 28);
    // The IPv4 word of all ones turns into the "no address" value and not into 255.255.255.255.
    EXPECT_TRUE(IpAddr::ipfromint(0xFFFFFFFFu) == none);
    // ipfromint takes the word in network byte order, hence htonl. The words 0 and 0xFFFFFFFF read
    // the same in both orders and need no conversion.
    EXPECT_EQ(str(IpAddr::ipfromint(htonl(0x0A010203))), "10.1.2.3");
    EXPECT_EQ(str(IpAddr::ipfromint(0)), "0.0.0.0");
}

TEST(IpAddr, TextNeedsRoom) {
    IpAddr a = addr("10.1.2.3");
    char buf[16];
    // The filler makes it visible whether a call wrote to the buffer at all.
    memset(buf, 'x', sizeof buf);
    EXPECT_STREQ(a.tostring(buf, 8), "");  // 8 characters and the NUL do not fit in 8
    EXPECT_STREQ(a.tostring(buf, 9), "10.1.2.3");
    EXPECT_STREQ(IpAddr().tostring(buf, 6), "");
    EXPECT_STREQ(IpAddr().tostring(buf, 7), "<none>");
    // The previous call left '<' in the first byte, so the filler is put back before the zero-size
    // call is checked.
    buf[0] = 'x';
    a.tostring(buf, 0);
    EXPECT_EQ(buf[0], 'x');  // a zero-size buffer is left alone
}

TEST(IpAddr, NetmaskTexts) {
    struct Case { const char* mask; const char* text; };
    const Case cases[] = {
        {"255.255.255.0", "24"},
        {"255.255.255.255", "32"},
        {"0.0.0.0", "0"},
        {"255.255.254.0", "23"},
        {"255.128.0.0", "9"},
        {"255.0.255.0", "255.0.255.0"},    // not contiguous
        {"255.255.255.1", "255.255.255.1"},  // ones after a zero bit
        {"255.255.0.128", "255.255.0.128"},
        {"ffff:ffff:ffff:ffff::", "64"},
        {"ffff:fe00::", "23"},
        {"::", "0"},
        {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "128"},
        {"ffff::1", "ffff::1"},
    };
    for (const Case& c : cases) EXPECT_EQ(mask(addr(c.mask)), c.text) << c.mask;
}

TEST(IpAddr, FromAndToSocketAddresses) {
    struct Case { const char* text; int port; };
    for (const Case& c : {Case{"192.168.7.9", 8080}, Case{"2001:db8::7", 65535}, Case{"::1", 1}}) {
        IpAddr a = addr(c.text);
        sockaddr_storage ss;
        // A non-zero filler, so that bytes toSockaddr fails to clear show up in the checks below.
        memset(&ss, 0xEE, sizeof ss);
        // The return value is the caller's own storage, which lets the call be used directly as an
        // argument.
        EXPECT_EQ(a.toSockaddr(c.port, &ss), &ss);
        const unsigned char* raw = reinterpret_cast<const unsigned char*>(&ss);
        if (a.getFamily() == AF_INET) {
            const sockaddr_in* in = reinterpret_cast<const sockaddr_in*>(&ss);
            EXPECT_EQ(in->sin_family, AF_INET) << c.text;
            EXPECT_EQ(ntohs(in->sin_port), c.port) << c.text;
            // An IPv4 address sits in the last four of the sixteen bytes, at offsets 12 to 15; the
            // bytes before them hold the mapped prefix.
            EXPECT_EQ(memcmp(&in->sin_addr, a.bytes + 12, 4), 0) << c.text;
        } else {
            const sockaddr_in6* in6 = reinterpret_cast<const sockaddr_in6*>(&ss);
            EXPECT_EQ(in6->sin6_family, AF_INET6) << c.text;
            EXPECT_EQ(ntohs(in6->sin6_port), c.port) << c.text;
            EXPECT_EQ(memcmp(&in6->sin6_addr, a.bytes, 16), 0) << c.text;
            // An IpAddr has no flow label or scope, so both fields have to come out as zero and
            // not as leftovers of the filler.
            EXPECT_EQ(in6->sin6_flowinfo, 0u) << c.text;
            EXPECT_EQ(in6->sin6_scope_id, 0u) << c.text;
        }
        // The whole storage was cleared first.
        for (size_t i = size_t(a.getSocklen()); i < sizeof ss; i++) ASSERT_EQ(raw[i], 0) << c.text;
        // Reading the socket address back gives an equal IpAddr although a port was stored: the
        // port takes no part in the comparison.
        EXPECT_TRUE(IpAddr(*reinterpret_cast<const sockaddr*>(&ss)) == a) << c.text;
    }
}

TEST(IpAddrDeathTest, InvalidSocketFamilyAlwaysAsserts) {
    AssertClass1 off(0);  // not gated by any class
    // A Unix-domain address is a valid sockaddr of a family that IpAddr cannot represent.
    sockaddr_un un;
    memset(&un, 0, sizeof un);
    un.sun_family = AF_UNIX;
    // The statement runs in a child process, so the abort ends that child and the parent matches
    // its message on stderr.
    EXPECT_DEATH(IpAddr(*reinterpret_cast<const sockaddr*>(&un)), "Invalid sa_family");
}

TEST(IpAddr, LoopbackAnyAndBitOperations) {
    IpAddr a;
    // The argument picks the form: true for IPv6, false for IPv4. Each call replaces the whole
    // value, so nothing of the address set before shows through.
    a.setLoopback(true);
    EXPECT_EQ(str(a), "::1");
    a.setLoopback(false);
    EXPECT_EQ(str(a), "127.0.0.1");
    a.setAny(true);
    EXPECT_EQ(str(a), "::");
    a.setAny(false);
    EXPECT_EQ(str(a), "0.0.0.0");
    EXPECT_EQ(a.getFamily(), AF_INET);

    // AND works on all sixteen bytes. Both operands carry the mapped prefix, so it survives and
    // the result is still an IPv4 address.
    EXPECT_EQ(str(addr("10.1.2.3") & addr("255.255.0.0")), "10.1.0.0");
    // XOR of two IPv4 addresses also clears the mapped prefix: an IPv6 text.
    EXPECT_EQ(str(addr("10.1.2.3") ^ addr("10.1.2.1")), "::2");
    // Equal operands cancel in every byte, prefix included, so isZero on an XOR tells whether two
    // addresses are the same.
    EXPECT_TRUE((addr("fe80::1") ^ addr("fe80::1")).isZero());
}

TEST(IpAddr, ParseNumericTextsAndLocalhost) {
    struct Case { const char* host; unsigned allowV6; int rc; const char* shown; };
    // The result 22 is EINVAL. A null in the last column means that the address left behind is not
    // checked for that row.
    const Case cases[] = {
        {"10.1.2.3", 1, 0, "10.1.2.3"},
        {"::ffff:10.1.2.3", 1, 0, "10.1.2.3"},
        {"  \t10.1.2.3", 1, 0, "10.1.2.3"},  // leading blanks skipped
        {"10.1.2.3", 0, 0, "10.1.2.3"},
        {"2001:db8::1", 1, 0, "2001:db8::1"},
        {"2001:db8::1", 0, 22, nullptr},  // IPv6 not allowed
        {"fe80::1", 1, 22, "fe80::1"},    // only link-local: holds the last one visited
        {"FE80::1", 1, 22, "fe80::1"},
    };
    for (const Case& c : cases) {
        // A new object for each row, so that an address left by the row before cannot make this
        // one pass.
        IpAddr a;
        EXPECT_EQ(a.parse(c.host, c.allowV6, nullptr), c.rc) << c.host;
        if (c.shown) {
            EXPECT_EQ(str(a), c.shown) << c.host;
        }
    }
    IpAddr lo;
    ASSERT_EQ(lo.parse("localhost", 1, nullptr), 0);
    EXPECT_TRUE(lo.isLoopback());
    ASSERT_EQ(lo.parse("localhost", 0, nullptr), 0);
    EXPECT_EQ(str(lo), "127.0.0.1");

    // A null and an empty host both end in 22 and leave the object as it was. That differs from
    // the link-local rows above, where parse also returns 22 but has already stored the address.
    IpAddr untouched = addr("10.0.0.1");
    EXPECT_EQ(untouched.parse(nullptr, 1, nullptr), 22);
    EXPECT_EQ(untouched.parse("", 1, nullptr), 22);
    EXPECT_EQ(str(untouched), "10.0.0.1");  // a resolver failure writes nothing
}

TEST(IpAddr, ParseCollectsEveryResultWhenAsked) {
    // parse adds to this array and does not clear it, so results pile up over the three calls.
    IpArray all;
    IpAddr a;
    // The return code and the collected list are independent: 22 says that no usable address was
    // found, yet the link-local one is in the list.
    EXPECT_EQ(a.parse("fe80::9", 1, &all), 22);
    ASSERT_EQ(all.getN(), 1u);  // link-local results are collected too
    EXPECT_EQ(str(all[0]), "fe80::9");
    EXPECT_EQ(a.parse("10.4.4.4", 1, &all), 0);
    EXPECT_EQ(a.parse("10.4.4.4", 1, &all), 0);  // de-duplicated
    ASSERT_EQ(all.getN(), 2u);
    EXPECT_EQ(str(all[1]), "10.4.4.4");
}

// ---------------------------------------------------------------- AddrArray

TEST(AddrArray, GrowthDeduplicationAndRemoval) {
    // An empty array already has room for two elements before it has to grow.
    IpArray arr;
    EXPECT_EQ(arr.getN(), 0u);
    EXPECT_EQ(arr.getCapacity(), 2u);
    IpAddr a = addr("10.0.0.1"), b = addr("10.0.0.2"), c = addr("::5");
    EXPECT_EQ(arr.addElem(&a), 0);
    // Adding an address that is already there returns 0 as well, so the code does not tell a
    // caller whether the array grew; getN does.
    EXPECT_EQ(arr.addElem(&a), 0);
    EXPECT_EQ(arr.getN(), 1u);
    EXPECT_EQ(arr.addElem(&b), 0);
    EXPECT_EQ(arr.getCapacity(), 2u);
    // The third distinct address no longer fits in the first two slots. Room is added in steps of
    // 16, so the capacity becomes 2 + 16 = 18.
    EXPECT_EQ(arr.addElem(&c), 0);
    EXPECT_EQ(arr.getN(), 3u);
    EXPECT_EQ(arr.getCapacity(), 18u);
    EXPECT_EQ(arr.find(a), 0);
    EXPECT_EQ(arr.find(b), 1);
    EXPECT_EQ(arr.find(c), 2);
    EXPECT_EQ(arr.find(addr("10.0.0.3")), -1);

    // Grow past the first 16 extra slots as well; order and contents survive.
    for (unsigned i = 0; i < 30; i++) {
        IpAddr e = IpAddr::ipfromint(htonl(0x0B000000u + i));
        arr.addElem(&e);
    }
    EXPECT_EQ(arr.getN(), 33u);
    EXPECT_EQ(arr.getCapacity(), 34u);
    EXPECT_EQ(str(arr[32]), "11.0.0.29");
    EXPECT_EQ(str(arr[2]), "::5");

    // Removal closes the gap and keeps the order: ::5 moves from index 2 to 1 and the last element
    // from 32 to 31. Indexes obtained earlier from find are stale after this.
    EXPECT_EQ(arr.removeip(b), 0);
    EXPECT_EQ(arr.getN(), 32u);
    EXPECT_EQ(str(arr[1]), "::5");
    EXPECT_EQ(str(arr[31]), "11.0.0.29");
    // Removing an address that is absent returns 2 and changes nothing.
    EXPECT_EQ(arr.removeip(b), 2);
    EXPECT_EQ(arr.getN(), 32u);

    // clear drops the elements but keeps the room, and find must no longer see what was stored
    // there.
    arr.clear();
    EXPECT_EQ(arr.getN(), 0u);
    EXPECT_EQ(arr.getCapacity(), 34u);
    EXPECT_EQ(arr.find(a), -1);
    EXPECT_EQ(arr.addElem(&a), 0);
    EXPECT_EQ(arr.find(a), 0);
}

TEST(AddrArray, MatchSkipsLoopbackElements) {
    struct Case { const char* name; std::vector<const char*> elems; const char* probe; int want; };
    const Case cases[] = {
        {"empty", {}, "10.0.0.1", -1},
        {"loopback then the address", {"127.0.0.1", "10.0.0.1"}, "10.0.0.1", 1},
        {"only loopback, even for itself", {"127.0.0.1"}, "127.0.0.1", -1},
        {"IPv6 loopback too", {"::1"}, "::1", -1},
        {"other loopback-range addresses count", {"127.0.0.2"}, "127.0.0.2", 0},
        {"first match wins", {"10.0.0.1", "10.0.0.2", "10.0.0.1"}, "10.0.0.1", 0},
        {"all-ones mask needs every byte", {"10.0.0.1"}, "10.0.0.2", -1},
    };
    for (const Case& c : cases) {
        IpArray arr;
        for (const char* e : c.elems) {
            IpAddr a = addr(e);
            arr.addElem(&a);
        }
        // A plain IpArray compares under an all-ones mask, so each of the sixteen bytes has to
        // agree.
        EXPECT_EQ(arr.match(addr(c.probe)), c.want) << c.name;
    }
}

TEST(AddrArray, MatchAppliesTheElementMask) {
    // A subnet list: every element matches its /24.
    struct Subnets : IpArray {
        IpAddr getMask(unsigned) override {
            // A default IpAddr is all ones. Clearing byte 15, the last byte of an IPv4 address,
            // turns it into a /24 mask.
            IpAddr m;
            m.bytes[15] = 0;
            return m;
        }
    } arr;
    IpAddr net = addr("10.1.2.0"), other = addr("10.9.9.0");
    arr.addElem(&other);
    arr.addElem(&net);
    EXPECT_EQ(arr.match(addr("10.1.2.77")), 1);
    EXPECT_EQ(arr.match(addr("10.9.9.1")), 0);
    EXPECT_EQ(arr.match(addr("10.1.3.77")), -1);
}

TEST(AddrArray, RecordsKeyOnTheLeadingAddressOnly) {
    AssertClass1 off(0);  // the unused slots are looked at directly
    AddrArray<IpAddrX> xs;
    // New elements start with both address fields all ones.
    EXPECT_TRUE(xs.getElem(0) == IpAddr());
    EXPECT_TRUE(xs.getElem(0).second == IpAddr());
    IpAddrX e;
    // The cast assigns the leading address alone and leaves the second field as it was.
    static_cast<IpAddr&>(e) = addr("10.0.0.1");
    e.second = addr("10.0.0.99");
    xs.addElem(&e);
    // Just the second field changes, so a comparison over the whole record would take this for a
    // new element.
    e.second = addr("10.0.0.98");
    xs.addElem(&e);  // same leading address: not added
    EXPECT_EQ(xs.getN(), 1u);
    EXPECT_EQ(str(xs[0].second), "10.0.0.99");
    // An address held in a second field cannot be found; the key is the leading address.
    EXPECT_EQ(xs.find(addr("10.0.0.99")), -1);

    AddrArray<NetIface> ifs;
    EXPECT_TRUE(ifs.getElem(1) == IpAddr());
    // OR-ing the three words checks in one step that each of them is zero.
    EXPECT_EQ(ifs.getElem(1).aux[0] | ifs.getElem(1).aux[1] | ifs.getElem(1).aux[2], 0u);
    for (unsigned i = 0; i < 5; i++) {
        NetIface n;
        static_cast<IpAddr&>(n) = IpAddr::ipfromint(htonl(0x0A000000u + i));
        n.aux[2] = 100 + i;
        ifs.addElem(&n);
    }
    ASSERT_EQ(ifs.getN(), 5u);
    // Five elements exceed the first two slots, so one step of 16 was added: 2 + 16 = 18. The
    // records stored before it must arrive with their aux words intact.
    EXPECT_EQ(ifs.getCapacity(), 18u);
    for (unsigned i = 0; i < 5; i++) EXPECT_EQ(ifs[i].aux[2], 100u + i);
    // The slots added by growth are zero-filled.
    EXPECT_TRUE(ifs.getElem(5).isZero());
    // Index 17 is the last slot of the grown room. Slots from growth are zeros, unlike the first
    // two, whose addresses start as all ones.
    EXPECT_EQ(ifs.getElem(17).aux[0], 0u);
}

TEST(AddrArrayDeathTest, IndexCheckedUnderAssertionClassOne) {
    IpArray arr;
    IpAddr a = addr("10.0.0.1");
    arr.addElem(&a);
    {
        // The inner scope ends before the switch is set to 0 below, so the two guards restore
        // their values in the right order.
        AssertClass1 on(1);
        // Index 1 equals the element count, the first index that is out of range.
        EXPECT_DEATH(arr.getElem(1), "i < n");
        EXPECT_DEATH(arr[5], "i < n");
    }
    AssertClass1 off(0);
    EXPECT_TRUE(arr.getElem(1) == IpAddr());  // inside the inline room: no check
}

// ---------------------------------------------------------------- CommArray

TEST(CommArray, BothKinds) {
    // Kind 1 holds IPv4 words in network byte order, kind 2 whole IpAddr values. The all-ones word
    // comes back as "no address", as with ipfromint.
    const UInt32 words[2] = {htonl(0x0A000001), 0xFFFFFFFFu};
    CommArray v4(1, 2, words);
    EXPECT_EQ(str(v4.getIpAddr(0)), "10.0.0.1");
    EXPECT_EQ(str(v4.getIpAddr(1)), "<none>");
    const IpAddr full[1] = {addr("2001:db8::3")};
    CommArray v6(2, 1, full);
    EXPECT_EQ(str(v6.getIpAddr(0)), "2001:db8::3");
}

TEST(CommArrayDeathTest, BadKindAndIndex) {
    const UInt32 words[1] = {0};
    // The constructor accepts an unknown kind; it is noticed when an address is asked for.
    CommArray bad(3, 1, words);
    {
        AssertClass1 off(0);
        // The check on the kind fires with class 1 switched off, while the index check below is
        // tested with the class switched on.
        EXPECT_DEATH(bad.getIpAddr(0), "Invalid CAtype");
    }
    CommArray v4(1, 1, words);
    AssertClass1 on(1);
    EXPECT_DEATH(v4.getIpAddr(1), "ndx < nAddrs");
    // A negative index is stopped by the same assertion as one that is too large.
    EXPECT_DEATH(v4.getIpAddr(-1), "ndx < nAddrs");
}
