#!/usr/bin/python3
"""Receiver of the exchange's outbound POSTs on 127.0.0.1: python's
http.server, plain or (given a certificate and key) HTTPS. Prints "port N",
then one JSON object per request with the path and the headers that matter,
and what the body reads as:
  text/xml          -> "soap": CallID, File and Purpose of the MailboxFile
                       element inside the SOAP envelope (xml.etree);
  application/json  -> "push": the body's "code", and the notification that
                       json.loads reads from the body's "message" string.
Answers 200 with an empty body; ends after the given number of requests or
after 60 idle seconds."""
import http.server
import json
import ssl
import sys
import xml.etree.ElementTree as ET

args = sys.argv[1:]
count = int(args[0])
tls = args[1:3]
seen = 0


def soap(body):
    root = ET.fromstring(body)
    found = [e for e in root.iter() if e.tag.endswith("MailboxFile")]
    if len(found) != 1:
        return {"error": "no MailboxFile"}
    element = found[0]
    return {child.tag: child.text or "" for child in element}


def push(body):
    outer = json.loads(body)
    return {"code": outer["code"], "notification": json.loads(outer["message"])}


class handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_POST(self):
        global seen
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        entry = {
            "path": self.path,
            "type": str(self.headers.get("Content-Type")),
            "action": str(self.headers.get("SOAPAction")),
        }
        try:
            if entry["type"].startswith("text/xml"):
                entry["soap"] = soap(body)
            elif entry["type"].startswith("application/json"):
                entry["push"] = push(body)
        except Exception as error:  # reported to the test, which fails
            entry["error"] = repr(error)
        print(json.dumps(entry), flush=True)
        seen += 1
        self.send_response(200)
        self.send_header("Content-Length", "0")
        self.send_header("Connection", "close")
        self.end_headers()

    def log_message(self, *args):
        pass


server = http.server.HTTPServer(("127.0.0.1", 0), handler)
server.timeout = 60
if tls:
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(tls[0], tls[1])
    server.socket = context.wrap_socket(server.socket, server_side=True)
print("port", server.server_address[1], flush=True)
while seen < count:
    before = seen
    server.handle_request()
    if seen == before:
        break
