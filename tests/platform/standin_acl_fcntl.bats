#!/usr/bin/env bats
# ctest-label: standin
# vorqprobe acl, fcntl, restripe and rewrap on a stand-in made with vorq-standin: ACL
# buffers and the ENOSPC size, attributes set and removed by request, the pool change
# seen by show and by the next scan, refusals with reason and offset, the probes as the
# configuration says, restripe moves and key rewrap.

load standin_common

setup() {
    standin_begin
    mkdir -p "$D/dir"
    echo data > "$D/f"
    chmod 0640 "$D/f"
    make_fs1
}
teardown() { standin_end; }

# Adds a line to the file system's block (after its mount line).
conf_line() { sed -i "/^  mount /a\\  $1" "$VORQ_STANDIN_DIR/vorq.conf"; }

@test "acl: three entries from the mode, ENOSPC with the needed size, then success" {
    run probe acl "$D/f"
    [ "$status" -eq 0 ]
    [ "${lines[0]}" = "len=48 version=1 type=1 count=3" ]
    [ "${lines[1]}" = "tag=1 perm=6 id=0" ]
    [ "${lines[2]}" = "tag=2 perm=4 id=0" ]
    [ "${lines[3]}" = "tag=3 perm=0 id=0" ]
    run probe acl "$D/f" --size 32
    [ "$status" -eq 1 ]
    [ "$output" = "$(printf 'rc=-1\nerrno=28\nneeded=48')" ]
    run probe acl "$D/f" --size 48
    [ "$status" -eq 0 ]
    [ "${lines[0]}" = "len=48 version=1 type=1 count=3" ]
}

@test "acl: a named user, default ACLs and ENOTDIR" {
    setfacl -m u:1000:r "$D/f"
    run probe acl "$D/f"
    [ "$status" -eq 0 ]
    [ "${lines[0]}" = "len=64 version=1 type=1 count=5" ]
    [ "${lines[2]}" = "tag=5 perm=4 id=1000" ]
    run probe acl "$D/dir" default
    [ "$output" = "len=24 version=1 type=2 count=0" ]
    setfacl -d -m u:1000:rx "$D/dir"
    run probe acl "$D/dir" default
    [ "$status" -eq 0 ]
    [ "$(echo "$output" | grep -c '^tag=5 perm=5 id=1000$')" = 1 ]
    run probe acl "$D/f" default
    [ "$status" -eq 1 ]
    [ "${lines[1]}" = "errno=20" ]
    run probe acl "$T/nope"
    [ "${lines[1]}" = "errno=22" ]
}

@test "fcntl setxattr: the attribute comes back from a scan; removing it twice gives ENODATA" {
    run probe fcntl setxattr "$D/f" vorq.a xy
    [ "$status" -eq 0 ]
    [ "$(getfattr --only-values -n user.vorq.a "$D/f")" = xy ]
    ino="$(stat -c %i "$D/f")"
    run probe xattrs fs1 "$ino" vorq.a
    [ "${lines[1]}" = "name=vorq.a vlen=2 hex=7879" ]
    run probe fcntl setxattr "$D/f" vorq.a --remove
    [ "$status" -eq 0 ]
    run getfattr -n user.vorq.a "$D/f"
    [ "$status" -ne 0 ]
    run probe fcntl setxattr "$D/f" vorq.a --remove
    [ "$status" -eq 1 ]
    [ "$(echo "$output" | sed -n 2p)" = "errno=61" ]
    [ "$(echo "$output" | grep '^part=6002' | field reason)" = 61 ]
    run probe fcntl setxattr "$D/f" vorq.z 00ff00 --hex
    [ "$(getfattr -e hex -n user.vorq.z "$D/f" 2>/dev/null | grep '^user')" = user.vorq.z=0x00ff00 ]
}

@test "fcntl change: pool data in show and in the next scan; refusals name reason and offset" {
    run probe fcntl change "$D/f" --pool data
    [ "$status" -eq 0 ]
    [ "$(tool show "$D/f" | field pool)" = data ]
    ino="$(stat -c %i "$D/f")"
    [ "$(probe iscan fs1 | grep "^ino=$ino " | field pool)" = data ]
    run probe fcntl change "$D/f" --compress --pool nope
    [ "$status" -eq 1 ]
    [ "${lines[1]}" = "errno=22" ]
    [ "$(echo "$output" | field offset)" = 40 ]
    [ "$(echo "$output" | grep '^part=2006' | field reason)" = 7 ]
    run probe fcntl change "$D/f" --repl 0,0,4,0
    [ "$(echo "$output" | grep '^part=2005')" = "part=2005 at=16 reason=3 value1=4 value2=3" ]
    run probe fcntl change "$D/f"
    [ "$status" -eq 0 ]
    [ "$output" = "rc=0" ]
    run probe fcntl change "$D/f" --part-type 4242
    [ "$status" -eq 1 ]
    [ "$(echo "$output" | field offset)" = 16 ]
    run probe fcntl change "$D/f" --version 2 --pool data
    [ "${lines[1]}" = "errno=22" ]
}

@test "fcntl probe: the answers follow the configuration" {
    run probe fcntl probe "$D/f" compress
    [ "$output" = "$(printf 'rc=0\nresult1=0\nresult2=0')" ]
    run probe fcntl probe "$D/f" snapmig
    [ "$output" = "$(printf 'rc=0\nresult1=0\nresult2=0')" ]
    conf_line "compression no"
    conf_line "snapshot-migration no"
    run probe fcntl probe "$D/f" compress
    [ "$(echo "$output" | field result1)" = 1 ]
    run probe fcntl probe "$D/f" snapmig
    [ "$(echo "$output" | field result1)" = 0 ]
    [ "$(echo "$output" | field result2)" = 1 ]
}

@test "restripe counts a move; rewrap changes the key" {
    run probe restripe "$D/f" --pool data --repl 0,0,2,0
    [ "$status" -eq 0 ]
    show="$(tool show "$D/f")"
    [ "$(echo "$show" | field moves)" = 1 ]
    [ "$(echo "$show" | field pool)" = data ]
    [ "$(echo "$show" | field repl)" = 2,1 ]
    run probe restripe "$D/f" --pool system --options 2
    [ "$status" -eq 1 ]
    [ "$(echo "$output" | field offset)" = 48 ]   # the restripe hint, after the 32-byte pool hint
    conf_line "keys k1 k2"
    tool set "$D/f" key=k1
    run probe rewrap "$D/f" k1 k2
    [ "$status" -eq 0 ]
    [ "$(tool show "$D/f" | field key)" = k2 ]
    run probe rewrap "$D/f" k1 k2
    [ "${lines[1]}" = "errno=22" ]
    run probe rewrap "$D/f" k2 k7
    [ "${lines[1]}" = "errno=2" ]
}

@test "bad usage exits 2" {
    for args in "acl" "acl $D/f --size 4" "acl $D/f sideways" "fcntl" "fcntl setxattr $D/f" \
                "fcntl setxattr $D/f vorq.a v --remove" "fcntl probe $D/f other" "fcntl change $D/f --repl 1" \
                "restripe" "rewrap $D/f k1"; do
        run probe $args
        [ "$status" -eq 2 ]
    done
}
