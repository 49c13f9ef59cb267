# The translators' side of the missing-entry export.
#   dict_export_peer.py sql PATH   runs PATH as a script in sqlite3 against
#                                  a table "element" (NOW() registered as a
#                                  function) and prints each row
#   dict_export_peer.py csv PATH   reads PATH with csv.reader (tab-separated)
#                                  and prints each record
# One printed line per row or record: its fields as the hex of their UTF-8
# bytes, blank-separated, in the order of the file. A script that sqlite3
# refuses prints "error <why>" first.
import csv
import sqlite3
import sys

mode, path = sys.argv[1], sys.argv[2]


def hexes(fields):
    return " ".join(str(f).encode("utf-8").hex() for f in fields)


if mode == "sql":
    db = sqlite3.connect(":memory:")
    db.create_function("NOW", 0, lambda: "now")
    db.execute("CREATE TABLE element (file, entry, lang, user, content, adr, stamp)")
    with open(path, "rb") as f:
        data = f.read().decode("utf-8")
    try:
        db.executescript(data)
    except sqlite3.Error as e:
        print("error %s" % e)
    for row in db.execute("SELECT * FROM element ORDER BY rowid"):
        print(hexes(row))
else:
    with open(path, newline="", encoding="utf-8") as f:
        for record in csv.reader(f, delimiter="\t"):
            print(hexes(record))
