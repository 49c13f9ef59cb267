#!/usr/bin/env python3
"""Receives the exchange's own SOAP messages: python's http.server on
127.0.0.1. Prints "port N", then one line per request:

  <method>|<path>|<SOAPAction>|<Content-Type>|<fields>

where fields are, after parsing the body with xml.etree.ElementTree, the
message element's local name and then every leaf below it as name=text
joined by ";" ("error ..." when the body is no SOAP 1.1 envelope, the
"sns" prefix is not bound to the system's namespace, or the Body does not
hold exactly one element of that namespace). Every request is answered
200. Given a certificate and key after the count, it serves HTTPS.
Ends after the number of requests given as the first argument, or
after 20 idle seconds."""
import http.server
import ssl
import sys
import xml.etree.ElementTree as ET

ENV = "http://schemas.xmlsoap.org/soap/envelope/"
SNS = "http://telmond.invalid/pbx"

wanted = int(sys.argv[1])
tls = sys.argv[2:4]
seen = 0


def fields(body):
    if 'xmlns:sns="%s"' % SNS not in body or 'xmlns:env="%s"' % ENV not in body:
        raise ValueError("namespace declarations missing")
    root = ET.fromstring(body)
    if root.tag != "{%s}Envelope" % ENV:
        raise ValueError("root " + root.tag)
    soap_body = root.find("{%s}Body" % ENV)
    if soap_body is None or len(soap_body) != 1:
        raise ValueError("no single element in Body")
    message = soap_body[0]
    if not message.tag.startswith("{%s}" % SNS):
        raise ValueError("element " + message.tag)
    out = [message.tag[len(SNS) + 2:]]

    def leaves(element):
        for child in element:
            if len(child):
                leaves(child)
            else:
                out.append("%s=%s" % (child.tag, child.text or ""))

    leaves(message)
    return ";".join(out)


class handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_POST(self):
        global seen
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length).decode("utf-8") if length else ""
        try:
            described = fields(body)
        except Exception as e:  # the line tells the test what was wrong
            described = "error %s" % e
        print("|".join([self.command, self.path, self.headers.get("SOAPAction") or "",
                        self.headers.get("Content-Type") or "", described]), flush=True)
        seen += 1
        self.send_response(200)
        self.send_header("Content-Length", "2")
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(b"ok")

    def log_message(self, *args):
        pass


server = http.server.HTTPServer(("127.0.0.1", 0), handler)
if tls:
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(tls[0], tls[1])
    server.socket = context.wrap_socket(server.socket, server_side=True)
server.timeout = 20
print("port %d" % server.server_address[1], flush=True)
while seen < wanted:
    before = seen
    server.handle_request()
    if seen == before:
        break
