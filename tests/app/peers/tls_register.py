# A SIP phone over TLS for one registration: REGISTER, the digest answer to
# the challenge, then prints the status line of each answer, one a line.
# The exchange's certificate is its own (self-signed root): the handshake is
# checked, not the chain. Gives up after 10 s.
#
#   python3 tls_register.py <port> <user> <password>   (domain "localhost")
import hashlib
import re
import socket
import ssl
import sys

port, user, password = int(sys.argv[1]), sys.argv[2], sys.argv[3]
context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
context.check_hostname = False
context.verify_mode = ssl.CERT_NONE
raw = socket.create_connection(('127.0.0.1', port), timeout=10)
tls = context.wrap_socket(raw, server_hostname='localhost')
local_port = tls.getsockname()[1]
buffer = b''


def request(cseq, extra):
    text = ('REGISTER sip:localhost SIP/2.0\r\n'
            'Via: SIP/2.0/TLS 127.0.0.1:%d;branch=z9hG4bK-tls-%d\r\n'
            'From: <sip:%s@localhost>;tag=tls1\r\n'
            'To: <sip:%s@localhost>\r\n'
            'Call-ID: tls-register-%d@127.0.0.1\r\n'
            'CSeq: %d REGISTER\r\n'
            'Contact: <sip:%s@127.0.0.1:%d;transport=tls>\r\n'
            '%s'
            'Max-Forwards: 70\r\nExpires: 120\r\nContent-Length: 0\r\n\r\n'
            % (local_port, cseq, user, user, local_port, cseq, user, local_port, extra))
    tls.sendall(text.encode())


def answer():
    global buffer
    while b'\r\n\r\n' not in buffer:
        chunk = tls.recv(4096)
        if not chunk:
            sys.exit('connection closed')
        buffer += chunk
    head, _, buffer = buffer.partition(b'\r\n\r\n')
    return head.decode()


def md5(text):
    return hashlib.md5(text.encode()).hexdigest()


request(1, '')
first = answer()
print(first.split('\r\n')[0])
challenge = re.search(r'^WWW-Authenticate: Digest (.*)$', first, re.M | re.I)
if not challenge:
    sys.exit(0)
fields = dict(re.findall(r'(\w+)="?([^",]*)"?', challenge.group(1)))
uri = 'sip:localhost'
response = md5('%s:%s:%s' % (md5('%s:%s:%s' % (user, fields['realm'], password)), fields['nonce'],
                             md5('REGISTER:' + uri)))
request(2, 'Authorization: Digest username="%s",realm="%s",nonce="%s",uri="%s",response="%s",algorithm=MD5\r\n'
        % (user, fields['realm'], fields['nonce'], uri, response))
second = answer()
print(second.split('\r\n')[0])
contact = re.search(r'^Contact: (.*)$', second, re.M | re.I)
print('Contact: ' + (contact.group(1) if contact else ''))
tls.close()
