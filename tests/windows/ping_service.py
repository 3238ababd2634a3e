#!/usr/bin/env python3
"""A loopback stand-in for the monitoring service, run natively beside the Windows client under
Wine: answers every request 200 (a start with a run ID) and appends one JSON line per request
(method, path with query, content type, body) to a log file. With a certificate and key it speaks
HTTPS. It writes its port to the port file once it listens, and ends on SIGTERM.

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
            "body": body.decode("utf-8", "replace"),
        }
        with open(self.server.log_path, "a", encoding="utf-8") as log:
            log.write(json.dumps(record) + "\n")
        reply = b"{}"
        if self.path.split("?")[0].endswith("/start"):
            reply = json.dumps({"run_id": str(uuid.uuid4())}).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)

    do_GET = answer
    do_POST = answer

    def log_message(self, *args):
        pass


def main():
    port_file, log_path = sys.argv[1], sys.argv[2]
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.log_path = log_path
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
