#!/usr/bin/env bats
# ctest-label: run run.cli standin
# The extended SQL functions and the built-in macros built on them, in one
# real wqapolicy run (-I yes) over a stand-in file system: every macro of the
# preamble and every extended function gives its value in a SHOW, the list
# script keeps what it was given, and the attribute setters are seen on the
# file afterwards. Inside a private mount namespace with the stand-in's
# configuration commands in place (getqzconfig and the file-heat settings);
# skipped where the namespace cannot be made.

bats_require_minimum_version 1.5.0

standin() { VORQ_STANDIN_DIR="$T/sd" "$ZELT_BIN_DIR/vorq-standin" "$@"; }
hexattr() { getfattr --only-values -n "$2" "$1" 2>/dev/null | od -An -tx1 | tr -d ' \n'; }

# The user's or group's name of an id as the system has it, NULL without one.
idname() { getent "$1" "$2" | cut -d: -f1 | grep . || echo NULL; }

# "expression => expected" lines to one SHOW: the values joined with '~',
# a NULL shown as NULL.
show_of() {
    local show="'S<'" sep="" line
    while IFS= read -r line; do
        [ -n "$line" ] || continue
        show="$show || '$sep' || COALESCE(VARCHAR(${line% => *}),'NULL')"
        sep="~"
    done < "$1"
    printf '%s' "$show || '>E'"
}

# The expected values of a table, '~'-joined, placeholders filled in.
expected_of() {
    sed -e '/^$/d' -e 's/.* => //' -e "s|@FS@|$fs|g" -e "s|@HEIGHT@|$height|g" -e "s|@SENT@|$sent|g" \
        -e "s|@DH@|$dirHash|g" "$1" | paste -sd '~'
}

# The SHOW the list script was given for a path.
kept_show() { sed -n "s|.*S<\(.*\)>E -- $1\$|\1|p" "$T/kept"; }

setup() {
    [ "$(id -u)" -eq 0 ] || skip "needs root"
    command -v getfattr >/dev/null || skip "getfattr is not installed"
    T="$BATS_TEST_TMPDIR"
    fs="$T/fs"
    mkdir -p "$T/sd" "$T/tmp" "$fs/d1" "$fs/d2"
    setfattr -n user.probe -v 1 "$T/tmp" 2>/dev/null || skip "no user attributes here"

    # The macro row: heat, expiration, clone and cache attributes.
    echo hello > "$fs/d1/m.dat"
    echo sibling > "$fs/d1/n.dat"
    chmod 0640 "$fs/d1/m.dat"
    setfattr -n user.vorq.FileHeat -v 0x000003e800000002 "$fs/d1/m.dat"      # count 1000, factor 2
    setfattr -n user.vorq.ExpirationTime -v 0x00f1536500000000 "$fs/d1/m.dat" # 1700000000, little-endian
    setfattr -n user.vorq.pcache.attr -v 0x0000000000001234 "$fs/d1/m.dat"
    touch -a -d '2020-01-01 00:00:00 UTC' "$fs/d1/m.dat"
    # The function row, with one attribute to list and one to remove.
    echo z > "$fs/d2/h.txt"
    chmod 0640 "$fs/d2/h.txt"
    setfattr -n user.vorq.pre -v ab "$fs/d2/h.txt"
    setfattr -n user.vorq.gone -v 1 "$fs/d2/h.txt"
    # Owners with the usual unprivileged name and, most likely, with none.
    echo a > "$fs/d2/u65534"
    echo b > "$fs/d2/u4242"
    chown 65534:65534 "$fs/d2/u65534"
    chown 4242:4242 "$fs/d2/u4242"

    standin create fs1 "$fs" --pool system:0:10G:1G >/dev/null
    standin set "$fs/d1/m.dat" clone=258,parent,2,snap=7
    standin snap fs1 s1 --id 5 >/dev/null
    # No decay: a heat read before the settings would have gone to 0 since 2020.
    standin cfg fileHeatLossPercent 0
    standin cfg demoKey 'demo value'
    printf '::COLORS\nKEY:COLOR:SIZE\nh.txt:red:3\n' > "$T/xt"
    cat > "$T/keep.sh" <<EOS
#!/bin/sh
[ "\$1" = TEST ] && exit 0
cat "\$2" >> "$T/kept"
EOS
    chmod 755 "$T/keep.sh"
    height=$(printf '%s' "$fs/d1/m.dat" | tr -cd / | wc -c)

    # The publisher's library: one that takes every message, in the real
    # one's place; without it a send that cannot load the library is NULL.
    okLib=$ZELT_BUILD_DIR/lib/libok_rdkafka.so
    kafka=/usr/lib/librdkafka.so
    for dir in /usr/lib/x86_64-linux-gnu /usr/lib/aarch64-linux-gnu /usr/lib64 /usr/lib; do
        [ -e "$dir/librdkafka.so" ] && { kafka=$(realpath "$dir/librdkafka.so"); break; }
    done
    if [ -e "$okLib" ]; then
        sent=TRUE
    else
        okLib=$T/empty.so
        : > "$okLib"
        sent=NULL
    fi
}

