# The dictionary as Python's json module sees it.
#   dict_peer.py read PATH    prints every text of the dict.json at PATH
#   dict_peer.py write PATH   writes the dictionary of its standard input
#                             (json) with json.dump(ensure_ascii=False) and
#                             a UTF-8 byte-order mark, and prints its texts
# A text is one line: language, page, entry and text, each as the hex of
# its UTF-8 bytes, blank-separated, in byte order.
import json
import sys


def lines(d):
    out = []
    for lang, pages in d.items():
        for page, entries in pages.items():
            for entry, text in entries.items():
                out.append(' '.join(x.encode('utf-8').hex() for x in (lang, page, entry, text)))
    return sorted(out)


mode, path = sys.argv[1], sys.argv[2]
if mode == 'read':
    with open(path, encoding='utf-8') as f:
        d = json.load(f)
else:
    d = json.load(sys.stdin)
    with open(path, 'w', encoding='utf-8') as f:
        f.write('\ufeff')
        json.dump(d, f, ensure_ascii=False)
print('\n'.join(lines(d)))
