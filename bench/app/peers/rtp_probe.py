#!/usr/bin/env python3
"""The phones' audio of a few calls through the exchange, measured.

Binds STREAMS UDP ports on 127.0.0.1 (the kernel picks them) and writes
their numbers, one a line, to PORTS_OUT: the benchmark gives them to sipp
as the calls' SDP ports. The peer files (appended to by sipp as the calls
are set up) give, one a line, "LOCAL_PORT REMOTE_IP REMOTE_PORT": the
exchange's media address of that leg. From then on that port sends a
G.711 u-law stream (160 bytes every 20 ms, a 1 kHz tone) there and reads
what reaches it. Each payload starts with a mark (the sending port, a
sequence number and the send time), so that a packet is known wherever it
arrives whatever the exchange writes in the RTP header; arrivals are the
kernel's receive times (SO_TIMESTAMPNS).

On SIGTERM (or SIGINT) the probe reads PHASES, lines "NAME START END"
(Unix seconds), and writes to OUT one line per phase, over the packets
sent from START to END by all streams:
  NAME streams sent received lost loss% max_gap_ms jitter_ms jitter_max_ms
       delay_p50_ms delay_p99_ms delay_max_ms late_max_ms dup
max_gap: the longest time between two packets in a row that reached a port
(20 ms when nothing is lost or held back); jitter: the interarrival jitter
of RTP (RFC 3550, 8 kHz clock) of each stream in milliseconds, its mean and
its largest; delay: send to arrival through the exchange; late: how late
the probe itself sent a packet against its 20 ms schedule (a probe starved
of its core would show here, not in the exchange's figures); dup: packets
that arrived twice.
"""
import argparse
import math
import os
import selectors
import signal
import socket
import struct
import sys
import time

SO_TIMESTAMPNS = getattr(socket, "SO_TIMESTAMPNS", 35)
PTIME = 0.020
MARK = struct.Struct("!4sHId")  # magic, sending port, sequence, send time
MAGIC = b"PRB1"


def ulaw(sample):
    """A 16-bit linear sample as G.711 u-law."""
    bias, clip = 0x84, 32635
    sign = 0x80 if sample < 0 else 0
    sample = min(abs(sample), clip) + bias
    exponent = 7
    mask = 0x4000
    while exponent > 0 and not sample & mask:
        exponent -= 1
        mask >>= 1
    mantissa = (sample >> (exponent + 3)) & 0x0F
    return ~(sign | (exponent << 4) | mantissa) & 0xFF


TONE = bytes(ulaw(int(16000 * math.sin(2 * math.pi * n / 8))) for n in range(8)) * 20


