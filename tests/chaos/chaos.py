"""A bad network loses no write and doubles none.

    chaos.py --seed N [--seconds S] [--build DIR]

Two network namespaces of the harness's own, joined by a virtual cable of
VDE: a tap in each, vde_plug at both ends and vde-wirefilter between them
for delay and jitter (the kernel here has no netem). refservice runs in
one on a fresh demo database; the hosts run in the other: the C host
without Qt (several workers on threads) and Qt hosts (one worker each, on
the application object's thread). nftables inside the namespaces loses
packets at random (numgen), drops one way or both. A seeded schedule of
phases of a few seconds each is printed first; the service is also killed
with SIGKILL and started again on the same database. The network heals at
the end, the hosts stop, and the checker reads the database directly and
the hosts' records of every call.

Exit status 0 when nothing is wrong, 1 when the checker finds a fault or
the harness could not run. Every namespace, tap, rule and process it makes
is removed on every way out: a normal end, an error, SIGINT, SIGTERM or
SIGHUP (and each process it starts ends by itself under `timeout` should
the harness be killed outright).
"""
import argparse
import collections
import json
import os
import random
import re
import shutil
import signal
import socket
import sqlite3
import subprocess
import sys
import time

# Link-local: no route leads anywhere from these, and the cable joins only
# the harness's two namespaces.
SERVICE_ADDRESS = "169.254.131.1"
HOST_ADDRESS = "169.254.131.2"
PORT = 8089
SERVICE_TAP = "svc0"
HOST_TAP = "host0"

C_WORKERS = 4
QT_HOSTS = 3
TIMEOUTS_MS = (1000, 1500, 2000, 2500, 3000)
# No call may come back later than its timeout and this.
LATE_MS = 1000
# After healing, every kind of call succeeds again within this.
RECOVERY_MS = 5000
HEALED_SECONDS = 8
FAULTS = ("loss5", "loss30", "delay", "partition", "answers", "kill")
KINDS = ("login", "insert", "select", "batch")
BATCH_CUSTOMERS = 3
# What the checker holds a run to, by the name its faults are filed under.
CHECKS = {
    "twice": "no id stored twice",
    "done": "every insert and batch that returned success stored whole",
    "batch": "every batch transaction stored whole or not at all",
    "unsent": "nothing stored that no call sent",
    "late": f"every call returned within its timeout + {LATE_MS} ms",
    "select": "every successful select well-formed JSON, with rows that were written",
    "healed": f"after healing, every kind of call succeeds again within {RECOVERY_MS // 1000} s",
    "hosts": "every host ran its workers to the end and stopped when told",
}

# Names for the result codes a run meets, for the table.
CODE_NAMES = {
    0: "ok", -3: "buffer too small", -5: "timeout", -6: "HTTP status", -101: "not JSON",
    -102: "no code", -103: "not an object", 205: "not sent again", 1: "refused", 2: "closed by peer",
    3: "host not found", 4: "transport timeout", 5: "canceled", 6: "TLS", 99: "network error",
    301: "protocol unknown", 399: "protocol failure", 1002: "service failed", 1007: "token unknown",
    1008: "SQLite", 1011: "bad body", 1015: "token expired",
}


class Stop(Exception):
    """A signal asked the harness to stop."""


def log(text):
    print(text, flush=True)


