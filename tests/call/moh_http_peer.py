# Test peer of the music-on-hold "http" key: python's http.server on
# loopback. Prints "port N", then for the one request it takes its path and
# every query parameter as python decodes it ("query <name>=<value>" with
# the value in JSON), then "done", and ends. Ends by itself after 20 s.
import http.server
import json
import sys
import threading
import urllib.parse


class handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        print("path %s" % url.path, flush=True)
        for name, value in urllib.parse.parse_qsl(url.query, keep_blank_values=True, strict_parsing=True):
            print("query %s=%s" % (name, json.dumps(value)), flush=True)
        print("done", flush=True)
        self.send_response(200)
        self.send_header("Content-Length", "0")
        self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True
        threading.Thread(target=self.server.shutdown).start()


server = http.server.HTTPServer(("127.0.0.1", 0), handler)
print("port %d" % server.server_address[1], flush=True)
idle = threading.Timer(20, server.shutdown)
idle.daemon = True
idle.start()
server.serve_forever()
