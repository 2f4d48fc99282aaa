#!/usr/bin/env bats
# ctest-label: standin
# Deep paths: the stand-in resolves a path one component after the other from a
# directory descriptor (links followed, ".." as realpath takes it, a missing tail kept
# as given), so a look-up costs one step per component however deep; and objects opened
# by number are looked up by name from their directory, so a walk reaches every depth
# the policy engine can name, however long the mount's own path.

bats_require_minimum_version 1.5.0

load standin_common

setup() {
    standin_begin
    mkdir -p "$D/a/b" "$D/c"
    echo x > "$D/a/f"
    ln -s ../c "$D/a/up"
    ln -s "$D/a/b" "$D/abs"
    ln -s nowhere "$D/dangling"
    ln -s loop2 "$D/loop1"
    ln -s loop1 "$D/loop2"
}
teardown() { standin_end; }

# A chain of N directories named d under DIR, with a file f in each.
deep_tree() {
    python3 - "$1" "$2" <<'EOP'
import os, sys
fd = os.open(sys.argv[1], os.O_RDONLY)
for _ in range(int(sys.argv[2])):
    os.mkdir("d", dir_fd=fd)
    sub = os.open("d", os.O_RDONLY, dir_fd=fd)
    os.close(os.open("f", os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=sub))
    os.close(fd)
    fd = sub
EOP
}
# N times the text (one printf: a loop is slow under the test runner's traps).
repeat() { [ "$2" -gt 0 ] || return 0; printf "$1%.0s" $(seq "$2"); }
# The look-ups on the probe's output lines (a path line may be long).
steps_of() { printf '%s\n' "${lines[@]}" | grep '^steps=' | cut -d= -f2; }

