# Test peer of the attendant's door opener: python's http.server on
# 127.0.0.1. Prints "port N", then "<method>|<path>" for each request, and
# answers the requests in turn with the status codes given as arguments
# (a 302 with a Location). Ends after the last code, or after 20 idle
# seconds.
import http.server
import sys

codes = [int(c) for c in sys.argv[1:]]
seen = 0


class handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        global seen
        print("|".join([self.command, self.path]), flush=True)
        code = codes[seen]
        seen += 1
        self.send_response(code)
        if code == 302:
            self.send_header("Location", "/elsewhere")
        self.send_header("Content-Length", "0")
        self.send_header("Connection", "close")
        self.end_headers()

    def log_message(self, *args):
        pass


server = http.server.HTTPServer(("127.0.0.1", 0), handler)
server.timeout = 20
print("port %d" % server.server_address[1], flush=True)
while seen < len(codes):
    before = seen
    server.handle_request()
    if seen == before:
        break
