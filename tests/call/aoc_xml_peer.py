# Test peer of the advice-of-charge document: python's XML parser reads the
# document from standard input and prints the root tag, the charging info,
# the currency (as a python literal), the amount and the billing id.
import sys
import xml.etree.ElementTree as ElementTree

root = ElementTree.fromstring(sys.stdin.buffer.read())
aoc_d = root.find("aoc-d")
units = aoc_d.find("recorded-charges/recorded-currency-units")
print(root.tag, aoc_d.find("charging-info").text, repr(units.find("currency-id").text),
      units.find("currency-amount").text, aoc_d.find("billing-id").text)
