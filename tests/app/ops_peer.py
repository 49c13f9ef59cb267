# Test peer of the operations services: python's http.server, over TLS when
# given a certificate and key. Serves the files of a folder (update lists
# and downloads), answers a public-address service's two forms and records
# POST requests. Prints "port N", then one line per request:
#   "GET <path> <status>"
#   "POST <path> <header json> <body>"  (the body on the same line)
# Ends on /quit or after 20 s without a request.
#
#   python3 ops_peer.py <folder> [<port> [<cert> <key>]]
import http.server
import json
import os
import ssl
import sys
import threading
import time

folder = sys.argv[1]
port = int(sys.argv[2]) if len(sys.argv) > 2 else 0
last = [time.monotonic()]


class handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send(self, status, body):
        self.send_response(status)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
        print("GET %s %d" % (self.path, status), flush=True)

    def do_GET(self):
        last[0] = time.monotonic()
        p = self.path
        if p == "/quit":
            self.send(200, b"")
            threading.Thread(target=self.server.shutdown).start()
        elif p == "/ip4":
            self.send(200, b"203.0.113.5\n")
        elif p == "/ip6":
            self.send(200, b'{"ip":"2001:db8::1"}')
        else:
            path = os.path.join(folder, p.lstrip("/"))
            if os.path.isfile(path):
                with open(path, "rb") as f:
                    self.send(200, f.read())
            else:
                self.send(404, b"not found")

    def do_POST(self):
        last[0] = time.monotonic()
        n = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(n).decode()
        headers = {k: self.headers.get(k, "") for k in ("X-License-Key", "Content-Type", "Accept")}
        print("POST %s %s %s" % (self.path, json.dumps(headers), body), flush=True)
        self.send_response(200)
        self.send_header("Content-Length", "0")
        self.end_headers()


def idle():
    while time.monotonic() - last[0] < 20:
        time.sleep(0.5)
    server.shutdown()


server = http.server.ThreadingHTTPServer(("127.0.0.1", port), handler)
server.daemon_threads = True
if len(sys.argv) > 4:
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[3], sys.argv[4])
    server.socket = context.wrap_socket(server.socket, server_side=True)
print("port %d" % server.server_address[1], flush=True)
threading.Thread(target=idle, daemon=True).start()
server.serve_forever()
