"""FTP server for the file-transfer tests, on 127.0.0.1.

Users: "tester"/"secret", "latin"/"??", "spaced"/"Kx1 @:%Vw2" and
"wide"/"Kx1\u9f98Vw2" with full rights in --root,
"reader"/"read-only-pass" who may only list and read --readonly-root, and
anonymous with full rights in --anonymous-root. Every command received is written to --command-log.
Prints the listening port on the first line of stdout once it accepts.

With --sink-record the server keeps no stored file: every store (STOR or
APPE) is counted and checksummed as it arrives, and when its data
connection closes (before the 226 reply goes out) one JSON line
{"path": ftp path, "size": bytes, "crc32": zlib.crc32} is appended to the
record. Files of gigabytes can be uploaded that way without a disk to hold
them; the FTP conversation is pyftpdlib's own.

With --pause-after N as well, the first store that has received N bytes or
more stops reading: the server creates --pause-flag and waits (at most two
minutes) until --resume-flag exists. A test changes the local file in that
time, knowing that the upload is under way and not yet finished.
"""
import argparse
import json
import logging
import os
import sys
import time
import warnings
import zlib

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.filesystems import AbstractedFS
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer


class StorePause:
    """Holds the first store that reaches a byte count until told to go on."""

    def __init__(self, after, flag, resume):
        self.after = after
        self.flag = flag
        self.resume = resume
        self.done = after is None

    def received(self, total):
        if self.done or total < self.after:
            return
        self.done = True
        with open(self.flag, "w"):
            pass
        deadline = time.monotonic() + 120
        while not os.path.exists(self.resume) and time.monotonic() < deadline:
            time.sleep(0.005)


class SinkFile:
    """The file object of a store in sink mode: counts, checksums, keeps nothing."""

    def __init__(self, name, ftp_path, record, pause):
        self.name = name
        self.closed = False
        self._ftp_path = ftp_path
        self._record = record
        self._pause = pause
        self._size = 0
        self._crc = 0

    def write(self, data):
        self._crc = zlib.crc32(data, self._crc)
        self._size += len(data)
        self._pause.received(self._size)
        return len(data)

    def seek(self, offset, whence=0):
        pass

    def close(self):
        if self.closed:
            return
        self.closed = True
        with open(self._record, "a") as record:
            record.write(json.dumps({"path": self._ftp_path, "size": self._size,
                                     "crc32": self._crc}) + "\n")


class SinkFS(AbstractedFS):
    """A file system whose stores go to SinkFile; everything else as usual."""

    record = None
    pause = None

    def open(self, filename, mode):
        if "r" in mode and "+" not in mode:
            return AbstractedFS.open(self, filename, mode)
        return SinkFile(filename, self.fs2ftp(filename), SinkFS.record, SinkFS.pause)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--readonly-root", required=True)
    parser.add_argument("--anonymous-root", required=True)
    parser.add_argument("--command-log", required=True)
    parser.add_argument("--sink-record")
    parser.add_argument("--pause-after", type=int)
    parser.add_argument("--pause-flag")
    parser.add_argument("--resume-flag")
    args = parser.parse_args()

    # Anonymous writes are what the tests want.
    warnings.simplefilter("ignore", RuntimeWarning)
    logging.basicConfig(filename=args.command_log, level=logging.DEBUG,
                        format="%(message)s")

    authorizer = DummyAuthorizer()
    authorizer.add_user("tester", "secret", args.root, perm="elradfmwMT")
    authorizer.add_user("latin", "??", args.root, perm="elradfmwMT")
    authorizer.add_user("reader", "read-only-pass", args.readonly_root, perm="elr")
    # Passwords that URLs must spell with escapes, or that Qt's texts
    # quote decoded.
    authorizer.add_user("spaced", "Kx1 @:%Vw2", args.root, perm="elradfmwMT")
    authorizer.add_user("wide", "Kx1\u9f98Vw2", args.root, perm="elradfmwMT")
    authorizer.add_anonymous(args.anonymous_root, perm="elradfmwMT")

    handler = FTPHandler
    handler.authorizer = authorizer
    handler.auth_failed_timeout = 0  # refused logins answer at once
    handler.masquerade_address = None
    handler.permit_foreign_addresses = False
    if args.sink_record:
        SinkFS.record = args.sink_record
        SinkFS.pause = StorePause(args.pause_after, args.pause_flag, args.resume_flag)
        handler.abstracted_fs = SinkFS

    server = FTPServer(("127.0.0.1", 0), handler)
    print(server.address[1], flush=True)
    server.serve_forever(handle_exit=True)


if __name__ == "__main__":
    sys.exit(main())
