#!/usr/bin/env python3
# Benchmark input of the backup helper: a shadow database of N records and the
# next candidate list of the same files, in inode order, where every K-th file
# has a new modification time (its record goes to the backup list).
#   bu_gen.py shadow OUT N           header, comments, N records in state 0
#   bu_gen.py candidates OUT N [K]   N records in state 0, every K-th changed (K 0: none)
import sys

T1 = "2026-01-01 10:00:00.000001"
T2 = "2026-01-02 10:00:00.000001"


def records(out, n, every, first=0x100):
    batch = []
    for i in range(n):
        ino = first + i
        path = "/vorq/fs1/d%03d/f%08d" % (i % 1000, i)
        mtime = T2 if every and i % every == every - 1 else T1
        show = "%s %s 4096 root resdnt" % (mtime, T1)
        batch.append("0001:0000000000000000:%016x:1:4:0:0:0:%d!%s:6!system;%d!%s\n"
                     % (ino, len(path), path, len(show), show))
        if len(batch) == 100000:
            out.write("".join(batch))
            batch.clear()
    out.write("".join(batch))


def main():
    kind, path, n = sys.argv[1], sys.argv[2], int(sys.argv[3])
    with open(path, "w", buffering=1 << 20) as out:
        if kind == "shadow":
            out.write("%%mshadow0%%:00_BACKUP_FILES_41:1400:/vorq/fs1/.qzbackup:qzbackup:1:"
                      "Sun Dec 27 07:00:00 2026\n")
            for i, t in enumerate(["", "   This is a machine generated file.", "   Do not delete or edit!", ""], 1):
                out.write("%%%%shadow%%%%:03_COMMENT::%d:%s\n" % (i, t))
            records(out, n, 0)
        elif kind == "candidates":
            records(out, n, int(sys.argv[4]) if len(sys.argv) > 4 else 0)
        else:
            sys.exit("usage: bu_gen.py shadow|candidates OUT N [K]")


main()
