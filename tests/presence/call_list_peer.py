# Test peer of the call-state notification URL: python's http.server on
# 127.0.0.1. Prints "port N", then one line per POST: the path, the
# Content-Type and the body's "action" and the ids of its "calls" as
# json.loads reads them ("error=..." when it does not parse). Ends after one
# request, or after 20 idle seconds.
import http.server
import json


class handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        try:
            state = json.loads(body)
            fields = [state["action"], ",".join(str(c["id"]) + ":" + c["rec"] for c in state["calls"])]
        except Exception as e:
            fields = ["error=%r" % e]
        print("|".join([self.path, str(self.headers.get("Content-Type"))] + fields), flush=True)
        self.send_response(200)
        self.send_header("Content-Length", "0")
        self.send_header("Connection", "close")
        self.end_headers()

    def log_message(self, *args):
        pass


server = http.server.HTTPServer(("127.0.0.1", 0), handler)
server.timeout = 20
print("port %d" % server.server_address[1], flush=True)
server.handle_request()
