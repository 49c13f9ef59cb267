#!/usr/bin/env python3
"""A bounded flood of new INVITEs over UDP on loopback, as a scanner sends
them: each INVITE is a call of its own (fresh Call-ID and From tag), none is
ever acknowledged, and each carries an SDP offer. Prints the final answers
of the calls (the first of each), as "status count" lines, once the answers
of the last second are in.

    invite_flood.py PORT SOURCES RATE COUNT

PORT: the exchange's SIP UDP port on 127.0.0.1. SOURCES: the addresses the
INVITEs come from, one ("127.0.0.2") or a range of last bytes
("127.0.0.10-250"), taken in turn. RATE: INVITEs a second. COUNT: INVITEs in
all (at most 2000).
"""
import collections
import select
import socket
import sys
import time
import uuid


def sources_of(text):
    if "-" not in text:
        return [text]
    first, last = text.split("-")
    prefix, low = first.rsplit(".", 1)
    return ["%s.%d" % (prefix, n) for n in range(int(low), int(last) + 1)]


def invite(port, local, number):
    call_id = uuid.uuid4().hex
    sdp = ("v=0\r\no=- 1 1 IN IP4 %s\r\ns=-\r\nc=IN IP4 %s\r\nt=0 0\r\n"
           "m=audio 4000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n") % (local[0], local[0])
    return ("INVITE sip:9%04d@localhost SIP/2.0\r\n"
            "Via: SIP/2.0/UDP %s:%d;branch=z9hG4bK-%s;rport\r\n"
            "Max-Forwards: 70\r\n"
            "From: <sip:100@localhost>;tag=%s\r\n"
            "To: <sip:9%04d@localhost>\r\n"
            "Call-ID: %s@%s\r\n"
            "CSeq: 1 INVITE\r\n"
            "Contact: <sip:100@%s:%d>\r\n"
            "User-Agent: flood\r\n"
            "Content-Type: application/sdp\r\n"
            "Content-Length: %d\r\n\r\n%s") % (
                number % 10000, local[0], local[1], call_id[:16], call_id[16:24], number % 10000, call_id,
                local[0], local[0], local[1], len(sdp), sdp)


def main():
    port, sources, rate, count = int(sys.argv[1]), sources_of(sys.argv[2]), float(sys.argv[3]), int(sys.argv[4])
    count = min(count, 2000)
    sockets = []
    for address in sources:
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.bind((address, 0))
        s.setblocking(False)
        sockets.append(s)
    finals = collections.Counter()
    # The first final answer of each call: retransmissions of an answer
    # that is never acknowledged are not counted again.
    answered = set()

    def drain(timeout):
        ready, _, _ = select.select(sockets, [], [], timeout)
        for s in ready:
            while True:
                try:
                    data = s.recv(65536)
                except BlockingIOError:
                    break
                lines = data.decode("latin-1").split("\r\n")
                parts = lines[0].split(" ", 2)
                if len(parts) < 2 or parts[0] != "SIP/2.0" or not parts[1].isdigit() or int(parts[1]) < 200:
                    continue
                call_id = next((l.split(":", 1)[1].strip() for l in lines
                                if l.lower().startswith(("call-id:", "i:"))), "")
                if call_id not in answered:
                    answered.add(call_id)
                    finals[parts[1]] += 1

    start = time.monotonic()
    for n in range(count):
        s = sockets[n % len(sockets)]
        s.sendto(invite(port, s.getsockname(), n).encode(), ("127.0.0.1", port))
        due = start + (n + 1) / rate
        while True:
            left = due - time.monotonic()
            if left <= 0:
                break
            drain(left)
    end = time.monotonic() + 1.0
    while time.monotonic() < end:
        drain(end - time.monotonic())
    for status in sorted(finals):
        print(status, finals[status])


if __name__ == "__main__":
    main()
