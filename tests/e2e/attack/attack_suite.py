#!/usr/bin/env python3
"""The attack suite, one case per run: a real zelk-server on a loopback address of the
case's own, zelk-attack flooding or replaying against it (with forged sources when it may
open a raw socket, as root; otherwise from many sockets on addresses of 127/8, and it says
so), and the launcher as the real client that has to get through. Each case asserts its
bound: bytes reflected per byte received, the server's memory and CPU, a real client's
login or download time during the attack, the size of the log.

usage: attack_suite.py CASE --attack ... --server ... --release-tool ... --launcher ...
                            --engine ... --key ... --probe ...
"""
import argparse
import json
import os
import random
import re
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "update"))
from update_e2e import ENTRY_PORT, Failure, World, check, read, run_case, sample_files  # noqa: E402

# The bounds. Each is the goal the server is held to, or what the attack must at least be.
HELLO_RATE = 20000            # forged hellos a second during a real client's login
LOGIN_SECONDS = 15.0          # a real client logs in within this while they arrive
REFLECTION = 3.0              # bytes sent to a source per byte received from it, at most
MEMORY_MIB = 64               # growth of the server's resident memory under any flood
DOWNLOAD_SLOWDOWN = 1.5       # a real download under replayed key exchanges, at most
DOWNLOAD_BYTES = 32 << 20     # the file of that download
# Replays come as fast as the attacker's socket takes them (about 200,000 a second here).
# With fewer than four processors the attacker's own busy core would be taken from the
# client it is meant to slow down through the server, so there they come at this rate.
REPLAY_RATE_FEW_CORES = 100000
REPLAY_CPU_US = 25.0          # server CPU per replayed key exchange, at most (one private-key
                              # operation costs about 110 us, so none may be done for them)
PROBES = 100000               # the probe flood
LOG_BYTES = 32 << 10          # the log may grow by this much under that flood, at most
REFLECT_REQUESTS = 4000       # update-role requests from forged sources
FILE_FLOOD_RATE = 20000       # file requests a second from one client
VANISHING = 40                # clients that ask for a file and go quiet
VANISHED_BYTES = 1 << 20      # what one of them may still get (the 16 MiB file streamed whole before)
UNPROVEN_TRANSFERS = 1000     # transfers whose address never proves itself
UNPROVEN_CPU = 0.01           # the server's CPU they cost (beyond its idle own), in cores, at most
UNPROVEN_SECONDS = 5.0        # how long that CPU is measured, and the idle server's before
TABLE_PLACES = 64             # the update role's table in the held-table case (--max-clients),
                              # small so that holding it full is cheap; the rule is the same at 65,536
TABLE_HOLDERS = 256           # attacking clients holding it: four for each place
TABLE_ADDRESSES = 4           # the real addresses they send from
LOGIN_REPLAYS = 20000         # each sealed or clear login message replayed from forged sources
FULL_NOTICE_BYTES = 3800      # the ManifestNotice of the largest release that fits, at least
# The login role's messages that a logged-in client can replay with any source address.
LOGIN_REPLAY_MESSAGES = ("version", "connect", "connect-unknown", "confirm", "key-exchange")
STAMP = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ \S")


def note(text):
    print("attack: " + text, flush=True)


class Attack:
    """zelk-attack in the background; result() stops it (SIGTERM) and reads its report."""
    running = []

    def __init__(self, w, words, ready_text="zelk-attack: "):
        self.out = os.path.join(w.root, "attack-%d.out" % random.randrange(1 << 30))
        self.err = self.out + ".err"
        with open(self.out, "wb") as out, open(self.err, "wb") as err:
            self.proc = subprocess.Popen([w.args.attack] + words + ["--to", "%s:%d" % (w.address, ENTRY_PORT)],
                                         stdout=out, stderr=err)
        Attack.running.append(self)
        deadline = time.time() + 30  # a replay logs in first (a puzzle, some milliseconds)
        while ready_text not in read(self.err, "r"):
            if self.proc.poll() is not None or time.time() > deadline:
                raise Failure("zelk-attack did not start: %s" % read(self.err, "r"))
            time.sleep(0.01)
        note(read(self.err, "r").strip().splitlines()[-1])

    def result(self, stop=True):
        if stop and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        self.proc.wait(60)
        check(self.proc.returncode == 0, "zelk-attack failed: %s" % read(self.err, "r"))
        return json.loads(read(self.out, "r"))


