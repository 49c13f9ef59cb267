#!/usr/bin/env python3
# Peer of the UDP send batch tests: two sockets on 127.0.0.1. Prints their
# ports on one line, then one line per datagram as it arrives: the index
# of the socket (0 or 1) and the datagram (its first 40 bytes, with its
# length when longer). Ends once each socket has received "end", or after
# 20 idle seconds (a hang guard), printing "timeout".
import select
import socket
import sys

socks = []
for _ in range(2):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", 0))
    socks.append(s)
print(" ".join(str(s.getsockname()[1]) for s in socks), flush=True)
ended = set()
while len(ended) < 2:
    ready, _, _ = select.select(socks, [], [], 20)
    if not ready:
        print("timeout", flush=True)
        break
    for s in ready:
        data = s.recv(70000)
        i = socks.index(s)
        text = data[:40].decode("latin-1")
        if len(data) > 40:
            text += " +%d" % len(data)
        print("%d %s" % (i, text), flush=True)
        if data == b"end":
            ended.add(i)
