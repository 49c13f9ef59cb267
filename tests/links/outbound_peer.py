# The outside services of the action-URL and CRM tests on 127.0.0.1:
# python's http.server on the first port and the same wrapped in TLS
# (certificate and key given third and fourth) on the second. Prints
# "ready" once both listen, then one JSON line per request (keys sorted):
#   path, method, ctype, headers named in the table below,
#   basic: the Authorization Basic token decoded with base64,
#   dnsme: whether x-dnsme-hmac is the hex HMAC-SHA1 of x-dnsme-requestDate
#          keyed with the secret given fifth,
#   json: the body read with json.loads, soap: the SOAP login's username and
#   password read with xml.etree, rest: rest_data of the query string
#   URL-decoded and read with json.loads.
# It plays an action-URL receiver, an identity service (/v2.0/tokens),
# a Salesforce login, query and Task (/services/...) and a SugarCRM REST
# endpoint (/sugar). Ends after the seconds given sixth.
import base64
import hashlib
import hmac
import http.server
import json
import socket
import ssl
import sys
import threading
import urllib.parse
import xml.etree.ElementTree as ET

HTTP, HTTPS = int(sys.argv[1]), int(sys.argv[2])
SECRET = sys.argv[5].encode()
lock = threading.Lock()
SHOWN = ["X-Auth-Token", "X-Project-Id", "x-dnsme-apiKey", "SOAPAction", "Authorization", "X-Extra", "X-Two"]


def say(doc):
    with lock:
        print(json.dumps(doc, sort_keys=True), flush=True)


class handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, body, ctype="application/json"):
        data = body.encode()
        self.send_response(200)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def handle_any(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        url = urllib.parse.urlsplit(self.path)
        seen = {"path": url.path, "method": self.command, "ctype": self.headers.get("Content-Type")}
        seen["names"] = [k for k in self.headers.keys() if k in SHOWN or k.startswith("x-dnsme")]
        for name in SHOWN:
            if self.headers.get(name) is not None:
                seen[name] = self.headers.get(name)
        auth = self.headers.get("Authorization", "")
        if auth.startswith("Basic "):
            seen["basic"] = base64.b64decode(auth[6:], validate=True).decode()
        if self.headers.get("x-dnsme-hmac") is not None:
            date = self.headers.get("x-dnsme-requestDate", "")
            want = hmac.new(SECRET, date.encode(), hashlib.sha1).hexdigest()
            seen["dnsme"] = want == self.headers.get("x-dnsme-hmac") and date.endswith(" GMT")
        query = urllib.parse.parse_qs(url.query)
        try:
            if url.path == "/services/Soap/u/34.0":
                root = ET.fromstring(body)
                ns = "{urn:partner.soap.sforce.com}"
                login = root.find("{http://schemas.xmlsoap.org/soap/envelope/}Body/" + ns + "login")
                seen["soap"] = [login.find(ns + "username").text, login.find(ns + "password").text]
            elif "rest_data" in query:
                seen["rest"] = json.loads(query["rest_data"][0])
                seen["rest_method"] = query["method"][0]
            elif url.path == "/services/data/v34.0/query":
                seen["q"] = query["q"][0]
            elif body:
                seen["json"] = json.loads(body.decode())
        except Exception as e:  # a broken document is a finding of the test
            seen["bad"] = repr(e)
        say(seen)
        self.reply(url, seen)

    def reply(self, url, seen):
        if url.path == "/v2.0/tokens":
            creds = seen.get("json", {}).get("auth", {}).get("RAX-KSKEY:apiKeyCredentials", {})
            if creds.get("apiKey") != "rk-key":
                return self.answer('{"unauthorized":{}}')
            ends = [{"region": "ORD", "publicURL": "http://127.0.0.1:%d/ord" % HTTP},
                    {"region": "dfw", "publicURL": "http://127.0.0.1:%d/first" % HTTP},
                    {"region": "DFW", "publicURL": "http://127.0.0.1:%d/dfw" % HTTP}]
            return self.answer(json.dumps({"access": {
                "token": {"id": "tok-secret-9", "tenant": {"id": "tenant-5"}},
                "serviceCatalog": {"endpoints": ends}}}))
        if url.path == "/services/Soap/u/34.0":
            return self.answer(
                '<?xml version="1.0" encoding="UTF-8"?><soapenv:Envelope '
                'xmlns:soapenv="http://schemas.xmlsoap.org/soap/envelope/"><soapenv:Body>'
                '<loginResponse><result><serverUrl>https://127.0.0.1:%d/services/Soap/u/34.0/00D</serverUrl>'
                '<sessionId>SESSsfsecret42</sessionId></result></loginResponse></soapenv:Body>'
                '</soapenv:Envelope>' % HTTPS, "text/xml")
        if url.path == "/services/data/v34.0/query":
            return self.answer('{"totalSize":1,"records":[{"Id":"003C","AccountId":"001A","Name":"Ann"}]}')
        method = seen.get("rest_method")
        if method == "login":
            return self.answer('{"id":"sugsess77secret","name_value_list":{"user_id":{"value":"u-1"}}}')
        if method == "set_entry":
            return self.answer('{"id":"call-rec-1"}')
        if method == "get_entry_list":
            return self.answer('{"entry_list":[{"id":"contact-9","name_value_list":'
                               '{"phone_work":{"value":"4930123"}}}]}')
        self.answer('{"ok":true}')

    do_GET = do_POST = do_PUT = do_PATCH = do_DELETE = handle_any


class server(http.server.ThreadingHTTPServer):
    daemon_threads = True


plain = server(("127.0.0.1", HTTP), handler)
secure = server(("127.0.0.1", HTTPS), handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(sys.argv[3], sys.argv[4])
secure.socket = context.wrap_socket(secure.socket, server_side=True)
for s in (plain, secure):
    threading.Thread(target=s.serve_forever, daemon=True).start()
print("ready", flush=True)
threading.Event().wait(float(sys.argv[6]))
