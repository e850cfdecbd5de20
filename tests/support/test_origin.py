#!/usr/bin/env python3
"""A web server for the real-browser tests: answers every GET (origin-form, or absolute-form
as a proxy gets it) with a page that names the server and reloads itself every second, and
appends "NAME PATH HOST USER-AGENT" per request to LOG. Prints its port, then serves until
it is ended. Usage: test_origin.py ADDRESS PORT NAME LOG"""
import http.server
import socketserver
import sys

address, port, name, log = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        with open(log, "a") as f:
            f.write(f"{name} {self.path} {self.headers.get('Host', '')} {self.headers.get('User-Agent', '')}\n")
        body = (f'<html><head><meta http-equiv="refresh" content="1"></head>'
                f'<body>served-by-{name}</body></html>').encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


server = Server((address, port), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
