"""FTP server for the file-transfer tests, on 127.0.0.1.

Users: "tester"/"secret" and "latin"/"??" with full rights in --root,
"reader"/"read-only-pass" who may only list and read --readonly-root, and
anonymous with full rights in --anonymous-root. Every command received is written to --command-log.
Prints the listening port on the first line of stdout once it accepts.
"""
import argparse
import logging
import sys
import warnings

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--readonly-root", required=True)
    parser.add_argument("--anonymous-root", required=True)
    parser.add_argument("--command-log", required=True)
    args = parser.parse_args()

    # Anonymous writes are what the tests want.
    warnings.simplefilter("ignore", RuntimeWarning)
    logging.basicConfig(filename=args.command_log, level=logging.DEBUG,
                        format="%(message)s")

    authorizer = DummyAuthorizer()
    authorizer.add_user("tester", "secret", args.root, perm="elradfmwMT")
    authorizer.add_user("latin", "??", args.root, perm="elradfmwMT")
    authorizer.add_user("reader", "read-only-pass", args.readonly_root, perm="elr")
    authorizer.add_anonymous(args.anonymous_root, perm="elradfmwMT")

    handler = FTPHandler
    handler.authorizer = authorizer
    handler.auth_failed_timeout = 0  # refused logins answer at once
    handler.masquerade_address = None
    handler.permit_foreign_addresses = False

    server = FTPServer(("127.0.0.1", 0), handler)
    print(server.address[1], flush=True)
    server.serve_forever(handle_exit=True)


if __name__ == "__main__":
    sys.exit(main())
