# Writes seeded address-book files with Python's csv module: first name,
# last name, number, speed code, client matter code, mobile and fax, in the
# ",", tab and ";" dialects, each with QUOTE_ALL and QUOTE_MINIMAL. Names
# may hold separators, quotes and line breaks. Prints one JSON list of
# {"sep", "text", "rows"}: the text csv.writer produced and the rows
# csv.reader reads back from it.
import csv
import io
import json
import random
import sys

seed = int(sys.argv[1]) if len(sys.argv) > 1 else 1
count = int(sys.argv[2]) if len(sys.argv) > 2 else 100
rng = random.Random(seed)
alphabet = ['a', 'B', 'ü', ' ', ',', ';', '\t', '"', '\n', '\r\n', 'x y']


def name():
    return 'N' + ''.join(rng.choice(alphabet) for _ in range(rng.randint(0, 6)))


out = []
number = 300000
for sep in [',', '\t', ';']:
    for quoting in [csv.QUOTE_ALL, csv.QUOTE_MINIMAL]:
        rows = [['Plain', 'First', str(number), '*1', '1', '0170', '0171']]
        for k in range(count):
            number += 1
            rows.append([name(), name(), '030 %d' % number, rng.choice(['', '*%d' % k, '12']),
                         str(k % 5), '0170-%d' % k, ''])
        number += 1
        buf = io.StringIO(newline='')
        csv.writer(buf, delimiter=sep, quoting=quoting).writerows(rows)
        text = buf.getvalue()
        read = list(csv.reader(io.StringIO(text, newline=''), delimiter=sep))
        out.append({'sep': sep, 'text': text, 'rows': read})
json.dump(out, sys.stdout)
