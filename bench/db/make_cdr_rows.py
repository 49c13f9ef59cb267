#!/usr/bin/env python3
"""Stored call records, as a busy week leaves them, for the load benchmarks.

    bench/db/make_cdr_rows.py STORE COUNT      makes the store
    bench/db/make_cdr_rows.py --use STORE DATA moves its table into DATA
    bench/db/make_cdr_rows.py --back STORE DATA moves it back

The store: the folder of the table "cdr" under STORE (a new directory) with
COUNT rows, one an answered call between two extensions of the first
domain, in the table's own forms: the row files (binary "TLVB" files,
"cdr/<id>.xml"), the index blocks of its indexed columns ("cdr/index/<n>.bin",
2048 ids each) and "index.txt" with the next free id, so that the exchange
starts on it as on a store it wrote itself, reading the index blocks and no
row file. The calls are spread over the six days before now. A million
rows take about 4 GB of an ext4 disk (a block a file).

--use moves the folder into the data directory DATA of a run (a rename, so
a million rows take no time) and raises the setting "max_cdr_num" of its
"pbx.xml" a million above what the store holds, so that the exchange keeps the
records instead of trimming the table to its default size at the end of
each call; --back returns it, with the rows the run added, once the
exchange has stopped. The records belong to domain 1 ("localhost"), the
first domain of the data directories that bench/app's data makers write;
--use refuses a data directory whose first domain is another.

Used by bench/app/calls_media_bench.sh and bench/app/register_vs_reference.sh
(CDR_STORE=STORE).
"""
import multiprocessing
import os
import re
import struct
import sys
import time

TABLES = ("cdr",)
# The indexed columns of "cdr".
INDEXED = ("d", "f", "i", "t", "y")
BLOCK_IDS = 2048


def row_file(fields):
    """The binary row form: "TLVB", then per field the 16-bit name length,
    the name, the 32-bit value length and the value, names in byte order."""
    out = [b"TLVB"]
    for name in sorted(fields):
        value = fields[name]
        if not value:
            continue
        n = name.encode()
        v = value.encode()
        out.append(struct.pack(">H", len(n)) + n + struct.pack(">I", len(v)) + v)
    return b"".join(out)


def first_domain(data):
    """Id and name of the lowest-numbered row of "domains" (XML or binary form)."""
    folder = os.path.join(data, "domains")
    ids = sorted(int(m.group(1)) for f in os.listdir(folder) if (m := re.fullmatch(r"(\d+)\.xml", f)))
    for i in ids:
        with open(os.path.join(folder, f"{i}.xml"), "rb") as f:
            text = f.read()
        m = re.search(rb"<name>([^<]*)</name>", text)
        if m:
            return i, m.group(1).decode()
        if text.startswith(b"TLVB"):
            pos = 4
            while pos + 2 <= len(text):
                (nl,) = struct.unpack_from(">H", text, pos)
                nl &= 0x7FFF
                name = text[pos + 2 : pos + 2 + nl]
                pos += 2 + nl
                (vl,) = struct.unpack_from(">I", text, pos)
                value = text[pos + 4 : pos + 4 + vl]
                pos += 4 + vl
                if name == b"name":
                    return i, value.decode()
    sys.exit(f"no domain in {folder}")


def raise_max_cdr(data, count):
    """Sets "max_cdr_num" in pbx.xml to count and a million more: room for
    the rows of many runs."""
    path = os.path.join(data, "pbx.xml")
    with open(path, encoding="utf-8") as f:
        text = f.read()
    value = str(count + 1000000)
    element = f"<max_cdr_num>{value}</max_cdr_num>"
    if re.search(r"<max_cdr_num>[^<]*</max_cdr_num>", text):
        text = re.sub(r"<max_cdr_num>[^<]*</max_cdr_num>", element, text)
    elif re.search(r"<max_cdr_num\s*/>", text):
        text = re.sub(r"<max_cdr_num\s*/>", element, text)
    else:
        end = text.rfind("</")
        if end < 0:
            sys.exit(f"no root element in {path}")
        text = text[:end] + element + "\n" + text[end:]
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(text)
    os.chmod(tmp, 0o600)
    os.replace(tmp, path)


