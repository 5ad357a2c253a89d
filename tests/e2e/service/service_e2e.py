#!/usr/bin/env python3
"""zelk-server as a service, one case per run:

  check  the real binary's --check: exit 0 and only "ok" lines for a good setup, exit 1 and
         the failing check's line for a changed release file and for a bad option
  unit   server/zelk-server.service: the keys it must keep, its --check start line equal to
         its start line, that line accepted by --check of the real binary (the credentials
         and the release laid out in a temporary folder), and, where systemd-analyze runs,
         `verify` without a word and `security` at an exposure of at most 2.0
  logrotate  a server logging a line per probe while the real logrotate, with the shipped
         snippet (only its folder moved here), rotates its log four times: every line is in
         one of the files, the server asked by the snippet's own command (SIGUSR1); then a
         move and SIGHUP: the next lines go to a new file
  version  --version and --help of both programs

usage: service_e2e.py CASE --server PATH --release-tool PATH --key PEM --unit FILE
                      [--logrotate-snippet FILE]
"""
import argparse
import glob
import gzip
import os
import random
import re
import shlex
import shutil
import signal
import socket
import subprocess
import struct
import sys
import tempfile
import threading
import time


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def free_port():
    """A loopback UDP port nothing holds now, on an address of 127/8 of our own."""
    address = "127.%d.%d.%d" % (random.randint(1, 254), random.randint(1, 254), random.randint(2, 254))
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind((address, 0))
        return address, s.getsockname()[1]


def make_release(args, folder):
    os.makedirs(os.path.join(folder, "data"))
    with open(os.path.join(folder, "zelk.exe"), "wb") as f:
        f.write(b"MZ the launcher")
    with open(os.path.join(folder, "data", "film.bin"), "wb") as f:
        f.write(os.urandom(200000))
    subprocess.run([args.release_tool, folder], check=True, capture_output=True)


def write_config(path, address, port):
    with open(path, "w") as f:
        f.write("secret %s\nupdate 1 %s:%d\n" % ("ab" * 32, address, port))
    os.chmod(path, 0o600)


def run_check(args, arguments):
    done = subprocess.run([args.server, "--check"] + arguments, capture_output=True, text=True, timeout=60)
    return done.returncode, done.stdout.splitlines()


def case_check(args, work):
    release = os.path.join(work, "release")
    make_release(args, release)
    config = os.path.join(work, "zelk.conf")
    address, port = free_port()
    write_config(config, address, port)
    setup = ["--release", release, "--config", config, "--key", args.key]

    code, lines = run_check(args, setup)
    check(code == 0, "a good setup exits %d: %s" % (code, lines))
    check(len(lines) >= 6 and all(l.startswith("ok ") for l in lines), "not all ok: %s" % lines)
    check(any(l.startswith("ok listen %s:%d" % (address, port)) for l in lines),
          "the listen check is not for the config's address: %s" % lines)

    # Same size, other bytes: only reading the content finds it.
    with open(os.path.join(release, "data", "film.bin"), "r+b") as f:
        f.write(b"changed")
    code, lines = run_check(args, setup)
    check(code == 1, "a changed file exits %d" % code)
    errors = [l for l in lines if not l.startswith("ok ")]
    check(len(errors) == 1 and errors[0].startswith("error release file ") and "film.bin" in errors[0],
          "a changed file: %s" % lines)

    code, lines = run_check(args, setup + ["--max-rate", "fast"])
    check(code == 1 and lines == ["error options: bad value 'fast' for --max-rate (see --help)"],
          "a bad option: %d %s" % (code, lines))


def unit_settings(path):
    """Key -> list of values of the unit file (a key may come more than once)."""
    settings, section = {}, None
    with open(path) as f:
        for line in f:
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            if line.startswith("["):
                section = line.strip("[]")
                continue
            key, _, value = line.partition("=")
            settings.setdefault(section + "." + key, []).append(value)
    return settings


# What the service must keep: its own user, a read-only system with only its own folders
# writable, restarts on failure, the checks before the start, reload by SIGHUP, and no
# capability at all.
REQUIRED = {
    "Service.DynamicUser": "yes",
    "Service.ProtectSystem": "strict",
    "Service.ReadOnlyPaths": "-/srv/zelk",
    "Service.StateDirectory": "zelk-server",
    "Service.LogsDirectory": "zelk-server",
    "Service.Restart": "on-failure",
    "Service.ExecReload": "/bin/kill -HUP $MAINPID",
    "Service.CapabilityBoundingSet": "",
    "Service.AmbientCapabilities": "",
    "Service.NoNewPrivileges": "yes",
    "Service.PrivateTmp": "yes",
    "Service.PrivateDevices": "yes",
    "Service.ProtectHome": "yes",
    "Service.ProtectKernelTunables": "yes",
    "Service.ProtectKernelModules": "yes",
    "Service.ProtectKernelLogs": "yes",
    "Service.ProtectControlGroups": "yes",
    "Service.RestrictAddressFamilies": "AF_INET AF_INET6 AF_UNIX",
    "Service.RestrictNamespaces": "yes",
    "Service.LockPersonality": "yes",
    "Service.MemoryDenyWriteExecute": "yes",
    "Service.SystemCallFilter": "@system-service",
    "Install.WantedBy": "multi-user.target",
}


