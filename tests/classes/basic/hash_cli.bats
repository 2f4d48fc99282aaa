#!/usr/bin/env bats
# ctest-label: rt.cli rt.hash
# SHA-256 and HMAC-SHA-256 through the probe against openssl, over the padding
# boundaries and keys longer than a block; MUHash against a reference written
# straight from the algorithm.

rtprobe() { "$ZELT_BIN_DIR/rtprobe" "$@"; }

setup() {
    TMP="$(mktemp -d)"
    # 256 bytes in which every byte value occurs, NUL and newline included.
    python3 -c 'import sys; sys.stdout.buffer.write(bytes(((i*7+3)&255) for i in range(256)))' \
        > "$TMP/pattern"
}

teardown() { rm -rf "$TMP"; }

ossl_sha() { openssl dgst -sha256 -r "$@" | cut -d' ' -f1; }

@test "sha256 agrees with openssl for every length from 0 to 200 bytes" {
    for n in $(seq 0 200); do
        head -c "$n" "$TMP/pattern" > "$TMP/in"
        got="$(rtprobe sha256 < "$TMP/in")"
        want="$(ossl_sha < "$TMP/in")"
        [ "$got" = "$want" ] || { echo "length $n: $got != $want"; return 1; }
    done
}

@test "sha256 of a long input" {
    python3 -c 'import sys; sys.stdout.buffer.write(b"\x00\xff" * 70001)' > "$TMP/in"
    [ "$(rtprobe sha256 < "$TMP/in")" = "$(ossl_sha < "$TMP/in")" ]
}

@test "hmac agrees with openssl for data of 0 to 200 bytes under a text key" {
    printf 'Jefe-key' > "$TMP/key"
    for n in $(seq 0 200); do
        head -c "$n" "$TMP/pattern" > "$TMP/in"
        got="$(rtprobe hmac "$TMP/key" "$TMP/in")"
        want="$(ossl_sha -hmac 'Jefe-key' < "$TMP/in")"
        [ "$got" = "$want" ] || { echo "length $n: $got != $want"; return 1; }
    done
}

@test "hmac agrees with openssl for binary keys around and beyond the block size" {
    for k in 0 1 20 55 56 63 64 65 100 131 200 256; do
        head -c "$k" "$TMP/pattern" > "$TMP/key"
        hexkey="$(od -An -v -tx1 "$TMP/key" | tr -d ' \n')"
        for n in 0 1 55 56 63 64 65 127 128 200; do
            tail -c "$n" "$TMP/pattern" > "$TMP/in"
            got="$(rtprobe hmac "$TMP/key" "$TMP/in")"
            if [ "$k" -eq 0 ]; then
                want="$(ossl_sha -hmac '' < "$TMP/in")"
            else
                want="$(ossl_sha -mac HMAC -macopt "hexkey:$hexkey" < "$TMP/in")"
            fi
            [ "$got" = "$want" ] || { echo "key $k, data $n: $got != $want"; return 1; }
        done
    done
}

@test "hmac with an unreadable file fails, with a wrong count it gives the usage" {
    printf 'k' > "$TMP/key"
    run rtprobe hmac "$TMP/key" "$TMP/missing"
    [ "$status" -eq 1 ]
    [[ "$output" == *"cannot read"* ]]
    run rtprobe hmac "$TMP/key"
    [ "$status" -eq 2 ]
    [[ "$output" == *"usage:"* ]]
    run rtprobe sha256 extra
    [ "$status" -eq 2 ]
}

@test "muhash values under the built-in and mixed keys" {
    run rtprobe muhash ""
    [ "$output" = "af48fcc8" ]
    run rtprobe muhash abc
    [ "$output" = "af58369d" ]
    # A one-byte key change XORs all 148 key bytes, so it changes the value.
    run rtprobe muhash abc --remix x
    [ "$status" -eq 0 ]
    [ "$output" != "af58369d" ]
    # One repeated byte reads the same in either byte order.
    [ "$(rtprobe muhash abc --remix x --stored)" = "$output" ]
    [ "$(rtprobe muhash abc --remix xy --stored)" != "$(rtprobe muhash abc --remix xy)" ]
}

@test "muhash agrees with a reference implementation" {
    cat > "$TMP/ref.py" <<'PY'
import struct, subprocess, sys
C = [0x45742a3c, 0x2f30d043, 0x6b955a42, 0x39b2fb71, 0xb0c67456, 0x85f8abfb, 0xdcc3c977,
     0xd1f7da2f, 0x261f0717, 0xaa684520, 0x54ca45f8, 0x1d03a567, 0x7a10af40, 0xe2e2eca6,
     0x2b2676a1, 0xd485ce18, 0xf85a5ba1, 0x1fa4e2fd, 0x663e551a, 0x3b317919, 0xbd081d80,
     0x5bd024a9, 0x3712189e, 0x991254bf, 0x5ff181f8, 0xdaabbcf6, 0x26abcf5e, 0x504929b7,
     0x26376d2c, 0xd880d639, 0xa8d6aa7f, 0x156899f9, 0x7417f8ce, 0x598f11f7, 0x63471e97,
     0x2387d11c, 0xde8d9ca3]
def mix(data, stored):
    fill = (data * (148 // len(data) + 1))[:148]
    order = 'little' if stored else 'big'
    return [C[w] ^ int.from_bytes(fill[4*w:4*w+4], order) for w in range(37)]
def uhash(d, key):
    n = max(2, 2 * ((len(d) + 7) // 8))
    w = struct.unpack('>%dI' % n, d + bytes(4 * n - len(d)))
    h, j, k = 0, 0, 1
    for i in range(0, n, 2):
        p = ((w[i] - key[j]) % 2**32) * ((w[i+1] - key[k]) % 2**32)
        h ^= ((p >> 31) + p) % 2**32
        j, k = j + 2, k + 2
        if j > 36:
            j -= 37
            if j == 0: k += 1
        if k >= 37: k -= 37
    return h
probe = sys.argv[1]
alpha = b'abcdefghijklmnopqrstuvwxyz0123456789-_.'
bad = 0
for n in list(range(0, 70)) + list(range(140, 170)) + list(range(290, 310)) + [600, 1000]:
    text = bytes(alpha[(i * 5 + n) % len(alpha)] for i in range(n))
    for remix in (None, b'k', b'seed1', alpha * 5):
        for stored in (False, True):
            args = [probe, 'muhash', text]
            key = C
            if remix is not None:
                args += ['--remix', remix] + (['--stored'] if stored else [])
                key = mix(remix, stored)
            elif stored:
                continue
            got = subprocess.run(args, capture_output=True).stdout.decode().strip()
            want = '%08x' % uhash(text, key)
            if got != want:
                print('length', n, 'remix', remix, 'stored', stored, got, '!=', want)
                bad += 1
sys.exit(1 if bad else 0)
PY
    run python3 "$TMP/ref.py" "$ZELT_BIN_DIR/rtprobe"
    echo "$output"
    [ "$status" -eq 0 ]
}

@test "muhash bad usage exits 2" {
    for args in "" "a b" "a --remix" "a --remix d --bogus" "a --other d"; do
        run rtprobe muhash $args
        [ "$status" -eq 2 ] || { echo "muhash $args gave $status"; return 1; }
    done
}
