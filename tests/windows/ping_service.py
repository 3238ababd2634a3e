#!/usr/bin/env python3
"""A loopback stand-in for the monitoring service, run natively beside the Windows client under
Wine: answers every request 200 (a start with a run ID) and appends one JSON line per request
(method, path with query, content type, authorization, body) to a log file. With a certificate and
key it speaks HTTPS. It writes its port to the port file once it listens, and ends on SIGTERM.

A file named "routes.json" beside the log file, when there is one, scripts the status-page API:
an object keyed "METHOD PATH" whose values are {"status": CODE, "body": JSON}; it is read again
for every request, and a request it does not name gets the default answer.

    ping_service.py PORT_FILE LOG_FILE [CERT KEY]
"""
import http.server
import json
import os
import ssl
import sys
import uuid


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def answer(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        record = {
            "method": self.command,
            "path": self.path,
            "type": self.headers.get("Content-Type") or "",
            "authorization": self.headers.get("Authorization") or "",
            "body": body.decode("utf-8", "replace"),
        }
        with open(self.server.log_path, "a", encoding="utf-8") as log:
            log.write(json.dumps(record) + "\n")
        status, reply = 200, b"{}"
        route = self.routes().get(self.command + " " + self.path)
        if route is not None:
            status, reply = route["status"], json.dumps(route.get("body", {})).encode()
        elif self.path.split("?")[0].endswith("/start"):
            reply = json.dumps({"run_id": str(uuid.uuid4())}).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)

    def routes(self):
        try:
            with open(self.server.routes_path, encoding="utf-8") as routes:
                return json.load(routes)
        except FileNotFoundError:
            return {}

    do_GET = answer
    do_POST = answer

    def log_message(self, *args):
        pass


def main():
    port_file, log_path = sys.argv[1], sys.argv[2]
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.log_path = log_path
    server.routes_path = os.path.join(os.path.dirname(os.path.abspath(log_path)), "routes.json")
    if len(sys.argv) == 5:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[3], sys.argv[4])
        server.socket = context.wrap_socket(server.socket, server_side=True)
    temp = port_file + ".tmp"
    with open(temp, "w", encoding="utf-8") as out:
        out.write(str(server.server_address[1]))
    os.replace(temp, port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
