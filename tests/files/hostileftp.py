"""A raw FTP server on 127.0.0.1 that misbehaves in the ways a hostile peer can.

It speaks just enough FTP for a store (USER, PASS, PWD, CWD, MKD, TYPE, SIZE,
ALLO, PASV, STOR, QUIT; EPSV is refused, so that clients fall back to PASV),
and with the options below it:

--pasv-address A   names the address A (such as 127.0.0.2) in its PASV
                   reply, with the port of its real data listener on
                   127.0.0.1. A listener on A and that port (the trap) takes
                   any connection that comes there and notes it: a client
                   that follows the reply sends its data to A.
--endless-banner   greets with "220-" lines without end, as fast as the
                   client reads them.
--quit-delay S     answers QUIT after S seconds; a negative S never answers
                   it (the connection stays open until the client closes it).

Prints its control port on the first line of stdout once it listens, and
appends one line per event to --event-log: "command <line>" (PASS masked),
"stored <bytes>", "trap <peer>".
"""
import argparse
import socket
import sys
import threading
import time


class EventLog:
    def __init__(self, path):
        self._path = path
        self._lock = threading.Lock()

    def write(self, line):
        with self._lock:
            with open(self._path, "a", encoding="utf-8", errors="replace") as log:
                log.write(line + "\n")


def listen(address, port=0):
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.bind((address, port))
    sock.listen(8)
    return sock


def drain(connection):
    """Reads until the peer closes; returns the byte count."""
    total = 0
    try:
        while True:
            data = connection.recv(65536)
            if not data:
                break
            total += len(data)
    except OSError:
        pass
    return total


class DataListeners:
    """The real data listener on 127.0.0.1 and, with a PASV address, the trap
    on that address and the same port."""

    def __init__(self, trap_address, log):
        self._log = log
        self.trap = None
        for _ in range(50):
            if trap_address:
                trap = listen(trap_address)
                port = trap.getsockname()[1]
                try:
                    self.real = listen("127.0.0.1", port)
                except OSError:
                    trap.close()
                    continue
                self.trap = trap
                threading.Thread(target=self._watch_trap, daemon=True).start()
            else:
                self.real = listen("127.0.0.1")
            self.port = self.real.getsockname()[1]
            return
        raise RuntimeError("no port free on both addresses")

    def _watch_trap(self):
        while True:
            try:
                connection, peer = self.trap.accept()
            except OSError:
                return
            self._log.write("trap %s:%d" % peer)
            threading.Thread(target=lambda: (drain(connection), connection.close()), daemon=True).start()


class Session:
    def __init__(self, connection, args, log):
        self.connection = connection
        self.args = args
        self.log = log
        self.reader = connection.makefile("rb")
        self.listeners = None

    def reply(self, text):
        self.connection.sendall(text.encode("utf-8") + b"\r\n")

    def endless_banner(self):
        line = b"220-" + b"x" * 72 + b"\r\n"
        block = line * 512
        try:
            while True:
                self.connection.sendall(block)
        except OSError:
            pass

    def run(self):
        if self.args.endless_banner:
            self.endless_banner()
            return
        self.reply("220 hostile test server")
        while True:
            raw = self.reader.readline(4096)
            if not raw:
                return
            line = raw.decode("utf-8", "replace").rstrip("\r\n")
            verb, _, argument = line.partition(" ")
            verb = verb.upper()
            self.log.write("command " + ("PASS ****" if verb == "PASS" else line))
            if not self.answer(verb, argument):
                return

    def answer(self, verb, argument):
        if verb == "USER":
            self.reply("331 password please")
        elif verb == "PASS":
            self.reply("230 logged in")
        elif verb == "PWD":
            self.reply('257 "/" is the working directory')
        elif verb in ("CWD", "TYPE", "NOOP"):
            self.reply("200 ok" if verb != "CWD" else "250 ok")
        elif verb == "MKD":
            self.reply('257 "%s" created' % argument)
        elif verb == "SIZE":
            self.reply("550 no such file")
        elif verb == "ALLO":
            self.reply("202 no need")
        elif verb == "EPSV":
            self.reply("500 EPSV not understood")
        elif verb == "PASV":
            self.passive()
        elif verb in ("STOR", "APPE"):
            self.store()
        elif verb == "QUIT":
            self.quit()
            return False
        else:
            self.reply("502 not implemented")
        return True

    def passive(self):
        if self.listeners is None:
            self.listeners = DataListeners(self.args.pasv_address, self.log)
        address = self.args.pasv_address or "127.0.0.1"
        port = self.listeners.port
        self.reply("227 Entering Passive Mode (%s,%d,%d)" % (address.replace(".", ","), port // 256, port % 256))

    def store(self):
        if self.listeners is None:
            self.reply("425 use PASV first")
            return
        self.listeners.real.settimeout(30)
        try:
            data, _ = self.listeners.real.accept()
        except OSError:
            self.reply("425 no data connection")
            return
        self.reply("150 go ahead")
        stored = drain(data)
        data.close()
        self.log.write("stored %d" % stored)
        self.reply("226 stored")

    def quit(self):
        delay = self.args.quit_delay
        if delay < 0:
            drain(self.connection)
            return
        time.sleep(delay)
        self.reply("221 bye")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--event-log", required=True)
    parser.add_argument("--pasv-address")
    parser.add_argument("--endless-banner", action="store_true")
    parser.add_argument("--quit-delay", type=float, default=0)
    args = parser.parse_args()
    log = EventLog(args.event_log)

    server = listen("127.0.0.1")
    print(server.getsockname()[1], flush=True)
    while True:
        connection, _ = server.accept()
        session = Session(connection, args, log)

        def serve(session=session):
            try:
                session.run()
            except OSError:
                pass
            finally:
                session.connection.close()

        threading.Thread(target=serve, daemon=True).start()


if __name__ == "__main__":
    sys.exit(main())
