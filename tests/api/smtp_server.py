#!/usr/bin/python3
"""A real SMTP server for the mail tests (aiosmtpd; run it with Debian's /usr/bin/python3).

Modes:
  starttls  plain connection that offers STARTTLS and refuses mail and AUTH before it
  smtps     TLS from the first byte (implicit TLS)
  plain     no TLS at all (a client that insists on TLS must refuse it)

AUTH LOGIN and PLAIN accept one user. Every accepted message is written to OUT as
NNNN.json: envelope, whether the session was encrypted, the login used, the header
names and the decoded From, To, Subject and text body (lines ended by LF). Every AUTH attempt is appended
to OUT/auth.log as "mechanism login ok|denied" (never the password).

When listening it prints "READY <port>" on stdout; it stops on SIGTERM or SIGINT.
"""
import argparse
import email
import json
import os
import signal
import socket
import ssl
import sys
import threading
from email import policy

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword


def free_port(host):
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind((host, 0))
        return s.getsockname()[1]


class Recorder:
    def __init__(self, out):
        self.out = out
        self.count = 0
        self.lock = threading.Lock()

    def _write(self, name, record):
        tmp = os.path.join(self.out, name + ".tmp")
        with open(tmp, "w", encoding="utf-8") as f:
            json.dump(record, f, ensure_ascii=False)
        os.replace(tmp, os.path.join(self.out, name))

    async def handle_DATA(self, server, session, envelope):
        msg = email.message_from_bytes(envelope.original_content or envelope.content, policy=policy.default)
        body = msg.get_body(preferencelist=("plain",))
        transport_tls = server.transport is not None and server.transport.get_extra_info("ssl_object") is not None
        login = getattr(session.auth_data, "login", None)
        record = {
            "mail_from": envelope.mail_from,
            "rcpt_tos": list(envelope.rcpt_tos),
            "tls": bool(session.ssl) or transport_tls,
            "auth_login": login.decode("utf-8", "replace") if isinstance(login, bytes) else login,
            "header_names": [k for k in msg.keys()],
            "from": str(msg.get("From", "")),
            "to": str(msg.get("To", "")),
            "subject": str(msg.get("Subject", "")),
            "content_type": msg.get_content_type(),
            "charset": msg.get_content_charset(),
            "body": body.get_content().replace("\r\n", "\n") if body is not None else "",
        }
        with self.lock:
            self.count += 1
            name = "%04d.json" % self.count
        self._write(name, record)
        return "250 OK"


def make_authenticator(out, user, password):
    def authenticator(server, session, envelope, mechanism, auth_data):
        ok = (isinstance(auth_data, LoginPassword) and auth_data.login == user.encode()
              and auth_data.password == password.encode())
        login = auth_data.login.decode("utf-8", "replace") if isinstance(auth_data, LoginPassword) else "?"
        with open(os.path.join(out, "auth.log"), "a", encoding="utf-8") as f:
            f.write("%s %s %s\n" % (mechanism, login, "ok" if ok else "denied"))
        return AuthResult(success=ok, handled=False, auth_data=auth_data)
    return authenticator


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--mode", choices=["starttls", "smtps", "plain"], required=True)
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--cert")
    p.add_argument("--key")
    p.add_argument("--user", default="zorv@teste.local")
    p.add_argument("--password", default="segredo-smtp")
    p.add_argument("--out", required=True)
    a = p.parse_args()

    os.makedirs(a.out, exist_ok=True)
    port = a.port or free_port(a.host)
    context = None
    if a.mode != "plain":
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(a.cert, a.key)

    kwargs = dict(
        hostname=a.host,
        port=port,
        authenticator=make_authenticator(a.out, a.user, a.password),
        auth_required=True,
    )
    if a.mode == "starttls":
        kwargs.update(tls_context=context, require_starttls=True, auth_require_tls=True)
    elif a.mode == "smtps":
        # The wrapped socket does not count as TLS for aiosmtpd's own checks.
        kwargs.update(ssl_context=context, auth_require_tls=False)
    else:
        # Let AUTH through so that a client sending credentials in clear is caught in auth.log.
        kwargs.update(auth_require_tls=False)

    controller = Controller(Recorder(a.out), **kwargs)
    controller.start()
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    print("READY %d" % port, flush=True)
    stop.wait()
    controller.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
