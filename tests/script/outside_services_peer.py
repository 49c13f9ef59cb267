# Stand-in for the outside services of the built-in scripts, python3's
# http.server on loopback, answering as the providers' published APIs do
# (each under a path prefix of its own): the OAuth 2.0 token endpoints of
# Zoho, Google and FreshBooks, Google's userinfo and tokeninfo, HubSpot's
# CRM v3 contacts search and calls, Zoho CRM v2 Calls, FreshBooks' identity
# and time entries, and the XML-RPC of Yealink's and Snom's redirect
# services. Prints "port N", then one JSON line per request (method, path,
# headers, body). Ends on /quit or after 120 s idle.
import http.server
import json
import re
import sys
import threading
import time
import urllib.parse

last = [time.monotonic()]

# The codes each token endpoint knows, and what it answers for them.
CODES = {
    "zoho-code-1": {"access_token": "zoho-access-1", "refresh_token": "zoho-refresh-1",
                    "api_domain": None, "token_type": "Bearer", "expires_in": 3600},
    "google-code-1": {"access_token": "google-access-1", "refresh_token": "google-refresh-1",
                      "token_type": "Bearer", "expires_in": 3599, "scope": "openid email"},
    # A token that has run out by the time it is used: the script
    # refreshes it first.
    "calendar-code-1": {"access_token": "calendar-access-1", "refresh_token": "calendar-refresh-1",
                        "token_type": "Bearer", "expires_in": 1},
    "fb-code-1": {"access_token": "fb-access-1", "refresh_token": "fb-refresh-1",
                  "token_type": "Bearer", "expires_in": 43200},
}
REFRESHED = {"zoho-refresh-1": "zoho-access-2", "google-refresh-1": "google-access-2",
             "calendar-refresh-1": "calendar-access-2", "fb-refresh-1": "fb-access-2"}
# Google's tokeninfo for the ID tokens of the test.
ID_TOKENS = {"good-id-token": "signin-client", "other-aud-token": "someone-else"}
BAD_MAC = "001565BADBAD"


class handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, code, body, kind="application/json"):
        data = body.encode() if isinstance(body, str) else json.dumps(body).encode()
        self.send_response(code)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def token(self, fields):
        grant = fields.get("grant_type", "")
        if grant == "authorization_code" and fields.get("code") in CODES:
            answer = dict(CODES[fields["code"]])
            if "api_domain" in answer:
                answer["api_domain"] = "http://127.0.0.1:%d/zohoapi" % self.server.server_address[1]
            return self.reply(200, answer)
        if grant == "refresh_token" and fields.get("refresh_token") in REFRESHED:
            return self.reply(200, {"access_token": REFRESHED[fields["refresh_token"]], "expires_in": 3600,
                                    "token_type": "Bearer"})
        return self.reply(400, {"error": "invalid_grant"})

    def bearer(self):
        return self.headers.get("Authorization", "").replace("Bearer ", "", 1)

    def xmlrpc(self, body):
        method = re.search(r"<methodName>([^<]*)</methodName>", body)
        if BAD_MAC in body:
            fault = ("<?xml version='1.0'?><methodResponse><fault><value><struct><member><name>faultCode</name>"
                     "<value><int>4</int></value></member><member><name>faultString</name><value><string>"
                     "unknown device</string></value></member></struct></value></fault></methodResponse>")
            return self.reply(200, fault, "text/xml")
        ok = ("<?xml version='1.0'?><methodResponse><params><param><value><array><data>"
              "<value><boolean>1</boolean></value><value><string>%s done</string></value>"
              "</data></array></value></param></params></methodResponse>" % (method.group(1) if method else "?"))
        return self.reply(200, ok, "text/xml")

    def answer(self):
        last[0] = time.monotonic()
        n = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(n).decode("utf-8", "replace") if n > 0 else ""
        print(json.dumps({"method": self.command, "path": self.path,
                          "headers": [[k, v] for k, v in self.headers.items()], "body": body}), flush=True)
        url = urllib.parse.urlsplit(self.path)
        path, query = url.path, dict(urllib.parse.parse_qsl(url.query))
        if path == "/quit":
            self.reply(200, "{}")
            threading.Thread(target=self.server.shutdown).start()
        elif path in ("/zoho/oauth/v2/token", "/google/token"):
            self.token(dict(urllib.parse.parse_qsl(body)))
        elif path == "/freshbooks/auth/oauth/token":
            self.token(json.loads(body or "{}"))
        elif path == "/google/userinfo":
            if self.bearer().startswith(("google-access", "calendar-access-2")):
                self.reply(200, {"sub": "1001", "email": "ann@example.org", "email_verified": True})
            else:
                self.reply(401, {"error": "invalid_token"})
        elif path == "/google/tokeninfo":
            aud = ID_TOKENS.get(query.get("id_token", ""))
            if aud:
                self.reply(200, {"aud": aud, "email": "guest@example.org", "email_verified": "true",
                                 "name": "Gina Guest", "picture": "https://example.org/g.png",
                                 "exp": str(int(time.time()) + 3600)})
            else:
                self.reply(400, {"error": "invalid_token"})
        elif path == "/hubspot/crm/v3/objects/contacts/search":
            self.reply(200, {"total": 1, "results": [{"id": "501", "properties": {"firstname": "Carl"}}]})
        elif path == "/hubspot/crm/v3/objects/calls":
            self.reply(201, {"id": "901", "properties": json.loads(body).get("properties", {})})
        elif path == "/zohoapi/crm/v2/Calls":
            self.reply(201, {"data": [{"code": "SUCCESS", "details": {"id": "7001"}, "status": "success"}]})
        elif path == "/freshbooks/auth/api/v1/users/me":
            self.reply(200, {"response": {"id": 3, "business_memberships": [{"role": "owner",
                                                                              "business": {"id": 77}}]}})
        elif path == "/freshbooks/timetracking/business/77/time_entries":
            self.reply(200, {"time_entry": {"id": 5}})
        elif path.startswith("/rps/"):
            self.xmlrpc(body)
        else:
            self.reply(404, {"error": "not found"})

    do_GET = answer
    do_POST = answer
    do_PUT = answer


def idle():
    while time.monotonic() - last[0] < 120:
        time.sleep(0.5)
    server.shutdown()


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
server.daemon_threads = True
print("port %d" % server.server_address[1], flush=True)
threading.Thread(target=idle, daemon=True).start()
server.serve_forever()
