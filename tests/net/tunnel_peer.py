# Fake tunnel server for the tunnel client test. Frames: 1 type byte, a
# 24-bit big-endian length, the payload. Prints "port N" first; at the end
# one line per thing it received, then "done".
import socket
import struct
import sys

def frame(t, payload):
    return bytes([t]) + len(payload).to_bytes(3, "big") + payload

def record(ip, port):
    return socket.inet_aton(ip) + struct.pack(">H", port)

def forward(outer, remote, data, local=None):
    inner = frame(2, remote)
    if local:
        inner += frame(3, local)
    inner += frame(1, data)
    return frame(outer, inner)

def read_exact(c, n):
    out = b""
    while len(out) < n:
        got = c.recv(n - len(out))
        if not got:
            raise EOFError
        out += got
    return out

def read_request(c):
    out = b""
    while not out.endswith(b"\r\n\r\n"):
        got = c.recv(1)
        if not got:
            raise EOFError
        out += got
    return out

def read_frame(c):
    head = read_exact(c, 4)
    return head[0], read_exact(c, int.from_bytes(head[1:], "big"))

s = socket.socket()
s.settimeout(10)
s.bind(("127.0.0.1", 0))
s.listen(2)
print("port %d" % s.getsockname()[1], flush=True)
seen = []
try:
    c, _ = s.accept()
    c.settimeout(10)
    seen.append("request " + read_request(c).decode().replace("\r\n", "|"))
    c.sendall(forward(5, record("192.0.2.10", 40000), b"hello", record("10.0.0.1", 443)))
    t, payload = read_frame(c)
    inner = []
    while payload:
        it, ip = payload[0], payload[4:4 + int.from_bytes(payload[1:4], "big")]
        payload = payload[4 + len(ip):]
        inner.append("%d:%s" % (it, ip.hex()))
    seen.append("reply %d %s" % (t, " ".join(inner)))
    c.sendall(forward(5, record("192.0.2.10", 40000), b""))
    c.sendall(forward(4, record("127.0.0.1", 1234), b"x"))
    c.sendall(forward(4, record("198.51.100.7", 5555), b"y"))
    c.sendall(frame(9, b"ignored") + forward(4, record("192.0.2.11", 1), b"z"))
    seen.append("keepalive " + read_exact(c, 4).hex())
    c.close()
    c, _ = s.accept()
    c.settimeout(10)
    seen.append("again " + read_request(c).decode().replace("\r\n", "|"))
    c.close()
except Exception as e:
    seen.append("error %r" % e)
for line in seen:
    print(line)
print("done", flush=True)
