# A stand-in MongoDB server on loopback that speaks as a current server
# does: it takes commands as OP_MSG (opCode 2013), and refuses a command in
# the legacy OP_QUERY form (2004) with an OP_REPLY that says so, as servers
# since 5.1 do. An OP_MSG "insert" must carry its "$db" and its records in
# the document sequence "documents" (or as an array in the body); each is
# decoded with the BSON library, printed as one line, and answered with an
# OP_MSG whose body is {ok: 1, n: <records>}. A refused OP_QUERY prints
# "refused 2004 <request id> <collection name>".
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

OP_REPLY, OP_QUERY, OP_MSG = 1, 2004, 2013


def read_exactly(conn, n):
    data = b''
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            raise EOFError
        data += chunk
    return data


def parse_msg(body):
    """The body document and the document sequences of an OP_MSG, checked as
    a server checks them: flag bits, section kinds, sizes that add up."""
    flags = struct.unpack_from('<I', body, 0)[0]
    assert flags & 0xFFFC == 0, 'required flag bits %x' % flags
    end = len(body) - (4 if flags & 1 else 0)
    command, sequences, at = None, {}, 4
    while at < end:
        kind = body[at]
        size = struct.unpack_from('<i', body, at + 1)[0]
        assert at + 1 + size <= end, 'section past the end'
        if kind == 0:
            assert command is None, 'two body sections'
            command = bson.decode(body[at + 1:at + 1 + size])
        elif kind == 1:
            name_end = body.index(b'\0', at + 5)
            name = body[at + 5:name_end].decode()
            docs, rest = [], body[name_end + 1:at + 1 + size]
            while rest:
                n = struct.unpack_from('<i', rest, 0)[0]
                docs.append(bson.decode(rest[:n]))
                rest = rest[n:]
            sequences[name] = docs
        else:
            raise AssertionError('section kind %d' % kind)
        at += 1 + size
    assert at == end and command is not None, 'sections do not fill the message'
    return command, sequences


def answer(conn, opcode, request_id, body):
    global reply_id
    reply_id += 1
    conn.sendall(struct.pack('<iiii', 16 + len(body), reply_id, request_id, opcode) + body)


try:
    while taken < wanted:
        conn, _ = listener.accept()
        conn.settimeout(idle)
        try:
            while taken < wanted:
                head = read_exactly(conn, 16)
                length, request_id, _, opcode = struct.unpack('<iiii', head)
                body = read_exactly(conn, length - 16)
                if opcode == OP_QUERY:
                    end = body.index(b'\0', 4)
                    print('refused', opcode, request_id, body[4:end].decode(), flush=True)
                    document = bson.encode({
                        'ok': 0.0, 'code': 352, 'codeName': 'UnsupportedOpQueryCommand',
                        'errmsg': 'Unsupported OP_QUERY command: insert. The client driver may require an upgrade.'})
                    answer(conn, OP_REPLY, request_id, struct.pack('<iqii', 2, 0, 0, 1) + document)
                    continue
                assert opcode == OP_MSG, 'opcode %d' % opcode
                command, sequences = parse_msg(body)
                records = sequences.get('documents', []) + list(command.get('documents', []))
                for record in records:
                    print('insert', opcode, request_id, command['$db'], command['insert'], record['callid'],
                          record['from'], record['to'], type(record['start']).__name__, flush=True)
                taken += 1
                answer(conn, OP_MSG, request_id, struct.pack('<I', 0) + b'\0' +
                       bson.encode({'n': len(records), 'ok': 1.0}))
        except EOFError:
            pass
        finally:
            conn.close()
except socket.timeout:
    print('idle', flush=True)
