#!/usr/bin/env python3
"""zelk-server's admin endpoint end to end, one case per run: a real zelk-server with
--admin on a free port and a real update through it by the launcher (the world of
tests/e2e/update/update_e2e.py: its own loopback address, profile and mutex folder).

  metrics   an update moves /metrics and /status.json; the exposition is well formed
  token     with --admin-token every request needs the token; refusals at start
  browser   headless Chromium shows the status page while a client updates (screenshot)
  one_server_per_address  a second server on a serving address refuses to start
  slow_clients  1,000 half requests from a few addresses: an authorised scrape is still
            answered within a second; the budgets, the head deadline, closed peers freed
  full      the whole budget held from many addresses: a newcomer is closed at once (not
            left waiting unaccepted), and the room a client gives back is served again at once

usage: admin_e2e.py CASE --server ... --release-tool ... --launcher ... --engine ... --key ...
         [--node NODE --modules DIR --screenshot PNG]   (browser)
"""
import argparse
import json
import os
import random
import re
import select
import socket
import subprocess
import sys
import threading
import time
import urllib.error
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "update"))
from update_e2e import ENTRY_PORT, Failure, World, check, read, run_case, sample_files  # noqa: E402

TOKEN = "s3cr3t-admin-token-for-the-test-only"


def admin_url(w, name):
    """The address the server's log names for its admin endpoint."""
    for line in w.log_lines(name):
        m = re.search(r"status page and metrics at (http://\S+/)", line)
        if m:
            return m.group(1)
    raise Failure("the log of %s names no admin endpoint: %s" % (name, w.log_lines(name)[-5:]))


def start_with_token(w, big):
    """A release with a file of `big` bytes served by "main" with its admin endpoint behind
    the test's token; the endpoint's URL and port."""
    w.make_release(sample_files(big=big))
    token_file = os.path.join(w.root, "admin.token")
    with open(token_file, "w") as f:
        f.write(TOKEN + "\n")
    os.chmod(token_file, 0o600)
    w.start_server("main", ["--admin", "127.0.0.1:0", "--admin-token", token_file])
    url = admin_url(w, "main")
    return url, int(url.rstrip("/").rsplit(":", 1)[1])


def get(url, token=None, method="GET"):
    """(status, body text) of one request."""
    request = urllib.request.Request(url, method=method)
    if token is not None:
        request.add_header("Authorization", "Bearer " + token)
    try:
        with urllib.request.urlopen(request, timeout=10) as answer:
            return answer.status, answer.read().decode("utf-8")
    except urllib.error.HTTPError as e:
        return e.code, e.read().decode("utf-8", errors="replace")


def parse_exposition(text):
    """{(name, labels text): value} of a Prometheus text page, checking its form on the way:
    every sample belongs to a family declared once with HELP and TYPE before it."""
    types, samples = {}, {}
    for line in text.splitlines():
        if line.startswith("# HELP "):
            continue
        if line.startswith("# TYPE "):
            _, _, name, kind = line.split(" ", 3)
            check(name not in types, "family %s declared twice" % name)
            check(kind in ("counter", "gauge", "histogram"), "type %s of %s" % (kind, name))
            check(kind != "counter" or name.endswith("_total"), "counter %s does not end in _total" % name)
            types[name] = kind
            continue
        m = re.fullmatch(r'([a-z_]+)(\{[^}]*\})? (\S+)', line)
        check(m is not None, "not a sample line: %r" % line)
        name, labels, value = m.group(1), m.group(2) or "", float(m.group(3))
        family = re.sub(r"_(bucket|sum|count)$", "", name) if name not in types else name
        check(family in types, "sample %s before its TYPE line" % name)
        samples[(name, labels)] = value
    return samples


def release_digest(w):
    """The manifest digest of the case's release, as hex: the first 16 bytes of the image."""
    return read(os.path.join(w.release, ".zelk-manifest"))[:16].hex()


