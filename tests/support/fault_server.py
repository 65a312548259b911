#!/ usr / bin / env python3
"""A scriptable HTTPS server on 127.0.0.1 for tests of failure handling.

Usage: fault_server.py CONFIG.json

CONFIG holds the file names "cert_hex", "key_hex", "port_file_hex" and
"log_file_hex", and "routes": a list of {"path_hex", "status", "headers_hex":
[[name, value], ...], "body_hex", "mode", "interval_ms", "keep"}. Texts are
hex so that any byte survives. A route matches the request path as sent
(still percent-escaped), without its query. Modes: "respond" (status,
headers, body), "silent" (read the request, send nothing), "drip" (the body
one byte per interval), "cut" (announce the whole body, send "keep" bytes,
close), "reset" (like "cut", but the connection is reset), "ranges" (like "respond", but a request for "bytes=N-" gets 206 and
the body from N on, or 416 when N is past its end), "endless" (status and
headers without a length, then the body over and over until the client
goes). Unknown paths get 404. Routes of the same path answer its requests in
turn, the last one all later requests.
Every request target is appended to the log file before its answer starts,
followed by " Range: <value>" when the request asked for a range. The chosen
port is written to the port file once the server listens.
"""

import http.server
import json
import os
import re
import socket
import socketserver
import ssl
import struct
import sys
import threading
import time


def text(hex_text):
    return bytes.fromhex(hex_text).decode("latin-1")


def file_name(hex_text):
    return os.fsdecode(bytes.fromhex(hex_text))


def load(path):
    with open(path, encoding="ascii") as handle:
        config = json.load(handle)
    routes = {}
    for route in config["routes"]:
        routes.setdefault(text(route["path_hex"]), []).append({
            "status": route["status"],
            "headers": [(text(n), text(v)) for n, v in route["headers_hex"]],
            "body": bytes.fromhex(route["body_hex"]),
            "mode": route["mode"],
            "interval": route["interval_ms"] / 1000.0,
            "keep": route["keep"],
        })
    return config, routes


NOT_FOUND = {"status": 404, "headers": [], "body": b"", "mode": "respond"}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def record(self):
        line = self.path
        if self.headers.get("Range") is not None:
            line += " Range: " + self.headers.get("Range")
        with self.server.log_lock, open(self.server.log_file, "ab") as log:
            log.write(line.encode("latin-1") + b"\n")

    def head(self, route, length=True):
        self.send_response(route["status"])
        for name, value in route["headers"]:
            self.send_header(name, value)
        if length:
            self.send_header("Content-Length", str(len(route["body"])))
        else:
            self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.flush()

    def endless(self, route):
        block = route["body"] * max(1, 65536 // len(route["body"]))
        while True:
            self.wfile.write(block)

    def ranged(self, route):
        """The route as "respond" answers it, or only the rest asked for."""
        body = route["body"]
        match = re.fullmatch(r"bytes=(\d+)-", self.headers.get("Range") or "")
        if match is None:
            return route
        start = int(match.group(1))
        if start >= len(body):
            return {"status": 416, "body": b"",
                    "headers": [("Content-Range", "bytes */%d" % len(body))]}
        content_range = "bytes %d-%d/%d" % (start, len(body) - 1, len(body))
        return {"status": 206, "body": body[start:],
                "headers": route["headers"] + [("Content-Range", content_range)]}

    def drip(self, route):
        body = route["body"]
        for index in range(len(body)):
            if index > 0:
                time.sleep(route["interval"])
            self.wfile.write(body[index:index + 1])
            self.wfile.flush()

    def route(self):
        """The path's route for this request: its routes in turn, then the last."""
        path = self.path.split("?", 1)[0]
        turns = self.server.routes.get(path)
        if not turns:
            return NOT_FOUND
        with self.server.log_lock:
            index = self.server.served.get(path, 0)
            self.server.served[path] = index + 1
        return turns[min(index, len(turns) - 1)]

    def reset(self):
        """Ends the connection with a reset (no linger) instead of a close."""
        self.wfile.flush()
        self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.connection.close()
        self.close_connection = True

    def do_GET(self):
        self.record()
        route = self.route()
        mode = route["mode"]
        try:
            if mode == "silent":
                threading.Event().wait()
            if mode == "ranges":
                route = self.ranged(route)
            self.head(route, length=mode != "endless")
            if mode == "endless":
                self.endless(route)
            elif mode == "drip":
                self.drip(route)
            elif mode == "cut":
                self.wfile.write(route["body"][:route["keep"]])
                self.wfile.flush()
                self.close_connection = True
            elif mode == "reset":
                self.wfile.write(route["body"][:route["keep"]])
                self.reset()
            else:
                self.wfile.write(route["body"])
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            self.close_connection = True


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True

    def finish_request(self, request, client_address):
#The TLS handshake runs here, on the connection's own thread, so a
#client that never completes it cannot hold up the others.
        try:
            tls = self.context.wrap_socket(request, server_side=True)
            super().finish_request(tls, client_address)
        except (ssl.SSLError, OSError):
            pass

    def handle_error(self, request, client_address):
        pass


def main():
    config, routes = load(sys.argv[1])
    server = Server(("127.0.0.1", 0), Handler)
    server.routes = routes
    server.log_file = file_name(config["log_file_hex"])
    server.log_lock = threading.Lock()
    server.served = {}
    server.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    server.context.load_cert_chain(file_name(config["cert_hex"]), file_name(config["key_hex"]))
    open(server.log_file, "wb").close()
    port_file = file_name(config["port_file_hex"])
    with open(port_file + ".tmp", "w", encoding="ascii") as handle:
        handle.write(str(server.server_address[1]))
    os.rename(port_file + ".tmp", port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
