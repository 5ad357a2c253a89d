#!/usr/bin/env python3
"""A fleet of zelk-server processes from one S3 store, end to end, one case per run: the
release published with zelk-release --publish to the store of scripts/ceph, a login server
and update servers that all read it (each with a cache folder of its own, one shared
--config), and real launchers, each in a profile of its own, updating at once. The servers,
the launchers and the store's gateways are real processes; the case's address is a random
127.x.y.z (see tests/e2e/update/update_e2e.py, whose World this builds on).

usage: fleet_e2e.py CASE --server ... --release-tool ... --launcher ... --engine ... --key ...
       --store-object ...   (ZELK_CEPH_DIR and ZELK_CEPH_SCRIPT name the running store)
"""
import argparse
import os
import random
import re
import signal
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "update"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "admin"))
import admin_e2e as admin  # noqa: E402
import update_e2e as road  # noqa: E402
from publish_e2e import store_environment  # noqa: E402

check, read, write, Failure = road.check, road.read, road.write, road.Failure

# The gateway of scripts/ceph that only the outage case stops (1 is everybody's, 2 the
# cache's own outage test's).
OUTAGE_GATEWAY = "3"

MANIFEST_SENT = re.compile(r"version client=\S+: manifest \S+ sent")
LOGIN = re.compile(r"login client=([0-9a-f]{8}) ")
TRANSFER_DONE = re.compile(r"transfer \d+ client=([0-9a-f]{8}) .* done ")
FIGURES = re.compile(r"store s3://\S+: (\d+) file gets, (\d+) bytes fetched, (\d+) ranges read, (\d+) refused")


def gateway(action, n):
    """scripts/ceph gateway ACTION N; the endpoint for 'start'."""
    out = subprocess.run([os.environ["ZELK_CEPH_SCRIPT"], "gateway", action, n], capture_output=True, text=True,
                         timeout=60)
    check(out.returncode == 0, "gateway %s %s failed: %s" % (action, n, out.stderr))
    return out.stdout.strip().splitlines()[-1] if action == "start" else None


def wait_for(what, condition, seconds):
    deadline = time.time() + seconds
    while time.time() < deadline:
        if condition():
            return
        time.sleep(0.05)
    raise Failure("waited %d s for %s" % (seconds, what))


class Client(road.World):
    """One more user of the case's fleet: a profile and a mutex folder of its own, the case's
    entry host."""

    def __init__(self, fleet, n, entry_addresses=None):
        self.args = fleet.args
        self.root = os.path.join(fleet.root, "client-%d" % n)
        self.profile = os.path.join(self.root, "home")
        self.install = os.path.join(self.profile, "zelk")
        self.mutex = os.path.join(self.root, "mutex")
        self.engine_log = os.path.join(self.root, "engine.log")
        self.hosts = fleet.hosts
        if entry_addresses:
            # The entry host with several addresses, in this client's order, as a name server
            # that hands them out in turn would give them; the launcher takes the first.
            os.makedirs(self.root)
            self.hosts = os.path.join(self.root, "hosts")
            with open(self.hosts, "w") as f:
                f.writelines("%s %s\n" % (a, road.ENTRY_HOST) for a in entry_addresses)
        self.release = fleet.release
        self.launcher_bytes = fleet.launcher_bytes
        self.servers = {}
        self.runs = 0
        for d in (self.profile, self.mutex):
            os.makedirs(d, exist_ok=True)

    def installed_files(self, names):
        return {n: read(os.path.join(self.install, n)) for n in names if os.path.exists(os.path.join(self.install, n))}


