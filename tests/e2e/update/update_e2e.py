#!/usr/bin/env python3
"""The update road end to end, one case per run: real zelk-server processes, the launcher
zelk.exe and the stand-in engine zelken.dll, on a loopback address of the case's own
(127.x.y.z and the entry port, the default entry host pointed at it through ZELK_HOSTS), with its own
profile folder and mutex namespace, so cases run in parallel without meeting.

usage: update_e2e.py CASE --server ... --release-tool ... --launcher ... --engine ... --key ...
"""
import argparse
import os
import random
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

# The launcher's built-in entry host and port, as this build was configured with them (ctest
# passes them to every end-to-end test); every other port a case uses is counted from the
# entry port.
ENTRY_HOST = os.environ.get("ZELK_E2E_ENTRY_HOST", "entry.zelk.example")
ENTRY_PORT = int(os.environ.get("ZELK_E2E_ENTRY_PORT", "8000"))


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def read(path, mode="rb"):
    if mode == "r":  # logs may hold names in code page 936
        with open(path, "r", encoding="utf-8", errors="replace") as f:
            return f.read()
    with open(path, mode) as f:
        return f.read()


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


class World:
    """One case: its folders, its address, its servers and the processes it started."""

    def __init__(self, args, name):
        self.args = args
        self.root = tempfile.mkdtemp(prefix="zelk-e2e-%s-" % name.replace("_", "-"))
        self.profile = os.path.join(self.root, "home")
        self.install = os.path.join(self.profile, "zelk")
        self.release = os.path.join(self.root, "release")
        self.mutex = os.path.join(self.root, "mutex")
        self.hosts = os.path.join(self.root, "hosts")
        self.engine_log = os.path.join(self.root, "engine.log")
        self.config = os.path.join(self.root, "servers.conf")
        for d in (self.profile, self.release, self.mutex):
            os.makedirs(d)
        self.servers = {}
        self.launcher_bytes = read(args.launcher)
        self.address = self.pick_address()
        with open(self.hosts, "w") as f:
            f.write("# this case's entry server\n%s %s\n" % (self.address, ENTRY_HOST))
        self.runs = 0

    @staticmethod
    def pick_address():
        # Any 127/8 address reaches the loopback interface; a random one keeps parallel
        # cases (and parallel test runs) apart. The first that has the entry port free wins.
        for _ in range(50):
            a = "127.%d.%d.%d" % (random.randint(1, 254), random.randint(0, 255), random.randint(1, 254))
            probe = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            try:
                probe.bind((a, ENTRY_PORT))
                return a
            except OSError:
                continue
            finally:
                probe.close()
        raise Failure("no free loopback address for port %d" % ENTRY_PORT)

    # The release -----------------------------------------------------------------------

    def make_release(self, files, launcher=None):
        """files: {relative name with '/': bytes}. The launcher and the engine are added."""
        shutil.rmtree(self.release)
        os.makedirs(self.release)
        write(os.path.join(self.release, "zelk.exe"), launcher if launcher is not None else self.launcher_bytes)
        shutil.copyfile(self.args.engine, os.path.join(self.release, "zelken.dll"))
        for name, data in files.items():
            write(os.path.join(self.release, name), data)
        out = subprocess.run([self.args.release_tool, "--quiet", self.release], capture_output=True, text=True)
        check(out.returncode == 0, "zelk-release failed: " + out.stderr)

    def release_files(self):
        out = {}
        for folder, _, names in os.walk(self.release):
            for n in names:
                if n.startswith(".zelk-manifest"):
                    continue
                path = os.path.join(folder, n)
                out[os.path.relpath(path, self.release)] = read(path)
        return out

    # Servers ---------------------------------------------------------------------------

    def start_server(self, name, extra, port=None):
        port = ENTRY_PORT if port is None else port
        log = os.path.join(self.root, "server-%s.log" % name)
        cmd = [self.args.server, "--release", self.release, "--key", self.args.key,
               "--listen", "%s:%d" % (self.address, port), "--log", log] + extra
        proc = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=open(log + ".err", "wb"))
        self.servers[name] = (proc, log)
        for _ in range(500):
            if os.path.exists(log) and "listening on" in read(log, "r"):
                return
            if proc.poll() is not None:
                raise Failure("zelk-server %s ended: %s" % (name, read(log + ".err", "r")))
            time.sleep(0.01)
        raise Failure("zelk-server %s did not start" % name)

    def start_relay(self, name, listen_port, to_port, down="", up=""):
        """zelk-relay between the launcher (at listen_port) and a server (at to_port), with the
        link model each way (see tests/fakes/link_model.h for the specs)."""
        log = os.path.join(self.root, "relay-%s.log" % name)
        cmd = [self.args.relay, "--listen", "%s:%d" % (self.address, listen_port),
               "--to", "%s:%d" % (self.address, to_port)]
        if down:
            cmd += ["--down", down]
        if up:
            cmd += ["--up", up]
        err = open(log, "wb")
        proc = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=err)
        self.servers[name] = (proc, log)
        for _ in range(500):
            if "relaying" in read(log, "r"):
                return
            if proc.poll() is not None:
                raise Failure("zelk-relay %s ended: %s" % (name, read(log, "r")))
            time.sleep(0.01)
        raise Failure("zelk-relay %s did not start" % name)

    def stop_server(self, name):
        proc, _ = self.servers.pop(name)
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(5)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()

    def log_lines(self, name):
        log = self.servers[name][1] if name in self.servers else os.path.join(self.root, "server-%s.log" % name)
        return read(log, "r").splitlines() if os.path.exists(log) else []

    def transfers(self, name, since=0):
        """(file, from offset) of the finished transfers in a server's log, after line `since`."""
        out = []
        for line in self.log_lines(name)[since:]:
            if " transfer " in line and " done " in line:
                words = dict(w.split("=", 1) for w in line.split() if "=" in w)
                out.append((words["file"], int(words["from"])))
        return out

    # The launcher ----------------------------------------------------------------------

    def environment(self, ui_script=None):
        env = dict(os.environ)
        env.update({"USERPROFILE": self.profile, "HOME": self.profile, "ZELK_MUTEX_DIR": self.mutex,
                    "ZELK_HOSTS": self.hosts, "ZELK_ENGINE_LOG": self.engine_log, "ZELK_MIRROR": "1"})
        for name in ("ZELK_ENGINE_HOLD", "ZELK_ENGINE_RESULT", "ZELK_UI_SCRIPT", "ZELK_DRIVES"):
            env.pop(name, None)
        if ui_script:
            env["ZELK_UI_SCRIPT"] = ui_script
        return env

    def engine_calls(self):
        return read(self.engine_log, "r").splitlines() if os.path.exists(self.engine_log) else []

    def case_processes(self):
        """Processes started for this case (they carry its mutex folder in their environment)."""
        marker = ("ZELK_MUTEX_DIR=" + self.mutex).encode()
        pids = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit() or int(entry) == os.getpid():
                continue
            try:
                env = read("/proc/%s/environ" % entry).split(b"\0")
            except OSError:
                continue
            if marker in env:
                pids.append(int(entry))
        return pids

    def run_launcher(self, timeout=90, path=None):
        """Starts the launcher (by default the built one, outside the profile, which hands over
        to the installed copy), waits for one more engine call and for every process of the
        case to end. Returns the output of the first process."""
        self.runs += 1
        before = len(self.engine_calls())
        out_path = os.path.join(self.root, "launcher-%d.out" % self.runs)
        with open(out_path, "wb") as out:
            proc = subprocess.Popen([path or self.args.launcher], env=self.environment(),
                                    stdout=out, stderr=subprocess.STDOUT)
        deadline = time.time() + timeout
        quiet = 0
        while time.time() < deadline and len(self.engine_calls()) <= before:
            # Every process of the case gone for a whole second (a launcher that hands over
            # is briefly between two processes): nothing will call the engine any more.
            quiet = quiet + 1 if proc.poll() is not None and not self.case_processes() else 0
            if quiet >= 20:
                break
            time.sleep(0.05)
        check(len(self.engine_calls()) > before,
              "no engine call (within %d s); launcher output:\n%s" % (timeout, read(out_path, "r")[-3000:]))
        while time.time() < deadline and (proc.poll() is None or self.case_processes()):
            time.sleep(0.05)
        check(not self.case_processes(), "launcher processes still running after the engine call")
        return read(out_path, "r")

    def installed(self, name):
        return read(os.path.join(self.install, name))

    def check_installed(self, files=None):
        for name, data in (files or self.release_files()).items():
            path = os.path.join(self.install, name)
            check(os.path.exists(path), "%s was not installed" % name)
            check(read(path) == data, "%s differs from the release" % name)

    def print_server_logs(self, lines=15):
        """The last lines of every server's log, for a failure report."""
        for name in sorted(os.listdir(self.root)):
            if name.startswith("server-") and name.endswith(".log"):
                print("---- %s (last lines)" % name)
                print("\n".join(read(os.path.join(self.root, name), "r").splitlines()[-lines:]))

    def close(self):
        for pid in self.case_processes():
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        for name in list(self.servers):
            self.stop_server(name)
        if os.environ.get("ZELK_E2E_KEEP"):
            print("kept", self.root)
        else:
            shutil.rmtree(self.root, ignore_errors=True)


