# A web client of the running exchange over WebSocket, with python3's
# standard library: logs the extension in through /rest/system/session
# with the MD5 of its web password, opens /websocket with the session
# cookie and prints "ready" after the handshake. Then it reads messages:
# with "chat" as the fourth argument it prints the payload of the first
# chat event and ends; otherwise it stays connected until the exchange
# closes the connection or 60 s have passed.
#
#   python3 ws_session.py <web port> <extension> <web password> [chat]
import base64
import hashlib
import http.client
import json
import os
import socket
import sys

port, user, password = int(sys.argv[1]), sys.argv[2], sys.argv[3]
chat = len(sys.argv) > 4 and sys.argv[4] == "chat"

c = http.client.HTTPConnection("127.0.0.1", port, timeout=20)
digest = hashlib.md5(password.encode()).hexdigest()
c.request("POST", "/rest/system/session",
          json.dumps({"name": "auth", "value": user + "@localhost " + digest}),
          {"Content-Type": "application/json"})
session = json.loads(c.getresponse().read())

s = socket.create_connection(("127.0.0.1", port), timeout=60)
key = base64.b64encode(os.urandom(16)).decode()
s.sendall(("GET /websocket?domain=localhost&user=" + user + " HTTP/1.1\r\nHost: 127.0.0.1\r\n"
           "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
           "Sec-WebSocket-Key: " + key + "\r\nCookie: session=" + session + "\r\n\r\n").encode())
head = b""
while b"\r\n\r\n" not in head:
    more = s.recv(1)
    if not more:
        sys.exit(1)
    head += more
if b" 101 " not in head.split(b"\r\n")[0]:
    print("no upgrade " + head.decode(errors="replace"), flush=True)
    sys.exit(1)
print("ready", flush=True)


def exact(n):
    b = b""
    while len(b) < n:
        more = s.recv(n - len(b))
        if not more:
            sys.exit(0 if not chat else 2)
        b += more
    return b


try:
    while True:
        h = exact(2)
        n = h[1] & 0x7F
        if n == 126:
            n = int.from_bytes(exact(2), "big")
        elif n == 127:
            n = int.from_bytes(exact(8), "big")
        payload = exact(n)
        if chat and h[0] & 0x0F == 1 and json.loads(payload).get("action") == "chat":
            print(payload.decode(), flush=True)
            break
except socket.timeout:
    pass
