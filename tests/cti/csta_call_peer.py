#!/usr/bin/env python3
"""A CSTA client logged in as the domain that watches a call between two
phones of the running exchange and uses the feature requests.

  csta_call_peer.py PORT USER PASSWORD DOMAIN CALLER CALLEE OTHER

It monitors CALLER, CALLEE and OTHER, sets do not disturb and forwarding on
OTHER, lists the devices, then prints "ready" and reads events until the
calls of both phones were cleared (or 30 s passed). When the caller's call is
established it holds it with HoldCall. Every payload is checked with
"xmllint --noout". Prints one line per finding and "FAIL ..." for every
broken expectation; exits 0 only without one."""
import socket
import subprocess
import sys
import time
import xml.etree.ElementTree as ET

ED4 = "http://www.ecma-international.org/standards/ecma-323/csta/ed4"
APPL = "http://www.ecma-international.org/standards/ecma-354/appl_session"
failures = []


def fail(text):
    failures.append(text)
    print("FAIL " + text, flush=True)


def frame(invoke, xml):
    body = invoke.encode() + xml.encode()
    length = 4 + len(body)
    return bytes([0, 0, length >> 8, length & 0xFF]) + body


class client:
    def __init__(self, port):
        self.conn = socket.create_connection(("127.0.0.1", int(port)), timeout=40)
        self.buffer = b""
        self.invoke = 100

    def read_frame(self, deadline):
        while True:
            if len(self.buffer) >= 4:
                length = (self.buffer[2] << 8) | self.buffer[3]
                if len(self.buffer) >= length:
                    data, self.buffer = self.buffer[:length], self.buffer[length:]
                    payload = data[8:]
                    lint = subprocess.run(["xmllint", "--noout", "-"], input=payload, capture_output=True)
                    if lint.returncode != 0:
                        fail("xmllint: %s %r" % (lint.stderr.decode(errors="replace"), payload))
                    root = ET.fromstring(payload)
                    return data[4:8].decode(), root.tag.split("}")[1], root
            left = deadline - time.time()
            if left <= 0:
                return None
            self.conn.settimeout(left)
            try:
                chunk = self.conn.recv(65536)
            except socket.timeout:
                return None
            if not chunk:
                return None
            self.buffer += chunk

    def request(self, xml):
        self.invoke += 1
        invoke = "%04d" % self.invoke
        self.conn.sendall(frame(invoke, xml))
        frames = []
        deadline = time.time() + 10
        while True:
            got = self.read_frame(deadline)
            if got is None:
                fail("no answer to %s" % xml[:80])
                return frames
            frames.append(got)
            if got[0] == invoke:
                # Events queued behind the answer follow at once.
                while True:
                    more = self.read_frame(time.time() + 0.5)
                    if more is None:
                        return frames
                    frames.append(more)


def req(name, content, ns=ED4):
    return '<?xml version="1.0" encoding="UTF-8"?><%s xmlns="%s">%s</%s>' % (name, ns, content, name)


def text(root, name):
    for e in root.iter():
        if e.tag.endswith("}" + name):
            return e.text or ""
    return ""


def log_in(c, user, password, domain):
    """StartApplicationSession as the user of the domain; True when the
    exchange answered positively."""
    login = req("StartApplicationSession",
                "<applicationInfo><applicationID>calls</applicationID><applicationSpecificInfo><sessionLoginInfo>"
                "<userName>%s</userName><password>%s</password><domain>%s</domain></sessionLoginInfo>"
                "</applicationSpecificInfo></applicationInfo><requestedProtocolVersions><protocolVersion>%s"
                "</protocolVersion></requestedProtocolVersions>" % (user, password, domain, ED4), APPL)
    return c.request(login)[0][1] == "StartApplicationSessionPosResponse"


