#!/usr/bin/env python3
"""A browser's ICE agent, written from the STUN and ICE RFCs with python's
standard library: it checks the RTP socket of a call port and says what it
saw, one line per finding; exit status 0 when every check holds.

usage: ice_peer.py PORT LOCAL_UFRAG LOCAL_PWD REMOTE_UFRAG REMOTE_PWD
(local: the call port's credentials; remote: the browser's, i.e. ours)"""
import hmac, hashlib, os, socket, struct, sys, zlib

COOKIE = 0x2112A442


def attr(t, v):
    pad = (4 - len(v) % 4) % 4
    return struct.pack("!HH", t, len(v)) + v + b"\0" * pad


def message(mtype, txid, attrs, key):
    body = b"".join(attr(t, v) for t, v in attrs)
    # MESSAGE-INTEGRITY over the header with a length that covers it
    head = struct.pack("!HHI", mtype, len(body) + 24, COOKIE) + txid
    mac = hmac.new(key, head + body, hashlib.sha1).digest()
    body += attr(0x0008, mac)
    head = struct.pack("!HHI", mtype, len(body) + 8, COOKIE) + txid
    crc = (zlib.crc32(head + body) ^ 0x5354554E) & 0xFFFFFFFF
    return head + body + attr(0x8028, struct.pack("!I", crc))


def parse(data):
    mtype, length, cookie = struct.unpack("!HHI", data[:8])
    txid = data[8:20]
    attrs, pos = [], 20
    while pos + 4 <= len(data):
        t, n = struct.unpack("!HH", data[pos:pos + 4])
        attrs.append((t, data[pos + 4:pos + 4 + n], pos))
        pos += 4 + n + (4 - n % 4) % 4
    return mtype, length, cookie, txid, attrs


def verify(data, key):
    """(integrity ok, fingerprint ok) checked independently of the sender."""
    _, _, _, _, attrs = parse(data)
    mi = [a for a in attrs if a[0] == 0x0008]
    fp = [a for a in attrs if a[0] == 0x8028]
    fp_ok = False
    if fp:
        pos = fp[0][2]
        head = data[:2] + struct.pack("!H", len(data) - 20) + data[4:pos]
        fp_ok = struct.unpack("!I", fp[0][1])[0] == (zlib.crc32(head) ^ 0x5354554E) & 0xFFFFFFFF
    mi_ok = False
    if mi:
        pos = mi[0][2]
        head = data[:2] + struct.pack("!H", pos - 20 + 24) + data[4:pos]
        mi_ok = hmac.compare_digest(hmac.new(key, head, hashlib.sha1).digest(), mi[0][1])
    return mi_ok, fp_ok


def main():
    port = int(sys.argv[1])
    local_ufrag, local_pwd, remote_ufrag, remote_pwd = [a.encode() for a in sys.argv[2:6]]
    target = ("127.0.0.1", port)
    a = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    b = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    a.bind(("127.0.0.1", 0))
    b.bind(("127.0.0.1", 0))
    a.settimeout(3)
    failures = []

    def check(ok, what):
        print(("ok " if ok else "FAIL ") + what)
        if not ok:
            failures.append(what)

    txid = os.urandom(12)
    user = local_ufrag + b":" + remote_ufrag
    request = message(0x0001, txid, [(0x0006, user), (0x0024, struct.pack("!I", 1853824767)),
                                     (0x802A, os.urandom(8))], local_pwd)
    a.sendto(request, target)
    got = []
    try:
        for _ in range(2):
            got.append(a.recvfrom(2048)[0])
    except socket.timeout:
        pass
    check(len(got) == 2, "two answers")
    if len(got) == 2:
        response, triggered = got
        mtype, _, cookie, rtx, attrs = parse(response)
        values = {t: v for t, v, _ in attrs}
        check(mtype == 0x0101 and cookie == COOKIE and rtx == txid, "success response to our transaction")
        check(values.get(0x0006) == user, "response USERNAME copied")
        check(values.get(0x8029) == b"12345678", "response ICE-CONTROLLED 12345678")
        xma = values.get(0x0020, b"")
        host, own_port = a.getsockname()
        want = struct.pack("!BBH", 0, 1, own_port ^ 0x2112) + bytes(
            x ^ y for x, y in zip(socket.inet_aton(host), struct.pack("!I", COOKIE)))
        check(xma == want, "response XOR-MAPPED-ADDRESS is our address")
        check(verify(response, local_pwd) == (True, True), "response integrity (local password) and fingerprint")
        mtype, _, cookie, ttx, attrs = parse(triggered)
        values = {t: v for t, v, _ in attrs}
        check(mtype == 0x0001 and cookie == COOKIE and ttx != txid, "triggered Binding Request")
        check(values.get(0x0006) == remote_ufrag + b":" + local_ufrag, "triggered USERNAME remote:local")
        check(0x0025 not in values, "no USE-CANDIDATE after our ICE-CONTROLLING")
        check(verify(triggered, remote_pwd) == (True, True), "triggered integrity (remote password) and fingerprint")
        # Our success response to the triggered check, twice.
        answer = message(0x0101, ttx, [(0x0020, want)], remote_pwd)
        a.sendto(answer, target)
        a.sendto(answer, target)
        # A DTLS record from the checked address, then one from elsewhere.
        b.sendto(b"\x16\xfe\xfd" + b"B" * 20, target)
        a.sendto(b"\x16\xfe\xfd" + b"A" * 20, target)
    print("address %s:%d" % a.getsockname())
    return 1 if failures else 0


sys.exit(main())
