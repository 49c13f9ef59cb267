#!/usr/bin/python3
"""Parses one mail (head and body as they go after DATA) from standard input
with the standard library's e-mail parser (policy default) and prints what
it reads, one JSON object: subject, the content type of the whole mail, and
per leaf part its content type, Content-Id, file name, Content-Disposition
and the decoded content (text as text, other parts as hex)."""
import email
import email.policy
import json
import sys

msg = email.message_from_bytes(sys.stdin.buffer.read(), policy=email.policy.default)
parts = []
for part in msg.walk():
    if part.is_multipart():
        continue
    payload = part.get_payload(decode=True) or b""
    entry = {
        "type": part.get_content_type(),
        "id": str(part.get("Content-Id", "")),
        "filename": part.get_filename() or "",
        "disposition": str(part.get("Content-Disposition", "")),
        "defects": len(part.defects),
    }
    if part.get_content_maintype() == "text":
        entry["text"] = payload.decode("utf-8", "replace")
    else:
        entry["hex"] = payload.hex()
    parts.append(entry)
print(json.dumps({
    "subject": str(msg.get("Subject", "")),
    "type": msg.get_content_type(),
    "boundary": msg.get_boundary() or "",
    "defects": len(msg.defects),
    "parts": parts,
}))