def server_pid(w, name):
    return w.servers[name][0].pid


def usage(pid):
    """(CPU seconds, resident bytes, peak resident bytes) of a process."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    cpu = (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    status = read("/proc/%d/status" % pid, "r")
    kib = {k: int(v.split()[0]) for k, v in (l.split(":", 1) for l in status.splitlines() if l.startswith("Vm"))}
    return cpu, kib["VmRSS"] << 10, kib["VmHWM"] << 10


def check_reflection(report):
    ratio = report["received_bytes"] / max(1, report["sent_bytes"])
    note("reflected %d bytes for %d sent: %.2f per byte (bound %.1f)"
         % (report["received_bytes"], report["sent_bytes"], ratio, REFLECTION))
    check(ratio <= REFLECTION, "the server sent %.2f bytes per byte received" % ratio)


def check_memory(w, name, idle_rss):
    _, _, peak = usage(server_pid(w, name))
    grown = (peak - idle_rss) / float(1 << 20)
    note("server memory grew by %.1f MiB at its peak (bound %d MiB)" % (grown, MEMORY_MIB))
    check(grown <= MEMORY_MIB, "the server's memory grew by %.1f MiB" % grown)


def flood_words(message, rate, seconds=None, count=None):
    words = ["flood", message, "--rate", str(rate)]
    if seconds is not None:
        words += ["--seconds", str(seconds)]
    if count is not None:
        words += ["--count", str(count), "--seconds", "60"]
    return words


def start_measured_server(w, name):
    """A server whose memory can be read fairly: AddressSanitizer's quarantine of freed
    memory would otherwise count as the server's own."""
    asan = os.environ.get("ASAN_OPTIONS", "")
    os.environ["ASAN_OPTIONS"] = (asan + ":" if asan else "") + "quarantine_size_mb=0"
    try:
        w.start_server(name, [])
    finally:
        os.environ["ASAN_OPTIONS"] = asan
    time.sleep(0.2)
    return usage(server_pid(w, name))[1]


# The cases ------------------------------------------------------------------------------

def case_hello_flood_lockout(w):
    """20,000 forged hellos a second arrive while a real client logs in: it is in within
    15 s, the server keeps nothing for them, and reflects less than it receives."""
    w.make_release(sample_files(big=100000))
    idle = start_measured_server(w, "main")
    stamp = os.path.join(w.install, "upgrade.dat")
    w.run_launcher()  # installs; an update writes no stamp, so the next start logs in
    start = time.time()
    w.run_launcher()  # a login without the flood, for comparison; it writes the stamp
    quiet = time.time() - start
    os.remove(stamp)
    logins = sum(" login client=" in l for l in w.log_lines("main"))
    attack = Attack(w, flood_words("hello", HELLO_RATE, seconds=60))
    time.sleep(1.0)  # the flood is well under way before the client starts
    start = time.time()
    w.run_launcher(timeout=60)
    took = time.time() - start
    report = attack.result()
    rate = report["sent"] / report["seconds"]
    note("%d hellos in %.1f s (%.0f a second, forged: %s); the launcher's start to its engine "
         "took %.2f s (%.2f s without the flood; bound %.0f s)"
         % (report["sent"], report["seconds"], rate, report["forged"], took, quiet, LOGIN_SECONDS))
    check(rate >= 0.95 * HELLO_RATE, "the flood reached only %.0f hellos a second" % rate)
    check(sum(" login client=" in l for l in w.log_lines("main")) == logins + 1, "the launcher did not log in")
    check(took <= LOGIN_SECONDS, "the login took %.2f s during the flood" % took)
    check_reflection(report)
    check_memory(w, "main", idle)


