# Writes the files of the address-book and account import program test
# into the directory of argv[1] with Python's csv module:
# - accounts.json: the REST body {"csv": ...} creating the extensions 501
#   to 503 with their SIP passwords (";" dialect, QUOTE_ALL, a multi-line
#   first name);
# - shared.csv: five entries for the domain's book (tab dialect,
#   QUOTE_MINIMAL, a name with the separator and one with a line break);
# - passwords.txt: "number password" per extension.
import csv
import io
import json
import random
import sys

out = sys.argv[1]
rng = random.Random()


def write(rows, delimiter, quoting):
    buf = io.StringIO(newline='')
    csv.writer(buf, delimiter=delimiter, quoting=quoting).writerows(rows)
    return buf.getvalue()


passwords = {str(n): 'Pw%08x#q' % rng.getrandbits(32) for n in (501, 502, 503)}
accounts = [['type', 'alias', 'password', 'first_name']]
for number, password in passwords.items():
    accounts.append(['extensions', number + ' x' + number, password, 'Line one\nLine "two"'])
with open(out + '/accounts.json', 'w') as f:
    json.dump({'csv': write(accounts, ';', csv.QUOTE_ALL)}, f)
with open(out + '/passwords.txt', 'w') as f:
    for number, password in passwords.items():
        f.write('%s %s\n' % (number, password))
shared = [['Ann', 'Lee', '030 1001', '*11', '7', '0170 1', ''],
          ['Bob\tJr.', 'Kay', '030 1002', '', '', '', '0301009'],
          ['Cy', 'Multi\nline', '030 1003', '12', '', '', ''],
          ['Di', 'Dee', '030 1004', '', '', '', ''],
          ['Ed', 'Eck', '030 1005', '', '', '', '']]
with open(out + '/shared.csv', 'w', newline='') as f:
    f.write(write(shared, '\t', csv.QUOTE_MINIMAL))