class Lab:
    """The namespaces, the cable, the rules and the processes of one run."""

    def __init__(self, build, folder, limit_seconds):
        self.build = build
        self.folder = folder
        self.limit = limit_seconds
        tag = f"doved-chaos-{os.getpid()}"
        self.service_ns = f"{tag}-svc"
        self.host_ns = f"{tag}-host"
        self.namespaces = []
        self.processes = []
        self.cable = None
        self.service = None
        self.mgmt = None
        self.database = os.path.join(folder, "chaos.sqlite")
        self.service_starts = 0

    # ---- making and removing ----

    def bounded(self, namespace, command):
        """command in a namespace, ended by `timeout` should nobody end it."""
        return ["ip", "netns", "exec", namespace, "timeout", "--foreground", "-k", "5", str(self.limit)] + command

    def run(self, command, stdin=None):
        result = subprocess.run(command, input=stdin, capture_output=True, text=True, timeout=30)
        if result.returncode != 0:
            raise RuntimeError(f"{' '.join(command)}: {result.stderr.strip()}")
        return result.stdout

    def nft(self, namespace, script):
        self.run(["ip", "netns", "exec", namespace, "nft", "-f", "-"], stdin=script)

    def spawn(self, command, output, own_session=True):
        with open(output, "ab") as sink:
            process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=sink, stderr=subprocess.STDOUT,
                                       start_new_session=own_session)
        self.processes.append(process)
        return process

    def make(self):
        for namespace in (self.service_ns, self.host_ns):
            self.run(["ip", "netns", "add", namespace])
            self.namespaces.append(namespace)
            self.run(["ip", "-n", namespace, "link", "set", "lo", "up"])
        mgmt = os.path.join(self.folder, "wirefilter.mgmt")
        # dpipe makes a process group of its own: the cable ends with it.
        self.cable = self.spawn(
            ["dpipe"] + self.bounded(self.service_ns, ["vde_plug", f"tap://{SERVICE_TAP}"])
            + ["="] + self.bounded(self.service_ns, ["wirefilter", "-M", mgmt])
            + ["="] + self.bounded(self.host_ns, ["vde_plug", f"tap://{HOST_TAP}"]),
            os.path.join(self.folder, "cable.log"), own_session=False)
        for namespace, tap, address in ((self.service_ns, SERVICE_TAP, SERVICE_ADDRESS),
                                        (self.host_ns, HOST_TAP, HOST_ADDRESS)):
            self.wait_for(lambda: subprocess.run(["ip", "-n", namespace, "link", "show", tap],
                                                 capture_output=True).returncode == 0, 10, f"the tap {tap}")
            self.run(["ip", "-n", namespace, "addr", "add", f"{address}/30", "dev", tap])
            self.run(["ip", "-n", namespace, "link", "set", tap, "up"])
            self.nft(namespace, "table inet chaos {\n"
                     "  chain input { type filter hook input priority 0; policy accept; }\n"
                     "  chain output { type filter hook output priority 0; policy accept; }\n"
                     "}\n")
        self.wait_for(lambda: os.path.exists(mgmt), 10, "wirefilter's management socket")
        self.mgmt = Wirefilter(mgmt)

    def remove(self):
        if self.mgmt:
            self.mgmt.close()
        for process in reversed(self.processes):
            if process.poll() is None:
                try:
                    os.killpg(process.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                pass
        for namespace in self.namespaces:
            # Whatever still runs inside was started here (the namespace is
            # this run's own): it goes before the namespace does.
            pids = subprocess.run(["ip", "netns", "pids", namespace], capture_output=True, text=True).stdout.split()
            for pid in pids:
                try:
                    os.kill(int(pid), signal.SIGKILL)
                except (ProcessLookupError, ValueError):
                    pass
            # Gone before the harness is: nothing of the run outlives it.
            deadline = time.monotonic() + 10
            while time.monotonic() < deadline and subprocess.run(
                    ["ip", "netns", "pids", namespace], capture_output=True, text=True).stdout.strip():
                time.sleep(0.05)
            subprocess.run(["ip", "netns", "delete", namespace], capture_output=True)
        self.namespaces = []

    @staticmethod
    def wait_for(condition, seconds, what):
        deadline = time.monotonic() + seconds
        while not condition():
            if time.monotonic() > deadline:
                raise RuntimeError(f"{what} did not come within {seconds} s")
            time.sleep(0.05)

    # ---- the service ----

    def start_service(self):
        self.service_starts += 1
        output = os.path.join(self.folder, f"refservice-{self.service_starts}.log")
        self.service = self.spawn(self.bounded(self.service_ns, [
            os.path.join(self.build, "bin", "refservice"), "--listen", SERVICE_ADDRESS, "--port", str(PORT),
            "--database", self.database]), output)

        def listening():
            if self.service.poll() is not None:
                raise RuntimeError(f"refservice ended at start: see {output}")
            with open(output, errors="replace") as text:
                return "listening on" in text.read()
        self.wait_for(listening, 20, "refservice's first line")

    def kill_service(self):
        if self.service and self.service.poll() is None:
            os.killpg(self.service.pid, signal.SIGKILL)
            self.service.wait(timeout=10)

    def stop_service(self):
        if self.service and self.service.poll() is None:
            os.killpg(self.service.pid, signal.SIGTERM)
            try:
                self.service.wait(timeout=15)
            except subprocess.TimeoutExpired:
                self.kill_service()

    # ---- faults ----

    def set_network(self, loss=0, delay=None, partition=False, answers=False):
        for namespace, tap in ((self.service_ns, SERVICE_TAP), (self.host_ns, HOST_TAP)):
            rules = ["flush chain inet chaos input", "flush chain inet chaos output"]
            if loss:
                # Each way: what comes in over the cable is lost at random.
                rules.append(f'add rule inet chaos input iifname "{tap}" numgen random mod 100 < {loss} drop')
            if partition:
                rules.append(f'add rule inet chaos input iifname "{tap}" drop')
                rules.append(f'add rule inet chaos output oifname "{tap}" drop')
            if answers and namespace == self.host_ns:
                # The handshake's SYN-ACK passes, so that the request goes
                # out and reaches the service; nothing else of the service's
                # comes back: no answer, no acknowledgement, no FIN.
                rules.append(f'add rule inet chaos input iifname "{tap}" tcp sport {PORT} '
                             'tcp flags & syn == 0 drop')
            self.nft(namespace, "\n".join(rules) + "\n")
        self.mgmt.command(f"delay {delay}" if delay else "delay 0")


class Wirefilter:
    """wirefilter's management socket: one command at a time."""

    def __init__(self, path):
        self.socket = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.socket.settimeout(10)
        self.socket.connect(path)
        self.read_reply(banner=True)

    def read_reply(self, banner=False):
        data = b""
        while True:
            try:
                piece = self.socket.recv(4096)
            except socket.timeout:
                raise RuntimeError(f"wirefilter did not answer: {data.decode(errors='replace')!r}") from None
            if not piece:
                raise RuntimeError("wirefilter closed its management socket")
            data += piece
            if banner:
                if data.rstrip().endswith(b"$"):
                    return data
                continue
            # Data blocks begin "0000"; the reply's status ends it, 1000 when
            # the command was taken.
            # A status may follow the prompt on its line.
            for status in re.findall(rb"(?:^|\$ )(\d{4}) ", data, re.MULTILINE):
                if status == b"1000":
                    return data
                if status != b"0000":
                    raise RuntimeError(f"wirefilter: {data.decode(errors='replace').strip()}")

    def command(self, text):
        self.socket.sendall(text.encode() + b"\n")
        self.read_reply()

    def close(self):
        self.socket.close()


def make_schedule(rng, seconds):
    """Phases (name, seconds, settings): clean first, healed last, every
    fault at least once, shuffled, with clean pauses between some."""
    phases = [("clean", 3.0, {})]
    budget = max(seconds - 3 - HEALED_SECONDS, 1)
    used = 0.0
    while True:
        faults = list(FAULTS)
        rng.shuffle(faults)
        for fault in faults:
            length = round(rng.uniform(3, 6), 1)
            settings = {}
            if fault == "delay":
                mean = rng.randrange(50, 301, 10)
                settings["delay"] = f"{mean}+{mean // 2}U"
            elif fault == "kill":
                settings["restart_after"] = round(rng.uniform(1, length - 1), 1)
            phases.append((fault, length, settings))
            used += length
            if rng.random() < 0.3:
                pause = round(rng.uniform(2, 3), 1)
                phases.append(("clean", pause, {}))
                used += pause
        if used >= budget:
            break
    phases.append(("healed", float(HEALED_SECONDS), {}))
    return phases


def describe(name, settings):
    if name == "delay":
        mean, jitter = settings["delay"].rstrip("U").split("+")
        return f"delay {mean} ms ± {jitter} ms each way (uniform)"
    if name == "kill":
        return f"refservice SIGKILLed, started again after {settings['restart_after']} s"
    return {"clean": "0 % loss", "loss5": "5 % loss each way", "loss30": "30 % loss each way",
            "partition": "full partition", "answers": "answers only dropped (requests arrive)",
            "healed": "healed"}[name]


def run_schedule(lab, phases, folder):
    """Carries the phases out; returns [(name, start_us, end_us)]."""
    timeline = []
    first = time.monotonic()
    for name, length, settings in phases:
        began = time.monotonic()
        log(f"  {began - first:6.1f} s  {name}")
        # A phase begins once its fault is in force (the service killed,
        # for "kill"): a call is counted in the phase it started in.
        start = None
        if name == "healed":
            lab.set_network()
            with open(os.path.join(folder, "healed"), "w"):
                pass
        elif name == "clean":
            lab.set_network()
        elif name == "loss5":
            lab.set_network(loss=5)
        elif name == "loss30":
            lab.set_network(loss=30)
        elif name == "delay":
            lab.set_network(delay=settings["delay"])
        elif name == "partition":
            lab.set_network(partition=True)
        elif name == "answers":
            lab.set_network(answers=True)
        elif name == "kill":
            lab.set_network()
            lab.kill_service()
            start = time.monotonic_ns() // 1000
            time.sleep(settings["restart_after"])
            lab.start_service()
        if start is None:
            start = time.monotonic_ns() // 1000
        end_at = began + length
        while time.monotonic() < end_at:
            time.sleep(0.05)
        timeline.append((name, start, time.monotonic_ns() // 1000))
    return timeline


# ---- the checker ----

class Call:
    __slots__ = ("worker", "host", "timeout", "kind", "tag", "start", "end", "code", "answer", "phase")

    @property
    def ms(self):
        return (self.end - self.start) / 1000.0


def read_calls(folder, workers):
    calls = []
    for worker, (host, timeout) in workers.items():
        path = os.path.join(folder, f"calls-w{worker}.txt")
        if not os.path.exists(path):
            continue
        with open(path) as record:
            for line in record:
                fields = line.split()
                if len(fields) < 5:
                    continue  # a line cut short by a host that was killed
                call = Call()
                call.worker, call.host, call.timeout = worker, host, timeout
                call.kind, call.tag = fields[0], fields[1]
                call.start, call.end, call.code = int(fields[2]), int(fields[3]), int(fields[4])
                call.answer = fields[5] if len(fields) > 5 else None
                calls.append(call)
    return calls


def phase_of(timeline, moment):
    """The phase in force: the last one begun by then (while the next one's
    fault is being put in place, the last one's still holds); the first
    for calls made while the first was being put in place."""
    current = timeline[0][0]
    for name, start, _ in timeline:
        if start <= moment:
            current = name
    return current


def check(database, calls, timeline, seed, faults):
    connection = sqlite3.connect(f"file:{database}?mode=ro", uri=True)
    customers = collections.Counter()
    customer_ids = collections.defaultdict(list)
    for row_id, name in connection.execute("SELECT id, name FROM customers WHERE city = 'chaos'"):
        customers[name] += 1
        customer_ids[name].append(row_id)
    orders = collections.Counter()
    order_customer = {}
    for item, customer in connection.execute("SELECT item, customer_id FROM orders WHERE item LIKE 'w%'"):
        orders[item] += 1
        order_customer[item] = customer
    connection.close()

    def fault(check, text):
        faults.append((check, text))

    for name, count in customers.items():
        if count > 1:
            fault("twice", f"customer {name} stored {count} times")
    for item, count in orders.items():
        if count > 1:
            fault("twice", f"the order of batch {item} stored {count} times")

    writes = {}
    for call in calls:
        call.phase = phase_of(timeline, call.start)
        if call.kind in ("insert", "batch"):
            if call.tag in writes:
                fault("twice", f"{call.tag} was sent by two calls: the workload is wrong")
            writes[call.tag] = call
        if call.ms > call.timeout + LATE_MS:
            fault("late", f"{call.kind} {call.tag} of worker {call.worker} took {call.ms:.0f} ms "
                  f"for a timeout of {call.timeout} ms")

    sent_names = set()
    stored = done = doubt = 0
    doubt_codes = collections.Counter()
    for tag, call in writes.items():
        if call.kind == "insert":
            parts = [customers[tag]]
            sent_names.add(tag)
        else:
            names = [f"{tag}.{k}" for k in range(BATCH_CUSTOMERS)]
            sent_names.update(names)
            parts = [customers[name] for name in names] + [orders[tag]]
            if orders[tag] and customers[names[-1]] and order_customer[tag] not in customer_ids[names[-1]]:
                fault("batch", f"the order of batch {tag} belongs to another customer")
        present = sum(1 for part in parts if part)
        if present not in (0, len(parts)):
            fault("batch", f"batch {tag} stored not whole: {present} of {len(parts)} rows")
        whole = present == len(parts)
        stored += whole
        if call.code == 0:
            done += 1
            if not whole:
                fault("done", f"{call.kind} {tag} returned success and is not stored whole")
        elif whole:
            doubt += 1
            doubt_codes[call.code] += 1
    for name in customers:
        if name not in sent_names:
            fault("unsent", f"customer {name} is stored and no call sent it")
    for item in orders:
        if item not in writes:
            fault("unsent", f"order {item} is stored and no call sent it")

    for call in calls:
        if call.kind != "select" or call.code != 0:
            continue
        what = f"select of {call.tag} by worker {call.worker}"
        try:
            answer = json.loads(bytes.fromhex(call.answer or "").decode("utf-8"))
        except (ValueError, UnicodeDecodeError) as error:
            fault("select", f"{what}: the answer is not JSON ({error})")
            continue
        rows = answer.get("rows") if isinstance(answer, dict) else None
        if not isinstance(rows, list) or answer.get("code") != 0:
            fault("select", f"{what}: the answer has no code 0 and rows: {answer!r:.200}")
            continue
        if not rows:
            fault("select", f"{what}: reported done earlier, not read back")
        for row in rows:
            if not isinstance(row, dict) or row.get("name") != call.tag or row.get("city") != "chaos" \
                    or row.get("id") not in customer_ids.get(call.tag, ()):
                fault("select", f"{what}: a row that was not written: {row!r:.200}")

    healed = next(start for name, start, _ in timeline if name == "healed")
    for host in sorted({call.host for call in calls}):
        for kind in KINDS:
            of_kind = [call for call in calls if call.host == host and call.kind == kind and call.start >= healed]
            recovered = [call for call in of_kind if call.code == 0 and call.end <= healed + RECOVERY_MS * 1000]
            if not recovered:
                fault("healed", f"after healing, no {kind} of the {host} host succeeded within {RECOVERY_MS // 1000} s")
            for call in of_kind:
                if call.start >= healed + RECOVERY_MS * 1000 and call.code != 0:
                    fault("healed", f"after healing, {kind} {call.tag} of worker {call.worker} failed with {call.code}")
    return {"stored": stored, "done": done, "doubt": doubt, "writes": len(writes), "doubt_codes": doubt_codes}


def print_table(calls, timeline, seed, numbers, faults):
    phases = [name for name in ("clean",) + FAULTS + ("healed",) if any(t[0] == name for t in timeline)]
    phases += sorted({call.phase for call in calls} - set(phases))
    by = collections.Counter((call.code, call.phase) for call in calls)
    codes = sorted({call.code for call in calls}, key=lambda code: (code != 0, code))
    width = max(9, *(len(phase) + 1 for phase in phases))
    log("")
    log(f"calls by result code and phase (seed {seed})")
    log(f"{'code':>6} {'':18}" + "".join(f"{phase:>{width}}" for phase in phases) + f"{'all':>{width}}")
    for code in codes:
        counts = [by[(code, phase)] for phase in phases]
        log(f"{code:>6} {CODE_NAMES.get(code, ''):18}" + "".join(f"{n:>{width}}" for n in counts)
            + f"{sum(counts):>{width}}")
    totals = [sum(by[(code, phase)] for code in codes) for phase in phases]
    log(f"{'':>6} {'all':18}" + "".join(f"{n:>{width}}" for n in totals) + f"{sum(totals):>{width}}")
    log("")
    kinds = collections.Counter(call.kind for call in calls)
    log("calls by kind: " + ", ".join(f"{kind} {kinds[kind]}" for kind in KINDS))
    for host in sorted({call.host for call in calls}):
        mine = [call for call in calls if call.host == host]
        longest = max(mine, key=lambda call: call.ms - call.timeout)
        log(f"longest call of the {host} host against its timeout: {longest.ms:.0f} ms for {longest.timeout} ms "
            f"({longest.kind}, phase {longest.phase})")
    log(f"ids written: {numbers['writes']} (inserts and batches), stored whole: {numbers['stored']}, "
        f"reported done: {numbers['done']}, in doubt (failed yet stored): {numbers['doubt']}")
    if numbers["doubt_codes"]:
        log("in doubt by result code: " + ", ".join(
            f"{code} ({CODE_NAMES.get(code, 'other')}) {count}" for code, count in sorted(numbers["doubt_codes"].items())))
    log(f"seed {seed}: {len(calls)} calls, {len(faults)} faults")


def main():
    parser = argparse.ArgumentParser(description="Faults between a host and refservice; checks every write.")
    parser.add_argument("--seed", type=int, required=True)
    parser.add_argument("--seconds", type=float, default=60)
    parser.add_argument("--build", default="build")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    for program in ("refservice", "chaos_c_host", "chaos_qt_host"):
        if not os.access(os.path.join(build, "bin", program), os.X_OK):
            log(f"FAILED: {build}/bin/{program} is missing")
            return 1
    if os.geteuid() != 0:
        log("FAILED: the harness makes network namespaces: run it as root")
        return 1
    for tool in ("ip", "nft", "dpipe", "vde_plug", "wirefilter", "timeout"):
        if not shutil.which(tool):
            log(f"FAILED: {tool} is missing (scripts/deps.sh installs it)")
            return 1
    remove_stale_namespaces()

    rng = random.Random(args.seed)
    phases = make_schedule(rng, args.seconds)
    timeouts = {}
    workers = {}
    for worker in range(1, C_WORKERS + 1):
        workers[worker] = "C"
    c_timeout = rng.choice(TIMEOUTS_MS)
    qt_timeouts = [rng.choice(TIMEOUTS_MS) for _ in range(QT_HOSTS)]
    for index in range(QT_HOSTS):
        workers[C_WORKERS + 1 + index] = "Qt"
    for worker, host in workers.items():
        timeouts[worker] = c_timeout if host == "C" else qt_timeouts[worker - C_WORKERS - 1]
    total = sum(length for _, length, _ in phases)

    log(f"chaos: seed {args.seed}, {total:.0f} s of phases, build {build}")
    log(f"hosts: C host without Qt, {C_WORKERS} threads, timeout {c_timeout} ms; "
        f"{QT_HOSTS} Qt hosts, timeouts {', '.join(str(t) for t in qt_timeouts)} ms")
    log("schedule:")
    moment = 0.0
    for name, length, settings in phases:
        log(f"  {moment:6.1f} s  {length:4.1f} s  {name:10} {describe(name, settings)}")
        moment += length

    folder = os.path.join(build, "chaos", f"seed-{args.seed}")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    limit = int(total) + 120
    lab = Lab(build, folder, limit)

    def stop(signum, _frame):
        raise Stop(signal.Signals(signum).name)
    for signum in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(signum, stop)
    faults = []
    try:
        lab.make()
        lab.start_service()
        environment = dict(os.environ, ZARAVO_LOG_DIR=os.path.join(folder, "logs"))
        address = f"http://{SERVICE_ADDRESS}:{PORT}/"
        # The hosts run past the schedule by their longest call and a
        # margin; the stop file ends them sooner.
        host_seconds = str(int(total) + 30)
        hosts = []
        os.environ["ZARAVO_LOG_DIR"] = environment["ZARAVO_LOG_DIR"]
        hosts.append(lab.spawn(lab.bounded(lab.host_ns, [
            os.path.join(build, "bin", "chaos_c_host"), address, str(c_timeout), folder, host_seconds,
            str(args.seed), "1", str(C_WORKERS)]), os.path.join(folder, "c-host.log")))
        for index in range(QT_HOSTS):
            worker = C_WORKERS + 1 + index
            hosts.append(lab.spawn(lab.bounded(lab.host_ns, [
                os.path.join(build, "bin", "chaos_qt_host"), address, str(timeouts[worker]), folder,
                host_seconds, str(args.seed), str(worker)]), os.path.join(folder, f"qt-host-{worker}.log")))
        timeline = run_schedule(lab, phases, folder)
        with open(os.path.join(folder, "stop"), "w"):
            pass
        deadline = time.monotonic() + max(TIMEOUTS_MS) / 1000 + 15
        for host in hosts:
            try:
                host.wait(timeout=max(deadline - time.monotonic(), 0.1))
            except subprocess.TimeoutExpired:
                faults.append(("hosts", f"a host did not stop: {' '.join(host.args[-7:])}"))
                os.killpg(host.pid, signal.SIGKILL)
                host.wait(timeout=10)
            else:
                if host.returncode != 0:
                    faults.append(("hosts", f"a host ended with status {host.returncode}: see its log in {folder}"))
        lab.stop_service()
    except Stop as signal_name:
        log(f"chaos: stopped by {signal_name}; removing what the run made")
        return 1
    except (RuntimeError, OSError, subprocess.SubprocessError) as error:
        log(f"FAILED: the harness could not run: {error}")
        return 1
    finally:
        for signum in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            signal.signal(signum, signal.SIG_IGN)
        lab.remove()
        for signum in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            signal.signal(signum, signal.SIG_DFL)

    calls = read_calls(folder, {worker: (workers[worker], timeouts[worker]) for worker in workers})
    numbers = check(lab.database, calls, timeline, args.seed, faults)
    print_table(calls, timeline, args.seed, numbers, faults)
    for _, text in faults[:40]:
        log(f"FAULT: {text}")
    if len(faults) > 40:
        log(f"FAULT: ... and {len(faults) - 40} more")
    failed = {name for name, _ in faults}
    log("")
    for name, text in CHECKS.items():
        log(f"  {'FAILED' if name in failed else 'passed'}: {text}")
    log(f"records and logs in {folder}")
    # A closing line that CI reads as a test count.
    log(f"chaos: {len(CHECKS) - len(failed)} passed, {len(failed)} failed")
    return 1 if faults else 0


def remove_stale_namespaces():
    """Namespaces of a harness that was killed outright (SIGKILL) go now: a
    name holds the pid of the run that made it."""
    listing = subprocess.run(["ip", "netns", "list"], capture_output=True, text=True).stdout
    for name in re.findall(r"^(doved-chaos-(\d+)-(?:svc|host))\b", listing, re.MULTILINE):
        namespace, pid = name
        if os.path.exists(f"/proc/{pid}"):
            continue
        for inside in subprocess.run(["ip", "netns", "pids", namespace], capture_output=True,
                                     text=True).stdout.split():
            try:
                os.kill(int(inside), signal.SIGKILL)
            except (ProcessLookupError, ValueError):
                pass
        subprocess.run(["ip", "netns", "delete", namespace], capture_output=True)
        log(f"chaos: removed {namespace}, left by a run that was killed")


if __name__ == "__main__":
    sys.exit(main())
