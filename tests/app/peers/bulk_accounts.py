#!/usr/bin/env python3
"""Creates extensions through the exchange's REST API on one keep-alive
connection, as an administrator's tool does:

    bulk_accounts.py PORT USER:PASSWORD DOMAIN posts|csv COUNT FIRST [PID [IN_FLIGHT]]

posts: one POST /rest/domain/DOMAIN/addacc per extension FIRST..FIRST+COUNT-1;
csv: one POST of a CSV import with all of them. Prints one line per answer
("200 5000", or "200 csv") as soon as it came, then the seconds the whole
run took on stderr ("elapsed 1.234"). With PID, the process of that id
(the exchange) gets SIGKILL as soon as the last answer came; with
IN_FLIGHT (posts), instead once the post of the extension IN_FLIGHT is sent,
before its answer ("killed 5010"). Exit code 0 when every answer read was
200.
"""
import base64
import http.client
import json
import os
import signal
import sys
import time


def main():
    port, credentials, domain, how = sys.argv[1:5]
    count, first = int(sys.argv[5]), int(sys.argv[6])
    connection = http.client.HTTPConnection("127.0.0.1", int(port), timeout=120)
    headers = {
        "Authorization": "Basic " + base64.b64encode(credentials.encode()).decode(),
        "Content-Type": "application/json",
        "Connection": "keep-alive",
    }
    path = "/rest/domain/%s/addacc" % domain
    all_ok = True

    def post(body, label):
        nonlocal all_ok
        connection.request("POST", path, json.dumps(body), headers)
        answer = connection.getresponse()
        answer.read()
        print(answer.status, label, flush=True)
        all_ok = all_ok and answer.status == 200

    in_flight = int(sys.argv[8]) if len(sys.argv) > 8 else None
    start = time.monotonic()
    if how == "posts":
        for n in range(first, first + count):
            body = {"type": "extensions", "account_ext": str(n), "first_name": "Bulk", "last_name": str(n)}
            if n == in_flight:
                connection.request("POST", path, json.dumps(body), headers)
                os.kill(int(sys.argv[7]), signal.SIGKILL)
                print("killed", n, flush=True)
                return 0 if all_ok else 1
            post(body, n)
    else:
        lines = ["type,alias,first_name,display_name"]
        lines += ["extensions,%d,Bulk,%d" % (n, n) for n in range(first, first + count)]
        post({"csv": "\n".join(lines) + "\n"}, "csv")
    if len(sys.argv) > 7:
        os.kill(int(sys.argv[7]), signal.SIGKILL)
    print("elapsed %.3f" % (time.monotonic() - start), file=sys.stderr, flush=True)
    connection.close()
    return 0 if all_ok else 1


if __name__ == "__main__":
    sys.exit(main())
