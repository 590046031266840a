"""An HTTPS server on 127.0.0.1 for the update tests: serves the files of a folder, and can
stall, redirect, or send a body past any limit. Prints "port N" once it listens.

python3 https_server.py <certificate> <key> <folder>
"""
import http.server
import os
import ssl
import sys
import threading
import time
import urllib.parse

certificate, key, folder = sys.argv[1:4]


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def answer(self, status, body, headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        with open(os.path.join(folder, "last-request"), "w") as seen:
            seen.write(f"{self.path}\n{self.headers.get('User-Agent', '')}\n")
        if url.path == "/stall":
            time.sleep(30)
            return self.answer(200, b"{}")
        if url.path == "/redirect":
            target = urllib.parse.parse_qs(url.query)["to"][0]
            port = self.server.server_address[1]
            return self.answer(302, b"", [("Location", f"https://127.0.0.1:{port}{target}")])
        if url.path == "/huge":
            return self.answer(200, b" " * (11 * 1024 * 1024))
        path = os.path.join(folder, url.path.lstrip("/"))
        if not os.path.isfile(path):
            return self.answer(404, b"not here")
        with open(path, "rb") as file:
            return self.answer(200, file.read())


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(certificate, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
print(f"port {server.server_address[1]}", flush=True)
server.serve_forever()