class stream:
    def __init__(self, sock):
        self.sock = sock
        self.port = sock.getsockname()[1]
        self.dest = None
        self.seq = 0
        self.next_at = 0.0
        self.sent = []  # send time by sequence number
        self.late = []  # how late each send was against the schedule
        self.ssrc = self.port


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--streams", type=int, required=True)
    ap.add_argument("--ports-out", required=True)
    ap.add_argument("--peers", nargs="+", required=True)
    ap.add_argument("--phases", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--dump", help="every packet that arrived: sending port, sequence, sent, arrived")
    args = ap.parse_args()

    sel = selectors.DefaultSelector()
    streams = {}
    for _ in range(args.streams):
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.setsockopt(socket.SOL_SOCKET, SO_TIMESTAMPNS, 1)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 20)
        s.bind(("127.0.0.1", 0))
        s.setblocking(False)
        st = stream(s)
        streams[st.port] = st
        sel.register(s, selectors.EVENT_READ, st)
    with open(args.ports_out + ".tmp", "w") as f:
        f.write("".join(f"{p}\n" for p in streams))
    os.rename(args.ports_out + ".tmp", args.ports_out)

    # arrivals[sending port] = list of (sequence, kernel arrival time)
    arrivals = {p: [] for p in streams}
    stop = []
    signal.signal(signal.SIGTERM, lambda *_: stop.append(1))
    signal.signal(signal.SIGINT, lambda *_: stop.append(1))
    peer_pos = {name: 0 for name in args.peers}
    next_peer_look = 0.0
    cmsg_space = socket.CMSG_SPACE(16)

    while not stop:
        now = time.time()
        if now >= next_peer_look:
            next_peer_look = now + 0.1
            for name in args.peers:
                try:
                    with open(name) as f:
                        f.seek(peer_pos[name])
                        text = f.read()
                except FileNotFoundError:
                    continue
                done = text.rfind("\n") + 1
                peer_pos[name] += done
                for line in text[:done].splitlines():
                    parts = line.split()
                    if len(parts) == 3 and int(parts[0]) in streams:
                        st = streams[int(parts[0])]
                        if st.dest is None:
                            st.next_at = time.time()
                        st.dest = (parts[1], int(parts[2]))
        for st in streams.values():
            if st.dest is None:
                continue
            now = time.time()
            while st.next_at <= now:
                t = time.time()
                header = struct.pack("!BBHII", 0x80, 0, st.seq & 0xFFFF, (st.seq * 160) & 0xFFFFFFFF, st.ssrc)
                payload = MARK.pack(MAGIC, st.port, st.seq, t) + TONE[MARK.size:]
                try:
                    st.sock.sendto(header + payload, st.dest)
                except (BlockingIOError, ConnectionRefusedError):
                    pass
                st.sent.append(t)
                st.late.append(t - st.next_at)
                st.seq += 1
                st.next_at += PTIME
        due = min((st.next_at for st in streams.values() if st.dest is not None), default=time.time() + 0.1)
        timeout = max(0.0, min(due, next_peer_look) - time.time())
        for key, _ in sel.select(timeout):
            sock = key.fileobj
            while True:
                try:
                    data, anc, _, _ = sock.recvmsg(2048, cmsg_space)
                except (BlockingIOError, ConnectionRefusedError):
                    break
                arrived = None
                for level, kind, value in anc:
                    if level == socket.SOL_SOCKET and kind == SO_TIMESTAMPNS and len(value) >= 16:
                        sec, nsec = struct.unpack("qq", value[:16])
                        arrived = sec + nsec / 1e9
                if arrived is None:
                    arrived = time.time()
                if len(data) < 12 + MARK.size:
                    continue
                magic, sender, seq, _ = MARK.unpack_from(data, 12)
                if magic == MAGIC and sender in arrivals:
                    arrivals[sender].append((seq, arrived))

    phases = []
    try:
        with open(args.phases) as f:
            for line in f:
                parts = line.split()
                if len(parts) == 3:
                    phases.append((parts[0], float(parts[1]), float(parts[2])))
    except FileNotFoundError:
        pass
    with open(args.out, "w") as out:
        for name, start, end in phases:
            out.write(report(name, start, end, streams, arrivals) + "\n")
    if args.dump:
        with open(args.dump, "w") as out:
            for port, got in arrivals.items():
                sent = streams[port].sent
                out.write("".join(f"{port} {seq} {sent[seq]:.6f} {at:.6f}\n" for seq, at in got if seq < len(sent)))


def report(name, start, end, streams, arrivals):
    sent = received = dup = 0
    max_gap = late_max = 0.0
    jitters, delays = [], []
    active = 0
    for port, st in streams.items():
        seqs = [i for i, t in enumerate(st.sent) if start <= t <= end]
        if not seqs:
            continue
        active += 1
        first, last = seqs[0], seqs[-1]
        sent += len(seqs)
        late_max = max(late_max, max(st.late[first:last + 1]))
        seen = set()
        got = []
        for seq, at in arrivals[port]:
            if first <= seq <= last:
                if seq in seen:
                    dup += 1
                    continue
                seen.add(seq)
                got.append((at, seq))
        received += len(got)
        got.sort()
        jitter = 0.0
        for (a0, s0), (a1, s1) in zip(got, got[1:]):
            max_gap = max(max_gap, a1 - a0)
            d = (a1 - a0) - (st.sent[s1] - st.sent[s0])
            jitter += (abs(d) - jitter) / 16
        jitters.append(jitter)
        delays.extend(at - st.sent[seq] for at, seq in got)
    delays.sort()

    def pick(q):
        return 1000 * delays[min(len(delays) - 1, int(q * len(delays)))] if delays else 0.0

    lost = sent - received
    return (f"{name} {active} {sent} {received} {lost} {100 * lost / sent if sent else 0:.2f} "
            f"{1000 * max_gap:.1f} {1000 * sum(jitters) / len(jitters) if jitters else 0:.2f} "
            f"{1000 * max(jitters, default=0):.2f} {pick(0.5):.2f} {pick(0.99):.2f} {pick(1.0):.2f} "
            f"{1000 * late_max:.1f} {dup}")


if __name__ == "__main__":
    sys.exit(main())
