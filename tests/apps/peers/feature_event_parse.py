#!/usr/bin/python3
"""Reads a NOTIFY body of the "as-feature-event" package from standard
input: the first line is its content type, the rest the body. A multipart
body is split by python's e-mail parser. Prints one JSON object: the parts,
each with its content type, the root element's name and namespace, and the
text of each child element (xml.etree)."""
import email
import email.policy
import json
import sys
import xml.etree.ElementTree as ET

data = sys.stdin.buffer.read()
first, _, body = data.partition(b"\n")
content_type = first.decode().strip()
documents = []
if content_type.startswith("multipart/"):
    msg = email.message_from_bytes(b"Content-Type: " + content_type.encode() + b"\r\n\r\n" + body,
                                   policy=email.policy.default)
    for part in msg.iter_parts():
        documents.append((part.get_content_type(), part.get_payload(decode=True)))
    defects = len(msg.defects)
else:
    documents.append((content_type, body))
    defects = 0
parts = []
for kind, payload in documents:
    root = ET.fromstring(payload)
    namespace, _, name = root.tag[1:].partition("}")
    children = {}
    for child in root:
        children[child.tag.partition("}")[2]] = child.text or ""
    parts.append({"type": kind, "root": name, "ns": namespace, "children": children})
print(json.dumps({"defects": defects, "parts": parts}))
