#!/usr/bin/env python3
"""What stands in for systemd and apt on a machine of the package tests: a scratch folder
$ZELK_TEST_ROOT holds the machine's files, and these commands act on it as the real ones
would on a machine, so an operator's commands run as they are written.

  systemctl daemon-reload | enable --now UNIT | start | restart | stop | reload |
            kill --kill-whom=main --signal=SIG UNIT
      reads the installed unit (its EnvironmentFile, LoadCredential, ExecStartPre and
      ExecStart lines), hands the server copies of /etc/zelk/private as credentials, runs
      the --check line and then the server, which it keeps in the background
  journalctl -u UNIT [-n N]   what the unit's programs wrote, the checks among it
  apt-get install -y ./PACKAGE.deb
      every dependency the package declares must be installed here; then the package goes
      into the scratch root (dpkg --root as root, else unpacked)

usage: stand_ins.py COMMAND ARGS...   (ZELK_TEST_ROOT: the machine's root)
"""
import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import time

UNIT = "zelk-server.service"
# Every path of the machine that the package, the unit or the operator's commands name.
MACHINE_PATHS = ["/etc/zelk", "/srv/zelk", "/var/log/zelk-server", "/var/lib/zelk-server",
                 "/usr/share/doc/zelk-server", "/run/credentials", "/etc/logrotate.d/zelk-server",
                 "/lib/systemd/system", "/usr/bin/zelk-server", "/usr/bin/zelk-release"]
PATH_PATTERN = re.compile(r"(?<![\w/.$-])(" + "|".join(re.escape(p) for p in MACHINE_PATHS) + r")")


def in_root(text, root):
    """`text` with every machine path moved into the scratch root."""
    return PATH_PATTERN.sub(lambda m: root + m.group(1), text)


def fail(message):
    print("%s: %s" % (os.path.basename(sys.argv[1]) if len(sys.argv) > 1 else "stand-in", message),
          file=sys.stderr)
    sys.exit(1)


def unit_lines(root):
    path = os.path.join(root + "/lib/systemd/system", UNIT)
    if not os.path.exists(path):
        fail("Unit %s not found." % UNIT)
    service = {}
    section = None
    for line in open(path):
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        if line.startswith("["):
            section = line
            continue
        if section == "[Service]":
            key, _, value = line.partition("=")
            service.setdefault(key, []).append(value)
    return service


def environment_file(path):
    values = {}
    if os.path.exists(path):
        for line in open(path):
            line = line.strip()
            if line and not line.startswith("#") and "=" in line:
                key, _, value = line.partition("=")
                values[key] = " ".join(shlex.split(value))
    return values


def command_of(line, root, credentials, env):
    """A unit's Exec line as systemd runs it: ${NAME} whole, $NAME split into words."""
    line = line.replace("${CREDENTIALS_DIRECTORY}", credentials)
    words = []
    for word in line.split():
        if word.startswith("$") and not word.startswith("${"):
            words += env.get(word[1:], "").split()
        else:
            words.append(word)
    return [in_root(w, root) for w in words]


def journal(root):
    return os.path.join(root, "run", "journal.log")


def pid_file(root):
    return os.path.join(root, "run", "zelk-server.pid")


def running_pid(root):
    try:
        pid = int(open(pid_file(root)).read())
        os.kill(pid, 0)
        return pid
    except (OSError, ValueError):
        return None


def start(root):
    service = unit_lines(root)
    env = {}
    for f in service.get("EnvironmentFile", []):
        env.update(environment_file(in_root(f.lstrip("-"), root)))
    credentials = root + "/run/credentials/" + UNIT
    shutil.rmtree(credentials, ignore_errors=True)
    os.makedirs(credentials)
    for spec in service.get("LoadCredential", []):
        name, _, source = spec.partition(":")
        source = in_root(source, root)
        for f in sorted(os.listdir(source)):
            target = os.path.join(credentials, "%s_%s" % (name, f))
            shutil.copyfile(os.path.join(source, f), target)
            os.chmod(target, 0o400)
    for key, base in (("StateDirectory", "/var/lib/"), ("LogsDirectory", "/var/log/")):
        for d in service.get(key, []):
            os.makedirs(root + base + d, exist_ok=True)
    os.makedirs(os.path.dirname(journal(root)), exist_ok=True)
    with open(journal(root), "ab") as out:
        for line in service.get("ExecStartPre", []):
            done = subprocess.run(command_of(line, root, credentials, env), stdout=out, stderr=out)
            if done.returncode != 0:
                fail("Job for %s failed: its check exited %d (see journalctl -u zelk-server)"
                     % (UNIT, done.returncode))
        server = subprocess.Popen(command_of(service["ExecStart"][0], root, credentials, env), stdout=out,
                                  stderr=out, stdin=subprocess.DEVNULL, start_new_session=True)
    with open(pid_file(root), "w") as f:
        f.write(str(server.pid))
    # Type=exec: started once the program runs; a start that ends at once is a failure.
    time.sleep(0.3)
    if server.poll() is not None:
        fail("%s ended at its start with %d" % (UNIT, server.returncode))


