# Test peer of the agent groups' event reports and key actions: python's
# http.server on 127.0.0.1 (or, given a certificate and key, HTTPS).
# Prints "port N", then one line per request:
#   "<method>|<path>|<SOAPAction>|<Content-Type>|<what the body holds>"
# where a JSON body gives "json " and the object as json.loads read it,
# written again compactly in its member order; a SOAP body gives "soap "
# and, after parsing with xml.etree under the SOAP 1.1 envelope namespace,
# the text of Queue and of each child of Element as "name=text" joined by
# ";" ("error ..." when the document is not such a report); an empty body
# gives "empty". Every request is answered 200. Ends after the number of
# requests given as the first argument, or after 20 idle seconds.
import http.server
import json
import ssl
import sys
import xml.etree.ElementTree as ET

SOAP = "{http://schemas.xmlsoap.org/soap/envelope/}"

wanted = int(sys.argv[1])
tls = sys.argv[2:4]
seen = 0


def soap_fields(body):
    root = ET.fromstring(body)
    if root.tag != SOAP + "Envelope":
        raise ValueError("root " + root.tag)
    soap_body = root.find(SOAP + "Body")
    if soap_body is None or len(soap_body) != 1:
        raise ValueError("no single element in Body")
    report = soap_body[0]
    if not report.tag.endswith("}ACDWelcome"):
        raise ValueError("element " + report.tag)
    names = [child.tag for child in report]
    if names != ["Queue", "Element"]:
        raise ValueError("children " + ",".join(names))
    out = ["Queue=" + (report[0].text or "")]
    out += ["%s=%s" % (child.tag, child.text or "") for child in report[1]]
    return ";".join(out)


def describe(body, content_type):
    if not body:
        return "empty"
    if content_type == "application/json":
        return "json " + json.dumps(json.loads(body), separators=(",", ":"), ensure_ascii=False)
    try:
        return "soap " + soap_fields(body)
    except Exception as e:  # the line tells the test what was wrong
        return "error %s" % e


class handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def answer(self):
        global seen
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length).decode("utf-8") if length else ""
        content_type = self.headers.get("Content-Type") or ""
        print("|".join([self.command, self.path, self.headers.get("SOAPAction") or "", content_type,
                        describe(body, content_type)]), flush=True)
        seen += 1
        self.send_response(200)
        self.send_header("Content-Length", "2")
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(b"ok")

    do_GET = answer
    do_POST = answer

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
