# The dictionary service as a test sees it: python's http.server behind
# ssl on loopback, one listener per certificate.
#   dict_service_peer.py ANSWER_FILE PORT CERT KEY [PORT CERT KEY ...]
# Prints "ready" once every listener is up, then one line per request:
#   "request <listener port> <method> <path> <header names> <hex of body>"
# (the header names in their order, lower case, comma-separated). Each
# request is answered 200 with the bytes of ANSWER_FILE as they are at that
# moment, as application/json. Runs until it is ended.
import http.server
import ssl
import sys
import threading

answer_file = sys.argv[1]


class handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_POST(self):
        n = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(n) if n > 0 else b""
        names = ",".join(k.lower() for k in self.headers.keys())
        print("request %d %s %s %s %s" % (self.server.server_address[1], self.command, self.path, names,
                                          body.hex()), flush=True)
        with open(answer_file, "rb") as f:
            data = f.read()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)


servers = []
args = sys.argv[2:]
for i in range(0, len(args), 3):
    port, cert, key = int(args[i]), args[i + 1], args[i + 2]
    server = http.server.ThreadingHTTPServer(("127.0.0.1", port), handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    servers.append(server)
for server in servers:
    threading.Thread(target=server.serve_forever, daemon=True).start()
print("ready", flush=True)
threading.Event().wait()
