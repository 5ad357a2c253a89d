#!/usr/bin/env python3
"""The update of a 256 MiB release (three large files and many small ones) from zelk-server
on a loopback address, beside curl fetching the same files from nginx on the same address.
For each: wall time, throughput, CPU time and peak memory of the receiving side (the
launcher processes, or curl) and of the sending side (zelk-server, or nginx). The pauses
that the client's digest owes the user's disk (10 ms per chunk, when each file is checked
after it is written) are counted apart.

usage: update_bench.py BUILD_DIR   (a Release build with zelk-server, zelk-release, zelk.exe
                                    and zelken.dll; scripts/bench makes it)
"""
import ctypes
import os
import random
import resource
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

MIB = 1 << 20
LARGE = [80 * MIB] * 3
SMALL = [256 * 1024] * 64


def chunk_size(size):
    for limit, chunk in ((1 << 20, 64 << 10), (4 << 20, 128 << 10), (32 << 20, 512 << 10),
                         (128 << 20, 1 << 20), (512 << 20, 2 << 20)):
        if size < limit:
            return chunk
    return 4 << 20


def mandated_pause(sizes):
    return sum(((s - 1) // chunk_size(s) + 1) * 0.010 for s in sizes)


def proc_cpu_and_peak(pid):
    """CPU seconds and peak resident memory (MiB) of a running process."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    cpu = (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    peak = 0
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                peak = int(line.split()[1]) / 1024
    return cpu, peak


def pick_address():
    for _ in range(50):
        a = "127.%d.%d.%d" % (random.randint(1, 254), random.randint(0, 255), random.randint(1, 254))
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        try:
            s.bind((a, 8000))
            return a
        except OSError:
            continue
        finally:
            s.close()
    raise SystemExit("no free loopback address")


class Descendants:
    """Makes this process the reaper of every orphan it leaves, so the launcher copies that
    hand over to each other are reaped here and their resource use can be summed."""

    def __init__(self):
        libc = ctypes.CDLL(None, use_errno=True)
        PR_SET_CHILD_SUBREAPER = 36
        libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)
        self.cpu = 0.0
        self.peak = 0.0

    def reap(self, keep=()):
        while True:
            try:
                pid, status, usage = os.wait4(-1, os.WNOHANG)
            except ChildProcessError:
                return
            if pid == 0:
                return
            if pid in keep:
                continue
            self.cpu += usage.ru_utime + usage.ru_stime
            self.peak = max(self.peak, usage.ru_maxrss / 1024)


def launcher_processes(mutex):
    marker = b"ZELK_MUTEX_DIR=" + mutex.encode()
    found = []
    for p in os.listdir("/proc"):
        try:
            if p.isdigit() and marker in open("/proc/%s/environ" % p, "rb").read().split(b"\0"):
                found.append(int(p))
        except OSError:
            pass
    return found


def make_release(folder, launcher, engine):
    os.makedirs(os.path.join(folder, "films"))
    os.makedirs(os.path.join(folder, "s"))
    shutil.copyfile(launcher, os.path.join(folder, "zelk.exe"))
    shutil.copyfile(engine, os.path.join(folder, "zelken.dll"))
    r = random.Random(1)
    names = []
    for i, size in enumerate(LARGE):
        names.append("films/f%d.bin" % i)
        with open(os.path.join(folder, names[-1]), "wb") as f:
            for _ in range(size // MIB):
                f.write(r.randbytes(MIB))
    for i, size in enumerate(SMALL):
        names.append("s/%02d.bin" % i)
        with open(os.path.join(folder, names[-1]), "wb") as f:
            f.write(r.randbytes(size))
    return names


def main():
    build = os.path.abspath(sys.argv[1])
    tools = {"server": "server/zelk-server", "release": "server/zelk-release",
             "launcher": "src/launcher/zelk.exe", "engine": "engine/zelken.dll"}
    tools = {k: os.path.join(build, v) for k, v in tools.items()}
    key = os.path.join(build, "keys", "server_private.pem")
    work = tempfile.mkdtemp(prefix="zelk-bench-")
    reaper = Descendants()
    try:
        release = os.path.join(work, "release")
        names = make_release(release, tools["launcher"], tools["engine"])
        subprocess.run([tools["release"], "--quiet", release], check=True, stdout=subprocess.DEVNULL)
        all_files = ["zelken.dll"] + names
        sizes = [os.path.getsize(os.path.join(release, n)) for n in all_files]
        total = sum(sizes)
        address = pick_address()
        print("bench: release of %.0f MiB made; updating from zelk-server" % (total / MIB), file=sys.stderr, flush=True)

        # zelk-server and the launcher in an empty profile.
        profile = os.path.join(work, "home")
        os.makedirs(os.path.join(work, "mutex"))
        os.makedirs(profile)
        with open(os.path.join(work, "hosts"), "w") as f:
            f.write("%s entry.zelk.example\n" % address)
        log = os.path.join(work, "server.log")
        server = subprocess.Popen([tools["server"], "--release", release, "--key", key,
                                   "--listen", address + ":8000", "--log", log]
                                  + os.environ.get("ZELK_BENCH_SERVER_ARGS", "").split())
        while not (os.path.exists(log) and "listening" in open(log).read()):
            time.sleep(0.01)
        server_cpu0, _ = proc_cpu_and_peak(server.pid)
        env = dict(os.environ, USERPROFILE=profile, HOME=profile, ZELK_MUTEX_DIR=os.path.join(work, "mutex"),
                   ZELK_HOSTS=os.path.join(work, "hosts"), ZELK_ENGINE_LOG=os.path.join(work, "engine.log"))
        start = time.time()
        first = subprocess.Popen([tools["launcher"]], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        engine_log = os.path.join(work, "engine.log")
        while not os.path.exists(engine_log) and time.time() - start < 600:
            reaper.reap(keep={server.pid})
            time.sleep(0.01)
        zelk_seconds = time.time() - start
        server_cpu1, server_peak = proc_cpu_and_peak(server.pid)
        first.wait()
        deadline = time.time() + 30
        while time.time() < deadline:
            reaper.reap(keep={server.pid})
            if not launcher_processes(os.path.join(work, "mutex")):
                break
            time.sleep(0.05)
        reaper.reap(keep={server.pid})
        zelk_cpu, zelk_peak = reaper.cpu, reaper.peak
        server.send_signal(signal.SIGTERM)
        server.wait()
        for n in all_files:
            with open(os.path.join(release, n), "rb") as a, open(os.path.join(profile, "zelk", n), "rb") as b:
                if a.read() != b.read():
                    raise SystemExit("bench: %s differs after the update" % n)
        transfers = [l for l in open(log) if " transfer " in l and " done " in l]
        blocks_sent = sum(int(l.split(" blocks, ")[0].split()[-1]) for l in transfers)
        large_lines = [l.split("Z ", 1)[1].strip() for l in transfers if "films" in l]
        pauses = mandated_pause(sizes)

        print("bench: update done; now curl from nginx", file=sys.stderr, flush=True)
        # nginx and curl on the same address, fetching the same files.
        reaper.cpu = reaper.peak = 0.0
        root = os.path.join(work, "nginx")
        os.makedirs(os.path.join(root, "logs"))
        conf = os.path.join(root, "nginx.conf")
        with open(conf, "w") as f:
            f.write("daemon off; master_process off; worker_processes 1; error_log %s/logs/error.log;\n"
                    "pid %s/nginx.pid; events { worker_connections 64; }\n"
                    "http { access_log off; sendfile on; tcp_nopush on; keepalive_requests 100000;\n"
                    "  client_body_temp_path %s; proxy_temp_path %s; fastcgi_temp_path %s;\n"
                    "  uwsgi_temp_path %s; scgi_temp_path %s;\n"
                    "  server { listen %s:8080; root %s; } }\n"
                    % (root, root, root, root, root, root, root, address, release))
        nginx = subprocess.Popen(["nginx", "-p", root, "-c", conf], stderr=subprocess.DEVNULL)
        for _ in range(200):
            try:
                socket.create_connection((address, 8080), 0.1).close()
                break
            except OSError:
                time.sleep(0.02)
        nginx_cpu0, _ = proc_cpu_and_peak(nginx.pid)
        out = os.path.join(work, "curl")
        args = ["curl", "-sS", "--fail", "--create-dirs"]
        for n in all_files:
            args += ["-o", os.path.join(out, n), "http://%s:8080/%s" % (address, n)]
        start = time.time()
        curl = subprocess.Popen(args)
        _, status, usage = os.wait4(curl.pid, 0)
        curl_seconds = time.time() - start
        nginx_cpu1, nginx_peak = proc_cpu_and_peak(nginx.pid)
        nginx.send_signal(signal.SIGTERM)
        nginx.wait()
        if status != 0:
            raise SystemExit("bench: curl failed")
        curl_cpu = usage.ru_utime + usage.ru_stime
        curl_peak = usage.ru_maxrss / 1024

        mb = total / 1e6
        print("update of %d files, %.1f MiB (%d large of %d MiB, %d small of %d KiB):"
              % (len(all_files), total / MIB, len(LARGE), LARGE[0] // MIB, len(SMALL), SMALL[0] // 1024))
        print("  %-34s %8s %9s %10s %10s %12s %12s" % ("", "seconds", "MB/s", "recv cpu s", "recv peak",
                                                       "send cpu s", "send peak"))
        row = "  %-34s %8.2f %9.1f %10.2f %8.0f MiB %10.2f %8.0f MiB"
        print(row % ("zelk-server -> launcher", zelk_seconds, mb / zelk_seconds, zelk_cpu, zelk_peak,
                     server_cpu1 - server_cpu0, server_peak))
        net = zelk_seconds - pauses
        print(row % ("  same, mandated pauses (%.2f s) out" % pauses, net, mb / net, zelk_cpu, zelk_peak,
                     server_cpu1 - server_cpu0, server_peak))
        print(row % ("nginx -> curl (HTTP, files written)", curl_seconds, mb / curl_seconds, curl_cpu, curl_peak,
                     nginx_cpu1 - nginx_cpu0, nginx_peak))
        print("  blocks sent by the server: %d for %d needed" % (blocks_sent, sum((s - 1) // 1792 + 1 for s in sizes)))
        for l in large_lines:
            print("  server: " + l)
        print("  ratio to curl: %.2f (%.2f without the mandated pauses)"
              % (curl_seconds / zelk_seconds, curl_seconds / net))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
