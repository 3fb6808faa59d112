"""An independent SMTP server for the sender's tests: Debian's aiosmtpd,
requiring STARTTLS and a sign-in. Usage: aiosmtpd_peer.py CERT KEY USER PASSWORD

Prints the port it listens on, takes one message, then prints what Python's
own email parser reads from it as one line of JSON and exits.
"""
import asyncio
import hashlib
import json
import socket
import ssl
import sys
import threading
from email import policy
from email.parser import BytesParser

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword

cert, key, user, password = sys.argv[1:5]
got = threading.Event()
seen = {}


class Handler:
    async def handle_DATA(self, server, session, envelope):
        seen["mail_from"] = envelope.mail_from
        seen["rcpt_tos"] = envelope.rcpt_tos
        seen["content"] = envelope.original_content or envelope.content
        got.set()
        return "250 OK"


def authenticator(server, session, envelope, mechanism, data):
    ok = isinstance(data, LoginPassword) and data.login == user.encode() and data.password == password.encode()
    seen.setdefault("auth", []).append(mechanism)
    return AuthResult(success=ok)


ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
ctx.load_cert_chain(cert, key)
with socket.socket() as s:
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
controller = Controller(Handler(), hostname="127.0.0.1", port=port, tls_context=ctx, require_starttls=True,
                        auth_required=True, auth_require_tls=True, authenticator=authenticator)
controller.start()
print(port, flush=True)
got.wait(30)
controller.stop()

msg = BytesParser(policy=policy.default).parsebytes(seen.get("content", b""))
out = {
    "mail_from": seen.get("mail_from"),
    "rcpt_tos": seen.get("rcpt_tos"),
    "auth": seen.get("auth"),
    "subject": str(msg["subject"]),
    "from": str(msg["from"]),
    "to": str(msg["to"]),
    "cc": str(msg["cc"]),
    "defects": [str(d) for part in msg.walk() for d in part.defects],
    "text": msg.get_body(("plain",)).get_content(),
    "html": (msg.get_body(("html",)) or {}).get_content() if msg.get_body(("html",)) else None,
    "attachments": [
        {"filename": a.get_filename(), "type": a.get_content_type(),
         "sha256": hashlib.sha256(a.get_payload(decode=True)).hexdigest()}
        for a in msg.iter_attachments()
    ],
}
print(json.dumps(out), flush=True)
