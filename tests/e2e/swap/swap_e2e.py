#!/usr/bin/env python3
"""New releases on a running zelk-server, end to end: a real server, load clients (the
launcher's own update code, bench/update/fetch_client.cpp) each in a profile of its own,
releases published beside each other behind a `current` link (zelk-release --link), as
docs/server.md describes.

Cases:
  swap      clients mid-transfer when the link moves to a new release and SIGHUP comes, and
            again to a broken release (refused): each finishes with the old release's
            files, later clients get the new one
  watch     --watch: moving the link is enough
  altered   a release whose film was overwritten after zelk-release with bytes of its size:
            refused once its check finds it, no client is ever offered it, the old release
            serves on and stays the one before the next good release
  rollout   --rollout-file 0 with --previous: clients get the old release; the file says
            100, SIGHUP, and the next clients get the new one

usage: swap_e2e.py CASE --server S --release-tool R --client C --key K [--port P]
"""
import argparse
import hashlib
import os
import random
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "update"))
from update_e2e import ENTRY_HOST, ENTRY_PORT, Failure, check  # noqa: E402


def wait_for(condition, seconds, what):
    deadline = time.time() + seconds
    while time.time() < deadline:
        if condition():
            return
        time.sleep(0.02)
    raise Failure("waited %d s in vain for %s" % (seconds, what))


def digest(data):
    return hashlib.sha256(data).hexdigest()


class World:
    def __init__(self, args, name):
        self.args = args
        self.root = tempfile.mkdtemp(prefix="zelk-e2e-swap-%s-" % name)
        self.link = os.path.join(self.root, "current")
        self.log = os.path.join(self.root, "server.log")
        self.hosts = os.path.join(self.root, "hosts")
        self.address = self.pick_address()
        with open(self.hosts, "w") as f:
            f.write("%s %s\n" % (self.address, ENTRY_HOST))
        self.server = None
        self.clients = 0

    def pick_address(self):
        # A 127/8 address of the case's own with the entry port free keeps cases apart.
        for _ in range(50):
            a = "127.%d.%d.%d" % (random.randint(1, 254), random.randint(0, 255), random.randint(1, 254))
            probe = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            try:
                probe.bind((a, self.args.port))
                return a
            except OSError:
                continue
            finally:
                probe.close()
        raise Failure("no free loopback address for port %d" % self.args.port)

    def make_release(self, name, seed, publish=False, broken=False, altered=False):
        """A release folder beside the others: the launcher and two films of 3 MiB. Published,
        zelk-release points the `current` link at it; broken, one film is gone afterwards;
        altered, one film has other bytes of the same size afterwards."""
        folder = os.path.join(self.root, name)
        r = random.Random(seed)
        files = {"zelk.exe": b"launcher " + name.encode(), "films/a.bin": r.randbytes(3 << 20),
                 "films/b.bin": r.randbytes(3 << 20)}
        for rel, data in files.items():
            os.makedirs(os.path.dirname(os.path.join(folder, rel)), exist_ok=True)
            with open(os.path.join(folder, rel), "wb") as f:
                f.write(data)
        out = subprocess.run([self.args.release_tool, "--quiet"] + (["--link", self.link] if publish else []) +
                             [folder], capture_output=True, text=True)
        check(out.returncode == 0, "zelk-release failed: " + out.stderr)
        check(not publish or os.path.realpath(self.link) == os.path.realpath(folder), "the link was not moved")
        if broken:
            os.remove(os.path.join(folder, "films", "b.bin"))
        if altered:
            with open(os.path.join(folder, "films", "b.bin"), "r+b") as f:
                f.seek(1 << 20)
                byte = f.read(1)
                f.seek(1 << 20)
                f.write(bytes([byte[0] ^ 0x5A]))
        return sorted(digest(d) for d in files.values())

    def log_text(self):
        with open(self.log, "r", encoding="utf-8", errors="replace") as f:
            return f.read()

    def start_server(self, extra, rate=50):
        """At 3 MB/s a transfer (rate=3) a 6 MiB release takes each client about two seconds."""
        cmd = [self.args.server, "--release", self.link, "--key", self.args.key, "--threads", "2",
               "--max-rate", str(rate), "--start-rate", str(rate),
               "--listen", "%s:%d" % (self.address, self.args.port), "--log", self.log] + extra
        self.server = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=open(self.log + ".err", "wb"))
        wait_for(lambda: os.path.exists(self.log) and "listening on" in self.log_text()
                 or self.server.poll() is not None, 10, "the server to listen")
        check(self.server.poll() is None, "zelk-server ended: " + open(self.log + ".err").read())

    def reload(self, expect):
        """SIGHUP, and the log line that shows it was acted on."""
        before = self.log_text().count(expect)
        self.server.send_signal(signal.SIGHUP)
        wait_for(lambda: self.log_text().count(expect) > before, 10, "'%s' in the log" % expect)

    def start_clients(self, n):
        """n fetch clients, logged in and told of a release, released at once."""
        go = os.path.join(self.root, "go-%d" % self.clients)
        started = []
        told_before = self.log_text().count("version client=")
        for _ in range(n):
            self.clients += 1
            profile = os.path.join(self.root, "client-%d" % self.clients)
            os.makedirs(profile)
            env = dict(os.environ, USERPROFILE=profile, HOME=profile, ZELK_HOSTS=self.hosts,
                       ZELK_MUTEX_DIR=os.path.join(profile, "mutex"))
            out = open(os.path.join(profile, "out.txt"), "wb")
            started.append((subprocess.Popen([self.args.client, "--go", go], env=env, stdout=out,
                                             stderr=subprocess.STDOUT), profile))
        wait_for(lambda: self.log_text().count("version client=") >= told_before + n, 30,
                 "%d version reports" % n)
        open(go, "w").close()
        return started

    def finish(self, clients, expected, what):
        """Every client ends well with exactly the files of `expected`."""
        for proc, profile in clients:
            try:
                proc.wait(60)
            except subprocess.TimeoutExpired:
                proc.kill()
                raise Failure("a client of %s did not finish" % what)
            output = open(os.path.join(profile, "out.txt"), "r", errors="replace").read()
            check(proc.returncode == 0, "a client of %s failed: %s" % (what, output))
            got = []
            for folder, _, names in os.walk(profile):
                for n in names:
                    if n.startswith("f") and n[1:].isdigit():
                        with open(os.path.join(folder, n), "rb") as f:
                            got.append(digest(f.read()))
            check(sorted(got) == expected, "a client of %s holds other files than that release's" % what)

    def close(self):
        if self.server and self.server.poll() is None:
            self.server.send_signal(signal.SIGTERM)
            try:
                self.server.wait(10)
            except subprocess.TimeoutExpired:
                self.server.kill()
        if os.environ.get("ZELK_E2E_KEEP"):
            print("kept", self.root)
        else:
            shutil.rmtree(self.root, ignore_errors=True)


