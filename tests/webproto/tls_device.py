#!/usr/bin/python3
"""An older HTTPS device for certificate and protocol tests.

Makes its own certificate with the openssl command (a 2048-bit RSA key unless --weak-key,
extra X.509 extensions from --ext), serves on 127.0.0.1 and a free port, answers every POST
with a status result, and prints "READY <port> <certificate file>". With --tls10-only it speaks
TLS 1.0 and nothing else. Ends when its standard input closes.
"""
import argparse
import http.server
import os
import ssl
import subprocess
import sys
import tempfile
import threading
import warnings

ANSWER = b"centralized_management;Software version: 1.0.0 - old;"


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", "0")))
        self.send_response(200)
        self.send_header("Content-Length", str(len(ANSWER)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(ANSWER)

    def log_message(self, *args):
        pass


class Server(http.server.ThreadingHTTPServer):
    def handle_error(self, request, client_address):
        pass  # refused handshakes are what some tests expect


def make_certificate(folder, weak_key, extensions):
    config = os.path.join(folder, "req.cnf")
    with open(config, "w") as out:
        out.write("[req]\ndistinguished_name=dn\nx509_extensions=ext\nprompt=no\n")
        out.write("[dn]\nCN=localhost\n")
        out.write("[ext]\nsubjectAltName=IP:127.0.0.1,DNS:localhost\n")
        for line in extensions:
            out.write(line + "\n")
    cert = os.path.join(folder, "cert.pem")
    key = os.path.join(folder, "key.pem")
    subprocess.run(
        ["openssl", "req", "-x509", "-config", config, "-newkey",
         "rsa:1024" if weak_key else "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
         "-days", "30"],
        check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return cert, key


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--weak-key", action="store_true")
    parser.add_argument("--tls10-only", action="store_true")
    parser.add_argument("--ext", action="append", default=[])
    args = parser.parse_args()
    warnings.simplefilter("ignore", DeprecationWarning)  # TLS 1.0 is the point here

    folder = tempfile.mkdtemp(prefix="zlk-tls-device-")
    cert, key = make_certificate(folder, args.weak_key, args.ext)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.set_ciphers("DEFAULT:@SECLEVEL=0")  # before the key: a weak one must load
    if args.tls10_only:
        context.minimum_version = ssl.TLSVersion.TLSv1
        context.maximum_version = ssl.TLSVersion.TLSv1
    context.load_cert_chain(cert, key)

    server = Server(("127.0.0.1", 0), Handler)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    print("READY %d %s" % (server.server_address[1], cert), flush=True)
    sys.stdin.read()
    server.shutdown()
    for name in os.listdir(folder):
        os.remove(os.path.join(folder, name))
    os.rmdir(folder)


if __name__ == "__main__":
    main()