def case_unit(args, work):
    settings = unit_settings(args.unit)
    for key, value in REQUIRED.items():
        check(value in settings.get(key, []), "%s=%s is missing (have %s)" % (key, value, settings.get(key)))
    start = settings["Service.ExecStart"][0].split()
    pre = settings["Service.ExecStartPre"][0].split()
    check(pre[0] == start[0] and pre[1] == "--check" and pre[2:] == start[1:],
          "the start checks other arguments than it starts with:\n%s\n%s" % (pre, start))

    # The start line as systemd would expand it, against a release and credentials here.
    credentials = os.path.join(work, "credentials")
    os.makedirs(credentials)
    release = os.path.join(work, "release")
    make_release(args, release)
    address, port = free_port()
    write_config(os.path.join(credentials, "zelk_zelk.conf"), address, port)
    shutil.copy(args.key, os.path.join(credentials, "zelk_server_private.pem"))
    line = " ".join(pre[1:]).replace("${CREDENTIALS_DIRECTORY}", credentials).replace("/srv/zelk/current", release)
    line = line.replace("$ZELK_SERVER_ARGS", "--roles entry,login,update")
    code, lines = run_check(args, shlex.split(line)[1:])
    check(code == 0, "the unit's start line fails its checks: %s" % lines)

    analyze = shutil.which("systemd-analyze")
    if not analyze:
        print("systemd-analyze is not here: the unit's keys are checked, not the unit as systemd reads it")
        return
    # verify wants the programs the unit names to exist.
    unit = os.path.join(work, "zelk-server.service")
    with open(args.unit) as f:
        text = f.read().replace("/usr/bin/zelk-server", os.path.abspath(args.server))
    with open(unit, "w") as f:
        f.write(text)
    done = subprocess.run([analyze, "verify", unit], capture_output=True, text=True, timeout=60)
    said = (done.stdout + done.stderr).strip()
    check(done.returncode == 0 and not said, "systemd-analyze verify: %s" % said)
    done = subprocess.run([analyze, "security", "--offline=yes", unit], capture_output=True, text=True, timeout=60)
    found = re.search(r"Overall exposure level for \S+: ([0-9.]+)", done.stdout)
    check(found, "systemd-analyze security said: %s %s" % (done.stdout[-400:], done.stderr))
    score = float(found.group(1))
    check(score <= 2.0, "the unit's exposure is %.1f, above 2.0:\n%s" % (score, done.stdout))
    print("systemd-analyze security: exposure %.1f" % score)


def probe_message():
    """A probe for a digest no release has: answered "check due", one log line each."""
    header = struct.pack("<HHHHII", 0, 0, 37, 0, 0, 101)  # kind login, type probe, to the login id
    return header + struct.pack("<I", 1) + b"\x66" * 16


class Prober:
    """Sends probes one after another, each once its answer is back, at most 8 a second (the
    log writes 100 lines of one kind in 10 s before it summarises). `answered` counts the
    probes whose line the server wrote before it answered."""

    def __init__(self, address, port):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind((address, 0))
        self.sock.settimeout(2)
        self.target = (address, port)
        self.answered = 0
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self.run)
        self.thread.start()

    def run(self):
        while not self.stopping.is_set():
            self.sock.sendto(probe_message(), self.target)
            try:
                answer = self.sock.recv(64)
                if len(answer) == 24:
                    self.answered += 1
            except socket.timeout:
                pass
            self.stopping.wait(0.125)

    def stop(self):
        self.stopping.set()
        self.thread.join()
        self.sock.close()


def wait_for_line(path, text, seconds=10):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if os.path.exists(path) and text in open(path, errors="replace").read():
            return True
        time.sleep(0.05)
    return False


def log_lines(folder):
    """Every line of the log and of the files logrotate made of it, old ones compressed."""
    lines = []
    for path in sorted(glob.glob(os.path.join(folder, "zelk-server.log*"))):
        opener = gzip.open if path.endswith(".gz") else open
        with opener(path, "rt", errors="replace") as f:
            lines += f.read().splitlines()
    return lines


def start_logging_server(args, work, logs):
    release = os.path.join(work, "release")
    make_release(args, release)
    config = os.path.join(work, "zelk.conf")
    address, port = free_port()
    write_config(config, address, port)
    log = os.path.join(logs, "zelk-server.log")
    server = subprocess.Popen([args.server, "--release", release, "--config", config, "--key", args.key,
                               "--log", log, "--threads", "1"])
    check(wait_for_line(log, "listening on"), "the server did not start")
    return server, address, port, log


