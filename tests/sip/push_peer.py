# The push relay of the tests: an HTTP (or, given a certificate and key,
# HTTPS) server on 127.0.0.1 that prints "port N", then one JSON line per
# POST: "|"-separated fields method, path, Content-Type, then the outer
# layer's members (sorted, "message" left out) and the inner layer's "to",
# "priority", "forceStart" and "message", both layers parsed by json.loads. It ends after the number of requests given first,
# or after 20 idle seconds.
import http.server
import json
import ssl
import sys

count = int(sys.argv[1])
seen = 0


class handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_POST(self):
        global seen
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        out = [self.command, self.path, str(self.headers.get("Content-Type"))]
        try:
            outer = json.loads(body)
            out += ["%s=%s" % (k, outer[k]) for k in sorted(outer) if k != "message"]
            inner = json.loads(outer["message"])
            out += ["to=" + inner["to"], "priority=" + inner["priority"],
                    "forceStart=" + inner["data"]["forceStart"], "message=" + inner["data"]["message"]]
        except Exception as e:  # a body that is not the two layers
            out.append("error=%r" % e)
        print("|".join(out), flush=True)
        self.send_response(200)
        self.send_header("Content-Length", "2")
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(b"ok")
        seen += 1

    def log_message(self, *args):
        pass


server = http.server.HTTPServer(("127.0.0.1", 0), handler)
server.timeout = 20
if len(sys.argv) > 3:
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[2], sys.argv[3])
    server.socket = context.wrap_socket(server.socket, server_side=True)
print("port %d" % server.server_address[1], flush=True)
while seen < count:
    before = seen
    server.handle_request()
    if seen == before:
        break
