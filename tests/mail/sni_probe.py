#!/usr/bin/python3
"""A TLS mail server that only notes the name a client asks for (SNI) and turns it away.

Listens on 127.0.0.1 and a free port with implicit TLS, prints "READY <port>", and for every
connection appends the server name the client sent ("none" without one) as a line to --out,
then greets with 554. Ends when its standard input closes.
"""
import argparse
import socket
import ssl
import sys
import threading


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()

    names = []

    def note_name(connection, name, context):
        names.append(name if name else "none")

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    context.sni_callback = note_name
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)

    def serve():
        while True:
            try:
                plain, _ = listener.accept()
            except OSError:
                return
            try:
                with context.wrap_socket(plain, server_side=True) as tls:
                    if not names:
                        names.append("none")  # no extension at all: the callback never ran
                    with open(args.out, "a") as out:
                        out.write(names.pop() + "\n")
                    tls.sendall(b"554 not today\r\n")
            except (OSError, ssl.SSLError):
                plain.close()

    threading.Thread(target=serve, daemon=True).start()
    print("READY %d" % listener.getsockname()[1], flush=True)
    sys.stdin.read()
    listener.close()


if __name__ == "__main__":
    main()
