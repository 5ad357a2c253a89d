#!/usr/bin/env python3
"""zelk-server as a service, one case per run:

  check  the real binary's --check: exit 0 and only "ok" lines for a good setup, exit 1 and
         the failing check's line for a changed release file and for a bad option
  unit   server/zelk-server.service: the keys it must keep, its --check start line equal to
         its start line, that line accepted by --check of the real binary (the credentials
         and the release laid out in a temporary folder), and, where systemd-analyze runs,
         `verify` without a word and `security` at an exposure of at most 2.0

usage: service_e2e.py CASE --server PATH --release-tool PATH --key PEM --unit FILE
"""
import argparse
import os
import random
import re
import shlex
import shutil
import socket
import subprocess
import sys
import tempfile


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
    line = " ".join(pre[1:]).replace("${CREDENTIALS_DIRECTORY}", credentials).replace("/srv/zelk/release", release)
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
        text = f.read().replace("/usr/local/bin/zelk-server", os.path.abspath(args.server))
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


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("case", choices=["check", "unit"])
    parser.add_argument("--server", required=True)
    parser.add_argument("--release-tool", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--unit", required=True)
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="zelk-service-")
    try:
        {"check": case_check, "unit": case_unit}[args.case](args, work)
    except Failure as failure:
        print("FAILED: %s" % failure)
        return 1
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