def download_seconds(w, name, film):
    """Seconds of the server's transfer of `film` from its log."""
    for line in w.log_lines(name):
        if " transfer " in line and " done " in line and "file=%s " % film in line:
            return float(re.search(r" done in ([0-9.]+) s", line).group(1))
    raise Failure("no finished transfer of %s on %s" % (film, name))


def private_key_operations(w, name):
    return sum(int(m.group(1)) for l in w.log_lines(name)
               for m in [re.search(r"key exchanges: (\d+) private-key operations", l)] if m)


def replay_rate():
    cores = len(os.sched_getaffinity(0))
    if cores >= 4:
        return 0
    note("%d processors: replays at %d a second rather than as fast as they go" % (cores, REPLAY_RATE_FEW_CORES))
    return REPLAY_RATE_FEW_CORES


def case_key_exchange_replay(w):
    """A client that has solved one puzzle replays its key exchange as fast as its socket
    takes it: every answer is the first LoginResult, at most one per half second, no second
    private-key operation is made, each replay costs the server little CPU, and a real
    download meanwhile is at most 1.5 times slower than without the attack."""
    rng = random.Random(7)
    film = bytearray(rng.randbytes(DOWNLOAD_BYTES))
    files = sample_files(big=1000)
    files["data/film.bin"] = bytes(film)
    w.make_release(files)
    w.start_server("install", [])
    w.run_launcher()
    w.stop_server("install")

    rate = replay_rate()
    times = {"quiet": [], "attacked": []}
    attacked_reports = []
    # Downloads of a file changed each time, quiet and attacked in turn; the best of each way
    # is compared, so that a moment of load from elsewhere is not taken for the attack. Two
    # of each, and a third when those two are over the bound.
    for round_ in range(6):
        if round_ == 4 and min(times["attacked"]) <= DOWNLOAD_SLOWDOWN * min(times["quiet"]):
            break
        way = "attacked" if round_ % 2 else "quiet"
        film[round_ * 4096] ^= 0xFF
        files["data/film.bin"] = bytes(film)
        w.make_release(files)
        name = "%s%d" % (way, round_)
        w.start_server(name, [])
        attack = None
        if way == "attacked":
            attack = Attack(w, ["replay-key-exchange", "--rate", str(rate), "--seconds", "120",
                                "--from", "127.%d.%d.%d" % (rng.randrange(1, 255), rng.randrange(256),
                                                            rng.randrange(1, 255))],
                            ready_text="replaying its key exchange")
            cpu0 = usage(server_pid(w, name))[0]
            time.sleep(0.5)  # the replays are under way before the client starts
        w.run_launcher(timeout=120)
        times[way].append(download_seconds(w, name, "data\\film.bin"))
        if attack:
            report = attack.result()
            attacked_reports.append((report, usage(server_pid(w, name))[0] - cpu0))
            w.stop_server(name)
            operations = private_key_operations(w, name)
            check(operations == 2, "%d private-key operations on %s (the attacker's and the launcher's "
                                   "login make 2)" % (operations, name))
        else:
            w.stop_server(name)
    quiet, attacked = min(times["quiet"]), min(times["attacked"])
    slowdown = attacked / max(quiet, 0.01)
    note("download of %d MiB: %s s quiet, %s s under replays; %.2f times slower at best (bound %.1f)"
         % (DOWNLOAD_BYTES >> 20, times["quiet"], times["attacked"], slowdown, DOWNLOAD_SLOWDOWN))
    for report, cpu in attacked_reports:
        per_replay = cpu / max(1, report["sent"]) * 1e6
        answers_bound = report["seconds"] / 0.5 + 2
        note("%d replays in %.1f s (%.0f a second): %d answers (bound %d), server CPU %.2f s with the "
             "download, %.2f us a replay at most (bound %.0f)"
             % (report["sent"], report["seconds"], report["sent"] / report["seconds"], report["answers"],
                answers_bound, cpu, per_replay, REPLAY_CPU_US))
        check(report["answers_all_first"], "a replay was answered with another login")
        check(report["answers"] <= answers_bound, "%d answers to replays" % report["answers"])
        check(per_replay <= REPLAY_CPU_US, "%.2f us of server CPU per replay" % per_replay)
        check(report["sent"] >= 0.5 * (rate or REPLAY_RATE_FEW_CORES) * report["seconds"],
              "the replays came at only %.0f a second" % (report["sent"] / report["seconds"]))
    check(slowdown <= DOWNLOAD_SLOWDOWN, "the download was %.2f times slower under the attack" % slowdown)


