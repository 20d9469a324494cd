"""A real SMTP server for the mail tests, on 127.0.0.1 and a free port.

Stores every accepted message in the output folder in arrival order: <n>.eml holds the
message bytes as received (after the server undid dot-stuffing), <n>.env the envelope
("FROM <addr>", one "TO <addr>" per recipient, "AUTH <login>" when the client logged in,
"TLS yes" or "TLS no").
Prints "READY <port>" once it accepts connections and runs until its stdin closes.

Options: --mode plain|starttls|tls, --cert/--key (PEM) for the TLS modes,
--auth user:password to offer AUTH LOGIN, --refuse PREFIX to answer 550 to recipients
whose address starts with PREFIX.
"""
import argparse
import os
import socket
import ssl
import sys
import warnings

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword


class StoringHandler:
    def __init__(self, folder, refuse):
        self.folder = folder
        self.refuse = refuse
        self.count = 0

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if self.refuse and address.startswith(self.refuse):
            return "550 5.1.1 Recipient refused"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        base = os.path.join(self.folder, str(self.count))
        with open(base + ".eml.part", "wb") as out:
            out.write(envelope.original_content)
        lines = ["FROM " + envelope.mail_from]
        lines += ["TO " + to for to in envelope.rcpt_tos]
        if session.authenticated and isinstance(session.auth_data, LoginPassword):
            lines.append("AUTH " + session.auth_data.login.decode())
        protected = (session.ssl is not None
                     or server.transport.get_extra_info("ssl_object") is not None)
        lines.append("TLS " + ("yes" if protected else "no"))
        with open(base + ".env", "w") as out:
            out.write("\n".join(lines) + "\n")
        os.rename(base + ".eml.part", base + ".eml")
        return "250 Message accepted"


def make_authenticator(user, password):
    def authenticate(server, session, envelope, mechanism, auth_data):
        ok = (isinstance(auth_data, LoginPassword) and auth_data.login == user.encode()
              and auth_data.password == password.encode())
        return AuthResult(success=ok, handled=False, auth_data=auth_data if ok else None)
    return authenticate


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def main():
    warnings.filterwarnings("ignore", category=DeprecationWarning)
    parser = argparse.ArgumentParser()
    parser.add_argument("--mode", choices=["plain", "starttls", "tls"], default="plain")
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--auth")
    parser.add_argument("--refuse")
    parser.add_argument("--out", required=True)
    args = parser.parse_args()

    kwargs = {}
    if args.mode != "plain":
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        if args.mode == "tls":
            kwargs["ssl_context"] = context
        else:
            kwargs["tls_context"] = context
    if args.auth:
        user, password = args.auth.split(":", 1)
        kwargs["authenticator"] = make_authenticator(user, password)
        # Only STARTTLS marks a session as protected; plain and implicit TLS must allow
        # AUTH without it.
        kwargs["auth_require_tls"] = args.mode == "starttls"

    handler = StoringHandler(args.out, args.refuse)
    for attempt in range(10):
        controller = Controller(handler, hostname="127.0.0.1", port=free_port(), **kwargs)
        try:
            controller.start()
            break
        except OSError:
            if attempt == 9:
                raise
    print("READY", controller.port, flush=True)
    sys.stdin.read()
    controller.stop()


if __name__ == "__main__":
    main()
