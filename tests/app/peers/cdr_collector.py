# The web CDR receiver of the exchange tests: python's http.server on
# 127.0.0.1 at the port given first. Each POST body (one CDR as JSON) is
# printed on a line of its own and answered 200 with an empty JSON object.
# Ends after the seconds given second.
import http.server
import sys
import threading


class handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        print(body.decode("utf-8", "replace").replace("\n", " "), flush=True)
        answer = b"{}"
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(answer)))
        self.end_headers()
        self.wfile.write(answer)

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", int(sys.argv[1])), handler)
threading.Timer(float(sys.argv[2]), server.shutdown).start()
print("listening", flush=True)
server.serve_forever()
