#!/usr/bin/env python3
"""zelk-server's admin endpoint end to end, one case per run: a real zelk-server with
--admin on a free port and a real update through it by the launcher (the world of
tests/e2e/update/update_e2e.py: its own loopback address, profile and mutex folder).

  metrics   an update moves /metrics and /status.json; the exposition is well formed
  token     with --admin-token every request needs the token; refusals at start
  browser   headless Chromium shows the status page while a client updates (screenshot)

usage: admin_e2e.py CASE --server ... --release-tool ... --launcher ... --engine ... --key ...
         [--node NODE --modules DIR --screenshot PNG]   (browser)
"""
import argparse
import json
import os
import re
import socket
import subprocess
import sys
import threading
import time
import urllib.error
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "update"))
from update_e2e import Failure, World, check, read, run_case, sample_files  # noqa: E402

TOKEN = "s3cr3t-admin-token-for-the-test-only"


def admin_url(w, name):
    """The address the server's log names for its admin endpoint."""
    for line in w.log_lines(name):
        m = re.search(r"status page and metrics at (http://\S+/)", line)
        if m:
            return m.group(1)
    raise Failure("the log of %s names no admin endpoint: %s" % (name, w.log_lines(name)[-5:]))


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


def start_refused(w, extra, says):
    """zelk-server with `extra` must refuse to start, saying `says`; returns what it said."""
    cmd = [w.args.server, "--release", w.release, "--key", w.args.key,
           "--listen", "%s:8000" % w.address] + extra
    out = subprocess.run(cmd, capture_output=True, text=True, timeout=30)
    check(out.returncode != 0, "zelk-server started with %s" % extra)
    check(says in out.stderr, "zelk-server %s said: %s" % (extra, out.stderr))
    return out.stderr


def case_token(w):
    """With a token file every request needs the token; without one, only loopback."""
    w.make_release(sample_files(big=100000))
    token_file = os.path.join(w.root, "admin.token")
    with open(token_file, "w") as f:
        f.write(TOKEN + "\n")
    os.chmod(token_file, 0o600)
    w.start_server("main", ["--admin", "127.0.0.1:0", "--admin-token", token_file])
    url = admin_url(w, "main")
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
