#!/usr/bin/env python3
"""Which tables' pages the last commits of a database file wrote to its log.

    python3 bench/log_pages.py FILE.db [COMMITS]

Reads FILE.db-wal as SQLite writes it (frames of a page each, a commit
ending with the frame that carries the file's size) and names the table or
index each page of the last COMMITS commits (5 unless told) belongs to, by
SQLite's dbstat table, on a copy so the file itself is left as it was. For
the files bench_kept_figures keeps with KR_BENCH_WAL=<folder>.
"""
import collections
import shutil
import sqlite3
import struct
import sys
import tempfile
from pathlib import Path


def commits(wal: bytes):
    """Each commit's page numbers, in the order they were written."""
    _magic, _version, page_size, _ckpt, salt1, salt2, _c1, _c2 = struct.unpack(">IIIIIIII", wal[:32])
    out, current, at = [], [], 32
    while at + 24 + page_size <= len(wal):
        page, size_after, s1, s2 = struct.unpack(">IIII", wal[at:at + 16])
        if (s1, s2) != (salt1, salt2):  # frames of an earlier pass over the log
            break
        current.append(page)
        if size_after:
            out.append(current)
            current = []
        at += 24 + page_size
    return out


def main() -> int:
    if len(sys.argv) < 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    db = Path(sys.argv[1])
    last = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    found = commits(Path(str(db) + "-wal").read_bytes())[-last:]
    if not found:
        print("no commits in the log")
        return 1
    with tempfile.TemporaryDirectory() as tmp:
        copy = Path(tmp) / db.name
        shutil.copy(db, copy)
        shutil.copy(str(db) + "-wal", str(copy) + "-wal")
        conn = sqlite3.connect(copy)
        owner = {page: name for name, page in conn.execute("SELECT name, pageno FROM dbstat")}
        conn.close()
    pages = collections.Counter()
    for commit in found:
        for page in set(commit):
            pages[owner.get(page, "?")] += 1
    print(f"{len(found)} commits, {sum(len(set(c)) for c in found) / len(found):.1f} pages a commit:")
    for name, n in pages.most_common():
        print(f"  {n / len(found):5.1f}  {name}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
