# A stand-in MongoDB server on loopback: reads OP_QUERY insert commands,
# decodes their documents with the BSON library, prints one line per insert
# and answers each with an OP_REPLY holding {ok: 1, n: 1}.
# Arguments: port, inserts to take before it ends, idle time-out in seconds.
import socket
import struct
import sys

import bson

port, wanted, idle = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3])
listener = socket.socket()
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind(('127.0.0.1', port))
listener.listen(4)
listener.settimeout(idle)
print('ready', flush=True)
taken = 0
reply_id = 1000


def read_exactly(conn, n):
    data = b''
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            raise EOFError
        data += chunk
    return data


try:
    while taken < wanted:
        conn, _ = listener.accept()
        conn.settimeout(idle)
        try:
            while taken < wanted:
                head = read_exactly(conn, 16)
                length, request_id, _, opcode = struct.unpack('<iiii', head)
                body = read_exactly(conn, length - 16)
                end = body.index(b'\0', 4)
                ns = body[4:end].decode()
                command = bson.decode(body[end + 9:])
                record = command['documents'][0]
                print('insert', opcode, request_id, ns, command['insert'], record['callid'], record['from'],
                      record['to'], type(record['start']).__name__, flush=True)
                taken += 1
                reply_id += 1
                document = bson.encode({'ok': 1.0, 'n': 1})
                reply_body = struct.pack('<iqii', 0, 0, 0, 1) + document
                conn.sendall(struct.pack('<iiii', 16 + len(reply_body), reply_id, request_id, 1) + reply_body)
        except EOFError:
            pass
        finally:
            conn.close()
except socket.timeout:
    print('idle', flush=True)
