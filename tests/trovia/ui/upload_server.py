#!/usr/bin/env python3
"""A log server for the upload tests, on 127.0.0.1 only.

usage: upload_server.py MODE REPORT

Writes its port to standard output, then answers POSTs by MODE:
  ok     201 Created, and REPORT gets a JSON account of the request: its path
         (as the request line has it), its form parts in order (name, file name, content type, text value)
         and the zip of the part logFile (each entry's name, Unix mode, DOS
         date and time, compression method and content)
  error  500 with a GBK-encoded body, declared in its Content-Type
  slow   waits 5 s before answering (longer than the test's time limit)
Stops by itself after 20 requests or 30 s without one.
"""
import email.parser
import email.policy
import io
import json
import os
import sys
import time
import zipfile
from http.server import BaseHTTPRequestHandler, HTTPServer

MODE, REPORT = sys.argv[1], sys.argv[2]


def account(path, content_type, body):
    message = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(
        b"Content-Type: " + content_type.encode() + b"\r\n\r\n" + body)
    parts, entries = [], []
    for part in message.iter_parts():
        data = part.get_payload(decode=True) or b""
        parts.append({
            "name": part.get_param("name", header="content-disposition"),
            "filename": part.get_filename(),
            "content_type": part.get_content_type() if part.get_filename() else None,
            "value": data.decode("utf-8") if part.get_filename() is None else None,
        })
        if part.get_param("name", header="content-disposition") == "logFile":
            with zipfile.ZipFile(io.BytesIO(data)) as z:
                for info in z.infolist():
                    entries.append({
                        "name": info.filename,
                        "mode": oct((info.external_attr >> 16) & 0o7777),
                        "date_time": list(info.date_time),
                        "compress_type": info.compress_type,
                        "content": z.read(info).decode("utf-8"),
                    })
    return {"path": path, "parts": parts, "entries": entries}


class Handler(BaseHTTPRequestHandler):
    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        if MODE == "slow":
            time.sleep(5)
        if MODE == "error":
            reply = "磁盘已满".encode("gbk")
            self.send_response(500)
            self.send_header("Content-Type", "text/plain; charset=GBK")
        else:
            with open(REPORT + ".tmp", "w", encoding="utf-8") as f:
                json.dump(account(self.requestline.split(" ")[1], self.headers["Content-Type"], body), f, ensure_ascii=False)
            os.replace(REPORT + ".tmp", REPORT)
            reply = b"{}"
            self.send_response(201)
            self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        try:
            self.wfile.write(reply)
        except OSError:
            pass

    def log_message(self, *args):
        pass


server = HTTPServer(("127.0.0.1", 0), Handler)
server.timeout = 30


def stop_when_idle():
    raise SystemExit(0)


server.handle_timeout = stop_when_idle
print(server.server_address[1], flush=True)
for _ in range(20):
    server.handle_request()