def case_probe_flood_log(w):
    """100,000 forged probes as fast as they can be sent: the log grows by a few lines and a
    summary that counts the rest, every line stays one line, and memory stays put."""
    w.make_release({})
    idle = start_measured_server(w, "main")
    log = w.servers["main"][1]
    before = os.path.getsize(log)
    report = Attack(w, flood_words("probe", 0, count=PROBES)).result(stop=False)
    check_memory(w, "main", idle)
    w.stop_server("main")  # what is still counted is summarised as the server stops
    grown = os.path.getsize(log) - before
    raw = read(log)
    lines = raw.decode("utf-8").split("\n")
    check(raw.endswith(b"\n") and lines[-1] == "", "the log does not end with a whole line")
    bad = [l for l in lines[:-1] if not STAMP.match(l)]
    check(not bad, "lines without their own time stamp: %s" % bad[:3])
    written = sum("probe from" in l and "left out" not in l for l in lines)
    left_out = sum(int(m.group(1)) for l in lines for m in [re.search(r"^\S+ left out (\d+) more lines like", l)] if m)
    note("%d probes in %.2f s (forged: %s): the log grew by %d bytes (bound %d), %d probe lines written "
         "and %d counted in summaries" % (report["sent"], report["seconds"], report["forged"], grown,
                                           LOG_BYTES, written, left_out))
    check(report["sent"] == PROBES, "only %d probes were sent" % report["sent"])
    check(grown <= LOG_BYTES, "the log grew by %d bytes" % grown)
    check(left_out > 0 and written + left_out <= PROBES, "the summaries count %d probes" % left_out)
    check_reflection(report)


def case_update_reflection(w):
    """A client that logged in (as any launcher can) uses its transfer key from forged
    sources: file requests, and block requests full of holes for a transfer that streams to
    its own address. Nothing but the answers goes to the forged sources, never more than
    three times what came from them."""
    w.make_release(sample_files(big=16 << 20))
    idle = start_measured_server(w, "main")
    report = Attack(w, ["reflect", "--count", str(REFLECT_REQUESTS), "--rate", "2000"]).result(stop=False)
    note("%d requests from %s sources" % (report["sent"], "forged" if report["forged"] else "pooled"))
    check(report["sent"] == REFLECT_REQUESTS, "only %d requests were sent" % report["sent"])
    check_reflection(report)
    check_memory(w, "main", idle)


def case_file_request_flood(w):
    """A client floods file requests from its own address, answering the echoes as a
    launcher does: each replaces the one before, so the server holds one transfer for it and
    its memory stays put."""
    w.make_release(sample_files(big=16 << 20))
    idle = start_measured_server(w, "main")
    report = Attack(w, ["file-flood", "--rate", str(FILE_FLOOD_RATE), "--seconds", "3"]).result(stop=False)
    rate = report["sent"] / report["seconds"]
    note("%d file requests in %.1f s (%.0f a second)" % (report["sent"], report["seconds"], rate))
    check(rate >= 0.9 * FILE_FLOOD_RATE, "the flood reached only %.0f requests a second" % rate)
    check_memory(w, "main", idle)