def case_logrotate(args, work):
    logs = os.path.join(work, "logs")
    os.makedirs(logs, mode=0o700)
    # The shipped snippet, with only its folder moved here; logrotate wants its
    # configuration writable by its owner alone.
    with open(args.logrotate_snippet) as f:
        snippet = f.read()
    check("/var/log/zelk-server/" in snippet, "the snippet does not rotate /var/log/zelk-server/")
    conf = os.path.join(work, "logrotate.conf")
    with open(conf, "w") as f:
        f.write(snippet.replace("/var/log/zelk-server/", logs + "/"))
    os.chmod(conf, 0o644)
    server, address, port, log = start_logging_server(args, work, logs)
    # The snippet asks systemd to signal the service; here a stand-in named like it, first on
    # the PATH logrotate's scripts see, records the ask and signals this server.
    bin_dir = os.path.join(work, "bin")
    os.makedirs(bin_dir)
    asks = os.path.join(work, "asks")
    with open(os.path.join(bin_dir, "systemctl"), "w") as f:
        f.write("#!/bin/sh\necho \"$*\" >> %s\nexec kill -USR1 %d\n" % (shlex.quote(asks), server.pid))
    os.chmod(os.path.join(bin_dir, "systemctl"), 0o755)
    env = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ.get("PATH", ""))
    logrotate = shutil.which("logrotate") or "/usr/sbin/logrotate"
    check(os.path.exists(logrotate), "logrotate is not installed (scripts/setup package)")
    state = os.path.join(work, "logrotate.state")
    rotations = 4
    prober = Prober(address, port)
    try:
        for n in range(rotations):
            time.sleep(1)
            done = subprocess.run([logrotate, "--force", "--state", state, conf], env=env,
                                  capture_output=True, text=True, timeout=30)
            check(done.returncode == 0, "logrotate failed: %s %s" % (done.stdout, done.stderr))
            check(wait_for_line(log, "log reopened (SIGUSR1)"), "rotation %d: no reopened log" % (n + 1))
        time.sleep(1)
    finally:
        prober.stop()
    check(server.poll() is None, "the server ended under rotation (exit %s)" % server.returncode)
    with open(asks) as f:
        said = f.read().splitlines()
    check(len(said) == rotations and all("--signal=SIGUSR1" in l and "zelk-server.service" in l for l in said),
          "the snippet asked: %s" % said)

    lines = log_lines(logs)
    probes = sum("probe from" in l and "left out" not in l for l in lines)
    files = glob.glob(os.path.join(logs, "zelk-server.log*"))
    check(len(files) == rotations + 1, "files after %d rotations: %s" % (rotations, sorted(files)))
    check(prober.answered >= 20, "only %d probes answered" % prober.answered)
    check(probes == prober.answered, "%d probes answered, %d lines of them in the logs: lost %d"
          % (prober.answered, probes, prober.answered - probes))
    check(not any("left out" in l for l in lines), "the log summarised lines away")
    print("logrotate: %d rotations, lines lost 0 of %d probe lines (%d lines in %d files)"
          % (rotations, probes, len(lines), len(files)))

    # Moved by hand and SIGHUP: the release is taken anew and the log goes on in a new file.
    moved = log + ".moved"
    os.rename(log, moved)
    server.send_signal(signal.SIGHUP)
    check(wait_for_line(log, "log reopened (SIGHUP)"), "SIGHUP did not reopen the log")
    check(wait_for_line(log, "SIGHUP: reloading"), "SIGHUP did not reload")
    before = open(moved).read().count("probe from")
    prober = Prober(address, port)
    time.sleep(0.5)
    prober.stop()
    check(prober.answered > 0, "no probe answered after SIGHUP")
    check(open(moved).read().count("probe from") == before, "lines went on into the moved file")
    check(wait_for_line(log, "probe from"), "the probes after SIGHUP are not in the new file")
    server.terminate()
    check(server.wait(timeout=10) == 0, "the server did not stop cleanly")


def case_version(args, work):
    for program, name in ((args.server, "zelk-server"), (args.release_tool, "zelk-release")):
        done = subprocess.run([program, "--version"], capture_output=True, text=True, timeout=30)
        check(done.returncode == 0, "%s --version exits %d" % (name, done.returncode))
        check(re.fullmatch(name + r" \d+\.\d+\.\d+\.\d+ \(\S+ build, .+, OpenSSL .+\)\n", done.stdout),
              "%s --version says %r" % (name, done.stdout))
        done = subprocess.run([program, "--help"], capture_output=True, text=True, timeout=30)
        check(done.returncode == 0 and done.stdout.startswith("usage: " + name) and "--version" in done.stdout,
              "%s --help exits %d: %r" % (name, done.returncode, done.stdout[:200]))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("case", choices=["check", "unit", "logrotate", "version"])
    parser.add_argument("--server", required=True)
    parser.add_argument("--release-tool", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--unit", required=True)
    parser.add_argument("--logrotate-snippet")
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="zelk-service-")
    try:
        {"check": case_check, "unit": case_unit, "logrotate": case_logrotate,
         "version": case_version}[args.case](args, work)
    except Failure as failure:
        print("FAILED: %s" % failure)
        return 1
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