@test "resolution: links followed, '..' taken as realpath takes it, the missing tail kept" {
    # Each row: the path (%D% the tree) # the realpath form or errno=E # the loose form.
    local failed=0
    while IFS='#' read -r path canonical loose; do
        path=${path//%D%/$D}; canonical=${canonical//%D%/$D}; loose=${loose//%D%/$D}
        run probe resolve "$path"
        local got=${lines[0]}
        [ "$status" -eq 0 ] || got=${lines[2]}
        [ "$got" = "$canonical" ] || { echo "$path: $got, wanted $canonical"; failed=1; }
        run probe resolve --loose "$path"
        [ "${lines[0]}" = "path=$loose" ] || { echo "$path (loose): ${lines[0]}, wanted $loose"; failed=1; }
    done <<'EOR'
%D%#path=%D%#%D%
%D%/#path=%D%#%D%
%D%//a/./b/../b#path=%D%/a/b#%D%/a/b
%D%/a/up#path=%D%/c#%D%/c
%D%/a/up/../a/f#path=%D%/a/f#%D%/a/f
%D%/abs/..#path=%D%/a#%D%/a
%D%/a/f#path=%D%/a/f#%D%/a/f
%D%/a/f/#errno=20#%D%/a/f/
%D%/a/f/.#errno=20#%D%/a/f/.
%D%/a/f/..#errno=20#%D%/a/f/..
%D%/a/missing#errno=2#%D%/a/missing
%D%/a/missing/x/../y#errno=2#%D%/a/missing/x/../y
%D%/a//missing//x#errno=2#%D%/a//missing//x
%D%/abs/missing#errno=2#%D%/a/b/missing
%D%/a/up/missing#errno=2#%D%/c/missing
%D%/dangling/x#errno=2#%D%/dangling/x
%D%/loop1/x#errno=40#%D%/loop1/x
/#path=/#/
EOR
    [ "$failed" -eq 0 ]
    # Relative paths from the current directory, as realpath takes them.
    cd "$D/a"
    run probe resolve up/../a/b
    [ "${lines[0]}" = "path=$D/a/b" ]
    run probe resolve --loose missing/x
    [ "${lines[0]}" = "path=$D/a/missing/x" ]
}

@test "a path of 4,000 components costs one look-up per component, found or missing" {
    deep_tree "$D" 4000
    run probe resolve "$D"
    base=$(steps_of)
    # Each row: components of d, components of a missing name after them, the steps of
    # the loose form. 2,000 levels of "d" and the tree's path stay below PATH_MAX;
    # 4,000 do not, and the resolution ends at the limit.
    while read -r found missing; do
        path="$D$(repeat /d "$found")$(repeat /x "$missing")"
        run probe resolve --loose "$path"
        [ "$status" -eq 0 ]
        steps=$(steps_of)
        # One look-up per component resolved and one for the one that failed.
        [ "$steps" -le $((base + found + 1)) ] || { echo "$found+$missing: $steps steps"; false; }
        [ "$steps" -ge $((base + (found < 2000 ? found : 1900))) ]
    done <<'EOR'
2000 0
1000 3000
0 4000
4000 0
3000 1000
EOR
    # Found below PATH_MAX: the whole path, one step per component.
    run probe resolve "$D$(repeat /d 2000)"
    [ "${lines[0]}" = "path=$D$(repeat /d 2000)" ]
    [ "$(steps_of)" -eq $((base + 2000)) ]
    # 4,000 components resolve past PATH_MAX: refused as the kernel would.
    run probe resolve "$D$(repeat /d 4000)"
    [ "$status" -eq 1 ]
    [ "${lines[2]}" = "errno=36" ]
}

# The policy engine over file system fs1 at MOUNT with the policy text POLICY.
policy_conf() {
    mkdir -p "$T/tmp"
    cat > "$VORQ_STANDIN_DIR/vorq.conf" <<EOC
fs fs1
  mount $1
  pool system id 0 block-size 256K size 10G used 1G
  pool data id 1 block-size 256K size 10G used 5G
EOC
    export TMPDIR="$T/tmp" QZ_TMP_DIR="$T/tmp"
}

@test "wqapolicy on a missing path 2,000 levels deep refuses it at once" {
    fs="$T/m"
    mkdir -p "$fs"
    policy_conf "$fs"
    deep_tree "$fs" 2000
    echo "RULE 'l' LIST 'x' WHERE NAME = 'f'" > "$T/p"
    path="$fs$(repeat /d 2000)/missing"
    # The timeout keeps a regression (minutes of look-ups) from hanging the suite; it
    # measures nothing.
    run --separate-stderr timeout 60 "$ZELT_BIN_DIR/wqapolicy" "$path" -P "$T/p" -I test
    [ "$status" -eq 2 ] || { echo "exit $status"; false; }
    [[ "$stderr" == *"No such file or directory"* ]]
}

@test "wqapolicy walks a tree of 3,000 levels under a long mount path to the engine's own limit" {
    # A mount path of 1,500 bytes: the kernel would refuse its whole paths 1,300 levels
    # down, while the engine names paths relative to the mount up to 4,096 bytes.
    long=$(for _ in 1 2 3 4 5 6; do printf '/%0249d' 0; done)
    fs="$T$long/fs"
    mkdir -p "$fs"
    policy_conf "$fs"
    deep_tree "$fs" 3000
    echo "RULE 'l' LIST 'x' WHERE NAME = 'f'" > "$T/p"
    # Under a limit of 256 descriptors, far fewer than the levels: the tree is read
    # whole all the same.
    local status=0
    (ulimit -n 256 && exec timeout 120 "$ZELT_BIN_DIR/wqapolicy" "$fs" -P "$T/p" -I test -L 2) \
        >"$T/out" 2>"$T/err" || status=$?
    # 36: the levels past the engine's limit are refused, as it refuses such a name.
    [ "$status" -eq 36 ] || { echo "exit $status"; head -5 "$T/err" | cut -c1-200; false; }
    # Every file whose path relative to the mount ("d/" per level and "f") is shorter
    # than 4,096 bytes is evaluated and listed: 2,047 levels.
    [ "$(grep -c "LIST 'x' $fs/.*/f\$" "$T/out")" -eq 2047 ]
    grep -q "Chose to list 0KB: 2047 of 2047 candidates" "$T/out"
    # The rest ends with the engine's refusal of the name, not a failing open or stat.
    grep -q '^\[E\] Path_name too long: d/d/' "$T/err"
    ! grep -q 'vorq_stat_inode\|vorq_iopen' "$T/err"
}
