"""A name lookup that never answers holds a call no longer than its timeout.

    silent_resolver.py HOST

Makes a network namespace of its own whose resolver (/etc/netns/<name>/
resolv.conf, which `ip netns exec` puts in place of /etc/resolv.conf) is a
DNS server inside the namespace that reads every query and answers none,
then runs `HOST lookup http://<name>/ <timeout>` there. glibc waits 5 s
for each of two tries; the call must end at its own timeout. The namespace,
its folder and the server are removed on every way out. Needs root and
iproute2; elsewhere the case reports itself skipped.
"""
import os
import re
import shutil
import socket
import subprocess
import sys
import threading

TIMEOUT_MS = 2000
# A busy machine's slack; the resolver alone would hold the call 10 s.
SLACK_MS = 4000
NAME = "silent.example.com"


def is_mount_point(path):
    """From the mount table as this process sees it: os.path.ismount misses
    a bind mount of the file system it lies on, as /run/netns is."""
    with open("/proc/self/mountinfo") as table:
        return any(line.split()[4] == path for line in table)


def skipped(reason):
    print(f"skipped: {reason}")
    return 0


def inside(host):
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    server = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    server.bind(("127.0.0.1", 53))
    queries = []

    def swallow():
        while True:
            try:
                queries.append(server.recvfrom(4096))
            except OSError:
                return

    threading.Thread(target=swallow, daemon=True).start()
    try:
        output = subprocess.run(host + ["lookup", f"http://{NAME}/", str(TIMEOUT_MS)], capture_output=True,
                                text=True, timeout=120).stdout
    finally:
        server.close()
    print(output, end="")
    match = re.search(r"^DBInit: (\d+) after (\d+) ms$", output, re.MULTILINE)
    if not match:
        print("FAILED: the host printed no result")
        return 1
    failures = []
    if match.group(1) != "1":
        failures.append(f"DBInit gave {match.group(1)}, not 1")
    if not re.search(r"^DBInit last error: -5 ", output, re.MULTILINE):
        failures.append("no timeout recorded")
    if int(match.group(2)) >= TIMEOUT_MS + SLACK_MS:
        failures.append(f"the call took {match.group(2)} ms for a timeout of {TIMEOUT_MS} ms")
    if not queries:
        failures.append("the silent server saw no query")
    for failure in failures:
        print(f"FAILED: {failure}")
    return 1 if failures else 0


def main():
    if sys.argv[1:2] == ["--inside"]:
        return inside(sys.argv[2:])
    host = sys.argv[1:]
    if os.geteuid() != 0 or not shutil.which("ip"):
        return skipped("needs root and iproute2 for a network namespace")
    namespace = f"doved-dns-{os.getpid()}"
    # iproute2 makes /run/netns a mount point of its own on the first
    # namespace: one that was not there before goes again with ours.
    netns_mount_before = is_mount_point("/run/netns")
    parent = "/etc/netns"
    parent_made = not os.path.isdir(parent)
    folder = f"{parent}/{namespace}"
    if subprocess.run(["ip", "netns", "add", namespace], capture_output=True).returncode != 0:
        return skipped("no network namespace can be made here")
    try:
        # Inside a chroot (a fresh-root rehearsal) `ip netns exec` cannot
        # make its mounts.
        if subprocess.run(["ip", "netns", "exec", namespace, "true"], capture_output=True).returncode != 0:
            return skipped("ip netns exec cannot run here")
        os.makedirs(folder)
        with open(os.path.join(folder, "resolv.conf"), "w") as resolver:
            resolver.write("nameserver 127.0.0.1\noptions timeout:5 attempts:2\n")
        return subprocess.run(["ip", "netns", "exec", namespace, sys.executable, os.path.abspath(__file__),
                               "--inside"] + host, timeout=180).returncode
    finally:
        subprocess.run(["ip", "netns", "delete", namespace], capture_output=True)
        if not netns_mount_before and is_mount_point("/run/netns") and not os.listdir("/run/netns"):
            subprocess.run(["umount", "/run/netns"], capture_output=True)
        shutil.rmtree(folder, ignore_errors=True)
        if parent_made:
            shutil.rmtree(parent, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