def wait_for(what, probe, seconds=10):
    """Calls probe() until it returns something true; that value."""
    deadline = time.time() + seconds
    while time.time() < deadline:
        value = probe()
        if value:
            return value
        time.sleep(0.2)
    raise Failure("%s did not happen within %d s" % (what, seconds))


def case_metrics(w):
    """A whole update through the server: the figures move, and say what happened."""
    w.make_release(sample_files())
    w.start_server("main", ["--admin", "127.0.0.1:0"])
    url = admin_url(w, "main")
    # A scraper that stalls halfway through its request holds up neither the update nor
    # other requests: the endpoint has threads of its own.
    host, port = re.match(r"http://([\d.]+):(\d+)/", url).groups()
    stalled = socket.create_connection((host, int(port)), timeout=5)
    stalled.sendall(b"GET /metr")
    try:
        w.run_launcher()
        w.check_installed()
        check(get(url + "metrics")[0] == 200, "/metrics did not answer beside a stalled request")
    finally:
        stalled.close()
    done = len(w.transfers("main"))

    # The figures are published once a second: wait for the ones after the update.
    def settled():
        status, text = get(url + "metrics")
        check(status == 200, "/metrics answered %d" % status)
        m = parse_exposition(text)
        return m if m[("zelk_transfers_total", '{outcome="done"}')] >= done else None
    m = wait_for("the finished transfers on /metrics", settled)
    check(m[("zelk_sent_bytes_total", "")] > 3 << 20, "bytes sent: %s" % m[("zelk_sent_bytes_total", "")])
    check(m[("zelk_sent_datagrams_total", "")] > 1000, "datagrams: %s" % m[("zelk_sent_datagrams_total", "")])
    check(m[("zelk_logins_total", '{outcome="accepted"}')] >= 1, "no accepted login")
    check(m[("zelk_rsa_operations_total", "")] >= 1, "no private-key operation")
    check(m[("zelk_transfers_active", "")] == 0, "transfers still active")
    check(m[("zelk_clients", '{role="login"}')] >= 1, "no logged-in client")
    check(m[("zelk_resident_memory_bytes", "")] > 1 << 20, "resident memory: %s" % m[("zelk_resident_memory_bytes", "")])
    digest = release_digest(w)
    check(m.get(("zelk_release_info", '{digest="%s",role="current"}' % digest)) == 1,
          "the release %s is not on /metrics" % digest)
    check(m[("zelk_release_files", '{digest="%s"}' % digest)] == 5, "release files")
    # The rate controller's histograms saw the transfers while they ran (or, for an update
    # shorter than a second, not yet): their counts are their +Inf buckets either way.
    for h in ("zelk_transfer_delivery_rate_bytes_per_second", "zelk_transfer_round_trip_seconds"):
        check(m[(h + "_count", "")] == m[(h + "_bucket", '{le="+Inf"}')], "%s count" % h)

    status, text = get(url + "status.json")
    check(status == 200, "/status.json answered %d" % status)
    s = json.loads(text)
    check(s["releases"][0]["digest"] == digest and s["releases"][0]["files"] == 5, "releases: %s" % s["releases"])
    check(s["totals"]["transfers_done"] >= done, "totals: %s" % s["totals"])
    check(any(x["sent_mb_s"] > 0 for x in s["samples"]), "no sample saw data going out")
    seqs = [x["seq"] for x in s["samples"]]
    check(seqs == sorted(seqs) and seqs[-1] == s["seq"], "samples out of order: %s" % seqs)
    # A page that has the samples up to N gets only the newer ones.
    status, text = get(url + "status.json?since=%d" % s["seq"])
    check(all(x["seq"] > s["seq"] for x in json.loads(text)["samples"]), "since= gave old samples")

    status, page = get(url)
    check(status == 200 and "uPlot.iife.min.js" in page, "/ is not the status page")
    check(get(url + "uPlot.iife.min.js")[0] == 200, "the chart code is not served")
    check(get(url + "nothing-here")[0] == 404, "an unknown path was not 404")
    check(get(url + "metrics", method="POST")[0] == 405, "POST was not refused")