class Fleet(road.World):
    def __init__(self, args, name):
        super().__init__(args, name)
        self.store = store_environment()
        self.url = "s3://%s/tests/fleet-%s-%d" % (self.store["ZELK_S3_BUCKET"], name.replace("_", "-"),
                                                  random.getrandbits(48))
        self.clients = []
        # Servers and tools find the store through the environment, as an operator's would;
        # the keys stay in the credentials file.
        os.environ.update(self.store)

    def tool(self, args):
        """A tool that talks to the store, always through the gateway everybody uses."""
        return subprocess.run(args, capture_output=True, text=True, timeout=120, env=dict(os.environ, **self.store))

    def publish(self, files, launcher=None):
        """Makes the release folder and publishes it; what a client must end up with."""
        self.make_release(files, launcher)
        out = self.tool([self.args.release_tool, "--quiet", "--publish", self.url, self.release])
        check(out.returncode == 0, "zelk-release --publish failed: " + out.stdout + out.stderr)
        return self.release_files()

    def object_key(self, name):
        out = self.tool([self.args.store_object, "key", self.url, os.path.join(self.release, name)])
        check(out.returncode == 0, out.stderr)
        return "s3://%s/%s" % (self.store["ZELK_S3_BUCKET"], out.stdout.strip())

    def put_object(self, url, data):
        path = os.path.join(self.root, "object")
        write(path, data)
        out = self.tool([self.args.store_object, "put", url, path])
        check(out.returncode == 0, out.stderr)

    def start_fleet(self, updates, extra=()):
        """A login server (the case's entry address) and `updates` update servers, every one
        reading the release from the store into its own cache folder."""
        secret = "%064x" % random.getrandbits(256)
        with open(self.config, "w") as f:
            f.write("secret %s\n" % secret)
            for i in range(1, updates + 1):
                f.write("update %d %s:%d\n" % (i, self.address, road.ENTRY_PORT + i))
        self.start_from_store("login", ["--roles", "entry,login", "--config", self.config] + list(extra))
        for i in range(1, updates + 1):
            self.start_from_store("update%d" % i, ["--roles", "update", "--config", self.config, "--update-id", str(i)]
                                  + list(extra), port=road.ENTRY_PORT + i)

    def start_from_store(self, name, extra, port=None):
        # The later --release wins over the folder that World.start_server names.
        cache = os.path.join(self.root, "cache-" + name)
        self.start_server(name, ["--release", self.url, "--cache-dir", cache, "--store-poll", "1"] + extra, port)

    def update_servers(self):
        return sorted(n for n in self.servers if n.startswith("update"))

    def hangup(self, names):
        for n in names:
            self.servers[n][0].send_signal(signal.SIGHUP)

    def figures(self, name):
        """(file gets, bytes fetched, ranges read, refused) from the line a server writes at its end."""
        for line in reversed(self.log_lines(name)):
            m = FIGURES.search(line)
            if m:
                return tuple(int(g) for g in m.groups())
        raise Failure("no store figures in the log of " + name)

    def new_client(self, entry_addresses=None):
        c = Client(self, len(self.clients), entry_addresses)
        self.clients.append(c)
        return c

    def close(self):
        for c in self.clients:
            for pid in c.case_processes():
                try:
                    os.kill(pid, signal.SIGKILL)
                except OSError:
                    pass
        super().close()


class Running:
    """Launchers running at once on threads of their own; join() raises the first failure."""

    def __init__(self, clients, timeout=120):
        self.errors = []
        self.threads = [threading.Thread(target=self.one, args=(c, timeout)) for c in clients]
        for t in self.threads:
            t.start()

    def one(self, client, timeout):
        try:
            client.run_launcher(timeout=timeout)
        except Exception as e:  # noqa: BLE001 (raised by join)
            self.errors.append(e)

    def join(self):
        for t in self.threads:
            t.join()
        if self.errors:
            raise self.errors[0]


def run_at_once(clients):
    Running(clients).join()


