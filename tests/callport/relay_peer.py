#!/usr/bin/env python3
"""Two phones talking through a relayed media line: phone A sends RTP to
PORT_A, phone B to PORT_B, one packet each every 20 ms, and each counts the
other's packets that reach it. Prints "A got N B got M".

usage: relay_peer.py PORT_A PORT_B COUNT"""
import select, socket, struct, sys, time


def main():
    port_a, port_b, count = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
    a = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    b = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    a.bind(("127.0.0.1", 0))
    b.bind(("127.0.0.1", 0))
    got = {"A": 0, "B": 0}
    wrong = 0

    def packet(tag, seq):
        return struct.pack("!BBHII", 0x80, 0, seq, seq * 160, 0x1000 if tag == b"A" else 0x2000) + tag * 160

    def drain(deadline):
        nonlocal wrong
        while True:
            left = deadline - time.monotonic()
            ready, _, _ = select.select([a, b], [], [], max(left, 0))
            if not ready:
                return
            for s, me, other in ((a, "A", b"B"), (b, "B", b"A")):
                if s in ready:
                    data = s.recv(2048)
                    if data[12:13] == other:
                        got[me] += 1
                    else:
                        wrong += 1

    start = time.monotonic()
    for seq in range(count):
        a.sendto(packet(b"A", seq), ("127.0.0.1", port_a))
        b.sendto(packet(b"B", seq), ("127.0.0.1", port_b))
        drain(start + (seq + 1) * 0.02)
    drain(time.monotonic() + 0.2)
    print("A got %d B got %d wrong %d" % (got["A"], got["B"], wrong))
    return 0


sys.exit(main())
