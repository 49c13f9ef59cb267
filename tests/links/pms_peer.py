#!/usr/bin/env python3
"""A hotel PMS on loopback for the links tests: it listens, takes the
exchange's connections one after the other and prints what it sees, one
item a line (flushed at once):

  port N                 the listening port (first line)
  accepted               a connection was taken
  uhll MESSAGE ok|bad    a UHLL frame; ok when its check byte is 0x03 XOR
                         the message bytes
  record MESSAGE         a record frame
  closed                 the exchange closed the connection

  pms_peer.py HOST PROTOCOL STEP...

PROTOCOL is "uhll" or "gcpabx" (a received LS is answered with LA at once).
The steps run in order on the current connection:

  send=HEX     send the bytes
  expect=N     wait until N frames have arrived in all
  close        close the connection and take the next one
  wait         wait until the exchange closes the connection
Messages print with bytes outside printable ASCII as \\xNN. The peer ends
after the last step, or after 120 s in all.
"""
import socket
import sys
import time

STX, ETX = 2, 3
DEADLINE = time.monotonic() + 120


def say(text):
    print(text, flush=True)


def shown(data):
    return "".join(chr(b) if 32 <= b < 127 and b != 92 else "\\x%02x" % b for b in data)


class link:
    def __init__(self, listener, protocol):
        self.listener = listener
        self.protocol = protocol
        self.conn = None
        self.buffer = b""
        self.frames = 0
        self.open = False

    def accept(self):
        self.listener.settimeout(max(0.1, DEADLINE - time.monotonic()))
        self.conn, _ = self.listener.accept()
        self.conn.settimeout(0.2)
        self.buffer = b""
        self.open = True
        say("accepted")

    def take_frames(self):
        while True:
            start = self.buffer.find(bytes([STX]))
            if start < 0:
                return
            end = self.buffer.find(bytes([ETX]), start)
            if end < 0:
                return
            message = self.buffer[start + 1:end]
            if self.protocol == "uhll":
                if len(self.buffer) < end + 2:
                    return
                check = 3
                for b in message:
                    check ^= b
                ok = "ok" if self.buffer[end + 1] == check else "bad"
                self.buffer = self.buffer[end + 2:]
                say("uhll %s %s" % (shown(message), ok))
            else:
                self.buffer = self.buffer[end + 1:]
                say("record %s" % shown(message))
                if message.startswith(b"LS|"):
                    self.conn.sendall(b"\x02LA|DA000101|TI000000|\x03")
            self.frames += 1

    def read_some(self):
        if not self.open:
            time.sleep(0.05)
            return
        try:
            data = self.conn.recv(65536)
        except socket.timeout:
            return
        except OSError:
            data = b""
        if not data:
            self.open = False
            self.conn.close()
            say("closed")
            return
        self.buffer += data
        self.take_frames()


def main():
    host, protocol, steps = sys.argv[1], sys.argv[2], sys.argv[3:]
    family = socket.AF_INET6 if ":" in host else socket.AF_INET
    listener = socket.socket(family, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((host, 0))
    listener.listen(4)
    say("port %d" % listener.getsockname()[1])
    peer = link(listener, protocol)
    peer.accept()
    for step in steps:
        if step.startswith("send="):
            if not peer.open:
                peer.accept()
            peer.conn.sendall(bytes.fromhex(step[5:]))
        elif step.startswith("expect="):
            want = int(step[7:])
            while peer.frames < want and time.monotonic() < DEADLINE:
                if not peer.open:
                    peer.accept()
                peer.read_some()
        elif step == "close":
            if peer.open:
                peer.conn.close()
                peer.open = False
            peer.accept()
        elif step == "wait":
            while peer.open and time.monotonic() < DEADLINE:
                peer.read_some()
    if time.monotonic() >= DEADLINE:
        say("timeout")
        sys.exit(1)


if __name__ == "__main__":
    main()
