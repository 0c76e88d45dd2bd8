"""A Python host without Qt, through ctypes: the session of host.c (every
function once), printing the same lines, which nonqt_hosts.py checks alike.

    ctypes_host.py <library file> <service address> <ftp base URL> <work folder>
"""
import ctypes
import os
import sys

c_char_p, c_int, c_bool, c_longlong = ctypes.c_char_p, ctypes.c_int, ctypes.c_bool, ctypes.c_longlong
SIGNATURES = {
    "DBInit": ([c_char_p], c_int),
    "SetHttpTimeOut": ([c_int], c_int),
    "DBLogin": ([c_char_p, c_char_p, c_char_p, c_char_p, c_int], c_int),
    "DBGetServerList": ([c_char_p, c_int], c_int),
    "DBGetServerInfo": ([c_char_p, c_char_p, c_char_p, c_int], c_int),
    "DBGetChannelList": ([c_char_p, c_char_p, c_int], c_int),
    "DoGetDBInfo": ([c_char_p, c_char_p, c_char_p, c_int], c_int),
    "DBDoInterface": ([c_char_p, c_char_p, c_char_p, c_int, c_char_p, c_char_p, c_int], c_int),
    "DBDoInterfaceEx": ([c_char_p, c_char_p, c_char_p, c_int, c_char_p, c_char_p, c_int, c_bool], c_int),
    "DBGetLastError": ([c_char_p, c_int, ctypes.POINTER(c_int)], c_int),
    "DoGetHttpFileSize": ([c_char_p], c_longlong),
    "DoGetHttpFileContent": ([c_char_p, c_char_p, c_int], c_longlong),
    "DoCurlUploadFtpFileContent": ([c_char_p, c_char_p, c_char_p, c_int, c_char_p], c_int),
    "DoCurlUploadFtpFile": ([c_char_p, c_char_p, c_char_p, c_char_p], c_int),
    "DoCurlDeleteFtpFile": ([c_char_p, c_char_p, c_char_p], c_int),
    "DoUploadFtpFileContent": ([c_char_p, c_int, c_char_p], c_int),
    "DoUploadFtpFile": ([c_char_p, c_char_p], c_int),
    "DoWord2Pyjc": ([c_char_p, c_char_p, c_int], c_int),
}

# As host.c's table.
OPERATIONS = [
    (1, "Select", '{"sql":"SELECT name FROM customers WHERE id = ?","params":[1]}'),
    (2, "Update", '{"sql":"UPDATE customers SET city = ? WHERE id = ?","params":["上海",2]}'),
    (3, "Delete", '{"sql":"DELETE FROM customers WHERE name = ?","params":["无此人"]}'),
    (4, "Insert", '{"sql":"INSERT INTO customers(name, city) VALUES (?, ?)","params":["赵敏","杭州"]}'),
    (5, "Procedure", '{"name":"customer_orders","params":{"customer_id":1}}'),
    (6, "Batch", '{"statements":[{"sql":"SELECT 1 AS one"},{"sql":"SELECT 2 AS two"}]}'),
    (7, "BatchTransaction", '{"statements":[{"sql":"INSERT INTO customers(name) VALUES (?)","params":["钱学森"]}]}'),
]


def main(path, address, ftp_base, folder):
    library = ctypes.CDLL(path)
    for name, (arguments, result) in SIGNATURES.items():
        getattr(library, name).argtypes = arguments
        getattr(library, name).restype = result

    def buffer(size=8192):
        return ctypes.create_string_buffer(size)

    def text(raw):
        return raw.value.decode("utf-8", "replace")

    def last_error(after):
        raw, code = buffer(2048), c_int(0)
        if library.DBGetLastError(raw, 2047, ctypes.byref(code)) == 0:
            print(f"{after} last error: {code.value} {text(raw)}")
        else:
            print(f"{after} last error: none")

    print(f"DBInit: {library.DBInit(address.encode())}")
    print(f"SetHttpTimeOut: {library.SetHttpTimeOut(20000)}")
    token = buffer(256)
    result = library.DBLogin(b"127.0.0.1", b"demo", b"app", token, 256)
    print(f"DBLogin: {result}, token of {len(token.value)} characters")
    token = token.value

    for name, call in [
        ("DBGetServerList", lambda raw: library.DBGetServerList(raw, 8191)),
        ("DBGetServerInfo", lambda raw: library.DBGetServerInfo(b"demo", token, raw, 8191)),
        ("DBGetChannelList", lambda raw: library.DBGetChannelList(b"demo", raw, 8191)),
        ("DoGetDBInfo", lambda raw: library.DoGetDBInfo(b"demo", token, raw, 8191)),
    ]:
        raw = buffer()
        print(f"{name}: {call(raw)} {text(raw)}")

    for kind, name, body in OPERATIONS:
        raw = buffer()
        result = library.DBDoInterface(b"demo", b"app", token, kind, body.encode(), raw, 8191)
        print(f"DBDoInterface {name}: {result} {text(raw)}")
    raw = buffer()
    result = library.DBDoInterfaceEx(b"demo", b"app", token, 1, b'{"sql":"SELECT city FROM customers WHERE id = 2"}',
                                     raw, 8191, False)
    print(f"DBDoInterfaceEx: {result} {text(raw)}")
    raw = buffer()
    result = library.DBDoInterface(b"demo", b"app", token, 1, b'{"sql":"SELECT * FROM no_such_table"}', raw, 8191)
    print(f"DBDoInterface on a missing table: {result}")
    last_error("missing table")

    url = f"{address}getserverlist".encode()
    print(f"DoGetHttpFileSize: {library.DoGetHttpFileSize(url)}")
    raw = buffer()
    print(f"DoGetHttpFileContent: {library.DoGetHttpFileContent(url, raw, 8191)} {text(raw)}")

    local = os.path.join(folder, "local.txt")
    with open(local, "w") as file:
        file.write("local file")
    block_url = f"{ftp_base}curl/块.txt".encode()
    print(f"DoCurlUploadFtpFileContent: {library.DoCurlUploadFtpFileContent(b'', b'', b'curl block', 10, block_url)}")
    result = library.DoCurlUploadFtpFile(b"", b"", local.encode(), f"{ftp_base}curl/file.txt".encode())
    print(f"DoCurlUploadFtpFile: {result}")
    print(f"DoCurlDeleteFtpFile: {library.DoCurlDeleteFtpFile(b'', b'', block_url)}")
    result = library.DoUploadFtpFileContent(b"manager block", 13, f"{ftp_base}manager-block.txt".encode())
    print(f"DoUploadFtpFileContent: {result}")
    print(f"DoUploadFtpFile: {library.DoUploadFtpFile(local.encode(), f'{ftp_base}manager-file.txt'.encode())}")

    raw = buffer(64)
    print(f"DoWord2Pyjc: {library.DoWord2Pyjc('张伟'.encode(), raw, 64)} {text(raw)}")
    sys.stdout.flush()
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 5:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    sys.exit(main(*sys.argv[1:]))