def start_refused(w, extra, says, port=ENTRY_PORT + 1):
    """zelk-server with `extra` must refuse to start, saying `says`; returns what it said.
    Its port is not the running server's unless asked: a second server never starts there."""
    cmd = [w.args.server, "--release", w.release, "--key", w.args.key,
           "--listen", "%s:%d" % (w.address, port)] + extra
    out = subprocess.run(cmd, capture_output=True, text=True, timeout=30)
    check(out.returncode != 0, "zelk-server started with %s" % extra)
    check(says in out.stderr, "zelk-server %s said: %s" % (extra, out.stderr))
    return out.stderr


def case_token(w):
    """With a token file every request needs the token; without one, only loopback."""
    url, _ = start_with_token(w, 100000)
    token_file = os.path.join(w.root, "admin.token")
    for path in ("metrics", "status.json", ""):
        status, body = get(url + path)
        check(status == 401, "/%s without the token answered %d" % (path, status))
        check(TOKEN not in body, "the refusal shows the token")
        check(get(url + path, token=TOKEN[:-1])[0] == 401, "/%s with a wrong token was let in" % path)
        check(get(url + path, token=TOKEN + "x")[0] == 401, "/%s with a longer token was let in" % path)
    status, text = get(url + "metrics", token=TOKEN)
    check(status == 200 and "zelk_sent_bytes_total" in text, "/metrics with the token answered %d" % status)
    check(TOKEN not in read(w.servers["main"][1], "r"), "the token is in the log")

    # Off loopback without a token, a token too short to be one, a token without --admin.
    start_refused(w, ["--admin", "0.0.0.0:0"], "needs --admin-token")
    short = os.path.join(w.root, "short.token")
    with open(short, "w") as f:
        f.write("tiny\n")
    said = start_refused(w, ["--admin", "127.0.0.1:0", "--admin-token", short], "shorter than 16")
    check("tiny" not in said, "the refusal shows the token")
    start_refused(w, ["--admin-token", token_file], "needs --admin")
    start_refused(w, ["--admin", "127.0.0.1:0", "--admin-token", os.path.join(w.root, "none")], "cannot read")
    # A control byte cannot come in a header: such a token would refuse every request.
    for name, line in (("nul", TOKEN[:8] + "\0" + TOKEN[8:]), ("tab", TOKEN[:8] + "\t" + TOKEN[8:])):
        bad = os.path.join(w.root, name + ".token")
        with open(bad, "w") as f:
            f.write(line + "\n")
        said = start_refused(w, ["--admin", "127.0.0.1:0", "--admin-token", bad], "holds a control byte")
        check(TOKEN[8:] not in said, "the refusal shows the token")


def free_tcp_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def check_run(w, extra):
    """(exit code, lines) of zelk-server --check with the case's release and `extra`."""
    out = subprocess.run([w.args.server, "--check", "--release", w.release, "--key", w.args.key] + extra,
                         capture_output=True, text=True, timeout=60)
    return out.returncode, out.stdout.splitlines()


def line_of(lines, start):
    found = [l for l in lines if l.startswith(start)]
    check(len(found) == 1, "no one line %r among %s" % (start, lines))
    return found[0]


