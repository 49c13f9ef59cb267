# The CDR receivers of the writer's tests on 127.0.0.1: python's http.server
# on the first port, the same wrapped in TLS (certificate and key given
# fourth and fifth) on the second, and a TCP listener for fixed-format lines
# on the third. Prints "ready" once all listen, then one line per delivery:
#   json <path> <Content-Type> <PrimaryCallID> <member count>  (json.loads)
#   soap <path> <SOAPAction> <Content-Type> <tag of the Body's element> (xml.etree)
#   line <repr of the line with its line end>
# Ends after the seconds given sixth.
import http.server
import json
import socket
import ssl
import sys
import threading
import xml.etree.ElementTree as ET

lock = threading.Lock()


def say(text):
    with lock:
        print(text, flush=True)


class handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        kind = self.headers.get("Content-Type", "")
        try:
            if kind == "application/json":
                doc = json.loads(body.decode("utf-8"))
                say("json %s %s %s %d" % (self.path, kind, doc.get("PrimaryCallID"), len(doc)))
            else:
                root = ET.fromstring(body)
                inner = list(root.find("{http://schemas.xmlsoap.org/soap/envelope/}Body"))[0]
                say("soap %s %s %s %s" % (self.path, self.headers.get("SOAPAction"), kind, inner.tag))
        except Exception as e:  # a broken document is a finding of the test
            say("bad %s %r" % (self.path, e))
        self.send_response(200)
        self.send_header("Content-Length", "0")
        self.end_headers()


def tcp_lines(listener):
    while True:
        conn, _ = listener.accept()
        data = b""
        while True:
            chunk = conn.recv(4096)
            if not chunk:
                break
            data += chunk
            while b"\n" in data:
                line, data = data.split(b"\n", 1)
                say("line %r" % (line + b"\n"))


plain = http.server.ThreadingHTTPServer(("127.0.0.1", int(sys.argv[1])), handler)
secure = http.server.ThreadingHTTPServer(("127.0.0.1", int(sys.argv[2])), handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(sys.argv[4], sys.argv[5])
secure.socket = context.wrap_socket(secure.socket, server_side=True)
listener = socket.socket()
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind(("127.0.0.1", int(sys.argv[3])))
listener.listen(4)
for target in (plain.serve_forever, secure.serve_forever):
    threading.Thread(target=target, daemon=True).start()
threading.Thread(target=tcp_lines, args=(listener,), daemon=True).start()
say("ready")
threading.Event().wait(float(sys.argv[6]))