def case_vanished_clients(w):
    """Clients that ask for a large file, answer the first echo (or stream it at full rate for
    a moment) and go quiet get little of it: a client that says nothing more stops getting
    data, at most 1 MiB after its last word."""
    w.make_release(sample_files(big=64 << 20))
    start_measured_server(w, "main")
    # Quiet right after the first echo, and quiet after a quarter second of the stream at its
    # full rate (its first request asked for everything).
    for warm in (0, 0.25):
        report = Attack(w, ["vanish", "--count", str(VANISHING), "--seconds", "3", "--warm", str(warm)]).result(stop=False)
        per = report["received_bytes"] / max(1, report["transfers"])
        most = report["most_bytes"]
        note("%d quiet clients with %d transfers (%.2f s of stream first) got %d bytes after their last word: "
             "%.0f KiB each, %.0f KiB the most (bound %d KiB)"
             % (report["clients"], report["transfers"], warm, report["received_bytes"], per / 1024, most / 1024.0,
                VANISHED_BYTES >> 10))
        check(report["transfers"] == VANISHING, "only %d transfers began" % report["transfers"])
        check(most <= VANISHED_BYTES, "a quiet client got %.0f KiB" % (most / 1024.0))


def case_update_table_full(w):
    """Four times as many clients as the update role has places (grants made from the group's
    secret stand for the attacker's logins) ask for a file every half second from four real
    addresses, answering every echo, so the table stays full: a real launcher still logs in
    and downloads the release."""
    config, secret = group_config(w, "table.conf")
    w.make_release(sample_files(big=3 << 20))
    w.start_server("main", ["--config", config, "--max-clients", str(TABLE_PLACES)])
    attack = Attack(w, ["hold-table", "--secret", secret, "--count", str(TABLE_HOLDERS), "--pool",
                        str(TABLE_ADDRESSES), "--interval", "0.5", "--seconds", "120"],
                    ready_text="hold the update table")
    time.sleep(1.6)  # three rounds: every place is taken
    start = time.time()
    w.run_launcher(timeout=90)
    took = time.time() - start
    report = attack.result()
    answered, echoed = report["answered_per_round"], report["echoed_per_round"]
    note("%d clients from %d addresses on a table of %d places; per round %s answered and %s sent an echo "
         "to prove their address (only a full table does that); the launcher installed the release in %.2f s"
         % (report["clients"], report["addresses"], TABLE_PLACES, answered, echoed, took))
    w.check_installed()
    check(len(echoed) >= 4, "only %d rounds of the attack" % len(echoed))
    # The table was full in every round while the launcher ran: most of the attackers' requests
    # found no place (each gets one on proving its address, taking another attacker's).
    least = min(echoed[1:-1])
    check(least >= TABLE_HOLDERS - TABLE_PLACES, "in a round only %d requests found the table full" % least)


def group_config(w, name):
    """A server group's settings with a secret of its own: this server is update server 1.
    Returns the file and the secret (the attacker makes grants from it, as if it had logged in
    that many times)."""
    secret = "%064x" % random.getrandbits(256)
    config = os.path.join(w.root, name)
    with open(config, "w") as f:
        f.write("secret %s\nupdate 1 %s:%d\n" % (secret, w.address, ENTRY_PORT))
    return config, secret


