# Shared set-up of the backup helper's command-line tests: a temporary
# directory, the fixture writer and the golden-file comparison.
BU_FIXTURE="$BATS_TEST_DIRNAME/../../tools/bufixture/bufixture"
BU_GOLDEN="$BATS_TEST_DIRNAME/golden/buhelper"

bu_begin() {
    T="$(mktemp -d)"
    B="$ZELT_BIN_DIR"
    unset QZBACKUP_QBSC_INCR_SUPPORTED QZBACKUP_SHADOW_FORMAT QZBACKUP_BACKUPDIR QZBACKUP_DO_BACKUP_ONLY
    unset QZBACKUP_EXPIRE_CMD QZBACKUP_BACKUP_CMD QZBACKUP_UPDATE_CMD QZBACKUP_LOCK_SHADOW QZBACKUP_NO_QUOTES
    unset DEBUGwqbuhelper QZBACKUP_QOPT_CMD QZBACKUP_SORT_OPTIONS
}
bu_end() { rm -rf "$T"; }

shadow() { "$BU_FIXTURE" shadow "$@"; }
candidates() { "$BU_FIXTURE" candidates "$@"; }
bunch() { "$BU_FIXTURE" bunch "$@"; }

# The shadow without the time text of its header.
untimed() { sed '1s/:[^:]*:[^:]*:[^:]*$/:TIME/' "$1"; }

# Compares FILE with golden NAME (REGEN=1 rewrites the golden file).
golden() {
    local file="$1" name="$2"
    if [ -n "$REGEN" ]; then
        mkdir -p "$(dirname "$BU_GOLDEN/$name")"
        cp "$file" "$BU_GOLDEN/$name"
    fi
    diff -u "$BU_GOLDEN/$name" "$file"
}

# Every list line's offset names a line of the shadow with the list line's
# inode and path.
check_offsets() {
    local shd="$1"; shift
    python3 - "$shd" "$@" <<'PY'
import sys
shd = open(sys.argv[1], 'rb').read()
for lst in sys.argv[2:]:
    try:
        lines = open(lst, 'rb').read().splitlines(keepends=True)
    except FileNotFoundError:
        continue
    for l in lines:
        show = l[l.rindex(b';') + 1:].split(b'!', 1)[1]
        off = int(show[8:24], 16)
        end = shd.index(b'\n', off)
        rec = shd[off:end + 1]
        a, b = l.split(b':'), rec.split(b':')
        assert off == 0 or shd[off - 1:off] == b'\n', (lst, off)
        assert a[2] == b[2], (lst, l, rec)
        pa = l.split(b'!', 1)[1].split(b':6!')[0]
        pb = rec.split(b'!', 1)[1].split(b':6!')[0]
        assert pa == pb, (lst, l, rec)
PY
}

# A record of a file under /vorq/fs1 (INODE GEN STATE NAME) at time $T1, and
# the server's query line of a file (FLAG MDATE MTIME NAME).
fsrec() { echo "$1 $2 $3 /vorq/fs1/$4 $T1 $T1 100 root resdnt"; }
fsquery() { local p="/vorq/fs1/$4"; echo "$1 $2 $3 2026-01-01 10:00:00 100 ${#p}!$p"; }
