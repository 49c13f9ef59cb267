# Test peer of a registration whose contact is an http or https URL:
# python's http.server on 127.0.0.1 (or, given a certificate and key,
# HTTPS). Prints "port N", then one line per request:
#   "<method>|<path>|<Content-Type>|<body with CR LF written as \r\n>"
# and answers 200 with an empty body. Ends after the given number of
# requests, or after 20 idle seconds.
import http.server
import ssl
import sys

args = sys.argv[1:]
count = int(args[0])
tls = args[1:3]
seen = 0


class handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_POST(self):
        global seen
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        text = body.decode("utf-8", "replace").replace("\r", "\\r").replace("\n", "\\n")
        print("|".join([self.command, self.path, str(self.headers.get("Content-Type")), text]), flush=True)
        seen += 1
        self.send_response(200)
        self.send_header("Content-Length", "0")
        self.send_header("Connection", "close")
        self.end_headers()

    def log_message(self, *args):
        pass


server = http.server.HTTPServer(("127.0.0.1", 0), handler)
server.timeout = 20
if tls:
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(tls[0], tls[1])
    server.socket = context.wrap_socket(server.socket, server_side=True)
print("port %d" % server.server_address[1], flush=True)
while seen < count:
    before = seen
    server.handle_request()
    if seen == before:
        break