def sample_files(seed=1, big=3 << 20):
    r = random.Random(seed)
    return {
        "data/film.bin": r.randbytes(big),
        "data/sub/notes.txt": b"notes of the release\n" * 50,
        "\u7247\u5e93/\u8bf4\u660e.txt": "片库的说明".encode("utf-8") * 100,  # a name in code page 936
    }


def names_in_manifest(files):
    return sorted(n.replace("/", "\\") for n in files)


# The cases ----------------------------------------------------------------------------

def case_full(w):
    """An empty profile: everything but the launcher (which installed itself) is fetched, and
    the engine gets the installation options."""
    files = sample_files()
    w.make_release(files)
    w.start_server("main", [])
    w.run_launcher()
    w.check_installed()
    fetched = sorted(f for f, _ in w.transfers("main"))
    expected = sorted(names_in_manifest(files) + ["zelken.dll"])
    # The GBK name is logged in the code page: compare the others by name, the count in all.
    check(len(fetched) == len(expected), "fetched %s, expected %s" % (fetched, expected))
    check("data\\film.bin" in fetched and "zelken.dll" in fetched, "fetched %s" % fetched)
    calls = w.engine_calls()
    check(len(calls) == 1, "engine calls: %s" % calls)
    check("-shortcut 1 -autostart 1" in calls[0], "engine command line: %s" % calls[0])
    check(os.path.exists(os.path.join(w.install, "resources.dat")), "no resources.dat")


