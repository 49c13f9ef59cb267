# Test peer of system.http: python's http.server on loopback. Prints
# "port N", then one JSON line per request (method, path, headers, body).
# Answers 201 with two Set-Cookie headers and the body "got <body>"; the
# path /silent is never answered. Ends on /quit or after 120 s idle (a
# hang guard: the exchange of a test may take long to start on a busy
# machine).
import http.server
import json
import sys
import threading
import time

last = [time.monotonic()]


class handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self):
        last[0] = time.monotonic()
        n = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(n) if n > 0 else b""
        print(json.dumps({"method": self.command, "path": self.path,
                          "headers": [[k, v] for k, v in self.headers.items()],
                          "body": body.decode("latin-1")}), flush=True)
        if self.path == "/silent":
            self.rfile.read(1)
            self.close_connection = True
            return
        text = b"got " + body
        self.send_response(201)
        self.send_header("Set-Cookie", "a=1")
        self.send_header("Set-Cookie", "b=2")
        self.send_header("Content-Length", str(len(text)))
        self.end_headers()
        self.wfile.write(text)
        if self.path == "/quit":
            threading.Thread(target=self.server.shutdown).start()

    do_GET = answer
    do_POST = answer
    do_PUT = answer
    do_DELETE = answer


def idle():
    while time.monotonic() - last[0] < 120:
        time.sleep(0.5)
    server.shutdown()


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
server.daemon_threads = True
print("port %d" % server.server_address[1], flush=True)
threading.Thread(target=idle, daemon=True).start()
server.serve_forever()
