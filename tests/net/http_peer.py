# Test peer of the web client: python's http.server speaking HTTP/1.1 with
# keep-alive, plus raw answers the standard handler does not give (chunked
# in pieces, no length, 100 Continue, Connection: close, HTTP/1.0 without
# keep-alive, silence, an oversized chunk). Prints "port N", then one line per request:
# "request <client port> <method> <path> <body length>". Ends on /quit or
# after 20 s without a request.
import http.server
import sys
import threading
import time

last = [time.monotonic()]


class handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def raw(self, data):
        self.wfile.write(data)
        self.wfile.flush()

    def answer(self):
        last[0] = time.monotonic()
        n = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(n) if n > 0 else b""
        print("request %d %s %s %d" % (self.client_address[1], self.command, self.path, len(body)), flush=True)
        p = self.path
        if p == "/quit":
            self.raw(b"HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
            self.close_connection = True
            threading.Thread(target=self.server.shutdown).start()
        elif p == "/chunked":
            self.raw(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel")
            time.sleep(0.05)
            self.raw(b"lo\r\n6; x=y\r\n world\r\n0\r\n")
            time.sleep(0.05)
            self.raw(b"\r\n")
        elif p == "/nolength":
            self.raw(b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\nuntil the end")
            self.close_connection = True
        elif p == "/continue":
            self.raw(b"HTTP/1.1 100 Continue\r\n\r\n")
            time.sleep(0.05)
            self.raw(b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")
        elif p == "/close":
            self.raw(b"HTTP/1.1 200 OK\r\nContent-Length: 6\r\nConnection: close\r\n\r\nclosed")
            self.close_connection = True
        elif p == "/old":
            # An HTTP/1.0 answer without keep-alive: the server closes.
            self.raw(b"HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\nold")
            self.close_connection = True
        elif p == "/silent":
            self.rfile.read(1)  # until the client gives up
            self.close_connection = True
        elif p == "/hangup":
            self.close_connection = True
        elif p == "/bigchunk":
            self.raw(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n100000000\r\nxx")
            self.rfile.read(1)
            self.close_connection = True
        else:
            text = ("%s %s %d" % (self.command, p, len(body))).encode()
            self.send_response(200)
            self.send_header("Content-Length", str(len(text)))
            self.send_header("X-Folded", "first")
            self.end_headers()
            if self.command != "HEAD":
                self.wfile.write(text)

    do_GET = answer
    do_POST = answer
    do_HEAD = answer


def idle():
    while time.monotonic() - last[0] < 20:
        time.sleep(0.5)
    server.shutdown()


server = http.server.ThreadingHTTPServer(("127.0.0.1", int(sys.argv[1]) if len(sys.argv) > 1 else 0), handler)
server.daemon_threads = True
print("port %d" % server.server_address[1], flush=True)
threading.Thread(target=idle, daemon=True).start()
server.serve_forever()