def case_swap(w):
    files1 = w.make_release("v1", 1, publish=True)
    w.start_server([], rate=3)
    moving = w.start_clients(4)
    # They are on their way (each takes about two seconds) when the new release comes.
    time.sleep(0.5)
    files2 = w.make_release("v2", 2, publish=True)
    w.reload("release swapped: ")
    # Then a release with a file missing: refused, and the new one goes on serving.
    w.make_release("v3", 3, publish=True, broken=True)
    w.reload("new release refused")
    check(all(p.poll() is None for p, _ in moving), "a client ended before the swap: the case proves nothing")
    refusals = [l for l in w.log_text().splitlines() if "new release refused" in l]
    check("b.bin is missing" in refusals[-1], "the refusal does not say why: " + refusals[-1])
    later = w.start_clients(2)
    w.finish(moving, files1, "the clients mid-transfer")
    w.finish(later, files2, "the clients after the swap")


def case_altered(w):
    files1 = w.make_release("v1", 1, publish=True)
    w.start_server([], rate=3)
    moving = w.start_clients(2)
    time.sleep(0.5)
    w.make_release("v2", 2, publish=True, altered=True)
    w.reload("new release refused")
    refusal = [l for l in w.log_text().splitlines() if "new release refused" in l][-1]
    check("b.bin does not match its identity" in refusal, "the refusal does not say why: " + refusal)
    check("release swapped" not in w.log_text(), "the altered release was swapped in")
    later = w.start_clients(2)
    w.finish(moving, files1, "the clients mid-transfer")
    w.finish(later, files1, "the clients after the refusal")
    # The next good release replaces v1, which stays the one before it (not let go).
    files3 = w.make_release("v3", 3, publish=True)
    w.reload("release swapped: ")
    check("let go" not in w.log_text(), "a release was let go: " + w.log_text())
    check(w.log_text().count("does not match its identity") == 1, "the mismatch was logged more than once")
    w.finish(w.start_clients(1), files3, "the client after the good release")


def case_watch(w):
    w.make_release("v1", 1, publish=True)
    w.start_server(["--watch"])
    files2 = w.make_release("v2", 2, publish=True)
    wait_for(lambda: "release swapped: " in w.log_text(), 10, "the watched link to be taken on")
    w.finish(w.start_clients(2), files2, "the clients after the swap")


def case_rollout(w):
    files1 = w.make_release("v1", 1)
    files2 = w.make_release("v2", 2, publish=True)
    share = os.path.join(w.root, "rollout")
    with open(share, "w") as f:
        f.write("0\n")
    w.start_server(["--previous", os.path.join(w.root, "v1"), "--rollout-file", share])
    w.finish(w.start_clients(3), files1, "the clients at 0%")
    with open(share, "w") as f:
        f.write("100  # everyone\n")
    w.reload("rollout share 0% -> 100%")
    w.finish(w.start_clients(3), files2, "the clients at 100%")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("case", choices=["swap", "altered", "watch", "rollout"])
    parser.add_argument("--server", required=True)
    parser.add_argument("--release-tool", required=True)
    parser.add_argument("--client", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--port", type=int, default=ENTRY_PORT)
    args = parser.parse_args()
    w = World(args, args.case)
    started = time.time()
    try:
        globals()["case_" + args.case](w)
    except Failure as e:
        print("FAILED:", e)
        if os.path.exists(w.log):
            print("---- server log (last lines)")
            print("\n".join(w.log_text().splitlines()[-25:]))
        return 1
    finally:
        w.close()
    print("%s passed in %.1f s" % (args.case, time.time() - started))
    return 0


if __name__ == "__main__":
    sys.exit(main())
