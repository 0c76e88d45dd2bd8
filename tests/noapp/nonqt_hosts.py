"""Hosts without a Qt application object, run against the reference service
and the tests' FTP server, both started here on 127.0.0.1 and stopped on
every way out.

    nonqt_hosts.py --refservice BIN --ftpserver SCRIPT [--log] CASE -- HOST...

HOST... is the host's command line; the case appends its own arguments:
  session      <address> <ftp base URL> <work folder>: every function once
               (host.c and ctypes_host.py print the same lines)
  progress     <slow address>: the progress callback on the caller's thread
  threads      <address>: two caller threads at once
  together     <address>: eight caller threads whose calls must overlap
  throwing     <slow address>: a C++ host whose progress callback throws
  allocsweep   every allocation of one call fails in turn (HOST: sweep <shim> <case>)
  fork         <address>: a child of fork() after its parent called
  forkrace     <address>: 500 children forked while another thread calls, each calling once
  exitrace     <address>: 200 runs of a host that returns from main while a thread calls
  cycles       <address>: load, call, unload, five times (HOST: cycles <library>)
  glib         <address>: a host that runs GLib's default main context itself
  late         <address>: the application object made after the first calls
  othermajor   <address>: a host of the other Qt major (HOST: othermajor <library>)
  venv         a venv's interpreter, a link to the system's, and the setting that
               names the log library (HOST: [prefix...] <python3> <library> <ZarAvo.so>)
With --log the host logs into a folder of the run (it has ZarAvo.so beside
it) and the case checks the log's lines too.
"""
import argparse
import http.server
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

HOST_TIMEOUT = 240


class Failure(Exception):
    pass


def expect_line(output, pattern, what=None):
    if not re.search(pattern, output, re.MULTILINE):
        raise Failure(f"no line matches {pattern!r} ({what or 'host output'})")


def wait_for_first_line(process, path, pattern, what):
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        with open(path, encoding="utf-8", errors="replace") as file:
            match = re.match(pattern, file.readline())
        if match:
            return match.group(1)
        if process.poll() is not None:
            raise Failure(f"{what} ended with {process.returncode} before it listened")
        time.sleep(0.05)
    raise Failure(f"{what} printed no port within 30 s")


class Servers:
    """The reference service (optionally slow) and the FTP server."""

    def __init__(self, options, folder):
        self.options = options
        self.folder = folder
        self.processes = []
        self.stoppers = []

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        for stop in reversed(self.stoppers):
            stop()
        for process in reversed(self.processes):
            process.terminate()
        for process in reversed(self.processes):
            try:
                process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()

    def start(self, command, output_name, pattern, what):
        output = os.path.join(self.folder, output_name)
        with open(output, "w") as stdout, open(output + ".err", "w") as stderr:
            process = subprocess.Popen(command, stdout=stdout, stderr=stderr)
        self.processes.append(process)
        return wait_for_first_line(process, output, pattern, what)

    def refservice(self, name="refservice", delay_ms=0):
        command = [self.options.refservice, "--port", "0", "--database", os.path.join(self.folder, name + ".sqlite")]
        if delay_ms:
            command += ["--delay-ms", str(delay_ms)]
        port = self.start(command, name + ".out", r"^listening on 127\.0\.0\.1:(\d+)$", name)
        return f"http://127.0.0.1:{port}/"

    def together(self, parties):
        """A service whose data operation answers only once `parties`
        requests are in flight at once ("together":true), or after 20 s
        without them ("together":false)."""
        barrier = threading.Barrier(parties, timeout=20)

        class Handler(http.server.BaseHTTPRequestHandler):
            def answer(self, body):
                data = body.encode()
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            def do_GET(self):
                self.answer("{}")

            def do_POST(self):
                self.rfile.read(int(self.headers.get("Content-Length", "0")))
                try:
                    barrier.wait()
                    self.answer('{"code":0,"together":true}')
                except threading.BrokenBarrierError:
                    self.answer('{"code":0,"together":false}')

            def log_message(self, *args):
                pass

        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        server.daemon_threads = True
        thread = threading.Thread(target=server.serve_forever, daemon=True)
        thread.start()
        self.stoppers.append(lambda: (barrier.abort(), server.shutdown(), server.server_close()))
        return f"http://127.0.0.1:{server.server_address[1]}/"

    def scripted(self):
        """A service of fixed answers for the allocation sweep: a login's
        token, a 1 MiB data answer, a file."""
        big = b'{"code":0,"rows":"' + b"r" * (1024 * 1024) + b'"}'

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def answer(self, body):
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def do_GET(self):
                self.answer(b"file contents" if self.path == "/file" else b'{"code":0}')

            def do_POST(self):
                self.rfile.read(int(self.headers.get("Content-Length", "0")))
                self.answer(b'{"code":0,"token":"tok-1234"}' if self.path.endswith("/login") else big)

            def log_message(self, *args):
                pass

        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        server.daemon_threads = True
        threading.Thread(target=server.serve_forever, daemon=True).start()
        self.stoppers.append(lambda: (server.shutdown(), server.server_close()))
        return f"http://127.0.0.1:{server.server_address[1]}/"

    def ftp(self):
        self.ftp_root = os.path.join(self.folder, "ftp-anonymous")
        for sub in ("ftp-anonymous", "ftp-root", "ftp-readonly"):
            os.makedirs(os.path.join(self.folder, sub), exist_ok=True)
        command = [sys.executable, self.options.ftpserver, "--root", os.path.join(self.folder, "ftp-root"),
                   "--readonly-root", os.path.join(self.folder, "ftp-readonly"), "--anonymous-root", self.ftp_root,
                   "--command-log", os.path.join(self.folder, "ftp-commands.log")]
        port = self.start(command, "ftp.out", r"^(\d+)$", "the FTP server")
        return f"ftp://anonymous:guest@127.0.0.1:{port}/"