def call_row(n, count, now, domain, domain_name):
    """The fields of call n of count, the calls ending before now."""
    span = 6 * 86400
    start = now - span + span * n / (count + 1)
    ms = int(start * 1000) % 1000
    caller, callee = 10000 + n % 100, 10100 + n % 100
    return {
        "i": f"bench-{n}@127.0.0.1", "d": domain,
        "f": f'"u{caller}" <sip:u{caller}@{domain_name}>', "t": f'"u{callee}" <sip:u{callee}@{domain_name}>',
        "t0": f"{int(start)}.{ms}", "t1": f"{int(start) + 2}.{ms}", "t2": f"{int(start) + 62}.{ms}",
        "y": time.strftime("%Y%m%d", time.localtime(start)),
    }


def index_block(rows):
    """The snapshot of one index block: per indexed column 'c' and its name,
    then per value (in byte order) 'v' and the value, 'i', the count and the
    ids (ascending) of the rows that hold it."""
    out = []
    for column in INDEXED:
        by_value = {}
        for n, fields in rows:
            by_value.setdefault(fields[column].encode(), []).append(n)
        out.append(b"c" + bytes([len(column)]) + column.encode())
        for value in sorted(by_value):
            ids = by_value[value]
            out.append(b"v" + struct.pack(">I", len(value)) + value)
            out.append(b"i" + struct.pack(">I", len(ids)) + b"".join(struct.pack(">I", i) for i in ids))
    return b"".join(out)


def write_blocks(args):
    """Writes the row files and the index block files of blocks first..last."""
    store, first, last, count, now, domain, domain_name = args
    folder = os.path.join(store, "cdr")
    for block in range(first, last + 1):
        rows = []
        for n in range(max(1, block * BLOCK_IDS), min(count, block * BLOCK_IDS + BLOCK_IDS - 1) + 1):
            fields = call_row(n, count, now, domain, domain_name)
            rows.append((n, fields))
            with open(os.path.join(folder, f"{n}.xml"), "wb") as f:
                f.write(row_file(fields))
        if rows:
            with open(os.path.join(folder, "index", f"{block}.bin"), "wb") as f:
                f.write(index_block(rows))


def make_store(store, count, domain="1", domain_name="localhost"):
    os.makedirs(os.path.join(store, "cdr", "index"))
    workers = min(8, os.cpu_count() or 1)
    blocks = count // BLOCK_IDS + 1
    step = max(1, (blocks + workers * 4 - 1) // (workers * 4))
    now = time.time()
    parts = [(store, a, min(blocks - 1, a + step - 1), count, now, domain, domain_name) for a in range(0, blocks, step)]
    with multiprocessing.Pool(workers) as pool:
        pool.map(write_blocks, parts)
    with open(os.path.join(store, "cdr", "index.txt"), "w") as f:
        f.write(str(count + 1))


def use_store(store, data):
    domain, name = first_domain(data)
    if (str(domain), name) != ("1", "localhost"):
        sys.exit(f"the store's records belong to domain 1 (localhost), the data's first is {domain} ({name})")
    for table in TABLES:
        target = os.path.join(data, table)
        if os.path.isdir(target) and not os.listdir(target):
            os.rmdir(target)
        os.rename(os.path.join(store, table), target)
    # The next free id: the rows of earlier runs count too.
    with open(os.path.join(data, "cdr", "index.txt")) as f:
        raise_max_cdr(data, int(f.read()))


def return_store(store, data):
    for table in TABLES:
        source = os.path.join(data, table)
        if os.path.isdir(source) and not os.path.exists(os.path.join(store, table)):
            os.rename(source, os.path.join(store, table))


def main():
    a = sys.argv[1:]
    if len(a) == 3 and a[0] == "--use":
        use_store(a[1], a[2])
    elif len(a) == 3 and a[0] == "--back":
        return_store(a[1], a[2])
    elif len(a) == 2 and not a[0].startswith("-"):
        make_store(a[0], int(a[1]))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
