#!/usr/bin/python3
"""Web-socket client of the web client's domain state (Debian package
python3-websockets): connects to the URL with the session cookie, sends
{"action":"get-users"} and prints the first answer whose "action" is
"domain-state", as json.loads read it (re-encoded on one line). Other
events before it are skipped; gives up after 20 seconds."""
import asyncio
import json
import os
import sys

import websockets


async def main(url, session):
    async with websockets.connect(url, extra_headers={"Cookie": "session=" + session},
                                  compression=None, user_agent_header=None) as ws:
        await ws.send(json.dumps({"action": "get-users"}))
        while True:
            data = json.loads(await ws.recv())
            if data.get("action") == "domain-state":
                print(json.dumps(data), flush=True)
                # Done: the connection is dropped without the closing
                # handshake, which the test does not look at.
                os._exit(0)


asyncio.run(asyncio.wait_for(main(sys.argv[1], sys.argv[2]), 20))
