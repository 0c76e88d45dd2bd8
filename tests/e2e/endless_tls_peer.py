"""A TLS peer that answers every request with a head, or a chunk line,
that never ends, for as long as the client reads.

    endless_tls_peer.py CERTIFICATE KEY {head|line|chunk}

Prints its port on the first line of its output, then serves until killed.
"""
import socket
import ssl
import sys
import threading

STARTS = {
    "head": (b"HTTP/1.1 200 OK\r\n", b"X-Filler: more\r\n"),
    "line": (b"HTTP/1.1 200 OK\r\nX-Filler: ", b"v" * 4096),
    "chunk": (b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1;", b"x" * 4096),
}


def serve(connection, start, repeated):
    try:
        request = b""
        while b"\r\n\r\n" not in request:
            piece = connection.recv(65536)
            if not piece:
                return
            request += piece
        connection.sendall(start)
        while True:
            connection.sendall(repeated)
    except (OSError, ssl.SSLError):
        pass
    finally:
        connection.close()


def main():
    certificate, key, kind = sys.argv[1:4]
    start, repeated = STARTS[kind]
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(certificate, key)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    print(listener.getsockname()[1], flush=True)
    while True:
        plain, _ = listener.accept()
        try:
            connection = context.wrap_socket(plain, server_side=True)
        except (OSError, ssl.SSLError):
            plain.close()
            continue
        threading.Thread(target=serve, args=(connection, start, repeated), daemon=True).start()


if __name__ == "__main__":
    main()
