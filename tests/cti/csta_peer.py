#!/usr/bin/env python3
"""A CSTA client over plain TCP or TLS: frames StartApplicationSession (domain
login), GetSwitchingFunctionCaps, GetCSTAFeatures, MonitorStart for 41 and
StopApplicationSession, and checks every answer frame: the length field is
the frame's length, the invoke id is echoed, and the XML parses with the
expected root element and default namespace.

  csta_peer.py PORT tls|plain USER PASSWORD DOMAIN

Prints one line per answer ("ok <invoke> <root>") and exits 0 when every
check held, else prints "FAIL ..." and exits 1."""
import socket
import ssl
import sys
import xml.etree.ElementTree as ET

ED4 = "http://www.ecma-international.org/standards/ecma-323/csta/ed4"
APPL = "http://www.ecma-international.org/standards/ecma-354/appl_session"


def frame(invoke, xml):
    body = invoke.encode() + xml.encode()
    length = 4 + len(body)
    return bytes([0, 0, length >> 8, length & 0xFF]) + body


def read_exact(conn, n):
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            raise EOFError("connection closed after %d of %d bytes" % (len(data), n))
        data += chunk
    return data


def read_frame(conn):
    head = read_exact(conn, 4)
    if head[0] != 0 or head[1] != 0:
        raise ValueError("frame does not start with two zero bytes: %r" % head)
    length = (head[2] << 8) | head[3]
    rest = read_exact(conn, length - 4)
    return length, head + rest


def main():
    port, mode, user, password, domain = sys.argv[1:6]
    raw = socket.create_connection(("127.0.0.1", int(port)), timeout=20)
    if mode == "tls":
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
        context.check_hostname = False
        context.verify_mode = ssl.CERT_NONE
        conn = context.wrap_socket(raw)
    else:
        conn = raw

    login = ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
             "<StartApplicationSession xmlns=\"%s\"><applicationInfo><applicationID>peer</applicationID>"
             "<applicationSpecificInfo><sessionLoginInfo><userName>%s</userName><password>%s</password>"
             "<domain>%s</domain></sessionLoginInfo></applicationSpecificInfo></applicationInfo>"
             "<requestedProtocolVersions><protocolVersion>%s</protocolVersion></requestedProtocolVersions>"
             "<requestedSessionDuration>300</requestedSessionDuration></StartApplicationSession>"
             % (APPL, user, password, domain, ED4))
    requests = [
        ("0101", login, "StartApplicationSessionPosResponse", APPL),
        ("0102", "<?xml version=\"1.0\"?><GetSwitchingFunctionCaps xmlns=\"%s\"/>" % ED4,
         "GetSwitchingFunctionCapsResponse", ED4),
        ("0103", "<?xml version=\"1.0\"?><GetCSTAFeatures xmlns=\"%s\"></GetCSTAFeatures>" % APPL,
         "GetCSTAFeaturesResponse", APPL),
        ("0104", "<?xml version=\"1.0\"?><MonitorStart xmlns=\"%s\"><monitorObject><deviceObject>41"
         "</deviceObject></monitorObject></MonitorStart>" % ED4, "MonitorStartResponse", APPL),
    ]
    failed = False
    session = None
    for invoke, xml, root_name, namespace in requests:
        conn.sendall(frame(invoke, xml))
        length, data = read_frame(conn)
        failed |= check(data, length, invoke, root_name, namespace)
        if root_name == "StartApplicationSessionPosResponse":
            session = ET.fromstring(data[8:]).findtext("{%s}sessionID" % APPL)
    stop = ("<?xml version=\"1.0\"?><StopApplicationSession xmlns=\"%s\"><sessionID>%s</sessionID>"
            "</StopApplicationSession>" % (APPL, session))
    conn.sendall(frame("0105", stop))
    length, data = read_frame(conn)
    failed |= check(data, length, "0105", "StopApplicationSessionPosResponse", APPL)
    conn.close()
    return 1 if failed else 0


def check(data, length, invoke, root_name, namespace):
    if length != len(data):
        print("FAIL %s length field %d, frame %d" % (invoke, length, len(data)))
        return True
    if data[4:8].decode() != invoke:
        print("FAIL %s invoke id %r" % (invoke, data[4:8]))
        return True
    try:
        root = ET.fromstring(data[8:])
    except ET.ParseError as error:
        print("FAIL %s does not parse: %s: %r" % (invoke, error, data[8:]))
        return True
    if root.tag != "{%s}%s" % (namespace, root_name):
        print("FAIL %s root %s: %r" % (invoke, root.tag, data[8:]))
        return True
    print("ok %s %s" % (invoke, root_name))
    return False


if __name__ == "__main__":
    sys.exit(main())
