#!/usr/bin/env python3
"""Turn the message table into the default-text header and a gencat source.

Table rows: SET <tab> NUMBER <tab> TEXT, TEXT written as a C string body
(escapes \\n, \\t, \\\\, \\" as in C). '#' starts a comment line.
The header defines ZMSG_<set>_<number> as the default text, so code that names
a message without a row fails to compile.
"""
import sys


def main():
    tab, header, msg = sys.argv[1:4]
    rows = {}
    with open(tab, encoding="utf-8") as f:
        for lineno, line in enumerate(f, 1):
            line = line.rstrip("\n")
            if not line.strip() or line.lstrip().startswith("#"):
                continue
            parts = line.split("\t", 2)
            if len(parts) != 3:
                sys.exit(f"{tab}:{lineno}: expected SET<tab>NUMBER<tab>TEXT")
            s, n, text = int(parts[0]), int(parts[1]), parts[2]
            if (s, n) in rows and rows[(s, n)] != text:
                sys.exit(f"{tab}:{lineno}: message {s}/{n} defined twice with different texts")
            rows[(s, n)] = text
    with open(header, "w", encoding="utf-8") as h:
        h.write("// Generated from zelt.msgtab; do not edit.\n#pragma once\n")
        for (s, n), text in sorted(rows.items()):
            h.write(f'#define ZMSG_{s}_{n} "{text}"\n')
    with open(msg, "w", encoding="utf-8") as m:
        m.write('$quote "\n')
        current = None
        for (s, n), text in sorted(rows.items()):
            if s != current:
                m.write(f"$set {s}\n")
                current = s
            m.write(f'{n} "{text}"\n')


if __name__ == "__main__":
    main()
