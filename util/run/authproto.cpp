// The challenge-and-proof exchange of the work service and its text helpers.
// Reads are bounded by a receive time-out set on the socket for the
// exchange only; the previous time-out is put back afterwards.
#include "util/run/authproto.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "classes/basic/catmsg.h"
#include "classes/basic/hashing.h"
#include "classes/basic/runcodes.h"
#include "classes/basic/runctx.h"
#include "util/run/mtconx.h"
#include "util/run/runrandom.h"
#include "util/workfile.h"

namespace {

// Bounds what one read of the peer's text can bring in. readLine's buffer has one byte more, for
// the terminating NUL. A proof line is 65 characters, so it fits easily.
constexpr int kLineMax = 255;

CodePlace& authPlace() {
    static CodePlace cp("authproto");
    return cp;
}

// Own or peer address text of the socket; false when the call fails.
bool addressText(int fd, bool peer, fcString& out) {
    // sockaddr_storage is large enough for an IPv4 or an IPv6 address, so one buffer serves both
    // families.
    sockaddr_storage ss;
    memset(&ss, 0, sizeof ss);
    socklen_t len = sizeof ss;
    int rc = peer ? getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len)
                  : getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
    // The errno of the failed call is left as it is; authproto passes it on to fail.
    if (rc < 0) return false;
    Mtconx::ntop(ss, out);
    return true;
}

// One line of at most kLineMax bytes; 0, errno, or 42 at the end of input.
int readLine(WorkFile& in, fcString& line) {
    char buf[kLineMax + 1];
    // Cleared first, so that an error left by some earlier call is not reported as this read's.
    // When the read fails with errno still 0 and not at the end, EIO is returned, so a failure
    // never looks like success.
    errno = 0;
    if (!in.fgets(buf, sizeof buf)) {
        if (in.feof()) return 42;
        return errno ? errno : EIO;
    }
    // The newline stays in the line. The proofs are computed over the challenge with its newline,
    // and the proof comparison counts it too.
    line = buf;
    return 0;
}

int writeLine(WorkFile& out, const fcString& line) {
    if (int e = out.fputs(line.c_str(), true)) return e;
    // The peer waits for this line before it sends its next one. Left in the buffer, the line
    // would keep both ends waiting until the read time-out.
    return out.flush();
}

void debugLine(const char* what, const fcString& text) {
    if (debugg) fprintf(sidbug, "~ authproto: %s%s", what, text.c_str());
}

}  // namespace

void authHexify_append(const char* data, int len, fcString& s) { s.hexify_append(data, len); }

// Each length stands before its text, so a reader can cut the text out without searching for its
// end. An address of 9 characters, counter 3 and a nonce of 32 characters give "9!", the address,
// ":3:32!", the nonce and the newline.
void authMakeChallenge(const fcString& nonce, int counter, const fcString& ownAddress, fcString& out) {
    out = "";
    out.appendf("%d!", ownAddress.length());
    out += ownAddress;
    out.appendf(":%d:%d!", counter, nonce.length());
    out += nonce;
    out += "\n";
}

// Takes the length before the first "!" and cuts that many characters after it. "5!abcde:1:2!xy"
// with its newline has 15 characters, 13 of them after the "!", so 5 fits and the identity is
// "abcde"; a length of 20 would give -3.
int authExtractIdentity(const fcString& challenge, fcString& identity) {
    const char* text = challenge.c_str();
    int total = challenge.length();
    const char* bang = static_cast<const char*>(memchr(text, '!', size_t(total)));
    if (!bang) return -1;
    long value = 0;
    int used = scan_bounded_int(text, bang, 0x7fffffffL, value);
    // The number must reach right up to the "!", so "5x!" is refused. Signs are tested separately,
    // because "+5" or "-0" could otherwise pass as a number.
    if (used == 0 || text + used != bang || value < 0 || text[0] == '-' || text[0] == '+') return -2;
    long rest = total - (bang + 1 - text);
    if (value > rest) return -3;  // never read past the line
    identity.set(bang + 1, int(value));
    return 0;
}

// The order of first and second matters: each end puts the challenge it received first and its own
// second. The two proofs therefore differ when the challenges do, and a proof sent straight back
// does not match.
void authMakeProof(const fcString& secret, const fcString& first, const fcString& second, fcString& out) {
    fcString data;
    data.append(first.c_str(), first.length());
    data.append(second.c_str(), second.length());
    char mac[32];
    MD_SHA256 md;
    md.hmac(secret.c_str(), secret.length(), data.c_str(), data.length(), mac);
    out = "";
    // 32 bytes become 64 hexadecimal characters; with the newline the line has 65.
    authHexify_append(mac, int(sizeof mac), out);
    out += "\n";
}

