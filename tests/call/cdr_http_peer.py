# Test peer of the web CDR delivery: python's http.server on 127.0.0.1 (or,
# given a certificate and key, HTTPS). Prints "port N", then one line per
# POST. A CDR post (path "/cdr") is parsed with json.loads and printed as
# "cdr|<Content-Type>|<Authorization>|<version>|<callid>|<codes of the trunk
# legs>|<files of the recordings>"; it is answered with status 201 and the
# upload list given as the second argument ("{port}" replaced by this
# server's port). Any other POST is a recording upload, printed as
# "upload|<path>|<Content-Type>|<Authorization>|<body>" and answered 200.
# Ends after the number of requests given first, or after 20 idle seconds.
import http.server
import json
import ssl
import sys

count = int(sys.argv[1])
upload = sys.argv[2]
seen = 0


class handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_POST(self):
        global seen
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        ctype = str(self.headers.get("Content-Type"))
        auth = str(self.headers.get("Authorization"))
        if self.path == "/cdr":
            try:
                cdr = json.loads(body)
                line = ["cdr", ctype, auth, cdr["version"], cdr["callid"],
                        ",".join(str(t["code"]) for t in cdr["trunklegs"]),
                        ",".join(r["file"] for r in cdr["recordings"])]
            except Exception as e:
                line = ["cdr", "error=%r" % e]
            answer = upload.replace("{port}", str(self.server.server_address[1])).encode()
            status = 201
        else:
            line = ["upload", self.path, ctype, auth, body.decode("latin-1")]
            answer = b"ok"
            status = 200
        print("|".join(line), flush=True)
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(answer)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(answer)
        seen += 1

    def log_message(self, *args):
        pass


server = http.server.HTTPServer(("127.0.0.1", 0), handler)
server.timeout = 20
if len(sys.argv) > 4:
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[3], sys.argv[4])
    server.socket = context.wrap_socket(server.socket, server_side=True)
print("port %d" % server.server_address[1], flush=True)
while seen < count:
    before = seen
    server.handle_request()
    if seen == before:
        break
