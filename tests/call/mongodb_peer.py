# Test peer standing in for a MongoDB server: takes one TCP connection on
# 127.0.0.1, prints "port N", then for every wire message it reads the
# header and the OP_MSG body with struct and prints "msg <request id>
# <opcode> flags=<flags> command=<ok when the kind-0 section's document has
# the length it claims> insert=<its "insert" string> $db=<its "$db"
# string> documents=<the count of whole documents in the kind-1 sequence
# "documents", or "bad">", and answers OP_MSG (opcode 2013) to that request
# id with the body {ok: 1.0}. Ends when the connection closes, or after 20
# idle seconds.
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


def strings(document):
    """The top-level string elements of a document whose elements are all
    strings."""
    out, at = {}, 4
    while at < len(document) - 1 and document[at] == 2:
        end = document.index(b"\x00", at + 1)
        name = document[at + 1:end].decode()
        size = struct.unpack_from("<i", document, end + 1)[0]
        out[name] = document[end + 5:end + 4 + size].decode()
        at = end + 5 + size
    return out


def sections(body):
    command, count, at = b"", "bad", 4
    while at < len(body):
        kind = body[at]
        if kind == 0:
            size = struct.unpack_from("<i", body, at + 1)[0]
            command = body[at + 1:at + 1 + size]
            at += 1 + size
        elif kind == 1:
            size = struct.unpack_from("<i", body, at + 1)[0]
            end = body.index(b"\x00", at + 5)
            if body[at + 5:end] == b"documents":
                docs, n = body[end + 1:at + 1 + size], 0
                while len(docs) >= 5 and struct.unpack_from("<i", docs, 0)[0] <= len(docs):
                    docs = docs[struct.unpack_from("<i", docs, 0)[0]:]
                    n += 1
                count = str(n) if not docs else "bad"
            at += 1 + size
        else:
            return b"", "bad"
    return command, count


reply_doc = struct.pack("<i", 17) + b"\x01ok\x00" + struct.pack("<d", 1.0) + b"\x00"
while True:
    head = read(16)
    if head is None:
        break
    length, request_id, response_to, opcode = struct.unpack("<iiii", head)
    body = read(length - 16)
    flags = struct.unpack_from("<I", body, 0)[0]
    command, count = sections(body)
    ok = "ok" if len(command) >= 5 and struct.unpack_from("<i", command, 0)[0] == len(command) else "bad"
    fields = strings(command) if ok == "ok" else {}
    print("msg %d %d flags=%d command=%s insert=%s $db=%s documents=%s"
          % (request_id, opcode, flags, ok, fields.get("insert", ""), fields.get("$db", ""), count), flush=True)
    reply = struct.pack("<I", 0) + b"\x00" + reply_doc
    conn.sendall(struct.pack("<iiii", 16 + len(reply), 100 + request_id, request_id, 2013) + reply)
