# Test peer standing in for a MongoDB server: takes one TCP connection on
# 127.0.0.1, prints "port N", then for every wire message it reads the
# header and the OP_QUERY body with struct and prints "query <request id>
# <opcode> flags=<flags> ns=<namespace> skip=<n> return=<n> document=<ok
# when the document's own length matches the rest of the message>
# insert=<the first element's string when it is "insert">", and answers
# OP_REPLY (opcode 1) to that request id with one document {ok: 1.0}.
# Ends when the connection closes, or after 20 idle seconds.
import socket
import struct

listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
listener.bind(("127.0.0.1", 0))
listener.listen(1)
listener.settimeout(20)
print("port %d" % listener.getsockname()[1], flush=True)
conn, _ = listener.accept()
conn.settimeout(20)


def read(n):
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            return None
        data += chunk
    return data


reply_doc = struct.pack("<i", 17) + b"\x01ok\x00" + struct.pack("<d", 1.0) + b"\x00"
while True:
    head = read(16)
    if head is None:
        break
    length, request_id, response_to, opcode = struct.unpack("<iiii", head)
    body = read(length - 16)
    flags = struct.unpack_from("<i", body, 0)[0]
    end = body.index(b"\x00", 4)
    namespace = body[4:end].decode()
    skip, number = struct.unpack_from("<ii", body, end + 1)
    document = body[end + 9:]
    ok = "ok" if len(document) >= 5 and struct.unpack_from("<i", document, 0)[0] == len(document) else "bad"
    insert = ""
    if document[4:5] == b"\x02" and document[5:12] == b"insert\x00":
        size = struct.unpack_from("<i", document, 12)[0]
        insert = document[16:16 + size - 1].decode()
    print("query %d %d flags=%d ns=%s skip=%d return=%d document=%s insert=%s"
          % (request_id, opcode, flags, namespace, skip, number, ok, insert), flush=True)
    reply = struct.pack("<iqii", 0, 0, 0, 1) + reply_doc
    conn.sendall(struct.pack("<iiii", 16 + len(reply), 100 + request_id, request_id, 1) + reply)