def fleet_files(seed, big):
    r = random.Random(seed)
    files = {"data/film.bin": r.randbytes(big), "data/trailer.bin": r.randbytes(big // 3)}
    for i in range(6):
        files["data/sub/part%d.bin" % i] = r.randbytes(20000 + 1000 * i)
    return files


# The cases -----------------------------------------------------------------------------

def case_fleet(w):
    """Four launchers at once against a login server and three update servers: every file
    arrives identical, and each update server read each file it served from the store once,
    however many clients it served it to."""
    expected = w.publish(fleet_files(1, 3 << 20))
    w.start_fleet(3)
    clients = [w.new_client() for _ in range(4)]
    run_at_once(clients)
    for c in clients:
        c.check_installed(expected)
    served = {n: set(f for f, _ in w.transfers(n)) for n in w.update_servers()}
    for n in w.update_servers():
        w.stop_server(n)
    # Which server each launcher starts at is its own draw (launchers started in the same
    # second may well draw alike), so only what each server did is checked.
    for n, files in served.items():
        gets = w.figures(n)[0]
        check(gets == len(files), "%s got %d files from the store for %d files it served" % (n, gets, len(files)))


def case_two_logins(w):
    """Two login servers with the same key and group file behind one entry host that names
    both (each client gets the addresses in its own order and logs in at its first), three
    update servers held at 2 MB/s a transfer. Once every client has been told of the release
    and its transfers run, the first login server is stopped: every client finishes, those
    that logged in there on their grants alone, and a later start logs in at the other."""
    expected = w.publish(fleet_files(10, 8 << 20))
    second = w.pick_address()
    logins = {"login": w.address, "login2": second}
    w.start_fleet(3, ["--max-rate", "2", "--start-rate", "2"])
    w.start_from_store("login2", ["--roles", "entry,login", "--config", w.config, "--listen", "%s:%d" % (second, road.ENTRY_PORT)])
    both = [w.address, second]
    clients = [w.new_client(both if n % 2 == 0 else both[::-1]) for n in range(4)]
    running = Running(clients)
    try:
        wait_for("every client to be told of the release",
                 lambda: sum(MANIFEST_SENT.search(l) is not None for n in logins for l in w.log_lines(n))
                 >= len(clients), 60)
        first = set(m.group(1) for l in w.log_lines("login") for m in [LOGIN.search(l)] if m)
        other = set(m.group(1) for l in w.log_lines("login2") for m in [LOGIN.search(l)] if m)
        check(len(first) == 2 and len(other) == 2, "logins at each server: %s and %s" % (first, other))
        wait_for("a transfer of each client to be under way",
                 lambda: all(any("client=" + c in l for n in w.update_servers() for l in w.log_lines(n))
                             for c in first | other), 30)
        since = {n: len(w.log_lines(n)) for n in w.update_servers()}
        w.stop_server("login")
    finally:
        running.join()
    for c in clients:
        c.check_installed(expected)
    # The clients of the stopped server got files after it had gone.
    after = set(m.group(1) for n in w.update_servers() for l in w.log_lines(n)[since[n]:]
                for m in [TRANSFER_DONE.search(l)] if m)
    check(after & first, "no client of the stopped login server finished a transfer after it stopped "
                         "(%s after, %s its clients)" % (after, first))
    fresh = w.new_client(both[::-1])  # the name server now hands out the one left first
    fresh.run_launcher()
    fresh.check_installed(expected)
    check(sum(LOGIN.search(l) is not None for l in w.log_lines("login2")) == 3,
          "the later start did not log in at the server left")


def case_new_release(w):
    """A release published while four launchers update (the update servers held at 2 MB/s
    a transfer, so the films are still on their way, some seconds, when it comes): the clients finish with the release they
    were told of, the servers take the new one on SIGHUP, a later start gets it, and an
    updated profile fetches only what changed."""
    files = fleet_files(2, 6 << 20)
    old = w.publish(files)
    w.start_fleet(3, ["--max-rate", "2", "--start-rate", "2"])
    clients = [w.new_client() for _ in range(4)]
    running = Running(clients)
    try:
        wait_for("every client to be told of the first release",
                 lambda: sum(MANIFEST_SENT.search(l) is not None for l in w.log_lines("login")) >= len(clients), 60)
        files["data/film.bin"] = random.Random(3).randbytes(6 << 20)
        files["data/added.bin"] = random.Random(4).randbytes(50000)
        new = w.publish(files)
        w.hangup(w.servers)
        for n in list(w.servers):
            wait_for(n + " to swap", lambda: any("release swapped" in l for l in w.log_lines(n)), 30)
    finally:
        running.join()
    for c in clients:
        c.check_installed(old)
        check(not os.path.exists(os.path.join(c.install, "data", "added.bin")), "a mix of both releases")
    # Transfers of the first release went on past the swap.
    after = 0
    for n in w.update_servers():
        lines = w.log_lines(n)
        swapped = next(i for i, l in enumerate(lines) if "release swapped" in l)
        after += sum(" transfer " in l and " done " in l for l in lines[swapped:])
    check(after > 0, "no transfer was in flight when the release changed")
    since = {n: len(w.log_lines(n)) for n in w.update_servers()}
    fresh = w.new_client()
    fresh.run_launcher()
    fresh.check_installed(new)
    clients[0].run_launcher()
    clients[0].check_installed(new)
    fetched = sorted(f for n in w.update_servers() for f, _ in w.transfers(n, since[n]))
    # The fresh profile: everything but the launcher; the updated one: the two changes.
    check(fetched.count("data\\added.bin") == 2 and fetched.count("data\\film.bin") == 2 and
          len(fetched) == len(new) - 1 + 2, "fetched after the swap: %s" % fetched)


def case_store_outage(w):
    """The store's gateway stopped while a launcher updates: a release is taken on only once
    every file it adds is cached, so the whole of it keeps flowing while the store is away
    (the log and the metrics say the store went away, in one line), and the log says when
    the store is back."""
    own = gateway("start", OUTAGE_GATEWAY)
    os.environ["ZELK_S3_ENDPOINT"] = own  # the servers' gateway; the publisher keeps gateway 1
    files = fleet_files(5, 2 << 20)
    first = w.publish(files)
    w.start_fleet(1, ["--admin", "%s:0" % w.address])

    def metrics():
        return admin.get(admin.admin_url(w, "update1") + "metrics")[1]

    wait_for("the metrics to show the store", lambda: "zelk_store_reachable 1" in metrics(), 10)
    warm = w.new_client()
    warm.run_launcher()
    warm.check_installed(first)
    # One file more, which no client has asked for: fetched before the release is swapped in.
    files["zz/late.bin"] = random.Random(6).randbytes(300000)
    second = w.publish(files)
    w.hangup(w.servers)
    for n in list(w.servers):
        wait_for(n + " to swap", lambda: any("release swapped" in l for l in w.log_lines(n)), 30)
    gateway("stop", OUTAGE_GATEWAY)
    try:
        cold = w.new_client()
        running = Running([cold])
        running.join()
        cold.check_installed(second)
        wait_for("the log to say the store went away",
                 lambda: any("cannot be reached" in l for l in w.log_lines("update1")), 30)
        wait_for("the metrics to say the store is away", lambda: "zelk_store_reachable 0" in metrics(), 10)
        refusals = [l for l in w.log_lines("update1") if "cannot be reached" in l]
        check(len(refusals) == 1, "more than one line for one outage: %s" % refusals)
    finally:
        gateway("start", OUTAGE_GATEWAY)
    wait_for("the log to say the store is back",
             lambda: any("reachable again" in l for l in w.log_lines("update1")), 30)
    # The metrics are a snapshot of each second; every file but the launcher (which installs
    # itself and is never asked for) is in the cache: the new one was fetched before the swap.
    cached = "zelk_store_cache_files %d" % (len(second) - 1)
    wait_for("the metrics to say the store is back with every file cached",
             lambda: "zelk_store_reachable 1" in metrics() and re.search("^%s$" % cached, metrics(), re.M), 10)


def case_corrupt_object(w):
    """A published file overwritten in the store with other bytes: every update server
    refuses it and says so, none sends a byte of it, and the client gets everything else
    (the spoilt file comes last in the manifest, so the launcher reaches all the others)."""
    files = fleet_files(7, 1 << 20)
    files["zz/spoilt.bin"] = random.Random(8).randbytes(400000)
    expected = w.publish(files)
    spoilt = bytearray(files["zz/spoilt.bin"])
    spoilt[1000] ^= 0x40
    w.put_object(w.object_key("zz/spoilt.bin"), bytes(spoilt))
    w.start_fleet(3)
    c = w.new_client()
    running = Running([c])
    wait_for("every update server to refuse the object",
             lambda: all(any("refused so far, never served" in l for l in w.log_lines(n)) for n in w.update_servers()),
             60)
    for pid in c.case_processes():
        os.kill(pid, signal.SIGKILL)
    try:
        running.join()
        raise Failure("the update ended without the spoilt file")
    except Failure as e:
        check("no engine call" in str(e), str(e))  # it could not end: the file is never served
    others = [n for n in expected if n != "zz/spoilt.bin" and n != "zelk.exe"]
    check(c.installed_files(others) == {n: expected[n] for n in others}, "the other files did not all arrive")
    check(not os.path.exists(os.path.join(c.install, "zz", "spoilt.bin")), "the spoilt file was installed")
    for n in w.update_servers():
        sent = [l for l in w.log_lines(n) if " transfer " in l and "spoilt" in l]
        check(not sent, "%s sent of the spoilt file: %s" % (n, sent))
    for n in w.update_servers():
        w.stop_server(n)
        check(w.figures(n)[3] >= 1, "the figures of %s do not count the refusal" % n)


def case_refused_release(w):
    """A release whose new file's object holds other bytes than its identity says (as if
    spoilt after publishing; it is put in place before `current` moves, so that no poll of
    the servers can take the good bytes first): every server fetches and checks it before
    the swap, refuses the release in one line and counts it, and serves the old one on, to
    which a launcher updates; the good release published next is taken on and installed."""
    files = fleet_files(9, 1 << 20)
    old = w.publish(files)
    w.start_fleet(2, ["--admin", "%s:0" % w.address])

    def metrics(name):
        return admin.get(admin.admin_url(w, name) + "metrics")[1]

    bad = dict(files)
    bad["zz/spoilt.bin"] = random.Random(10).randbytes(400000)
    good_copy = os.path.join(w.root, "spoilt-good")
    write(good_copy, bad["zz/spoilt.bin"])
    spoilt = bytearray(bad["zz/spoilt.bin"])
    spoilt[1000] ^= 0x40
    w.put_object(w.object_key(good_copy), bytes(spoilt))
    w.publish(bad)
    for n in list(w.servers):
        wait_for(n + " to refuse the release",
                 lambda: any("new release refused" in l for l in w.log_lines(n)), 30)
    for n in list(w.servers):
        lines = w.log_lines(n)
        refusals = [l for l in lines if "new release refused" in l]
        check(len(refusals) == 1 and "spoilt.bin" in refusals[0], "%s refused it so: %s" % (n, refusals))
        check(not any("release swapped" in l for l in lines), n + " swapped to the refused release")
        wait_for(n + "'s metrics to count it",
                 lambda: re.search("^zelk_releases_refused_total 1$", metrics(n), re.M) and
                 re.search('^zelk_store_error{kind="release_refused"} 1$', metrics(n), re.M), 10)
    c = w.new_client()
    c.run_launcher()
    c.check_installed(old)
    check(not os.path.exists(os.path.join(c.install, "zz", "spoilt.bin")), "a file of the refused release came")

    files["zz/mended.bin"] = random.Random(11).randbytes(300000)
    new = w.publish(files)
    for n in list(w.servers):
        wait_for(n + " to take the good release", lambda: any("release swapped" in l for l in w.log_lines(n)), 30)
        wait_for(n + "'s metrics to clear the refusal",
                 lambda: re.search('^zelk_store_error{kind="release_refused"} 0$', metrics(n), re.M), 10)
    c.run_launcher()
    c.check_installed(new)


def case_check(w):
    """zelk-server --check of a release in the store, as a unit runs it before a start: all
    good; --cache-bytes below the largest file or above the cache disk's room; an object that
    lost its bytes; a prefix with no release; a bucket that is not there. The secret never
    shows."""
    files = fleet_files(9, 200000)
    expected = w.publish(files)
    command = [w.args.server, "--check", "--key", w.args.key, "--listen", "%s:%d" % (w.address, road.ENTRY_PORT),
               "--cache-dir", os.path.join(w.root, "cache-check")]

    def run(url, cache_bytes="64M"):
        out = subprocess.run(command + ["--release", url, "--cache-bytes", cache_bytes], capture_output=True,
                             text=True, timeout=60)
        secret = read(w.store["ZELK_S3_CREDENTIALS"], "r").split("secret_key", 1)[1].split()[0]
        check(secret not in out.stdout + out.stderr, "the check showed the secret")
        return out.returncode, out.stdout

    code, text = run(w.url)
    check(code == 0, "a good setup failed its check:\n" + text)
    check("ok release %s: %d files" % (w.url, len(expected)) in text, text)
    check("ok release files: all %d are in the store with their sizes" % len(expected) in text, text)
    w.put_object(w.object_key("data/trailer.bin"), b"short")
    code, text = run(w.url)
    check(code == 1 and "error release file " in text and "trailer.bin: the store holds 5 bytes" in text, text)
    code, text = run(w.url, "1M")
    # The launcher or the engine (megabytes each) is the largest file of the release: one line.
    too_large = [l for l in text.splitlines() if "more than --cache-bytes 1048576 (the whole cache)" in l]
    check(code == 1 and len(too_large) == 1 and "could never be served" in too_large[0], text)
    code, text = run(w.url, "1000T")
    check(code == 1 and "less than --cache-bytes %d" % (1000 << 40) in text and "its disk would fill up" in text,
          text)
    code, text = run(w.url + "-nothing")
    check(code == 1 and "error release: no release in" in text, text)
    bucket = "zelk-none-%d" % random.randint(0, 1 << 30)
    code, text = run("s3://%s/stable" % bucket)
    check(code == 1 and "error release: the store has no bucket '%s'" % bucket in text and "publish" not in text,
          text)


CASES = {name[5:]: fn for name, fn in globals().items() if name.startswith("case_")}


def main():
    p = argparse.ArgumentParser()
    p.add_argument("case", choices=sorted(CASES))
    for opt in ("server", "release_tool", "launcher", "engine", "key", "store_object"):
        p.add_argument("--" + opt.replace("_", "-"), required=True)
    args = p.parse_args()
    return road.run_case(Fleet(args, args.case), args.case, CASES[args.case])


if __name__ == "__main__":
    sys.exit(main())
