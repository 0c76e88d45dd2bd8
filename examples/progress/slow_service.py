#!/usr/bin/env python3
"""A stand-in database service that answers slowly, for trying the example.

Answers GET /getserverlist (the address probe) at once and every POST, such
as /<service>/<client type>/Select, after --delay seconds with
{"code":0,"message":""}. Listens on 127.0.0.1, on a free port unless --port
is given, and prints its address. Stop it with Ctrl+C.
"""
import argparse
import http.server
import time

ANSWER = b'{"code":0,"message":""}'


class SlowService(http.server.BaseHTTPRequestHandler):
    delay = 3.0

    def answer(self, status, body):
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        if self.path.split("?")[0] == "/getserverlist":
            self.answer(200, b"[]")
        else:
            self.answer(404, b"not found")

    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", 0)))
        time.sleep(self.delay)
        self.answer(200, ANSWER)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--delay", type=float, default=3.0, help="seconds before each POST answer")
    args = parser.parse_args()
    SlowService.delay = args.delay
    server = http.server.ThreadingHTTPServer(("127.0.0.1", args.port), SlowService)
    print(f"http://127.0.0.1:{server.server_port}/", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        server.server_close()


if __name__ == "__main__":
    main()