def case_one_server_per_address(w):
    """A second zelk-server on a serving address (UDP, or the admin endpoint's) refuses to
    start and names the one there, which goes on serving; --check of the running set-up
    passes and names it; an address held by another program fails --check."""
    w.make_release(sample_files(big=100000))
    admin_port = free_tcp_port()
    listen = "%s:%d" % (w.address, ENTRY_PORT)
    admin = "127.0.0.1:%d" % admin_port
    w.start_server("main", ["--admin", admin])
    pid = w.servers["main"][0].pid
    serving = "zelk-server (process %d) serves there" % pid
    said = start_refused(w, [], "cannot listen on %s: %s; one server per address" % (listen, serving), port=ENTRY_PORT)
    said = start_refused(w, ["--admin", admin], "cannot serve the admin endpoint on %s: %s" % (admin, serving))
    w.run_launcher()  # the first server serves on, alone: the launcher updates through it
    w.check_installed()
    check(len(w.transfers("main")) > 0, "no transfer went through the running server")

    code, lines = check_run(w, ["--listen", listen, "--admin", admin])
    check(code == 0, "--check of the running set-up failed: %s" % lines)
    for what, where in (("listen", listen), ("admin", admin)):
        line_of(lines, "ok %s %s: %s now; a restart stops it before the new one binds" % (what, where, serving))

    # Held by another program, each address fails --check, which names the holder.
    other_listen = "%s:%d" % (w.address, ENTRY_PORT + 1)
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as udp, socket.socket() as tcp:
        udp.bind((w.address, ENTRY_PORT + 1))
        tcp.bind(("127.0.0.1", 0))
        tcp.listen()
        other_admin = "127.0.0.1:%d" % tcp.getsockname()[1]
        holder = "another program (process %d: " % os.getpid()
        code, lines = check_run(w, ["--listen", other_listen, "--admin", other_admin])
        check(code == 1, "--check passed with both addresses held by the test: %s" % lines)
        for what, where in (("listen", other_listen), ("admin", other_admin)):
            line = line_of(lines, "error %s %s: cannot be bound: " % (what, where))
            check(holder in line, line)
    code, lines = check_run(w, ["--listen", other_listen, "--admin", other_admin])
    check(code == 0, "--check failed once the addresses were free: %s" % lines)


# The endpoint's budgets, as admin_http.cpp sets them.
PER_ADDRESS = 8
CONNECTION_LIMIT = 256
HEAD_DEADLINE = 5.0
HALF_REQUESTS = 1000
SCRAPE_SECONDS = 1.0          # an authorised scrape under the half requests, at most


def attacker_addresses(count):
    """Loopback sources of the case's own (never 127.0.0.1, where the scrapes come from)."""
    return ["127.%d.%d.%d" % (random.randint(1, 254), random.randint(0, 255), random.randint(1, 254))
            for _ in range(count)]


def half_request(address, port, source):
    """A connection from `source` that sends the first lines of a head and never ends it."""
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind((source, 0))
    s.settimeout(5)
    s.connect((address, port))
    s.sendall(b"GET /metrics HTTP/1.1\r\nHost: zelk\r\nAuthorization: Bearer ")
    return s


def readable(s):
    p = select.poll()  # not select(): a thousand sockets pass its limit of descriptors
    p.register(s, select.POLLIN)
    return bool(p.poll(0))


def ended(s):
    """Whether the server has ended the connection (without waiting)."""
    if s.fileno() < 0:
        return True
    try:
        while readable(s):
            if not s.recv(4096):
                s.close()
                return True
        return False
    except OSError:
        s.close()
        return True


def timed_scrape(url, source=None):
    """(seconds, status) of one authorised /metrics from `source`."""
    host, port = url.split("//")[1].rstrip("/").rsplit(":", 1)
    start = time.time()
    with socket.create_connection((host, int(port)), timeout=10, source_address=(source, 0) if source else None) as c:
        c.sendall(("GET /metrics HTTP/1.1\r\nHost: zelk\r\nAuthorization: Bearer %s\r\n"
                   "Connection: close\r\n\r\n" % TOKEN).encode())
        answer = b""
        while True:
            part = c.recv(65536)
            if not part:
                break
            answer += part
    status = int(answer.split(b" ", 2)[1]) if answer.startswith(b"HTTP/1.1 ") else 0
    return time.time() - start, status


