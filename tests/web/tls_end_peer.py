#!/usr/bin/env python3
"""A TLS client that ends its connection one way and reports how the server
answered and whether it closed the TCP connection.

usage: tls_end_peer.py PORT MODE

MODE is one of
  plain           plain HTTP bytes instead of a Client Hello
  fatal_alert     a fatal handshake_failure alert instead of a Client Hello
  unknown_type    a handshake message of type 99 instead of a Client Hello
  hello_request   a HelloRequest (type 0) from the client instead of a
                  Client Hello
  close_notify    a whole handshake, then a close_notify (the server's own
                  close_notify is awaited)
  bad_record      a whole handshake, then a record the server cannot verify

Prints the server's plain records as "alert LEVEL DESCRIPTION" or "record
TYPE", one per line, what follows the handshake as its kind, and last
"<closed>" when the server closed the connection within the wait, else
"<open>".
"""
import socket
import ssl
import sys

WAIT = 5.0


def records(data):
    out = []
    while len(data) >= 5:
        kind, length = data[0], int.from_bytes(data[3:5], "big")
        body = data[5:5 + length]
        if kind == 21 and len(body) == 2:
            out.append("alert %d %d" % (body[0], body[1]))
        else:
            out.append("record %d" % kind)
        data = data[5 + length:]
    return out


def until_closed(sock):
    """Everything the server sends until it closes, and whether it did."""
    sock.settimeout(WAIT)
    got = b""
    try:
        while True:
            d = sock.recv(65536)
            if not d:
                return got, True
            got += d
    except socket.timeout:
        return got, False
    except ConnectionResetError:
        return got, True


def handshake(port):
    raw = socket.create_connection(("127.0.0.1", port))
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    context.maximum_version = ssl.TLSVersion.TLSv1_2
    return context.wrap_socket(raw)


def main():
    port, mode = int(sys.argv[1]), sys.argv[2]
    lines = []
    if mode in ("plain", "fatal_alert", "unknown_type", "hello_request"):
        sock = socket.create_connection(("127.0.0.1", port))
        if mode == "plain":
            sock.sendall(b"GET / HTTP/1.1\r\n\r\n")
        elif mode == "fatal_alert":
            sock.sendall(bytes([21, 3, 3, 0, 2, 2, 40]))
        else:
            body = bytes([99, 0, 0, 4, 1, 2, 3, 4]) if mode == "unknown_type" else bytes([0, 0, 0, 0])
            sock.sendall(bytes([22, 3, 1, 0, len(body)]) + body)
        got, closed = until_closed(sock)
        lines += records(got)
    else:
        tls = handshake(port)
        lines.append("handshake " + tls.version())
        if mode == "close_notify":
            raw = tls.unwrap()
            lines.append("close_notify answered")
            got, closed = until_closed(raw)
            lines += records(got)
        else:
            # Application data the server cannot verify: its fatal alert
            # comes under its keys.
            raw = socket.socket(fileno=tls.detach())
            raw.sendall(bytes([23, 3, 3, 0, 40]) + bytes(40))
            got, closed = until_closed(raw)
            lines.append("answered" if got else "nothing")
    lines.append("<closed>" if closed else "<open>")
    print("\n".join(lines))


if __name__ == "__main__":
    main()