def case_unproven_transfers(w):
    """A thousand transfers whose clients never answer an echo (their addresses never prove
    themselves) leave the protocol thread asleep: the server's CPU stays near zero while they
    last. The attack stops by itself; the server drops them half a minute later."""
    config, secret = group_config(w, "unproven.conf")
    w.make_release(sample_files(big=16 << 20))
    w.start_server("main", ["--config", config, "--max-transfers", str(UNPROVEN_TRANSFERS)])
    time.sleep(0.5)
    cpu0, at0 = usage(server_pid(w, "main"))[0], time.time()
    time.sleep(UNPROVEN_SECONDS)
    idle = (usage(server_pid(w, "main"))[0] - cpu0) / (time.time() - at0)
    attack = Attack(w, ["unproven", "--secret", secret, "--count", str(UNPROVEN_TRANSFERS), "--pool", "8",
                        "--seconds", str(UNPROVEN_SECONDS + 1.5)], ready_text="asked and went silent")
    time.sleep(0.5)
    cpu0, at0 = usage(server_pid(w, "main"))[0], time.time()
    time.sleep(UNPROVEN_SECONDS)
    cpu1, at1 = usage(server_pid(w, "main"))[0], time.time()
    report = attack.result(stop=False)
    cores = (cpu1 - cpu0) / (at1 - at0)
    note("%d unproven transfers of %d clients: the server used %.2f%% of a core over %.1f s, %.2f%% idle before "
         "(bound: %.0f%% more than idle); %d bytes went back to them for %d sent"
         % (report["transfers"], report["clients"], 100 * cores, at1 - at0, 100 * idle, 100 * UNPROVEN_CPU,
            report["received_bytes"], report["sent_bytes"]))
    check(report["transfers"] >= 0.95 * UNPROVEN_TRANSFERS, "only %d transfers began" % report["transfers"])
    check(cores - idle <= UNPROVEN_CPU, "the transfers cost the server %.2f%% of a core" % (100 * (cores - idle)))


def make_full_manifest_release(w):
    """A release whose ManifestNotice is as large as a client can take (4,096 bytes sealed):
    the most files of a fixed name length that the release tool still accepts."""
    def files(n):
        return {"data/part%04d.bin" % i: b"%d\n" % i for i in range(n)}
    low, high = 1, 400
    while low < high:
        mid = (low + high + 1) // 2
        try:
            w.make_release(files(mid))
            low = mid
        except Failure:
            high = mid - 1
    w.make_release(files(low))
    return low


def case_login_reflection(w):
    """A client that logged in (as any launcher can) replays its sealed VersionReport (the
    release's manifest at its full size) and ConnectRequests, and its clear LoginConfirm and
    KeyExchange, from forged sources: nothing goes to those sources beyond three times what
    came from them, while its own address gets the whole manifest."""
    count = make_full_manifest_release(w)
    start_measured_server(w, "main")
    rng = random.Random(19)
    for message in LOGIN_REPLAY_MESSAGES:
        source = "127.%d.%d.%d" % (rng.randrange(1, 255), rng.randrange(256), rng.randrange(1, 255))
        report = Attack(w, ["replay-login", message, "--count", str(LOGIN_REPLAYS), "--rate", "20000",
                            "--from", source]).result(stop=False)
        note("%s (%d bytes) replayed %d times from %s sources; the client's own manifest came in %d bytes "
             "(%d files)" % (message, report["message_bytes"], report["sent"],
                             "forged" if report["forged"] else "pooled", report["own_answer_bytes"], count))
        check(report["sent"] == LOGIN_REPLAYS, "only %d replays were sent" % report["sent"])
        check(report["own_answer_bytes"] >= FULL_NOTICE_BYTES,
              "the manifest came in only %d bytes" % report["own_answer_bytes"])
        check_reflection(report)


CASES = {name[5:]: fn for name, fn in globals().items() if name.startswith("case_")}


def main():
    p = argparse.ArgumentParser()
    p.add_argument("case", choices=sorted(CASES))
    for opt in ("attack", "server", "release_tool", "launcher", "engine", "key", "probe"):
        p.add_argument("--" + opt.replace("_", "-"), required=True)
    args = p.parse_args()
    return run_case(World(args, "attack-" + args.case), args.case, CASES[args.case], log_lines=10,
                    cleanup=stop_attackers)


def stop_attackers():
    """Also after an error of the suite itself: no attacker outlives the case."""
    for attack in Attack.running:
        if attack.proc.poll() is None:
            attack.proc.kill()
            attack.proc.wait()


if __name__ == "__main__":
    sys.exit(main())
