"""A loopback web server and a forward proxy for the tests of web downloads (standard library
only). Both listen on 127.0.0.1 alone, on a port the system chooses, answer at most a bounded
number of requests and stop after a bounded time; a test starts and ends them with "with".

    with WebServer() as web:
        web.add("/block.7zip", data)                       # GET, HEAD and Range/206
        web.add("/whole.7zip", data, ignore_range=True)    # a 200 with the whole file
        web.add("/cut.7zip", data, cut_after=1000, cuts=1) # the first GET breaks off
        web.url("/block.7zip")
        web.hits("/block.7zip"), web.requests              # what came in

Routes: add() serves a body (options: ignore_range, no_length, chunk and pause for a slow
body, cut_after/cuts for a connection closed half-way, status for an error page with that
body, user/password for the server's Basic authentication, before_body for a call made after
the headers and before the body), redirect() answers with a Location. Any other path gets 404. free_port() names a port nobody listens on (a refused
connection). WebProxy forwards absolute-URI requests with Basic proxy authentication; https()
makes a server with a self-signed certificate (made by the host's openssl).
"""

import base64
import http.client
import http.server
import os
import shutil
import socket
import ssl
import subprocess
import tempfile
import threading
import time
import urllib.parse

LOOPBACK = "127.0.0.1"
MAX_REQUESTS = 500
MAX_SECONDS = 600