def run_host_completed(options, arguments, folder, extra_environment=None):
    environment = dict(os.environ)
    environment.pop("QT_LOGGING_RULES", None)
    environment.update(extra_environment or {})
    if options.log_dir:
        environment["ZARAVO_LOG_DIR"] = options.log_dir
    command = options.host + arguments
    completed = subprocess.run(command, capture_output=True, timeout=HOST_TIMEOUT, env=environment,
                               cwd=folder, encoding="utf-8", errors="replace")
    sys.stdout.write(completed.stdout)
    sys.stderr.write(completed.stderr)
    if completed.returncode != 0:
        raise Failure(f"{' '.join(command)} exited with {completed.returncode}")
    return completed


def run_host(options, arguments, folder):
    return run_host_completed(options, arguments, folder).stdout


def log_text(options):
    path = os.path.join(options.log_dir, "DuVidEruZazuzariz.log")
    if not os.path.exists(path):
        raise Failure(f"the host wrote no log at {path}")
    with open(path, encoding="utf-8", errors="replace") as file:
        return file.read()


# ---- cases ----

SESSION_LINES = [
    r"^DBInit: 0$",
    r"^SetHttpTimeOut: 1$",
    r"^DBLogin: 0, token of 32 characters$",
    r'^DBGetServerList: 0 \{"code":0,.*"services"',
    r'^DBGetServerInfo: 0 \{"code":0,.*"service"',
    r'^DBGetChannelList: 0 \{"code":0,',
    r'^DoGetDBInfo: 0 \{"code":0,',
    r'^DBDoInterface Select: 0 \{"code":0,.*"rows":\[\{"name":"张伟"\}\]',
    r'^DBDoInterface Update: 0 \{"code":0,.*"changes":1',
    r'^DBDoInterface Delete: 0 \{"code":0,.*"changes":0',
    r'^DBDoInterface Insert: 0 \{"code":0,.*"changes":1',
    r'^DBDoInterface Procedure: 0 \{"code":0,.*"procedure"',
    r'^DBDoInterface Batch: 0 \{"code":0,.*"results"',
    r'^DBDoInterface BatchTransaction: 0 \{"code":0,.*"results"',
    r'^DBDoInterfaceEx: 0 \{"code":0,.*"rows":\[\{"city":"上海"\}\]',
    r"^DBDoInterface on a missing table: 1008$",
    r"^missing table last error: 1008 .*no such table: no_such_table",
    r"^DoCurlUploadFtpFileContent: 0$",
    r"^DoCurlUploadFtpFile: 0$",
    r"^DoCurlDeleteFtpFile: 0$",
    r"^DoUploadFtpFileContent: 0$",
    r"^DoUploadFtpFile: 0$",
    r"^DoWord2Pyjc: 0 ZW$",
]


