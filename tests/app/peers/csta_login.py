#!/usr/bin/env python3
"""One CSTA StartApplicationSession over plain TCP from a source address of
its own:

  csta_login.py SOURCE HOST PORT USER PASSWORD DOMAIN

Prints the root element of the answer frame ("StartApplicationSessionPosResponse",
"CSTAErrorCode"...), or "closed" when the connection ended without one, or
"timeout" when none came within 15 seconds."""
import re
import socket
import sys


def frame(invoke, xml):
    body = invoke.encode() + xml.encode()
    length = 4 + len(body)
    return bytes([0, 0, length >> 8, length & 0xFF]) + body


def main():
    source, host, port, user, password, domain = sys.argv[1:7]
    conn = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    conn.settimeout(15)
    conn.bind((source, 0))
    try:
        conn.connect((host, int(port)))
        login = ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                 "<StartApplicationSession xmlns=\"http://www.ecma-international.org/standards/ecma-354/appl_session\">"
                 "<applicationInfo><applicationID>guess</applicationID><applicationSpecificInfo><sessionLoginInfo>"
                 "<userName>%s</userName><password>%s</password><domain>%s</domain></sessionLoginInfo>"
                 "</applicationSpecificInfo></applicationInfo></StartApplicationSession>") % (user, password, domain)
        conn.sendall(frame("0001", login))
        data = b""
        while len(data) < 4 or len(data) < ((data[2] << 8) | data[3]):
            chunk = conn.recv(65536)
            if not chunk:
                print("closed")
                return
            data += chunk
    except socket.timeout:
        print("timeout")
        return
    except OSError:
        print("closed")
        return
    root = re.search(r"<([A-Za-z:]+)[ >]", data[8:].decode("utf-8", "replace").split("?>", 1)[-1])
    print(root.group(1) if root else "unknown")


main()
