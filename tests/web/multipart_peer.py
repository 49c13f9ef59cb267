#!/usr/bin/env python3
"""Records the raw multipart requests that real clients send.

usage: multipart_peer.py DIR
  prints "PORT n" once it listens on 127.0.0.1;
  GET  /        a page whose script posts a FormData (a Blob file and text
                fields) to /upload, then loads /done
  POST /upload  (and any other POST) the request's bytes as received,
                request line, headers and body -> DIR/request-N.raw
Ends after 60 s by itself."""
import os, socket, sys, threading

DIR = sys.argv[1]

PAGE = b"""<!doctype html><html><body><script>
(async () => {
  const form = new FormData();
  form.append('tar', new Blob(['archive \\tbytes\\r\\n'], {type: 'application/x-tar'}), 'x.tar');
  form.append('savetar.x', '3');
  form.append('tags[]', 'a');
  form.append('tags[]', 'b');
  form.append('note', 'Gr\\u00fc\\u00dfe');
  await fetch('/upload', {method: 'POST', body: form});
  location.href = '/done';
})();
</script></body></html>"""

count = 0
lock = threading.Lock()


def read_request(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(65536)
        if not chunk:
            return data
        data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value.strip())
    while len(body) < length:
        chunk = conn.recv(65536)
        if not chunk:
            break
        body += chunk
    return head + b"\r\n\r\n" + body


def serve(conn):
    global count
    with conn:
        request = read_request(conn)
        if request.startswith(b"POST "):
            with lock:
                count += 1
                name = os.path.join(DIR, "request-%d.raw" % count)
            with open(name + ".part", "wb") as f:
                f.write(request)
            os.rename(name + ".part", name)
            body = b"ok"
        elif request.startswith(b"GET / "):
            body = PAGE
        else:
            body = b"done"
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\nContent-Length: %d\r\n\r\n"
                     % len(body) + body)


listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
listener.bind(("127.0.0.1", 0))
listener.listen(8)
print("PORT %d" % listener.getsockname()[1], flush=True)
threading.Timer(60, lambda: os._exit(0)).start()
while True:
    conn, _ = listener.accept()
    threading.Thread(target=serve, args=(conn,), daemon=True).start()
