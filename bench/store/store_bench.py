#!/usr/bin/env python3
"""The store benchmarks: zelk-server serving a release from the S3 store of scripts/ceph
(started here under BUILD_DIR/ceph-bench unless ZELK_CEPH_DIR names a running one) beside
the same release from a local folder. Every figure is the median of interleaved runs (each
repetition runs every row once, in turn); clients are bench/update/fetch_client processes,
the launcher's own download code, all started at once.

Rows:
  warm      4 clients fetching the 256 MiB release (3 files of 80 MiB, 64 of 256 KiB, the
            launcher, the engine) from one server whose cache has every file (fetched in
            a first pass of the same process), against the same from a release folder
            (also after a first pass): total MB/s, and store / folder (goal: 0.9 or more).
  cold      a login server and three update servers with empty caches, 6 clients of the
            256 MiB release (each fetches every file from the first server of its list):
            GETs of files per file of the release on each server that served (goal: 1 at
            most), and the MB/s of that first pass.
  clients   N clients at once (--clients, default 1,4,16) against one update server with
            an empty cache, the 64 MiB release (4 files of 16 MiB): GETs per file of the
            release (goal: 1 whatever N).

usage: store_bench.py BUILD_DIR [--reps N] [--rows warm,cold,clients] [--clients 1,4,16] [--keep]
Environment: ZELK_BENCH_REPS, ZELK_BENCH_ADDRESS (see bench/update/update_bench.py).
"""
import argparse
import os
import random
import re
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "update"))
import update_bench as road  # noqa: E402

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
FIGURES = re.compile(r"store s3://\S+: (\d+) file gets, (\d+) bytes fetched")
TRANSFER = re.compile(r" transfer \d+ client=\S+ file=\S+ .* done ")


class Store:
    """The S3 store the benchmark reads: one started here (and stopped at the end) or the
    one ZELK_CEPH_DIR names."""

    def __init__(self, build):
        self.script = os.path.join(ROOT, "scripts", "ceph")
        self.own = "ZELK_CEPH_DIR" not in os.environ
        self.dir = os.environ.get("ZELK_CEPH_DIR", os.path.join(os.path.abspath(build), "ceph-bench"))
        self.env = dict(os.environ, ZELK_CEPH_DIR=self.dir)
        if self.own:
            subprocess.run([self.script, "up"], env=self.env, check=True, stdout=subprocess.DEVNULL)
        out = subprocess.run([self.script, "env"], env=self.env, check=True, capture_output=True, text=True).stdout
        for line in out.splitlines():
            if line.startswith("export ") and "=" in line:
                name, value = line[len("export "):].split("=", 1)
                self.env[name] = value
        os.environ.update({k: v for k, v in self.env.items() if k.startswith("ZELK_S3_")})

    def close(self):
        if self.own:
            subprocess.run([self.script, "down"], env=self.env, stdout=subprocess.DEVNULL)