def case_up_to_date(w):
    """Once a check has found nothing to update, the next start sends a probe and does not
    log in."""
    w.make_release(sample_files(big=200000))
    w.start_server("main", [])
    w.run_launcher()          # installs
    w.run_launcher()          # logs in, finds everything current, writes the stamp
    log = w.log_lines("main")
    check(any("current, server list" in l for l in log), "the second start got no server list")
    logins = sum(" login " in l for l in log)
    w.run_launcher()          # probe only
    after = w.log_lines("main")[len(log):]
    check(any("probe from" in l and "current" in l for l in after), "no probe on the third start: %s" % after)
    check(not any(" login " in l for l in after), "the third start logged in: %s" % after)
    check(sum(" login " in l for l in w.log_lines("main")) == logins, "login count changed")
    check(len(w.engine_calls()) == 3, "engine calls: %s" % w.engine_calls())
    check(os.path.getsize(os.path.join(w.install, "upgrade.dat")) == 52, "no stamp")


def case_incremental(w):
    """One file changed and one added: only those two are fetched."""
    files = sample_files()
    w.make_release(files)
    w.start_server("main", [])
    w.run_launcher()
    w.stop_server("main")
    changed = bytearray(files["data/film.bin"])
    changed[12345] ^= 0xFF
    files["data/film.bin"] = bytes(changed)
    files["data/added.bin"] = random.Random(5).randbytes(70000)
    w.make_release(files)
    w.start_server("second", [])
    w.run_launcher()
    w.check_installed()
    fetched = sorted(f for f, _ in w.transfers("second"))
    check(fetched == ["data\\added.bin", "data\\film.bin"], "fetched %s" % fetched)