// A null secret becomes an empty one, which authproto refuses before any traffic. ownLock is
// declared before guard, so it exists when its address is taken.
AuthState::AuthState(const char* secret, MutexThing* guard)
    : secret(secret ? secret : ""), ownLock("auth"), guard(guard ? guard : &ownLock) {}

// Returns false on both paths, so authproto can return its result directly. Either address may
// still be empty when the failure comes before it was read.
bool AuthState::fail(WorkFile& in, const fcString& own, const fcString& peer, int stage, int rc) {
    if (peerFailureNoted) {
        fprintf(siderr, "[W] Authentication failed: %s with %s (code=%d rc=%d); the connection was closed.\n",
                own.c_str(), peer.c_str(), stage, rc);
        if (debugg) fprintf(sidbug, "~ authproto: failed at stage %d. %s\n", stage, rc ? strerror(rc) : "");
        return false;
    }
    // An rc of 0 means the peer's text was wrong, not that a call failed, so there is no code to
    // record on the stream.
    if (rc != 0) in.set_warnC(rc);
    fprintf(siderr, CATMSG(27, 334), own.c_str(), peer.c_str(), stage, rc);
    if (debugg) fprintf(sidbug, "~ authproto: failed at stage %d. %s\n", stage, rc ? strerror(rc) : "");
    impact(IMPACT_SERIOUS, 1);
    return false;
}

bool AuthState::authproto(int fd, WorkFile& in, WorkFile& out, ThreadThing* tt) {
    fcString own, peer;
    if (secret.isEmpty()) return fail(in, own, peer, AUTH_NO_SECRET, EACCES);
    if (!addressText(fd, false, own)) return fail(in, own, peer, AUTH_OWN_ADDRESS, errno);
    if (!addressText(fd, true, peer)) return fail(in, own, peer, AUTH_PEER_ADDRESS, errno);

    // The lock covers only making the nonce, counting and copying. Each exchange gets its own
    // counter value, and the network traffic runs on the copies, so a slow peer does not hold up
    // other threads' authentications.
    guard->lock(authPlace(), tt);
    if (nonce.isEmpty()) authMakeRandomSecret(nonce);
    int counter = ++challengeCounter;
    fcString nonceNow = nonce;
    guard->unlock(authPlace(), tt);

    // A scoped object: the time-out is put back on every return below, failures included.
    SocketReadLimit limit(fd, readTimeoutSecs);
    fcString ownChallenge, peerChallenge;
    authMakeChallenge(nonceNow, counter, own, ownChallenge);
    if (int e = writeLine(out, ownChallenge)) return fail(in, own, peer, AUTH_WRITE_CHALLENGE, e);

    if (int e = readLine(in, peerChallenge)) return fail(in, own, peer, AUTH_READ_CHALLENGE, e);
    debugLine("got:", peerChallenge);
    fcString identity;
    // The claimed address must equal the one getpeername gave for this socket. This comes before
    // the proof is written, so a peer with the wrong identity gets none.
    if (authExtractIdentity(peerChallenge, identity) != 0 || identity != peer)
        return fail(in, own, peer, AUTH_IDENTITY, 0);

    fcString proof;
    authMakeProof(secret, peerChallenge, ownChallenge, proof);
    if (int e = writeLine(out, proof)) return fail(in, own, peer, AUTH_WRITE_PROOF, e);

    fcString peerProof, expected;
    if (int e = readLine(in, peerProof)) return fail(in, own, peer, AUTH_READ_PROOF, e);
    debugLine("got:", peerProof);
    // The peer received our challenge and sent its own, so the order is the reverse of that in our
    // proof above.
    authMakeProof(secret, ownChallenge, peerChallenge, expected);
    // The lengths are compared first, so memcmp stays inside both texts when the peer's line is
    // shorter.
    bool same = peerProof.length() == expected.length() &&
                memcmp(peerProof.c_str(), expected.c_str(), size_t(expected.length())) == 0;
    debugLine(same ? "===:" : "!=:", peerProof);
    if (!same) return fail(in, own, peer, AUTH_WRONG_PROOF, 0);
    return true;
}
