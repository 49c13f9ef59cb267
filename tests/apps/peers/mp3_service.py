#!/usr/bin/python3
"""The MP3 conversion service of the voicemail tests: python's http.server
on 127.0.0.1. Prints "port N", then per request one line
"<method>|<path>|<Content-Type>|<body length>|<md5 hex of the body>", and
answers with the status of the first argument and, for 2xx, the bytes
"ID3-fake-mp3-" followed by the body length. Ends after one request or 20
idle seconds."""
import hashlib
import http.server
import sys

status = int(sys.argv[1])


class handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        print("|".join([self.command, self.path, str(self.headers.get("Content-Type")), str(len(body)),
                        hashlib.md5(body).hexdigest()]), flush=True)
        answer = ("ID3-fake-mp3-%d" % len(body)).encode() if 200 <= status < 300 else b""
        self.send_response(status)
        self.send_header("Content-Length", str(len(answer)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(answer)

    def log_message(self, *args):
        pass


server = http.server.HTTPServer(("127.0.0.1", 0), handler)
server.timeout = 20
print("port %d" % server.server_address[1], flush=True)
server.handle_request()
