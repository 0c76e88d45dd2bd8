#!/usr/bin/env python3
"""A Python host of dovEdIdeZerOrurovazo.so.1 through ctypes: no Qt, no
build step. It logs in to the demo service of the reference service, runs a
select, reads back a failure, and converts a name to its pinyin initials, as
the C and Qt hosts beside it do.

Python has no Qt application object, so each call waits for its answer on
the calling thread itself (only the two Qt FTP uploads, not used here, run
on a Qt thread the library starts). The log library ZarAvo.so is looked for
beside the executable's real path, here the system's Python interpreter, so
this host logs nothing unless the environment names the file:

    ZARAVO_LIBRARY=/usr/lib/x86_64-linux-gnu/dovEdIdeZerOrurovazo/ZarAvo.so \
    ZARAVO_LOG_DIR=$HOME/.cache/host-logs python3 host.py

    host.py [--library FILE] [service address]

--library names the library file (default "dovEdIdeZerOrurovazo.so.1", which
the loader finds in the system's library folder where the Qt 5 build's
package installs it; the Qt 6 build's package installs it in
/usr/lib/<arch>/dovEdIdeZerOrurovazo-qt6/). The service address defaults to
http://127.0.0.1:8089/. Prints one line per call; exits with 0 when every
call did what it should.
"""
import argparse
import ctypes
import enum
import sys


class DovedResult(enum.IntEnum):
    """The result codes of dovEdIdeZerOrurovazo.h (enum DovedResult)."""

    DOVED_OK = 0
    DOVED_NOT_INITIALISED = -1
    DOVED_MISSING_ARGUMENT = -2
    DOVED_NOT_HTTP_URL = -2  # the same number, from the HTTP file functions
    DOVED_BUFFER_TOO_SMALL = -3
    DOVED_NO_ADDRESS = -4
    DOVED_TIMEOUT = -5
    DOVED_HTTP_STATUS_NOT_OK = -6
    DOVED_UNSAFE_TEXT = -7
    DOVED_NO_APPLICATION = -8
    DOVED_QT_MAJOR_MISMATCH = -8  # the same number, for the other Qt major in the process
    DOVED_OUT_OF_MEMORY = -9
    DOVED_INTERNAL_ERROR = -10
    DOVED_ANSWER_NOT_JSON = -101
    DOVED_ANSWER_WITHOUT_CODE = -102
    DOVED_ANSWER_NOT_OBJECT = -103
    DOVED_LOGIN_WITHOUT_TOKEN = 1
    DOVED_NOT_SENT_AGAIN = 205


SERVICE_ID = b"demo"
CLIENT_TYPE = b"app"
KIND_SELECT = 1
STATEMENT_FAILED = 1008  # the demo service's code for a refused statement


def load(path):
    """The library with the argument and result types of the functions used."""
    library = ctypes.CDLL(path)
    c_char_p, c_int = ctypes.c_char_p, ctypes.c_int
    buffer = ctypes.c_char_p  # a ctypes string buffer, written by the library
    signatures = {
        "DBInit": ([c_char_p], c_int),
        "DBLogin": ([c_char_p, c_char_p, c_char_p, buffer, c_int], c_int),
        "DBDoInterface": ([c_char_p, c_char_p, c_char_p, c_int, c_char_p, buffer, c_int], c_int),
        "DBGetLastError": ([buffer, c_int, ctypes.POINTER(c_int)], c_int),
        "DoWord2Pyjc": ([c_char_p, buffer, c_int], c_int),
    }
    for name, (arguments, result) in signatures.items():
        function = getattr(library, name)
        function.argtypes = arguments
        function.restype = result
    return library


class TextBuffer:
    """Zero-filled; the library is told one byte less, so that a result that
    fits always ends in a zero byte."""

    def __init__(self, size):
        self.raw = ctypes.create_string_buffer(size)
        self.size = size - 1

    def text(self):
        return self.raw.value.decode("utf-8", "replace")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--library", default="dovEdIdeZerOrurovazo.so.1")
    parser.add_argument("address", nargs="?", default="http://127.0.0.1:8089/")
    options = parser.parse_args()
    library = load(options.library)
    failures = []

    def expect(ok, what):
        if not ok:
            print(f"python-host: unexpected result: {what}", file=sys.stderr)
            failures.append(what)

    def print_last_error():
        text = TextBuffer(1024)
        code = ctypes.c_int(0)
        result = library.DBGetLastError(text.raw, text.size, ctypes.byref(code))
        print(f"DBGetLastError: {result}, code {code.value}: {text.text()}")
        return code.value if result == 0 else 0

    result = library.DBInit(options.address.encode())
    print(f"DBInit: {result}")
    if result != DovedResult.DOVED_OK:
        print_last_error()
        return 1

    token = TextBuffer(256)
    result = library.DBLogin(b"127.0.0.1", SERVICE_ID, CLIENT_TYPE, token.raw, token.size)
    print(f"DBLogin: {result}, token of {len(token.raw.value)} characters")
    if result != DovedResult.DOVED_OK:
        print_last_error()
        return 1

    answer = TextBuffer(65536)
    select = '{"sql": "SELECT id, name, city FROM customers WHERE id <= ? ORDER BY id", "params": [2]}'
    result = library.DBDoInterface(SERVICE_ID, CLIENT_TYPE, token.raw.value, KIND_SELECT, select.encode(),
                                   answer.raw, answer.size)
    print(f"DBDoInterface: {result} {answer.text()}")
    expect(result == DovedResult.DOVED_OK, "the select succeeds")

    refused = TextBuffer(4096)
    result = library.DBDoInterface(SERVICE_ID, CLIENT_TYPE, token.raw.value, KIND_SELECT,
                                   b'{"sql": "SELECT * FROM no_such_table"}', refused.raw, refused.size)
    print(f"DBDoInterface on a missing table: {result}")
    expect(result == STATEMENT_FAILED, "the service refuses the statement")
    expect(print_last_error() == STATEMENT_FAILED, "the last error holds the service's code")

    initials = TextBuffer(64)
    result = library.DoWord2Pyjc("张伟".encode(), initials.raw, initials.size)
    print(f"DoWord2Pyjc: {result} {initials.text()}")
    expect(result == 0 and initials.text() == "ZW", "DoWord2Pyjc gives ZW")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
