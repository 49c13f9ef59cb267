# Target of the outbound HTTP resource tests: python's http.server on
# loopback. Prints "port N", then one JSON line per request (method, path,
# headers, body). The path /missing answers 404 "no such thing", /silent is
# never answered, every other path answers 200 with the header "X-Peer: 1"
# and the body "got <body>". Ends on /quit or after 20 s idle.
import http.server
import json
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
        status, text = (404, b"no such thing") if self.path == "/missing" else (200, b"got " + body)
        self.send_response(status)
        self.send_header("X-Peer", "1")
        self.send_header("Content-Length", str(len(text)))
        self.end_headers()
        self.wfile.write(text)
        if self.path == "/quit":
            threading.Thread(target=self.server.shutdown).start()

    do_GET = answer
    do_POST = answer
    do_PUT = answer


def idle():
    while time.monotonic() - last[0] < 20:
        time.sleep(0.5)
    server.shutdown()


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
server.daemon_threads = True
print("port %d" % server.server_address[1], flush=True)
threading.Thread(target=idle, daemon=True).start()
server.serve_forever()