def monitor(c, devices):
    """MonitorStart for each device: the devices by their monitor's
    cross-reference id."""
    monitors = {}
    for device in devices:
        got = c.request(req("MonitorStart", "<monitorObject><deviceObject>%s</deviceObject></monitorObject>" % device))
        monitors[text(got[0][2], "monitorCrossRefID")] = device
    return monitors


def main():
    port, user, password, domain, caller, callee, other = sys.argv[1:8]
    c = client(port)
    if not log_in(c, user, password, domain):
        fail("login")
        return 1
    monitors = monitor(c, (caller, callee, other))
    # Registrations may come and go meanwhile: service events are not
    # counted among a request's events.
    names = lambda frames: [f[1] for f in frames if f[1] not in ("OutOfServiceEvent", "BackInServiceEvent")]

    got = c.request(req("SetDoNotDisturb", "<device>%s</device><doNotDisturbOn>true</doNotDisturbOn>" % other))
    print("dnd", names(got), flush=True)
    if names(got) != ["SetDoNotDisturbResponse", "DoNotDisturbEvent"]:
        fail("SetDoNotDisturb gave %s" % names(got))
    got = c.request(req("SetForwarding", "<device>%s</device><forwardingType>forwardBusy</forwardingType>"
                                         "<activateForward>true</activateForward><forwardDN>%s</forwardDN>"
                        % (other, callee)))
    print("forwarding", names(got), flush=True)
    forwarded = [f for f in got if f[1] == "ForwardingEvent"]
    if names(got) != ["SetForwardingResponse", "ForwardingEvent"] or text(forwarded[0][2], "forwardTo") != callee:
        fail("SetForwarding gave %s" % names(got))
    got = c.request(req("GetSwitchingFunctionDevices", ""))
    listed = [text(d, "deviceID") for f in got if f[1] == "SwitchingFunctionDevices"
              for d in f[2].iter() if d.tag.endswith("}device")]
    print("devices", listed, flush=True)
    for device in (caller, callee, other):
        if device not in listed:
            fail("device %s not listed in %s" % (device, listed))
    print("ready", flush=True)

    # The call: events per device in arrival order.
    seen = {caller: [], callee: []}
    held = False
    deadline = time.time() + 30
    while time.time() < deadline:
        got = c.read_frame(deadline)
        if got is None:
            break
        invoke, name, root = got
        if invoke == "9999":
            device = monitors.get(text(root, "monitorCrossRefID"))
            if device in seen:
                seen[device].append(name)
                print("event", device, name, text(root, "callID"), flush=True)
            if device == caller and name == "EstablishedEvent" and not held:
                held = True
                c.conn.sendall(frame("0900", req("HoldCall", "<callToBeHeld><callID>%s</callID><deviceID>%s"
                                                             "</deviceID></callToBeHeld>" % (text(root, "callID"), caller))))
            if all("ConnectionClearedEvent" in events for events in seen.values()):
                break
        elif invoke == "0900":
            print("hold", name, flush=True)
            if name != "HoldCallResponse":
                fail("HoldCall gave %s" % name)
    for device, events in seen.items():
        # The callee's answered state is not asserted: the hold that follows
        # at once may fold it into the callee's next dialog list.
        wanted = ("DeliveredEvent", "EstablishedEvent", "ConnectionClearedEvent") if device == caller else \
            ("DeliveredEvent", "ConnectionClearedEvent")
        for needed in wanted:
            if needed not in events:
                fail("%s got no %s: %s" % (device, needed, events))
        if "DeliveredEvent" in events and "EstablishedEvent" in events and \
                events.index("DeliveredEvent") > events.index("EstablishedEvent"):
            fail("%s: Established before Delivered: %s" % (device, events))
    if "OriginatedEvent" not in seen[caller]:
        fail("the caller got no OriginatedEvent: %s" % seen[caller])
    if "OriginatedEvent" in seen[callee]:
        fail("the callee got an OriginatedEvent: %s" % seen[callee])
    if "HeldEvent" not in seen[caller]:
        fail("the caller got no HeldEvent: %s" % seen[caller])
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
