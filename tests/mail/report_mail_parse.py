#!/usr/bin/env python3
# Reads one mail (headers, blank line, body) on standard input and prints
# what python3's email package finds in it as one JSON object: the
# subject, sender, recipient and content type, and each leaf part with its
# type, charset and decoded text, plus the number of HTML table rows of
# each text/html part (html.parser).
import email
import email.policy
import html.parser
import json
import sys


class RowCounter(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.rows = 0

    def handle_starttag(self, tag, attrs):
        if tag == "tr":
            self.rows += 1


def main():
    raw = sys.stdin.buffer.read()
    msg = email.message_from_bytes(raw, policy=email.policy.compat32)
    parts = []
    for part in msg.walk():
        if part.is_multipart():
            continue
        payload = part.get_payload(decode=True) or b""
        charset = part.get_content_charset()
        text = payload.decode(charset or "utf-8", errors="replace")
        rows = 0
        if part.get_content_type() == "text/html":
            counter = RowCounter()
            counter.feed(text)
            rows = counter.rows
        parts.append({"type": part.get_content_type(), "charset": charset or "", "text": text, "rows": rows})
    print(json.dumps({
        "subject": msg.get("Subject", ""),
        "from": msg.get("From", ""),
        "to": msg.get("To", ""),
        "content_type": msg.get_content_type(),
        "parts": parts,
    }))


main()