def case_session(options, servers, folder):
    address = servers.refservice()
    ftp_base = servers.ftp()
    output = run_host(options, [address, ftp_base, folder], folder)
    for pattern in SESSION_LINES:
        expect_line(output, pattern)
    # The HTTP file functions read the server list as a file: its size and
    # its bytes are the service's answer.
    listed = re.search(r"^DBGetServerList: 0 (.*)$", output, re.MULTILINE).group(1)
    expect_line(output, rf"^DoGetHttpFileSize: {len(listed.encode())}$")
    expect_line(output, rf"^DoGetHttpFileContent: {len(listed.encode())} {re.escape(listed)}$")
    stored = {
        "curl/file.txt": "local file",
        "manager-block.txt": "manager block",
        "manager-file.txt": "local file",
    }
    for name, content in stored.items():
        path = os.path.join(servers.ftp_root, name)
        if not os.path.exists(path) or open(path).read() != content:
            raise Failure(f"the FTP server holds no {name} with {content!r}")
    left = os.listdir(os.path.join(servers.ftp_root, "curl"))
    if left != ["file.txt"]:
        raise Failure(f"the deleted upload stays on the FTP server: {left}")
    if options.log_dir:
        log = log_text(options)
        expect_line(log, rf"\[6\] 初始化成功：{re.escape(address)}$", "log")
        expect_line(log, r"\[2\] 错误码：1008，StatusCode: 200", "log")


def case_answerdebug(options, servers, folder):
    # What the header says: a host without Qt gets every data operation's
    # answer, rows included, on standard error, until the logging rule
    # switches the category off.
    arguments = [servers.refservice(), servers.ftp(), folder]
    answer = re.compile(r"^dovEdIdeZerOrurovazo\.answer: \{.*\"rows\":\[\{\"name\":\"张伟\"\}\]", re.MULTILINE)
    shown = run_host_completed(options, arguments, folder)
    if not answer.search(shown.stderr):
        raise Failure("by default the Select's answer is not on standard error")
    silenced = run_host_completed(options, arguments, folder,
                                  {"QT_LOGGING_RULES": "dovEdIdeZerOrurovazo.answer.debug=false"})
    if "dovEdIdeZerOrurovazo.answer" in silenced.stderr:
        raise Failure("QT_LOGGING_RULES=dovEdIdeZerOrurovazo.answer.debug=false leaves answers on standard error")
    expect_line(silenced.stdout, SESSION_LINES[7])


def case_progress(options, servers, folder):
    # Every data operation of this service waits 2.6 s before it answers.
    address = servers.refservice("slow", delay_ms=2600)
    output = run_host(options, [address], folder)
    expect_line(output, r'^DBDoProgressInterface: 0 \{"code":0,.*"rows":\[\{"one":1\}\]')
    expect_line(output, r"^callback: 1 calls, on the caller's thread 1, widget as passed 1$")
    expect_line(output, r"^call from inside the callback: 0$")


def case_threads(options, servers, folder):
    output = run_host(options, [servers.refservice()], folder)
    expect_line(output, r"^DBInit: 0$")
    expect_line(output, r"^thread 1: 10 of 10 answered as asked$")
    expect_line(output, r"^thread 2: 10 of 10 answered as asked$")


def case_throwing(options, servers, folder):
    # Every data operation of this service waits 2.6 s before it answers.
    output = run_host(options, [servers.refservice("slow", delay_ms=2600)], folder)
    expect_line(output, r"^DBLogin: 0$")
    expect_line(output, r"^DBDoProgressInterface: -10, callback calls 1, exception reached the host 0, last error -10$")
    expect_line(output, r"^buffer after the call: the host's own bytes$")
    expect_line(output, r"^next call: 0$")


def case_allocsweep(options, servers, folder):
    program, shim, case = options.host
    local = os.path.join(folder, "upload.txt")
    with open(local, "w") as file:
        file.write("swept upload")
    command = [program, case, servers.scripted(), servers.ftp(), local]
    completed = subprocess.run(command, capture_output=True, timeout=HOST_TIMEOUT, cwd=folder, encoding="utf-8",
                               errors="replace",
                               env=dict(os.environ, LD_PRELOAD=shim, ZARAVO_LOG_DIR=os.path.join(folder, "logs")))
    sys.stdout.write(completed.stdout)
    sys.stderr.write(completed.stderr)
    for mode in ("once", "from"):
        expect_line(completed.stdout, rf"^{case} {mode}: [1-9][0-9]* runs, .* 0 violations$")
    if completed.returncode != 0:
        raise Failure(f"the sweep ended with {completed.returncode}")


