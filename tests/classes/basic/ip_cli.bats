#!/usr/bin/env bats
# ctest-label: rt.cli rt.ip
# Address texts, netmasks, classification and address arrays through the
# probe. Name resolution uses numeric texts, localhost, or a private hosts
# file bind-mounted in a mount namespace of its own (the machine's files are
# never touched, and no name server is asked).

rtprobe() { "$ZELT_BIN_DIR/rtprobe" "$@"; }

setup() { TMP="$(mktemp -d)"; }
teardown() { rm -rf "$TMP"; }

# Runs the probe with a hosts file of our own and "hosts: files" only.
with_hosts() {
    printf 'hosts: files\n' > "$TMP/nsswitch.conf"
    cat > "$TMP/hosts"
    unshare -m sh -c 'mount --bind "$1/nsswitch.conf" /etc/nsswitch.conf &&
                      mount --bind "$1/hosts" /etc/hosts && shift && exec "$@"' \
        sh "$TMP" "$ZELT_BIN_DIR/rtprobe" "$@"
}

need_namespaces() {
    unshare -m true 2>/dev/null || skip "no mount namespaces here"
}

@test "address texts, families and socket lengths" {
    run rtprobe ip str 10.1.2.3
    [ "$status" -eq 0 ]
    [ "$output" = "$(printf '10.1.2.3\nfamily=inet\nsocklen=16')" ]
    run rtprobe ip str ::1
    [ "$output" = "$(printf '::1\nfamily=inet6\nsocklen=28')" ]
    run rtprobe ip str ::ffff:192.168.1.1
    [ "$output" = "$(printf '192.168.1.1\nfamily=inet\nsocklen=16')" ]
    # The all-ones address means none, and counts as IPv6.
    run rtprobe ip str 0xFFFFFFFF
    [ "$output" = "$(printf '<none>\nfamily=inet6\nsocklen=28')" ]
    run rtprobe ip str 0x0A000001
    [ "${lines[0]}" = "10.0.0.1" ]
}

@test "netmasks print as bit counts unless they are not contiguous" {
    while read -r m want; do
        run rtprobe ip mask "$m"
        [ "$status" -eq 0 ] && [ "$output" = "$want" ] || { echo "$m: $output"; return 1; }
    done <<'CASES'
255.255.255.0 24
255.255.255.255 32
0.0.0.0 0
255.255.240.0 20
255.0.255.0 255.0.255.0
255.255.255.254 31
255.255.255.253 255.255.255.253
ffff:ffff:ffff:ffff:: 64
ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff 128
ffff:0:ffff:: ffff:0:ffff::
CASES
}

@test "private and loopback classification" {
    while read -r a priv loop; do
        [ "$(rtprobe ip private "$a")" = "$priv" ] || { echo "private $a"; return 1; }
        [ "$(rtprobe ip loopback "$a")" = "$loop" ] || { echo "loopback $a"; return 1; }
    done <<'CASES'
10.0.0.1 1 0
172.31.255.255 1 0
172.32.0.0 0 0
192.168.255.1 1 0
fec0::1 1 0
fe80::1 0 0
127.0.0.1 0 1
127.0.0.2 0 0
::1 0 1
8.8.8.8 0 0
CASES
}

@test "array: duplicates are dropped, the third address moves to a storage of 18" {
    run rtprobe ip array add 10.0.0.1 add 10.0.0.1 add 10.0.0.2 add ::3 find ::3 remove 10.0.0.1 find ::3 remove 10.0.0.1
    [ "$status" -eq 0 ]
    [ "${lines[0]}" = "add=0 n=1 capacity=2" ]
    [ "${lines[1]}" = "add=0 n=1 capacity=2" ]
    [ "${lines[2]}" = "add=0 n=2 capacity=2" ]
    [ "${lines[3]}" = "add=0 n=3 capacity=18" ]
    [ "${lines[4]}" = "find=2 n=3 capacity=18" ]
    [ "${lines[5]}" = "remove=0 n=2 capacity=18" ]
    [ "${lines[6]}" = "find=1 n=2 capacity=18" ]
    [ "${lines[7]}" = "remove=2 n=2 capacity=18" ]
}

@test "array: match skips loopback elements" {
    run rtprobe ip array add 127.0.0.1 add 10.0.0.1 match 10.0.0.1
    [ "${lines[2]}" = "match=1 n=2 capacity=2" ]
    run rtprobe ip array add 127.0.0.1 match 127.0.0.1
    [ "${lines[1]}" = "match=-1 n=1 capacity=2" ]
    run rtprobe ip array add ::1 add 10.0.0.1 match 10.0.0.2
    [ "${lines[2]}" = "match=-1 n=2 capacity=2" ]
}

@test "parse: numeric texts and localhost" {
    run rtprobe ip parse "  10.1.2.3"
    [ "$output" = "$(printf 'rc=0\naddr=10.1.2.3')" ]
    run rtprobe ip parse 2001:db8::1 --v4
    [ "${lines[0]}" = "rc=22" ]
    run rtprobe ip parse fe80::1 --all
    [ "$output" = "$(printf 'rc=22\naddr=fe80::1\nall=fe80::1')" ]
    run rtprobe ip parse localhost --v4
    [ "$output" = "$(printf 'rc=0\naddr=127.0.0.1')" ]
}

@test "parse: a name with only link-local addresses gives 22 and prints nothing else" {
    need_namespaces
    run with_hosts ip parse onlylink --all <<'HOSTS'
127.0.0.1 localhost
fe80::5 onlylink
fe80::6 onlylink
HOSTS
    [ "$status" -eq 0 ]
    [ "${lines[0]}" = "rc=22" ]
    [ "${lines[2]}" = "all=fe80::5,fe80::6" ]
    [ "${#lines[@]}" -eq 3 ]
    run with_hosts ip parse unknownname <<'HOSTS'
127.0.0.1 localhost
HOSTS
    [ "$output" = "$(printf 'rc=22\naddr=<none>')" ]
}

@test "parse: the first address that is not link-local is kept, all collects every one" {
    need_namespaces
    run with_hosts ip parse mixed --all <<'HOSTS'
fe80::6 mixed
10.9.8.7 mixed
fe80::7 mixed
10.9.8.8 mixed
HOSTS
    [ "$status" -eq 0 ]
    [ "${lines[0]}" = "rc=0" ]
    all="${lines[2]#all=}"
    # Every result is there, once; the pick is the first non-link-local one in
    # the resolver's order, which all preserves.
    [ "$(tr ',' '\n' <<<"$all" | sort | tr '\n' ' ')" = "10.9.8.7 10.9.8.8 fe80::6 fe80::7 " ]
    first="$(tr ',' '\n' <<<"$all" | grep -vi '^fe80:' | head -1)"
    [ "${lines[1]}" = "addr=$first" ]
    run with_hosts ip parse mixed --v4 --all <<'HOSTS'
fe80::6 mixed
10.9.8.7 mixed
HOSTS
    [ "$output" = "$(printf 'rc=0\naddr=10.9.8.7\nall=10.9.8.7')" ]
}

@test "ip bad usage exits 2" {
    for args in "" "str" "str not-an-address" "mask 1.2.3" "array add" "array add 1.2.3.4 drop 1.2.3.4" \
                "array add nonsense" "bogus 1.2.3.4" "parse x --bogus" "str 0x100000000"; do
        run rtprobe ip $args
        [ "$status" -eq 2 ] || { echo "ip $args gave $status"; return 1; }
    done
}
