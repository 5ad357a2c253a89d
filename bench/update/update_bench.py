#!/usr/bin/env python3
"""The update benchmark matrix: zelk-server beside nginx on a loopback address, every figure
the median of interleaved runs (each repetition runs every row once, in turn).

Rows:
  update    the launcher's whole update of a 256 MiB release (3 files of 80 MiB, 64 of
            256 KiB, launcher, engine), empty profile to engine start; directly, and through
            zelk-relay clean, with 1% and 5% loss each way, at 40 ms round trip, and with a
            100 ms stall in the middle of a film. Beside it curl fetching the same files from
            nginx. Then zelk and curl alike on a link of the script's own without loss and
            with 1% and 5% loss each way: a network namespace made for the run (gone with it)
            whose loopback has a 2,076-byte MTU and no segmentation or receive offload, so that
            each packet is one datagram or one TCP segment, dropped at random, independently,
            by nftables in its ingress hook. A table shows what was dropped where (the relay's
            counts and the hook's), per way, against the nominal share. Without nftables,
            ethtool or the right to make a namespace those rows are left out, with the reason.
  clients   N concurrent clients (the launcher's download code, bench/update/fetch_client)
            each fetching a 64 MiB release (4 files of 16 MiB) and writing it, against N curl
            processes fetching and writing the same files from nginx: total MB/s, the
            server's CPU (and how many of its threads were busy a tenth of the time or more),
            peak memory, and the logins and file requests the server refused. The clients
            log in in waves of 8 a second (all share 127.0.0.1, and the server's per-address
            login budget is 10 a second after 20), then fetch together.
  memory    one and four clients fetching a 1 GiB file: the server's peak memory against its
            bound (64 MiB + 1 MiB per transfer).

Every row has the bytes sent per payload byte (zelk's from the server's metrics, nginx's from an
nftables counter, on the loss rows' link the one before the drop) and the CPU seconds per GB at both ends (nginx's from /proc/PID/schedstat of
every nginx process); the load average is printed from before and after the runs. --chart FILE
draws time and bytes per payload byte against loss for zelk and curl, and total throughput
against clients for zelk and nginx (python3-matplotlib).

usage: update_bench.py BUILD_DIR [--address A] [--port P] [--reps N] [--rows update,clients,memory]
                       [--clients 1,4,16,64] [--keep] [--chart FILE]
Environment instead of options: ZELK_BENCH_ADDRESS, ZELK_BENCH_PORT, ZELK_BENCH_REPS.
The address defaults to a free 127.x.y.z. The launcher asks its entry server at the port its
build was made with (ZELK_ENTRY_PORT in BUILD_DIR's CMake cache, 8000 by default): whatever
answers first (the server, or the relay in front of it) listens there. A server behind the
relay listens at P, nginx at P+1 and every server's metrics at P+2, P defaulting to a free port.
"""
import argparse
import atexit
import contextlib
import ctypes
import json
import os
import random
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

MIB = 1 << 20
LOGIN_WAITS = 4.0  # the login's four steps each send one second after the last answer
# The concurrent clients all log in from 127.0.0.1, and the server lets one address start 10
# logins a second after a burst of 20 (what a crowd behind one NAT address gets). Started all
# at once, 64 clients overran that and one of them now and then gave up; they are started in
# waves that stay within it instead. Only the fetches, which begin together once every client
# has logged in, are measured.
LOGIN_WAVE, LOGIN_WAVE_SECONDS = 8, 1.0


def chunk_size(size):
    for limit, chunk in ((1 << 20, 64 << 10), (4 << 20, 128 << 10), (32 << 20, 512 << 10),
                         (128 << 20, 1 << 20), (512 << 20, 2 << 20)):
        if size < limit:
            return chunk
    return 4 << 20