@test "every built-in macro and every extended function gives its value in a real run" {
    cat > "$T/macros" <<'EOT'
EXPIRATION_TIME => 2023-11-14 22:13:20.000000
expiration_time => 2023-11-14 22:13:20.000000
Expiration_Time => 2023-11-14 22:13:20.000000
SNAPID(s1) => 5
snapid(s1) => 5
SnapId(s1) => 5
CASE WHEN DIRECTORY_HASH = FILE_HEIGHT + HashToFloat(PARENT_DIRECTORY) AND DIRECTORY_HASH - FILE_HEIGHT >= 0 AND DIRECTORY_HASH - FILE_HEIGHT < 1 THEN 'in range' END => in range
DIRECTORY_HASH => @DH@
directory_hash => @DH@
Directory_Hash => @DH@
FILE_HEIGHT => @HEIGHT@
PARENT_DIRECTORY => @FS@/d1/
FS_ID => NULL
USER_NAME => root
user_name => root
User_Name => root
GROUP_NAME => root
group_name => root
Group_Name => root
FILE_HEAT * KB_ALLOCATED => +2.00000000000000E+003
file_heat * KB_ALLOCATED => +2.00000000000000E+003
File_Heat * KB_ALLOCATED => +2.00000000000000E+003
CLONE_PARENT_INODE => 258
clone_parent_inode => 258
Clone_Parent_Inode => 258
CLONE_DEPTH => 2
clone_depth => 2
Clone_Depth => 2
CLONE_IS_PARENT => 1
clone_is_parent => 1
Clone_Is_Parent => 1
CLONE_PARENT_IS_SNAP => 1
clone_parent_is_snap => 1
Clone_Parent_Is_Snap => 1
CLONE_PARENT_FILESET_ID => 0
clone_parent_fileset_id => 0
Clone_Parent_Fileset_Id => 0
CLONE_PARENT_SNAP_ID => 7
clone_parent_snap_id => 7
Clone_Parent_Snap_Id => 7
PCACHE_REMOTE_INODE => 4660
OP_READ + 10 * OP_WRITE + 100 * OP_TRUNC => 421
EOT
    cat > "$T/funcs" <<'EOT'
lweSend('127.0.0.1:1', 't1') => @SENT@
getenv('VORQ_XF_VAR') => set by the test
getenv('VORQ_XF_NO_SUCH_VAR') => NULL
XFUN('getenv', 'VORQ_XF_VAR') => set by the test
setXattr('vorq.t1', 'hello') => TRUE
setXattr('vorq.gone', XATTR('vorq.none')) => TRUE
GetXattrs('vorq.pre*') => vorq.pre=6162,
GetAcl('') || '|' => u::rw, g::r, o::, |
setSpecial('a', 'b', 1) => NULL
setEventAttr('a', 'b', 1) => NULL
setDataEvent(1, 2, 3) => NULL
getqzconfig('demoKey') => demo value
getqzconfig('noSuchKey') => NULL
computeFileHeat(0, X'000003E800000002', 4) => +5.00000000000000E+002
Regex(NAME, '^h\.t.t$') => TRUE
Regex(NAME, '^H.TXT$', 'ix') => TRUE
Regex(NAME, 'h.*', 'f') => TRUE
Regex(NAME, 'x$') => FALSE
RegexReplace(NAME, '(h)\.(t)', '<\2\1>\$') => <th>xt
CountSubstr('a/b/c/', '/') => 3
HashToFloat('abc') => +6.03638639992540E-001
HashToFloat('abc', 'seed') => +7.99852199371820E-001
CASE WHEN HashToFloat(NAME) >= 0 AND HashToFloat(NAME) < 1 AND HashToFloat(NAME) = HashToFloat('h.txt') THEN 'in range' END => in range
ChangePoolRepl('data') => NULL
system('echo one') => 0
getSys('RESULT') => one
system('exit 3') => 3
getSys('RC') => 3
system_lw('/bin/echo two >RESULT') => 0
getSys('RESULT') => two
setSys('k', 'v') => v
getSys('k') => v
getInfo('fsId') => NULL
getDetail('x') => NULL
getCredentials('x') => NULL
Xtable('COLORS', 'COLOR', NAME) => red
Xtable('COLORS', 'SIZE', 'fig') => NULL
getUserName(0) => root
getGroupName(0) => root
PercentEncode('a:b c') => a%3Ab c
PercentEncode('a b', TRUE) => a%20b
IntToBase(255, '0123456789ABCDEF') => FF
IntToBase(-5, '01') => -101
XFUN('IntToBase', 5, 'ab') => bab
setBGF(258) => TRUE
setWAD(65535) => TRUE
setWADFG(abc) => TRUE
EOT
    cat > "$T/p" <<EOP
RULE 'el' EXTERNAL LIST 'x' EXEC '$T/keep.sh'
RULE 'macros' LIST 'x' SHOW($(show_of "$T/macros")) WHERE NAME = 'm.dat'
RULE 'sibling' LIST 'x' SHOW('S<' || VARCHAR(DIRECTORY_HASH) || '>E') WHERE NAME = 'n.dat'
RULE 'funcs' LIST 'x' SHOW($(show_of "$T/funcs")) WHERE NAME = 'h.txt'
RULE 'owners' LIST 'x' SHOW('S<' || COALESCE(USER_NAME, 'NULL') || '~' || COALESCE(GROUP_NAME, 'NULL') || '>E') WHERE NAME LIKE 'u%'
EOP
    export VORQ_XF_VAR='set by the test' TMPDIR="$T/tmp" QZ_TMP_DIR="$T/tmp"
    run --separate-stderr "$ZELT_SOURCE_DIR/tests/tools/in-standin-ns" --standin "$T/sd" \
        --bind "$okLib:$kafka" -- "$ZELT_BIN_DIR/wqapolicy" "$fs" -P "$T/p" -I yes -k "$T/xt"
    [ "$status" -ne 77 ] || skip "no private mount namespace here"
    [ "$status" -eq 0 ] || { echo "status $status: $stderr"; false; }

    # Each value against its case, named by its expression on a mismatch.
    check() {
        local table=$1 path=$2 got want
        got=$(kept_show "$path")
        want=$(expected_of "$table")
        [ "$got" = "$want" ] && return 0
        paste -d '\n' <(sed '/^$/d; s/ => .*//' "$table") <(tr '~' '\n' <<< "$got") <(tr '~' '\n' <<< "$want") |
            paste - - - | awk -F'\t' '$2 != $3 { print "case " $1 ": got [" $2 "] want [" $3 "]" }'
        false
    }
    # One directory, one hash: the sibling's is the one the macro row expects.
    dirHash=$(kept_show "$fs/d1/n.dat")
    [ -n "$dirHash" ]
    check "$T/macros" "$fs/d1/m.dat"
    check "$T/funcs" "$fs/d2/h.txt"
    [ "$(kept_show "$fs/d2/u65534")" = "$(idname passwd 65534)~$(idname group 65534)" ]
    [ "$(kept_show "$fs/d2/u4242")" = "$(idname passwd 4242)~$(idname group 4242)" ]

    # The setters reached the file; the value-less one removed its attribute.
    [ "$(getfattr --only-values -n user.vorq.t1 "$fs/d2/h.txt")" = hello ]
    [ "$(hexattr "$fs/d2/h.txt" user.vorq.BGF)" = 00000102 ]
    [ "$(hexattr "$fs/d2/h.txt" user.vorq.WAD)" = 0000ffff ]
    [ "$(getfattr --only-values -n user.vorq.WADFG "$fs/d2/h.txt")" = abc ]
    [ -z "$(hexattr "$fs/d2/h.txt" user.vorq.gone)" ]
}
