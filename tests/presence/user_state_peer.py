# Test peer of the user-state notification URLs: python's http.server on
# 127.0.0.1. Prints "port N", then one line per POST: the path, the
# Content-Type and the members "action", "account" and "chatstatus" of the
# body as json.loads reads it ("error=..." when it does not parse). Ends
# after the number of requests given, or after 20 idle seconds.
import http.server
import json
import sys

count = int(sys.argv[1])
seen = 0


class handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_POST(self):
        global seen
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        try:
            state = json.loads(body)
            fields = [state["action"], state["account"], state["chatstatus"]]
        except Exception as e:
            fields = ["error=%r" % e]
        print("|".join([self.path, str(self.headers.get("Content-Type"))] + fields), flush=True)
        self.send_response(200)
        self.send_header("Content-Length", "0")
        self.send_header("Connection", "close")
        self.end_headers()
        seen += 1

    def log_message(self, *args):
        pass


server = http.server.HTTPServer(("127.0.0.1", 0), handler)
server.timeout = 20
print("port %d" % server.server_address[1], flush=True)
while seen < count:
    before = seen
    server.handle_request()
    if seen == before:
        break