def free_port():
    """A loopback port that nothing listens on now (connections to it are refused)."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind((LOOPBACK, 0))
        return s.getsockname()[1]


class Request:
    def __init__(self, method, path, headers):
        self.method = method
        self.path = path
        self.headers = headers  # {lower-case name: value}

    def __repr__(self):
        return "%s %s %s" % (self.method, self.path, self.headers.get("range", ""))


class Route:
    def __init__(self, data=b"", status=200, ignore_range=False, no_length=False, chunk=0, pause=0.0,
                 cut_after=None, cuts=0, user=None, password=None, location=None, before_body=None):
        self.data = data
        self.status = status
        self.ignore_range = ignore_range
        self.no_length = no_length
        self.chunk = chunk
        self.pause = pause
        self.cut_after = cut_after
        self.cuts = cuts
        self.user = user
        self.password = password
        self.location = location
        self.before_body = before_body


def _basic(user, password):
    return "Basic " + base64.b64encode(("%s:%s" % (user, password)).encode("utf-8")).decode("ascii")


def _parse_range(value, size):
    """The first byte of "bytes=N-" (or "bytes=N-M"); None when the header asks for something else."""
    if not value or not value.startswith("bytes="):
        return None
    first, _, _ = value[6:].partition("-")
    if not first.isdigit() or int(first) >= size:
        return None
    return int(first)


class _Bounded(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = False

    def __init__(self, owner, handler):
        self.owner = owner
        super().__init__((LOOPBACK, 0), handler)

    def verify_request(self, request, client_address):
        return self.owner._count()

    def handle_error(self, request, client_address):
        # A client that goes away in the middle (a cancel, a refused certificate) is no error.
        pass


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def _record(self):
        headers = {k.lower(): v for k, v in self.headers.items()}
        self.server.owner._record(Request(self.command, self.path, headers))
        return headers

    def do_HEAD(self):
        self._serve(head=True)

    def do_GET(self):
        self._serve(head=False)

    def _serve(self, head):
        headers = self._record()
        owner = self.server.owner
        path = urllib.parse.urlsplit(self.path).path
        route = owner.routes.get(path)
        if route is None:
            return self._answer(404, b"not found", head)
        if route.user is not None and headers.get("authorization") != _basic(route.user, route.password):
            self.send_response(401)
            self.send_header("WWW-Authenticate", 'Basic realm="zov"')
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if route.location is not None:
            self.send_response(route.status)
            self.send_header("Location", route.location)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if route.status != 200:
            return self._answer(route.status, route.data, head)
        data = route.data
        first = None if route.ignore_range else _parse_range(headers.get("range"), len(data))
        if first is None:
            self.send_response(200)
            body = data
        else:
            self.send_response(206)
            self.send_header("Content-Range", "bytes %d-%d/%d" % (first, len(data) - 1, len(data)))
            body = data[first:]
        self.send_header("Accept-Ranges", "bytes")
        self.send_header("Content-Type", "application/octet-stream")
        if route.no_length:
            # The end of the body is the end of the connection.
            self.send_header("Connection", "close")
            self.close_connection = True
        else:
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if head:
            return
        if route.before_body is not None:
            # The client waits for the body meanwhile: the test looks at it in the middle.
            route.before_body()
        cut = None
        if route.cut_after is not None and owner._take_cut(path):
            cut = route.cut_after
        self._write_body(body if cut is None else body[:cut], route.chunk, route.pause)
        if cut is not None:
            self.wfile.flush()
            self.connection.shutdown(socket.SHUT_RDWR)
            self.close_connection = True

    def _write_body(self, body, chunk, pause):
        if not chunk:
            self.wfile.write(body)
            return
        for at in range(0, len(body), chunk):
            self.wfile.write(body[at:at + chunk])
            self.wfile.flush()
            time.sleep(pause)

    def _answer(self, status, body, head):
        self.send_response(status)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if not head:
            self.wfile.write(body)


class _Server:
    """What the web server and the proxy share: the thread, the bounds and the record."""

    handler = _Handler

    def __init__(self, max_requests=MAX_REQUESTS, max_seconds=MAX_SECONDS):
        self.max_requests = max_requests
        self.max_seconds = max_seconds
        self.requests = []
        self._lock = threading.Lock()
        self._accepted = 0
        self._httpd = None
        self._thread = None
        self._timer = None

    def _count(self):
        with self._lock:
            self._accepted += 1
            return self._accepted <= self.max_requests

    def _record(self, request):
        with self._lock:
            self.requests.append(request)

    def _wrap(self, httpd):
        return httpd

    def __enter__(self):
        self._httpd = self._wrap(_Bounded(self, self.handler))
        self.port = self._httpd.server_address[1]
        self._thread = threading.Thread(target=self._httpd.serve_forever, kwargs={"poll_interval": 0.1}, daemon=True)
        self._thread.start()
        self._timer = threading.Timer(self.max_seconds, self._httpd.shutdown)
        self._timer.daemon = True
        self._timer.start()
        return self

    def __exit__(self, *exc):
        self._timer.cancel()
        self._httpd.shutdown()
        self._httpd.server_close()
        self._thread.join()
        return False

    def hits(self, path=None, method=None):
        with self._lock:
            return [r for r in self.requests
                    if (path is None or urllib.parse.urlsplit(r.path).path == path or r.path == path)
                    and (method is None or r.method == method)]


class WebServer(_Server):
    scheme = "http"

    def __init__(self, **bounds):
        super().__init__(**bounds)
        self.routes = {}
        self._cuts = {}

    def add(self, path, data=b"", **options):
        self.routes[path] = Route(data, **options)
        self._cuts[path] = self.routes[path].cuts

    def redirect(self, path, location, status=302):
        self.routes[path] = Route(status=status, location=location)

    def _take_cut(self, path):
        with self._lock:
            if self._cuts.get(path, 0) <= 0:
                return False
            self._cuts[path] -= 1
            return True

    def url(self, path):
        return "%s://%s:%d%s" % (self.scheme, LOOPBACK, self.port, path)


class _TlsServer(WebServer):
    scheme = "https"

    def __init__(self, folder, **bounds):
        super().__init__(**bounds)
        self.handshake_failures = 0
        self._connections = 0
        cert = os.path.join(folder, "cert.pem")
        key = os.path.join(folder, "key.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                        "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                        "-keyout", key, "-out", cert], check=True, capture_output=True)
        self._context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self._context.load_cert_chain(cert, key)

    def _wrap(self, httpd):
        owner = self
        plain_get_request = httpd.get_request

        def get_request():
            sock, address = plain_get_request()
            with owner._lock:
                owner._connections += 1
            try:
                return owner._context.wrap_socket(sock, server_side=True), address
            except (ssl.SSLError, OSError):
                with owner._lock:
                    owner.handshake_failures += 1
                sock.close()
                raise
        httpd.get_request = get_request
        return httpd

    def connections(self):
        """Connections accepted, whether or not their handshake succeeded."""
        with self._lock:
            return self._connections


class https:
    """A WebServer over TLS with a self-signed certificate for 127.0.0.1, which no client that
    checks certificates may accept."""

    def __init__(self, **bounds):
        self._folder = tempfile.mkdtemp(prefix="zov-tls-")
        self.server = _TlsServer(self._folder, **bounds)

    def __enter__(self):
        return self.server.__enter__()

    def __exit__(self, *exc):
        try:
            return self.server.__exit__(*exc)
        finally:
            shutil.rmtree(self._folder, True)


class _ProxyHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        self._forward()

    def do_HEAD(self):
        self._forward()

    def _forward(self):
        headers = {k.lower(): v for k, v in self.headers.items()}
        owner = self.server.owner
        owner._record(Request(self.command, self.path, headers))
        if headers.get("proxy-authorization") != _basic(owner.user, owner.password):
            self.send_response(407)
            self.send_header("Proxy-Authenticate", 'Basic realm="zov proxy"')
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        # A forward proxy is asked with the whole URL; Wine's WinHTTP sends the path alone, with
        # the server in the Host header.
        if self.path.startswith("/"):
            target = urllib.parse.urlsplit("http://%s%s" % (headers.get("host", ""), self.path))
        else:
            target = urllib.parse.urlsplit(self.path)
        if target.scheme != "http" or target.hostname != LOOPBACK:
            return self._refuse()
        upstream = http.client.HTTPConnection(target.hostname, target.port, timeout=60)
        forwarded = {k: v for k, v in self.headers.items()
                     if k.lower() not in ("proxy-authorization", "proxy-connection", "connection", "host")}
        forwarded["Via"] = "1.1 zovproxy"
        upstream.request(self.command, target.path + ("?" + target.query if target.query else ""), headers=forwarded)
        answer = upstream.getresponse()
        body = answer.read()
        self.send_response(answer.status)
        for name in ("Content-Type", "Content-Range", "Accept-Ranges", "Location", "WWW-Authenticate"):
            if answer.getheader(name) is not None:
                self.send_header(name, answer.getheader(name))
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)
        upstream.close()

    def _refuse(self):
        self.send_response(502)
        self.send_header("Content-Length", "0")
        self.end_headers()


class WebProxy(_Server):
    """A forward proxy for loopback http servers that wants Basic proxy credentials."""

    handler = _ProxyHandler

    def __init__(self, user, password, **bounds):
        super().__init__(**bounds)
        self.user = user
        self.password = password
