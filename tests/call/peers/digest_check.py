#!/usr/bin/env python3
"""The provider's check of a digest answer to its 407 challenge.

Reads a request (request line and headers) on standard input and checks
its Proxy-Authorization against the user and password given as arguments,
the realm and nonce of the challenge in provider_uas.xml, and the request
URI. Prints "valid" and exits 0, else prints what is wrong and exits 1.
(sipp's verifyauth reads only the Authorization header.)
"""
import hashlib
import re
import sys

REALM = "provider.test"
NONCE = "5d1c8f0a27b4e3"


def md5(text):
    return hashlib.md5(text.encode()).hexdigest()


def main():
    user, password = sys.argv[1], sys.argv[2]
    lines = sys.stdin.read().replace("\r\n", "\n").split("\n")
    method, request_uri = lines[0].split(" ")[0:2]
    header = next((l.split(":", 1)[1].strip() for l in lines if l.lower().startswith("proxy-authorization:")), None)
    if header is None or not header.startswith("Digest "):
        print("no digest Proxy-Authorization")
        return 1
    params = dict((k, v.strip('"')) for k, v in re.findall(r'(\w+)=("[^"]*"|[^,\s]*)', header[len("Digest "):]))
    for name, expected in (("username", user), ("realm", REALM), ("nonce", NONCE), ("uri", request_uri)):
        if params.get(name) != expected:
            print("%s is %r, not %r" % (name, params.get(name), expected))
            return 1
    ha1 = md5("%s:%s:%s" % (user, REALM, password))
    ha2 = md5("%s:%s" % (method, params["uri"]))
    if params.get("qop") == "auth":
        expected = md5(":".join((ha1, NONCE, params.get("nc", ""), params.get("cnonce", ""), "auth", ha2)))
    else:
        expected = md5("%s:%s:%s" % (ha1, NONCE, ha2))
    if params.get("response") != expected:
        print("response %r, expected %r" % (params.get("response"), expected))
        return 1
    print("valid")
    return 0


if __name__ == "__main__":
    sys.exit(main())
