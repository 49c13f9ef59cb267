# A DNS responder for the resolver's tests, on 127.0.0.1 with the standard
# library only. It prints its port and the port of its forger, answers the
# names below, and ends on the datagram "quit" or after 20 s without one.
import select
import socket
import struct
import sys


def labels(name):
    if not name:
        return b'\0'
    return b''.join(bytes([len(l)]) + l.encode() for l in name.split('.')) + b'\0'


def rr(owner, rtype, ttl, rdata):
    return owner + struct.pack('>HHIH', rtype, 1, ttl, len(rdata)) + rdata


def charstr(s):
    return bytes([len(s)]) + s.encode()


QNAME = b'\xc0\x0c'  # pointer to the question's name


def answer(qname, qtype, head):
    """(flags, answers, authorities) for a question; head is the length of
    header plus question, where appended records begin."""
    if (qname, qtype) == ('a.example.test', 1):
        return 0x8180, [rr(QNAME, 1, 300, bytes([192, 0, 2, 10]))], []
    if (qname, qtype) == ('v6.example.test', 28):
        return 0x8180, [rr(QNAME, 28, 300, socket.inet_pton(socket.AF_INET6, '2001:db8::1'))], []
    if (qname, qtype) == ('alias.example.test', 1):
        # CNAME to target.example.test (its suffix a pointer into the
        # question), the target's A record by a pointer to that, and a
        # record for a name off the chain that must not be cached.
        cname = rr(QNAME, 5, 300, b'\x06target\xc0\x12')
        target_at = head + 12
        a = rr(struct.pack('>H', 0xC000 | target_at), 1, 300, bytes([192, 0, 2, 20]))
        off = rr(labels('victim.example.test'), 1, 300, bytes([203, 0, 113, 66]))
        return 0x8180, [cname, a, off], []
    if (qname, qtype) == ('_sip._udp.example.test', 33):
        return 0x8180, [
            rr(QNAME, 33, 120, struct.pack('>HHH', 10, 60, 5060) + labels('sip1.example.test')),
            rr(QNAME, 33, 60, struct.pack('>HHH', 20, 0, 5061) + labels('sip2.example.test')),
        ], []
    if (qname, qtype) == ('zero.example.test', 33):
        return 0x8180, [rr(QNAME, 33, 300, struct.pack('>HHH', 0, 0, 0) + labels('sip.example.test'))], []
    if (qname, qtype) == ('4.3.2.1.e164.arpa', 35):
        return 0x8180, [
            rr(QNAME, 35, 600, struct.pack('>HH', 100, 10) + charstr('u') + charstr('E2U+sip') +
               charstr('!^.*$!sip:info@example.test!') + b'\0'),
            rr(QNAME, 35, 300, struct.pack('>HH', 102, 20) + charstr('') + charstr('') + charstr('') +
               labels('_sip._udp.example.test')),
        ], []
    if (qname, qtype) == ('missing.example.test', 1):
        soa = labels('ns.example.test') + labels('hostmaster.example.test') + \
            struct.pack('>IIIII', 1, 3600, 600, 86400, 120)
        return 0x8183, [], [rr(labels('example.test'), 6, 900, soa)]
    if (qname, qtype) == ('nosoa.example.test', 1):
        return 0x8183, [], []
    if (qname, qtype) == ('zerottl.example.test', 1):
        return 0x8180, [rr(QNAME, 1, 0, bytes([192, 0, 2, 30]))], []
    if (qname, qtype) == ('truncated.example.test', 1):
        return 0x8380, [rr(QNAME, 1, 300, bytes([192, 0, 2, 40]))], []
    if (qname, qtype) == ('forged.example.test', 1):
        return 0x8180, [rr(QNAME, 1, 300, bytes([192, 0, 2, 77]))], []
    return 0x8183, [], []


def main():
    server = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    server.bind(('127.0.0.1', 0))
    forger = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    forger.bind(('127.0.0.1', 0))
    sys.stdout.write('%d\n%d\n' % (server.getsockname()[1], forger.getsockname()[1]))
    sys.stdout.flush()
    while select.select([server], [], [], 20)[0]:
        query, sender = server.recvfrom(4096)
        if query == b'quit':
            break
        if len(query) < 17:
            continue
        qid = struct.unpack('>H', query[:2])[0]
        pos, parts = 12, []
        while pos < len(query) and query[pos] != 0:
            parts.append(query[pos + 1:pos + 1 + query[pos]].decode('ascii', 'replace'))
            pos += 1 + query[pos]
        qtype = struct.unpack('>H', query[pos + 1:pos + 3])[0]
        question = query[12:pos + 5]
        qname = '.'.join(parts)
        flags, answers, authorities = answer(qname, qtype, 12 + len(question))
        if qname == 'forged.example.test':
            # An off-path forger that guessed the id: right question, wrong
            # source port, sent before the real answer.
            fake = struct.pack('>HHHHHH', qid, 0x8180, 1, 1, 0, 0) + question + \
                rr(QNAME, 1, 300, bytes([203, 0, 113, 99]))
            forger.sendto(fake, sender)
        reply = struct.pack('>HHHHHH', qid, flags, 1, len(answers), len(authorities), 0) + question
        server.sendto(reply + b''.join(answers) + b''.join(authorities), sender)


main()