def mandated_pause(sizes):
    """The 10 ms the client pauses after every digest chunk when it checks a written file."""
    return sum(((s - 1) // chunk_size(s) + 1) * 0.010 for s in sizes)


def proc_stat(pid):
    """CPU seconds of a process and of each of its threads, and its peak resident MiB."""
    tick = os.sysconf("SC_CLK_TCK")

    def cpu(path):
        with open(path) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / tick

    threads = {}
    for t in os.listdir("/proc/%d/task" % pid):
        try:
            threads[t] = cpu("/proc/%d/task/%s/stat" % (pid, t))
        except OSError:
            pass
    peak = 0
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                peak = int(line.split()[1]) / 1024
    return cpu("/proc/%d/stat" % pid), threads, peak


def schedstat_seconds(pid):
    """CPU seconds of a process from the scheduler's own account (nanoseconds on a processor,
    every thread summed): exact where clock ticks round a short burst of work down to 0."""
    total = 0
    for t in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/schedstat" % (pid, t)) as f:
                total += int(f.read().split()[0])
        except (OSError, ValueError, IndexError):
            pass
    return total / 1e9


def children_cpu():
    """CPU seconds of the children this process has waited for."""
    import resource
    u = resource.getrusage(resource.RUSAGE_CHILDREN)
    return u.ru_utime + u.ru_stime


def load_average():
    with open("/proc/loadavg") as f:
        return f.read().split()[0]


class NftChain:
    """A table of the benchmark's own with one base chain, made in the network namespace the
    calling thread is in (its rules and counters are that namespace's). Rules carry a comment
    and a counter; counters() reads them back by comment."""

    def __init__(self, family, hook):
        self.family, self.name = family, "zelk_bench_%d" % os.getpid()
        self.live = False
        self.nft("add table %s %s" % (family, self.name))
        self.live = True
        # Deleted at the latest when the script ends, whoever made it (the store benchmark
        # makes a Bench and never closes its counter).
        atexit.register(self.close)
        self.nft("add chain %s %s c { %s ; }" % (family, self.name, hook))

    @staticmethod
    def nft(command, options=()):
        return subprocess.run(["nft", *options, command], check=True, capture_output=True, text=True).stdout

    def set_rules(self, rules):
        self.nft("flush chain %s %s c" % (self.family, self.name))
        for rule in rules:
            self.nft("add rule %s %s c %s" % (self.family, self.name, rule))

    def counters(self):
        """{comment: (packets, bytes)} of every rule with a counter."""
        found = {}
        for item in json.loads(self.nft("list chain %s %s c" % (self.family, self.name), ["-j"]))["nftables"]:
            rule = item.get("rule")
            if not rule:
                continue
            for expr in rule["expr"]:
                if "counter" in expr:
                    found[rule.get("comment", "")] = (expr["counter"]["packets"], expr["counter"]["bytes"])
        return found

    def close(self):
        if self.live:
            try:
                self.nft("delete table %s %s" % (self.family, self.name))
            except (OSError, subprocess.CalledProcessError):
                pass
            self.live = False


CLONE_NEWNET = 0x40000000
# The link of the loss rows: the smallest MTU that carries every datagram zelk sends
# unfragmented. The client receives into 2,048-byte buffers, so none is longer (a full
# DataBlock is 1,840 bytes): 2,048 + 8 of UDP + 20 of IP. TCP gets the same link (segments of
# 2,024 payload bytes with timestamps), so that both lose one packet of about the same size.
LOSS_MTU = 2048 + 8 + 20
IP_TCP_HEADERS = 20 + 32  # IP, and TCP with timestamps
IP_UDP_HEADERS = 20 + 8


def first_line(error):
    """The first line of what a failed command wrote, or of the error."""
    text = (getattr(error, "stderr", None) or str(error)).strip()
    return text.splitlines()[0] if text else type(error).__name__


class SendCounter:
    """What nginx sends on the benchmark's loopback address (its bytes on the wire), counted
    by an nftables table of the script's own on the output hook. Without nftables the reason
    is kept and nginx's bytes are not counted."""

    def __init__(self, address, tcp_port):
        self.address, self.tcp_port = address, tcp_port
        self.chain, self.reason = None, None
        if not shutil.which("nft"):
            self.reason = "nft is not installed (Debian package nftables)"
            return
        try:
            self.chain = NftChain("ip", "type filter hook output priority 0")
            self.restart()
        except (OSError, subprocess.CalledProcessError) as e:
            self.reason = "nft failed: " + first_line(e)
            self.close()

    def restart(self):
        """Counts from 0 again."""
        if self.chain:
            self.chain.set_rules(['ip saddr %s tcp sport %d counter comment "tcp"' % (self.address, self.tcp_port)])

    def tcp_payload(self):
        """What nginx sent over TCP since restart(), the headers of each packet as the hook sees
        it taken off (up to 64 KiB with segmentation offload on loopback, one header each)."""
        if not self.chain:
            return float("nan")
        packets, size = self.chain.counters().get("tcp", (0, 0))
        return size - IP_TCP_HEADERS * packets

    def close(self):
        if self.chain:
            self.chain.close()
            self.chain = None


class LossLink:
    """The loss rows' link: a network namespace of the script's own (made with unshare, gone
    once its last process and this script's handle are), whose loopback has a real MTU and no
    segmentation or receive offload, so that every packet on it is one datagram or one TCP
    segment. An nftables table there drops a share of them in the netdev ingress hook, each
    way, at random and independently, and counts what was seen and what was dropped, by
    protocol and way. The server, nginx, the launcher and curl of those rows run inside
    (inside() moves this thread there; what it starts stays there). Without nftables, ethtool
    or the right to make a namespace the reason is kept and the loss rows are left out."""

    def __init__(self, address):
        self.address = address
        self.reason, self.chain = None, None
        missing = [package for tool, package in (("nft", "nftables"), ("ethtool", "ethtool"), ("ip", "iproute2"))
                   if not shutil.which(tool)]
        if missing:
            self.reason = "not installed: " + ", ".join(missing)
            return
        self.libc = ctypes.CDLL(None, use_errno=True)
        self.host = os.open("/proc/thread-self/ns/net", os.O_RDONLY)
        self.own = None
        if self.libc.unshare(CLONE_NEWNET) != 0:
            self.reason = "no network namespace of its own: " + os.strerror(ctypes.get_errno())
            return
        try:
            self.own = os.open("/proc/thread-self/ns/net", os.O_RDONLY)
            self.setup()
        except (OSError, subprocess.CalledProcessError) as e:
            self.reason = "its link could not be made: " + first_line(e)
        finally:
            self.enter(self.host)
        if self.reason:
            self.close()

    def setup(self):
        def run(*cmd):
            return subprocess.run(cmd, check=True, capture_output=True, text=True).stdout

        run("ip", "link", "set", "lo", "mtu", str(LOSS_MTU), "up")
        run("ethtool", "-K", "lo", "gso", "off", "tso", "off", "gro", "off", "tx-udp-segmentation", "off")
        features = run("ethtool", "-k", "lo")
        for name in ("tcp-segmentation-offload", "generic-segmentation-offload", "generic-receive-offload",
                     "tx-udp-segmentation"):
            if "%s: off" % name not in features:
                raise OSError("%s is still on" % name)
        self.chain = NftChain("netdev", "type filter hook ingress device lo priority 0")
        self.set_loss(0)

    @property
    def live(self):
        return self.chain is not None

    def enter(self, fd):
        if self.libc.setns(fd, CLONE_NEWNET) != 0:
            raise SystemExit("bench: cannot change network namespace: " + os.strerror(ctypes.get_errno()))

    @contextlib.contextmanager
    def inside(self):
        self.enter(self.own)
        try:
            yield
        finally:
            self.enter(self.host)

    def set_loss(self, percent):
        """Counters from 0 again, and the drop rules for `percent` of the packets each way (0:
        none). Each way's counter comes before its drop rule, so it counts what was sent."""
        rules = ['meta length > %d counter comment "over the MTU"' % LOSS_MTU]
        for proto in ("udp", "tcp"):
            for way, field in (("down", "saddr"), ("up", "daddr")):
                match = "ip %s %s ip protocol %s" % (field, self.address, proto)
                rules.append('%s counter comment "%s %s"' % (match, proto, way))
                if percent:
                    rules.append('%s numgen random mod 10000 < %d counter drop comment "%s %s dropped"'
                                 % (match, round(percent * 100), proto, way))
        self.chain.set_rules(rules)

    def counts(self):
        """{"udp down": (packets, bytes), "udp down dropped": ..., "over the MTU": ...}."""
        return self.chain.counters()

    def close(self):
        if self.chain:
            with self.inside():
                self.chain.close()
            self.chain = None
        for fd in (self.own, getattr(self, "host", None)):
            if fd is not None:
                os.close(fd)
        self.own = self.host = None


def relay_counts(log):
    """What zelk-relay saw and dropped each way, from the lines it writes as it stops, in the
    form of LossLink.counts(): the bytes with the headers a packet has on a link, as the hook
    counts them (the relay counts payloads); the drops with no byte count."""
    found = {}
    for line in open(log, errors="replace"):
        words = line.replace(",", "").split()
        # zelk-relay: WAY N datagrams (B bytes) lost R at random U in bursts Q to a full queue ...
        if len(words) > 13 and words[1] in ("down", "up") and words[3] == "datagrams":
            way = "udp " + words[1]
            datagrams = int(words[2])
            found[way] = (datagrams, int(words[4].lstrip("(")) + IP_UDP_HEADERS * datagrams)
            found[way + " dropped"] = (int(words[7]) + int(words[10]) + int(words[13]), 0)
    return found


def busy_threads(before, after, seconds, share=0.10):
    return sum(1 for t, c in after.items() if c - before.get(t, 0) >= share * seconds)


def free_address(port):
    for _ in range(200):
        a = "127.%d.%d.%d" % (random.randint(1, 254), random.randint(0, 255), random.randint(1, 254))
        if port_free(a, port):
            return a
    raise SystemExit("bench: no free loopback address")


def entry_port(build):
    try:
        for line in open(os.path.join(build, "CMakeCache.txt")):
            if line.startswith("ZELK_ENTRY_PORT:"):
                return int(line.split("=", 1)[1])
    except (OSError, ValueError):
        pass
    return 8000


def port_free(address, port):
    for kind in (socket.SOCK_DGRAM, socket.SOCK_STREAM):
        s = socket.socket(socket.AF_INET, kind)
        try:
            s.bind((address, port))
        except OSError:
            return False
        finally:
            s.close()
    return True


class Reaper:
    """Makes this process the reaper of every orphan it leaves, so that the launcher copies
    that hand over to each other are reaped here and their resource use can be summed."""

    def __init__(self):
        ctypes.CDLL(None).prctl(36, 1, 0, 0, 0)  # PR_SET_CHILD_SUBREAPER
        self.cpu = self.peak = 0.0

    def reap(self, keep=()):
        while True:
            try:
                pid, _, usage = os.wait4(-1, os.WNOHANG)
            except ChildProcessError:
                return
            if pid == 0:
                return
            if pid in keep:
                continue
            self.cpu += usage.ru_utime + usage.ru_stime
            self.peak = max(self.peak, usage.ru_maxrss / 1024)


def write_random(path, size, r):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        left = size
        while left > 0:
            n = min(left, 8 * MIB)
            f.write(r.randbytes(n))
            left -= n


class Bench:
    def __init__(self, args):
        self.args = args
        b = os.path.abspath(args.build)
        self.tools = {k: os.path.join(b, v) for k, v in {
            "server": "server/zelk-server", "release": "server/zelk-release",
            "launcher": "src/launcher/zelk.exe", "engine": "engine/zelken.dll",
            "relay": "tests/fakes/zelk-relay", "fetch": "bench/update/fetch_client"}.items()}
        self.key = os.path.join(b, "keys", "server_private.pem")
        for name, path in self.tools.items():
            if not os.path.exists(path):
                raise SystemExit("bench: %s is missing (%s); scripts/bench builds it" % (name, path))
        self.work = tempfile.mkdtemp(prefix="zelk-bench-")
        os.chmod(self.work, 0o755)  # nginx's workers read the releases as another user
        self.entry = entry_port(b)
        self.address = args.address or free_address(self.entry)
        self.port = args.port or self.free_port()
        self.reaper = Reaper()
        self.releases = {}
        self.runs = 0
        self.started = []  # every process started, so a run that fails leaves none behind
        self.counter = SendCounter(self.address, self.port + 1)
        self.link = None  # the loss rows' LossLink, made by main() when they are run

    def popen(self, *args, **kwargs):
        proc = subprocess.Popen(*args, **kwargs)
        self.started.append(proc)
        return proc

    def stop_all(self):
        # Asked first: nginx's workers outlive a master that is killed outright.
        for proc in self.started:
            if proc.poll() is None:
                self.stop(proc)
        self.started = []

    def free_port(self):
        for _ in range(200):
            p = random.randint(20000, 60000)
            if all(port_free(self.address, p + k) for k in range(3)):
                return p
        raise SystemExit("bench: no free ports on %s" % self.address)

    def say(self, text):
        print("bench: " + text, file=sys.stderr, flush=True)

    # Releases -------------------------------------------------------------------------

    def release(self, name):
        if name in self.releases:
            return self.releases[name]
        folder = os.path.join(self.work, "release-" + name)
        os.makedirs(folder)
        shutil.copyfile(self.tools["launcher"], os.path.join(folder, "zelk.exe"))
        shutil.copyfile(self.tools["engine"], os.path.join(folder, "zelken.dll"))
        r = random.Random(name)
        layout = {"256": [("films/f%d.bin" % i, 80 * MIB) for i in range(3)] +
                         [("s/%02d.bin" % i, 256 * 1024) for i in range(64)],
                  "64": [("films/f%d.bin" % i, 16 * MIB) for i in range(4)],
                  "1g": [("films/big.bin", 1024 * MIB)]}[name]
        for path, size in layout:
            write_random(os.path.join(folder, path), size, r)
        subprocess.run([self.tools["release"], "--quiet", folder], check=True, stdout=subprocess.DEVNULL)
        names = ["zelken.dll"] + [p for p, _ in layout]
        sizes = [os.path.getsize(os.path.join(folder, n)) for n in names]
        self.releases[name] = (folder, names, sizes)
        return self.releases[name]

    # Processes ------------------------------------------------------------------------

    def start_server(self, folder, log, extra, port=None, admin=True):
        """A server at `port` (the entry port by default). Only one server at a time may
        hold the metrics port (P+2), so a run of several starts the others with admin=False."""
        cmd = [self.tools["server"], "--release", folder, "--key", self.key, "--log", log,
               "--listen", "%s:%d" % (self.address, port or self.entry)] + extra
        if admin:
            cmd += ["--admin", "%s:%d" % (self.address, self.port + 2)]
        proc = self.popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.time() + 30
        while not (os.path.exists(log) and "listening" in open(log, errors="replace").read()):
            if proc.poll() is not None or time.time() > deadline:
                raise SystemExit("bench: zelk-server did not start (%s)" % log)
            time.sleep(0.01)
        # Every file is checked against its identity before it is served: wait for that.
        time.sleep(0.05)
        return proc

    def metrics(self):
        """The running server's metrics ({sample: value}, a sample being the name with its
        labels), which it publishes once a second: read after that second has passed."""
        time.sleep(1.1)
        found = {}
        try:
            with urllib.request.urlopen("http://%s:%d/metrics" % (self.address, self.port + 2), timeout=5) as r:
                for line in r.read().decode().splitlines():
                    if line and not line.startswith("#"):
                        name, _, value = line.rpartition(" ")
                        found[name] = float(value)
        except (OSError, ValueError):
            pass
        return found

    def sent_bytes(self):
        """What the running server has sent (datagram payloads)."""
        return self.metrics().get("zelk_sent_bytes_total", float("nan"))

    def start_relay(self, down, up, log):
        cmd = [self.tools["relay"], "--listen", "%s:%d" % (self.address, self.entry),
               "--to", "%s:%d" % (self.address, self.port), "--down", down, "--up", up]
        err = open(log, "wb")
        proc = self.popen(cmd, stdout=subprocess.DEVNULL, stderr=err)
        while "relaying" not in open(log, errors="replace").read():
            if proc.poll() is not None:
                raise SystemExit("bench: zelk-relay did not start (%s)" % log)
            time.sleep(0.01)
        return proc

    def stop(self, proc):
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()

    def start_nginx(self, folder, workers="auto"):
        root = os.path.join(self.work, "nginx-%d" % self.runs)
        os.makedirs(os.path.join(root, "logs"))
        conf = os.path.join(root, "nginx.conf")
        with open(conf, "w") as f:
            f.write("daemon off; master_process on; worker_processes %s; error_log %s/logs/error.log;\n"
                    "pid %s/nginx.pid; events { worker_connections 1024; }\n"
                    "http { access_log off; sendfile on; tcp_nopush on; keepalive_requests 100000;\n"
                    "  client_body_temp_path %s; proxy_temp_path %s; fastcgi_temp_path %s;\n"
                    "  uwsgi_temp_path %s; scgi_temp_path %s;\n"
                    "  server { listen %s:%d; root %s; } }\n"
                    % (workers, root, root, root, root, root, root, root, self.address, self.port + 1, folder))
        proc = self.popen(["nginx", "-p", root, "-c", conf], stderr=subprocess.DEVNULL)
        for _ in range(500):
            try:
                socket.create_connection((self.address, self.port + 1), 0.1).close()
                break
            except OSError:
                time.sleep(0.01)
        return proc

    def nginx_stats(self, master):
        """CPU and peak memory of the nginx master and its workers."""
        pids = [master.pid] + [int(p) for p in os.listdir("/proc") if p.isdigit() and self.parent_of(int(p)) == master.pid]
        cpu, peak = 0.0, 0.0
        for p in pids:
            try:
                _, _, m = proc_stat(p)
                cpu += schedstat_seconds(p)
                peak = max(peak, m)
            except OSError:
                pass
        return cpu, peak

    @staticmethod
    def parent_of(pid):
        try:
            with open("/proc/%d/stat" % pid) as f:
                return int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, ValueError, IndexError):
            return -1

    def profile(self, hosts_address):
        self.runs += 1
        base = os.path.join(self.work, "run-%d" % self.runs)
        home = os.path.join(base, "home")
        os.makedirs(os.path.join(home, "zelk"))
        os.makedirs(os.path.join(base, "mutex"))
        hosts = os.path.join(base, "hosts")
        with open(hosts, "w") as f:
            f.write("%s entry.zelk.example\n" % hosts_address)
        env = dict(os.environ, USERPROFILE=home, HOME=home, ZELK_MUTEX_DIR=os.path.join(base, "mutex"),
                   ZELK_HOSTS=hosts, ZELK_ENGINE_LOG=os.path.join(base, "engine.log"))
        return base, home, env

    def launcher_processes(self, mutex):
        marker = b"ZELK_MUTEX_DIR=" + mutex.encode()
        found = []
        for p in os.listdir("/proc"):
            try:
                if p.isdigit() and marker in open("/proc/%s/environ" % p, "rb").read().split(b"\0"):
                    found.append(int(p))
            except OSError:
                pass
        return found

    # One run of each kind -------------------------------------------------------------

    def run_update(self, link=None, loss=None):
        """The launcher's whole update, directly or through the relay with `link` (down, up),
        or on the loss rows' link with `loss` percent dropped each way (called inside it)."""
        folder, names, sizes = self.release("256")
        if loss is not None:
            self.link.set_loss(loss)
        base, home, env = self.profile(self.address)
        log = os.path.join(base, "server.log")
        if link:
            # The relay takes the entry port; the login hands out its address for the
            # update role too, so every datagram crosses the link.
            extra = ["--announce", "%s:%d" % (self.address, self.entry)]
            server = self.start_server(folder, log, extra, port=self.port)
        else:
            server = self.start_server(folder, log, [])
        relay = self.start_relay(link[0], link[1], os.path.join(base, "relay.log")) if link else None
        cpu0, threads0, _ = proc_stat(server.pid)
        self.reaper.cpu = self.reaper.peak = 0.0
        start = time.time()
        first = self.popen([self.tools["launcher"]], env=env, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
        engine_log = env["ZELK_ENGINE_LOG"]
        while not os.path.exists(engine_log) and time.time() - start < 900:
            self.reaper.reap(keep={server.pid} | ({relay.pid} if relay else set()))
            time.sleep(0.005)
        seconds = time.time() - start
        cpu1, threads1, peak = proc_stat(server.pid)
        sent = self.sent_bytes()
        dropped = self.link.counts() if loss is not None else None
        first.wait()
        deadline = time.time() + 30
        while time.time() < deadline and self.launcher_processes(env["ZELK_MUTEX_DIR"]):
            self.reaper.reap(keep={server.pid} | ({relay.pid} if relay else set()))
            time.sleep(0.05)
        self.reaper.reap(keep={server.pid} | ({relay.pid} if relay else set()))
        if relay:
            self.stop(relay)
            dropped = relay_counts(os.path.join(base, "relay.log"))
        self.stop(server)
        for n in names:
            with open(os.path.join(folder, n), "rb") as a, open(os.path.join(home, "zelk", n), "rb") as b:
                if a.read() != b.read():
                    raise SystemExit("bench: %s differs after the update (%s)" % (n, base))
        mandated = LOGIN_WAITS + mandated_pause(sizes)
        out = {"seconds": seconds, "beyond": seconds - mandated, "server_cpu": cpu1 - cpu0,
               "server_peak": peak, "client_cpu": self.reaper.cpu, "client_peak": self.reaper.peak,
               "cores": busy_threads(threads0, threads1, seconds), "payload": sum(sizes),
               "wire": sent / sum(sizes), "dropped": dropped}
        if not self.args.keep:
            shutil.rmtree(base, ignore_errors=True)
        return out

    def run_curl_update(self, loss=None):
        """curl fetching the 256 MiB release's files from nginx, writing them; on the loss
        rows' link with `loss` percent dropped each way (called inside it)."""
        folder, names, sizes = self.release("256")
        self.runs += 1
        nginx = self.start_nginx(folder, workers="1")
        out_dir = os.path.join(self.work, "curl-%d" % self.runs)
        cmd = ["curl", "-sS", "--fail", "--create-dirs"]
        for n in names:
            cmd += ["-o", os.path.join(out_dir, n), "http://%s:%d/%s" % (self.address, self.port + 1, n)]
        cpu0, _ = self.nginx_stats(nginx)
        if loss is None:
            self.counter.restart()
        else:
            self.link.set_loss(loss)
        mine0 = children_cpu()
        start = time.time()
        curl = self.popen(cmd)
        peak = 0
        while curl.poll() is None:
            # curl's own peak: its rusage would report the size of this Python process it was
            # started from.
            try:
                peak = max(peak, proc_stat(curl.pid)[2])
            except OSError:
                pass
            time.sleep(0.005)
        seconds = time.time() - start
        curl_cpu = children_cpu() - mine0
        cpu1, nginx_peak = self.nginx_stats(nginx)
        dropped = None
        if loss is None:
            wire = self.counter.tcp_payload() / sum(sizes)
        else:
            dropped = self.link.counts()
            packets, size = dropped["tcp down"]
            wire = (size - IP_TCP_HEADERS * packets) / sum(sizes)
        self.stop(nginx)
        shutil.rmtree(out_dir, ignore_errors=True)
        if curl.returncode != 0:
            raise SystemExit("bench: curl failed")
        return {"seconds": seconds, "server_cpu": cpu1 - cpu0, "server_peak": nginx_peak, "client_peak": peak,
                "client_cpu": curl_cpu, "payload": sum(sizes), "wire": wire, "dropped": dropped}

    def run_clients(self, release, count):
        """`count` fetch_client processes at once: total MB/s, the server's CPU and peak."""
        folder, names, sizes = self.release(release)
        base, _, _ = self.profile(self.address)
        log = os.path.join(base, "server.log")
        server = self.start_server(folder, log, ["--max-transfers", str(max(256, 4 * count))])
        out = self.fetch_at_once(base, log, server, count)
        metrics = self.metrics()
        out["wire"] = metrics.get("zelk_sent_bytes_total", float("nan")) / out["payload"]
        out["logins_refused"] = sum(v for k, v in metrics.items()
                                    if k.startswith("zelk_logins_total{") and 'outcome="accepted"' not in k)
        out["requests_refused"] = metrics.get("zelk_file_requests_refused_total", float("nan"))
        self.stop(server)
        if not self.args.keep:
            shutil.rmtree(base, ignore_errors=True)
        return out

    def fetch_at_once(self, base, log, server, count, hosts=None):
        """`count` fetch_client processes against the running `server` (its log `log`, which
        counts their logins), started together once all have logged in; profiles in `base`,
        the entry host from `hosts` (default base/hosts). Total MB/s, the server's CPU."""
        go = os.path.join(base, "go-%d" % self.runs)
        self.runs += 1
        logins = len([l for l in open(log, errors="replace") if " login " in l])
        procs = []
        for k in range(count):
            if k and k % LOGIN_WAVE == 0:
                time.sleep(LOGIN_WAVE_SECONDS)
            home = os.path.join(base, "home-%d-%d" % (self.runs, k))
            os.makedirs(os.path.join(home, "zelk"))
            env = dict(os.environ, USERPROFILE=home, HOME=home, ZELK_HOSTS=hosts or os.path.join(base, "hosts"))
            procs.append(self.popen([self.tools["fetch"], "--go", go], env=env, stdout=subprocess.PIPE,
                                          stderr=subprocess.DEVNULL, text=True))
        # Every client logs in (four seconds of the login's own waits), then waits for `go`.
        deadline = time.time() + 60
        while len([l for l in open(log, errors="replace") if " login " in l]) < logins + count:
            if time.time() > deadline or any(p.poll() is not None for p in procs):
                raise SystemExit("bench: not every fetch client logged in (%s)" % base)
            time.sleep(0.05)
        time.sleep(1.0)  # the version report and the connect
        cpu0, threads0, _ = proc_stat(server.pid)
        open(go, "w").close()
        starts, ends, total, client_cpu = [], [], 0, 0.0
        for p in procs:
            line = p.communicate(timeout=900)[0].strip().split()
            # fetched BYTES bytes FILES files START END CPU
            if p.returncode != 0 or len(line) != 8:
                raise SystemExit("bench: a fetch client failed (%s)" % base)
            total += int(line[1])
            starts.append(float(line[5]))
            ends.append(float(line[6]))
            client_cpu += float(line[7])
        cpu1, threads1, peak = proc_stat(server.pid)
        seconds = max(ends) - min(starts)
        return {"mbs": total / 1e6 / seconds, "seconds": seconds, "server_cpu": cpu1 - cpu0, "server_peak": peak,
                "cores": busy_threads(threads0, threads1, seconds), "payload": total, "client_cpu": client_cpu}

    def run_curls(self, release, count):
        folder, names, sizes = self.release(release)
        self.runs += 1
        nginx = self.start_nginx(folder)
        cpu0, _ = self.nginx_stats(nginx)
        self.counter.restart()
        out_dir = os.path.join(self.work, "curls-%d" % self.runs)
        mine0 = children_cpu()
        start = time.time()
        # The launcher too, which the fetch clients fetch with the rest: the same bytes.
        files = names + ["zelk.exe"]
        procs = []
        for k in range(count):
            cmd = ["curl", "-sS", "--fail", "--create-dirs"]
            for n in files:
                cmd += ["-o", os.path.join(out_dir, str(k), n), "http://%s:%d/%s" % (self.address, self.port + 1, n)]
            procs.append(self.popen(cmd))
        for p in procs:
            p.wait()
        seconds = time.time() - start
        # Before nginx is stopped: once waited for, its own processor time would count too.
        curl_cpu = children_cpu() - mine0
        cpu1, peak = self.nginx_stats(nginx)
        self.stop(nginx)
        shutil.rmtree(out_dir, ignore_errors=True)
        if any(p.returncode for p in procs):
            raise SystemExit("bench: curl failed")
        payload = count * sum(os.path.getsize(os.path.join(folder, n)) for n in files)
        wire = self.counter.tcp_payload() / payload
        return {"mbs": payload / 1e6 / seconds, "seconds": seconds, "server_cpu": cpu1 - cpu0,
                "server_peak": peak, "payload": payload, "wire": wire, "client_cpu": curl_cpu}


def med(runs, key):
    return statistics.median(r[key] for r in runs)


LINK = "{:,}-byte MTU link".format(LOSS_MTU)


def link_label(loss):
    return "%s, %s" % (LINK, "%d%% loss each way" % loss if loss else "no loss")


def drop_shares(runs):
    """What the runs' counters saw and dropped, summed over the runs: ((packets, dropped) down,
    (packets, dropped) up, bytes a packet down, packets over the MTU), for the protocol that
    carried the row."""
    totals = {}
    for r in runs:
        for k, (packets, size) in (r.get("dropped") or {}).items():
            p0, b0 = totals.get(k, (0, 0))
            totals[k] = (p0 + packets, b0 + size)
    proto = "tcp" if totals.get("tcp down", (0, 0))[0] > totals.get("udp down", (0, 0))[0] else "udp"
    ways = [(totals.get("%s %s" % (proto, w), (0, 0))[0], totals.get("%s %s dropped" % (proto, w), (0, 0))[0])
            for w in ("down", "up")]
    packets, size = totals.get(proto + " down", (0, 0))
    over = totals.get("over the MTU", (None,))[0]
    return proto, ways, size / packets if packets else float("nan"), over


def draw_chart(path, results, rows, counts, losses):
    """Time and bytes sent per payload byte against loss for zelk and curl (the same loss on the
    same link; 0 is that link without loss), and total throughput against clients for zelk and
    nginx."""
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        print("bench: no chart: matplotlib is missing (Debian package python3-matplotlib)", file=sys.stderr)
        return
    fig, axes = plt.subplots(1, 3, figsize=(15, 4.2))
    xs = [n for n in losses if ("loss-update", n) in results]
    if "update" in rows and xs:
        for kind, label, style in (("loss-update", "zelk (launcher, whole update)", "o-"),
                                   ("loss-curl", "curl from nginx", "s-")):
            axes[0].plot(xs, [med(results[(kind, n)], "seconds") for n in xs], style, label=label)
            axes[1].plot(xs, [med(results[(kind, n)], "wire") for n in xs], style, label=label)
        where = "loss each way, %% (%s)" % LINK
        axes[0].set(title="256 MiB update: time", xlabel=where, ylabel="seconds (zelk's include 9 s of mandated waits)")
        axes[0].set_yscale("log")
        axes[1].set(title="bytes sent per payload byte", xlabel=where, ylabel="bytes / payload byte")
        axes[1].set_ylim(bottom=0.9)
    if "clients" in rows:
        axes[2].plot(counts, [med(results[("clients", n)], "mbs") for n in counts], "o-", label="zelk")
        axes[2].plot(counts, [med(results[("curls", n)], "mbs") for n in counts], "s-", label="nginx + curl")
        axes[2].set(title="64 MiB release, concurrent clients", xlabel="clients", ylabel="total MB/s")
        axes[2].set_xscale("log", base=2)
        axes[2].set_xticks(counts, [str(n) for n in counts])
    for a in axes:
        a.grid(True, alpha=0.3)
        if a.lines:
            a.legend()
    fig.tight_layout()
    fig.savefig(path, dpi=90)
    print("chart: " + path)


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("build")
    p.add_argument("--address", default=os.environ.get("ZELK_BENCH_ADDRESS"))
    p.add_argument("--port", type=int, default=int(os.environ.get("ZELK_BENCH_PORT", "0")) or None)
    p.add_argument("--reps", type=int, default=int(os.environ.get("ZELK_BENCH_REPS", "3")))
    p.add_argument("--rows", default="update,clients,memory")
    p.add_argument("--clients", default="1,4,16,64")
    p.add_argument("--keep", action="store_true", help="keep each run's folder")
    p.add_argument("--chart", help="draw the chart (PNG) to this file; needs python3-matplotlib")
    args = p.parse_args()
    if args.reps < 1:
        raise SystemExit("bench: --reps must be at least 1")
    load_before = load_average()
    b = Bench(args)
    rows = args.rows.split(",")
    losses = (0, 1, 5)
    counts = [int(c) for c in args.clients.split(",")]
    links = [("direct", None),
             ("relay, clean", ("delay=0", "delay=0")),
             ("relay, 1% loss", ("loss=1,seed=11", "loss=1,seed=12")),
             ("relay, 5% loss", ("loss=5,seed=13", "loss=5,seed=14")),
             ("relay, 40 ms round trip", ("delay=20", "delay=20")),
             ("relay, 100 ms stall mid-file", ("queue=4096,stall-after=120:100", "delay=0"))]
    plan = []
    if b.counter.reason:
        b.say("nginx's bytes are not counted: " + b.counter.reason)
    if "update" in rows:
        plan += [("update", name, link) for name, link in links] + [("curl", "curl", None)]
        b.link = LossLink(b.address)
        if b.link.live:
            for n in losses:
                plan += [("loss-update", n, None), ("loss-curl", n, None)]
        else:
            b.say("the rows on the %s are left out: %s" % (LINK, b.link.reason))
    if "clients" in rows:
        plan += [("clients", n, None) for n in counts] + [("curls", n, None) for n in counts]
    if "memory" in rows:
        plan += [("memory", n, None) for n in (1, 4)]
    results = {}
    try:
        for rep in range(args.reps):
            for kind, name, link in plan:
                b.say("repetition %d of %d: %s %s" % (rep + 1, args.reps, kind, name))
                if kind == "update":
                    r = b.run_update(link)
                elif kind == "curl":
                    r = b.run_curl_update()
                elif kind == "loss-update":
                    with b.link.inside():
                        r = b.run_update(loss=name)
                elif kind == "loss-curl":
                    with b.link.inside():
                        r = b.run_curl_update(loss=name)
                elif kind == "clients":
                    r = b.run_clients("64", name)
                elif kind == "curls":
                    r = b.run_curls("64", name)
                else:
                    r = b.run_clients("1g", name)
                results.setdefault((kind, name), []).append(r)
    finally:
        b.stop_all()
        b.counter.close()
        if b.link:
            b.link.close()
        if not args.keep:
            shutil.rmtree(b.work, ignore_errors=True)

    print("medians of %d interleaved runs each, %s, load average before: %s, after: %s"
          % (args.reps, time.strftime("%Y-%m-%d %H:%M"), load_before, load_average()))

    def per_gb(runs, key):
        return med(runs, key) / (med(runs, "payload") / 1e9)

    if "update" in rows:
        curl = results[("curl", "curl")]
        direct = results[("update", "direct")]
        print("\n| 256 MiB update | seconds | beyond the mandated waits | x lossless | bytes sent per payload byte | "
              "server CPU s | server CPU s/GB | server peak MiB | client CPU s | client CPU s/GB |")
        print("|---|---|---|---|---|---|---|---|---|---|")
        # Each row against the same road without loss: the relay's rows against the clean relay,
        # the link's against the link without loss.
        table = [("zelk, " + name, results[("update", name)],
                  results[("update", "relay, clean" if name.startswith("relay") else "direct")]) for name, _ in links]
        table += [("zelk, " + link_label(n), results[("loss-update", n)], results[("loss-update", 0)])
                  for n in losses if ("loss-update", n) in results]
        for label, runs, base in table:
            print("| %s | %.2f | %.2f | %.2f | %.3f | %.2f | %.2f | %.0f | %.2f | %.2f |"
                  % (label, med(runs, "seconds"), med(runs, "beyond"), med(runs, "seconds") / med(base, "seconds"),
                     med(runs, "wire"), med(runs, "server_cpu"), per_gb(runs, "server_cpu"), med(runs, "server_peak"),
                     med(runs, "client_cpu"), per_gb(runs, "client_cpu")))
        curl_rows = [("curl from nginx (loopback)", curl, curl)]
        curl_rows += [("curl from nginx, " + link_label(n), results[("loss-curl", n)], results[("loss-curl", 0)])
                      for n in losses if ("loss-curl", n) in results]
        for label, runs, base in curl_rows:
            print("| %s | %.2f | | %.2f | %.3f | %.2f | %.2f | %.0f | %.2f | %.2f |"
                  % (label, med(runs, "seconds"), med(runs, "seconds") / med(base, "seconds"), med(runs, "wire"),
                     med(runs, "server_cpu"), per_gb(runs, "server_cpu"), med(runs, "server_peak"),
                     med(runs, "client_cpu"), per_gb(runs, "client_cpu")))
        print("\nbeyond the mandated waits against curl's whole time: %.1f (direct)"
              % (med(direct, "beyond") / med(curl, "seconds")))
        drops = [("zelk, " + name, results[("update", name)]) for name, link in links if link and "loss" in name]
        drops += [(who + link_label(n), results[(kind, n)]) for n in losses for kind, who in
                  (("loss-update", "zelk, "), ("loss-curl", "curl, ")) if (kind, n) in results]
        if drops:
            print("\nWhat was dropped, counted where it was dropped (zelk-relay's counts; on the %s, nftables' in "
                  "its ingress hook, where a packet is one datagram or TCP segment), summed over the runs:" % LINK)
            print("\n| row | packets down | dropped down % | packets up | dropped up % | bytes a packet down | "
                  "packets over the MTU |")
            print("|---|---|---|---|---|---|---|")
            for label, runs in drops:
                proto, ways, size, over = drop_shares(runs)
                shares = ["%d | %.3f" % (n, 100.0 * d / n if n else float("nan")) for n, d in ways]
                print("| %s (%s) | %s | %s | %.0f | %s |" % (label, proto.upper(), shares[0], shares[1], size,
                                                           "" if over is None else "%d" % over))
    if "clients" in rows:
        print("\n| clients | zelk MB/s | bytes sent per payload byte | server CPU s | server CPU s/GB | threads 10% busy | "
              "server peak MiB | fetch clients' CPU s/GB | logins refused | file requests refused | nginx MB/s | "
              "nginx bytes per payload byte | nginx CPU s | nginx CPU s/GB | nginx peak MiB | curl CPU s/GB | "
              "zelk / nginx |")
        print("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|")
        for n in counts:
            z, c = results[("clients", n)], results[("curls", n)]
            print("| %d | %.0f | %.3f | %.2f | %.2f | %d | %.0f | %.2f | %d | %d | %.0f | %.3f | %.2f | %.2f | %.0f | "
                  "%.2f | %.2f |"
                  % (n, med(z, "mbs"), med(z, "wire"), med(z, "server_cpu"), per_gb(z, "server_cpu"), med(z, "cores"),
                     med(z, "server_peak"), per_gb(z, "client_cpu"), sum(r["logins_refused"] for r in z),
                     sum(r["requests_refused"] for r in z), med(c, "mbs"), med(c, "wire"), med(c, "server_cpu"),
                     per_gb(c, "server_cpu"), med(c, "server_peak"), per_gb(c, "client_cpu"),
                     med(z, "mbs") / med(c, "mbs")))
    if "memory" in rows:
        print("\n| 1 GiB file | clients | MB/s | bytes sent per payload byte | server CPU s/GB | fetch clients' CPU s/GB | "
              "server peak MiB | bound MiB |")
        print("|---|---|---|---|---|---|---|---|")
        for n in (1, 4):
            z = results[("memory", n)]
            print("| zelk | %d | %.0f | %.3f | %.2f | %.2f | %.0f | %d |"
                  % (n, med(z, "mbs"), med(z, "wire"), per_gb(z, "server_cpu"), per_gb(z, "client_cpu"),
                     med(z, "server_peak"), 64 + n))
    if args.chart:
        draw_chart(args.chart, results, rows, counts, losses)
    print("\nraw: " + json.dumps({"%s %s" % k: v for k, v in results.items()}))


if __name__ == "__main__":
    main()