def case_slow_clients(w):
    """1,000 half requests from four addresses: each address keeps at most its budget, the
    others are closed at once, an authorised scrape is answered within a second, the held
    ones are closed at the head deadline, and connections that a client closes (or that a
    killed client leaves) give their room back at once."""
    url, port = start_with_token(w, 100000)
    sources = attacker_addresses(4)
    held = []
    start = time.time()
    for i in range(HALF_REQUESTS):
        try:
            held.append((sources[i % len(sources)], half_request("127.0.0.1", port, sources[i % len(sources)])))
        except OSError:
            pass  # refused at once: the address has its budget
    opened = time.time() - start
    took, status = timed_scrape(url)
    note_line = "%d half requests opened in %.2f s from %d addresses; an authorised scrape took %.3f s (bound %.1f s)"
    print(note_line % (len(held), opened, len(sources), took, SCRAPE_SECONDS), flush=True)
    check(status == 200, "the scrape under the half requests answered %d" % status)
    check(took <= SCRAPE_SECONDS, "the scrape under the half requests took %.2f s" % took)

    # What the server kept: at most the budget per address; the others it closed at once.
    time.sleep(0.3)
    kept = [(source, s) for source, s in held if not ended(s)]
    per_source = {a: sum(1 for source, _ in kept if source == a) for a in sources}
    print("kept per address: %s (budget %d)" % (sorted(per_source.values()), PER_ADDRESS), flush=True)
    check(all(n <= PER_ADDRESS for n in per_source.values()), "an address kept more than its budget: %s" % per_source)
    check(sum(per_source.values()) >= len(sources), "the server kept no half request at all")
    for source, s in held:
        if (source, s) not in kept:
            s.close()

    # The head deadline closes the rest: not before it, and soon after it.
    while time.time() - start < HEAD_DEADLINE - 1:
        time.sleep(0.1)
    early = sum(ended(s) for _, s in kept)
    check(early == 0, "%d half requests were closed before the head deadline" % early)
    while time.time() - start < HEAD_DEADLINE + 3 and not all(ended(s) for _, s in kept):
        time.sleep(0.1)
    waited = time.time() - start
    print("the held half requests were closed %.1f s after they opened (head deadline %.0f s)"
          % (waited, HEAD_DEADLINE), flush=True)
    check(all(ended(s) for _, s in kept), "%d half requests outlived the head deadline"
          % sum(not ended(s) for _, s in kept))
    for _, s in kept:
        s.close()

    # A client that fills its budget and closes (or is killed, which closes the same way)
    # gives the room back at once: its next request is answered.
    source = sources[0]
    for round_ in range(3):
        burst = [half_request("127.0.0.1", port, source) for _ in range(PER_ADDRESS)]
        for s in burst:
            s.close()
        time.sleep(0.3)
        took, status = timed_scrape(url, source)
        check(status == 200 and took <= SCRAPE_SECONDS,
              "after %d closed connections the same address waited %.2f s (status %d)" % (PER_ADDRESS, took, status))
    killed = subprocess.Popen([sys.executable, "-c", KILLED_CLIENT, "127.0.0.1", str(port), source],
                              stdout=subprocess.PIPE)
    check(killed.stdout.readline().strip() == b"holding", "the client to be killed did not connect")
    killed.kill()
    killed.wait()
    time.sleep(0.3)
    took, status = timed_scrape(url, source)
    print("after a killed client's %d connections the same address was answered in %.3f s" % (HALF_REQUESTS, took),
          flush=True)
    check(status == 200 and took <= SCRAPE_SECONDS, "after a killed client the address waited %.2f s" % took)


def scrape_or_refusal(url, source):
    """(seconds, status) of one authorised /metrics from `source`; status 0 when the server
    closed the connection without an answer."""
    try:
        return timed_scrape(url, source)
    except (ConnectionResetError, BrokenPipeError):
        return 0.0, 0