def case_together(options, servers, folder):
    output = run_host(options, [servers.together(8)], folder)
    expect_line(output, r"^DBInit: 0$")
    expect_line(output, r"^answered together: 8 of 8$")


def case_fork(options, servers, folder):
    output = run_host(options, [servers.refservice()], folder)
    expect_line(output, r"^DBInit: 0$")
    # The child's call needs no thread of the parent's: it is answered.
    expect_line(output, r"^child DBGetServerList: 0$")
    expect_line(output, r"^child last error: none$")
    expect_line(output, r"^parent DBGetServerList: 0$")


def case_forkrace(options, servers, folder):
    output = run_host(options, [servers.refservice()], folder)
    expect_line(output, r"^DBInit: 0$")
    expect_line(output, r"^forks: 500, answered 500, hung 0, failed 0; the parent's thread called meanwhile$")


LOG_LINE = re.compile(r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \[DuVidEruZazuzariz\] (\[\d\] .*)?$")


def case_exitrace(options, servers, folder):
    address = servers.refservice()
    crashes = []
    for run in range(200):
        # A process that exits with a thread still running has no leaks to
        # tell: the sanitizers' leak check is off for these runs.
        sanitizer = os.environ.get("ASAN_OPTIONS", "")
        environment = dict(os.environ, ZARAVO_LOG_DIR=options.log_dir,
                           ASAN_OPTIONS=(sanitizer + ":" if sanitizer else "") + "detect_leaks=0")
        completed = subprocess.run(options.host + [address, str(run % 25)], capture_output=True, timeout=60,
                                   env=environment, cwd=folder, encoding="utf-8", errors="replace")
        if completed.returncode != 0:
            crashes.append(f"run {run}: {completed.returncode} {completed.stderr.strip()[-200:]}")
    if crashes:
        raise Failure(f"{len(crashes)} of 200 runs did not end cleanly: " + "; ".join(crashes[:5]))
    broken = [line for line in log_text(options).splitlines() if not LOG_LINE.match(line)]
    if broken:
        raise Failure(f"{len(broken)} log lines are not whole: {broken[:3]}")


def case_cycles(options, servers, folder):
    output = run_host(options, [servers.refservice()], folder)
    expect_line(output, r"^cycle 1: DoWord2Pyjc 0 Z$")
    for cycle in range(2, 6):
        expect_line(output, rf"^cycle {cycle}: DBInit 0 DBGetServerList 0 answered$")
        expect_line(output, rf"^cycle {cycle}: after dlclose still loaded$")


def case_glib(options, servers, folder):
    output = run_host(options, [servers.refservice()], folder)
    expect_line(output, r"^DBInit: 0$")
    expect_line(output, r"^DBGetServerList: 0$")
    expect_line(output, r"^QT_NO_GLIB after the calls: unset$")
    expect_line(output, r"^host's GLib timer: 20 ticks, 20 on the host's thread$")
    expect_line(output, r"^DBGetServerList after the host's loop: 0$")


LATE_TEXT = "请在第一次调用本库之前创建QCoreApplication"


def case_late(options, servers, folder):
    address = servers.refservice()
    output = run_host(options, [address], folder)
    expect_line(output, r"^DBInit before the application: 0, ")
    expect_line(output, r"^DBGetServerList before the application: 0, ")
    expect_line(output, r"^DoUploadFtpFileContent before the application: 1, ")
    # The HTTP functions need no application object: they go on as before.
    for pattern in [r"^DBGetServerList: 0, ", r"^DoGetHttpFileSize: [1-9][0-9]*, ", r"^DBInit: 0, ",
                    r"^DBGetServerList after the application: 0, "]:
        expect_line(output, pattern)
    expect_line(output, r"^DoUploadFtpFileContent: 1, last error -8 .*" + LATE_TEXT)
    if options.log_dir:
        # Nothing was sent: no HTTP status to name.
        expect_line(log_text(options), r"\[2\] 错误码：-8，StatusCode: 0，.*" + LATE_TEXT, "log")


def case_othermajor(options, servers, folder):
    address = servers.refservice()
    output = run_host(options, [address], folder)
    refusal = r"last error -8 Qt主版本不匹配：本库是Qt (\d)的构建，而本进程运行Qt (\d)，.*dovEdIdeZerOrurovazo"
    expect_line(output, r"^DBInit: 1$")
    expect_line(output, "^" + refusal)
    expect_line(output, r"^DoGetHttpFileSize: 0$")
    expect_line(output, r"^DoWord2Pyjc: 0 Z$")
    built, running = re.search(refusal, output, re.MULTILINE).groups()
    if built == running:
        raise Failure(f"the refusal names one Qt major twice: {built}")
    # The same in English, for a developer who reads no Chinese.
    expect_line(output, "^" + refusal + rf".* \(Qt major mismatch: this is the library built for Qt {built}, "
                rf"but this process runs Qt {running}; nothing was sent\. A Qt {running} host uses dovEdIdeZerOrurovazo")
    # The record's English reading names the mismatch, under the code hosts know.
    expect_line(output, rf"^reason DOVED_QT_MAJOR_MISMATCH: Qt major mismatch: this is the library's build for "
                rf"Qt {built}, and the process runs Qt {running}; nothing was sent")
    if options.log_dir:
        expect_line(log_text(options), r"\[2\] 错误码：-8，StatusCode: 0，Qt主版本不匹配", "log")


# The smallest ctypes host: the first call loads the log library (or not).
VENV_SCRIPT = (
    "import ctypes, sys\n"
    "library = ctypes.CDLL(sys.argv[1])\n"
    "library.DBInit.argtypes = [ctypes.c_char_p]\n"
    "print(f'DBInit: {library.DBInit(sys.argv[2].encode())}')\n")

# (row, interpreter, ZARAVO_LIBRARY, ZARAVO_LOG_DIR, where the log must be).
# Interpreters: "venv" links to the system's python3 with ZarAvo.so beside
# the link; "copy" is a copy with ZarAvo.so beside it; "bare" and "setgid"
# are copies without it, the second set-group-ID; "setgid-copy" is a
# set-group-ID copy with ZarAvo.so beside it. "{venv}" is the venv's folder
# (the current folder of every run), "{folder}" the run's, "{logs}" a fresh
# folder of the row; None leaves a variable unset, and a log expected
# nowhere.
VENV_ROWS = [
    ("unset: the interpreter's real folder has no log library", "venv", None, "{logs}", None),
    ("empty: as unset", "venv", "", "{logs}", None),
    ("named beside the link", "venv", "{venv}/bin/ZarAvo.so", "{logs}", "{logs}"),
    ("named, no log folder: the log beside the log library", "venv", "{venv}/bin/ZarAvo.so", None,
     "{venv}/bin/logs"),
    ("named relative to the current folder", "venv", "bin/ZarAvo.so", "{logs}", "{logs}"),
    ("a missing file", "venv", "{venv}/bin/missing.so", "{logs}", None),
    ("a file that is no library", "venv", "{venv}/bin/notalibrary.so", "{logs}", None),
    ("a copied interpreter, unset: the log library beside it", "copy", None, "{logs}", "{logs}"),
    ("a copied interpreter, a missing file: no fall back to the one beside it", "copy", "{venv}/bin/missing.so",
     "{logs}", None),
    ("an interpreter without one beside it, named", "bare", "{venv}/bin/ZarAvo.so", "{logs}", "{logs}"),
    ("the same interpreter set-group-ID: the setting is ignored", "setgid", "{venv}/bin/ZarAvo.so", "{logs}", None),
    ("a set-group-ID copy, ZARAVO_LOG_DIR ignored: the log beside the log library", "setgid-copy", None, "{logs}",
     "{folder}/setgid-copy/logs"),
]
SET_GROUP_ID = ("setgid", "setgid-copy")


def setgid_refusal(prefix, folder):
    """Why a set-group-ID interpreter cannot run here, or None."""
    if os.geteuid() != 0:
        return "not root (a set-group-ID copy needs a group to give it)"
    if os.statvfs(folder).f_flag & os.ST_NOSUID:
        return f"{folder} is mounted nosuid"
    if prefix:
        return "the loader of a set-group-ID program ignores the sanitizer runtime's LD_PRELOAD"
    return None


def make_interpreters(python3, log_library, venv, folder):
    os.makedirs(os.path.join(venv, "bin"))
    # What "python3 -m venv" makes: a link to the system's interpreter
    # and pyvenv.cfg beside its folder.
    os.symlink(python3, os.path.join(venv, "bin", "python"))
    with open(os.path.join(venv, "pyvenv.cfg"), "w") as file:
        file.write(f"home = {os.path.dirname(python3)}\ninclude-system-site-packages = true\n")
    shutil.copy(log_library, os.path.join(venv, "bin", "ZarAvo.so"))
    with open(os.path.join(venv, "bin", "notalibrary.so"), "w") as file:
        file.write("not an ELF file\n")
    interpreters = {"venv": os.path.join(venv, "bin", "python")}
    for name in ("copy", "bare") + SET_GROUP_ID:
        os.makedirs(os.path.join(folder, name))
        interpreters[name] = os.path.join(folder, name, "python3")
        shutil.copy(os.path.realpath(python3), interpreters[name])
    for name in ("copy", "setgid-copy"):
        shutil.copy(log_library, os.path.join(folder, name, "ZarAvo.so"))
    return interpreters


def venv_row_problem(completed, wanted, address, folders):
    """What is wrong with one row's run, or None."""
    if completed.returncode != 0 or completed.stdout.strip() != "DBInit: 0":
        return f"exit {completed.returncode}, {completed.stdout.strip()!r}"
    written = [path for path in folders if os.path.exists(os.path.join(path, "DuVidEruZazuzariz.log"))]
    if written != wanted:
        return f"a log in {written or 'no folder'}, expected in {wanted or 'none'}"
    if wanted:
        with open(os.path.join(wanted[0], "DuVidEruZazuzariz.log"), encoding="utf-8") as file:
            if not re.search(rf"\[6\] 初始化成功：{re.escape(address)}$", file.read(), re.MULTILINE):
                return "the log has no line of the initialisation"
    return None


def case_venv(options, servers, folder):
    *prefix, python3, library, log_library = options.host
    address = servers.refservice()
    venv = os.path.join(folder, "venv")
    interpreters = make_interpreters(python3, log_library, venv, folder)
    refusal = setgid_refusal(prefix, folder)
    if not refusal:
        for name in SET_GROUP_ID:
            os.chown(interpreters[name], -1, 65534)
            os.chmod(interpreters[name], 0o2755)
    failures = []
    for number, (row, interpreter, named, log_dir, expected) in enumerate(VENV_ROWS):
        if interpreter in SET_GROUP_ID and refusal:
            print(f"row skipped ({refusal}): {row}")
            continue
        logs = os.path.join(folder, f"logs-{number}")

        def fill(text, logs=logs):
            return text.format(venv=venv, folder=folder, logs=logs)

        beside = [os.path.join(venv, "bin", "logs"), os.path.join(folder, "setgid-copy", "logs")]
        for path in beside:
            shutil.rmtree(path, ignore_errors=True)
        environment = {k: v for k, v in os.environ.items() if k not in ("ZARAVO_LIBRARY", "ZARAVO_LOG_DIR")}
        if named is not None:
            environment["ZARAVO_LIBRARY"] = fill(named)
        if log_dir is not None:
            environment["ZARAVO_LOG_DIR"] = fill(log_dir)
        command = prefix + [interpreters[interpreter], "-c", VENV_SCRIPT, library, address]
        completed = subprocess.run(command, capture_output=True, timeout=HOST_TIMEOUT, env=environment, cwd=venv,
                                   encoding="utf-8", errors="replace")
        sys.stderr.write(completed.stderr)
        problem = venv_row_problem(completed, [fill(expected)] if expected else [], address, [logs] + beside)
        print(f"{'FAILED' if problem else 'ok'}: {row}")
        if problem:
            failures.append(f"{row}: {problem}")
    if failures:
        raise Failure("; ".join(failures))


CASES = {name[len("case_"):]: function for name, function in globals().items() if name.startswith("case_")}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--refservice", required=True)
    parser.add_argument("--ftpserver", required=True)
    parser.add_argument("--log", action="store_true")
    parser.add_argument("case", choices=sorted(CASES))
    parser.add_argument("host", nargs=argparse.REMAINDER)
    options = parser.parse_args()
    if options.host[:1] == ["--"]:
        options.host = options.host[1:]
    if not options.host:
        parser.error("no host command")
    with tempfile.TemporaryDirectory(prefix="doved-nonqt.") as folder:
        options.log_dir = os.path.join(folder, "logs") if options.log else None
        try:
            with Servers(options, folder) as servers:
                CASES[options.case](options, servers, folder)
        except (Failure, subprocess.TimeoutExpired) as failure:
            print(f"FAILED: {failure}", file=sys.stderr)
            return 1
    print(f"{options.case}: ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
