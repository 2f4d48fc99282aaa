// Mutual peer authentication of the work service's connections: each end
// sends a challenge (its own address, a counter and this process's nonce),
// proves the shared secret with an HMAC-SHA256 over both challenges, and
// checks that the peer claims the address it really connects from. Both ends
// run the same exchange, writing first and reading second. The secret is
// never written anywhere; only the proofs derived from it travel.
#pragma once

#include "pc/fc/fcstring.h"
#include "tasking/lockthing.h"

class WorkFile;

// Failure stages of the exchange, as the failure line shows them.
enum AuthStage {
    AUTH_NO_SECRET = 1,      // an empty secret proves nothing: refused
    AUTH_OWN_ADDRESS = 3,    // getsockname
    AUTH_PEER_ADDRESS = 5,   // getpeername
    AUTH_WRITE_CHALLENGE = 11,
    AUTH_READ_CHALLENGE = 20,
    AUTH_IDENTITY = 25,      // claimed address differs, or a malformed challenge
    AUTH_WRITE_PROOF = 51,
    AUTH_READ_PROOF = 60,
    AUTH_WRONG_PROOF = 75,
};

// The authentication state of one work service: the secret, the nonce made
// at its first authentication and kept for its lifetime, and the counter of
// authentications started. Serving threads authenticate concurrently; nonce
// and counter change only under the guard lock.
class AuthState {
public:
    // guard null: the state's own lock; the work service passes its mutex.
    explicit AuthState(const char* secret, MutexThing* guard = nullptr);
    AuthState(const AuthState&) = delete;
    AuthState& operator=(const AuthState&) = delete;

    // Runs the exchange on the connected socket fd, reading from in and
    // writing to out (record streams over fd). True when the peer is proved;
    // otherwise the failure is reported and false returned, and the caller
    // closes the connection. Each of the two reads waits at most
    // readTimeoutSecs (0: no limit), so a silent peer cannot hold a thread.
    bool authproto(int fd, WorkFile& in, WorkFile& out, ThreadThing* tt = nullptr);

    bool hasSecret() const { return !secret.isEmpty(); }
    Int32 counter() const { return challengeCounter; }
    const fcString& nonceText() const { return nonce; }

    int readTimeoutSecs = 60;
    // The serving side: a peer that fails is noted in one warning line and
    // the connection closed; no code is recorded and no impact counted.
    bool peerFailureNoted = false;

private:
    bool fail(WorkFile& in, const fcString& own, const fcString& peer, int stage, int rc);

    fcString secret;
    fcString nonce;
    Int32 challengeCounter = 0;
    MutexThing ownLock;
    MutexThing* guard;
};

// Appends two characters of "0123456789ABCDEF" per byte, high nibble first.
void authHexify_append(const char* data, int len, fcString& s);
// "LEN!ADDRESS:COUNTER:LEN!NONCE\n".
void authMakeChallenge(const fcString& nonce, int counter, const fcString& ownAddress, fcString& out);
// The address a challenge claims: -1 without "!", -2 when the text does not
// begin with a non-negative decimal number, -3 when that length runs past
// the end of the text; 0 with identity set.
int authExtractIdentity(const fcString& challenge, fcString& identity);
// Upper-case hexadecimal HMAC-SHA256 keyed with the secret over first
// followed by second, and a newline.
void authMakeProof(const fcString& secret, const fcString& first, const fcString& second, fcString& out);