class StoreBench(road.Bench):
    def __init__(self, args):
        super().__init__(args)
        self.store = Store(args.build)
        self.published = {}

    def url(self, release):
        """The release published to the store once (the folder made by Bench.release)."""
        if release not in self.published:
            folder, _, _ = self.release(release)
            url = "s3://%s/bench-%s-%d" % (self.store.env["ZELK_S3_BUCKET"], release, random.getrandbits(40))
            self.say("publishing the %s MiB release to %s" % (release, url))
            subprocess.run([self.tools["release"], "--quiet", "--publish", url, folder], check=True,
                           stdout=subprocess.DEVNULL)
            self.published[release] = url
        return self.published[release]

    def from_store(self, release, base, name):
        return ["--release", self.url(release), "--cache-dir", os.path.join(base, "cache-" + name),
                "--cache-bytes", "2G"]

    def free_ports(self, n):
        for _ in range(200):
            p = random.randint(20000, 60000)
            if all(road.port_free(self.address, p + k) for k in range(n)):
                return p
        raise SystemExit("bench: no free ports on %s" % self.address)

    @staticmethod
    def gets(log):
        for line in reversed(open(log, errors="replace").read().splitlines()):
            m = FIGURES.search(line)
            if m:
                return int(m.group(1))
        raise SystemExit("bench: no store figures in %s" % log)

    @staticmethod
    def served_any(log):
        return any(TRANSFER.search(line) for line in open(log, errors="replace"))

    def release_files(self, release):
        """Files a fetch client asks its server for: every one of the release, the launcher too."""
        return len(self.release(release)[1]) + 1

    # One run of each kind -------------------------------------------------------------

    def run_warm(self, source, count=4):
        """A first pass fills the cache (and the page cache); the second is measured."""
        folder, _, _ = self.release("256")
        base, _, _ = self.profile(self.address)
        log = os.path.join(base, "server.log")
        extra = self.from_store("256", base, "warm") if source == "store" else []
        # The later --release wins over the folder.
        server = self.start_server(folder, log, extra)
        self.fetch_at_once(base, log, server, 1)
        out = self.fetch_at_once(base, log, server, count)
        self.stop(server)
        if not self.args.keep:
            shutil.rmtree(base, ignore_errors=True)
        return out

    def run_cold(self, count=6):
        folder, names, _ = self.release("256")
        base, _, _ = self.profile(self.address)
        first = self.free_ports(3)
        config = os.path.join(base, "servers.conf")
        with open(config, "w") as f:
            f.write("secret %064x\n" % random.getrandbits(256))
            for i in range(3):
                f.write("update %d %s:%d\n" % (i + 1, self.address, first + i))
        login_log = os.path.join(base, "login.log")
        login = self.start_server(folder, login_log, self.from_store("256", base, "login") +
                                  ["--roles", "entry,login", "--config", config])
        updates = []
        for i in range(3):
            log = os.path.join(base, "update%d.log" % (i + 1))
            updates.append((self.start_server(folder, log, self.from_store("256", base, "update%d" % (i + 1)) +
                                              ["--roles", "update", "--config", config, "--update-id", str(i + 1)],
                                              port=first + i, admin=False), log))
        out = self.fetch_at_once(base, login_log, login, count)
        # Each client fetches the whole release from the first server it is offered (the log
        # leaves out transfer lines past 100 in 10 s, so it cannot list them all).
        per_file = []
        for proc, log in updates:
            self.stop(proc)
            if self.served_any(log):
                per_file.append(self.gets(log) / self.release_files("256"))
        self.stop(login)
        out["gets_per_file"] = max(per_file)
        out["servers_used"] = len(per_file)
        if not self.args.keep:
            shutil.rmtree(base, ignore_errors=True)
        return out

    def run_cold_clients(self, count):
        folder, names, _ = self.release("64")
        base, _, _ = self.profile(self.address)
        log = os.path.join(base, "server.log")
        server = self.start_server(folder, log, self.from_store("64", base, "one") +
                                   ["--max-transfers", str(max(256, 4 * count))])
        out = self.fetch_at_once(base, log, server, count)
        self.stop(server)
        out["gets_per_file"] = self.gets(log) / self.release_files("64")
        if not self.args.keep:
            shutil.rmtree(base, ignore_errors=True)
        return out


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("build")
    p.add_argument("--address", default=os.environ.get("ZELK_BENCH_ADDRESS"))
    p.add_argument("--port", type=int, default=None)
    p.add_argument("--reps", type=int, default=int(os.environ.get("ZELK_BENCH_REPS", "3")))
    p.add_argument("--rows", default="warm,cold,clients")
    p.add_argument("--clients", default="1,4,16")
    p.add_argument("--keep", action="store_true", help="keep each run's folder")
    args = p.parse_args()
    if args.reps < 1:
        raise SystemExit("bench: --reps must be at least 1")
    rows = args.rows.split(",")
    counts = [int(c) for c in args.clients.split(",")]
    plan = []
    if "warm" in rows:
        plan += [("warm", "folder"), ("warm", "store")]
    if "cold" in rows:
        plan += [("cold", 6)]
    if "clients" in rows:
        plan += [("clients", n) for n in counts]
    b = StoreBench(args)
    results = {}
    try:
        for rep in range(args.reps):
            for kind, name in plan:
                b.say("repetition %d of %d: %s %s" % (rep + 1, args.reps, kind, name))
                if kind == "warm":
                    r = b.run_warm(name)
                elif kind == "cold":
                    r = b.run_cold(name)
                else:
                    r = b.run_cold_clients(name)
                results.setdefault((kind, name), []).append(r)
    finally:
        b.store.close()
        if not args.keep:
            shutil.rmtree(b.work, ignore_errors=True)

    med = road.med
    print("medians of %d interleaved runs each, %s, load average before: %s"
          % (args.reps, time.strftime("%Y-%m-%d %H:%M"), open("/proc/loadavg").read().split()[0]))
    if "warm" in rows:
        folder, store = results[("warm", "folder")], results[("warm", "store")]
        print("\n| 4 clients, 256 MiB release, second pass | MB/s | server CPU s | server peak MiB |")
        print("|---|---|---|---|")
        print("| release folder | %.0f | %.2f | %.0f |" % (med(folder, "mbs"), med(folder, "server_cpu"),
                                                          med(folder, "server_peak")))
        print("| S3 store, warm cache | %.0f | %.2f | %.0f |" % (med(store, "mbs"), med(store, "server_cpu"),
                                                                med(store, "server_peak")))
        ratios = sorted(s["mbs"] / f["mbs"] for s, f in zip(store, folder))
        print("\nwarm store / folder: %.2f (per repetition: %s; goal 0.9 or more)"
              % (med(store, "mbs") / med(folder, "mbs"), ", ".join("%.2f" % r for r in ratios)))
    if "cold" in rows:
        cold = results[("cold", 6)]
        print("\ncold caches, login + 3 update servers, 6 clients of the 256 MiB release: %.0f MB/s, "
              "file GETs per file served, the most of any server: %.2f (goal 1 at most; servers used %s)"
              % (med(cold, "mbs"), max(r["gets_per_file"] for r in cold), [r["servers_used"] for r in cold]))
    if "clients" in rows:
        print("\n| clients at once, empty cache, 64 MiB release | MB/s | file GETs per file (goal 1) |")
        print("|---|---|---|")
        for n in counts:
            z = results[("clients", n)]
            print("| %d | %.0f | %.2f |" % (n, med(z, "mbs"), max(r["gets_per_file"] for r in z)))


if __name__ == "__main__":
    main()