def case_full(w):
    """The endpoint's whole budget held by half requests from many addresses (each within
    its own budget): a newcomer, even an authorised scrape, is closed at once rather than
    left unaccepted until room frees; once a holder closes, the room it gave back is served
    at once, and the endpoint goes on taking connections after every round."""
    url, port = start_with_token(w, 1000)
    holders = attacker_addresses(CONNECTION_LIMIT // PER_ADDRESS)
    rounds = 2
    newcomers = attacker_addresses(rounds)
    for round_ in range(rounds):
        start = time.time()
        held = [half_request("127.0.0.1", port, source) for source in holders for _ in range(PER_ADDRESS)]
        time.sleep(0.3)
        kept = [s for s in held if not ended(s)]
        check(len(kept) == CONNECTION_LIMIT, "round %d: the endpoint kept %d of the %d half requests"
              % (round_, len(kept), CONNECTION_LIMIT))
        # Full: a newcomer is closed at once, well before the head deadline would free room.
        took, status = scrape_or_refusal(url, newcomers[round_])
        check(status == 0, "round %d: a scrape into the full endpoint was answered %d" % (round_, status))
        check(took < HEAD_DEADLINE / 2, "round %d: a newcomer to the full endpoint waited %.2f s" % (round_, took))
        # (Refused while the holders were still within their head deadline, not freed by it.)
        check(time.time() - start < HEAD_DEADLINE, "round %d: the round outlived the head deadline" % round_)
        # One holder closes its connections: the room is served again at once.
        for s in held[:PER_ADDRESS]:
            s.close()
        time.sleep(0.3)
        took_after, status = scrape_or_refusal(url, newcomers[round_])
        print("round %d: %d held, a newcomer closed in %.3f s; after %d closed, a scrape took %.3f s (status %d)"
              % (round_, len(kept), took, PER_ADDRESS, took_after, status), flush=True)
        check(status == 200 and took_after <= SCRAPE_SECONDS,
              "round %d: after room was given back a scrape waited %.2f s (status %d)" % (round_, took_after, status))
        for s in held:
            s.close()
        time.sleep(0.3)


# A client that opens many half requests and waits to be killed.
KILLED_CLIENT = """
import socket, sys, time
held = []
for _ in range(%d):
    s = socket.socket()
    s.bind((sys.argv[3], 0))
    try:
        s.connect((sys.argv[1], int(sys.argv[2])))
        s.send(b"GET / HTTP/1.1\\r\\n")
    except OSError:
        pass
    held.append(s)
print("holding", flush=True)
time.sleep(600)
""" % HALF_REQUESTS


def case_browser(w):
    """Debian's Chromium loads the page while a client updates at 2 MB/s: the release's
    digest, a throughput above zero and drawn charts appear; a screenshot is kept."""
    a = w.args
    check(a.node and a.modules and a.screenshot, "the browser case needs --node, --modules and --screenshot")
    files = sample_files(big=16 << 20)
    w.make_release(files)
    w.start_server("main", ["--admin", "127.0.0.1:0", "--max-rate", "2"])
    url = admin_url(w, "main")
    failure = []

    def update():
        try:
            w.run_launcher(timeout=120)
        except Failure as e:
            failure.append(str(e))
    client = threading.Thread(target=update)
    client.start()
    try:
        def sending():
            status = json.loads(get(url + "status.json")[1])
            return status["totals"]["transfers_active"] > 0 and any(x["sent_mb_s"] > 0 for x in status["samples"])
        wait_for("a transfer under way", sending, seconds=60)
        os.makedirs(os.path.dirname(a.screenshot), exist_ok=True)
        check_page = os.path.join(os.path.dirname(os.path.abspath(__file__)), "status_page_check.js")
        out = subprocess.run([a.node, check_page, url, release_digest(w), a.screenshot],
                             env=dict(os.environ, NODE_PATH=a.modules), capture_output=True, text=True, timeout=90)
        print(out.stdout.strip())
        check(out.returncode == 0, "the page check failed:\n%s%s" % (out.stdout, out.stderr))
    finally:
        client.join()
    check(not failure, "the update failed: %s" % failure)
    w.check_installed()


CASES = {name[5:]: fn for name, fn in globals().items() if name.startswith("case_")}


def main():
    p = argparse.ArgumentParser()
    p.add_argument("case", choices=sorted(CASES))
    for opt in ("server", "release_tool", "launcher", "engine", "key"):
        p.add_argument("--" + opt.replace("_", "-"), required=True)
    for opt in ("node", "modules", "screenshot"):
        p.add_argument("--" + opt)
    args = p.parse_args()
    return run_case(World(args, "admin-" + args.case), args.case, CASES[args.case],
                    errors=(Failure, KeyError, ValueError, OSError))


if __name__ == "__main__":
    sys.exit(main())
