# Writes seeded CSV records with Python's csv module in the ",", tab and ";"
# dialects and prints, as one JSON list, each dialect's separator, the text
# csv.writer produced and the rows csv.reader reads back from it.
import csv
import io
import json
import random
import sys

seed = int(sys.argv[1]) if len(sys.argv) > 1 else 1
count = int(sys.argv[2]) if len(sys.argv) > 2 else 500
rng = random.Random(seed)
alphabet = ['a', 'b', 'Z', '7', ' ', ',', ';', '\t', '"', '"', '\r', '\n', '\r\n', 'x y']

out = []
for sep in [',', '\t', ';']:
    rows = []
    for _ in range(count):
        rows.append([''.join(rng.choice(alphabet) for _ in range(rng.randint(0, 8)))
                     for _ in range(rng.randint(1, 6))])
    buf = io.StringIO(newline='')
    csv.writer(buf, delimiter=sep).writerows(rows)
    text = buf.getvalue()
    read = list(csv.reader(io.StringIO(text, newline=''), delimiter=sep))
    out.append({'sep': sep, 'text': text, 'rows': read})
json.dump(out, sys.stdout)