def case_self_update(w):
    """The launcher's own file changed: zelk.exe.n.exe is fetched and started, copies itself
    over zelk.exe, the new launcher starts the engine and the leftover is gone."""
    w.make_release(sample_files(big=100000))
    w.start_server("main", [])
    w.run_launcher()
    w.stop_server("main")
    new_launcher = w.launcher_bytes + b"\0zelk-new-launcher\0" + random.Random(9).randbytes(5000)
    w.make_release(sample_files(big=100000), launcher=new_launcher)
    w.start_server("second", [])
    # Started as the installed copy, as a user's desktop link would.
    w.run_launcher(path=os.path.join(w.install, "zelk.exe"))
    fetched = [f for f, _ in w.transfers("second")]
    check(fetched == ["zelk.exe"], "fetched %s" % fetched)
    check(w.installed("zelk.exe") == new_launcher, "zelk.exe was not replaced")
    check(not os.path.exists(os.path.join(w.install, "zelk.exe.n.exe")), "zelk.exe.n.exe was left behind")
    check(len(w.engine_calls()) == 2, "engine calls: %s" % w.engine_calls())


def case_self_update_cycles(w):
    """Release after release, each with a new launcher, swapped in under a running server
    (SIGHUP): every start of the installed copy replaces itself and reaches the engine, and
    no start ends in silence or leaves a replacement behind. ZELK_SELF_UPDATE_CYCLES sets how
    many (3 here, about 13 s each; a soak by hand takes hundreds)."""
    cycles = int(os.environ.get("ZELK_SELF_UPDATE_CYCLES", "3"))
    files = sample_files(big=100000)
    w.make_release(files)
    w.start_server("main", [])
    w.run_launcher()
    exe = os.path.join(w.install, "zelk.exe")
    for cycle in range(cycles):
        launcher = w.launcher_bytes + b"\0zelk-cycle\0" + random.Random(cycle).randbytes(4000 + cycle % 97)
        swapped = sum("release swapped" in line for line in w.log_lines("main"))
        w.make_release(files, launcher=launcher)
        w.servers["main"][0].send_signal(signal.SIGHUP)
        deadline = time.time() + 20
        while sum("release swapped" in line for line in w.log_lines("main")) <= swapped:
            check(time.time() < deadline, "cycle %d: the new release was not swapped in" % cycle)
            time.sleep(0.05)
        calls = len(w.engine_calls())
        w.run_launcher(path=exe)
        check(len(w.engine_calls()) == calls + 1, "cycle %d: engine calls %d after %d" % (cycle, len(w.engine_calls()), calls))
        check(w.installed("zelk.exe") == launcher, "cycle %d: zelk.exe was not replaced" % cycle)
        left = [n for n in os.listdir(w.install) if n.endswith(".zelk-new") or n == "zelk.exe.n.exe"]
        check(not left, "cycle %d: left behind: %s" % (cycle, left))
    print("%d self-replacing cycles, each reached the engine" % cycles)


