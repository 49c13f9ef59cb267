#!/usr/bin/env python3
"""A CSTA client logged in as the domain that makes a call between two
phones of the running exchange and follows it.

  csta_make_call.py PORT USER PASSWORD DOMAIN CALLER CALLED

It monitors CALLER and CALLED, sends MakeCall from CALLER to CALLED and
reads events until the connections of both devices were cleared (or 40 s
passed). Prints "made <answer> <callID>" for the answer to MakeCall and
"event <device> <name> <callID>" for each call event of the two monitors,
in arrival order; "FAIL ..." for a payload xmllint refuses or a request
without an answer. Exits 0 only without a FAIL."""
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "cti"))
from csta_call_peer import client, failures, fail, log_in, monitor, req, text  # noqa: E402

SERVICE = ("OutOfServiceEvent", "BackInServiceEvent")


def main():
    port, user, password, domain, caller, called = sys.argv[1:7]
    c = client(port)
    if not log_in(c, user, password, domain):
        fail("login")
        return 1
    monitors = monitor(c, (caller, called))
    cleared = set()

    def follow(invoke, name, root):
        if invoke != "9999" or name in SERVICE:
            return
        device = monitors.get(text(root, "monitorCrossRefID"))
        print("event", device, name, text(root, "callID"), flush=True)
        if name == "ConnectionClearedEvent":
            cleared.add(device)

    got = c.request(req("MakeCall", "<callingDevice>%s</callingDevice><calledDirectoryNumber>%s"
                                    "</calledDirectoryNumber><autoOriginate>doNotPrompt</autoOriginate>" % (caller, called)))
    for invoke, name, root in got:
        if name.startswith("MakeCall"):
            print("made", name, text(root, "callID"), flush=True)
        else:
            follow(invoke, name, root)
    deadline = time.time() + 40
    while cleared != {caller, called} and time.time() < deadline:
        frame = c.read_frame(deadline)
        if frame is None:
            break
        follow(*frame)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
