#!/usr/bin/python3
"""A relay for the SMTP client tests, on 127.0.0.1 with a port of the
system's choice. It prints one JSON object per line: first {"port": N},
then every command it saw ({"cmd": ..., "tls": ...}), every login
({"auth": mechanism, "login": ..., "password": ...}) and every message it
took ({"msg": ...}: the envelope, the raw data in Base64, and what the
standard library's e-mail parser reads from it). It ends after --count
messages, or after --idle seconds without a connection.

  smtp_peer.py [--starttls CERT KEY] [--implicit CERT KEY] [--auth]
               [--login-only] [--ehlo-fail] [--rcpt-fail N] [--count N]
               [--grey ADDRESS] [--blank-line] [--keep-open]

--grey answers 450 (greylisted, try again later) to every RCPT of that
address; --blank-line sends an empty line after each reply to MAIL;
--keep-open answers QUIT with 221 and never closes the connection.
"""
import asyncio
import base64
import email
import email.policy
import json
import ssl
import sys

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword

args = sys.argv[1:]
opts = {"count": 1, "idle": 120, "rcpt_fail": 0, "grey": None}
starttls_ctx = implicit_ctx = None
auth = login_only = ehlo_fail = blank_line = keep_open = False
i = 0
while i < len(args):
    a = args[i]
    if a in ("--starttls", "--implicit"):
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(args[i + 1], args[i + 2])
        if a == "--starttls":
            starttls_ctx = ctx
        else:
            implicit_ctx = ctx
        i += 3
        continue
    if a == "--auth":
        auth = True
    elif a == "--login-only":
        login_only = True
    elif a == "--ehlo-fail":
        ehlo_fail = True
    elif a == "--rcpt-fail":
        opts["rcpt_fail"] = int(args[i + 1])
        i += 1
    elif a == "--grey":
        opts["grey"] = args[i + 1]
        i += 1
    elif a == "--blank-line":
        blank_line = True
    elif a == "--keep-open":
        keep_open = True
    elif a == "--count":
        opts["count"] = int(args[i + 1])
        i += 1
    elif a == "--idle":
        opts["idle"] = float(args[i + 1])
        i += 1
    i += 1


def out(obj):
    sys.stdout.write(json.dumps(obj) + "\n")
    sys.stdout.flush()


def b64(data):
    return base64.b64encode(data).decode()


def parsed(raw):
    msg = email.message_from_bytes(raw, policy=email.policy.default)
    result = {"headers": {}, "parts": []}
    for name in ("subject", "from", "to", "cc", "bcc", "content-type", "x-note", "date", "message-id"):
        if msg[name] is not None:
            result["headers"][name] = str(msg[name])
    for name in ("from", "to"):
        h = msg[name]
        if h is not None and h.addresses:
            result[name + "_name"] = h.addresses[0].display_name
            result[name + "_addr"] = h.addresses[0].addr_spec
    for part in msg.walk():
        if part.is_multipart():
            continue
        payload = part.get_payload(decode=True) or b""
        result["parts"].append({"type": part.get_content_type(), "data": b64(payload)})
    result["defects"] = [type(d).__name__ for d in msg.defects]
    return result


def on_tls(server, session):
    return session.ssl is not None or server.transport.get_extra_info("ssl_object") is not None


class Handler:
    def __init__(self):
        self.messages = 0
        self.rcpt_failures = opts["rcpt_fail"]
        self.done = asyncio.Event()

    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        out({"cmd": "EHLO " + hostname, "tls": on_tls(server, session)})
        session.host_name = hostname
        return responses

    async def handle_HELO(self, server, session, envelope, hostname):
        out({"cmd": "HELO " + hostname, "tls": on_tls(server, session)})
        session.host_name = hostname
        return "250 peer.test"

    async def handle_MAIL(self, server, session, envelope, address, options):
        out({"cmd": "MAIL FROM:<%s>" % address, "tls": on_tls(server, session)})
        envelope.mail_from = address
        return "250 OK\r\n" if blank_line else "250 OK"

    async def handle_RCPT(self, server, session, envelope, address, options):
        out({"cmd": "RCPT TO:<%s>" % address, "tls": on_tls(server, session)})
        if self.rcpt_failures > 0:
            self.rcpt_failures -= 1
            return "550 no such user here"
        if address == opts["grey"]:
            return "450 4.7.1 greylisted, try again later"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        out({"cmd": "DATA", "tls": on_tls(server, session)})
        raw = envelope.original_content or envelope.content
        out({"msg": {"from": envelope.mail_from, "to": envelope.rcpt_tos, "data": b64(raw),
                     "parsed": parsed(raw)}})
        self.messages += 1
        if self.messages >= opts["count"]:
            asyncio.get_event_loop().call_later(0.5, self.done.set)
        return "250 Message accepted for delivery"

    async def handle_QUIT(self, server, session, envelope):
        out({"cmd": "QUIT", "tls": on_tls(server, session)})
        return "221 Bye"


def authenticator(server, session, envelope, mechanism, auth_data):
    if isinstance(auth_data, LoginPassword):
        login, password = auth_data.login.decode(), auth_data.password.decode()
    else:
        login, password = "", ""
    out({"auth": mechanism, "login": login, "password": password})
    return AuthResult(success=(login == "mailer" and password == "s3cret"))


class Relay(SMTP):
    # The challenges most relays send for AUTH LOGIN.
    AuthLoginUsernameChallenge = "Username:"
    AuthLoginPasswordChallenge = "Password:"

    async def smtp_STARTTLS(self, arg):
        out({"cmd": "STARTTLS", "tls": on_tls(self, self.session)})
        return await super().smtp_STARTTLS(arg)

    async def smtp_QUIT(self, arg):
        if not keep_open:
            return await super().smtp_QUIT(arg)
        out({"cmd": "QUIT", "tls": on_tls(self, self.session)})
        await self.push("221 Bye")

    async def smtp_EHLO(self, hostname):
        if ehlo_fail:
            out({"cmd": "EHLO " + hostname, "tls": False})
            await self.push("502 Command not implemented")
            return
        return await super().smtp_EHLO(hostname)


async def main():
    handler = Handler()
    loop = asyncio.get_running_loop()
    kwargs = {"hostname": "peer.test", "tls_context": starttls_ctx, "auth_require_tls": False}
    if auth:
        kwargs["authenticator"] = authenticator
        if login_only:
            kwargs["auth_exclude_mechanism"] = ["PLAIN"]
    else:
        kwargs["auth_exclude_mechanism"] = ["PLAIN", "LOGIN"]
    server = await loop.create_server(lambda: Relay(handler, loop=loop, **kwargs), "127.0.0.1", 0,
                                      ssl=implicit_ctx)
    out({"port": server.sockets[0].getsockname()[1]})
    try:
        await asyncio.wait_for(handler.done.wait(), opts["idle"])
    except asyncio.TimeoutError:
        pass
    server.close()


asyncio.run(main())
