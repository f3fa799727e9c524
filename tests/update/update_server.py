#!/usr/bin/python3
"""The update tests' HTTP or HTTPS server on 127.0.0.1.

It answers GET requests from a routes file (JSON) that it reads anew for
every request, so a test can change the answers while the server runs:

  {"/update.xml": {"status": 200, "body": "...", "body_file": "/path",
                   "location": "http://...", "headers": {"X": "y"},
                   "stall_after": 10, "no_length": true, "drip_seconds": 1,
                   "endless_header": true, "drip_header_seconds": 1}}

"body" is text whose characters U+0000 to U+00FF stand for the bytes of the
same value; "body_file" names a file sent as it is. "stall_after" sends that
many bytes of the body and then nothing more until the client goes.
"no_length" leaves out the Content-Length (the end of the connection ends
the body). "drip_seconds" sends the body one byte at a time, that many
seconds apart, until it is sent or the client goes. "endless_header" sends
the status line and then one header line that does not end, until the client
goes; "drip_header_seconds" sends the status line and the header one byte at
a time, that many seconds apart, and then the body. A path without a route
gets a 404 page. Every request path is appended to the log file, one a line.

With --ca the server speaks HTTPS with a certificate for 127.0.0.1 that a
test CA made now has signed; the CA's certificate goes to that file. The
chosen port is written to --port-file once the server listens.
"""

import argparse
import datetime
import ipaddress
import json
import os
import ssl
import sys
import tempfile
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


def make_certificates(ca_path):
    from cryptography import x509
    from cryptography.hazmat.primitives import hashes, serialization
    from cryptography.hazmat.primitives.asymmetric import ec
    from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID

    now = datetime.datetime.now(datetime.timezone.utc)
    ca_key = ec.generate_private_key(ec.SECP256R1())
    ca_name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "Quillmoor update test CA")])
    ca_cert = (
        x509.CertificateBuilder()
        .subject_name(ca_name)
        .issuer_name(ca_name)
        .public_key(ca_key.public_key())
        .serial_number(x509.random_serial_number())
        .not_valid_before(now - datetime.timedelta(days=1))
        .not_valid_after(now + datetime.timedelta(days=2))
        .add_extension(x509.BasicConstraints(ca=True, path_length=0), critical=True)
        .add_extension(
            x509.KeyUsage(digital_signature=False, content_commitment=False, key_encipherment=False,
                          data_encipherment=False, key_agreement=False, key_cert_sign=True, crl_sign=True,
                          encipher_only=False, decipher_only=False),
            critical=True)
        .add_extension(x509.SubjectKeyIdentifier.from_public_key(ca_key.public_key()), critical=False)
        .sign(ca_key, hashes.SHA256()))

    key = ec.generate_private_key(ec.SECP256R1())
    cert = (
        x509.CertificateBuilder()
        .subject_name(x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "127.0.0.1")]))
        .issuer_name(ca_name)
        .public_key(key.public_key())
        .serial_number(x509.random_serial_number())
        .not_valid_before(now - datetime.timedelta(days=1))
        .not_valid_after(now + datetime.timedelta(days=2))
        .add_extension(x509.SubjectAlternativeName([x509.IPAddress(ipaddress.ip_address("127.0.0.1"))]),
                       critical=False)
        .add_extension(x509.ExtendedKeyUsage([ExtendedKeyUsageOID.SERVER_AUTH]), critical=False)
        .add_extension(x509.AuthorityKeyIdentifier.from_issuer_public_key(ca_key.public_key()), critical=False)
        .sign(ca_key, hashes.SHA256()))

    write_atomically(ca_path, ca_cert.public_bytes(serialization.Encoding.PEM))
    folder = tempfile.mkdtemp(prefix="update-server-")
    chain = os.path.join(folder, "server.pem")
    with open(chain, "wb") as out:
        out.write(cert.public_bytes(serialization.Encoding.PEM))
        out.write(key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                    serialization.NoEncryption()))
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(chain)
    os.remove(chain)
    os.rmdir(folder)
    return context


def write_atomically(path, data):
    with open(path + ".part", "wb") as out:
        out.write(data)
    os.replace(path + ".part", path)


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, format, *args):
        pass

    def do_GET(self):
        with open(self.server.options.log, "a") as log:
            log.write(self.path + "\n")
        route = self.routes().get(self.path)
        if route is None:
            self.answer(404, b"<html><body><h1>404 Not Found</h1></body></html>", {})
            return
        if "body_file" in route:
            with open(route["body_file"], "rb") as source:
                body = source.read()
        else:
            body = route.get("body", "").encode("latin-1")
        headers = dict(route.get("headers", {}))
        if "location" in route:
            headers["Location"] = route["location"]
        if route.get("endless_header"):
            self.endless_header()
            return
        if route.get("drip_header_seconds"):
            self.drip_header(route.get("status", 200), body, headers, route["drip_header_seconds"])
            return
        self.answer(route.get("status", 200), body, headers, route.get("stall_after"), route.get("no_length", False),
                    route.get("drip_seconds"))

    def routes(self):
        try:
            with open(self.server.options.routes, "r", encoding="utf-8") as source:
                return json.load(source)
        except FileNotFoundError:
            return {}

    def answer(self, status, body, headers, stall_after=None, no_length=False, drip_seconds=None):
        self.send_response(status)
        for name, value in headers.items():
            self.send_header(name, value)
        if not no_length:
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if drip_seconds:
            self.drip(body, drip_seconds)
            return
        if stall_after is None:
            self.wfile.write(body)
            return
        self.wfile.write(body[:stall_after])
        self.wfile.flush()
        # Nothing more, until the client gives up.
        self.connection.settimeout(300)
        try:
            while self.connection.recv(1):
                pass
        except (OSError, ssl.SSLError):
            pass

    def endless_header(self):
        try:
            self.wfile.write(b"HTTP/1.0 200 OK\r\nX-Endless: ")
            # Bounded, should a client never give up.
            for _ in range(16 * 1024):
                self.wfile.write(b"a" * 1024)
                self.wfile.flush()
        except (OSError, ssl.SSLError):
            pass

    def drip_header(self, status, body, headers, seconds):
        lines = ["HTTP/1.0 %d %s" % (status, self.responses.get(status, ("",))[0])]
        lines += ["%s: %s" % item for item in headers.items()]
        lines.append("Content-Length: %d" % len(body))
        header = ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1")
        self.drip(header, seconds)
        try:
            self.wfile.write(body)
        except (OSError, ssl.SSLError):
            pass

    def drip(self, body, seconds):
        try:
            for index in range(len(body)):
                self.wfile.write(body[index:index + 1])
                self.wfile.flush()
                time.sleep(seconds)
        except (OSError, ssl.SSLError):
            pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--routes", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--ca")
    options = parser.parse_args()

    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.options = options
    if options.ca:
        server.socket = make_certificates(options.ca).wrap_socket(server.socket, server_side=True)
    write_atomically(options.port_file, str(server.server_address[1]).encode())
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