def stop(root):
    pid = running_pid(root)
    if pid:
        os.kill(pid, signal.SIGTERM)
        for _ in range(500):
            if running_pid(root) is None:
                break
            try:
                os.waitpid(pid, os.WNOHANG)
            except ChildProcessError:
                pass
            time.sleep(0.01)


def systemctl(root, args):
    words = [a for a in args if not a.startswith("-")]
    verb = words[0] if words else ""
    if verb == "daemon-reload":
        unit_lines(root)
    elif verb in ("enable", "start", "restart"):
        if verb == "enable" and "--now" not in args:
            return
        stop(root)
        start(root)
    elif verb == "stop":
        stop(root)
    elif verb in ("reload", "kill"):
        pid = running_pid(root)
        if not pid:
            fail("%s is not running" % UNIT)
        name = "HUP"
        for a in args:
            if a.startswith("--signal="):
                name = a.split("=", 1)[1].replace("SIG", "")
        os.kill(pid, getattr(signal, "SIG" + name))
    else:
        fail("this stand-in does not do: systemctl %s" % " ".join(args))


def journalctl(root, args):
    lines = open(journal(root), errors="replace").read().splitlines() if os.path.exists(journal(root)) else []
    n = int(args[args.index("-n") + 1]) if "-n" in args else len(lines)
    print("\n".join(lines[-n:]))


def apt_get(root, args):
    for deb in (a for a in args if a.endswith(".deb")):
        depends = subprocess.run(["dpkg-deb", "-f", deb, "Depends"], capture_output=True, text=True,
                                 check=True).stdout.strip()
        for alternatives in filter(None, (d.strip() for d in depends.split(","))):
            have = False
            for one in alternatives.split("|"):
                m = re.match(r"\s*([^\s(]+)\s*(?:\((\S+)\s+([^)]+)\))?", one)
                got = subprocess.run(["dpkg-query", "-W", "-f=${Status} ${Version}", m.group(1)],
                                     capture_output=True, text=True)
                status = got.stdout.split()
                if got.returncode != 0 or status[:3] != ["install", "ok", "installed"]:
                    continue
                relation = {">=": "ge", "<=": "le", ">>": "gt", "<<": "lt", "=": "eq"}
                if m.group(2) and subprocess.run(["dpkg", "--compare-versions", status[3], relation[m.group(2)],
                                                  m.group(3)]).returncode != 0:
                    continue
                have = True
            if not have:
                fail("%s needs %s, which is not installed" % (deb, alternatives))
        if os.geteuid() == 0:
            admin = os.path.join(root, "var", "lib", "dpkg")
            for d in ("info", "updates"):
                os.makedirs(os.path.join(admin, d), exist_ok=True)
            open(os.path.join(admin, "status"), "a").close()
            # The dependencies are this machine's, checked above, not the scratch root's.
            done = subprocess.run(["dpkg", "--root=" + root, "--force-depends", "--install", deb],
                                  capture_output=True, text=True)
            if done.returncode != 0:
                fail("dpkg --install %s failed:\n%s%s" % (deb, done.stdout, done.stderr))
        else:
            subprocess.run(["dpkg-deb", "-x", deb, root], check=True)


def main():
    root = os.environ["ZELK_TEST_ROOT"]
    command, args = sys.argv[1], sys.argv[2:]
    if command == "systemctl":
        systemctl(root, args)
    elif command == "journalctl":
        journalctl(root, args)
    elif command == "apt-get":
        apt_get(root, args)
    else:
        fail("no stand-in for " + command)


if __name__ == "__main__":
    main()