def case_resume(w):
    """Two update servers behind one login server; whichever comes first falls silent mid-
    transfer, and the other one resumes the same file where the client stopped."""
    big = 16 << 20
    files = sample_files(big=big)
    w.make_release(files)
    secret = "%064x" % random.getrandbits(256)
    with open(w.config, "w") as f:
        f.write("secret %s\nupdate 1 %s:%d\nupdate 2 %s:%d\n" % (secret, w.address, ENTRY_PORT + 1, w.address, ENTRY_PORT + 2))
    # Each falls silent after 60% of the big file's blocks; the one that comes second needs
    # only the rest of it (and the small files), so it never reaches its limit. Before the
    # client's first request a server streams the file from its start, which this client
    # already holds: held to 1 MiB here, so that this resend stays inside the limit.
    blocks = big // 1792
    limit = str(blocks * 6 // 10)
    head = ["--first-file-mib", "1"]
    w.start_server("login", ["--roles", "entry,login", "--config", w.config])
    w.start_server("update1", ["--roles", "update", "--config", w.config, "--update-id", "1",
                               "--silent-after", limit] + head, port=ENTRY_PORT + 1)
    w.start_server("update2", ["--roles", "update", "--config", w.config, "--update-id", "2",
                               "--silent-after", limit] + head, port=ENTRY_PORT + 2)
    w.run_launcher(timeout=150)
    w.check_installed()
    silent = [n for n in ("update1", "update2") if any("falling silent" in l for l in w.log_lines(n))]
    check(len(silent) == 1, "servers that fell silent: %s" % silent)
    other = "update2" if silent == ["update1"] else "update1"
    resumed = [start for f, start in w.transfers(other) if f == "data\\film.bin"]
    check(resumed and resumed[0] > 0, "the film was not resumed on %s: %s" % (other, w.transfers(other)))


def case_lossy(w):
    """10% loss in both directions with duplication and reordering: every file arrives whole."""
    w.make_release(sample_files(big=400000))
    w.start_server("main", ["--loss", "10", "--duplicate", "10", "--reorder", "10", "--corrupt", "2"])
    w.run_launcher(timeout=150)
    w.check_installed()


def case_read_only_file(w):
    """A file made read-only since the last update is made writable and overwritten."""
    files = sample_files(big=100000)
    w.make_release(files)
    w.start_server("main", [])
    w.run_launcher()
    w.stop_server("main")
    readonly_path = os.path.join(w.install, "data", "sub", "notes.txt")
    os.chmod(readonly_path, 0o444)
    files["data/sub/notes.txt"] = b"new notes\n" * 10
    w.make_release(files)
    w.start_server("second", [])
    w.run_launcher()
    w.check_installed()
    fetched = [f for f, _ in w.transfers("second")]
    check(fetched == ["data\\sub\\notes.txt"], "fetched %s" % fetched)


def case_held_file(w):
    """A file that another program holds open (reading, letting it be moved but not
    written, as a program in use is held) is set aside as "%s_del.0" and the new one is
    written under its own name; the next start finds everything up to date and deletes the
    set-aside copy once nothing holds it."""
    files = sample_files(big=100000)
    w.make_release(files)
    w.start_server("main", [])
    w.run_launcher()
    w.stop_server("main")
    held = os.path.join(w.install, "data", "sub", "notes.txt")
    old = read(held)
    answer, release = os.path.join(w.root, "holder.answer"), os.path.join(w.root, "holder.release")
    holder = subprocess.Popen([w.args.probe, "hold", held, str(HOLD_READ_LET_MOVE), answer, release])
    try:
        deadline = time.time() + 20
        while not os.path.exists(answer) and time.time() < deadline:
            time.sleep(0.02)
        check(os.path.exists(answer) and read(answer) == b"ok", "the holder could not open the file")
        files["data/sub/notes.txt"] = b"new notes\n" * 10
        w.make_release(files)
        w.start_server("second", [])
        w.run_launcher()
        w.check_installed()
        check(os.path.exists(held + "_del.0") and read(held + "_del.0") == old,
              "the held file was not set aside as notes.txt_del.0")
    finally:
        write(release, b"")
        holder.wait(timeout=30)
    w.run_launcher()
    check(not os.path.exists(held + "_del.0"), "the set-aside copy was not deleted by the next start")


def case_no_server(w):
    """No server answers: the worker's run fails and it starts over with a fresh set-up (a
    new socket, so a new source port) again and again, and the user can still quit from
    the tray menu (exit code 2). What reaches the entry address is only listened to."""
    w.make_release({})
    os.makedirs(w.install)
    shutil.copyfile(w.args.launcher, os.path.join(w.install, "zelk.exe"))
    os.chmod(os.path.join(w.install, "zelk.exe"), 0o755)
    write(os.path.join(w.install, "uiconfig.xml"), b"<uiconfig/>")
    listener = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    listener.bind((w.address, ENTRY_PORT))
    listener.settimeout(0.2)
    hellos = []  # (time, source port) of every LoginHello
    # Each run logs in for 15 s without an answer; the second run's first hello comes about
    # 17 s after the start, so the user quits at 20 s.
    script = 'wait 20000; tray rclick; menu "\u9000\u51fa"'
    out_path = os.path.join(w.root, "launcher.out")
    with open(out_path, "wb") as out:
        proc = subprocess.Popen([os.path.join(w.install, "zelk.exe")], env=w.environment(script),
                                stdout=out, stderr=subprocess.STDOUT)
    start = time.time()
    while proc.poll() is None and time.time() - start < 90:
        try:
            data, source = listener.recvfrom(4096)
        except socket.timeout:
            continue
        if len(data) == 103 and data[2:6] == bytes([0, 0, 30, 0]):
            hellos.append((time.time() - start, source[1]))
    listener.close()
    if proc.poll() is None:
        proc.kill()
        raise Failure("the launcher did not quit from the tray menu")
    output = read(out_path, "r")
    check(proc.returncode == 2, "exit code %d, expected 2; output:\n%s" % (proc.returncode, output[-2000:]))
    ports = sorted(set(p for _, p in hellos))
    check(len(ports) >= 2, "the worker did not start over: hellos %s" % hellos)
    check(not w.engine_calls(), "the engine was started")


def relayed(w, files, down, up, timeout=150):
    """The launcher reaches the server only through the relay (the entry host and the
    address the login hands out are the relay's): every file must arrive whole."""
    w.make_release(files)
    w.start_server("main", ["--announce", "%s:%d" % (w.address, ENTRY_PORT)], port=ENTRY_PORT + 100)
    w.start_relay("link", ENTRY_PORT, ENTRY_PORT + 100, down, up)
    w.run_launcher(timeout=timeout)
    w.check_installed()
    done = [f for f, _ in w.transfers("main")]
    check("data\\film.bin" in done, "the film's transfer did not end: %s" % w.log_lines("main")[-5:])
    return w.log_lines("main")


def case_relay_lossy(w):
    """A link that loses 5% each way, reorders and jitters: every file arrives whole."""
    spec = "delay=5,jitter=3,loss=5,reorder=10:20,seed=%d" % random.randint(1, 10000)
    relayed(w, sample_files(big=3 << 20), spec, spec)


def case_relay_stall(w):
    """The link stalls for 300 ms in the middle of the film (its queue overflows meanwhile):
    the film still arrives, from the same transfer."""
    relayed(w, sample_files(big=16 << 20), "delay=2,queue=2048,stall-after=6:300", "delay=2")
    films = [l for l in w.log_lines("main") if " transfer " in l and "film.bin" in l]
    check(len(films) == 1 and " done " in films[0], "the film took more than one transfer: %s" % films)


def case_relay_slow(w):
    """A narrow, long path: 20 MB/s with a queue of 256 KiB and 40 ms of round trip."""
    relayed(w, sample_files(big=8 << 20), "delay=20,rate=20,queue=256", "delay=20")


# os.h open mode of the holder: OS_READ | OS_SHARE_READ | OS_SHARE_DELETE.
HOLD_READ_LET_MOVE = 1 | 16 | 64

CASES = {name[5:]: fn for name, fn in globals().items() if name.startswith("case_")}


def run_case(w, name, case, errors=(Failure,), log_lines=15, cleanup=None):
    """Runs one case in world `w`: 0 when it passed, 1 with its servers' logs when it failed
    with one of `errors`. The world is closed (and `cleanup` called first) however it ends,
    so no process outlives the case."""
    start = time.time()
    try:
        case(w)
    except errors as e:
        said = e if isinstance(e, Failure) else "%s: %s" % (type(e).__name__, e)
        print("FAILED %s: %s" % (name, said))
        w.print_server_logs(log_lines)
        return 1
    finally:
        if cleanup:
            cleanup()
        w.close()
    print("passed %s in %.1f s" % (name, time.time() - start))
    return 0


def main():
    p = argparse.ArgumentParser()
    p.add_argument("case", choices=sorted(CASES))
    for opt in ("server", "release_tool", "launcher", "engine", "key", "probe", "relay"):
        p.add_argument("--" + opt.replace("_", "-"), required=True)
    args = p.parse_args()
    return run_case(World(args, args.case), args.case, CASES[args.case])


if __name__ == "__main__":
    sys.exit(main())
