"""Prints each XML file named on the command line as one line: its element
tree without namespaces, each element as name[text](children), text
stripped of surrounding blanks."""
import sys
import xml.etree.ElementTree as ET


def tree(e):
    name = e.tag.split('}')[-1]
    text = (e.text or '').strip()
    return name + '[' + text + '](' + ','.join(tree(c) for c in e) + ')'


for path in sys.argv[1:]:
    print(tree(ET.parse(path).getroot()))
