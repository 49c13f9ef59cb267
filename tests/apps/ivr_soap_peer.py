# Test peer of the IVR node's web callback: python's http.server on
# 127.0.0.1 (or, given a certificate and key, HTTPS). Prints "port N", then
# one line per request:
#   "IvrInput|<method>|<SOAPAction>|<Content-Type>|<CallID>|<Output>|<From>|<To>|<IpAdr>"
# after parsing the body with xml.etree under the SOAP 1.1 envelope
# namespace and checking that IVRInput holds exactly CallID, Output, From,
# To and IpAdr in that order ("error=..." in place of the fields when not).
# The answers, given as arguments, are used in turn: "dest:<number>" an
# IVROutput with that Destination, "wav:<list>" one with that WavFile and
# Clear "false", and a number for a bare status with an empty body.
# Ends after the last answer, or after 20 idle seconds.
import http.server
import ssl
import sys
import xml.etree.ElementTree as ET

SOAP = "{http://schemas.xmlsoap.org/soap/envelope/}"
ORDER = ["CallID", "Output", "From", "To", "IpAdr"]

args = sys.argv[1:]
tls = []
if len(args) >= 2 and args[-1].endswith(".key"):
    tls = args[-2:]
    args = args[:-2]
answers = args
seen = 0


def fields(body):
    root = ET.fromstring(body)
    if root.tag != SOAP + "Envelope":
        raise ValueError("root " + root.tag)
    soap_body = root.find(SOAP + "Body")
    if soap_body is None or len(soap_body) != 1:
        raise ValueError("no single element in Body")
    ivr = soap_body[0]
    if not ivr.tag.endswith("}IVRInput"):
        raise ValueError("element " + ivr.tag)
    names = [child.tag for child in ivr]
    if names != ORDER:
        raise ValueError("children " + ",".join(names))
    return [child.text or "" for child in ivr]


def output(answer):
    if answer.startswith("dest:"):
        inner = "<Destination>%s</Destination>" % answer[5:]
    else:
        inner = "<WavFile>%s</WavFile><Clear>false</Clear>" % answer[4:]
    return ('<?xml version="1.0" encoding="utf-8"?>'
            '<soap:Envelope xmlns:soap="http://schemas.xmlsoap.org/soap/envelope/">'
            '<soap:Body><IVROutput xmlns="http://example.com/ivr">' + inner +
            '</IVROutput></soap:Body></soap:Envelope>').encode()


class handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def answer(self, method):
        global seen
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        try:
            line = fields(body)
        except Exception as e:
            line = ["error=%r" % e]
        print("|".join(["IvrInput", method, str(self.headers.get("SOAPAction")),
                        str(self.headers.get("Content-Type"))] + line), flush=True)
        answer = answers[seen] if seen < len(answers) else "500"
        seen += 1
        if answer[0].isdigit():
            status, data = int(answer), b""
        else:
            status, data = 200, output(answer)
        self.send_response(status)
        self.send_header("Content-Type", "text/xml")
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(data)

    def do_POST(self):
        self.answer("POST")

    def do_GET(self):
        self.answer("GET")

    def log_message(self, *args):
        pass


server = http.server.HTTPServer(("127.0.0.1", 0), handler)
server.timeout = 20
if tls:
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(tls[0], tls[1])
    server.socket = context.wrap_socket(server.socket, server_side=True)
print("port %d" % server.server_address[1], flush=True)
while seen < len(answers):
    before = seen
    server.handle_request()
    if seen == before:
        break
