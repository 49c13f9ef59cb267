# Writes the files of the address-book and account import program test
# into the directory of argv[1] with Python's csv module:
# - accounts.json: the REST body {"csv": ...} creating the extensions 501
#   to 503 with their SIP passwords (";" dialect, QUOTE_ALL, a multi-line
#   first name);
# - shared.csv: five entries for the domain's book (tab dialect,
#   QUOTE_MINIMAL, a name with the separator and one with a line break);
# - passwords.txt: "number password" per extension;
# - form_accounts.csv: the new-account form's CSV creating 504 to 506
#   ("," dialect, QUOTE_MINIMAL, a first name with the separator and a
#   line break), form_passwords.txt their passwords;
# - update.csv: the form's update ("csv1") giving 504 a new password,
#   written to new_password.txt;
# - personal.csv: 40's entries (";" dialect, QUOTE_ALL).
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

form_passwords = {str(n): 'Fp%08x!z' % rng.getrandbits(32) for n in (504, 505, 506)}
rows = [['type', 'alias', 'password', 'first_name']]
for number, password in form_passwords.items():
    rows.append(['extensions', number, password, 'Sales, "East"\nfloor 2'])
with open(out + '/form_accounts.csv', 'w', newline='') as f:
    f.write(write(rows, ',', csv.QUOTE_MINIMAL))
with open(out + '/form_passwords.txt', 'w') as f:
    for number, password in form_passwords.items():
        f.write('%s %s\n' % (number, password))
new_password = 'Np%08x-q' % rng.getrandbits(32)
with open(out + '/update.csv', 'w', newline='') as f:
    f.write(write([['type', 'alias', 'password'], ['extensions', '504', new_password]], ',', csv.QUOTE_MINIMAL))
with open(out + '/new_password.txt', 'w') as f:
    f.write(new_password)
personal = [['Fay', 'Fox', '030 2001', '*21'], ['Gus', 'Gray; Jr.', '030 2002', '']]
with open(out + '/personal.csv', 'w', newline='') as f:
    f.write(write(personal, ';', csv.QUOTE_ALL))
