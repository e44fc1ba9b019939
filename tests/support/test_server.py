#!/usr/bin/env python3
"""Servers the network tests start on 127.0.0.1, and only there.

    test_server.py http   --routes FILE --log FILE [--tls CERT KEY]
    test_server.py socks5 --log FILE [--user NAME --password WORD]

Each prints "PORT <n>" on its first line once it listens, then serves until
it is killed. Every request (HTTP) or CONNECT (SOCKS) is appended to the log
as one JSON object a line.

The HTTP server answers from the routes file, read again for every request so
a test can change it between requests. It maps a path (without the query;
a key ending in "*" matches by prefix, the longest wins) to an answer:

    status, reason     status line (200, "OK" by default)
    headers            {name: value} or [[name, value], ...], sent as they are
    body | body_file   the body, as text or from a file
    no_length          send no Content-Length
    partial            send only this many body bytes, then close
    delay              seconds to wait before answering
    silent             read the request and never answer
    echo               the body is the request's header text
    trickle            send the answer in pieces of this many bytes, a
                       moment apart (header lines cut across reads)
    linger             keep the connection open this many seconds after
                       the answer

Paths without a route get a 404 with a short body.
"""
import argparse
import base64
import json
import socket
import socketserver
import ssl
import struct
import sys
import threading
import time

LOG_LOCK = threading.Lock()


def log(path, record):
    with LOG_LOCK, open(path, "a", encoding="utf-8") as f:
        f.write(json.dumps(record) + "\n")


def read_until(sock, marker, limit=1 << 20):
    data = b""
    while marker not in data:
        chunk = sock.recv(4096)
        if not chunk:
            break
        data += chunk
        if len(data) > limit:
            break
    return data


def find_route(routes, path):
    if path in routes:
        return routes[path]
    best = None
    for key, answer in routes.items():
        if key.endswith("*") and path.startswith(key[:-1]):
            if best is None or len(key) > len(best[0]):
                best = (key, answer)
    return best[1] if best else None


class HttpHandler(socketserver.BaseRequestHandler):
    def handle(self):
        sock = self.request
        if self.server.tls:
            try:
                sock = self.server.tls.wrap_socket(sock, server_side=True)
            except (ssl.SSLError, OSError):
                return
        data = read_until(sock, b"\r\n\r\n")
        head, _, rest = data.partition(b"\r\n\r\n")
        lines = head.decode("latin-1").split("\r\n")
        if not lines or len(lines[0].split(" ")) < 3:
            return
        method, target, version = lines[0].split(" ", 2)
        headers = {}
        for line in lines[1:]:
            name, _, value = line.partition(":")
            headers[name.strip().lower()] = value.strip()
        length = int(headers.get("content-length", "0") or 0)
        while len(rest) < length:
            chunk = sock.recv(65536)
            if not chunk:
                break
            rest += chunk
        path, _, query = target.partition("?")
        if path.startswith("http://"):  # through a proxy: the whole address
            path = "/" + path[7:].partition("/")[2]
        log(self.server.log_path, {
            "method": method, "target": target, "path": path, "query": query,
            "version": version, "headers": headers, "head": head.decode("latin-1"),
            "body_b64": base64.b64encode(rest[:length]).decode("ascii"),
        })
        with open(self.server.routes_path, encoding="utf-8") as f:
            routes = json.load(f)
        route = find_route(routes, path)
        if route is None:
            route = {"status": 404, "reason": "Not Found", "body": "no such page\n"}
        if route.get("silent"):
            time.sleep(600)
            return
        time.sleep(route.get("delay", 0))
        if route.get("echo"):
            body = head + b"\r\n\r\n"
        elif "body_file" in route:
            with open(route["body_file"], "rb") as f:
                body = f.read()
        else:
            body = route.get("body", "").encode("latin-1")
        status = route.get("status", 200)
        out = "HTTP/1.0 %d %s\r\n" % (status, route.get("reason", "OK"))
        names = set()
        headers_out = route.get("headers", [])
        if isinstance(headers_out, dict):
            headers_out = list(headers_out.items())
        for name, value in headers_out:
            out += "%s: %s\r\n" % (name, value)
            names.add(name.lower())
        if not route.get("no_length") and "content-length" not in names:
            out += "Content-Length: %d\r\n" % len(body)
        out += "\r\n"
        if method == "HEAD":
            body = b""
        if "partial" in route:
            body = body[: route["partial"]]
        data = out.encode("latin-1") + body
        try:
            step = route.get("trickle", 0)
            if step:
                for i in range(0, len(data), step):
                    sock.sendall(data[i:i + step])
                    time.sleep(0.05)
            else:
                sock.sendall(data)
            time.sleep(route.get("linger", 0))
        except (OSError, ssl.SSLError):
            pass


class SocksHandler(socketserver.BaseRequestHandler):
    def handle(self):
        s = self.request
        greeting = s.recv(2)
        if len(greeting) < 2 or greeting[0] != 5:
            return
        methods = s.recv(greeting[1])
        user = self.server.user
        if user is not None:
            if 2 not in methods:
                s.sendall(b"\x05\xff")
                return
            s.sendall(b"\x05\x02")
            ver, ulen = s.recv(2)
            name = s.recv(ulen).decode()
            plen = s.recv(1)[0]
            word = s.recv(plen).decode()
            ok = name == user and word == self.server.password
            s.sendall(b"\x01\x00" if ok else b"\x01\x01")
            if not ok:
                return
        else:
            s.sendall(b"\x05\x00")
        ver, cmd, _, atyp = s.recv(4)
        if atyp == 1:
            host = socket.inet_ntoa(s.recv(4))
        elif atyp == 3:
            host = s.recv(s.recv(1)[0]).decode()
        else:
            s.recv(16)
            host = None
        (port,) = struct.unpack("!H", s.recv(2))
        log(self.server.log_path, {"connect": host, "port": port, "atyp": atyp})
        # Only this machine: the tests' servers live here.
        if host not in ("127.0.0.1", "localhost"):
            s.sendall(b"\x05\x02\x00\x01\x00\x00\x00\x00\x00\x00")
            return
        try:
            target = socket.create_connection(("127.0.0.1", port), timeout=5)
        except OSError:
            s.sendall(b"\x05\x05\x00\x01\x00\x00\x00\x00\x00\x00")
            return
        s.sendall(b"\x05\x00\x00\x01\x7f\x00\x00\x01" + struct.pack("!H", port))
        target.settimeout(None)

        def pump(a, b):
            try:
                while True:
                    chunk = a.recv(65536)
                    if not chunk:
                        break
                    b.sendall(chunk)
            except OSError:
                pass
            try:
                b.shutdown(socket.SHUT_WR)
            except OSError:
                pass

        t = threading.Thread(target=pump, args=(target, s), daemon=True)
        t.start()
        pump(s, target)
        t.join()
        target.close()


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    p = argparse.ArgumentParser()
    p.add_argument("kind", choices=["http", "socks5"])
    p.add_argument("--routes")
    p.add_argument("--log", required=True)
    p.add_argument("--tls", nargs=2, metavar=("CERT", "KEY"))
    p.add_argument("--user")
    p.add_argument("--password")
    a = p.parse_args()
    handler = HttpHandler if a.kind == "http" else SocksHandler
    server = Server(("127.0.0.1", 0), handler)
    server.log_path = a.log
    server.routes_path = a.routes
    server.user, server.password = a.user, a.password
    server.tls = None
    if a.tls:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(a.tls[0], a.tls[1])
        server.tls = ctx
    print("PORT %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
