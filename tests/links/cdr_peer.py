#!/usr/bin/env python3
"""Independent readers of the CDR texts for the links tests. Reads the text
on standard input and prints what it found, one item a line.

  cdr_peer.py png    PNG: checks signature and chunk CRCs, IHDR, inflates
                     IDAT with zlib; prints "WxH type", then "x y grey alpha"
                     for every pixel that is not 0/0
  cdr_peer.py json   prints each member as type key=repr(value)
  cdr_peer.py soap   parses with xml.etree; prints the children of the CDR
                     element inside the envelope body as tag=text
  cdr_peer.py csv S  reads with csv (separator S); prints the field count
                     and the fields of each row as repr(list)
  cdr_peer.py mail   parses with email; prints each part's type and its
                     decoded content as repr
"""
import csv
import email
import io
import json
import struct
import sys
import xml.etree.ElementTree as ET
import zlib


def png(data):
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "signature"
    pos = 8
    idat = b""
    header = None
    while pos < len(data):
        (length,) = struct.unpack(">I", data[pos:pos + 4])
        kind = data[pos + 4:pos + 8]
        body = data[pos + 8:pos + 8 + length]
        (crc,) = struct.unpack(">I", data[pos + 8 + length:pos + 12 + length])
        assert zlib.crc32(kind + body) == crc, "crc of %r" % kind
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            break
        pos += 12 + length
    width, height, depth, colour = header[:4]
    print("%dx%d %d %d" % (width, height, depth, colour))
    raw = zlib.decompress(idat)
    stride = 1 + 2 * width
    assert len(raw) == stride * height, "size"
    for y in range(height):
        row = raw[y * stride:(y + 1) * stride]
        assert row[0] == 0, "filter"
        for x in range(width):
            g, a = row[1 + 2 * x], row[2 + 2 * x]
            if g or a:
                print(x, y, g, a)


def main():
    mode = sys.argv[1]
    data = sys.stdin.buffer.read()
    if mode == "png":
        png(data)
    elif mode == "json":
        doc = json.loads(data.decode("utf-8"), object_pairs_hook=list)
        for key, value in doc:
            print("%s %s=%r" % (type(value).__name__, key, value))
    elif mode == "soap":
        root = ET.fromstring(data)
        ns = {"env": "http://schemas.xmlsoap.org/soap/envelope/"}
        body = root.find("env:Body", ns)
        cdr = list(body)[0]
        print("root=%s" % cdr.tag)
        for child in cdr:
            print("%s=%r" % (child.tag.split("}")[-1], child.text or ""))
    elif mode == "csv":
        text = data.decode("utf-8")
        for row in csv.reader(io.StringIO(text, newline=""), delimiter=sys.argv[2]):
            print(len(row), repr(row))
    elif mode == "mail":
        msg = email.message_from_bytes(data)
        print("multipart=%s" % msg.is_multipart())
        for part in msg.get_payload():
            print("%s %s %r" % (part.get_content_type(), part["Content-Transfer-Encoding"],
                                part.get_payload(decode=True).decode("latin-1")))


main()
